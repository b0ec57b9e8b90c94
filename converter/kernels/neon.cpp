// The NEON set (always on arm64; on armhf and armel where the CPU has it):
// blocks of 64 bytes, loaded de-interleaved (ld4: lane i of vector k is
// byte 4i + k) and stored back the same way (st4). NEON has no byte
// movemask, but in that order the four compares fold into a 64-bit mask in
// byte order with four shifts-and-inserts and one narrowing shift. Dense
// hits go 8 bytes at a time through the shuffle tables, as in the AVX2 set.
#include <arm_acle.h>
#include <arm_neon.h>

#include <bit>

#include "converter/kernels/blocks.h"
#include "converter/kernels/shuffle_tables.h"

// The mask's folding reads a vector's bytes as the lanes of its 16-bit
// lanes, low byte first (Debian's ARM ports are all little-endian).
static_assert(std::endian::native == std::endian::little, "NEON set: little-endian lanes");

namespace {

// The bytes of `table` picked by `index` (arm64's one 16-byte lookup; two
// 8-byte ones on 32-bit ARM).
uint8x16_t lookup(uint8x16_t table, uint8x16_t index) {
#if defined(__aarch64__)
    return vqtbl1q_u8(table, index);
#else
    const uint8x8x2_t halves = {{vget_low_u8(table), vget_high_u8(table)}};
    return vcombine_u8(vtbl2_u8(halves, vget_low_u8(index)), vtbl2_u8(halves, vget_high_u8(index)));
#endif
}

// The bits set in each byte of `m`.
uint8x8_t bits_per_byte(std::uint64_t m) { return vcnt_u8(vcreate_u8(m)); }

struct neon {
    static constexpr std::size_t width = 64;
    // Counted in instructions: a hit costs about ten in the shared stores'
    // loop, a block of the tables' way about sixty.
    static constexpr unsigned dense_from = 6;
    using reg = uint8x16x4_t;
    static reg load(const unsigned char *p) { return vld4q_u8(p); }
    static void store(unsigned char *p, reg v) { vst4q_u8(p, v); }
    // Even bytes are a 16-bit pattern's low byte, and even vectors hold them.
    static reg splat(std::uint16_t pattern) {
        const uint8x16_t low = vdupq_n_u8(static_cast<std::uint8_t>(pattern));
        const uint8x16_t high = vdupq_n_u8(static_cast<std::uint8_t>(pattern >> 8));
        return {{low, high, low, high}};
    }
    static std::uint64_t equal(reg v, reg pattern) {
        uint8x16_t hit[4];
        for (unsigned k = 0; k < 4; ++k)
            hit[k] = vceqq_u8(v.val[k], pattern.val[k]);
        // Lane i: bit 7 vector 3's compare, 6 vector 2's, 5 vector 1's, 4
        // vector 0's (the lower bits are copies of it).
        const uint8x16_t four = vsriq_n_u8(vsriq_n_u8(hit[3], hit[2], 1), vsriq_n_u8(hit[1], hit[0], 1), 2);
        // The same four in bits 3..0 too; then each 16-bit lane's bits 4..11
        // are lane 2j's four and lane 2j+1's: bit 4i + k is byte 4i + k's.
        const uint8x16_t twice = vsriq_n_u8(four, four, 4);
        return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(twice), 4)), 0);
    }
    static std::uint64_t unit_starts(std::uint64_t m) { return m & (m >> 1) & 0x5555555555555555ull; }
    // rbit and clz, which answers 64 for no hit: the phantom. armhf has
    // them for 32 bits (clz answers 32 for zero), so a half at a time.
    static std::size_t first(std::uint64_t m) {
#if defined(__aarch64__)
        return __clzll(__rbitll(m));
#else
        const auto low = static_cast<std::uint32_t>(m), high = static_cast<std::uint32_t>(m >> 32);
        const unsigned in_low = low == 0 ? 32 : __builtin_ctz(low), in_high = high == 0 ? 32 : __builtin_ctz(high);
        return low != 0 ? in_low : 32 + in_high;
#endif
    }
    static unsigned count(std::uint64_t m) {
#if defined(__aarch64__)
        return vaddv_u8(bits_per_byte(m));
#else
        return static_cast<unsigned>(vget_lane_u64(vpaddl_u32(vpaddl_u16(vpaddl_u8(bits_per_byte(m)))), 0));
#endif
    }
    template <bool ToDos>
    static unsigned char *dense(const unsigned char *b, reg, std::uint64_t hits, unsigned char *o) {
        // Byte g: the hits in groups 0..g, for all eight groups at once.
        const std::uint64_t up_to = vget_lane_u64(vreinterpret_u64_u8(bits_per_byte(hits)), 0) * 0x0101010101010101ull;
        const std::uint64_t before = up_to << 8;
#pragma GCC unroll 8
        for (unsigned g = 0; g < 8; ++g) {
            const unsigned m = (hits >> (8 * g)) & 0xFF, shift = (before >> (8 * g)) & 0xFF;
            if constexpr (ToDos) {
                const uint8x16_t src = vsetq_lane_u8(cr, vld1q_u8(b + 8 * g), 15);
                vst1q_u8(o + 8 * g + shift, lookup(src, vld1q_u8(tables.expand[m])));
            } else {
                vst1_u8(o + 8 * g - shift, vtbl1_u8(vld1_u8(b + 8 * g), vld1_u8(tables.compact[m])));
            }
        }
        const unsigned all = static_cast<unsigned>(up_to >> 56);
        return ToDos ? o + 64 + all : o + 64 - all;
    }
};

} // namespace

const kernel_set neon_kernels = make_kernel_set<neon>("neon", cpu_has_neon);
