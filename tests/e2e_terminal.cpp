// The tool on a real terminal among the shell's jobs and signals: nohup,
// signals at the question and in the dialog, background jobs, Ctrl-Z and fg.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <csignal>
#include <cstring>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "tests/support/console_cases.h"

namespace {
// Until the tool at the question has set its one-key mode (the master side
// reads the terminal's modes): a Ctrl-Z before it stops a tool that never knew.
void wait_for_one_key_mode(const pty_session &s) {
    termios modes{};
    for (int i = 0; i < 400 && tcgetattr(s.master, &modes) == 0 && (modes.c_lflag & ICANON); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// The status a shell gives a job that `sig` ended: 128 and the number its
// own machine gives the signal. Under qemu-user the shell is the host's,
// whose numbers are not every target's (MIPS: SIGUSR1 is 16, amd64's 10),
// so the host's bash is asked for the number by the signal's name (dash's
// kill -l takes no name).
int shell_status_after(int sig) {
    if (!under_emulation())
        return 128 + sig;
    run_options plain;
    plain.no_runner = true;
    const std::string name = sigabbrev_np(sig);
    return 128 + std::stoi(run_program("/bin/bash", {"-c", "kill -l " + name}, "/", "", plain).out);
}
} // namespace

// Terminal signals are the POSIX terminal's; Wine's console has none of them.
#define SKIP_UNDER_RUNNER()                                                                                  \
    do {                                                                                                       \
        if (under_runner())                                                                                    \
            GTEST_SKIP() << "POSIX terminal signals and job control";                                        \
    } while (0)

TEST_F(Terminal, UnderNohupAHangupAtTheQuestionChangesNothingAndALostTerminalMeansQ) {
    SKIP_UNDER_RUNNER();
    pty_options nohup;
    nohup.ignored_signals = {SIGHUP};
    for (bool terminal_lost : {false, true}) {
        write_file(dir / "old.txt", "old\n");
        pty_session s;
        dialog_driver d(s, tool_exe(), {"a.txt", "-"}, dir.path, nohup);
        choose(d, "old.txt");
        ASSERT_TRUE(s.wait_for(asks_overwrite));
        if (terminal_lost) {
            close(s.master); // the key read fails: nobody can answer
            s.master = -1;
            EXPECT_EQ(s.finish(), 4);
            EXPECT_EQ(read_file(dir / "old.txt"), "old\n");
        } else {
            kill(s.pid, SIGHUP);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            s.type("Y");
            expect_converted(s, "old.txt");
        }
    }
}

// A signal at the question, in the dialog or while a FIFO output waits for
// its reader ends the tool alone, by that signal, with the terminal as it
// was: never the script that runs it (a dialog library's handler once sent
// it on to the whole process group), and never a terminal left without
// echo (dash does not restore it).
TEST_F(Terminal, ASignalEndsTheToolAloneAndLeavesTheTerminalAsItWas) {
    SKIP_UNDER_RUNNER();
    write_file(dir / "old.txt", "old\n");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    pty_options o;
    o.stdio_on_terminal = true;
    o.no_runner = true;
    // A sanitized build's own SIGSEGV handler would come first: left out.
    o.env = {"TERM=xterm", "ASAN_OPTIONS=handle_segv=0"};
    // Key: typed at the terminal (the shell ignores it); otherwise sent to the tool alone.
    struct {
        int sig;
        std::string key;
    } cases[] = {{SIGINT, "\x03"}, {SIGTERM, ""},   {SIGHUP, ""},    {SIGQUIT, ""},
                 {SIGUSR1, ""},     {SIGUSR2, ""},   {SIGALRM, ""},   {SIGVTALRM, ""},
                 {SIGPROF, ""},     {SIGXCPU, ""},   {SIGRTMIN, ""},
                 {SIGABRT, ""},     {SIGSEGV, ""}}; // faults: the modes are put back before the default action
    enum { in_dialog, at_question, fifo_waits };
    const char *places[] = {" in the dialog", " at the question", " while a FIFO output waits for its reader"};
    for (const int place : {in_dialog, at_question, fifo_waits})
        for (const auto &c : cases) {
            if (c.sig == SIGRTMIN && under_emulation())
                continue; // skipped below
            const std::string label = std::string(strsignal(c.sig)) + places[place];
            pty_session s;
            start_on_pty(s, "/bin/sh",
                         {"-c", "ulimit -c 0; trap : INT; stty -a > before; sleep 300 & s=$!; \"$0\" a.txt -; "
                                "echo status=$?; stty -a > after; cmp -s before after && echo same modes; "
                                "kill -0 $s && echo sleep lives; kill $s",
                          tool_exe()},
                         dir.path, o);
            ASSERT_TRUE(s.wait_for("File name: ")) << label << s.screen;
            if (place != in_dialog) {
                s.type(place == at_question ? "old.txt\n" : "fifo\n");
                ASSERT_TRUE(s.wait_for(asks_overwrite)) << label << s.screen;
            }
            if (place == fifo_waits) {
                s.type("y");
                std::this_thread::sleep_for(std::chrono::milliseconds(300)); // into the open
            }
            if (!c.key.empty()) {
                s.type(c.key);
            } else {
                const int tool = child_named(s.pid, "lfswap");
                ASSERT_GT(tool, 0) << label;
                kill(tool, c.sig);
            }
            EXPECT_TRUE(s.wait_for("status=" + std::to_string(shell_status_after(c.sig)) + "\r\n"))
                << label << s.screen;
            EXPECT_TRUE(s.wait_for("same modes")) << label << read_file(dir / "before") << read_file(dir / "after");
            EXPECT_TRUE(s.wait_for("sleep lives")) << label;
            s.finish();
            EXPECT_EQ(read_file(dir / "old.txt"), "old\n") << label;
        }
    if (under_emulation())
        GTEST_SKIP() << "qemu-user renumbers real-time signals: SIGRTMIN is left out";
}

// A background job whose shell is gone reads EIO from the terminal: no
// dialog can be had, and asking again would spin for ever. The same where
// SIGTTIN and SIGTTOU are ignored; where its subshell ends while the dialog
// waits for a key (held: until the file `go`), the login shell taking the
// terminal back; and where it is stopped at the question (Ctrl-Z) and its
// subshell killed: the kernel sends it on (SIGHUP, ignored as under nohup,
// and SIGCONT) in the background for good, which answers Q without drawing
// the question again. Each line is typed once the job before has ended: a
// line typed ahead goes to whichever job holds the terminal, and the first
// holds it for a moment if its subshell is slow to end.
TEST_F(Terminal, ABackgroundJobThatCannotReadTheTerminalEndsWithoutADialog) {
    SKIP_UNDER_RUNNER();
    write_file(dir / "old.txt", "old\n");
    pty_session s;
    start_shell(s, dir.path);
    const std::string tool = "'" + tool_exe() + "' a.txt -";
    enum { at_once, held, stopped };
    struct {
        std::string line, rc;
        int then = at_once;
        std::string status = "rc=1\n";
    } jobs[] = {{"( (" + tool + "; echo rc=$? > orphan.rc) & )\n", "orphan.rc"},
                {"(trap '' TTIN TTOU; " + tool + "; echo rc=$? > ignored.rc) &\n", "ignored.rc"},
                {"( (" + tool + "; echo rc=$? > lost.rc) & until [ -e go ]; do sleep 0.05; done )\n", "lost.rc", held},
                {"( (trap '' HUP; " + tool + "; echo rc=$? > stopped.rc) & wait )\n", "stopped.rc", stopped, "rc=4\n"}};
    for (const auto &[line, rc, then, status] : jobs) {
        s.seen = s.screen.size();
        s.type(line);
        if (then != at_once)
            ASSERT_TRUE(s.wait_for("File name: ")) << s.screen;
        if (then == held)
            write_file(dir / "go", "");
        if (then == stopped) {
            s.type("old.txt\n");
            ASSERT_TRUE(s.wait_for(asks_overwrite)) << s.screen;
            wait_for_one_key_mode(s);
            s.type("\x1a"); // Ctrl-Z
            ASSERT_TRUE(s.wait_for("Stopped")) << s.screen;
            ASSERT_TRUE(s.wait_for("$ ")); // the shell has the terminal back
            kill(child_named(s.pid, "bash"), SIGKILL);
        }
        for (int i = 0; i < 600 && !file_exists(dir / rc); ++i)
            s.read_for(50);
        EXPECT_EQ(file_exists(dir / rc) ? read_file(dir / rc) : "still running", status) << rc << s.screen;
    }
    if (!under_emulation())
        EXPECT_EQ(s.screen.find(asks_overwrite), s.screen.rfind(asks_overwrite)) << "asked again: " << s.screen;
    EXPECT_EQ(read_file(dir / "old.txt"), "old\n");
    s.type("exit\n");
    s.finish();
    EXPECT_LT(s.screen.size(), 8000u) << "the dialog was shown again and again";
    if (under_emulation())
        GTEST_SKIP() << "qemu-user hands a job its SIGCONT late, and the question is drawn once more: "
                        "that it is not is left out";
}

TEST_F(Terminal, AfterCtrlZAndFgTheQuestionStillTakesOneKey) {
    SKIP_UNDER_RUNNER();
    SKIP_WITHOUT_DIALOG();
    if (under_emulation())
        GTEST_SKIP() << "qemu-user hands a job sent on with bg its SIGCONT late: the question is drawn once more";
    // Also stopped by SIGSTOP (kill -STOP), which it cannot catch: only the
    // SIGCONT of fg tells it to set its mode and ask again.
    for (const bool sigstop : {false, true}) {
        write_file(dir / "old.txt", "old\n");
        pty_session s;
        start_shell(s, dir.path);
        s.type(tool_exe() + " a.txt -\n");
        ASSERT_TRUE(s.wait_for("File name: ")) << s.screen;
        s.type("old.txt\n");
        ASSERT_TRUE(s.wait_for(asks_overwrite));
        wait_for_one_key_mode(s);
        if (sigstop)
            kill(child_named(s.pid, "lfswap"), SIGSTOP);
        else
            s.type("\x1a"); // Ctrl-Z
        ASSERT_TRUE(s.wait_for("Stopped")) << s.screen;
        ASSERT_TRUE(s.wait_for("$ "));
        // Sent on in the background, it stops again until it has the terminal.
        if (!sigstop) {
            s.type("bg\n");
            ASSERT_TRUE(s.wait_for("Stopped")) << s.screen;
        }
        s.type("fg\n");
        ASSERT_TRUE(s.wait_for("a.txt -")) << s.screen;
        // Asked again once the one-key mode is set again.
        ASSERT_TRUE(s.wait_for(asks_overwrite)) << "the question was not drawn again:" << sigstop << s.screen;
        s.type("A"); // no return
        ASSERT_TRUE(s.wait_for("$ ", 5000)) << "the key needed a return after fg:" << s.screen;
        s.type("echo rc=$?\n");
        EXPECT_TRUE(s.wait_for("rc=0")) << s.screen;
        s.type("exit\n");
        s.finish();
        EXPECT_EQ(read_file(dir / "old.txt"), "old\none\r\ntwo\r\n");
        std::size_t asked = 0;
        for (std::size_t at = 0; (at = s.screen.find(asks_overwrite, at)) != std::string::npos; ++at)
            ++asked;
        EXPECT_EQ(asked, 2u) << "drawn again once, after fg:" << s.screen;
    }
}
