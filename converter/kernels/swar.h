// Eight bytes at a time in a plain 64-bit register: the SWAR set's
// vector, and the way with dense byte blocks of the SSE2, VSX and z13 sets
// (the last two through four_vectors.h). Internal linkage, like everything
// the sets' files share (see blocks.h).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "converter/line_codes.h"

namespace {

// Words are little-endian numbers on every host: byte i of the text is
// bits 8i..8i+7. A big-endian host swaps at each load and store of one
// (s390x has loads and stores that do it).
inline std::uint64_t le64(std::uint64_t w) {
    if constexpr (std::endian::native == std::endian::big)
        return __builtin_bswap64(w);
    return w;
}
inline std::uint64_t load_word(const unsigned char *p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return le64(w);
}
inline void store_word(unsigned char *p, std::uint64_t w) {
    w = le64(w);
    std::memcpy(p, &w, 8);
}

// Internal linkage on purpose, like all of this header: each set's file gets its own.
constexpr std::uint64_t ones = 0x0101010101010101ull; // NOLINT(misc-definitions-in-headers)

// 0x01 in every byte of `x` that is zero, 0 elsewhere (exact per byte).
inline std::uint64_t zero_bytes(std::uint64_t x) {
    std::uint64_t nonzero = ((x & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | x;
    return (~nonzero >> 7) & ones;
}

// 0x01 in every byte of `w` that equals `b`.
inline std::uint64_t byte_flags(std::uint64_t w, unsigned char b) { return zero_bytes(w ^ (ones * b)); }

// A word `w` with hits `lfs` (0x01 per LF byte): every byte's place in the
// output is worked out for all eight at once with one multiply (a running
// count of hits per byte), then the bytes are stored at their places. The
// places go through a volatile word on the stack on purpose: a byte load
// each is cheaper than the shift and mask that would take them out of a
// register, and it keeps the compiler from doing just that.
inline unsigned char *unix_to_dos_hits(std::uint64_t w, std::uint64_t lfs, unsigned char *o) {
    // Sixteen CRs first: every byte then goes to its place (k plus the LFs
    // in bytes 0..k), and the gaps left in front of the LFs are those CRs.
    const std::uint64_t crs = ones * cr;
    std::memcpy(o, &crs, 8);
    std::memcpy(o + 8, &crs, 8);
    std::uint64_t lfs_up_to = lfs * ones; // byte k: LFs in bytes 0..k (at most 8, no carry)
    volatile std::uint64_t places = le64(lfs_up_to + 0x0706050403020100ull);
    const volatile unsigned char *place = reinterpret_cast<const volatile unsigned char *>(&places);
#pragma GCC unroll 8
    for (unsigned k = 0; k < 8; ++k)
        o[place[k]] = static_cast<unsigned char>(w >> (8 * k));
    return o + 8 + (lfs_up_to >> 56);
}

inline unsigned char *dos_to_unix_hits(std::uint64_t w, std::uint64_t crs, unsigned char *o) {
    std::uint64_t kept_up_to = (ones - crs) * ones; // byte k: kept bytes in 0..k
    volatile std::uint64_t places = le64(kept_up_to << 8); // byte k: kept bytes before k
    const volatile unsigned char *place = reinterpret_cast<const volatile unsigned char *>(&places);
    // Each byte pair whose first byte is a CR has its second byte moved
    // down, so a pair goes out as one 16-bit store at its first byte's
    // place; a byte that is not kept there is overwritten by the next store
    // or lies past the end.
    std::uint64_t first_cr = (crs & 0x0001000100010001ull) * 0xFFFF;
    std::uint64_t pairs = (w & ~first_cr) | ((w >> 8) & first_cr & 0x00FF00FF00FF00FFull);
#pragma GCC unroll 4
    for (unsigned j = 0; j < 4; ++j) {
        const std::uint16_t pair = std::endian::native == std::endian::big
                                       ? __builtin_bswap16(static_cast<std::uint16_t>(pairs >> (16 * j)))
                                       : static_cast<std::uint16_t>(pairs >> (16 * j));
        std::memcpy(o + place[2 * j], &pair, 2);
    }
    return o + (kept_up_to >> 56);
}

#if defined(__mips__)
// MIPS has no unaligned word access before R6 (a load or store is two
// instructions), and mipsel holds a word in two 32-bit registers, where
// the 64-bit steps take twice as many and more. Under qemu the way above
// took about 60 instructions for a word of one hit on mips64el, 70 on
// mipsel, and 40 on mipsel for a word without one. What is done there
// instead (bench/count.sh: mips64el 3.6 -> 2.5 instructions a byte on
// typical text, mipsel 6.2 -> 4.1; the other architectures' code stays as
// it is):
// - Is any byte of `w` equal to `b`? In 32-bit halves on mipsel, with no
//   carry between them to work out; (x - 1) & ~x may also set the top bit
//   of a byte above a borrowing one, but only when some byte is zero.
inline bool any_byte_is(std::uint64_t w, unsigned char b) {
    if constexpr (sizeof(void *) == 4) {
        const std::uint32_t k = 0x01010101u * b;
        const auto lo = static_cast<std::uint32_t>(w) ^ k, hi = static_cast<std::uint32_t>(w >> 32) ^ k;
        return ((((lo - 0x01010101u) & ~lo) | ((hi - 0x01010101u) & ~hi)) & 0x80808080u) != 0;
    } else {
        return byte_flags(w, b) != 0;
    }
}
// - The byte of the lowest hit: a 64-bit count of trailing zeros is a
//   call into libgcc on mipsel.
inline std::size_t first_hit(std::uint64_t hits) {
    const auto lo = static_cast<std::uint32_t>(hits);
    if constexpr (sizeof(void *) == 4)
        return lo != 0 ? static_cast<std::size_t>(__builtin_ctz(lo)) >> 3
                       : 4 + (static_cast<std::size_t>(__builtin_ctz(static_cast<std::uint32_t>(hits >> 32))) >> 3);
    return static_cast<std::size_t>(__builtin_ctzll(hits)) >> 3;
}
// - Words are read and written through a type of alignment 1 rather than
//   memcpy, whose local copy GCC stores to the stack on every word.
using unaligned_word [[gnu::aligned(1), gnu::may_alias]] = std::uint64_t;
inline std::uint64_t load_at(const unsigned char *p) { return *reinterpret_cast<const unaligned_word *>(p); }
inline void store_at(unsigned char *p, std::uint64_t w) { *reinterpret_cast<unaligned_word *>(p) = w; }
// - On mipsel a word of more hits has its bytes placed one by one as
//   above, each place taken out of a 32-bit word by a shift: the places of
//   bytes 0..3 and of 4..7, each half's running count from one 32-bit
//   multiply, the upper half's started at the lower's total. (The same in
//   64 bits made mips64el's typical text three times as slow: GCC then
//   builds the constants anew in the loop.)
template <bool ToDos>
unsigned char *place_bytes(std::uint64_t w, std::uint64_t hits, unsigned char *o) {
    // 0x01 in every byte that moves those after it on: an LF (a CR goes in
    // front of it) or a byte that is kept (all but the CRs).
    const auto lo_moves = ToDos ? static_cast<std::uint32_t>(hits) : 0x01010101u - static_cast<std::uint32_t>(hits);
    const auto hi_moves =
        ToDos ? static_cast<std::uint32_t>(hits >> 32) : 0x01010101u - static_cast<std::uint32_t>(hits >> 32);
    const std::uint32_t lo_up_to = lo_moves * 0x01010101u; // byte k: those in bytes 0..k
    const std::uint32_t hi_up_to = (hi_moves + (lo_up_to >> 24)) * 0x01010101u; // at most 8 a byte
    // Byte k's place: k and the LFs in bytes 0..k, or the kept bytes before k.
    const std::uint32_t lo_at = ToDos ? lo_up_to + 0x03020100u : lo_up_to - lo_moves;
    const std::uint32_t hi_at = ToDos ? hi_up_to + 0x07060504u : hi_up_to - hi_moves;
    if constexpr (ToDos) {
        store_at(o, ones * cr); // the gaps left in front of the LFs
        store_at(o + 8, ones * cr);
    }
    // Lowest first: a CR left out is overwritten by the byte after it.
#pragma GCC unroll 4
    for (unsigned k = 0; k < 32; k += 8)
        o[(lo_at >> k) & 0xFF] = static_cast<unsigned char>(w >> k);
#pragma GCC unroll 4
    for (unsigned k = 0; k < 32; k += 8)
        o[(hi_at >> k) & 0xFF] = static_cast<unsigned char>(w >> (32 + k));
    return o + (ToDos ? 8 : 0) + (hi_up_to >> 24);
}
// - A word without a hit is stored from the register it was loaded into,
//   and a word of one hit, most of them in typical text, goes the way of
//   the shared stores: the word, then the run from the hit on moved one
//   byte up (a CR in front of it) or down (its CR left out). Both stay
//   within the 16 bytes the byte-by-byte way may write, and read within
//   the two blocks read ahead.
template <bool ToDos>
unsigned char *convert_word(const unsigned char *in, unsigned char *o) {
    const std::uint64_t w = le64(load_at(in));
    if (!any_byte_is(w, ToDos ? lf : cr)) {
        store_at(o, le64(w));
        return o + 8;
    }
    const std::uint64_t hits = byte_flags(w, ToDos ? lf : cr);
    if ((hits & (hits - 1)) == 0) {
        const std::size_t j = first_hit(hits);
        store_at(o, le64(w));
        if constexpr (ToDos) {
            o[j] = cr;
            store_at(o + j + 1, load_at(in + j));
            return o + 9;
        } else {
            store_at(o + j, load_at(in + j + 1));
            return o + 7;
        }
    }
    if constexpr (sizeof(void *) == 4)
        return place_bytes<ToDos>(w, hits, o);
    return ToDos ? unix_to_dos_hits(w, hits, o) : dos_to_unix_hits(w, hits, o);
}
#else
// Eight bytes of byte text converted into `o`; answers o + the bytes written.
template <bool ToDos>
unsigned char *convert_word(const unsigned char *in, unsigned char *o) {
    const std::uint64_t w = load_word(in);
    const std::uint64_t hits = byte_flags(w, ToDos ? lf : cr);
    if (hits == 0) {
        std::memcpy(o, in, 8);
        return o + 8;
    }
    return ToDos ? unix_to_dos_hits(w, hits, o) : dos_to_unix_hits(w, hits, o);
}
#endif

// The SWAR set's vector: a 64-bit word, its mask a 0x01 per hit byte.
struct swar {
    static constexpr std::size_t width = 8;
    static constexpr bool takes_every_byte_block = true; // dense, a word at a time
    using reg = std::uint64_t;
    static reg load(const unsigned char *p) { return load_word(p); }
    static void store(unsigned char *p, reg w) { store_word(p, w); }
    static reg splat(std::uint16_t pattern) { return 0x0001000100010001ull * pattern; }
    static reg equal(reg w, reg pattern) { return zero_bytes(w ^ pattern); }
    static reg unit_starts(reg m) { return m & (m >> 8) & 0x0001000100010001ull; }
    // Hits are bits 8k; bit 63 never is one, and stands for the phantom 8.
    static std::size_t first(reg m) { return static_cast<std::size_t>(__builtin_ctzll(m | 1ull << 63) + 1) >> 3; }
    template <bool ToDos>
    static unsigned char *dense(const unsigned char *b, reg, reg, unsigned char *o) {
        return convert_word<ToDos>(b, o);
    }
};

} // namespace
