# Debian's i386, cross-built: see linux-cross.cmake.
set(lfswap_debian_arch i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
