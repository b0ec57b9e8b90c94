// The sets built into this executable, in their order of choice, and the
// one place that picks among them for the CPU it runs on. The list itself
// is sets.def.
#include <array>
#include <cstddef>

#include "converter/kernels/kernels.h"
#include "platform/platform.h"

namespace {

// A set's place in the order of choice, for this word size.
struct ranked {
    const kernel_set *set;
    int rank;
};

// The sets of the architectures built here (LFSWAP_<ARCH>_KERNELS=1; ANY,
// the SWAR set's, everywhere), in the list's order.
// LFSWAP_KERNEL_SET names one set instead: the bench's executables, one per
// set, time each set's whole run on any CPU that has it (the tool reads no
// setting that could choose one). The SWAR set stays as the fallback.
#if defined(LFSWAP_KERNEL_SET)
constexpr ranked built[] = {
    {&LFSWAP_KERNEL_SET, 0},
    {&swar_kernels, 1},
};
#else
// rank_32_bit where pointers are 4 bytes: i386, armhf, armel, mipsel, the PE32.
constexpr int rank_here(int rank, int rank_32_bit) { return sizeof(void *) == 8 ? rank : rank_32_bit; }
#define LFSWAP_ANY_KERNELS 1
#define LFSWAP_BUILT_1 ~, 1
#define LFSWAP_SET(name, arch, rank, rank_32_bit, ...)                                          \
    LFSWAP_KERNELS_CAT(LFSWAP_IF_, LFSWAP_KERNELS_IS(LFSWAP_BUILT_, LFSWAP_##arch##_KERNELS)) \
    ({&name##_kernels, rank_here(rank, rank_32_bit)},)
#define LFSWAP_IF_1(...) __VA_ARGS__
#define LFSWAP_IF_0(...)
constexpr ranked built[] = {
#include "converter/kernels/sets.def"
};
#endif

// The sets by rank, fastest first (an insertion sort: a handful of them,
// sorted as the program is compiled).
constexpr auto by_rank() {
    std::array<ranked, std::size(built)> r{};
    for (std::size_t i = 0; i < r.size(); ++i) {
        std::size_t j = i;
        for (; j > 0 && r[j - 1].rank > built[i].rank; --j)
            r[j] = r[j - 1];
        r[j] = built[i];
    }
    std::array<const kernel_set *, std::size(built)> sets{};
    for (std::size_t i = 0; i < r.size(); ++i)
        sets[i] = r[i].set;
    return sets;
}
constexpr auto sets = by_rank();
static_assert(sets.back() == &swar_kernels, "the SWAR set ends the list: every CPU runs it");

} // namespace

// The CPU tests that sets.def names, each built where its architecture's
// sets are.
#if LFSWAP_X86_KERNELS
// Every feature a set's files are compiled for is tested.
bool cpu_has_sse2() { return __builtin_cpu_supports("sse2"); }
bool cpu_has_avx2() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
}
bool cpu_has_avx512_vbmi2() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}
#endif

#if LFSWAP_NEON_KERNELS
bool cpu_has_neon() {
#if defined(__aarch64__)
    return true; // part of the architecture
#else
    return cpu_has(cpu_feature::arm_neon);
#endif
}
#endif

#if LFSWAP_Z13_KERNELS
bool cpu_has_z13_vectors() { return cpu_has(cpu_feature::s390_vector); }
#endif

std::span<const kernel_set *const> all_kernel_sets() { return sets; }

const kernel_set &active_kernels() {
    static const kernel_set &chosen = []() -> const kernel_set & {
        for (const kernel_set *k : sets)
            if (k->supported())
                return *k;
        return swar_kernels; // GCOVR_EXCL_LINE: the list ends with it, and it is always supported
    }();
    return chosen;
}
