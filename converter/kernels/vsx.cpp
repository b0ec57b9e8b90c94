// The VSX set (ppc64el, whose baseline POWER8 always has it): blocks of 64
// bytes in four vectors. POWER8 has no byte movemask either: the four
// compares are merged a bit each into one vector, whose bits vgbbd
// transposes into the block's masks, and one permute puts them in order.
// Dense hits go through the SWAR set's word steps.
#include <bit>

#include "converter/kernels/blocks.h"
#include "converter/kernels/four_vectors.h"

// vec_xl and vec_xst keep memory order in a vector's elements; the gather's
// bit numbers below are for little-endian elements (Debian's ppc64el).
static_assert(std::endian::native == std::endian::little, "VSX set: little-endian elements");

namespace {

struct vsx : four_vectors {
    static reg splat(std::uint16_t pattern) {
        const auto units = reinterpret_cast<bytes16>(vec_splats(static_cast<unsigned short>(pattern)));
        return splat_units(units);
    }
    static std::uint64_t equal(reg v, reg pattern) {
        bytes16 hits[4];
        for (unsigned k = 0; k < 4; ++k)
            hits[k] = reinterpret_cast<bytes16>(vec_cmpeq(v.part[k], pattern.part[k]));
        // Byte i: bit k is vector k's compare (the upper bits are copies).
        bytes16 planes = vec_sel(hits[0], hits[1], vec_splats(static_cast<unsigned char>(2)));
        planes = vec_sel(planes, hits[2], vec_splats(static_cast<unsigned char>(4)));
        planes = vec_sel(planes, hits[3], vec_splats(static_cast<unsigned char>(8)));
        // vgbbd transposes each half's 8 x 8 bits: byte 8h + k is vector k's
        // mask of bytes 8h..8h+7. In the block's order: k = 0, 1, 2, 3 of
        // each half in turn.
        const bytes16 masks = vec_gb(planes);
        const bytes16 order = {0, 8, 1, 9, 2, 10, 3, 11, 0, 8, 1, 9, 2, 10, 3, 11};
        return vec_extract(reinterpret_cast<__vector unsigned long long>(vec_perm(masks, masks, order)), 0);
    }
    static std::uint64_t unit_starts(std::uint64_t m) { return m & (m >> 1) & 0x5555555555555555ull; }
    // The bits below the lowest hit, counted: 64 for no hit, the phantom.
    static std::size_t first(std::uint64_t m) { return static_cast<std::size_t>(__builtin_popcountll((m - 1) & ~m)); }
    static unsigned count(std::uint64_t m) { return static_cast<unsigned>(__builtin_popcountll(m)); }
};

bool always() { return true; }

} // namespace

const kernel_set vsx_kernels = make_kernel_set<vsx>("vsx", always);
