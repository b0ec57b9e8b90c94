# The kernel sets built for the target CPU, as the list in
# converter/kernels/sets.def gives them: each set's file built for its own
# instruction set (kernels.cpp picks at run time), the SWAR set's always.
# Sets lfswap_kernel_sets (their names: bench/ and tests/ build and run
# one of each) and defines LFSWAP_<ARCH>_KERNELS=1 for every file that
# links lfswap_core, where the target's architecture has sets of its own.
set(lfswap_sets_file ${PROJECT_SOURCE_DIR}/converter/kernels/sets.def)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${lfswap_sets_file})
file(STRINGS ${lfswap_sets_file} lfswap_set_rows REGEX "^LFSWAP_(ARCH|SET)\\(")

set(lfswap_kernel_sets "")
set(lfswap_built_arches ANY)
foreach(lfswap_row IN LISTS lfswap_set_rows)
  if(lfswap_row MATCHES "^LFSWAP_ARCH\\(([A-Z0-9_]+), *\"([^\"]*)\"\\)$")
    set(lfswap_arch ${CMAKE_MATCH_1})
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "${CMAKE_MATCH_2}")
      list(APPEND lfswap_built_arches ${lfswap_arch})
      target_compile_definitions(lfswap_core PUBLIC LFSWAP_${lfswap_arch}_KERNELS=1)
    endif()
  elseif(lfswap_row MATCHES "^LFSWAP_SET\\(([a-z0-9_]+), *([A-Z0-9_]+), *[0-9]+, *[0-9]+, *[a-z0-9_]+, *\"[^\"]*\", *\"([^\"]*)\"\\)$")
    set(lfswap_set ${CMAKE_MATCH_1})
    set(lfswap_arch ${CMAKE_MATCH_2})
    separate_arguments(lfswap_flags UNIX_COMMAND "${CMAKE_MATCH_3}")
    if(NOT lfswap_arch IN_LIST lfswap_built_arches)
      continue()
    endif()
    if(lfswap_arch STREQUAL "X86" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
      # 32-bit Windows calls in with a stack aligned to 4 bytes only; a vector
      # spilled with an aligned move would fault there (Wine forgives it,
      # Windows does not). Each entry point realigns its own frame.
      list(APPEND lfswap_flags -mstackrealign)
    endif()
    if(lfswap_set STREQUAL "avx512" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # GCC 12's AVX-512 extract intrinsics start from an "undefined" vector and
      # then warn that it may be used uninitialised; it is not.
      list(APPEND lfswap_flags -Wno-maybe-uninitialized)
    endif()
    if(lfswap_set STREQUAL "neon")
      if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
        list(APPEND lfswap_flags -mfpu=neon) # armhf: its baseline lacks NEON
        include(CheckCXXSourceCompiles)
        check_cxx_source_compiles("#if !defined(__ARM_PCS_VFP) || __ARM_ARCH < 7\n#error\n#endif\nint main() {}"
                                  LFSWAP_ARM_HARD_FLOAT_V7)
        if(NOT LFSWAP_ARM_HARD_FLOAT_V7)
          # armel: ARMv5TE and the soft-float calling convention. No ARM before
          # v7 has NEON; softfp lets the file use the FPU's registers inside
          # while it is called (and calls) as soft-float code is.
          list(APPEND lfswap_flags -march=armv7-a -mfloat-abi=softfp)
        endif()
      endif()
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # GCC works out where the hit-by-hit loop leaves the output as a count
        # of the block's hits, which NEON takes five instructions to make, where
        # the loop's own pointer is one add away: a tenth of a typical block.
        list(APPEND lfswap_flags -fno-tree-scev-cprop)
      endif()
    endif()
    set(lfswap_file converter/kernels/${lfswap_set}.cpp)
    get_target_property(lfswap_core_sources lfswap_core SOURCES)
    if(NOT lfswap_file IN_LIST lfswap_core_sources)
      target_sources(lfswap_core PRIVATE ${lfswap_file})
    endif()
    if(lfswap_flags)
      set_source_files_properties(${lfswap_file} PROPERTIES COMPILE_OPTIONS "${lfswap_flags}")
    endif()
    list(APPEND lfswap_kernel_sets ${lfswap_set})
  else()
    message(FATAL_ERROR "converter/kernels/sets.def: a row this file cannot read: ${lfswap_row}")
  endif()
endforeach()
