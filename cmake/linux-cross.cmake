# Cross build for Linux on another Debian architecture with Debian's cross
# compilers; the including toolchain file sets lfswap_debian_arch. The
# compiler brings the target's C and C++ libraries to link with; the
# others (libedit, GoogleTest) come from the target's multiarch folder
# (/usr/lib/TRIPLET), or, where its C library cannot be installed beside
# the host's, from its packages unpacked into a folder of their own
# (LFSWAP_SYSROOT, a variable or in the environment; ./build.sh cross makes
# it). Its programs run here through binfmt_misc and qemu-user, as if native
# (i386 natively); from such a folder they need QEMU_LD_PREFIX set to it.
set(CMAKE_SYSTEM_NAME Linux)
set(lfswap_triplet_i386 i686-linux-gnu)
set(lfswap_multiarch_i386 i386-linux-gnu)
set(lfswap_processor_i386 i686)
set(lfswap_triplet_arm64 aarch64-linux-gnu)
set(lfswap_processor_arm64 aarch64)
set(lfswap_triplet_armhf arm-linux-gnueabihf)
set(lfswap_processor_armhf armv7l)
set(lfswap_triplet_armel arm-linux-gnueabi)
set(lfswap_processor_armel armv5tel)
set(lfswap_triplet_ppc64el powerpc64le-linux-gnu)
set(lfswap_processor_ppc64el ppc64le)
set(lfswap_triplet_s390x s390x-linux-gnu)
set(lfswap_processor_s390x s390x)
set(lfswap_triplet_mipsel mipsel-linux-gnu)
set(lfswap_processor_mipsel mips)
set(lfswap_triplet_mips64el mips64el-linux-gnuabi64)
set(lfswap_processor_mips64el mips64)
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
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${LFSWAP_SYSROOT})
  set(ENV{PKG_CONFIG_LIBDIR} ${LFSWAP_SYSROOT}/usr/lib/${lfswap_multiarch}/pkgconfig)
  set(CMAKE_FIND_ROOT_PATH ${LFSWAP_SYSROOT})
  # What those libraries need in turn is found there too.
  set(CMAKE_EXE_LINKER_FLAGS_INIT
      "-Wl,-rpath-link,${LFSWAP_SYSROOT}/usr/lib/${lfswap_multiarch}:${LFSWAP_SYSROOT}/lib/${lfswap_multiarch}")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT ${CMAKE_EXE_LINKER_FLAGS_INIT})
  # No run path to that folder in what is built: qemu-user finds the
  # libraries there through QEMU_LD_PREFIX, and the install step would
  # leave the path's length in the package (it blanks a run path in place).
  set(CMAKE_SKIP_BUILD_RPATH ON)
else()
  set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${lfswap_multiarch}/pkgconfig:/usr/share/pkgconfig)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
