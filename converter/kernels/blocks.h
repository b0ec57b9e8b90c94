// The one conversion algorithm of every kernel set, written once over the
// set's vector V, the text's unit U (a byte, or a UTF-16 unit) and the
// direction. One block, as convert_run takes it (w = V::width, u the
// unit's bytes):
//
//     v = V::load(in); m = the hits in v
//     if V takes this block its own way (it is dense):
//         out = V::dense(in, v, m, out) (UTF-16: dense_units); next block
//     V::store(out, v)                            the block as it is
//     shift = 0
//     for each hit j of m, lowest first (m has none: one phantom, j = w):
//         at = out + j + shift
//         unix_to_dos: a CR at `at`; V::store(at + u, V::load(in + j))
//         dos_to_unix: V::store(at, V::load(in + j + u))
//         shift += u (unix_to_dos) or -= u (dos_to_unix), not for a phantom
//     out += w + shift
//
// block:   V::width (w) bytes of input, one vector's worth.
// hit:     a unit that is the line end the direction looks for, an LF
//          (unix_to_dos) or a CR (dos_to_unix); m, a bit (or byte) each.
// run:     the input from a hit (unix_to_dos) or from the unit after it
//          (dos_to_unix) on, copied with one whole vector to where the CRs
//          put in or left out before it move it. The vector spills past
//          the block's output; the next store overwrites the spill.
// phantom: a hit that is not there: the index w, past the block, that
//          V::first gives for a mask with none. It is taken like a real one without a branch, and
//          its stores land where the next block's output overwrites them.
// dense:   the set's own way with a block (V::dense), taken for byte
//          blocks of V::dense_from hits or more, or for every byte block
//          where the set takes them all (takes_byte_blocks below).
//
// No branch depends on the text for a block of one hit or none, nor of
// two (as often as not in blocks of 64 and lines of 45), which are taken
// in a straight line: a mispredicted branch per line end costs more than
// all the rest (a real file's line ends cannot be learnt; a benchmark's
// repeated chunk can). From three on, a block branches to the set's dense
// way or to a loop over its hits. (Whether a second hit taken the same way,
// phantom or not, pays for its stores depends on the CPU: bench/RESULTS.md,
// "What was tried and dropped" in the Zen 4 session of 2026-12-10, has the
// figures that kept one.)
//
// What is shared, then: every set runs the block loop and the tail. The
// SSE2, AVX2, NEON, VSX and z13 sets run the stores above for both texts,
// and take their own `dense` only for byte blocks of many hits. The SWAR
// set hands every byte block to its own `dense` (a word's bytes placed one
// by one) and shares the stores for UTF-16. The AVX-512 set hands every
// block of either text to its own way (vpexpand, vpcompress), which is
// faster there than any store pattern.
//
// Each set's file includes this and compiles it for its own instruction
// set, so everything here has internal linkage: a copy built for AVX2 must
// never stand in for another set's. For the same reason nothing here calls
// a function the compiler could emit as a weak, mergeable copy (an inline
// or template std:: function such as std::min or std::copy); memcpy and
// memset are the C library's, or built in. The kernel tests check every
// set's object for weak functions (tests/no_weak_functions.cmake).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "converter/kernels/kernels.h"
#include "converter/line_codes.h"

namespace {

// A unit of text: a byte, or a UTF-16 unit in either byte order.
template <unsigned Bytes, bool Big>
struct text_unit {
    static constexpr unsigned bytes = Bytes;
    // The unit holding `code`, read as a little-endian number: two copies
    // of it for byte text, so that a V can compare bytes against either.
    static constexpr std::uint16_t pattern(unsigned char code) {
        return static_cast<std::uint16_t>(Bytes == 1 ? code * 0x0101u : Big ? code << 8 : code);
    }
    // Byte by byte: the unit's bytes are in the text's order, whatever the host's.
    static void put(unsigned char *p, unsigned char code) {
        p[0] = Bytes == 2 && Big ? 0 : code;
        if constexpr (Bytes == 2)
            p[1] = Big ? code : 0;
    }
};

// Has `m` at least `k` bits set? Cheaper than a count without POPCNT.
template <unsigned k, class M>
bool at_least(M m) {
    for (unsigned i = 1; i < k; ++i)
        m &= m - 1;
    return m != 0;
}

// Does V take every block of byte text its own way (V::dense), so that
// none goes through the shared stores? A set says so with a member
// `static constexpr bool takes_every_byte_block = true`.
template <class V>
constexpr bool takes_byte_blocks = requires { requires V::takes_every_byte_block; };

// Does V say how it takes byte blocks: all its own way, or from dense_from
// hits on (blocks of fewer than three never go to V::dense)?
template <class V>
concept byte_blocks_told = takes_byte_blocks<V> || requires { requires V::dense_from >= 1; };

// Has the block at least V::dense_from hits? By a count where the set has
// one (count(m)), else hit by hit.
template <class V, class M>
bool dense_block(M m) {
    if constexpr (requires { V::count(m); })
        return V::count(m) >= V::dense_from;
    else
        return at_least<V::dense_from>(m);
}

// The vector interface: what every set's vector V supplies to the block
// algorithm, all of it static. Its mask, what equal answers, is an
// unsigned integer with a bit set for each byte of the block that hit: bit
// i for byte i (the SWAR set's: bit 8i, a 0x01 in byte i). The algorithm
// takes the hits one by one (m & (m - 1)) and hands masks back to the
// set's first, unit_starts, count and dense.
template <class V>
concept block_vector = requires(const unsigned char *in, unsigned char *o, typename V::reg v, std::uint16_t p) {
    // width: the bytes of a block, eight at least.
    requires V::width >= 8;
    // takes_every_byte_block = true, or dense_from: the fewest hits of a
    // byte block that go to V::dense (byte_blocks_told, above).
    requires byte_blocks_told<V>;
    // reg: the vector; load(p), a block from p, unaligned.
    { V::load(in) } -> std::same_as<typename V::reg>;
    // store(p, v): v's width bytes to p, unaligned.
    V::store(o, v);
    // splat(pattern): the 16-bit pattern (U::pattern) in every two bytes.
    { V::splat(p) } -> std::same_as<typename V::reg>;
    // equal(v, pattern) (in the calls below): the mask of the bytes of v
    // equal to the pattern's byte in their place.
    // dense<ToDos>(block, v, m, o): the block at `block`, loaded as v with
    // hits m, converted the set's own way into o; answers o + the bytes
    // written. It may store past them as the shared stores do.
    { V::template dense<true>(in, v, V::equal(v, v), o) } -> std::same_as<unsigned char *>;
    { V::template dense<false>(in, v, V::equal(v, v), o) } -> std::same_as<unsigned char *>;
};
// Members a set may have besides, found where they are used: count(m),
// the hits of m (dense_block); copy(to, from), a block copied memory to
// memory (copy_block).

// What a set whose blocks go through the shared stores supplies besides.
template <class V>
concept store_vector = block_vector<V> && requires(typename V::reg v) {
    // unit_starts(m): the hits of m whose unit's two bytes both hit (UTF-16:
    // the pattern holds the whole unit), at the unit's first byte.
    { V::unit_starts(V::equal(v, v)) } -> std::same_as<decltype(V::equal(v, v))>;
    // first(m): the byte index of the lowest hit or, without a branch, w
    // when m has none (the phantom: its stores land past the block's
    // output, its loads within the two blocks and two units read ahead).
    { V::first(V::equal(v, v)) } -> std::same_as<std::size_t>;
};

// A set may also take every block of UTF-16 text its own way:
// dense_units<ToDos>(block, v, wanted, cr_unit, o), given the unit it looks
// for in every unit of a vector (as V::splat makes it) and the CR unit (as
// U::pattern gives it); it answers as dense does.
template <class V, bool ToDos>
concept takes_unit_blocks = requires(const unsigned char *in, unsigned char *o, typename V::reg v, std::uint16_t p) {
    { V::template dense_units<ToDos>(in, v, v, p, o) } -> std::same_as<unsigned char *>;
};

// w bytes from `from` to `to`: a vector loaded and stored, or the set's
// own copy(to, from) where it has one (s390x copies memory to memory in one
// instruction).
template <class V>
[[gnu::always_inline]] inline void copy_block(unsigned char *to, const unsigned char *from) {
    if constexpr (requires { V::copy(to, from); })
        V::copy(to, from);
    else
        V::store(to, V::load(from));
}

// One loop over the blocks from b to end, kept whole so that the compiler
// sees the hot path as one piece: each block to the set's own way, or
// through the shared stores (only then does V need store_vector's
// members). It reads two blocks and two units past `end`. Not inlined
// into its two callers: one copy keeps the set's own steps inlined in it.
template <block_vector V, class U, bool ToDos>
[[gnu::noinline]] unsigned char *convert_run( // NOLINT(readability-function-cognitive-complexity)
    const unsigned char *b, const unsigned char *const end, unsigned char *o) {
    constexpr std::size_t w = V::width, u = U::bytes;
    constexpr bool dense_text = U::bytes == 1;
    const auto wanted = V::splat(U::pattern(ToDos ? lf : cr));
    for (; b != end; b += w) {
        const typename V::reg v = V::load(b);
        if constexpr (dense_text && takes_byte_blocks<V>) {
            o = V::template dense<ToDos>(b, v, V::equal(v, wanted), o);
            continue;
        } else if constexpr (!dense_text && takes_unit_blocks<V, ToDos>) {
            o = V::template dense_units<ToDos>(b, v, wanted, U::pattern(cr), o);
            continue;
        } else {
            static_assert(store_vector<V>, "a set whose blocks go through the shared stores");
            auto m = V::equal(v, wanted);
            if constexpr (u == 2)
                m = V::unit_starts(m);
            if constexpr (requires { V::copy(o, b); })
                V::copy(o, b);
            else
                V::store(o, v);
            // The CR is put in front of the hit at j (unix_to_dos) or left
            // out (dos_to_unix), and the run after it stored with one
            // vector; `shift` is the output's place less the input's,
            // before this hit.
            const auto hit = [&](std::size_t j, std::ptrdiff_t shift) {
                unsigned char *const at = o + shift + static_cast<std::ptrdiff_t>(j);
                if constexpr (ToDos) {
                    U::put(at, cr);
                    copy_block<V>(at + u, b + j);
                } else {
                    copy_block<V>(at, b + j + u);
                }
            };
            constexpr std::ptrdiff_t step = ToDos ? std::ptrdiff_t{u} : -std::ptrdiff_t{u};
            const auto rest = m & (m - 1);
            if (rest == 0) {
                // No hit is a phantom at w, past the block: its run lands
                // where the next block's store overwrites it.
                hit(V::first(m), 0);
                o += static_cast<std::ptrdiff_t>(w) + static_cast<std::ptrdiff_t>(m != 0) * step;
            } else if ((rest & (rest - 1)) == 0) {
                // Two, the most a typical block of 64 has after one: no loop.
                hit(V::first(m), 0);
                hit(V::first(rest), step);
                o += static_cast<std::ptrdiff_t>(w) + 2 * step;
            } else {
                if constexpr (dense_text)
                    if (dense_block<V>(m)) {
                        o = V::template dense<ToDos>(b, v, m, o);
                        continue;
                    }
                hit(V::first(m), 0);
                std::ptrdiff_t shift = step;
                for (auto more = rest; more != 0; more &= more - 1) {
                    hit(V::first(more), shift);
                    shift += step;
                }
                o += static_cast<std::ptrdiff_t>(w) + shift;
            }
        }
    }
    return o;
}

// Every block that has two blocks and two units after it to read is
// converted in place; the rest (fewer than three blocks) is copied into a
// buffer and padded with a byte that is no part of a CR or LF unit, whose
// blocks are converted the same way, and all but the padding is copied
// out. A unit at a time it cost as much as a thousand bytes of blocks.
template <block_vector V, class U, bool ToDos>
std::size_t convert_blocks(const unsigned char *in, std::size_t n, unsigned char *out) {
    constexpr std::size_t w = V::width, u = U::bytes, ahead = 2 * w + 2 * u;
    if (n == 0)
        return 0; // its buffers may be null pointers, which memcpy must not get
    const std::size_t blocks = n >= ahead ? (n - ahead) / w + 1 : 0;
    unsigned char *o = convert_run<V, U, ToDos>(in, in + blocks * w, out);
    const std::size_t rest = n - blocks * w, rest_blocks = (rest + w - 1) / w;
    constexpr std::size_t most = 3 * w + ahead;
    unsigned char padded[most];
    unsigned char converted[2 * most];
    std::memcpy(padded, in + blocks * w, rest);
    std::memset(padded + rest, 'x', most - rest);
    const unsigned char *const end = convert_run<V, U, ToDos>(padded, padded + rest_blocks * w, converted);
    // Each padding byte went out as it came in.
    const std::size_t made = static_cast<std::size_t>(end - converted) - (rest_blocks * w - rest);
    std::memcpy(o, converted, made);
    return static_cast<std::size_t>(o - out) + made;
}

// A set's table: the algorithm for each text (in kernel_text's order) and
// direction.
template <block_vector V>
constexpr kernel_set make_kernel_set(const char *name, bool (*supported)()) {
    using bytes = text_unit<1, false>;
    using le = text_unit<2, false>;
    using be = text_unit<2, true>;
    return {name,
            supported,
            {convert_blocks<V, bytes, true>, convert_blocks<V, le, true>, convert_blocks<V, be, true>},
            {convert_blocks<V, bytes, false>, convert_blocks<V, le, false>, convert_blocks<V, be, false>}};
}

} // namespace
