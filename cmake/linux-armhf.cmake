# Debian's armhf, cross-built: see linux-cross.cmake.
set(lfswap_debian_arch armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
