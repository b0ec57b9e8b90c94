// The conversion kernels behind unix_to_dos and dos_to_unix: their table's
// type, every set of the list (sets.def) declared, and the calls that give
// the sets built here and the one picked for this CPU (kernels.cpp).
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <span>

// What a kernel's caller must ensure, checked in debug and sanitizer builds
// (LFSWAP_CHECKS): a kernel cannot tell, and would write past its room.
#if !defined(NDEBUG) || defined(LFSWAP_CHECKS)
#define LFSWAP_EXPECT(cond) \
    ((cond) ? (void)0 : (std::fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #cond), std::abort()))
#else
#define LFSWAP_EXPECT(cond) ((void)0)
#endif

// Converts `n` bytes of `in` into `out` and returns the bytes written.
// `out` must hold 2 x n bytes, the most a conversion can give. Vector
// kernels store whole vectors past the end of what they have produced so
// far, but the block loop leaves the last two blocks and two units to the
// tail, whose output covers every such spill: nothing lands past 2 x n.
// `in` is never read past `n`, and starts a unit: in UTF-16 text, an odd `n`
// ends in a lone byte, passed as it is.
using convert_kernel = std::size_t (*)(const unsigned char *in, std::size_t n, unsigned char *out);

// The texts a set has a kernel for: its tables' indexes (kernel_for, in
// converter/line_endings.h, picks one for an input's encoding).
enum kernel_text : int { text_bytes, text_utf16le, text_utf16be, kernel_texts };
enum class conversion { unix_to_dos, dos_to_unix };

struct kernel_set {
    const char *name;
    bool (*supported)(); // can this CPU run it?
    convert_kernel unix_to_dos[kernel_texts]; // a CR before every LF
    convert_kernel dos_to_unix[kernel_texts]; // every CR dropped
};

// Every kernel set built into this executable, the fastest first; the
// SWAR one is last and always supported.
std::span<const kernel_set *const> all_kernel_sets();

// The set the converters use, chosen once from the CPU's features.
const kernel_set &active_kernels();

// LFSWAP_KERNELS_IS(prefix, token) is 1 where prefix##token is defined as
// `~, 1` (the `~` pushes the 1 into the second place, which it answers),
// else 0; `token` is expanded first, so that a macro defined as 1 can be
// told from one not defined at all. kernels.cpp names the sets of the
// architectures built this way, where #if cannot go: inside a list's row.
#define LFSWAP_KERNELS_CAT(a, b) LFSWAP_KERNELS_CAT_(a, b)
#define LFSWAP_KERNELS_CAT_(a, b) a##b
#define LFSWAP_KERNELS_SECOND(...) LFSWAP_KERNELS_SECOND_(__VA_ARGS__)
#define LFSWAP_KERNELS_SECOND_(first, second, ...) second
#define LFSWAP_KERNELS_IS(prefix, token) LFSWAP_KERNELS_SECOND(LFSWAP_KERNELS_CAT(prefix, token), 0, ~)
#define LFSWAP_ALWAYS_always ~, 1
#define LFSWAP_CPU_TEST_0(cpu_test) bool cpu_test();
#define LFSWAP_CPU_TEST_1(cpu_test)

// Every set of the list (sets.def), built here or not: each lives in its
// own file, compiled for its own instruction set, and holds no code that
// runs before its CPU test has passed. The CPU tests are kernels.cpp's,
// built for any CPU of their architecture; a set that every CPU of its
// architecture runs (`always` in the list) has its own in its file.
#define LFSWAP_SET(name, arch, rank, rank_32_bit, cpu_test, cpuinfo_flags, compile_flags) \
    extern const kernel_set name##_kernels;                                              \
    LFSWAP_KERNELS_CAT(LFSWAP_CPU_TEST_, LFSWAP_KERNELS_IS(LFSWAP_ALWAYS_, cpu_test))(cpu_test)
#include "converter/kernels/sets.def"
