// The terminal file dialog as a person uses it: completion, listings,
// escaped names, line editing, history and a window that changes size
// (signals: e2e_terminal.cpp). It is the POSIX backend's; the Windows tool
// has the common dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <csignal>
#include <thread>
#include <chrono>
#include <functional>
#include <sstream>

#include <sys/ioctl.h>

#include "tests/support/pty_run.h"
#include "tests/support/tool_run.h"

namespace fs = std::filesystem;

namespace {

// The keys a person would press, typed as bytes through the pseudo-terminal. kill_line empties the
// line, so a case can type a fresh name after text the dialog already holds.
const std::string left = "\x1b[D", up = "\x1b[A", down = "\x1b[B", end_key = "\x1b[F", kill_line = "\x15";

// Each test gets its own scratch folder. SetUp fills it with names that share a prefix ("alp"),
// one the *.txt filter leaves out (skip.dat), one hidden name and one file inside a folder.
struct Dialog : testing::Test {
    scratch_dir dir;
    void SetUp() override {
        // The skip comes before any file is made, so a skipped run leaves the scratch folder
        // empty.
        if (under_runner())
            GTEST_SKIP() << "the terminal dialog belongs to the POSIX tool";
        // alpha.txt and alpine.txt part after "alp", so Tab can complete only that far. skip.dat
        // is seen only once Ctrl-T selects the "Data (*.dat)" pair, and .hidden.txt only for a
        // prefix with a dot.
        for (const char *name : {"alpha.txt", "alpine.txt", "beta.txt", "skip.dat", ".hidden.txt", "sub/inner.txt"}) {
            // Everything before the last '/' is the folder to make: for "alpha.txt" that is the
            // scratch folder itself, and for "sub/inner.txt" it is its "sub".
            fs::create_directories((dir / name).substr(0, (dir / name).rfind('/')));
            write_file(dir / name, "x\n");
        }
    }
    // The probe's two dialogs with the filter pair "Text (*.txt)" (and any
    // `more` pairs), in `cwd` (the scratch folder when empty).
    void start(pty_session &s, const pty_options &o = {}, const std::vector<std::string> &more = {},
               const std::string &cwd = "") {
        // The caller's options are copied, so TERM is added to this session only.
        pty_options with_term = o;
        with_term.env.push_back("TERM=xterm");
        // The probe takes name and pattern pairs after --dialog. `more` adds further pairs, such
        // as the Data pair that Ctrl-T switches to.
        std::vector<std::string> args = {"--dialog", "Text (*.txt)", "*.txt"};
        args.insert(args.end(), more.begin(), more.end());
        // An empty cwd means the scratch folder.
        start_on_pty(s, probe_exe(), args, cwd.empty() ? dir.path : cwd, with_term);
        // An ASSERT in this helper returns from start only. The failure is recorded, but the
        // calling test goes on to its next line.
        ASSERT_TRUE(s.wait_for("File name: ")) << s.screen;
    }
    // What the probe printed for its two dialogs.
    std::string chosen(const std::string &a, const std::string &b) const { return dir / a + "\n" + dir / b + "\n"; }
};

} // namespace

// The first dialog chooses beta.txt. The second opens holding that chosen path, and each case's
// keys edit it or call back that earlier choice.
TEST_F(Dialog, TheHeldNameIsEditableAndTheUpArrowBringsBackAnEarlierChoice) {
    // The Home key and Ctrl-K, which takes everything from the cursor to the end of the line.
    const std::string home = "\x1b[H", kill_to_end = "\x0b";
    // Each case pairs the keys typed in the second dialog with the file it should choose. For
    // example, on "…/beta.txt" four Lefts put the cursor before ".txt", X gives "betaX.txt", and
    // End then 2 gives "betaX.txt2".
    struct {
        std::string keys, second;
    } cases[] = {
        {left + left + left + left + "X" + end_key + "2\n", "betaX.txt2"}, // insert, then append
        {home + kill_to_end + dir / "alpha.txt\n", "alpha.txt"},         // from the start
        {kill_line + up + "\n", "beta.txt"},                              // the earlier choice
        {kill_line + "alpha.txt" + up + down + "\n", "alpha.txt"},        // and back to the line typed
        {kill_line + "\xC3\xA9" + up + "\n", "beta.txt"},                 // a line of characters of two bytes
    };
    // A new probe for each case, so both dialogs start afresh each time.
    for (const auto &c : cases) {
        pty_session s;
        start(s);
        // This choice becomes both the second dialog's starting text and the earlier line that Up
        // brings back.
        s.type("beta.txt\n");
        // The second dialog starts on the name chosen in the first.
        ASSERT_TRUE(s.wait_for("File name: " + dir / "beta.txt")) << s.screen;
        s.type(c.keys);
        // finish gives the probe's exit status. The probe prints one path per dialog to s.out.
        EXPECT_EQ(s.finish(), 0);
        EXPECT_EQ(s.out, chosen("beta.txt", c.second)) << c.second;
    }
}

// A narrow, short window: the header is wrapped at words (the path alone
// may be longer than a line), and a listing longer than the window is
// asked about first, by Return and by Tab Tab, the line kept.
TEST_F(Dialog, ANarrowWindowWrapsTheHeaderAtWordsAndALongListingIsAskedAboutFirst) {
    // Twenty files, f10.txt to f29.txt, are more than an 8-row window can list at once. That is
    // why the dialog asks before listing them.
    fs::create_directory(dir / "many");
    for (int i = 10; i < 30; ++i)
        write_file(dir / ("many/f" + std::to_string(i) + ".txt"), "x\n");
    // 8 rows by 20 columns: the scratch path alone is longer than a line, and the header must
    // still break at words.
    pty_options small;
    small.rows = 8;
    small.columns = 20;
    pty_session s;
    start(s, small);
    // The header is whatever the screen shows before the first prompt.
    const std::string header = s.screen.substr(0, s.screen.find("File name: "));
    EXPECT_NE(header.find("  Folder:"), std::string::npos) << header;
    EXPECT_NE(header.find(dir.path), std::string::npos) << header;
    std::istringstream lines(header);
    // A header line passes if it is within a byte of the 20 columns, or if it holds the path,
    // which cannot be broken at a word.
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.size() <= 21 || line.find(dir.path) != std::string::npos) << line;
    // Return on a folder's name lists it, and its 20 names trigger the question.
    s.type("many\n");
    ASSERT_TRUE(s.wait_for("Display all 20 possibilities? (y or n)")) << s.screen;
    // Declining keeps the line as the folder's name with a slash.
    s.type("n");
    ASSERT_TRUE(s.wait_for("File name: many/")) << s.screen;
    // The first Tab completes the "f" all twenty names share. The second would list them, so the
    // question comes again.
    s.type("\t\t");
    ASSERT_TRUE(s.wait_for("Display all 20 possibilities? (y or n)")) << s.screen;
    s.type("y");
    // f29.txt is the last name listed. Waiting for the prompt after it means the listing is
    // complete.
    ASSERT_TRUE(s.wait_for("f29.txt") && s.wait_for("File name: many/")) << s.screen;
    // The line already reads "many/f", so this makes many/f12.txt.
    s.type("12.txt\n"); // the first Tab completed the "f"
    // The second dialog has opened. The line is emptied, then Ctrl-D on the empty line cancels it,
    // and the probe prints "(cancelled)".
    ASSERT_TRUE(s.wait_for("Probe") && s.wait_for("File name: "));
    s.type(kill_line + "\x04");
    EXPECT_EQ(s.finish(), 0);
    // find and rfind agree only if f10.txt was drawn once, by the listing answered with y. The
    // listing declined with n must have drawn nothing.
    EXPECT_EQ(s.screen.find("f10.txt"), s.screen.rfind("f10.txt")) << "the unasked listing was shown";
    EXPECT_EQ(s.out, dir / "many/f12.txt\n(cancelled)\n");
}

// What users of shells and other pickers expect of the line: each case's
// keys are typed in steps, each step waiting for what it should show.
TEST_F(Dialog, KeysAsInAShellAndNamesAsTheKernelMeansThem) {
    // The name holds the very sequence the loop's last check looks for on the screen. A listing
    // that printed it raw would fail that check.
    const std::string odd = "odd\x1b[2Jname.txt";
    fs::create_directory(dir / "o");
    write_file(dir / ("o/" + odd), "x\n");
    // evil2.txt and the escaped name share "evil", so one Tab after "ev" adds only "il" and the
    // second Tab lists both.
    fs::create_directories(dir / "d");
    write_file(dir / "d/evil2.txt", "x\n");
    write_file(dir / "d/evil\x1b[2Jname.txt", "x\n");
    // In m/ the two caf names differ only in the last byte of their last character. x\xFF starts
    // two names with a byte that is no character, and the folder y\xC3 ends in a cut character.
    fs::create_directories(dir / "m/y\xC3");
    for (const char *name : {"caf\xC3\xA9.txt", "caf\xC3\xA8.txt", "x\xFF" "ab1.txt", "x\xFF" "ab2.txt", "y\xC3/in.txt"})
        write_file(dir / ("m/" + std::string(name)), "x\n");
    // The link's target is relative, so it is resolved from the scratch folder. ".." after it must
    // then lead to elsewhere, not back to the scratch folder.
    fs::create_directories(dir / "elsewhere/inner");
    fs::create_directory_symlink("elsewhere/inner", dir / "link");
    // HOME for every row whose options set no environment, so that ~ has a folder to name.
    fs::create_directories(dir / "home");
    write_file(dir / "home/h.txt", "x\n");
    // The "gone" row runs in this folder, and its first step removes the folder while the dialog
    // is open.
    fs::create_directories(dir / "gone");
    fs::create_directories(dir / "locked");
    // With no permissions the folder's listing cannot be read. The row runs as nobody, because
    // root would still read it.
    fs::permissions(dir / "locked", fs::perms::none);
    // Full permissions on the scratch folder let the nobody user reach the files it must choose.
    fs::permissions(dir.path, fs::perms::all);
    // Folders whose names hold the line editor's keys: listed, each goes
    // back on the line as text, shown escaped, and leads to its own file.
    const std::string keys_in_names[] = {"\x15", "\n", "\x1b", "\x03", "\x04", "\x17", "\t"};
    // Folders n0x to n6x each hold one of the line editor's keys in their name, and each holds
    // in.txt, for list_then_choose.
    for (int i = 0; i < 7; ++i) {
        fs::create_directory(dir / ("n" + std::to_string(i) + keys_in_names[i] + "x"));
        write_file(dir / ("n" + std::to_string(i) + keys_in_names[i] + "x/in.txt"), "x\n");
    }
    // Folders 300 and 4,600 bytes deep: past Windows' 260, and past the
    // longest path Linux opens (4,096).
    const std::string deep300 = dir / (std::string(150, 'p') + "/" + std::string(150, 'q'));
    // Whole 200-byte parts are added until the path reaches 4,600 bytes. From a 40-byte path, 23
    // parts give 40 + 23 × 201 = 4,663.
    std::string deep4600 = dir.path;
    while (deep4600.size() < 4600)
        deep4600 += "/" + std::string(200, 'r');
    make_folders(deep300);
    make_folders(deep4600);
    // Big5 and GBK: the second byte of a character may be a backslash.
    fs::create_directories(dir / "t/~"); // a folder named ~, in a folder of its own
    // The name's second byte after "k" pairs with a 0x5C byte, a backslash in ASCII.
    write_file(dir / "k\xA5\x5C" "101.txt", "x\n");
    write_file(dir / "j_\x88\x62_z.txt", "x\n"); // in Big5-HKSCS, \x88\x62 is two codes: E and a macron
    // Compiled locales go in a folder of their own, named by LOCPATH. Big5 and GBK are required
    // here, while the locales made in in_locale only take their rows out when missing.
    const scratch_dir locales;
    ASSERT_TRUE(make_locale(locales.path, "zh_TW.BIG5") && make_locale(locales.path, "zh_CN.GBK"))
        << "missing: locales (localedef and its sources), for Big5 and GBK terminals";
    pty_options nobody, no_home, unset_home, no_size, c_locale, relative_home, big5, gbk;
    // glibc's newlocale keeps the LOCPATH it read, once a process: not the tool's leak.
    write_file(locales / "glibc.supp", "leak:__argz_add_sep\n");
    const std::string glibc_leak = "LSAN_OPTIONS=suppressions=" + locales / "glibc.supp";
    // A relative HOME, which the row expects to be refused as no absolute path.
    relative_home.env = {"HOME=home"};
    big5.env = {"LOCPATH=" + locales.path, "LC_ALL=zh_TW.BIG5", glibc_leak};
    gbk.env = {"LOCPATH=" + locales.path, "LC_ALL=zh_CN.GBK", glibc_leak};
    // HOME is set here too, because only an empty environment gets the default HOME in the loop.
    c_locale.env = {"LC_ALL=C", "HOME=" + dir / "home"}; // ASCII: the line reads UTF-8 instead, as terminals send
    std::vector<std::string> unmade; // their rows are left out
    // A locale that cannot be made leaves its LC_ALL entry in `unmade`. Rows whose environment
    // holds that entry are passed over, and the test is marked skipped at its end.
    const auto in_locale = [&](const std::string &name) {
        if (!make_locale(locales.path, name))
            unmade.push_back("LC_ALL=" + name);
        pty_options o;
        o.env = {"LOCPATH=" + locales.path, "LC_ALL=" + name, glibc_leak};
        return o;
    };
    const pty_options big5_hkscs = in_locale("zh_HK.BIG5-HKSCS"), euc_jisx0213 = in_locale("ja_JP.EUC-JISX0213"),
                      shift_jis = in_locale("ja_JP.SHIFT_JIS");
    // 65535 rows by 65535 columns, as the terminal reports them.
    pty_options huge; // 9 GB to libedit; limited, lest the machine's memory run out
    huge.rows = huge.columns = 65535;
#ifndef LFSWAP_SANITIZED
    // 4LL << 30 is 4,294,967,296 bytes, a cap on the probe's address space so that a layout sized
    // from the reported window fails instead of taking the machine's memory. Under emulation -1 is
    // passed.
    huge.address_space_limit = under_emulation() ? -1 : 4LL << 30;
#endif
    nobody.as_nobody = true; // root would read the folder
    // A reported size of zero, which the dialog is expected to read as 80 by 24.
    no_size.rows = no_size.columns = 0; // a terminal that says no size: 80 by 24 taken
    no_home.env.push_back("HOME=");
    // HOME with no '='; its row expects the dialog to say HOME is not set.
    unset_home.env.push_back("HOME");
    // A row's steps run in order. `before` acts on the live session (a resize, a signal, a removed
    // folder) just before the keys are typed.
    struct step {
        std::string keys, then; // typed, then waited for ("" for nothing)
        std::function<void(pty_session &)> before = nullptr;
    };
    // TIOCSWINSZ on the master side changes the window size the program sees, and the kernel sends
    // it SIGWINCH.
    const auto narrow_window = [](pty_session &s) {
        winsize narrow{};
        narrow.ws_row = 20;
        narrow.ws_col = 50;
        ASSERT_EQ(ioctl(s.master, TIOCSWINSZ, &narrow), 0);
    };
    // The 200 ms pause gives the stop time to land before the process goes on.
    const auto stop_and_go = [](pty_session &s) { // as kill -TSTP and kill -CONT do, no shell saying a word
        kill(s.pid, SIGTSTP);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(s.pid, SIGCONT);
    };
    // `start` plus Tab completes the one matching folder, and Return lists it. The line must then
    // show the folder's name escaped with a slash, before in.txt is typed.
    const auto list_then_choose = [](const std::string &start, const std::string &shown) {
        return std::vector<step>{{start + "\t\n", "in.txt"}, {"", "File name: " + shown + "/"}, {"in.txt\n", ""}};
    };
    // Page Up, Page Down, Insert, F5 and F1, which have no binding on the line.
    const std::string pg_up = "\x1b[5~", pg_dn = "\x1b[6~", ins = "\x1b[2~", f5 = "\x1b[15~", f1 = "\x1bOP";
    // `out` is what the probe prints for the first dialog, without the " (type 1)" the loop adds.
    // `cwd` is empty for the scratch folder, and `absent` lists text that must never be drawn.
    struct {
        const char *what;
        std::vector<step> steps;
        std::string out, cwd;
        pty_options options{};
        std::vector<std::string> absent{}; // never on the screen
    } cases[] = {
        {"Tab completes a unique name; a second Tab lists the candidates",
         {{"alp\t\t", "alpha.txt"}, {"", "alpine.txt"}, {kill_line + "be\t\n", ""}}, dir / "beta.txt"},
        {"Tab Tab on a whole unique name lists nothing, typed or completed",
         {{"beta.txt\t\t" + kill_line + "bet\t\t\n", ""}}, dir / "beta.txt", "", {}, {"alpha.txt", "\nbeta.txt"}},
        {"completion passes what the filter leaves out: a folder, then its one file",
         {{"s\t\t\n", ""}}, dir / "sub/inner.txt"},
        {"an empty line lists folders first, a folder name its folder, only what the filter lets through",
         {{"\n", "sub/"}, {"", "beta.txt"}, {"sub\n", "inner.txt"}, {"", "File name: sub/"}, {"inner.txt\n", ""}},
         dir / "sub/inner.txt", "", {}, {"skip.dat", ".hidden"}},
        {"hidden names only for a prefix with a dot", {{".h\t\n", ""}}, dir / ".hidden.txt"},
        {"a name holding an escape sequence is listed escaped, completed as it is",
         {{"o\n", "odd\\033[2Jname.txt"}, {"", "File name: o/"}, {"\t\n", ""}}, dir / ("o/" + odd)},
        {"a window that changes size leaves the line whole, drawn again on a line of its own",
         {{"bet", "bet"}, {"", "\nFile name: bet", narrow_window}, {"a.txt\n", ""}}, dir / "beta.txt", "", {},
         {"betFile name"}},
        {"a second Tab after a partial completion lists at once",
         {{"d/ev\t", "il"}, {"\t", "evil\\033[2Jname.txt"}, {kill_line + "beta.txt\n", ""}},
         dir / "beta.txt"},
        {"Delete takes the character under the cursor, and at the end nothing; Right moves on",
         {{"beXta.txt\x1b[H\x1b[C\x1b[C\x1b[3~\x1b[F\x1b[3~\n", ""}}, dir / "beta.txt"},
        {"Home and End in each terminal's form",
         {{"a.\x1bOHt\x1bOFt\x1b[1~e\x1b[4~x\x1b[7~b\x1b[8~t\n", ""}}, dir / "beta.txt"},
        {"completion stops before a character the names part within", {{"m/c\t\xC3\xA9.txt\n", ""}},
         dir / "m/caf\xC3\xA9.txt"},
        {"completion takes a byte that is no character as one of its own, and what follows it",
         {{"m/x\t1.txt\n", ""}}, dir / "m/x\xFF" "ab1.txt"},
        {"a unique name is completed whole, a character cut at its end too", {{"m/y\tin.txt\n", ""}},
         dir / "m/y\xC3/in.txt"},
        {"a listing's columns are two blanks wider than its widest name",
         {{"m\n", "x\\377ab1.txt  x\\377ab2.txt"}, {kill_line + "beta.txt\n", ""}}, dir / "beta.txt"},
        {"bytes that are no character are dropped, the key after a cut one kept",
         {{"be\xC3ta\x80.txt\n", ""}}, dir / "beta.txt"},
        {"keys without a binding put nothing on the line",
         {{"beta" + pg_up + pg_dn + ins + f5 + f1 + "\x1b[99z\x1b[1;5C.txt\n", ""}},
         dir / "beta.txt"},
        {"a stop and a go-on draw the line again on a line of its own",
         {{"bet", "bet"}, {"", "\nFile name: bet", stop_and_go}, {"a.txt\n", ""}}, dir / "beta.txt", "", {},
         {"betFile name"}},
        {"`..` after a symlink leads where the link leads", {{"link/../out.txt\n", ""}}, dir / "elsewhere/out.txt"},
        {"~/ is the home folder, typed or completed, without a beep", {{"~\th\t\n", ""}}, dir / "home/h.txt", "", {},
         {"\a"}},
        {"a current folder that is gone is said, and an absolute name still works",
         {{"x.txt\n", "The current folder no longer exists.", [&](pty_session &) { fs::remove(dir / "gone"); }},
          {"", "File name: x.txt"}, {kill_line + dir / "beta.txt\n", ""}},
         dir / "beta.txt", dir / "gone"},
        {"Ctrl-T selects the next pair, and completion follows it",
         {{"\x14", "Files of type:   Text (*.txt)   [Data (*.dat)]"}, {"sk\t\n", ""}},
         dir / "skip.dat (type 2)"},
        {"a listing names its folder", {{"sub\n", "  In " + dir / "sub:"}, {"inner.txt\n", ""}},
         dir / "sub/inner.txt"},
        {"a folder that cannot be read is said to be so, not empty",
         {{"locked\n", dir / "locked cannot be read."}, {kill_line + "beta.txt\n", ""}},
         dir / "beta.txt", "", nobody},
        {"a terminal of no size is taken as 80 by 24: the filter line whole, a short listing not asked about",
         {{"\x14", "Files of type:   Text (*.txt)   [Data (*.dat)]"}, {"\x14" "sub\n", "inner.txt"},
          {kill_line + "beta.txt\n", ""}},
         dir / "beta.txt", "", no_size, {"Display all"}},
        {"in the C locale a name typed in UTF-8 is taken whole", {{"\xC3\xA9t\xC3\xA9.txt\n", ""}},
         dir / "\xC3\xA9t\xC3\xA9.txt", "", c_locale},
        {"Down on the line being typed changes nothing", {{"beta.txt" + down + "\n", ""}}, dir / "beta.txt"},
        {"with HOME empty, ~ is said to name no folder, not taken as ./~",
         {{"~/h.txt\n", "~ names no folder here: HOME is empty."}, {kill_line + "beta.txt\n", ""}},
         dir / "beta.txt", "", no_home},
        {"with HOME unset, ~ is said to name no folder",
         {{"~/h.txt\n", "~ names no folder here: HOME is not set."}, {kill_line + "beta.txt\n", ""}},
         dir / "beta.txt", "", unset_home},
        {"Ctrl-U in a listed folder's name is text", list_then_choose("n0", "n0\\025x"), dir / "n0\x15x/in.txt"},
        {"a newline in a listed folder's name is text", list_then_choose("n1", "n1\\012x"), dir / "n1\nx/in.txt"},
        {"Esc in a listed folder's name is text", list_then_choose("n2", "n2\\033x"), dir / "n2\x1bx/in.txt"},
        {"Ctrl-C in a listed folder's name is text", list_then_choose("n3", "n3\\003x"), dir / "n3\x03x/in.txt"},
        {"Ctrl-D in a listed folder's name is text", list_then_choose("n4", "n4\\004x"), dir / "n4\x04x/in.txt"},
        {"Ctrl-W in a listed folder's name is text", list_then_choose("n5", "n5\\027x"), dir / "n5\x17x/in.txt"},
        {"Tab in a listed folder's name is text", list_then_choose("n6", "n6\\011x"), dir / "n6\tx/in.txt"},
        {"a backslash on the line is one in the name, and \\ooo a byte",
         {{"w\\\\\\101\\q.txt\n", ""}}, dir / "w\\A\\q.txt"},
        {"a name in a folder 300 bytes deep comes back whole", {{"x.txt\n", ""}}, deep300 + "/x.txt", deep300},
        {"deeper than the system's longest path, a relative name comes back as typed", {{"x.txt\n", ""}}, "x.txt",
         deep4600},
        {"a name longer than the system takes is said to be so",
         {{std::string(256, 'n') + "\n", "That name is too long: the system takes names of at most 255 bytes."},
          {kill_line + "beta.txt\n", ""}},
         dir / "beta.txt"},
        {"a Big5 name whose second byte is a backslash comes back as listed", {{"k\t\n", ""}},
         dir / "k\xA5\x5C" "101.txt", "", big5},
        {"a GBK character typed with a backslash as its second byte is no escape",
         {{"q\x81\x5C" "057n.txt\n", ""}}, dir / "q\x81\x5C" "057n.txt", "", gbk},
        {"\\000 is refused: no name holds the byte 0",
         {{"a\\000b.txt\n", "\\000 stands for the byte 0, which no name can hold."}, {kill_line + "beta.txt\n", ""}},
         dir / "beta.txt"},
        {"a folder named ~ is completed so that it means that folder", {{"\tin.txt\n", ""}}, dir / "t/~/in.txt",
         dir / "t"},
        {"with HOME not an absolute path, ~ is said to name no folder",
         {{"~/h.txt\n", "~ names no folder here: HOME (home) is not the absolute path of a folder."},
          {kill_line + "beta.txt\n", ""}},
         dir / "beta.txt", "", relative_home},
        {"Ctrl-N on the line being typed changes nothing", {{"beta.txt\x0e\n", ""}}, dir / "beta.txt"},
        {"a line of blanks is an empty line: the folder is listed",
         {{"   \n", "  In " + dir.path + ":"}, {kill_line + "beta.txt\n", ""}},
         dir / "beta.txt"},
        {"\\ooo takes three octal digits: \\1x7 is as typed", {{"w\\1x7.txt\n", ""}}, dir / "w\\1x7.txt"},
        {"after a completion that left one candidate, a Tab is a first one again",
         {{"m\t\t", "\a"}, {"\t", "  In " + dir / "m:"}, {kill_line + "beta.txt\n", ""}}, dir / "beta.txt"},
        {"in Big5-HKSCS a character of two codes is listed escaped and completed whole",
         {{"\n", "j_\\210\\142_z.txt"}, {"j\t\n", ""}}, dir / "j_\x88\x62_z.txt", "", big5_hkscs},
        {"in EUC-JISX0213 characters of two codes, or of one that waits for a second, are typed whole",
         {{"w\xA4\xF7\xA4\xAB\n", ""}}, dir / "w\xA4\xF7\xA4\xAB", "", euc_jisx0213},
        {"in Shift_JIS a backslash is one, and the keys mean what they mean elsewhere",
         {{"eta\\q\\101" + pg_up + f5 + "\x1b[1~b\x1b[4~.txt\n", ""}}, dir / "beta\\qA.txt", "", shift_jis},
        {"in Shift_JIS Esc Return cancels", {{"beta.txt\x1b\r", ""}}, "(cancelled)", "", shift_jis},
        {"in Shift_JIS Esc Esc cancels", {{"beta.txt\x1b\x1b", ""}}, "(cancelled)", "", shift_jis},
        {"a terminal that says it is 65535 by 65535 is laid out for a sane size", {{"beta.txt\n", ""}},
         dir / "beta.txt", "", huge},
    };
    for (const auto &c : cases) {
        // A row is passed over if its environment holds any LC_ALL entry whose locale could not be
        // made.
        const bool no_locale = std::ranges::find_first_of(c.options.env, unmade) != c.options.env.end();
        // The skips are reported only after the loop, so the other rows still run.
        if ((c.cwd == deep4600 && deep_folders_unknown()) || no_locale)
            continue; // skipped below
        pty_session s;
        pty_options home = c.options;
        // Rows with an environment of their own set HOME themselves or leave it out on purpose.
        if (home.env.empty())
            home.env.push_back("HOME=" + dir / "home");
        // Every row offers the Data pair, so the probe's output names the chosen pair's number.
        start(s, home, {"Data (*.dat)", "*.dat"}, c.cwd);
        for (const step &st : c.steps) {
            // The hook acts before the keys, so a resize or stop falls between the text already
            // drawn and what comes next.
            if (st.before)
                st.before(s);
            s.type(st.keys);
            // A step with nothing to wait for types and moves on. PrintToString shows the screen
            // with its control bytes escaped.
            EXPECT_TRUE(st.then.empty() || s.wait_for(st.then)) << c.what << testing::PrintToString(s.screen);
        }
        // The second dialog's prompt shows the first dialog has ended.
        EXPECT_TRUE(s.wait_for("Probe") && s.wait_for("File name: ")) << c.what; // the second dialog
        s.type(kill_line + "\x04");
        EXPECT_EQ(s.finish(), 0) << c.what << testing::PrintToString(s.err);
        // Outputs ending in ")" ("(cancelled)" or "… (type 2)") already carry their ending. Any
        // other output gets " (type 1)": "…/beta.txt" is expected as "…/beta.txt (type
        // 1)\n(cancelled)\n".
        EXPECT_EQ(s.out, c.out + (c.out.ends_with(")") ? "" : " (type 1)") + "\n(cancelled)\n") << c.what;
        // No name may reach the terminal as the raw sequence that odd and the escaped evil name
        // hold.
        EXPECT_EQ(s.screen.find("\x1b[2J"), std::string::npos) << c.what << ": a name drove the terminal";
        for (const std::string &text : c.absent)
            EXPECT_EQ(s.screen.find(text), std::string::npos) << c.what << ": " << text << " shown";
    }
    // The test is marked skipped only after every row that could run has run, naming the locale
    // rows left out.
    if (!unmade.empty())
        GTEST_SKIP() << "missing: locales (localedef and their sources): the rows in " << testing::PrintToString(unmade)
                     << " are left out";
    // The same for the deep4600 row when deep_folders_unknown holds.
    if (deep_folders_unknown())
        GTEST_SKIP() << "qemu-user with a library prefix fails getcwd past the longest path: that row is left out";
}
