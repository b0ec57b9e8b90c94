// The POSIX platform layer where the tool's own runs do not reach: the file
// services (the share rule, calls on nothing open), the banner's code page
// 437 bytes in the user's codeset, and the terminal dialog's names.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_dialog.h"

#include <sys/wait.h>
#include <unistd.h>

// A file of this process's own in the temporary folder: the share rule's
// cases run twice at once under ctest -j (with locks and without).
namespace {
std::filesystem::path own_temp(const std::string &name) {
    return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
}
} // namespace

// The file services where the tool's own runs do not go: the Windows share
// rule pair by pair (run again without locks, by the fault shim, as on a
// file system that refuses them), and every call on what is not open or on
// no name failing instead of touching descriptor -1 or a null path.
TEST(FileServices, TheShareRuleHoldsPairByPair) {
    const std::string path = own_temp("lfswap-unit-share").string();
    const std::uint32_t rw = share_read | share_write;
    struct {
        std::uint32_t access, share, then_access, then_share;
        bool opens;
    } cases[] = {
        {access_read, share_read, access_read, share_read, true},
        {access_read, share_read, access_write, share_read, false},  // the reader does not share writing
        {access_read, rw, access_write, share_read, true},
        {access_write, share_read, access_read, rw, true},
        {access_write, share_read, access_read, share_read, false},  // the new reader does not share it
        {access_write, share_read, access_write, rw, false},
        {access_read, rw, access_read, rw, true},
        {access_read | access_write, rw, access_read, share_read, false},
    };
    for (const auto &c : cases) {
        const io_handle first = file_open(path.c_str(), c.access, c.share, create_always, attr_normal);
        ASSERT_NE(first, invalid_handle) << &c - cases;
        const io_handle then = file_open(path.c_str(), c.then_access, c.then_share, open_existing, attr_normal);
        EXPECT_EQ(then != invalid_handle, c.opens) << &c - cases;
        if (then != invalid_handle)
            EXPECT_TRUE(file_close(then));
        EXPECT_TRUE(file_close(first));
        // Closed, it holds nothing: the pair that was refused opens now.
        const io_handle again = file_open(path.c_str(), c.then_access, c.then_share, open_existing, attr_normal);
        EXPECT_NE(again, invalid_handle) << &c - cases;
        file_close(again);
    }
    std::filesystem::remove(path);
}

TEST(FileServices, NothingOpenOrNoNameFails) {
    char byte = 'x';
    std::uint32_t n = 1;
    file_state state{};
    file_id id{};
    for (io_handle h : {no_handle, invalid_handle, io_handle{-5}}) {
        EXPECT_FALSE(file_read(h, &byte, 1, &n));
        EXPECT_EQ(n, 0u);
        n = 1;
        EXPECT_FALSE(file_write(h, &byte, 1, &n));
        EXPECT_EQ(n, 0u);
        EXPECT_FALSE(file_seek(h, 0, seek_origin::begin));
        EXPECT_FALSE(file_get_state(h, &state));
        EXPECT_FALSE(file_empty(h));
        EXPECT_FALSE(file_close(h));
        new_files_like(h);
    }
    for (const char *path : {static_cast<const char *>(nullptr), "/nonexistent/lfswap"}) {
        EXPECT_EQ(file_open(path, access_read, share_read, open_existing, attr_normal), invalid_handle);
        EXPECT_FALSE(path_exists(path));
        EXPECT_FALSE(path_is_folder(path));
        EXPECT_FALSE(path_is_regular(path));
        EXPECT_FALSE(path_file_id(path, &id));
        EXPECT_EQ(own_stream_of(path), own_stream::none);
    }
    EXPECT_EQ(file_open("/dev/null", access_read, share_read, 0, attr_normal), invalid_handle) << "no such disposition";

    // A device has nothing to empty, and seeks from every origin work on a file.
    const io_handle null_device = file_open("/dev/null", access_write, share_read, open_existing, attr_normal);
    EXPECT_TRUE(file_empty(null_device));
    file_close(null_device);
    const std::string path = own_temp("lfswap-unit-seek").string();
    const io_handle h = file_open(path.c_str(), access_write, share_read, create_always, attr_normal);
    EXPECT_TRUE(file_write(h, "abc", 3, &n));
    for (seek_origin o : {seek_origin::begin, seek_origin::current, seek_origin::end})
        EXPECT_TRUE(file_seek(h, 0, o));
    EXPECT_FALSE(file_seek(h, -10, seek_origin::begin));
    file_close(h);
    std::filesystem::remove(path);
}

// The banner's code page 437 bytes on standard error in the user's codeset:
// UTF-8 of one, two or three bytes, or ASCII look-alikes. The codeset is
// taken once per process, so each row runs in a child of its own.
TEST(Console, BoxBytesAreWrittenInTheUsersCodeset) {
    const std::string long_line = std::string(100, '\xC4') + "\n";
    struct {
        const char *locale;
        std::string bytes, shown;
    } cases[] = {
        {"C.UTF-8", "a\x82\xC9\xCD\xFB\xE1\xFF", "a\u00E9\u2554\u2550\u221A\u00DF\u00A0"},
        {"C.UTF-8", long_line, [] { std::string s; for (int i = 0; i < 100; ++i) s += "\u2500"; return s + "\n"; }()},
        {"C", "\xC9\xBB\xC8\xBC\xDA\xBF\xC0\xD9\xCD\xC4\xBA\xB3\xFB\x82 ok", "++++++++=-||v? ok"},
        {"xx_NOWHERE.UTF-8", "\xDA\xC4\xBF", "+-+"}, // a locale that is not installed
    };
    for (const auto &c : cases) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        std::fflush(nullptr); // nothing buffered here is written twice by the child's exit
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("LC_ALL", c.locale, 1);
            dup2(out[1], STDERR_FILENO);
            write_cp437_to_stderr(c.bytes.data(), c.bytes.size());
            std::exit(0); // not _exit: a gcov build writes its counts at exit
        }
        close(out[1]);
        std::string got;
        char buffer[512];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        close(out[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_EQ(got, c.shown) << c.locale << " row " << &c - cases;
    }
}

// The terminal dialog's names: the "Files of type" line and what each pair
// lets through, a name put on the line as text and read back from it, and
// the path a typed name reaches.
TEST(DialogNames, FilterPairsListingsAndNamesOnTheLine) {
    using namespace tty_dialog;
    static const char filter[] = "Text\0*.txt;*.DOC\0All\0*.*\0Any\0*\0";
    struct {
        const char *filter;
        std::uint32_t pair;
        std::string line;
        std::string prefix;
        std::vector<std::string> listed;
    } cases[] = {
        {filter, 1, "  Files of type:  [Text]   All    Any \n", "", {"sub", "a.txt", "b.TXT", "c.doc"}},
        {filter, 2, "  Files of type:   Text   [All]   Any \n", "", {"sub", "a.txt", "b.TXT", "c.doc", "d", "e.md"}},
        {filter, 3, "  Files of type:   Text    All   [Any]\n", "b", {"b.TXT"}},
        {filter, 0, "  Files of type:  [Text]   All    Any \n", ".", {".dots", ".hidden.txt"}}, // a dot asks for them
        {filter, 4, "  Files of type:  [Text]   All    Any \n", "x", {}},
        {nullptr, 1, "  Files of type:\n", "", {"sub"}}, // no filter: folders only
    };
    const std::filesystem::path dir = own_temp("lfswap-unit-listing");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "sub");
    std::filesystem::create_directories(dir / ".dots");
    for (const char *name : {"a.txt", "b.TXT", "c.doc", "d", "e.md", ".hidden.txt"})
        std::fclose(std::fopen((dir / name).c_str(), "w"));
    for (const auto &c : cases) {
        dialog_state st;
        st.filter = c.filter;
        EXPECT_EQ(select_pair(st, c.pair), c.line) << &c - cases;
        std::vector<std::string> listed;
        for (const entry &e : entries(st, dir.string() + "/", c.prefix))
            listed.push_back(e.name);
        EXPECT_EQ(listed, c.listed) << &c - cases;
    }
    bool unreadable = false;
    EXPECT_TRUE(entries(dialog_state{}, (dir / "none/").string(), "", &unreadable).empty());
    EXPECT_TRUE(unreadable);
    std::filesystem::remove_all(dir);

    // What the line shows of a name, and the name read back from it: only
    // a backslash and three octal digits up to \377 stand for a byte.
    struct {
        std::string name, shown;
    } names[] = {
        {"plain.txt", "plain.txt"}, {"a\nb", "a\\012b"}, {"back\\slash", "back\\\\slash"}, {"\x1b[2J", "\\033[2J"},
    };
    for (const auto &n : names) {
        EXPECT_EQ(on_line(n.name), n.shown) << n.shown;
        EXPECT_EQ(from_line(n.shown), n.name) << n.shown;
    }
    for (const std::string typed : {"\\400", "\\12", "\\8", "end\\", "\\01x"})
        EXPECT_EQ(from_line(typed), typed);

    struct {
        std::string typed, folder, prefix;
        bool extension;
    } splits[] = {
        {"a/b/c.txt", "a/b/", "c.txt", true}, {"c", "", "c", false}, {"/c", "/", "c", false},
        {"d.x/c", "d.x/", "c", false},       {".c", "", ".c", true},  {"d/", "d/", "", false},
    };
    for (const auto &t : splits) {
        std::string folder, prefix;
        split_typed(t.typed, &folder, &prefix);
        EXPECT_EQ(folder + "|" + prefix, t.folder + "|" + t.prefix);
        EXPECT_EQ(has_extension(t.typed), t.extension) << t.typed;
    }

    // A header line wider than the window is wrapped at words, its indent
    // kept; a word wider than the window stays whole on a line of its own.
    struct {
        std::string text;
        std::size_t width;
        std::string shown;
    } wraps[] = {
        {"  one two three four five\n", 12, "  one two\n  three four\n  five\n"},
        {"  one  two\nshort\n", 40, "  one  two\nshort\n"},
        {"  averyveryverylongword x\n", 10, "  averyveryverylongword\n  x\n"},
        {"\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9 x\n", 8, "\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9\nx\n"},
    };
    for (const auto &w : wraps)
        EXPECT_EQ(wrapped(w.text, w.width), w.shown) << w.text;

    bool gone = true;
    const std::string here = std::filesystem::current_path().string();
    struct {
        std::string typed, reached;
    } paths[] = {
        {"/x", "/x"}, {"/tmp/../x", "/x"}, {"/no/such/x", "/no/such/x"}, {"x", here + "/x"},
        {"no-such-folder/x", here + "/no-such-folder/x"},
    };
    for (const auto &p : paths) {
        EXPECT_EQ(full_path(p.typed, &gone), p.reached);
        EXPECT_FALSE(gone);
    }
}
