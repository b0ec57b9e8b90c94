// The SWAR set (SIMD within a register): the block algorithm over a plain
// 64-bit word. The fallback on every CPU: it needs no vector unit, only
// GCC's or Clang's builtins, on a host of either byte order (swar.h).
#include "converter/kernels/blocks.h"
#include "converter/kernels/swar.h"

namespace {
bool always() { return true; }
} // namespace

const kernel_set swar_kernels = make_kernel_set<swar>("swar", always);
