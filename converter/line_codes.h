// The two codes a line end is made of. The files built for one instruction
// set include this rather than line_endings.h: it holds constants only, so
// no function of external linkage compiled for a set (which the linker
// could keep in place of the plain copy) comes with it.
#pragma once

inline constexpr unsigned char cr = 0x0D;
inline constexpr unsigned char lf = 0x0A;
