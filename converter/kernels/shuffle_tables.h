// Byte shuffles for eight bytes of byte text and their hit mask, indexed
// by the mask: the AVX2 and NEON sets' way with dense hits. Internal
// linkage, like everything the sets' files share (see blocks.h).
#pragma once

#include <cstdint>

namespace {

struct shuffle_tables {
    // unix_to_dos: source index per output byte, 15 in a CR's slot (the
    // source holds 8 bytes and a CR in byte 15).
    alignas(16) std::uint8_t expand[256][16];
    // dos_to_unix: the kept bytes' indexes, packed to the front.
    alignas(16) std::uint8_t compact[256][16];
};

constexpr shuffle_tables make_tables() {
    shuffle_tables t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned at = 0, kept = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if (m & (1u << i)) {
                t.expand[m][at++] = 15;
            } else {
                t.compact[m][kept++] = static_cast<std::uint8_t>(i);
            }
            t.expand[m][at++] = static_cast<std::uint8_t>(i);
        }
    }
    return t;
}

constexpr shuffle_tables tables = make_tables(); // NOLINT(misc-definitions-in-headers): one per set's file

} // namespace
