// The z13 set (s390x, chosen at run time: Debian's baseline is older):
// blocks of 64 bytes in four vectors of the vector facility. It has no
// byte movemask and no bit gather: each compare's bytes are weighted 1 to
// 128 within each 8, summed into their doubleword (vsumb, vsumg), and two
// permutes put the eight sums in the block's order. Runs are copied memory
// to memory. Dense hits go through the SWAR set's word steps.
#include "converter/kernels/blocks.h"
#include "converter/kernels/four_vectors.h"

namespace {

struct z13 : four_vectors {
    // Memory to memory in one instruction (mvc), where four loads and four
    // stores would be eight; input and output never overlap.
    static void copy(unsigned char *to, const unsigned char *from) { std::memcpy(to, from, width); }
    // The pattern's low byte first, as the text has it (the host is big-endian).
    static reg splat(std::uint16_t pattern) {
        const auto units = reinterpret_cast<bytes16>(vec_splats(__builtin_bswap16(pattern)));
        return splat_units(units);
    }
    static std::uint64_t equal(reg v, reg pattern) {
        const bytes16 weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
        const __vector unsigned int none = {0, 0, 0, 0};
        bytes16 sums[4];
        for (unsigned k = 0; k < 4; ++k) {
            const bytes16 hits = vec_and(reinterpret_cast<bytes16>(vec_cmpeq(v.part[k], pattern.part[k])), weights);
            // Each doubleword: the mask of its 8 bytes, in its last byte.
            sums[k] = reinterpret_cast<bytes16>(vec_sum2(vec_sum4(hits, reinterpret_cast<bytes16>(none)), none));
        }
        // The mask's byte q (bits 8q..8q+7) is vector q / 2's sum of half
        // q % 2; a doubleword read from a vector has its byte 0 on top, so
        // byte q goes to byte 7 - q. Index 0 picks a zero byte.
        const bytes16 first_half = {0, 0, 0, 0, 31, 23, 15, 7, 0, 0, 0, 0, 0, 0, 0, 0};
        const bytes16 second_half = {31, 23, 15, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        const bytes16 ordered =
            vec_or(vec_perm(sums[0], sums[1], first_half), vec_perm(sums[2], sums[3], second_half));
        return vec_extract(reinterpret_cast<__vector unsigned long long>(ordered), 0);
    }
    static std::uint64_t unit_starts(std::uint64_t m) { return m & (m >> 1) & 0x5555555555555555ull; }
    // z counts leading zeros (flogr), not trailing ones: the bits below the
    // lowest hit are counted from the top. Without a branch, none below (a
    // hit in bit 0) counts as bit 0 and is taken back, and no hit gives 64.
    static std::size_t first(std::uint64_t m) {
        const std::uint64_t below = (m - 1) & ~m;
        return 64 - static_cast<std::size_t>(__builtin_clzll(below | 1)) - static_cast<std::size_t>(m & 1);
    }
};

} // namespace

const kernel_set z13_kernels = make_kernel_set<z13>("z13", cpu_has_z13_vectors);
