// The tool's generic routines and its self-check: the version stamp, the
// overwrite question's keys, what a dialog's error code means, and the
// self-check's CRC and the parts of a PE or ELF executable it covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "INCLUDE1/GENERICW.h"
#include "converter/crc32.h"
#include "converter/self_check.h"
#include "platform/dialog_errors.h"
#include "platform/platform.h"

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
