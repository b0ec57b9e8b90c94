// The output dialog, the overwrite question and the retries, driven through a
// real pseudo-terminal as a user would answer them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/console_cases.h"

namespace fs = std::filesystem;

namespace {
struct Console : console_case {};
} // namespace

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

// The keys of the overwrite question: `stray` keys answer nothing (the run
// must still wait after them), then `key` decides. One run per answer and
// per kind of stray key; every letter's meaning is a unit case. `what` is
// chosen as old.txt is (POSIX only past `swapped`):
//   swapped  another user of the folder moves old.txt away while the
//            question waits and puts a symlink to victim.txt in its place:
//            the answer still acts on the file asked about;
//   dangling a symlink to made.txt, which does not exist: asked about;
//   raced    new.txt, absent when chosen; a symlink to victim.txt appears
//            there just before it is created (the fault shim): asked about;
//   fifo     a FIFO whose reader waits: not released before the answer;
//   chain    a symlink to a symlink to precious.txt: the question names
//            the file written, the last of the chain;
//   through  a symlink to d/new.txt, d a symlink to a folder: the question
//            names the folder the file is made in;
//   exchanged  chosen as sub/old.txt; sub is exchanged for a symlink to
//            another folder just before the name is held (the fault shim):
//            the question names the file held, which the answer writes.
//   without_proc  a file of the user's own folder, where /proc is not
//            there: opened by its name once seen to be the file held.
enum class chosen_file { plain, swapped, dangling, raced, fifo, chain, through, exchanged, without_proc };
struct question_case {
    std::string stray, key;
    int status;
    std::string result;
    chosen_file what = chosen_file::plain;
};
const std::string appended = "old\none\r\ntwo\r\n", replaced = "one\r\ntwo\r\n", kept = "old\n", none = "(none)";
const question_case question_cases[] = {
    {"", "a", 0, appended},          {"", "O", 0, replaced},         {"", "n", 4, kept},
    {"z", "Y", 0, replaced},         {"\x1b[A", "A", 0, appended},    // arrow up
    {"\x1b[15~", "Q", 4, kept},      {"\r", "y", 0, replaced},         // F5; return
    {"", "\xC3\xA9y", 0, replaced}, // e acute, then at once y: only the two bytes of the one key go
    {"", "\x1b[15~q", 4, kept},      // F5, then at once q: the sequence ends at its ~
    {"", "\x1b[2@q", 4, kept},       // a sequence that ends at its @, then at once q
    {"\x1b", "q", 4, kept},          // Esc alone: after a moment it is a key of its own
    {std::string(1, '\0'), "A", 0, appended}, // Ctrl-@ (a NUL) answers nothing
    {"", "y", 0, replaced, chosen_file::swapped}, {"", "A", 0, appended, chosen_file::swapped},
    {"", "q", 4, kept, chosen_file::swapped},
    {"", "y", 0, replaced, chosen_file::dangling}, {"", "q", 4, none, chosen_file::dangling},
    {"", "q", 4, "victim\n", chosen_file::raced},
    {"", "y", 0, replaced, chosen_file::fifo},     {"", "q", 4, "", chosen_file::fifo},
    {"", "y", 0, replaced, chosen_file::chain},    {"", "y", 0, replaced, chosen_file::through},
    {"", "y", 0, replaced, chosen_file::exchanged}, {"", "y", 0, replaced, chosen_file::without_proc},
};

// Whether `path` can be locked for reading now: nobody holds it for writing.
bool lockable(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct flock lk {};
    lk.l_type = F_RDLCK;
    const bool free = fd >= 0 && fcntl(fd, F_OFD_SETLK, &lk) == 0;
    if (fd >= 0)
        close(fd);
    return free;
}

void answer_question(dialog_driver &d, const question_case &c, const scratch_dir &dir) {
    ASSERT_TRUE(d.s.wait_for(asks_overwrite)) << d.s.err;
    if (c.what == chosen_file::plain && !under_runner())
        EXPECT_TRUE(lockable(dir / "old.txt")) << "held for writing before the answer";
    if (c.what == chosen_file::swapped) {
        fs::rename(dir / "old.txt", dir / "moved.txt");
        fs::create_symlink("victim.txt", dir / "old.txt");
    }
    if (!c.stray.empty()) {
        d.keys(c.stray);
        EXPECT_FALSE(d.s.wait_for("or A \n\n", 400)) << "a stray key answered the question";
    }
    d.keys(c.key);
}

TEST_F(Console, AnExistingFileChosenInTheDialogRaisesTheQuestion) {
    SKIP_WITHOUT_DIALOG();
    const std::string old_path = dir / "old.txt";
    for (const auto &c : question_cases) {
        if (c.what > chosen_file::swapped && under_runner())
            continue; // symlinks and FIFOs as POSIX has them
        for (const char *name : {"old.txt", "made.txt", "new.txt", "moved.txt", "notes.txt", "d", "sub", "alt", "elsewhere"})
            fs::remove_all(dir / name);
        write_file(dir / "victim.txt", "victim\n");
        pty_options o;
        std::string chosen = "old.txt", link, result_path = old_path;
        std::atomic<bool> reader_done = false;
        std::string read_back;
        std::thread reader;
        switch (c.what) {
        case chosen_file::plain: write_file(old_path, "old\n"); break;
        case chosen_file::swapped: write_file(old_path, "old\n"), result_path = dir / "moved.txt"; break;
        case chosen_file::dangling:
            fs::create_symlink("made.txt", old_path);
            link = "  (a link to " + dir / "made.txt" + ", which does not exist yet)\n";
            result_path = dir / "made.txt";
            break;
        case chosen_file::raced:
            chosen = "new.txt", result_path = dir / "victim.txt";
            link = "  (a link to " + result_path + ")\n";
            o.env = fault_shim_env({"LFSWAP_FAULT_LINK_AT=" + dir / "new.txt",
                     "LFSWAP_FAULT_LINK_TO=victim.txt"});
            break;
        case chosen_file::fifo:
            ASSERT_EQ(mkfifo(old_path.c_str(), 0600), 0);
            reader = std::thread([&] { read_back = read_file(old_path), reader_done = true; });
            link = "  (a FIFO)\n";
            break;
        case chosen_file::chain:
            fs::create_symlink("notes.txt", old_path), fs::create_symlink("victim.txt", dir / "notes.txt");
            result_path = dir / "victim.txt", link = "  (a link to " + result_path + ")\n";
            break;
        case chosen_file::through:
            fs::create_directory(dir / "elsewhere"), fs::create_directory_symlink("elsewhere", dir / "d");
            fs::create_symlink("d/new.txt", old_path);
            result_path = dir / "elsewhere/new.txt";
            link = "  (a link to " + result_path + ", which does not exist yet)\n";
            break;
        case chosen_file::without_proc:
            write_file(old_path, "old\n"), o.env = fault_shim_env({"LFSWAP_FAULT_NO_PROC_FD=1"});
            break;
        case chosen_file::exchanged:
            make_folders(dir / "sub"), make_folders(dir / "elsewhere");
            write_file(dir / "sub/old.txt", "old\n"), write_file(dir / "elsewhere/old.txt", "old\n");
            fs::create_directory_symlink("elsewhere", dir / "alt");
            chosen = "sub/old.txt", result_path = dir / "elsewhere/old.txt";
            link = "  (that is " + result_path + ")\n";
            o.env = fault_shim_env({"LFSWAP_FAULT_SWAP_AT=" + dir / "sub", "LFSWAP_FAULT_SWAP_WITH=" + dir / "alt"});
            break;
        }
        pty_session s;
        dialog_driver d(s, tool_exe(), {"a.txt", "-"}, dir.path, o);
        choose(d, chosen);
        answer_question(d, c, dir);
        std::string label = testing::PrintToString(c.stray + c.key) + " " + std::to_string(int(c.what));
        EXPECT_EQ(s.finish(), c.status) << label;
        const std::string question = prompt_for(d.path(dir / chosen), link);
        EXPECT_EQ(s.err, question) << label;
        // Standard error is a pipe here: the question is on the terminal too.
        // (Wine's console shows the console's own output only where standard
        // output is the terminal.)
        if (!under_runner())
            EXPECT_NE(shown_text(s.screen).find(question.substr(0, question.size() - 2)), std::string::npos) << label;
        if (c.what == chosen_file::fifo) {
            if (c.status != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                EXPECT_FALSE(reader_done) << label << ": the reader was let in before the answer";
                close(open(old_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)); // in now, and out
            }
            reader.join();
            EXPECT_EQ(read_back, c.result) << label;
        } else {
            EXPECT_EQ(file_exists(result_path) ? read_file(result_path) : none, c.result) << label;
        }
        if (c.what != chosen_file::raced && c.what != chosen_file::chain)
            EXPECT_EQ(read_file(dir / "victim.txt"), "victim\n") << label;
        if (c.what == chosen_file::exchanged) // the folder that was sub, untouched
            EXPECT_EQ(read_file(dir / "alt/old.txt"), "old\n") << label;
        EXPECT_EQ(s.out, c.status == 0 ? announcement("a.txt", "-") + percent_fields({100}) : "") << label;
    }
}

TEST_F(Console, AnExistingFileChosenAfterAFailedTryRaisesTheQuestionToo) {
    SKIP_WITHOUT_DIALOG();
    const std::string old_path = dir / "old.txt";
    for (const auto &c : {question_cases[0], question_cases[1], question_cases[2], question_cases[4]}) {
        write_file(old_path, "old\n");
        pty_session s;
        dialog_driver d(s, tool_exe(), {"a.txt", "no/x.txt"}, dir.path);
        ASSERT_TRUE(s.wait_for(asks_return));
        d.answer_wait();
        choose(d, "old.txt");
        if (!window_dialogs()) // after a failed try a cancel ends the tries
            EXPECT_NE(s.screen.find("cancels: the run then ends."), std::string::npos) << s.screen;
        answer_question(d, c, dir);
        std::string label = testing::PrintToString(c.stray + c.key);
        EXPECT_EQ(s.finish(), c.status) << label;
        EXPECT_NE(s.err.find(prompt_for(d.path(old_path))), std::string::npos) << label << s.err;
        if (!under_runner())
            EXPECT_NE(shown_text(s.screen).find(asks_return), std::string::npos) << label;
        EXPECT_EQ(read_file(old_path), c.result) << label;
    }
}

TEST_F(Console, ACancelledDialogOpensAgain) {
    SKIP_WITHOUT_DIALOG();
    pty_session s;
    dialog_driver d(s, tool_exe(), {"a.txt", "-"}, dir.path);
    ASSERT_TRUE(d.wait(out_title));
    d.cancel(); // Ctrl-D on the terminal, Escape in the window
    ASSERT_TRUE(d.wait(out_title));
    if (window_dialogs()) {
        d.cancel();
    } else {
        s.type("\x1b\n"); // Esc, then return
    }
    choose(d, "b.txt");
    expect_converted(s, "b.txt");
}

TEST_F(Console, TheInputChosenAsOutputIsReportedAndTheNextDialogStartsAtTheNameTriedBefore) {
    SKIP_WITHOUT_DIALOG();
    // In a folder of its own, so that the folder the next dialog opens in says something.
    fs::create_directory(dir / "sub");
    fs::rename(dir / "a.txt", dir / "sub/a.txt");
    pty_session s;
    dialog_driver d(s, tool_exe(), {"sub/a.txt", "-"}, dir.path);
    choose(d, "sub/a.txt");
    ASSERT_TRUE(s.wait_for(asks_overwrite));
    d.keys("Y");
    ASSERT_TRUE(s.wait_for(asks_return)) << s.err;
    const std::string tried = d.path(dir / "sub/a.txt");
    EXPECT_TRUE(contains_match(s.err, diagnostic("error opening output file " + tried, "INCLUDE1/GENERICW.cpp") +
                                          asks_return + "$"))
        << s.err;
    d.answer_wait();
    ASSERT_TRUE(d.wait(out_title));
    EXPECT_EQ(d.shown_name(), tried);
    EXPECT_EQ(d.shown_folder(), d.path(dir / "sub"));
    d.choose("b.txt");
    expect_converted(s, "b.txt");
    EXPECT_EQ(read_file(dir / "sub/a.txt"), "one\ntwo\n");
}

// A first try that fails (the input itself under any spelling, an empty
// word) says so, waits for return, then the dialog's name is taken.
TEST_F(Console, AFailedFirstTryIsReportedAndTheDialogFollows) {
    SKIP_WITHOUT_DIALOG();
    fs::create_symlink("a.txt", dir / "link.txt");
    fs::create_hard_link(dir / "a.txt", dir / "hard.txt");
    for (const std::string &word : {"a.txt", "./a.txt", "link.txt", "hard.txt", ""}) {
        pty_session s;
        dialog_driver d(s, tool_exe(), {"a.txt", word}, dir.path);
        ASSERT_TRUE(s.wait_for(asks_return)) << word << s.err;
        EXPECT_TRUE(contains_match(s.err, "^" + diagnostic("error opening output file " + word) + asks_return + "$"))
            << s.err;
        d.answer_wait();
        choose(d, "new.txt");
        expect_converted(s, "new.txt");
        EXPECT_EQ(read_file(dir / "a.txt"), "one\ntwo\n") << word;
        fs::remove(dir / "new.txt");
    }
}

TEST_F(Console, TwoFailedTriesEndTheRunNamingTheLastPathTried) {
    SKIP_WITHOUT_DIALOG();
    pty_session s;
    dialog_driver d(s, tool_exe(), {"a.txt", "no/x.txt"}, dir.path);
    ASSERT_TRUE(s.wait_for(asks_return));
    d.answer_wait();
    choose(d, "no/y.txt");
    EXPECT_EQ(s.finish(), 1);
    const std::string y = d.path(dir / "no/y.txt");
    EXPECT_TRUE(contains_match(s.err, "^" + diagnostic("error opening output file no/x.txt") +
                                          asks_return +
                                          diagnostic("error opening output file " + y) +
                                          diagnostic("error opening output file " + y) + "$"))
        << s.err;
}

// A read-only file cannot be held open through the question: A fails on
// it, and so does Y once another user has put a symlink to a file that
// can be written in its place (the open after the answer must reach the
// file asked about), or, where /proc is gone, a FIFO whose reader waits:
// the name is then looked at before it is opened, and the reader is not
// let in.
TEST_F(Console, AReadOnlyFileAskedAboutFailsAndOffersTheDialog) {
    SKIP_WITHOUT_DIALOG();
    if (under_runner())
        GTEST_SKIP() << "Wine's prefix belongs to root: it does not start as another user";
    fs::permissions(dir.path, fs::perms::all);
    const std::string ro = dir / "ro.txt";
    enum class put { nothing, link, fifo_without_proc };
    const struct {
        std::string key, report;
        put swapped;
    } cases[] = {{"A", "error opening/creating output file ", put::nothing},
                 {"Y", "error opening output file ", put::link},
                 {"Y", "error opening output file ", put::fifo_without_proc}};
    for (const auto &c : cases) {
        fs::remove(ro);
        write_file(ro, "old\n");
        fs::permissions(ro, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        write_file(dir / "victim.txt", "victim\n");
        fs::permissions(dir / "victim.txt", fs::perms::all);
        pty_options as_user;
        as_user.as_nobody = true; // root would be let in
        if (c.swapped == put::fifo_without_proc)
            as_user.env = fault_shim_env({"LFSWAP_FAULT_NO_PROC_FD=1"});
        pty_session s;
        dialog_driver d(s, tool_exe(), {"a.txt", "-"}, dir.path, as_user);
        choose(d, "ro.txt");
        ASSERT_TRUE(s.wait_for(asks_overwrite));
        EXPECT_NE(s.err.find("ro.txt aleady exists\n  (another user's file)\n"), std::string::npos) << s.err;
        std::atomic<bool> reader_in = false;
        std::thread reader;
        if (c.swapped != put::nothing)
            fs::rename(ro, dir / "moved.txt");
        if (c.swapped == put::link)
            fs::create_symlink("victim.txt", ro);
        if (c.swapped == put::fifo_without_proc) {
            ASSERT_EQ(mkfifo(ro.c_str(), 0666), 0);
            fs::permissions(ro, fs::perms::all);
            reader = std::thread([&] { read_file(ro), reader_in = true; });
        }
        s.type(c.key);
        EXPECT_TRUE(s.wait_for(asks_return)) << s.err;
        EXPECT_TRUE(contains_match(s.err, diagnostic(c.report + ro) + asks_return + "$")) << s.err;
        if (reader.joinable()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_FALSE(reader_in) << "a FIFO put in the file's place was opened";
            close(open(ro.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)); // in now, and out
            reader.join();
        }
        d.answer_wait();
        choose(d, "fresh.txt"); // append mode only ever creates a new file now
        EXPECT_EQ(s.finish(), 0);
        EXPECT_EQ(read_file(c.swapped != put::nothing ? dir / "moved.txt" : ro), "old\n") << c.key;
        EXPECT_EQ(read_file(dir / "victim.txt"), "victim\n") << c.key;
        EXPECT_EQ(read_file(dir / "fresh.txt"), "one\r\ntwo\r\n");
        fs::remove(dir / "fresh.txt");
        fs::remove(dir / "moved.txt");
    }
}

// A setting of the kernel's (/proc/sys/fs) for one row, put back after it.
struct kernel_setting {
    std::string path, before;
    bool set = false;
    kernel_setting(const std::string &name, const std::string &value) : path("/proc/sys/fs/" + name) {
        before = !name.empty() && file_exists(path) ? read_file(path) : "";
        std::FILE *f = before.empty() ? nullptr : std::fopen(path.c_str(), "w");
        set = f != nullptr && std::fputs(value.c_str(), f) >= 0;
        if (f != nullptr)
            set = std::fclose(f) == 0 && set;
    }
    ~kernel_setting() {
        if (std::FILE *f = set ? std::fopen(path.c_str(), "w") : nullptr; f != nullptr)
            std::fputs(before.c_str(), f), std::fclose(f);
    }
};

// In a sticky folder that all may write (/tmp), the kernel keeps root from
// following another user's symlink, and from opening another user's file
// or FIFO to write it there (fs.protected_*); and it follows 40 links at
// most in one name, here 30 in the last place and 30 in folder parts. The
// command line is refused, and a name chosen in the dialog reaches no
// more: a failed try, with no question about it.
TEST_F(Console, AChosenNameReachesNoMoreThanOnTheCommandLine) {
    SKIP_WITHOUT_DIALOG();
    if (under_runner() || geteuid() != 0)
        GTEST_SKIP() << "as root on Linux only: another user's files in a sticky folder";
    const std::string sticky = dir / "sticky", victim = sticky + "/victim.txt";
    fs::create_directory(sticky);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    write_file(victim, "victim\n"), write_file(sticky + "/file", "theirs\n");
    fs::create_symlink("victim.txt", sticky + "/link");
    ASSERT_EQ(mkfifo((sticky + "/fifo").c_str(), 0666), 0);
    for (const char *name : {"link", "file", "fifo"})
        ASSERT_EQ(lchown((sticky + "/" + name).c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((sticky + "/file").c_str(), 0666), 0);
    fs::create_directory_symlink(".", sticky + "/d"), fs::create_symlink("victim.txt", sticky + "/e0");
    for (int i = 1; i <= 30; ++i)
        fs::create_symlink("d/e" + std::to_string(i - 1), sticky + "/e" + std::to_string(i));
    const struct {
        std::string setting, name;
    } cases[] = {{"protected_symlinks", "link"}, {"protected_regular", "file"}, {"protected_fifos", "fifo"}, {"", "e30"}};
    for (const auto &c : cases) {
        const kernel_setting on(c.setting, "1");
        if (!on.set && !c.setting.empty())
            GTEST_SKIP() << "fs." << c.setting << " cannot be set here";
        const std::string path = sticky + "/" + c.name;
        EXPECT_EQ(run_tool({"a.txt", path}, dir.path).status, 1) << c.name;
        pty_session s;
        dialog_driver d(s, tool_exe(), {"a.txt", "-"}, dir.path);
        choose(d, "sticky/" + c.name);
        EXPECT_TRUE(s.wait_for(asks_return)) << s.err;
        EXPECT_TRUE(contains_match(s.err, "^" + diagnostic("error opening output file " + path) + asks_return + "$"))
            << s.err;
        d.answer_wait();
        choose(d, "fresh.txt");
        expect_converted(s, "fresh.txt");
        EXPECT_EQ(read_file(victim), "victim\n") << c.name;
        EXPECT_EQ(read_file(sticky + "/file"), "theirs\n") << c.name;
        fs::remove(dir / "fresh.txt");
    }
}

TEST_F(Console, WithoutATerminalTheDialogIsUnavailableAndNothingHangs) {
    // The word asked for the dialog: more lines say why there is none, and
    // that lfswap has no options. On Windows "/" begins an option too.
    const std::string needs = under_runner() ? "a console and a desktop" : "a terminal";
    const std::string starts = under_runner() ? "- or /" : "-";
    const std::string asks =
        "chosen\n  (an output word beginning with " + starts + " asks for the file dialog, which needs\n  " + needs;
    const std::string options = ";\n  lfswap takes no options: run it alone to see how it is used)\n";
    std::vector<std::pair<std::string, std::string>> words = {{"-", ")\n"}, {"--help", options}};
    if (under_runner())
        words.push_back({"/tmp/x.txt", options});
    for (const auto &[word, ending] : words) {
        auto r = run_tool({"a.txt", word}, dir.path);
        EXPECT_EQ(r.status, 1) << word;
        EXPECT_TRUE(contains_match(r.err, "^" + diagnostic("no output file can be chosen"))) << r.err;
        EXPECT_TRUE(r.err.ends_with(asks + ending)) << word << r.err;
    }
    // After a failed try no wait and no second try: no name could be had.
    auto r2 = run_tool({"a.txt", "no/x.txt"}, dir.path);
    EXPECT_EQ(r2.status, 1);
    EXPECT_TRUE(contains_match(r2.err, diagnostic_chain({"error opening output file no/x.txt", "no output file can be chosen"})))
        << r2.err;
}

TEST_F(Console, AFileHeldAsInputCannotBeAnotherRunsOutput) {
    SKIP_WITHOUT_DIALOG(); // the holder waits for return only when a dialog can follow
    write_file(dir / "b.txt", "held\n");
    pty_session holder;
    // Its output cannot be made, so it waits for return with b.txt open
    // (under Wine on a console of its own: the driver gives it one).
    dialog_driver d(holder, tool_exe(), {"b.txt", "no/x.txt"}, dir.path);
    ASSERT_TRUE(holder.wait_for(asks_return)) << holder.err;
    auto r = run_tool({"a.txt", "b.txt"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains_match(r.err, "^" + diagnostic("error opening output file b.txt"))) << r.err;
    EXPECT_EQ(read_file(dir / "b.txt"), "held\n");
}

TEST_F(Console, TheInputDialogFallbackRetriesSilently) {
    SKIP_WITHOUT_DIALOG();
    write_file(dir / "data.DAT", "x\n");
    pty_session s;
    dialog_driver d(s, probe_exe(), {"missing.txt"}, dir.path);
    ASSERT_TRUE(d.wait(in_title));
    EXPECT_EQ(d.filters(), (std::vector<std::string>{"[All Files (*.*)]", "Data Files (*.DAT)"}));
    d.type_refused("nothere.txt"); // refused by the dialog itself, which stays
    if (!window_dialogs()) {
        ASSERT_TRUE(s.wait_for("File not found"));
        ASSERT_TRUE(s.wait_for("File name: nothere.txt")) << "the line holds the name refused";
        // A name whose last part starts with a dot has its extension, as in
        // the Windows dialog, here and in a folder below: nothing is added.
        std::filesystem::create_directory(dir / "d");
        for (const std::string dotted : {".nothere", "d/.nothere"}) {
            d.type_refused(dotted);
            ASSERT_TRUE(s.wait_for(dotted + "\r\n  File not found")) << dotted << s.screen;
            ASSERT_TRUE(s.wait_for("File name: " + dotted)) << s.screen;
        }
    }
    // Typed without an extension, the terminal dialog adds .DAT; Wine's
    // dialog adds it only to a name that need not exist.
    d.choose(window_dialogs() ? "data.DAT" : "data");
    EXPECT_EQ(s.finish(), 0);
    EXPECT_EQ(s.out, "opened\n");
    EXPECT_EQ(s.err, "");
}

TEST_F(Console, TheInputDialogCancelledTwiceEndsTheRun) {
    SKIP_WITHOUT_DIALOG();
    pty_session s;
    dialog_driver d(s, probe_exe(), {"missing.txt"}, dir.path);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(d.wait(in_title));
        d.cancel();
    }
    EXPECT_EQ(s.finish(), 1);
    EXPECT_EQ(s.out, "");
    EXPECT_TRUE(contains_match(s.err, "^" + diagnostic("Can't open input file (null), BYE") + "$")) << s.err;
}
