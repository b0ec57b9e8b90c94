# Debian's mips64el, cross-built: see linux-cross.cmake.
set(lfswap_debian_arch mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
