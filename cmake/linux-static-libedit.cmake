# libedit linked into the executable (-DLFSWAP_STATIC_LIBEDIT=ON: the RPMs),
# with what Debian's libedit needs in turn: its terminal library (libtinfo),
# libbsd (strlcpy, vis) and libmd, which libbsd uses. Debian names its
# libedit libedit.so.2 where other distributions have upstream's
# libedit.so.0, so a package that loads it installs on Debian alone; linked
# in, the executable loads the C library only. Sets lfswap_libedit_archives,
# the archives in link order; pkg-config (already asked for libedit) gives
# the headers. A cross build finds the target's archives in its multiarch
# folder or its unpacked packages, as it finds libedit itself.
set(lfswap_libedit_archives)
foreach(lib edit tinfo bsd md)
  find_library(LFSWAP_LIB${lib}_ARCHIVE lib${lib}.a REQUIRED)
  list(APPEND lfswap_libedit_archives ${LFSWAP_LIB${lib}_ARCHIVE})
endforeach()

# Their licences travel with them: the package's copyright file is ours
# followed by each library's Debian copyright file (the target's, where its
# packages were unpacked: the cross build's root comes first).
set(lfswap_linked_in libedit2 libtinfo6 libbsd0 libmd0)
set(lfswap_linked_in_libedit2 libedit)
set(lfswap_linked_in_libtinfo6 "ncurses' terminal library")
set(lfswap_linked_in_libbsd0 libbsd)
set(lfswap_linked_in_libmd0 libmd)
file(READ ${PROJECT_SOURCE_DIR}/doc/copyright lfswap_copyright_text)
foreach(pkg IN LISTS lfswap_linked_in)
  find_file(LFSWAP_${pkg}_COPYRIGHT copyright PATHS /usr/share/doc/${pkg} NO_DEFAULT_PATH REQUIRED)
  file(READ ${LFSWAP_${pkg}_COPYRIGHT} text)
  string(APPEND lfswap_copyright_text
         "\n-- ${lfswap_linked_in_${pkg}}, linked into lfswap: the copyright file of Debian's package ${pkg} --\n\n${text}")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/copyright)
file(WRITE ${PROJECT_BINARY_DIR}/copyright "${lfswap_copyright_text}")
