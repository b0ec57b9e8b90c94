# Debian's armel, cross-built: see linux-cross.cmake.
set(lfswap_debian_arch armel)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
