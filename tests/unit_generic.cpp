#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "INCLUDE1/GENERICW.h"
#include "converter/crc32.h"
#include "converter/self_check.h"
#include "platform/dialog_errors.h"
#include "platform/platform.h"
#include "platform/posix_dialog.h"

#include <sys/wait.h>
#include <unistd.h>

TEST(MakeVersion, StampIsYearMonthDayHourMinuteThenSuffix) {
    struct {
        const char *date, *time, *suffix, *stamp;
    } cases[] = {
        {"Feb  5 2002", "07:47:38", "", "02.02.05.07.47"},
        {"Jan 15 2002", "23:05:59", "", "02.01.15.23.05"},
        {"Dec 31 1999", "00:00:00", "\xFB", "99.12.31.00.00\xFB"},
        {"Xyz  1 2020", "12:34:56", "", "20..01.12.34"}, // no month matched
        {"jan  1 2020", "12:34:56", "", "20..01.12.34"}, // names are case-sensitive
        {"Oct 10 2010", "10:10:10", nullptr, "10.10.10.10.10"},
        // A suffix longer than the stamp holds is cut: 47 characters and the end.
        {"Feb  5 2002", "07:47:38", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
         "02.02.05.07.47xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(std::string(make_version(c.date, c.time, c.suffix)), c.stamp) << c.date;
}

TEST(MakeVersion, EachCallReturnsANewText) {
    const char *a = make_version("Feb  5 2002", "07:47:38", "");
    const char *b = make_version("Jan 15 2002", "23:05:59", "");
    EXPECT_NE(a, b);
    EXPECT_STREQ(a, "02.02.05.07.47");
}

TEST(OverwriteQuestion, KeysAnswerAsTyped) {
    struct {
        int key;
        overwrite_answer answer;
    } cases[] = {
        {'Y', overwrite_answer::overwrite}, {'y', overwrite_answer::overwrite},
        {'O', overwrite_answer::overwrite}, {'o', overwrite_answer::overwrite},
        {'A', overwrite_answer::append},    {'a', overwrite_answer::append},
        {'N', overwrite_answer::quit},      {'n', overwrite_answer::quit},
        {'Q', overwrite_answer::quit},      {'q', overwrite_answer::quit},
        {console_key_gone, overwrite_answer::quit},
        {console_key_interrupt, overwrite_answer::interrupted}, // Ctrl-C, as a Windows console hands it over
        {0x03, overwrite_answer::ask_again},                    // the byte alone is no Ctrl-C
        {'z', overwrite_answer::ask_again}, {console_key_other, overwrite_answer::ask_again},
        {console_key_resumed, overwrite_answer::ask_again},
        {'\n', overwrite_answer::ask_again}, {0x1B, overwrite_answer::ask_again},
    };
    for (const auto &c : cases)
        EXPECT_EQ(answer_for_key(c.key), c.answer) << c.key;
}

TEST(DialogErrors, OnlyAWindowThatCannotBeMadeMeansNoDialog) {
    struct {
        std::uint32_t code;
        dialog_result result;
    } cases[] = {
        {0, dialog_result::cancelled},          // the user cancelled
        {0x0001, dialog_result::unavailable},   // CDERR_STRUCTSIZE
        {0x0002, dialog_result::unavailable},   // CDERR_INITIALIZATION
        {0x0009, dialog_result::unavailable},   // CDERR_MEMALLOCFAILURE
        {0xFFFF, dialog_result::unavailable},   // CDERR_DIALOGFAILURE
        {0x3001, dialog_result::failed},        // FNERR_SUBCLASSFAILURE
        {0x3002, dialog_result::failed},        // FNERR_INVALIDFILENAME
        {0x3003, dialog_result::failed},        // FNERR_BUFFERTOOSMALL
    };
    for (const auto &c : cases)
        EXPECT_EQ(dialog_result_for_error(c.code), c.result) << std::hex << c.code;
}

// The self-check's CRC against the known answer, whole and continued; and
// what signing changes, found in made-up PE headers so that the Windows
// check is tried everywhere.
TEST(SelfCheck, TheCrcIsTheKnownOneAndSigningPartsAreFoundInPeHeaders) {
    const char *digits = "123456789";
    EXPECT_EQ(crc32_update(0, digits, 9), 0xCBF43926u);
    EXPECT_EQ(crc32_update(crc32_update(0, digits, 4), digits + 4, 5), 0xCBF43926u);

    // MZ, e_lfanew 0x80, "PE\0\0", the optional header at 0x98 with its magic,
    // the number of directories, and the certificate table's file offset.
    auto pe = [](unsigned magic, std::uint32_t directories, std::uint32_t certificates, std::size_t length) {
        std::string h(length, '\0');
        auto put = [&h](std::size_t at, std::uint32_t v, int n) {
            for (int i = 0; i < n && at + i < h.size(); ++i)
                h[at + i] = static_cast<char>(v >> (8 * i));
        };
        put(0, 0x5A4D, 2);
        put(0x3C, 0x80, 4);
        put(0x80, 0x4550, 4);
        put(0x98, magic, 2);
        const std::size_t table = 0x98 + (magic == 0x20B ? 112 : 96);
        put(table - 4, directories, 4);
        put(table + 32, certificates, 4);
        return h;
    };
    struct {
        std::string head;
        std::uint64_t checksum_at, directory_at, certificates_at;
    } cases[] = {
        {pe(0x10B, 16, 0, 512), 0xD8, 0x118, 0},            // PE32, unsigned
        {pe(0x10B, 16, 0x9000, 512), 0xD8, 0x118, 0x9000},  // PE32, signed
        {pe(0x20B, 16, 0x9000, 512), 0xD8, 0x128, 0x9000},  // PE32+, signed
        {pe(0x10B, 4, 0x9000, 512), 0xD8, 0, 0},            // no certificate entry among 4
        {pe(0x10B, 16, 0x9000, 0x118 + 4), 0xD8, 0, 0},     // the table cut off by the head's end
        {pe(0x10B, 16, 0x9000, 512).replace(0, 2, "ZM"), 0, 0, 0}, // no MZ: an ELF file, say
        {pe(0x10B, 16, 0x9000, 512).replace(0x80, 2, "NE"), 0, 0, 0},
        {pe(0x107, 16, 0x9000, 512), 0, 0, 0},              // a ROM image's magic
    };
    for (const auto &c : cases) {
        const signing_parts p = signing_parts_of(reinterpret_cast<const unsigned char *>(c.head.data()), c.head.size());
        EXPECT_EQ(p.checksum_at, c.checksum_at) << &c - cases;
        EXPECT_EQ(p.directory_at, c.directory_at) << &c - cases;
        EXPECT_EQ(p.certificates_at, c.certificates_at) << &c - cases;
    }
}

// What the check covers of an ELF executable, from made-up 64- and 32-bit
// headers: loadable segments only, in file order, merged where they meet;
// anything the head cannot show in full (or more ranges than are kept)
// makes the whole file count, as does a file that is no ELF image.
TEST(SelfCheck, TheLoadedRangesOfAnElfImageAreWhatCounts) {
    struct segment {
        std::uint32_t type;
        std::uint64_t offset, size;
    };
    auto elf = [](bool wide, const std::vector<segment> &segments, std::size_t length = 1024, bool big = false) {
        std::string h(length, '\0');
        auto put = [&h, big](std::size_t at, std::uint64_t v, int n) {
            for (int i = 0; i < n && at + i < h.size(); ++i)
                h[at + i] = static_cast<char>(v >> (8 * (big ? n - 1 - i : i)));
        };
        h.replace(0, 4, "\x7f" "ELF");
        h[4] = wide ? 2 : 1;
        h[5] = big ? 2 : 1;
        const std::size_t phoff = 64, entry = wide ? 56 : 32;
        put(wide ? 32 : 28, phoff, wide ? 8 : 4);
        put(wide ? 54 : 42, entry, 2);
        put(wide ? 56 : 44, segments.size(), 2);
        put(wide ? 40 : 32, 0x7034, wide ? 8 : 4); // the section headers' place, beside the fields read
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const std::size_t at = phoff + i * entry;
            put(at, segments[i].type, 4);
            put(wide ? at + 8 : at + 4, segments[i].offset, wide ? 8 : 4);
            put(wide ? at + 32 : at + 16, segments[i].size, wide ? 8 : 4);
        }
        return h;
    };
    using ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    const std::vector<segment> many(17, segment{1, 0x1000, 0x10});
    struct {
        std::string head;
        ranges expected; // empty: the whole file counts
    } cases[] = {
        {elf(true, {{1, 0, 0x800}, {1, 0x1000, 0x200}}), {{0, 0x800}, {0x1000, 0x1200}}},
        {elf(false, {{1, 0, 0x800}, {1, 0x1000, 0x200}}), {{0, 0x800}, {0x1000, 0x1200}}},
        {elf(true, {{1, 0x3000, 0x100}, {1, 0x1000, 0x100}, {1, 0x2000, 0x100}}), // sorted
         {{0x1000, 0x1100}, {0x2000, 0x2100}, {0x3000, 0x3100}}},
        {elf(true, {{1, 0, 0x1800}, {1, 0x1000, 0x200}, {1, 0x1800, 0x100}}), {{0, 0x1900}}}, // met and merged
        {elf(true, {{1, 0, 0x1800}, {1, 0x1000, 0x200}}), {{0, 0x1800}}},                     // one inside another
        {elf(true, {{6, 0, 0x800}, {1, 0x1000, 0x200}, {1, 0x2000, 0}}), {{0x1000, 0x1200}}}, // PT_PHDR, empty
        {elf(true, {{1, 0x2000, 0}, {1, 0x1000, 0x200}}), {{0x1000, 0x1200}}},                // empty, then one
        {elf(true, {{1, 0, 0x800}, {1, 0x1000, 0x200}}, 64 + 56 + 8), {}}, // the second header past the head
        {elf(true, many, 2048), {}},                                       // more ranges than are kept
        {elf(true, {{1, 0, 0x800}, {1, 0x1000, 0x200}}, 1024, true), {{0, 0x800}, {0x1000, 0x1200}}}, // big-endian
        {elf(false, {{1, 0, 0x800}, {1, 0x1000, 0x200}}, 1024, true), {{0, 0x800}, {0x1000, 0x1200}}},
        {elf(true, {{1, 0, 0x800}}).replace(5, 1, "\x03"), {}},            // a byte order that is none
        {elf(true, {{1, 0, 0x800}}).replace(1, 1, "X"), {}},                // no ELF image
        {elf(true, {{1, 0, 0x800}}, 63), {}},                              // shorter than its header
    };
    for (const auto &c : cases) {
        const auto *head = reinterpret_cast<const unsigned char *>(c.head.data());
        const loaded_parts p = loaded_parts_of(head, c.head.size());
        ranges got;
        for (std::size_t i = 0; i < p.count; ++i)
            got.emplace_back(p.from[i], p.to[i]);
        EXPECT_EQ(got, c.expected) << &c - cases;
    }

    // The counted bytes of blocks read one after another: only those inside
    // a range, the whole block where the whole file counts.
    const loaded_parts two = loaded_parts_of(reinterpret_cast<const unsigned char *>(cases[0].head.data()), 1024);
    std::string file(0x1400, '\0');
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>(i * 7);
    for (const loaded_parts &parts : {two, loaded_parts{}}) {
        std::string counted;
        for (std::size_t pos = 0; pos < file.size(); pos += 0x300) {
            const std::size_t n = std::min<std::size_t>(0x300, file.size() - pos);
            counted_part(parts, pos, reinterpret_cast<const unsigned char *>(file.data()) + pos, n,
                         [&counted](const unsigned char *bytes, std::size_t k) {
                             counted.append(reinterpret_cast<const char *>(bytes), k);
                         });
        }
        EXPECT_EQ(counted, parts.count == 0 ? file : file.substr(0, 0x800) + file.substr(0x1000, 0x200));
    }
}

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
