/*
 * Tests the conversion buffers and chunk reads through the global `run`. The `Buffers` fixture
 * swaps `buffer_alloc` for `scripted_alloc`, which logs every requested size in `asked` and
 * refuses the call numbers listed in `failing`. Each case calls `get_buffers`, then checks the
 * chunk length it settled on and the sizes it asked for. `fresh` frees both buffers and resets all
 * shared state, so cases do not depend on their order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "converter/line_endings.h"
#include "converter/run_context.h"

namespace {

// Fails the allocations whose ordinal (from 0) is in `failing`.
std::vector<int> failing;
std::vector<std::size_t> asked;
void *scripted_alloc(std::size_t n) {
    // The call number is taken before the size is logged, so a refused call is still recorded in
    // `asked`.
    int call = static_cast<int>(asked.size());
    asked.push_back(n);
    for (int f : failing)
        if (f == call)
            return nullptr;
    return std::malloc(n);
}

struct Buffers : testing::Test {
    void SetUp() override {
        fresh();
        buffer_alloc = scripted_alloc;
    }
    void TearDown() override {
        fresh();
        // Restoring `std::malloc` lets later tests allocate normally; `free` in `fresh` matches
        // because `scripted_alloc` allocates with `malloc`.
        buffer_alloc = std::malloc;
    }
    // No buffers held, none asked for, none to refuse: each case starts so,
    // whatever ran before it.
    static void fresh() {
        std::free(run.in_buf);
        std::free(run.out_buf);
        // Resetting after the frees keeps the next `fresh` from freeing the same pointers again.
        run = {};
        asked.clear();
        failing.clear();
    }
};

} // namespace

// Per these rows, in_buf asks 4 × chunk_len and out_buf asks 48,000 bytes more. Each refusal
// lowers chunk_len by 6,000, for example 49,440 to 43,440, giving 173,760 and 221,760.
TEST_F(Buffers, SizesShrinkBySixThousandUntilBothFit) {
    struct {
        std::vector<int> fail;
        std::int32_t chunk_len;
        std::vector<std::size_t> asked;
    } cases[] = {
        {{}, 49440, {197760, 245760}},
        {{0}, 43440, {197760, 173760, 221760}},            // first in_buf refused
        {{1}, 43440, {197760, 245760, 173760, 221760}},    // first out_buf refused
        {{0, 2}, 37440, {197760, 173760, 221760, 149760, 197760}},
    };
    for (const auto &c : cases) {
        fresh();
        failing = c.fail;
        get_buffers(default_base_size);
        EXPECT_EQ(run.chunk_len, c.chunk_len);
        EXPECT_EQ(asked, c.asked);
        EXPECT_NE(run.in_buf, nullptr);
        EXPECT_NE(run.out_buf, nullptr);
    }
}

TEST_F(Buffers, GivesUpBelowTheSmallestChunkWithADiagnostic) {
    for (int i = 0; i < 100; ++i)
        failing.push_back(i);
    // The message is expected as a blank line, a path ending in run_context.cpp, a line number,
    // then the text.
    EXPECT_EXIT(get_buffers(default_base_size), testing::ExitedWithCode(1),
                "^\n[^\n]*converter/run_context\\.cpp\n[0-9]+\nnot enough memory for buffers\n$");
}

TEST_F(Buffers, TheLastTryIsAChunkOf1440) {
    // Eight refused in_bufs, N = 61,440 down to 19,440; 13,440 is the last N.
    for (int i = 0; i < 8; ++i)
        failing.push_back(i);
    get_buffers(default_base_size);
    EXPECT_EQ(run.chunk_len, 1440);
}

TEST(ReadChunk, EndOfFileAndFailureBothGiveZeroButOnlyFailureIsFlagged) {
    run = {};
    auto path = std::filesystem::temp_directory_path() / "lfswap-unit-empty";
    std::ofstream(path).close();
    io_handle h = file_open(path.c_str(), access_read, share_read, open_existing, attr_normal);
    ASSERT_NE(h, invalid_handle);
    unsigned char buf[16];
    EXPECT_EQ(read_chunk(h, buf, sizeof buf), 0u);
    EXPECT_FALSE(run.read_failed);
    file_close(h);
    std::filesystem::remove(path);

    // The failure flag stays set until `run` is reset, so it is cleared before the next case.
    EXPECT_EQ(read_chunk(invalid_handle, buf, sizeof buf), 0u);
    EXPECT_TRUE(run.read_failed);
    run = {};
    EXPECT_EQ(read_chunk(no_handle, buf, sizeof buf), 0u);
    EXPECT_TRUE(run.read_failed);
    run = {};
}
