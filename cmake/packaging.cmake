# What is installed and how it is packaged: included by CMakeLists.txt once
# the executable lfswap and its stamp command (lfswap_stamp_command) exist.

# What ships is stripped, then stamped: stripping rewrites the file, and a
# stamp taken before it would fail the self-check. The build folder keeps
# the unstripped executable for debugging.
if(WIN32)
  install(TARGETS lfswap RUNTIME DESTINATION .)
  set(lfswap_installed "\${CMAKE_INSTALL_PREFIX}/$<TARGET_FILE_NAME:lfswap>")
else()
  install(TARGETS lfswap RUNTIME DESTINATION bin)
  set(lfswap_installed "\${CMAKE_INSTALL_PREFIX}/bin/$<TARGET_FILE_NAME:lfswap>")
endif()
install(CODE "execute_process(
  COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment \"\$ENV{DESTDIR}${lfswap_installed}\"
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND \"${lfswap_stamp_command}\" \"\$ENV{DESTDIR}${lfswap_installed}\" COMMAND_ERROR_IS_FATAL ANY)")
if(WIN32)
  # The Windows zip: the executable, a README for Windows users and the
  # manual as plain text, both with CR LF line ends.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS doc/README-windows.txt doc/lfswap.1)
  file(READ doc/README-windows.txt lfswap_readme)
  string(REPLACE "\n" "\r\n" lfswap_readme "${lfswap_readme}")
  file(WRITE ${PROJECT_BINARY_DIR}/README.txt "${lfswap_readme}")
  find_program(LFSWAP_GROFF groff)
  if(LFSWAP_GROFF)
    execute_process(COMMAND ${LFSWAP_GROFF} -man -Tascii -P-cbou ${PROJECT_SOURCE_DIR}/doc/lfswap.1
                    OUTPUT_VARIABLE lfswap_manual COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" "\r\n" lfswap_manual "${lfswap_manual}")
    file(WRITE ${PROJECT_BINARY_DIR}/lfswap.txt "${lfswap_manual}")
    install(FILES ${PROJECT_BINARY_DIR}/lfswap.txt DESTINATION .)
  else()
    message(STATUS "No groff: the Windows zip goes without the manual as text")
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
else()
  # Debian wants the manual and the changelog compressed, without a time
  # in the gzip header (-n), so that a build repeats byte for byte.
  foreach(doc lfswap.1 changelog)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${doc}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/doc/${doc} ${PROJECT_BINARY_DIR}/${doc}
      COMMAND gzip -9 -n -f ${PROJECT_BINARY_DIR}/${doc}
      DEPENDS doc/${doc} VERBATIM)
  endforeach()
  add_custom_target(lfswap_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/lfswap.1.gz ${PROJECT_BINARY_DIR}/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/lfswap.1.gz DESTINATION share/man/man1)
  set(lfswap_copyright doc/copyright)
  if(LFSWAP_STATIC_LIBEDIT) # with the licences of what is linked in (cmake/linux-static-libedit.cmake)
    set(lfswap_copyright ${PROJECT_BINARY_DIR}/copyright)
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/changelog.gz ${lfswap_copyright} DESTINATION share/doc/lfswap)
endif()

# Packages (./build.sh package): a Debian package and an RPM natively, a zip for Windows.
set(CPACK_PACKAGE_NAME lfswap)
set(CPACK_PACKAGE_VENDOR "The LFSWAP developers")
# A reserved domain (RFC 2606): the project has no mail host of its own.
set(CPACK_PACKAGE_CONTACT "The LFSWAP developers <lfswap@lfswap.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rewrite a text file with the other line-ending convention")
# The extended description, in lines of at most 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "lfswap turns a UNIX text file (lines ending in LF) into a DOS one (lines"
  "ending in CR LF), and a DOS file into a UNIX one. It tells the input's"
  "convention from its first bytes (or from a word on the command line),"
  "converts chunk by chunk while showing the share done, and keeps the"
  "user's files safe: an input is never its own output, an existing output"
  "chosen in its file dialog is asked about, and every failure is reported"
  "and ends the run with a non-zero exit status. UTF-16 text with a"
  "byte-order mark is converted in its own units.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME lfswap-${PROJECT_VERSION}-win32)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION text)
  # The libraries it really loads (the C++ runtime is linked in), at the
  # versions that dpkg-shlibdeps finds for the symbols it uses.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(lfswap_debian_arch) # a cross build (cmake/linux-cross.cmake)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${lfswap_debian_arch})
  endif()
  # Built against libraries that dpkg does not know (unpacked, not
  # installed), the Depends that tools/cross.sh worked out from their
  # packages' shlibs files.
  set(LFSWAP_DEB_DEPENDS "" CACHE STRING "Depends of the Debian package, where dpkg-shlibdeps cannot find them")
  if(LFSWAP_DEB_DEPENDS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS ${LFSWAP_DEB_DEPENDS})
  endif()

  # The RPM (cpack -G RPM, with Debian's rpm): the same files; its Requires
  # are what rpm finds the executable loads (the C library and libedit: the
  # C++ runtime is linked in), and it provides nothing to link against.
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  if(lfswap_debian_arch) # RPM's names of the cross door's architectures
    set(lfswap_rpm_arch_i386 i686)
    set(lfswap_rpm_arch_arm64 aarch64)
    set(lfswap_rpm_arch_armhf armv7hl)
    set(lfswap_rpm_arch_ppc64el ppc64le)
    set(lfswap_rpm_arch_s390x s390x)
    set(lfswap_rpm_arch_armel armv5tel) # ARMv5TE, soft float, little-endian
    set(lfswap_rpm_arch_mipsel mipsel)
    set(lfswap_rpm_arch_mips64el mips64el)
    set(CPACK_RPM_PACKAGE_ARCHITECTURE ${lfswap_rpm_arch_${lfswap_debian_arch}})
  endif()
  set(CPACK_RPM_PACKAGE_RELEASE 1)
  set(CPACK_RPM_PACKAGE_LICENSE "LicenseRef-all-rights-reserved") # doc/copyright
  set(CPACK_RPM_PACKAGE_GROUP "Applications/Text")
  set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_RPM_PACKAGE_SUMMARY "Rewrite a text file with the other line-ending convention")
  set(CPACK_RPM_PACKAGE_AUTOREQ yes)
  set(CPACK_RPM_PACKAGE_AUTOPROV no)
  set(CPACK_RPM_USER_FILELIST "%doc /usr/share/doc/lfswap/changelog.gz" "%license /usr/share/doc/lfswap/copyright")
  # The system's folders belong to the system's packages.
  list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1)
  # Made again byte for byte: the release's time for the build and every
  # file (a file older than it is not clamped, so every file is touched),
  # no build host, no build-id links; and nothing else done to the files
  # after they are installed (rpm's own strip would undo the stamp of the
  # self-check, which covers the executable's bytes).
  string(JOIN "\n" CPACK_RPM_SPEC_MORE_DEFINE
    "%define packager ${CPACK_PACKAGE_CONTACT}"
    "%define _buildhost reproducible"
    "%define use_source_date_epoch_as_buildtime 1"
    "%define clamp_mtime_to_source_date_epoch 1"
    "%define _build_id_links none"
    "%define __os_install_post test -z $SOURCE_DATE_EPOCH || find %{buildroot} -exec touch -h -d @$SOURCE_DATE_EPOCH {} +"
    "%define debug_package %{nil}")
  # RPM's changelog, from doc/changelog's newest entry.
  file(READ doc/changelog lfswap_changelog)
  string(REGEX MATCH "\n -- ([^\n]*>)  ([A-Z][a-z][a-z]), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+)" lfswap_signed
         "${lfswap_changelog}")
  set(lfswap_rpm_changelog "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${CMAKE_MATCH_3} ${CMAKE_MATCH_5} ${CMAKE_MATCH_1} - ${PROJECT_VERSION}-1")
  string(REGEX REPLACE "\n -- .*" "" lfswap_entry "${lfswap_changelog}")
  string(FIND "${lfswap_entry}" "\n" lfswap_title_end) # the title line goes
  string(SUBSTRING "${lfswap_entry}" ${lfswap_title_end} -1 lfswap_entry)
  string(REGEX REPLACE "\n    " " " lfswap_entry "${lfswap_entry}")
  string(REGEX REPLACE "\n  \\* " "\n- " lfswap_entry "${lfswap_entry}")
  string(STRIP "${lfswap_entry}" lfswap_entry)
  file(WRITE ${PROJECT_BINARY_DIR}/rpm-changelog "${lfswap_rpm_changelog}\n${lfswap_entry}\n")
  set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm-changelog)
endif()
include(CPack)
