// The executable's check of its own file against damage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// The slot the build stamps into the executable: a marker, then the file
// offset of the 8 stamped bytes and the CRC-32 of the file with those 8
// bytes read as zero. Both values little-endian.
// The marker must stand nowhere else in the executable: keep it a macro
// that only the slot's definition and the stamping tool expand.
#define LFSWAP_INTEGRITY_MARKER "LFSWAP\x1e" "CRC\x1e" "SLOT"
inline constexpr std::size_t integrity_marker_size = 16; // its zero included
inline constexpr std::size_t integrity_stamp_size = 8;

struct integrity_slot {
    char marker[integrity_marker_size];
    unsigned char stamp[integrity_stamp_size];
};

// What signing a Windows executable changes, which the check leaves out as
// the Authenticode hash does: the PE checksum (4 bytes), the certificate
// table's directory entry (8 bytes), and the certificates, from their start
// to the end of the file. Found in the file's first bytes (`head`); every
// offset 0 when the file is no PE image (an ELF executable) or unsigned.
struct signing_parts {
    std::uint64_t checksum_at = 0, directory_at = 0, certificates_at = 0;
};
inline signing_parts signing_parts_of(const unsigned char *head, std::size_t length) {
    auto u16 = [&](std::size_t at) { return at + 2 <= length ? unsigned(head[at] | head[at + 1] << 8) : 0u; };
    auto u32 = [&](std::size_t at) {
        return at + 4 <= length ? std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16 : 0u;
    };
    signing_parts parts;
    if (u16(0) != 0x5A4D) // "MZ"
        return parts;
    const std::size_t pe = u32(0x3C), optional = pe + 24;
    const unsigned magic = u16(optional);
    if (u32(pe) != 0x4550 || (magic != 0x10B && magic != 0x20B)) // "PE\0\0"; PE32, PE32+
        return parts;
    const std::size_t directories = optional + (magic == 0x10B ? 96 : 112);
    parts.checksum_at = optional + 64;
    if (u32(directories - 4) > 4 && directories + 40 <= length) { // the certificate table is entry 4
        parts.directory_at = directories + 32;
        parts.certificates_at = u32(parts.directory_at);
    }
    return parts;
}

// The CRC-32 of everything `h` reads, with the 8 bytes at `zero_at` and
// what signing changes taken as zero and the certificates left out; false
// when the file cannot be read.
bool crc_of_file(io_handle h, std::uint64_t zero_at, std::uint32_t *crc);

// The check reads the file in blocks of this size; the first holds the
// headers that say what counts.
inline constexpr std::size_t self_check_head = std::size_t(1) << 16;

// What the loader maps of an ELF executable, which is what the check
// covers there: the file ranges of its loadable segments, in file order and
// merged, with the ELF header's section-table fields blanked. Stripping, a
// debug link or an added section that is not loaded (.gnu_debugdata) move
// the section table and change nothing else of them, so they need no new
// stamp. Found in the file's first bytes (`head`: the program headers lie
// there), in either class and byte order; `count` 0 for a file that is no
// ELF image (a PE image), whose whole file counts.
struct loaded_parts {
    static constexpr std::size_t max_ranges = 16;
    std::size_t count = 0;
    std::uint64_t from[max_ranges] = {}, to[max_ranges] = {};
    std::uint64_t blank_at[2] = {}, blank_size[2] = {}; // e_shoff; e_shentsize..e_shstrndx
};
// NOLINTNEXTLINE(readability-function-cognitive-complexity): each field checked where the format puts it
inline loaded_parts loaded_parts_of(const unsigned char *head, std::size_t length) {
    const bool big = length > 5 && head[5] == 2; // EI_DATA: ELFDATA2MSB
    auto field = [&](std::size_t at, std::size_t size) { // a field in the file's byte order
        std::uint64_t v = 0;
        for (std::size_t k = 0; k < size; ++k) {
            const std::size_t i = big ? k : size - 1 - k;
            v = v << 8 | (at + i < length ? head[at + i] : 0u);
        }
        return v;
    };
    loaded_parts parts;
    if (length < 64 || head[0] != 0x7F || head[1] != 'E' || head[2] != 'L' || head[3] != 'F' ||
        (head[5] != 1 && head[5] != 2))
        return parts;
    const bool wide = head[4] == 2;
    const std::uint64_t phoff = wide ? field(32, 8) : field(28, 4);
    const std::uint64_t phentsize = field(wide ? 54 : 42, 2), phnum = field(wide ? 56 : 44, 2);
    parts.blank_at[0] = wide ? 40 : 32;
    parts.blank_size[0] = wide ? 8 : 4;
    parts.blank_at[1] = wide ? 58 : 46;
    parts.blank_size[1] = 6;
    for (std::uint64_t i = 0; i < phnum; ++i) {
        const std::uint64_t at = phoff + i * phentsize;
        if (at + (wide ? 56 : 32) > length)
            return loaded_parts{}; // not all in the head: the whole file counts
        if (field(at, 4) != 1) // PT_LOAD
            continue;
        const std::uint64_t offset = wide ? field(at + 8, 8) : field(at + 4, 4);
        const std::uint64_t size = wide ? field(at + 32, 8) : field(at + 16, 4);
        if (size == 0)
            continue;
        if (parts.count == loaded_parts::max_ranges)
            return loaded_parts{};
        // In file order, merged with any range it meets.
        std::size_t k = parts.count++;
        for (; k > 0 && parts.from[k - 1] > offset; --k) {
            parts.from[k] = parts.from[k - 1];
            parts.to[k] = parts.to[k - 1];
        }
        parts.from[k] = offset;
        parts.to[k] = offset + size;
    }
    std::size_t merged = 0;
    for (std::size_t i = 0; i < parts.count; ++i) {
        if (merged > 0 && parts.from[i] <= parts.to[merged - 1]) {
            parts.to[merged - 1] = parts.to[i] > parts.to[merged - 1] ? parts.to[i] : parts.to[merged - 1];
        } else {
            parts.from[merged] = parts.from[i];
            parts.to[merged++] = parts.to[i];
        }
    }
    parts.count = merged;
    return parts;
}

// The bytes of the file that the self-check's CRC covers, in order: all of
// them, or (ELF) the loaded ranges; calls take(offset, bytes, n) for the
// part of `block` (which starts at `pos`) that counts.
template <class Take>
void counted_part(const loaded_parts &parts, std::uint64_t pos, const unsigned char *block, std::size_t n,
                  Take take) {
    if (parts.count == 0) {
        take(block, n);
        return;
    }
    for (std::size_t i = 0; i < parts.count; ++i) {
        const std::uint64_t from = parts.from[i] > pos ? parts.from[i] : pos;
        const std::uint64_t to = parts.to[i] < pos + n ? parts.to[i] : pos + n;
        if (from < to)
            take(block + (from - pos), static_cast<std::size_t>(to - from));
    }
}

enum class self_check_result { passed, failed, unreadable, no_descriptor };

// Whether the running executable matches the value stamped into it;
// `unreadable` when its file cannot be opened for reading (an execute-only
// copy run by another user), `no_descriptor` when the process may open no
// more files; neither says anything of its state.
self_check_result check_own_file();
