# Cross build for Linux on another Debian architecture with Debian's cross
# compilers; the including toolchain file sets lfswap_debian_arch. The
# target's libraries (libedit, GoogleTest) come from its multiarch folder
# (/usr/lib/TRIPLET), or, where its C library cannot be installed beside
# the host's, from a sysroot that ./build.sh cross unpacked: the variable
# LFSWAP_SYSROOT, or in the environment. Its programs run here through
# qemu-user and binfmt_misc, as if native (i386 natively).
set(CMAKE_SYSTEM_NAME Linux)
set(lfswap_triplet_i386 i686-linux-gnu)
set(lfswap_multiarch_i386 i386-linux-gnu)
set(lfswap_processor_i386 i686)
set(lfswap_triplet_arm64 aarch64-linux-gnu)
set(lfswap_processor_arm64 aarch64)
set(lfswap_triplet_armhf arm-linux-gnueabihf)
set(lfswap_processor_armhf armv7l)
set(lfswap_triplet_ppc64el powerpc64le-linux-gnu)
set(lfswap_processor_ppc64el ppc64le)
set(lfswap_triplet_s390x s390x-linux-gnu)
set(lfswap_processor_s390x s390x)
set(lfswap_triplet ${lfswap_triplet_${lfswap_debian_arch}})
set(lfswap_multiarch ${lfswap_triplet})
if(DEFINED lfswap_multiarch_${lfswap_debian_arch})
  set(lfswap_multiarch ${lfswap_multiarch_${lfswap_debian_arch}})
endif()
set(CMAKE_SYSTEM_PROCESSOR ${lfswap_processor_${lfswap_debian_arch}})
set(CMAKE_C_COMPILER ${lfswap_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${lfswap_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${lfswap_multiarch})

if(NOT LFSWAP_SYSROOT AND DEFINED ENV{LFSWAP_SYSROOT})
  set(LFSWAP_SYSROOT $ENV{LFSWAP_SYSROOT})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LFSWAP_SYSROOT)
if(LFSWAP_SYSROOT)
  set(CMAKE_SYSROOT ${LFSWAP_SYSROOT})
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${LFSWAP_SYSROOT})
  set(ENV{PKG_CONFIG_LIBDIR} ${LFSWAP_SYSROOT}/usr/lib/${lfswap_multiarch}/pkgconfig:${LFSWAP_SYSROOT}/usr/share/pkgconfig)
  set(CMAKE_FIND_ROOT_PATH ${LFSWAP_SYSROOT})
else()
  set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${lfswap_multiarch}/pkgconfig:/usr/share/pkgconfig)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
