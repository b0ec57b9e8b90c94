// The tool under strain and under watch: an input past 4 GiB counted byte
// for byte, eight runs at once on one output, and a memory checker over
// whole runs (natively valgrind, under Wine its heap checker).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/fault_cases.h"
#include "tests/support/pty_run.h"

TEST_F(Faults, AnInputPast4GiBConvertsWithEveryByteCounted) {
    // Sparse zeros with a few LFs far apart; the output goes to a pipe that
    // this test counts, so nothing of it lands on disk.
    const std::uintmax_t size = (std::uintmax_t(4) << 30) + 12345;
    const std::uintmax_t lfs_at[] = {0, 49439, 49440, std::uintmax_t(2) << 30, (std::uintmax_t(4) << 30) + 1, size - 1};
    {
        std::ofstream f(dir / "big", std::ios::binary);
        for (auto at : lfs_at) {
            f.seekp(static_cast<std::streamoff>(at));
            f.put('\n');
        }
    }
    ASSERT_EQ(std::filesystem::file_size(dir / "big"), size);
    // Under Wine a FIFO is a pipe, which the Windows tool refuses as its
    // output: there the bytes go to NUL, uncounted.
    const bool counted_here = !under_runner();
    std::uintmax_t counted = 0, crs = 0;
    std::thread counter;
    int sink = -1;
    if (counted_here) {
        // The reader is there before the tool starts: a FIFO without one is
        // a failed try. Opened without waiting, it reads nothing until a
        // writer has come (poll), then to that writer's end.
        ASSERT_EQ(mkfifo((dir / "sink").c_str(), 0600), 0);
        sink = open((dir / "sink").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(sink, 0);
        counter = std::thread([&] {
            std::vector<char> buf(1 << 20);
            for (pollfd p{sink, POLLIN, 0}; poll(&p, 1, -1) > 0;) {
                const ssize_t n = read(sink, buf.data(), buf.size());
                if (n == 0 || (n < 0 && errno != EAGAIN))
                    break;
                counted += static_cast<std::uintmax_t>(std::max<ssize_t>(n, 0));
                crs += static_cast<std::uintmax_t>(std::count(buf.begin(), buf.begin() + std::max<ssize_t>(n, 0), '\r'));
            }
            close(sink);
        });
    }
    auto r = run_tool({"big", counted_here ? "sink" : "NUL"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    if (counted_here) {
        // A writer of our own that ends at once, so that the reader ends
        // even if the tool never wrote.
        close(open((dir / "sink").c_str(), O_WRONLY | O_NONBLOCK));
        counter.join();
        EXPECT_EQ(counted, size + std::size(lfs_at));
        EXPECT_EQ(crs, std::size(lfs_at));
    }
    std::vector<int> fields = fields_of(r.out);
    expect_rising_to_at_most_100(fields);
    EXPECT_EQ(fields.size(), (size + 49439) / 49440);
    ASSERT_FALSE(fields.empty());
    EXPECT_EQ(fields.back(), 100);
}

TEST_F(Faults, OfEightRunsOnOneOutputExactlyOneWins) {
    SKIP_WITHOUT_SHIM();
    constexpr int runs = 8;
    std::vector<tool_result> results(runs);
    std::vector<std::thread> threads;
    for (int i = 0; i < runs; ++i) {
        write_file(dir / ("in" + std::to_string(i)), text_lines(9000 + i, "\n") + std::to_string(i) + "\n");
        // Slow reads keep the winner on its output while the others try.
        run_options slow = shim({"LFSWAP_FAULT_SLOW_MS=40"}, "in" + std::to_string(i));
        threads.emplace_back([&, i, slow] { results[i] = run_tool({"in" + std::to_string(i), "out.txt"}, dir.path, "", slow); });
    }
    for (auto &t : threads)
        t.join();
    ASSERT_SHIM_LOADED();
    int winners = 0, winner = -1;
    for (int i = 0; i < runs; ++i) {
        if (results[i].status == 0) {
            ++winners;
            winner = i;
        } else {
            EXPECT_EQ(results[i].status, 1);
            EXPECT_TRUE(has_diagnostic(results[i].err, "error opening output file out.txt")) << results[i].err;
        }
    }
    ASSERT_EQ(winners, 1);
    EXPECT_EQ(read_file(dir / "out.txt"), to_dos(read_file(dir / ("in" + std::to_string(winner)))));
}

// Natively valgrind, which also counts the blocks left; under Wine its heap
// checker (WINEDEBUG=+heap), which checks every block's tail as it goes.
TEST_F(Faults, AMemoryCheckerFindsNoErrorAndOnlyTheKeptBuffersReachable) {
#ifdef LFSWAP_SANITIZED
    GTEST_SKIP() << "memory checkers do not run sanitized executables";
#endif
    if (under_emulation())
        GTEST_SKIP() << "valgrind does not run a program of another machine under qemu-user";
    if (!under_runner() && system("valgrind --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "missing: valgrind";
    write_file(dir / "dos.txt", text_lines(3000, "\r\n"));
    std::filesystem::create_symlink("/dev/full", dir / "full");
    // Blocks kept on purpose: the two chunk buffers; the banner's three
    // lines, its stamp and the user's locale, which says how to draw it.
    // With `keys`, on a terminal: each typed once the text paired with it
    // is shown (the dialog, the question), and no descriptor left open at
    // the end but the standard three. The output that cannot be emptied, chosen
    // and answered Y, fails, and the dialog gives another.
    write_file(dir / "kept.txt", "keep me\n");
    struct {
        std::vector<std::string> args;
        int status;
        int kept_blocks;
        std::vector<std::pair<std::string, std::string>> keys = {}; // shown, then typed
        std::vector<std::string> env = {};
    } cases[] = {
        {{"in.txt", "a.out"}, 0, 2}, {{"dos.txt", "b.out"}, 0, 2}, {{}, 6, 5},
        {{"missing", "c.out"}, 1, 0}, {{"in.txt", "full"}, 1, 2}, {{"in.txt", "-"}, 0, 2, {{"File name: ", "d.out\n"}}},
        {{"in.txt", "-"}, 0, 2,
         {{"File name: ", "kept.txt\n"}, {"Enter a Y, Q, or A ", "y"}, {"hit return", "\n"}, {"File name: ", "e.out\n"}},
         shim({"LFSWAP_FAULT_NO_TRUNCATE=1"}, "kept.txt").env},
    };
    for (const auto &c : cases) {
        const std::string label = testing::PrintToString(c.args);
        if (!c.keys.empty() && under_runner())
            continue; // the Windows dialog is a window: its cases are the suite's own
        if (!c.keys.empty()) {
            pty_options o;
            o.no_runner = true;
            o.stdio_on_terminal = true; // the terminal on the standard three, and nothing past them
            o.open_files_limit = 1024;
            o.env = c.env;
            pty_session s;
            start_on_pty(s, "valgrind",
                         {"--error-exitcode=99", "--leak-check=full", "--track-fds=yes",
                          "--errors-for-leak-kinds=definite,indirect,possible", tool_exe(), c.args[0], c.args[1]},
                         dir.path, o);
            for (const auto &[shown, typed] : c.keys) {
                ASSERT_TRUE(s.wait_for(shown, 60000)) << s.screen;
                s.type(typed);
            }
            EXPECT_EQ(s.finish(), c.status) << label << s.screen;
            EXPECT_NE(s.screen.find("ERROR SUMMARY: 0 errors"), std::string::npos) << s.screen;
            EXPECT_NE(s.screen.find("FILE DESCRIPTORS: 3 open (3 std) at exit"), std::string::npos) << s.screen;
            continue;
        }
        if (under_runner()) {
            run_options checked;
            checked.env = {"WINEDEBUG=-all,+heap"};
            auto r = run_tool(c.args, dir.path, "", checked);
            EXPECT_EQ(r.status, c.status) << label;
            EXPECT_TRUE(std::regex_search(r.err, std::regex("trace:heap"))) << label << ": the checker did not run";
            EXPECT_FALSE(std::regex_search(r.err, std::regex("err:heap|Unhandled exception"))) << label << r.err;
            continue;
        }
        std::vector<std::string> args = {"--error-exitcode=99", "--leak-check=full",
                                         "--errors-for-leak-kinds=definite,indirect,possible", tool_exe()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_options native;
        native.no_runner = true;
        auto r = run_program("valgrind", args, dir.path, "", native);
        EXPECT_EQ(r.status, c.status) << label << r.err;
        EXPECT_NE(r.err.find("ERROR SUMMARY: 0 errors"), std::string::npos) << r.err;
        std::smatch m;
        int kept = std::regex_search(r.err, m, std::regex("still reachable: [0-9,]+ bytes in ([0-9,]+) blocks"))
                       ? std::stoi(m[1].str())
                       : 0;
        EXPECT_EQ(kept, c.kept_blocks) << label << r.err;
    }
}
