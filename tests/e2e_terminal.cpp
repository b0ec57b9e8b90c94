// The tool on a real terminal among the shell's jobs and signals: nohup,
// signals at the question and in the dialog, background jobs, Ctrl-Z and fg,
// the banner's glyphs, the announcement and percentage, names escaped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <csignal>
#include <cstring>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "tests/support/console_cases.h"

namespace {
struct Terminal : console_case {};

// Until the tool at the question has set its one-key mode (the master side
// reads the terminal's modes): a Ctrl-Z before it stops a tool that never knew.
void wait_for_one_key_mode(const pty_session &s) {
    termios modes{};
    for (int i = 0; i < 400 && tcgetattr(s.master, &modes) == 0 && (modes.c_lflag & ICANON); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
            EXPECT_TRUE(s.wait_for("status=" + std::to_string(128 + c.sig) + "\r\n")) << label << s.screen;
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

// UTF-8 glyphs where the locale's codeset is UTF-8; elsewhere ASCII, on a
// terminal and in a log alike (the Windows console draws code page 437
// itself).
TEST_F(Terminal, TheBannerIsDrawnInTheUsersCharacterSetWhereverItGoes) {
    struct {
        std::string locale;
        std::vector<std::string> glyphs;
    } cases[] = {
        {"LC_ALL=C.UTF-8", {"\u2554\u2550\u2550", "\u2557", "\u2551", "\u255A", "\u255D", "\u221A"}},
        {"LANG=C", {"+====", "=+", "|", "v "}},
        {"LANG=xx_YY.none", {"+===="}}, // a locale that is not installed
    };
    for (const auto &c : cases)
        for (const bool logged : {false, true}) {
            if (under_runner() && (logged || c.locale != "LC_ALL=C.UTF-8"))
                continue;
            std::string text;
            if (logged) {
                run_options o;
                o.env = {c.locale};
                auto r = run_tool({}, dir.path, "", o);
                EXPECT_EQ(r.status, 6);
                text = r.err;
            } else {
                pty_options o;
                o.stdio_on_terminal = true;
                o.env = {c.locale};
                pty_session s;
                dialog_driver d(s, tool_exe(), {}, dir.path, o);
                EXPECT_EQ(s.finish(), 6);
                text = shown_text(s.screen);
            }
            for (const std::string &glyph : c.glyphs)
                EXPECT_NE(text.find(glyph), std::string::npos) << c.locale << " " << glyph << text;
            if (c.glyphs[0][0] == '+')
                EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char b) { return (b & 0x80) == 0; }))
                    << c.locale << ": a byte that is not ASCII";
        }
}

TEST_F(Terminal, OnATerminalTheAnnouncementAndPercentageAppear) {
    pty_options o;
    o.stdio_on_terminal = true;
    pty_session s;
    dialog_driver d(s, tool_exe(), {"a.txt", "b.txt"}, dir.path, o);
    EXPECT_EQ(s.finish(), 0);
    std::string text = shown_text(s.screen);
    EXPECT_NE(text.find("a.txt is a UNIX file b.txt will be a DOS file\n"), std::string::npos) << text;
    EXPECT_NE(text.find("100 %"), std::string::npos) << text;
    // A name beyond ASCII appears as typed: on Windows the tool holds it in
    // the ANSI code page, and the console shows its own (OEM) one.
    write_file(dir / "caf\xC3\xA9.txt", "x\n");
    if (!under_runner())
        o.env = {"LC_ALL=C.UTF-8"}; // where it is no character, a name is shown escaped
    for (const auto &[args, shown] : {std::pair<std::vector<std::string>, std::string>{
                                          {"caf\xC3\xA9.txt", "b.txt"}, "caf\xC3\xA9.txt is a UNIX file"},
                                      {{"n\xC3\xB6.txt", "b.txt"}, "Can't open input file n\xC3\xB6.txt, BYE"}}) {
        pty_session named;
        dialog_driver dn(named, tool_exe(), args, dir.path, o);
        named.finish();
        EXPECT_NE(shown_text(named.screen).find(shown), std::string::npos) << shown_text(named.screen);
    }
    if (under_runner())
        return; // Wine's console redraws the cells in its own way
    // 250 chunks, but a field equal to the one shown is not written again.
    std::string big;
    while (big.size() < 250 * 49440)
        big += "fifteen bytes\n";
    big.resize(250 * 49440);
    write_file(dir / "big.txt", big);
    pty_session s2;
    dialog_driver d2(s2, tool_exe(), {"big.txt", "c.txt"}, dir.path, o);
    EXPECT_EQ(s2.finish(), 0);
    const std::vector<int> shown = percent_values(s2.screen);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), 100);
    EXPECT_TRUE(std::adjacent_find(shown.begin(), shown.end(), std::greater_equal<int>()) == shown.end())
        << testing::PrintToString(shown);
    // A /proc file says it holds nothing, so every chunk is 100 % done: of a
    // long one (the kernel's symbols, megabytes), 100 is shown once.
    std::ifstream symbols("/proc/kallsyms", std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(symbols), {}).size() < 3 * 49440)
        return;
    pty_session s3;
    dialog_driver d3(s3, tool_exe(), {"/proc/kallsyms", "d.txt"}, dir.path, o);
    EXPECT_EQ(s3.finish(), 0) << s3.screen.substr(0, 500);
    EXPECT_EQ(percent_values(s3.screen), std::vector<int>{100});
}

// Natively a name cannot drive the terminal; on a Windows console in a
// double-byte code page (932: Wine takes it from the Unix locale) a name
// whose trail byte is a backslash shows whole, not split between writes.
TEST_F(Terminal, NamesOnATerminalAreShownWholeAndEscapedAndInAPipeAsTheyAre) {
    const std::string odd = "odd\x1b[2J\x1b]2;PWNED\x07.txt", shown = "odd\\033[2J\\033]2;PWNED\\007.txt";
    const std::string table = "\xE8\xA1\xA8.txt"; // 表: 0x95 0x5C in code page 932
    const std::string rlo = "a\xE2\x80\xAEtxt.exe", rlo_shown = "a\\342\\200\\256txt.exe";
    write_file(dir / odd, "x\n");
    write_file(dir / table, "x\n");
    write_file(dir / "two.txt", std::string(49440, 'a') + std::string(1000, '\n'));
    std::filesystem::create_symlink("/proc/self/mem", dir / ("rd" + odd)); // its reads fail
    pty_options tty;
    tty.stdio_on_terminal = true;
    tty.env = {"TERM=xterm"};
    if (under_runner()) {
        const std::string locales = dir / "locales";
        if (!make_locale(locales, "ja_JP.UTF-8"))
            GTEST_SKIP() << "missing: locales (localedef and the ja_JP source), for a code page 932 console";
        tty.env = {"LOCPATH=" + locales, "LC_ALL=ja_JP.UTF-8", "DISPLAY"}; // no dialog: the failed try ends the run
    }
    // With one stream redirected (through sh), each is written for where it goes.
    struct {
        std::vector<std::string> args;
        std::string keys, on_screen;
        bool windows;
        std::string redirect = "", in_log = "";
        std::vector<std::string> env = {};
    } cases[] = {
        {{odd, "b.txt"}, "", shown + " is a UNIX file b.txt will be a DOS file", false}, // standard output
        {{"no" + odd, "b.txt"}, "", "Can't open input file no" + shown + ", BYE", false},  // a diagnostic
        {{"no" + odd, "b.txt"}, "", "Can't open input file no" + shown + ", BYE", false, "> log"},
        {{"a.txt", "-"}, "od\t\n", shown + " aleady exists", false},                    // the question, then Q
        {{"a.txt", "-"}, "od\t\n", shown + " aleady exists", false, "> log"},
        {{odd, "c.txt"}, "", shown + " is a UNIX file c.txt will be a DOS file", false, "2> log"},
        {{odd, "d.txt"}, "", "", false, "> log", odd + " is a UNIX file d.txt will be a DOS file"},
        {{"rd" + odd, "e.txt"}, "", "error reading input file rd" + shown, false, "> log"},
        {{"rd" + odd, "f.txt"}, "", "", false, "2> log", "error reading input file rd" + odd + "\n"},
        // Standard error appended to the input: the report goes to the terminal instead.
        {{odd, "g.txt"}, "", "input file " + shown + " is where standard error goes", false, "> log 2>> \"$1\""},
        // Another program cuts the output after the first chunk.
        {{"two.txt", "o" + odd}, "", "output file o" + shown + " changed while converting", false, "> log", "",
         fault_shim_env({"LFSWAP_FAULT_FILE=" + dir / "two.txt",
          "LFSWAP_FAULT_RESIZE_AT=49440", "LFSWAP_FAULT_RESIZE_TO=0", "LFSWAP_FAULT_RESIZE_PATH=" + dir / ("o" + odd)})},
        // A right-to-left override would show "txt.exe" as "exe.txt"; a tag
        // character shows as nothing.
        {{"no" + rlo, "b.txt"}, "", "Can't open input file no" + rlo_shown + ", BYE", false, "", "", {"LC_ALL=C.UTF-8"}},
        {{"no\xF3\xA0\x80\xA0.txt", "b.txt"}, "", "Can't open input file no\\363\\240\\200\\240.txt, BYE", false, "",
         "", {"LC_ALL=C.UTF-8"}},
        {{table, "b.txt"}, "", table + " is a UNIX file b.txt will be a DOS file", true},
        {{table, table}, "", "error opening output file " + table, true},
        {{table, "no/" + table}, "", "error opening output file no/" + table, true},
    };
    for (const auto &c : cases) {
        if (c.windows != under_runner())
            continue;
        pty_session s;
        std::filesystem::remove(dir / "log");
        pty_options o = tty;
        o.env.insert(o.env.end(), c.env.begin(), c.env.end());
        if (c.redirect.empty()) {
            start_on_pty(s, tool_exe(), c.args, dir.path, o);
        } else {
            std::vector<std::string> args = {"-c", "\"$0\" \"$@\" " + c.redirect, tool_exe()};
            args.insert(args.end(), c.args.begin(), c.args.end());
            start_on_pty(s, "/bin/sh", args, dir.path, o);
        }
        if (!c.keys.empty()) {
            ASSERT_TRUE(s.wait_for("File name: ")) << s.screen;
            s.type(c.keys);
        }
        if (!c.on_screen.empty())
            EXPECT_TRUE(c.windows ? s.wait_for_shown(c.on_screen) : s.wait_for(c.on_screen))
                << testing::PrintToString(c.windows ? shown_text(s.screen) : s.screen);
        if (!c.keys.empty())
            s.type("q");
        s.finish();
        EXPECT_EQ(s.screen.find("\x1b[2J"), std::string::npos) << c.on_screen << ": the name drove the terminal";
        if (!c.in_log.empty())
            EXPECT_NE(read_file(dir / "log").find(c.in_log), std::string::npos)
                << c.redirect << ": " << testing::PrintToString(read_file(dir / "log"));
    }
    if (under_runner())
        return;
    auto piped = run_tool({"no" + odd, "b.txt"}, dir.path);
    EXPECT_TRUE(has_diagnostic(piped.err, "Can't open input file no" + odd + ", BYE")) << piped.err;
    // Longer than the diagnostic's buffer (8 KiB): written in pieces, whole.
    const std::string long_name = "no" + std::string(9000, 'x');
    piped = run_tool({long_name, "b.txt"}, dir.path);
    EXPECT_TRUE(has_diagnostic(piped.err, "Can't open input file " + long_name + ", BYE")) << piped.err.size();
    EXPECT_TRUE(piped.err.ends_with(", BYE\n")) << piped.err.substr(piped.err.size() - 20);
}

TEST_F(Terminal, CtrlCEndsTheRunNeverWithStatus0) {
    SKIP_WITHOUT_DIALOG();
    // Natively the terminal's SIGINT; on Windows STATUS_CONTROL_C_EXIT, of
    // which Wine hands on the low byte.
    const int interrupted = under_runner() ? 0xC000013A & 0xFF : 128 + SIGINT;
    for (const bool at_question : {true, false}) {
        write_file(dir / "old.txt", "old\n");
        pty_session s;
        dialog_driver d(s, tool_exe(), {"a.txt", at_question ? "-" : "no/x.txt"}, dir.path);
        if (at_question) {
            choose(d, "old.txt");
            ASSERT_TRUE(s.wait_for(asks_overwrite)) << s.err << s.screen << s.finish();
        } else {
            ASSERT_TRUE(s.wait_for(asks_return)) << s.err;
        }
        d.keys("\x03");
        EXPECT_EQ(s.finish(), interrupted) << (at_question ? "at the question" : "at the retry wait");
        EXPECT_EQ(read_file(dir / "old.txt"), "old\n");
    }
}

TEST_F(Terminal, WithoutStdinTheRetryWaitDoesNotReadTheInput) {
    SKIP_WITHOUT_DIALOG();
    // Started with stdin closed, the input would be descriptor 0, and the
    // wait for return would eat it; the conversion would then find it empty.
    write_file(dir / "d.txt", "one\r\ntwo\r\n");
    pty_options no_stdin;
    no_stdin.closed_fds = {0};
    if (under_runner())
        GTEST_SKIP() << "Wine's loader takes closed low descriptors for its own before the program starts";
    pty_session s;
    dialog_driver d(s, tool_exe(), {"d.txt", "no/x.txt"}, dir.path, no_stdin);
    ASSERT_TRUE(s.wait_for(asks_return));
    d.answer_wait();
    choose(d, "b.txt");
    EXPECT_EQ(s.finish(), 0);
    EXPECT_EQ(s.out.substr(0, s.out.find('\n') + 1), "d.txt is a DOS file no/x.txt will be a UNIX file\n");
    EXPECT_EQ(read_file(dir / "b.txt"), "one\ntwo\n");
}

TEST_F(Terminal, TheRetryWaitLeavesStandardInputToTheScript) {
    SKIP_WITHOUT_DIALOG();
    // `printf '%s\n' f2.txt f3.txt | while read f; do lfswap ...`: a wait that
    // read standard input would eat the loop's names.
    pty_options script;
    script.no_runner = true;
    std::vector<std::string> words = {"-c", "\"$@\"; echo \"status $?\"; cat", "sh"};
    for (const auto &word : command_words(tool_exe(), {"a.txt", "no/x.txt"}))
        words.push_back(word);
    pty_session s;
    std::optional<dialog_driver> d;
    if (window_dialogs())
        start_on_pty(s, "/bin/sh", words, dir.path, script); // stdin stays the pipe
    else
        d.emplace(s, "/bin/sh", words, dir.path, script);
    s.feed_stdin("f2.txt\nf3.txt\n");
    s.close_stdin();
    ASSERT_TRUE(s.wait_for("error opening output file no/x.txt")) << s.err;
    if (d) {
        ASSERT_TRUE(s.wait_for(asks_return));
        d->answer_wait();
        choose(*d, "b.txt");
    }
    EXPECT_EQ(s.finish(), 0);
    // Under Wine a program whose standard input is a pipe has no console:
    // nobody could answer a wait or a dialog, so the run ends at once.
    const std::string status = d ? "status 0\n" : "status 1\n";
    EXPECT_TRUE(s.out.ends_with(status + "f2.txt\nf3.txt\n")) << s.out;
    if (!d)
        EXPECT_TRUE(contains_match(s.err, diagnostic("no output file can be chosen") + "$")) << s.err;
}

TEST_F(Terminal, TheRetryWaitEndsAtReturnOnly) {
    SKIP_WITHOUT_DIALOG();
    pty_options tty_stdio;
    tty_stdio.stdio_on_terminal = true;
    pty_session s;
    dialog_driver d(s, tool_exe(), {"a.txt", "no/x.txt"}, dir.path, tty_stdio);
    ASSERT_TRUE(s.wait_for_shown(asks_return)) << shown_text(s.screen);
    d.keys("abc");
    EXPECT_FALSE(d.wait(out_title, 1000)) << "the wait ended before return";
    d.keys("\r");
    choose(d, "b.txt");
    expect_converted(s, "b.txt");

    // A terminal that goes away during the wait gives no return: the run
    // ends as when no dialog can be had, with nothing written.
    if (under_runner())
        return;
    // Nor does one whose reads fail (EIO, as an orphaned job's do): the run
    // ends at the line that woke the wait, instead of trying again and again.
    pty_options failing = tty_stdio;
    failing.env = fault_shim_env({"LFSWAP_FAULT_FILE=/dev/tty", "LFSWAP_FAULT_EIO_AT=0"});
    pty_session eio;
    dialog_driver broken(eio, tool_exe(), {"a.txt", "no/x.txt"}, dir.path, failing);
    ASSERT_TRUE(eio.wait_for_shown(asks_return)) << shown_text(eio.screen);
    eio.type("\r");
    EXPECT_EQ(eio.finish(), 1);
    EXPECT_EQ(eio.screen.find(out_title), std::string::npos) << "a dialog drawn where nothing can be read";

    tty_stdio.ignored_signals = {SIGHUP};
    pty_session lost;
    dialog_driver gone(lost, tool_exe(), {"a.txt", "no/x.txt"}, dir.path, tty_stdio);
    ASSERT_TRUE(lost.wait_for_shown(asks_return)) << shown_text(lost.screen);
    close(lost.master);
    lost.master = -1;
    EXPECT_EQ(lost.finish(), 1);
}
