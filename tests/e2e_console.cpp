// The output dialog driven through a real pseudo-terminal as a user would:
// the words that open it, and the names chosen in it (beyond ASCII, in
// folders past the longest path, a folder name shaped like keys).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/console_cases.h"

namespace fs = std::filesystem;

TEST_F(Console, OptionWordsOpenTheOutputDialogAndANewNameIsCreatedWithoutAQuestion) {
    SKIP_WITHOUT_DIALOG();
    // The output goes to another folder, which holds a file of the input's
    // name five times its size: the percentage must still be the input's.
    fs::create_directory(dir / "sub");
    write_file(dir / "sub/a.txt", std::string(40, 'x'));
    // On Windows "/" is the option character too; on POSIX it begins paths.
    std::vector<std::string> words = {"-", "-x", "-out.txt"};
    if (under_runner())
        words.insert(words.end(), {"/x", dir / "a.txt"});
    for (const std::string &word : words) {
        pty_session s;
        dialog_driver d(s, tool_exe(), {"a.txt", word}, dir.path);
        ASSERT_TRUE(d.wait(out_title)) << s.screen;
        // Nothing of the word is offered as a name.
        EXPECT_EQ(d.shown_name(), "") << word;
        EXPECT_EQ(d.filters(), (std::vector<std::string>{"[All Files (*.*)]", "Data Files (*.OUT)"}));
        if (!window_dialogs()) // the terminal's help says what a cancel does here
            EXPECT_NE(s.screen.find("cancels: the tool then asks again."), std::string::npos) << s.screen;
        d.choose("sub/new.txt");
        EXPECT_EQ(s.finish(), 0) << word;
        EXPECT_EQ(s.err, "");
        EXPECT_EQ(s.out, announcement("a.txt", word) + percent_fields({100}));
        EXPECT_EQ(read_file(dir / "sub/new.txt"), "one\r\ntwo\r\n");
        fs::remove(dir / "sub/new.txt");
    }
    EXPECT_EQ(read_file(dir / "a.txt"), "one\ntwo\n");
}

TEST_F(Console, ANameChosenInTheDialogNamesTheFileMadeAndNoOther) {
    SKIP_WITHOUT_DIALOG();
    // Under Wine the dialog hands the name over in the ANSI code page, and
    // the file made must be the one named.
    pty_session s;
    dialog_driver d(s, tool_exe(), {"a.txt", "-"}, dir.path);
    choose(d, "caf\xC3\xA9.txt");
    expect_converted(s, "caf\xC3\xA9.txt");
    // Under the manifest's UTF-8 (and natively) every name is the name: one
    // in Polish, Russian, Chinese and an emoji is made, and, there already,
    // asked about in those words.
    const std::string far = "\xC5\x81\xC3\xB3" "d\xC5\xBA \xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5 \xE6\x95\xB0\xE6\x8D\xAE \xF0\x9F\x98\x80.txt";
    for (const bool there : {false, true}) {
        pty_session s6;
        dialog_driver d6(s6, tool_exe(), {"a.txt", "-"}, dir.path);
        choose(d6, far);
        if (there) {
            ASSERT_TRUE(s6.wait_for(asks_overwrite)) << s6.err;
            d6.keys("y");
        }
        expect_converted(s6, far);
        EXPECT_EQ(s6.err, there ? prompt_for(d6.path(dir / far)) : "");
    }
    // A name the ANSI code page cannot hold (a Windows before 10 version
    // 1903: the build without the manifest) would come back as a
    // look-alike ("Lodz.txt" for "Łodz.txt"), another file: refused, and the
    // dialog asks again. Natively the bytes are the name.
    write_file(dir / "Lodz.txt", "victim\n");
    const std::string lodz = "\xC5\x81odz.txt";
    pty_session s2;
    dialog_driver d2(s2, ansi_exe(), {"a.txt", "-"}, dir.path);
    choose(d2, lodz);
    if (window_dialogs()) {
        ASSERT_TRUE(s2.wait_for("That name cannot be used here\n")) << s2.err;
        choose(d2, "b.txt");
    }
    expect_converted(s2, window_dialogs() ? "b.txt" : lodz);
    EXPECT_EQ(read_file(dir / "Lodz.txt"), "victim\n");
    // A message about the output names the file chosen, not the word "-"
    // (the announcement keeps the words as typed).
    pty_options full_after_5;
    full_after_5.file_size_limit = 5;
    if (under_runner())
        full_after_5.ignored_signals = {SIGXFSZ}; // see Faults: Wine's loader leaves it at its default
    if (!under_emulation()) { // skipped below
        pty_session s4;
        dialog_driver d4(s4, tool_exe(), {"a.txt", "-"}, dir.path, full_after_5);
        choose(d4, "chosen.txt");
        EXPECT_EQ(s4.finish(), 1);
        expect_diagnostic(s4.err, "converter/convert_loop.cpp",
                          "error writing output file " + d4.path(dir / "chosen.txt"));
        EXPECT_EQ(read_file(dir / "chosen.txt"), "one\r\n");
    }
    if (window_dialogs())
        return;
    // A folder listed in the terminal dialog goes back on its line. Named
    // x, Ctrl-U, this folder's path and INJECTED.txt, newline (as nested
    // folders), fed to the editor as keys it would choose
    // <this folder>/INJECTED.txt by itself.
    std::string nest = "x\x15" + dir.path + "/INJECTED.txt\n";
    fs::create_directories(dir / nest);
    pty_session s3;
    dialog_driver d3(s3, tool_exe(), {"a.txt", "-"}, dir.path);
    ASSERT_TRUE(d3.wait(out_title)) << s3.screen;
    s3.type("x" + std::string(std::ranges::count(nest, '/') + 1, '\t') + "\n");
    EXPECT_TRUE(s3.wait_for("File name: x\\025/")) << s3.screen;
    s3.type("in.txt\n");
    expect_converted(s3, nest + "/in.txt");
    EXPECT_FALSE(file_exists(dir / "INJECTED.txt"));
    // In folders 300 and 4,600 bytes deep (past the longest path the
    // system opens) a name typed is made and converted into.
    for (const std::size_t depth : {300, 4600}) {
        if (depth > PATH_MAX && deep_folders_unknown())
            continue; // skipped below
        std::string deep = dir / "deep";
        while (deep.size() < depth)
            deep += "/" + std::string(std::min<std::size_t>(200, depth - deep.size()), 'd');
        make_folders(deep);
        pty_session s5;
        dialog_driver d5(s5, tool_exe(), {dir / "a.txt", "-"}, deep);
        choose(d5, "deep.txt");
        EXPECT_EQ(s5.finish(), 0) << depth << s5.err;
        EXPECT_EQ(read_file(deep + "/deep.txt"), "one\r\ntwo\r\n") << depth;
    }
    if (under_emulation())
        GTEST_SKIP() << "under qemu-user a file-size limit holds for qemu's own /proc files too: its case is left out"
                     << (deep_folders_unknown() ? "; with a library prefix, getcwd fails past the longest path" : "");
}
