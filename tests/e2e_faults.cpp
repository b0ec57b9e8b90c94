// Failures from outside: full disks, failing reads, files that change or are
// cut while they are converted, input that cannot be read at all, and file
// systems that refuse locks, emptying, closing or whole writes.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/support/fault_cases.h"

TEST_F(Faults, AWriteThatFailsPartWayKeepsWhatWasWritten) {
    run_options limited;
    limited.file_size_limit = 100000; // the disk is full after 100,000 bytes; SIGXFSZ as a shell leaves it
    // Wine's loader, a POSIX program, leaves SIGXFSZ at its default, out of
    // the Windows tool's reach; a full disk on Windows is a plain failed write.
    if (under_runner())
        limited.ignored_signals = {SIGXFSZ};
    auto r = run_tool({"in.txt", "out.txt"}, dir.path, "", limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_diagnostic(r.err, "error writing output file out.txt")) << r.err;
    std::string out = read_file(dir / "out.txt");
    EXPECT_EQ(out.size(), 100000u);
    EXPECT_EQ(out, to_dos(input).substr(0, out.size()));
}

TEST_F(Faults, AReadThatFailsPartWayIsReportedAndTheConvertedPartKept) {
    SKIP_WITHOUT_SHIM();
    auto r = run_tool({"in.txt", "out.txt"}, dir.path, "", shim({"LFSWAP_FAULT_EIO_AT=100000"}));
    ASSERT_SHIM_LOADED();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_diagnostic(r.err, "error reading input file in.txt")) << r.err;
    EXPECT_EQ(read_file(dir / "out.txt"), to_dos(input.substr(0, 100000)));
    const long long size = static_cast<long long>(input.size());
    EXPECT_EQ(fields_of(r.out), (std::vector<int>{int(49440 * 100 / size), int(98880 * 100 / size),
                                                  int(100000 * 100 / size)}));
}

TEST_F(Faults, AReadErrorWithoutStdoutAndStderrIsNotWrittenIntoTheOutput) {
    SKIP_WITHOUT_SHIM();
    if (under_runner())
        GTEST_SKIP() << "Wine's loader takes closed low descriptors for its own before the program starts";
    // Started with 1 and 2 closed, the input and the output would otherwise
    // take those numbers, and the diagnostic would land in the output.
    run_options o = shim({"LFSWAP_FAULT_EIO_AT=100000"});
    o.closed_fds = {1, 2};
    auto r = run_tool({"in.txt", "out.txt"}, dir.path, "", o);
    ASSERT_SHIM_LOADED();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "out.txt"), to_dos(input.substr(0, 100000)));
}

TEST_F(Faults, AnInputThatChangesInAnyWayWhileConvertingIsReported) {
    SKIP_WITHOUT_SHIM();
    const std::string same_size = std::to_string(input.size());
    struct {
        std::vector<std::string> shim;
        std::size_t converted;
        bool changed;
    } cases[] = {
        {{"LFSWAP_FAULT_RESIZE_TO=60000", "LFSWAP_FAULT_RESIZE_AT=49440"}, 60000, true},
        {{"LFSWAP_FAULT_RESIZE_TO=2000000", "LFSWAP_FAULT_RESIZE_AT=49440"}, 2000000, true},
        // Rewritten in place at the same size (a log rotated): only the times tell.
        {{"LFSWAP_FAULT_RESIZE_TO=" + same_size, "LFSWAP_FAULT_RESIZE_AT=49440"}, input.size(), true},
        // A pseudo-file that reports more than it holds (sysfs: 4,096 bytes for 23) has not changed.
        {{"LFSWAP_FAULT_END_AT=60000"}, 60000, false},
    };
    for (auto &c : cases) {
        write_file(dir / "in.txt", input);
        auto r = run_tool({"in.txt", "out.txt"}, dir.path, "", shim(c.shim));
        ASSERT_SHIM_LOADED();
        const std::string label = c.shim[0];
        EXPECT_EQ(r.status, c.changed ? 1 : 0) << label;
        EXPECT_EQ(has_diagnostic(r.err, "input file in.txt changed while converting"), c.changed) << label << r.err;
        // What was converted stays written.
        EXPECT_TRUE(same_bytes(read_file(dir / "out.txt"), to_dos(read_file(dir / "in.txt").substr(0, c.converted)))) << label;
        const std::vector<int> fields = fields_of(r.out);
        expect_rising_to_at_most_100(fields);
        // Read to its end, the input is done, whatever its size said.
        if (!c.changed)
            EXPECT_TRUE(!fields.empty() && fields.back() == 100) << label << r.out;
    }
}

TEST_F(Faults, AnOutputCutOrRemovedByAnotherProgramIsReported) {
    // Locks on POSIX are advisory. On Windows the share mode keeps other
    // Windows programs out, not a Unix one beside Wine (the shim acts as
    // one): a cut must show there too, not be filled with zeros by the next
    // write at the old place.
    for (const char *cut : {"LFSWAP_FAULT_RESIZE_TO=0", "LFSWAP_FAULT_RESIZE_TO=100"}) {
        auto r = run_tool({"in.txt", "out.txt"}, dir.path, "",
                          shim({"LFSWAP_FAULT_RESIZE_AT=98880", "LFSWAP_FAULT_RESIZE_PATH=" + dir / "out.txt", cut}));
        ASSERT_SHIM_LOADED();
        EXPECT_EQ(r.status, 1) << cut;
        EXPECT_TRUE(has_diagnostic(r.err, "output file out.txt changed while converting")) << cut << r.err;
    }
    auto r = run_tool({"in.txt", "out.txt"}, dir.path, "",
                      shim({"LFSWAP_FAULT_RESIZE_AT=98880", "LFSWAP_FAULT_RESIZE_PATH=" + dir / "out.txt"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_diagnostic(r.err, "output file out.txt changed while converting")) << r.err;
    EXPECT_FALSE(file_exists(dir / "out.txt"));
}

TEST_F(Faults, NothingOnTheInputSideThatFailsTouchesTheOutput) {
    SKIP_WITHOUT_SHIM();
    // The output is opened, and so emptied, only after the buffers are held
    // and the first read has been done.
    struct {
        std::string in;
        run_options options;
        std::string message;
    } cases[] = {
        {"in.txt", shim({"LFSWAP_FAULT_EIO_AT=0"}), "error reading input file in.txt"},
        {"/proc/self/mem", {}, "error reading input file /proc/self/mem"},
        {"in.txt", shim({"LFSWAP_FAULT_MALLOC_OVER=5000"}), "not enough memory for buffers"},
    };
    for (auto &c : cases) {
        if (under_runner() && c.in != "in.txt")
            continue; // no such Windows file
        if (under_runner() && c.message.starts_with("not enough"))
            continue; // Windows' heap is not the C library's malloc
        write_file(dir / "out.txt", "keep me\n");
        auto r = run_tool({c.in, "out.txt"}, dir.path, "", c.options);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_TRUE(has_diagnostic(r.err, c.message)) << r.err;
        EXPECT_EQ(r.out, "") << c.message;
        EXPECT_EQ(read_file(dir / "out.txt"), "keep me\n") << c.message;
    }
}

// Where a file system refuses the share locks, the table of this process's
// own opens still keeps the input from being its output; an output that
// cannot be emptied is a failed open that leaves it as it was; one whose
// close fails (a write lost on the server) is a failed write; and one that
// takes part of each write still gets every byte.
TEST_F(Faults, OutputFileSystemsThatRefuseLocksEmptyingClosingOrWholeWrites) {
    if (under_runner())
        GTEST_SKIP() << "Windows shares files itself";
    write_file(dir / "out.txt", "keep me\n");
    struct {
        std::string out;
        run_options options;
        int status;
        std::string kept; // in the output afterwards
        std::string failure = "error opening output file ";
    } cases[] = {
        {"in.txt", shim({"LFSWAP_FAULT_NO_LOCKS=1"}), 1, input},
        {"new.txt", shim({"LFSWAP_FAULT_NO_LOCKS=1"}), 0, to_dos(input)},
        {"out.txt", shim({"LFSWAP_FAULT_NO_TRUNCATE=1"}, "out.txt"), 1, "keep me\n"},
        {"out.txt", shim({"LFSWAP_FAULT_CLOSE_FAILS=1"}, "out.txt"), 1, to_dos(input), "error writing output file "},
        {"out.txt", shim({"LFSWAP_FAULT_SHORT_WRITES=1"}, "out.txt"), 0, to_dos(input)},
    };
    for (auto &c : cases) {
        auto r = run_tool({"in.txt", c.out}, dir.path, "", c.options);
        EXPECT_EQ(r.status, c.status) << c.out << r.err;
        if (c.status != 0)
            EXPECT_TRUE(has_diagnostic(r.err, c.failure + c.out)) << r.err;
        EXPECT_TRUE(same_bytes(read_file(dir / c.out), c.kept)) << c.out;
        EXPECT_TRUE(shim_was_loaded() || c.out == "out.txt") << c.out;
    }
}
