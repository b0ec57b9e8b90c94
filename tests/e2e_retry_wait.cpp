// The wait for return after a failed try, on a real terminal: Ctrl-C there
// and at the question, no standard input, a script's standard input left to
// the script, only return ending it, and a terminal that fails or goes away.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/console_cases.h"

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
