// Where the converted text goes: the tool's own streams, FIFOs, write-only
// files, modes, full disks, device names, missing folders, the input itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/console_cases.h"

namespace {
struct Outputs : testing::Test {
    scratch_dir dir;
};
} // namespace

TEST_F(Outputs, AnOutputThatIsTheToolsOwnStandardOutputOrErrorIsAFailedTry) {
    // The messages would be mixed into the converted lines, or replace them.
    write_file(dir / "a.txt", "one\ntwo\n");
    std::filesystem::create_symlink("/proc/self/fd/1", dir / "fd1");
    struct {
        std::string redirect, out, kept; // what o.txt starts with afterwards ("": it is empty)
    } cases[] = {{"> o.txt", "o.txt", ""}, {"2>> o.txt", "o.txt", "log\n\n"}, {"", "fd1", "log\n"}};
    for (const auto &c : cases) {
        if (under_runner() && c.out == "fd1")
            continue; // Wine's server, not the tool, would open /proc/self
        write_file(dir / "o.txt", "log\n");
        auto r = run_tool_redirected(c.redirect, {"a.txt", c.out}, dir.path);
        EXPECT_EQ(r.status, 1) << c.redirect;
        const std::string err = c.redirect.starts_with("2") ? read_file(dir / "o.txt") : r.err;
        EXPECT_TRUE(contains_match(err, diagnostic_chain({"error opening output file " + c.out,
                                                          "no output file can be chosen"}, false)))
            << c.redirect << err;
        const std::string now = read_file(dir / "o.txt");
        EXPECT_TRUE(c.kept.empty() ? now.empty() : now.starts_with(c.kept)) << c.redirect << now;
        EXPECT_EQ(r.out, "") << c.redirect;
    }
    // As the input it would take the percentages (>>), or lose its start
    // (<>), or the report itself (2>>): refused, saying so, and the input
    // stays byte for byte; a report about standard error goes to the
    // terminal, or nowhere.
    for (const std::string redirect : {">> a.txt", "1<> a.txt", "2>> a.txt", ">> a.txt 2>&1"})
        for (const bool terminal : {false, true}) {
            if (terminal && under_runner())
                continue;
            const bool to_stderr = redirect.find('2') != std::string::npos;
            const std::string said =
                std::string("input file a.txt is where standard ") + (to_stderr ? "error" : "output") + " goes";
            std::string err;
            int status;
            if (terminal) {
                pty_session s;
                pty_options o;
                o.stdio_on_terminal = true;
                o.no_runner = true;
                start_on_pty(s, "/bin/sh", {"-c", "exec \"$0\" a.txt o.txt " + redirect, tool_exe()}, dir.path, o);
                status = s.finish();
                err = s.screen;
                for (std::size_t cr; (cr = err.find('\r')) != std::string::npos;)
                    err.erase(cr, 1);
            } else {
                auto r = run_tool_redirected(redirect, {"a.txt", "o.txt"}, dir.path);
                status = r.status;
                err = r.err;
                if (to_stderr)
                    EXPECT_EQ(err, "") << redirect;
            }
            EXPECT_EQ(status, 1) << redirect;
            EXPECT_EQ(read_file(dir / "a.txt"), "one\ntwo\n") << redirect << terminal;
            if (!to_stderr || terminal)
                EXPECT_TRUE(has_diagnostic(err, said)) << redirect << terminal << err;
            write_file(dir / "a.txt", "one\ntwo\n");
        }
}

// A FIFO output waits for its reader, as a shell's `>` does, whichever of
// the two starts first; a reader that quits early is a failed write. Chosen
// in the dialog, it is asked about, then waited for the same way.
TEST_F(Outputs, AFifoOutputWaitsForItsReaderAndOneThatQuitsEarlyIsAWriteError) {
    if (under_runner())
        GTEST_SKIP() << "Wine opens the output itself, for reading too: a FIFO there is its business";
    const std::string big = text_lines(40000, "\n"); // about 2 MB: more than a pipe holds
    write_file(dir / "big.txt", big);
    const std::string fifo = dir / "f";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened without waiting (a read then finds the end until the tool
    // has opened it), then read up to `stop_after` bytes (0: the whole
    // output), for 20 s at most.
    const auto read_fifo = [&](int delay_ms, std::size_t stop_after) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); // not the tool's
        fcntl(fd, F_SETFL, 0);
        const std::size_t want = stop_after != 0 ? stop_after : to_dos(big).size();
        std::string got;
        char buf[65536];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (fd >= 0 && got.size() < want && std::chrono::steady_clock::now() < deadline) {
            const ssize_t n = read(fd, buf, std::min(sizeof buf, want - got.size()));
            if (n > 0)
                got.append(buf, static_cast<std::size_t>(n));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd >= 0)
            close(fd);
        return got;
    };
    const struct {
        int reader_delay_ms; // after the tool starts; 0: before it
        std::size_t stop_after;
        bool in_dialog;
    } cases[] = {{1000, 0, false}, {0, 0, false}, {0, 10, false}, {1000, 0, true}};
    for (const auto &c : cases) {
        const std::string label = std::to_string(c.reader_delay_ms) + " ms, " + std::to_string(c.stop_after) +
                                  (c.in_dialog ? ", in the dialog" : "");
        std::string got;
        std::thread reader([&] { got = read_fifo(c.reader_delay_ms, c.stop_after); });
        tool_result r;
        if (c.in_dialog) {
            pty_session s;
            dialog_driver d(s, tool_exe(), {"big.txt", "-"}, dir.path);
            EXPECT_TRUE(d.wait(out_title)) << s.screen;
            d.choose("f");
            EXPECT_TRUE(s.wait_for(asks_overwrite)) << s.screen;
            d.keys("y");
            r.status = s.finish();
            r.err = s.err;
        } else {
            run_options quick;
            quick.timeout_ms = 20000;
            r = run_tool({"big.txt", "f"}, dir.path, "", quick);
        }
        reader.join();
        if (c.stop_after == 0) {
            EXPECT_EQ(r.status, 0) << label << r.err;
            EXPECT_TRUE(same_bytes(got, to_dos(big))) << label;
        } else {
            EXPECT_EQ(r.status, 1) << label;
            expect_diagnostic(r.err, "converter/convert_loop.cpp", "error writing output file f");
        }
    }
}

TEST_F(Outputs, AWriteOnlyFileCanBeTheOutput) {
    if (under_runner())
        GTEST_SKIP() << "the Windows tool opens its output for reading and writing, as Windows asks";
    std::filesystem::permissions(dir.path, std::filesystem::perms::all);
    write_file(dir / "a.txt", "a\nb\n");
    write_file(dir / "w.txt", "old\n");
    std::filesystem::permissions(dir / "w.txt", std::filesystem::perms::owner_write |
                                                    std::filesystem::perms::group_write |
                                                    std::filesystem::perms::others_write);
    run_options as_user;
    as_user.as_nobody = true; // root could read it anyway
    auto r = run_tool({"a.txt", "w.txt"}, dir.path, "", as_user);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "w.txt"), "a\r\nb\r\n");
}

// A new output takes the input's permission bits less the umask, as a
// copy does (`lfswap f f.new && mv f.new f` keeps a script runnable); an
// output that exists keeps its own.
TEST_F(Outputs, ANewOutputHasTheInputsModeLessTheUmaskAndAnOldOneKeepsItsOwn) {
    if (under_runner())
        GTEST_SKIP() << "Windows copies no attributes";
    using std::filesystem::perms;
    struct {
        perms in;
        mode_t umask_bits;
        std::optional<perms> out; // the mode of an output that exists
        perms want;
    } cases[] = {
        {perms(0750), 022, {}, perms(0750)},
        {perms(0755), 077, {}, perms(0700)},
        {perms(0604), 0, {}, perms(0604)},
        {perms(0755), 022, perms(0600), perms(0600)},
    };
    for (const auto &c : cases) {
        const std::string out = dir / "script.new";
        write_file(dir / "script.sh", "#!/bin/sh\necho hi\n");
        std::filesystem::permissions(dir / "script.sh", c.in);
        std::filesystem::remove(out);
        if (c.out) {
            write_file(out, "old\n");
            std::filesystem::permissions(out, *c.out);
        }
        const mode_t before = umask(c.umask_bits); // the child starts with it
        const auto r = run_tool({"script.sh", "script.new"}, dir.path);
        umask(before);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(out), "#!/bin/sh\r\necho hi\r\n");
        EXPECT_EQ(std::filesystem::status(out).permissions(), c.want)
            << std::oct << int(c.in) << " umask " << c.umask_bits;
    }
}

TEST_F(Outputs, FullDiskIsAWriteError) {
    if (under_runner())
        GTEST_SKIP() << "under Wine /dev/full is a device, no output for the Windows tool; "
                        "AWriteThatFailsPartWayKeepsWhatWasWritten fills the disk there";
    write_file(dir / "a.txt", "a\nb\n");
    // Both streams to one pipe, as `2>&1` in a log: the diagnostic follows
    // the announcement it concerns, not the buffered text before it.
    auto r = run_tool_redirected("2>&1", {"a.txt", "/dev/full"}, dir.path);
    EXPECT_EQ(r.status, 1);
    const std::string shown = announcement("a.txt", "/dev/full");
    ASSERT_TRUE(r.out.starts_with(shown)) << r.out;
    expect_diagnostic(r.out.substr(shown.size()), "converter/convert_loop.cpp",
                      "error writing output file /dev/full");
}

TEST_F(Outputs, OnWindowsADeviceNameIsNoOutputButNulThrowsItAway) {
    // Up to Windows 10 these names open devices (a serial port for COM1 and
    // AUX): the run wrote no file and ended with status 0. Natively they are
    // plain names.
    write_file(dir / "a.txt", "a\nb\n");
    for (const std::string name : {"nul.txt", "aux.log", "COM1.txt", "COM1", "AUX", "NUL"}) {
        auto r = run_tool({"a.txt", name}, dir.path);
        if (under_runner() && name != "NUL") {
            EXPECT_EQ(r.status, 1) << name;
            EXPECT_TRUE(contains_match(r.err, diagnostic_chain({"error opening output file " + name,
                                                                "no output file can be chosen"})))
                << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << name << r.err;
            if (!under_runner())
                EXPECT_EQ(read_file(dir / name), "a\r\nb\r\n");
        }
    }
}

// A path, relative or (on POSIX, where "/" begins no option) absolute, is
// written as named, through pipes and on a terminal alike: a new file, an
// existing one emptied, a missing folder a failed try.
TEST_F(Outputs, AnOutputPathIsWrittenAsNamedAndAMissingFolderIsAFailedTry) {
    write_file(dir / "a.txt", "a\n");
    const struct {
        std::string path;
        bool made;
    } cases[] = {{"no/such/dir/b.txt", false}, {dir / "no/b.txt", false}, {dir / "b.txt", true}, {dir / "old.txt", true}};
    for (const auto &c : cases) {
        if (under_runner() && c.path.starts_with('/'))
            continue; // "/" begins an option there: the console suite's
        for (const bool terminal : {false, true}) {
            if (terminal && under_runner())
                continue;
            write_file(dir / "old.txt", "old text, longer than the output\n");
            std::filesystem::remove(dir / "b.txt");
            tool_result r;
            if (terminal) {
                pty_session s;
                start_on_pty(s, tool_exe(), {"a.txt", c.path}, dir.path);
                if (!c.made) { // the retry wait, then the dialog, cancelled: the run ends
                    EXPECT_TRUE(s.wait_for(asks_return)) << c.path << s.screen;
                    s.type("\n");
                    EXPECT_TRUE(s.wait_for("File name: ")) << c.path << s.screen;
                    s.type("\x04");
                }
                r.status = s.finish();
                r.err = s.err;
                EXPECT_EQ(s.screen.find("File name: ") == std::string::npos, c.made) << c.path << s.screen;
            } else {
                r = run_tool({"a.txt", c.path}, dir.path);
                EXPECT_EQ(r.out, c.made ? announcement("a.txt", c.path) + percent_fields({100}) : "") << c.path;
            }
            EXPECT_EQ(r.status, c.made ? 0 : 1) << c.path << terminal;
            if (c.made)
                EXPECT_EQ(read_file(c.path.starts_with('/') ? c.path : dir / c.path), "a\r\n") << c.path;
            else
                expect_diagnostic(r.err, "INCLUDE1/GENERICW.cpp", "error opening output file " + c.path, false);
        }
    }
}

TEST_F(Outputs, TheInputCannotBeTheOutputAndWithoutADialogNothingWaits) {
    // The input is held with read sharing only, so the first try fails; with
    // no terminal no other name can be chosen, so the run ends at once, even
    // with a standard input that never ends (nothing would answer a wait).
    write_file(dir / "a.txt", "one\ntwo\n");
    std::filesystem::create_symlink("a.txt", dir / "link.txt");
    std::filesystem::create_hard_link(dir / "a.txt", dir / "hard.txt");
    run_options open_stdin;
    open_stdin.hold_stdin = true;
    open_stdin.timeout_ms = 20000;
    for (const std::string &spelling : {"a.txt", "./a.txt", "link.txt", "hard.txt"}) {
        auto r = run_tool({"a.txt", spelling}, dir.path, "", open_stdin);
        EXPECT_EQ(r.status, 1) << spelling;
        EXPECT_TRUE(contains_match(r.err, diagnostic_chain({"error opening output file " + spelling,
                                                            "no output file can be chosen"})))
            << r.err;
        EXPECT_EQ(read_file(dir / "a.txt"), "one\ntwo\n") << spelling;
    }
}
