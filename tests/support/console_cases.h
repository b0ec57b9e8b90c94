// What the terminal-driven suites share: a scratch folder holding a.txt, the
// dialogs' titles, the overwrite question as the tool writes it, the checks
// of a run's end, and the fixtures of the suites that span several files.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/dialog_driver.h"
#include "tests/support/pty_run.h"
#include "tests/support/tool_run.h"

inline const std::string out_title = "Output File Selection";
inline const std::string in_title = "Input File Selection";

// The whole overwrite question about `path`, as standard error gets it
// (`link`: the line that says where a symlink leads).
inline std::string prompt_for(const std::string &path, const std::string &link = "") {
    return "\n\n" + path + " aleady exists\n" + link +
           "Do you wish to overwrite Y\nDo you wish to abort     Q\n"
           "Do you wish to append    A\n" + asks_overwrite + "\n\n";
}

struct console_case : testing::Test {
    scratch_dir dir;
    void SetUp() override { write_file(dir / "a.txt", "one\ntwo\n"); }

    // The run ends well, and `name` holds a.txt converted, nothing else.
    void expect_converted(pty_session &s, const std::string &name) const {
        EXPECT_EQ(s.finish(), 0) << s.err;
        EXPECT_EQ(read_file(dir / name), "one\r\ntwo\r\n");
    }

    // Answers the output dialog with `name`.
    static void choose(dialog_driver &d, const std::string &name) {
        ASSERT_TRUE(d.wait(out_title)) << d.s.screen;
        d.choose(name);
    }
};

// One type per suite for all its files (GoogleTest insists on it): Console
// in e2e_console.cpp, e2e_question.cpp and e2e_failed_tries.cpp; Terminal in
// e2e_terminal.cpp, e2e_terminal_text.cpp and e2e_retry_wait.cpp.
struct Console : console_case {};
struct Terminal : console_case {};

// The diagnostic from `source` is all of `err` (with `alone`), or its start.
inline void expect_diagnostic(const std::string &err, const std::string &source, const std::string &message,
                              bool alone = true) {
    EXPECT_TRUE(contains_match(err, "^" + diagnostic(message, source) + (alone ? "$" : "")))
        << testing::PrintToString(err);
}
