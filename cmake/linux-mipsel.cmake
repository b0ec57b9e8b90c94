# Debian's mipsel, cross-built: see linux-cross.cmake.
set(lfswap_debian_arch mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
