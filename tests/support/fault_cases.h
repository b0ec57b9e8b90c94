// What the fault suites share: the Faults fixture (a scratch folder holding
// an input of nine chunks, and the fault shim preloaded to watch a file),
// the checks that the shim was built and loaded, and a run's percentage
// fields. Its cases are in e2e_faults.cpp and e2e_stress.cpp.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/tool_run.h"

// The percentage fields printed after the announcement.
inline std::vector<int> fields_of(const std::string &out) {
    return percent_values(out.substr(out.find('\n') + 1));
}

inline void expect_rising_to_at_most_100(const std::vector<int> &fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_LE(fields[i], 100);
        if (i > 0)
            EXPECT_GE(fields[i], fields[i - 1]);
    }
}

struct Faults : testing::Test {
    scratch_dir dir;
    std::string input = text_lines(9000, "\n"); // about 430 KB: nine chunks
    void SetUp() override { write_file(dir / "in.txt", input); }

    // Preloads the fault shim, watching `file` in the scratch folder; the
    // mark of an earlier run is cleared.
    run_options shim(std::vector<std::string> settings, const std::string &file = "in.txt") const {
        std::filesystem::remove(dir / "shim-was-here");
        settings.push_back("LFSWAP_FAULT_FILE=" + std::filesystem::canonical(dir / file).string());
        settings.push_back("LFSWAP_FAULT_MARK=" + dir / "shim-was-here");
        run_options o;
        o.env = fault_shim_env(std::move(settings));
        return o;
    }
    bool shim_was_loaded() const { return std::filesystem::exists(dir / "shim-was-here"); }
};

// Under Wine the reads happen in a Wine process (32-bit for the 32-bit
// tool), which a shim of the wrong word size cannot reach.
#define SKIP_WITHOUT_SHIM()                                                                                  \
    do {                                                                                                       \
        if (under_runner() && std::string(LFSWAP_FAULT_SHIM_32).empty())                                       \
            GTEST_SKIP() << "missing: gcc-i686-linux-gnu (no 32-bit fault shim was built for Wine)";            \
    } while (0)

// After a run: natively the shim must have acted; a Wine that does not load
// it is reported as a skip with its reason, not as a fault of the tool.
#define ASSERT_SHIM_LOADED()                                                                                 \
    do {                                                                                                       \
        if (!shim_was_loaded() && under_runner())                                                              \
            GTEST_SKIP() << "this Wine does not load the fault shim into the process that reads";              \
        ASSERT_TRUE(shim_was_loaded());                                                                        \
    } while (0)
