# Debian's ppc64el, cross-built: see linux-cross.cmake.
set(lfswap_debian_arch ppc64el)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
