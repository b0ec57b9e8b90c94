# Debian's s390x, cross-built: see linux-cross.cmake.
set(lfswap_debian_arch s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
