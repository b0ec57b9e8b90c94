// File names as users give them: odd ones, long ones, and ones that the
// Windows code page cannot hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/pty_run.h"
#include "tests/support/tool_run.h"

namespace {
// Polish, Russian, Chinese, an emoji (a surrogate pair in UTF-16), all in one.
const std::string far_names[] = {"\xC5\x81\xC3\xB3" "d\xC5\xBA.txt", "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5.txt",
                                 "\xE6\x95\xB0\xE6\x8D\xAE.txt", "\xF0\x9F\x98\x80.txt",
                                 "\xC5\x81\xC3\xB3" "d\xC5\xBA \xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5 \xE6\x95\xB0\xE6\x8D\xAE \xF0\x9F\x98\x80.txt"};

// The Windows builds (natively the tool alone): the one with the manifest,
// then the one without, as an older Windows runs the tool.
std::vector<std::string> builds() {
    return under_runner() ? std::vector<std::string>{tool_exe(), ansi_exe()} : std::vector<std::string>{tool_exe()};
}

struct Names : testing::Test {
    scratch_dir dir;
    std::string input = text_lines(9000, "\n");
    void SetUp() override { write_file(dir / "in.txt", input); }
};
} // namespace

TEST_F(Names, OddNamesArePassedUnchanged) {
    const std::string long_name = std::string(4000, 'n');
    // "café.txt": under Wine the name reaches the tool in the ANSI code page,
    // and the file opened must be the one named.
    std::vector<std::string> names = {"-in.txt", "with  two spaces", "x", "caf\xC3\xA9.txt"};
    // Arbitrary bytes cannot pass through code pages; natively they pass as
    // they are.
    if (!under_runner())
        names.push_back("\xC3\xA9 \xFC\x80 name.txt");
    for (const std::string &exe : builds())
    for (const std::string &name : names) {
        write_file(dir / name, "a\nb\n");
        const std::string out = "out " + name; // an output word must not begin with "-"
        auto r = run_program(exe, {name, out}, dir.path);
        EXPECT_EQ(r.status, 0) << name;
        // A Windows program prints its names in its process code page:
        // UTF-8 under the manifest, else the ANSI one (é: 0xE9).
        auto shown = [&](std::string text) {
            for (std::size_t at; exe == ansi_exe() && under_runner() && (at = text.find("\xC3\xA9")) != std::string::npos;)
                text.replace(at, 2, "\xE9");
            return text;
        };
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
                  shown(name + " is a UNIX file " + out + " will be a DOS file\n"));
        EXPECT_EQ(read_file(dir / out), "a\r\nb\r\n") << name;
    }
    // Too long for the file system: the ordinary failed open, either side.
    auto in = run_tool({long_name, "out.txt"}, dir.path);
    EXPECT_EQ(in.status, 1);
    EXPECT_TRUE(has_diagnostic(in.err, "Can't open input file " + long_name + ", BYE"));
    auto out = run_tool({"in.txt", long_name}, dir.path);
    EXPECT_EQ(out.status, 1);
    EXPECT_TRUE(has_diagnostic(out.err, "error opening output file " + long_name));
}

TEST_F(Names, ANameOutsideTheCodePageNeverReachesALookAlike) {
    // A Windows program with narrow arguments in the ANSI code page (a
    // Windows before 10 version 1903) gets "Ł" as "L" and a fullwidth
    // solidus as "/" (best fit): the tool refuses such a word there, before
    // anything is opened. Natively, and under the manifest's UTF-8, the
    // name is taken as it is.
    const std::string lodz = "\xC5\x81odz.txt", solidus = "Q1\xEF\xBC\x8FQ2.txt";
    write_file(dir / "Lodz.txt", "victim\n");
    write_file(dir / lodz, "mine\n");
    struct {
        std::vector<std::string> args;
        std::string narrow, made, made_from;
    } cases[] = {
        {{"in.txt", lodz}, "Lodz.txt", lodz, input},
        {{lodz, "o.txt"}, "Lodz.txt", "o.txt", "mine\n"},
        {{"in.txt", solidus}, "Q1/Q2.txt", solidus, input},
        // A fullwidth quote becomes '"' in the ANSI command line (on Windows,
        // which then splits it into other words; Wine's runtime narrows each
        // wide word).
        {{"in.txt", "a\xEF\xBC\x82 b.txt"}, "a\" b.txt", "a\xEF\xBC\x82 b.txt", input},
    };
    for (const std::string &exe : builds())
    for (const auto &c : cases) {
        auto r = run_program(exe, c.args, dir.path);
        EXPECT_EQ(read_file(dir / "Lodz.txt"), "victim\n") << c.narrow;
        if (under_runner() && exe == ansi_exe()) {
            EXPECT_EQ(r.status, 1) << c.narrow;
            EXPECT_TRUE(has_diagnostic(r.err, c.narrow + ": this name cannot be written in the system's code page"))
                << r.err;
            EXPECT_TRUE(c.made == lodz ? read_file(dir / lodz) == "mine\n" : !file_exists(dir / c.made)) << c.narrow;
        } else {
            EXPECT_EQ(r.status, 0) << c.narrow << r.err;
            EXPECT_TRUE(same_bytes(read_file(dir / c.made), to_dos(c.made_from))) << c.narrow;
            std::filesystem::remove(dir / c.made); // made by this build, not the next
        }
        write_file(dir / lodz, "mine\n");
    }
}

TEST_F(Names, EveryNameIsTakenAndShownRedirectedAndOnTheConsoleInEveryCodePage) {
    // Under Wine the console's code page follows the locale (437, 866, 932,
    // 936), the process's is UTF-8: a name goes to the console in its code
    // page where that holds it, else as characters; redirected, as UTF-8.
    std::vector<std::string> locales = {"C.UTF-8"};
    if (under_runner())
        locales.insert(locales.end(), {"ru_RU.UTF-8", "ja_JP.UTF-8", "zh_CN.UTF-8"});
    for (const std::string &locale : locales) {
        pty_options tty;
        tty.stdio_on_terminal = true;
        tty.env = {"LC_ALL=" + locale, "DISPLAY"}; // no dialog: the failed try ends the run
        if (locale != "C.UTF-8") {
            ASSERT_TRUE(make_locale(dir / "locales", locale)) << "missing: locales, for " << locale;
            tty.env.push_back("LOCPATH=" + dir / "locales");
        }
        run_options logged;
        logged.env = tty.env;
        for (const std::string &name : far_names) {
            write_file(dir / name, "a\nb\n");
            auto r = run_tool({name, "o " + name}, dir.path, "", logged);
            EXPECT_EQ(r.status, 0) << locale << name << r.err;
            EXPECT_EQ(r.out, announcement(name, "o " + name) + percent_fields({100})) << locale;
            EXPECT_EQ(read_file(dir / ("o " + name)), "a\r\nb\r\n") << locale << name;
            auto failed = run_tool({"no/" + name, "o.txt"}, dir.path, "", logged);
            EXPECT_TRUE(has_diagnostic(failed.err, "Can't open input file no/" + name + ", BYE")) << failed.err;
            // Wine's console keeps one UTF-16 unit a cell: each half of a
            // surrogate pair shows as U+FFFD.
            std::string shown = name;
            if (const std::size_t at = shown.find("\xF0\x9F\x98\x80"); under_runner() && at != std::string::npos)
                shown.replace(at, 4, "\xEF\xBF\xBD\xEF\xBF\xBD");
            for (const bool fails : {false, true}) {
                if (fails && name != far_names[4])
                    continue; // one diagnostic on the console will do
                pty_session s;
                start_on_pty(s, tool_exe(), {fails ? "no/" + name : name, "p " + name}, dir.path, tty);
                EXPECT_EQ(s.finish(), fails ? 1 : 0) << locale << name;
                EXPECT_NE(shown_text(s.screen).find(fails ? "Can't open input file no/" + shown + ", BYE"
                                                          : shown + " is a UNIX file p " + shown),
                          std::string::npos)
                    << locale << shown_text(s.screen);
            }
        }
    }
}

TEST_F(Names, PathsOfAnyLengthTheSystemAllowsAreTakenAndKeepTheirRules) {
    // On Windows a path past MAX_PATH (260) goes to the system in the \\?\
    // form, which the system takes as it is: ".", ".." and "/" must still
    // be read, a device name still reach the device, and the input still be
    // told apart from the output however it is spelled.
    for (const std::size_t length : {300, 1000}) {
        std::string deep = "deep";
        while (deep.size() < length - 20)
            deep += "/" + std::string(std::min<std::size_t>(200, length - 20 - deep.size()), 'd');
        make_folders(dir / deep);
        const std::string absolute = (under_runner() ? "Z:" : "") + dir / deep, last = deep.substr(deep.rfind('/') + 1);
        write_file(dir / (deep + "/in.txt"), input);
        const struct {
            std::string in, out, made;
            int status;
        } cases[] = {
            {deep + "/in.txt", deep + "/./out.txt", "out.txt", 0},
            {absolute + "/in.txt", absolute + "/../" + last + "/abs.txt", "abs.txt", 0},
            {deep + "/in.txt", absolute + "/../" + last + "/in.txt", "in.txt", 1},
            {deep + "/in.txt", deep + "/nul.txt", "nul.txt", under_runner() ? 1 : 0}, // a file natively
        };
        for (const auto &c : cases) {
            auto r = run_tool({c.in, c.out}, dir.path);
            EXPECT_EQ(r.status, c.status) << length << " " << c.out << r.err;
            if (c.status == 0) {
                EXPECT_TRUE(r.out.starts_with(announcement(c.in, c.out))) << length << r.out.substr(0, 80);
                EXPECT_TRUE(same_bytes(read_file(dir / (deep + "/" + c.made)), to_dos(input))) << length;
            } else {
                EXPECT_TRUE(has_diagnostic(r.err, "error opening output file " + c.out)) << r.err;
                EXPECT_TRUE(c.made == "in.txt" ? read_file(dir / (deep + "/in.txt")) == input
                                               : !file_exists(dir / (deep + "/" + c.made)));
            }
        }
    }
}
