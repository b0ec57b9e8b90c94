// What the tool shows on a real terminal: the banner's glyphs in the user's
// character set, the announcement and percentage, and names escaped so that
// they cannot drive the terminal (and as they are in a pipe).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/console_cases.h"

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
