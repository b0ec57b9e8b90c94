// The overwrite question about a file chosen in the output dialog, answered
// key by key through a real pseudo-terminal: stray keys first, and names that
// turn out to be something else (moved away, a symlink, a FIFO, a folder
// exchanged) by the time the answer acts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/console_cases.h"

namespace fs = std::filesystem;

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
    // Its copy on the terminal follows standard error's: a stray key typed
    // before that copy is whole would be echoed between its lines.
    if (!under_runner())
        ASSERT_TRUE(d.s.wait_for_shown(asks_overwrite)) << shown_text(d.s.screen);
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
            EXPECT_NE(shown_text(s.screen).find(question.substr(0, question.size() - 2)), std::string::npos)
                << label << "; the terminal showed:\n" << shown_text(s.screen);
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
