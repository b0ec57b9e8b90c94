# Debian's arm64, cross-built: see linux-cross.cmake.
set(lfswap_debian_arch arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
