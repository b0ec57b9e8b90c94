// What the VSX and z13 sets share: blocks of 64 bytes held in four 16-byte
// vectors (POWER's VSX and the z13's vector facility both load and store
// them with vec_xl and vec_xst), and
// blocks of dense hits taken by the SWAR set's word steps. Internal
// linkage, like everything the sets' files share (see blocks.h).
#pragma once

#if defined(__s390x__)
#include <vecintrin.h>
#else
#include <altivec.h>
#endif

#include <cstddef>

#include "converter/kernels/swar.h"

namespace {

using bytes16 = __vector unsigned char;

struct four_vectors {
    static constexpr std::size_t width = 64;
    // A hit costs about fifteen instructions in the shared stores' loop,
    // eight words by the SWAR steps about three hundred.
    static constexpr unsigned dense_from = 20;
    struct reg {
        bytes16 part[4];
    };
    static reg load(const unsigned char *p) {
        return {{vec_xl(0, p), vec_xl(16, p), vec_xl(32, p), vec_xl(48, p)}};
    }
    static void store(unsigned char *p, reg v) {
        for (unsigned k = 0; k < 4; ++k)
            vec_xst(v.part[k], static_cast<long>(16 * k), p);
    }
    static reg splat_units(bytes16 units) { return {{units, units, units, units}}; }
    template <bool ToDos>
    static unsigned char *dense(const unsigned char *b, const reg &, std::uint64_t, unsigned char *o) {
#pragma GCC unroll 8
        for (unsigned g = 0; g < 8; ++g)
            o = convert_word<ToDos>(b + 8 * g, o);
        return o;
    }
};

} // namespace
