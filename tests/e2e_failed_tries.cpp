// Tries that fail and what follows them, through a real pseudo-terminal: a
// cancelled dialog, the input chosen as its own output, the wait for return
// and the next dialog, files that cannot be written (read-only, another
// user's in a sticky folder, held as another run's input), no terminal at
// all, and the input dialog's own retries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/console_cases.h"

namespace fs = std::filesystem;

TEST_F(Console, ACancelledDialogOpensAgain) {
    SKIP_WITHOUT_DIALOG();
    pty_session s;
    dialog_driver d(s, tool_exe(), {"a.txt", "-"}, dir.path);
    ASSERT_TRUE(d.wait(out_title));
    d.cancel(); // Ctrl-D on the terminal, Escape in the window
    ASSERT_TRUE(d.wait(out_title));
    if (window_dialogs()) {
        d.cancel();
    } else {
        s.type("\x1b\n"); // Esc, then return
    }
    choose(d, "b.txt");
    expect_converted(s, "b.txt");
}

TEST_F(Console, TheInputChosenAsOutputIsReportedAndTheNextDialogStartsAtTheNameTriedBefore) {
    SKIP_WITHOUT_DIALOG();
    // In a folder of its own, so that the folder the next dialog opens in says something.
    fs::create_directory(dir / "sub");
    fs::rename(dir / "a.txt", dir / "sub/a.txt");
    pty_session s;
    dialog_driver d(s, tool_exe(), {"sub/a.txt", "-"}, dir.path);
    choose(d, "sub/a.txt");
    ASSERT_TRUE(s.wait_for(asks_overwrite));
    d.keys("Y");
    ASSERT_TRUE(s.wait_for(asks_return)) << s.err;
    const std::string tried = d.path(dir / "sub/a.txt");
    EXPECT_TRUE(contains_match(s.err, diagnostic("error opening output file " + tried, "INCLUDE1/GENERICW.cpp") +
                                          asks_return + "$"))
        << s.err;
    d.answer_wait();
    ASSERT_TRUE(d.wait(out_title));
    EXPECT_EQ(d.shown_name(), tried);
    EXPECT_EQ(d.shown_folder(), d.path(dir / "sub"));
    d.choose("b.txt");
    expect_converted(s, "b.txt");
    EXPECT_EQ(read_file(dir / "sub/a.txt"), "one\ntwo\n");
}

// A first try that fails (the input itself under any spelling, an empty
// word) says so, waits for return, then the dialog's name is taken.
TEST_F(Console, AFailedFirstTryIsReportedAndTheDialogFollows) {
    SKIP_WITHOUT_DIALOG();
    fs::create_symlink("a.txt", dir / "link.txt");
    fs::create_hard_link(dir / "a.txt", dir / "hard.txt");
    for (const std::string &word : {"a.txt", "./a.txt", "link.txt", "hard.txt", ""}) {
        pty_session s;
        dialog_driver d(s, tool_exe(), {"a.txt", word}, dir.path);
        ASSERT_TRUE(s.wait_for(asks_return)) << word << s.err;
        EXPECT_TRUE(contains_match(s.err, "^" + diagnostic("error opening output file " + word) + asks_return + "$"))
            << s.err;
        d.answer_wait();
        choose(d, "new.txt");
        expect_converted(s, "new.txt");
        EXPECT_EQ(read_file(dir / "a.txt"), "one\ntwo\n") << word;
        fs::remove(dir / "new.txt");
    }
}

TEST_F(Console, TwoFailedTriesEndTheRunNamingTheLastPathTried) {
    SKIP_WITHOUT_DIALOG();
    pty_session s;
    dialog_driver d(s, tool_exe(), {"a.txt", "no/x.txt"}, dir.path);
    ASSERT_TRUE(s.wait_for(asks_return));
    d.answer_wait();
    choose(d, "no/y.txt");
    EXPECT_EQ(s.finish(), 1);
    const std::string y = d.path(dir / "no/y.txt");
    EXPECT_TRUE(contains_match(s.err, "^" + diagnostic("error opening output file no/x.txt") +
                                          asks_return +
                                          diagnostic("error opening output file " + y) +
                                          diagnostic("error opening output file " + y) + "$"))
        << s.err;
}

// A read-only file cannot be held open through the question: A fails on
// it, and so does Y once another user has put a symlink to a file that
// can be written in its place (the open after the answer must reach the
// file asked about), or, where /proc is gone, a FIFO whose reader waits:
// the name is then looked at before it is opened, and the reader is not
// let in.
TEST_F(Console, AReadOnlyFileAskedAboutFailsAndOffersTheDialog) {
    SKIP_WITHOUT_DIALOG();
    if (under_runner())
        GTEST_SKIP() << "Wine's prefix belongs to root: it does not start as another user";
    fs::permissions(dir.path, fs::perms::all);
    const std::string ro = dir / "ro.txt";
    enum class put { nothing, link, fifo_without_proc };
    const struct {
        std::string key, report;
        put swapped;
    } cases[] = {{"A", "error opening/creating output file ", put::nothing},
                 {"Y", "error opening output file ", put::link},
                 {"Y", "error opening output file ", put::fifo_without_proc}};
    for (const auto &c : cases) {
        fs::remove(ro);
        write_file(ro, "old\n");
        fs::permissions(ro, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        write_file(dir / "victim.txt", "victim\n");
        fs::permissions(dir / "victim.txt", fs::perms::all);
        pty_options as_user;
        as_user.as_nobody = true; // root would be let in
        if (c.swapped == put::fifo_without_proc)
            as_user.env = fault_shim_env({"LFSWAP_FAULT_NO_PROC_FD=1"});
        pty_session s;
        dialog_driver d(s, tool_exe(), {"a.txt", "-"}, dir.path, as_user);
        choose(d, "ro.txt");
        ASSERT_TRUE(s.wait_for(asks_overwrite));
        EXPECT_NE(s.err.find("ro.txt aleady exists\n  (another user's file)\n"), std::string::npos) << s.err;
        std::atomic<bool> reader_in = false;
        std::thread reader;
        if (c.swapped != put::nothing)
            fs::rename(ro, dir / "moved.txt");
        if (c.swapped == put::link)
            fs::create_symlink("victim.txt", ro);
        if (c.swapped == put::fifo_without_proc) {
            ASSERT_EQ(mkfifo(ro.c_str(), 0666), 0);
            fs::permissions(ro, fs::perms::all);
            reader = std::thread([&] { read_file(ro), reader_in = true; });
        }
        s.type(c.key);
        EXPECT_TRUE(s.wait_for(asks_return)) << s.err;
        EXPECT_TRUE(contains_match(s.err, diagnostic(c.report + ro) + asks_return + "$")) << s.err;
        if (reader.joinable()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_FALSE(reader_in) << "a FIFO put in the file's place was opened";
            close(open(ro.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)); // in now, and out
            reader.join();
        }
        d.answer_wait();
        choose(d, "fresh.txt"); // append mode only ever creates a new file now
        EXPECT_EQ(s.finish(), 0);
        EXPECT_EQ(read_file(c.swapped != put::nothing ? dir / "moved.txt" : ro), "old\n") << c.key;
        EXPECT_EQ(read_file(dir / "victim.txt"), "victim\n") << c.key;
        EXPECT_EQ(read_file(dir / "fresh.txt"), "one\r\ntwo\r\n");
        fs::remove(dir / "fresh.txt");
        fs::remove(dir / "moved.txt");
    }
}

// A setting of the kernel's (/proc/sys/fs) for one row, put back after it.
struct kernel_setting {
    std::string path, before;
    bool set = false;
    kernel_setting(const std::string &name, const std::string &value) : path("/proc/sys/fs/" + name) {
        before = !name.empty() && file_exists(path) ? read_file(path) : "";
        std::FILE *f = before.empty() ? nullptr : std::fopen(path.c_str(), "w");
        set = f != nullptr && std::fputs(value.c_str(), f) >= 0;
        if (f != nullptr)
            set = std::fclose(f) == 0 && set;
    }
    ~kernel_setting() {
        if (std::FILE *f = set ? std::fopen(path.c_str(), "w") : nullptr; f != nullptr)
            std::fputs(before.c_str(), f), std::fclose(f);
    }
};

// In a sticky folder that all may write (/tmp), the kernel keeps root from
// following another user's symlink, and from opening another user's file
// or FIFO to write it there (fs.protected_*); and it follows 40 links at
// most in one name, here 30 in the last place and 30 in folder parts. The
// command line is refused, and a name chosen in the dialog reaches no
// more: a failed try, with no question about it.
TEST_F(Console, AChosenNameReachesNoMoreThanOnTheCommandLine) {
    SKIP_WITHOUT_DIALOG();
    if (under_runner() || geteuid() != 0)
        GTEST_SKIP() << "as root on Linux only: another user's files in a sticky folder";
    const std::string sticky = dir / "sticky", victim = sticky + "/victim.txt";
    fs::create_directory(sticky);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    write_file(victim, "victim\n"), write_file(sticky + "/file", "theirs\n");
    fs::create_symlink("victim.txt", sticky + "/link");
    ASSERT_EQ(mkfifo((sticky + "/fifo").c_str(), 0666), 0);
    for (const char *name : {"link", "file", "fifo"})
        ASSERT_EQ(lchown((sticky + "/" + name).c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((sticky + "/file").c_str(), 0666), 0);
    fs::create_directory_symlink(".", sticky + "/d"), fs::create_symlink("victim.txt", sticky + "/e0");
    for (int i = 1; i <= 30; ++i)
        fs::create_symlink("d/e" + std::to_string(i - 1), sticky + "/e" + std::to_string(i));
    const struct {
        std::string setting, name;
    } cases[] = {{"protected_symlinks", "link"}, {"protected_regular", "file"}, {"protected_fifos", "fifo"}, {"", "e30"}};
    for (const auto &c : cases) {
        const kernel_setting on(c.setting, "1");
        if (!on.set && !c.setting.empty())
            GTEST_SKIP() << "fs." << c.setting << " cannot be set here";
        const std::string path = sticky + "/" + c.name;
        EXPECT_EQ(run_tool({"a.txt", path}, dir.path).status, 1) << c.name;
        pty_session s;
        dialog_driver d(s, tool_exe(), {"a.txt", "-"}, dir.path);
        choose(d, "sticky/" + c.name);
        EXPECT_TRUE(s.wait_for(asks_return)) << s.err;
        EXPECT_TRUE(contains_match(s.err, "^" + diagnostic("error opening output file " + path) + asks_return + "$"))
            << s.err;
        d.answer_wait();
        choose(d, "fresh.txt");
        expect_converted(s, "fresh.txt");
        EXPECT_EQ(read_file(victim), "victim\n") << c.name;
        EXPECT_EQ(read_file(sticky + "/file"), "theirs\n") << c.name;
        fs::remove(dir / "fresh.txt");
    }
}

TEST_F(Console, WithoutATerminalTheDialogIsUnavailableAndNothingHangs) {
    // The word asked for the dialog: more lines say why there is none, and
    // that lfswap has no options. On Windows "/" begins an option too.
    const std::string needs = under_runner() ? "a console and a desktop" : "a terminal";
    const std::string starts = under_runner() ? "- or /" : "-";
    const std::string asks =
        "chosen\n  (an output word beginning with " + starts + " asks for the file dialog, which needs\n  " + needs;
    const std::string options = ";\n  lfswap takes no options: run it alone to see how it is used)\n";
    std::vector<std::pair<std::string, std::string>> words = {{"-", ")\n"}, {"--help", options}};
    if (under_runner())
        words.push_back({"/tmp/x.txt", options});
    for (const auto &[word, ending] : words) {
        auto r = run_tool({"a.txt", word}, dir.path);
        EXPECT_EQ(r.status, 1) << word;
        EXPECT_TRUE(contains_match(r.err, "^" + diagnostic("no output file can be chosen"))) << r.err;
        EXPECT_TRUE(r.err.ends_with(asks + ending)) << word << r.err;
    }
    // After a failed try no wait and no second try: no name could be had.
    auto r2 = run_tool({"a.txt", "no/x.txt"}, dir.path);
    EXPECT_EQ(r2.status, 1);
    EXPECT_TRUE(contains_match(r2.err, diagnostic_chain({"error opening output file no/x.txt", "no output file can be chosen"})))
        << r2.err;
}

TEST_F(Console, AFileHeldAsInputCannotBeAnotherRunsOutput) {
    SKIP_WITHOUT_DIALOG(); // the holder waits for return only when a dialog can follow
    write_file(dir / "b.txt", "held\n");
    pty_session holder;
    // Its output cannot be made, so it waits for return with b.txt open
    // (under Wine on a console of its own: the driver gives it one).
    dialog_driver d(holder, tool_exe(), {"b.txt", "no/x.txt"}, dir.path);
    ASSERT_TRUE(holder.wait_for(asks_return)) << holder.err;
    auto r = run_tool({"a.txt", "b.txt"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains_match(r.err, "^" + diagnostic("error opening output file b.txt"))) << r.err;
    EXPECT_EQ(read_file(dir / "b.txt"), "held\n");
}

TEST_F(Console, TheInputDialogFallbackRetriesSilently) {
    SKIP_WITHOUT_DIALOG();
    write_file(dir / "data.DAT", "x\n");
    pty_session s;
    dialog_driver d(s, probe_exe(), {"missing.txt"}, dir.path);
    ASSERT_TRUE(d.wait(in_title));
    EXPECT_EQ(d.filters(), (std::vector<std::string>{"[All Files (*.*)]", "Data Files (*.DAT)"}));
    d.type_refused("nothere.txt"); // refused by the dialog itself, which stays
    if (!window_dialogs()) {
        ASSERT_TRUE(s.wait_for("File not found"));
        ASSERT_TRUE(s.wait_for("File name: nothere.txt")) << "the line holds the name refused";
        // A name whose last part starts with a dot has its extension, as in
        // the Windows dialog, here and in a folder below: nothing is added.
        std::filesystem::create_directory(dir / "d");
        for (const std::string dotted : {".nothere", "d/.nothere"}) {
            d.type_refused(dotted);
            ASSERT_TRUE(s.wait_for(dotted + "\r\n  File not found")) << dotted << s.screen;
            ASSERT_TRUE(s.wait_for("File name: " + dotted)) << s.screen;
        }
    }
    // Typed without an extension, the terminal dialog adds .DAT; Wine's
    // dialog adds it only to a name that need not exist.
    d.choose(window_dialogs() ? "data.DAT" : "data");
    EXPECT_EQ(s.finish(), 0);
    EXPECT_EQ(s.out, "opened\n");
    EXPECT_EQ(s.err, "");
}

TEST_F(Console, TheInputDialogCancelledTwiceEndsTheRun) {
    SKIP_WITHOUT_DIALOG();
    pty_session s;
    dialog_driver d(s, probe_exe(), {"missing.txt"}, dir.path);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(d.wait(in_title));
        d.cancel();
    }
    EXPECT_EQ(s.finish(), 1);
    EXPECT_EQ(s.out, "");
    EXPECT_TRUE(contains_match(s.err, "^" + diagnostic("Can't open input file (null), BYE") + "$")) << s.err;
}
