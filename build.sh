#!/usr/bin/env bash
# ./build.sh [PART]: the parts are listed in usage() below. Each CMake build
# is a preset of CMakePresets.json (cmake --list-presets), each suite a
# test preset, but the mutation run's and the package check's build of the
# unpacked tarball (plain cmake, as a user or a distribution builds); what
# is not CMake's has a script of its own under tools/.
# As root on Debian it installs the packages its part needs first
# (tools/install-packages.sh); elsewhere it says once which are missing.
set -euo pipefail
cd "$(dirname "$0")"

usage() {
  cat >&2 <<'USAGE'
./build.sh demo      build lfswap only and convert the bundled sample
./build.sh test      build everything and run every suite (every part below but coverage, mutate, reproduce)
./build.sh native    the native suite only
./build.sh lint      clang-tidy (.clang-tidy) and cppcheck over the product files
./build.sh asan      the native suite under AddressSanitizer and UBSan
./build.sh fuzz      libFuzzer for LFSWAP_FUZZ_SECONDS (60) seconds
./build.sh windows   the Windows builds and their suite under Wine
./build.sh cross [ARCH...]  Linux on other architectures (i386 arm64 armhf ppc64el s390x
                     armel mipsel mips64el):
                     each cross-built, its suite run under qemu-user (i386 natively)
./build.sh package   the source tarball, the Debian package, the RPM and the Windows zip,
                     checked, in build-dist/
./build.sh coverage  the native suite in a gcov build, and gcovr's report of the product files
./build.sh mutate [N] N mutants (60) of the product files, each rebuilt and put to the native suite
./build.sh reproduce the packages of the commit checked out, built in two clones
                     under another umask, time zone and locale, compared byte for byte
USAGE
  exit 2
}
# Every skipped case, a reason a line, from every part (tools/common.sh).
LFSWAP_SKIP_LOG=$(mktemp)
export LFSWAP_SKIP_LOG
trap 'rm -f "$LFSWAP_SKIP_LOG"' EXIT
source tools/common.sh

part=${1:-test}
cross_arches=("${all_cross_arches[@]}")
if [ "$part" = cross ] && [ $# -gt 1 ]; then
  cross_arches=("${@:2}")
fi
# The parts of tools/packages.txt that a step needs.
case "$part" in
demo) needed=(build) ;;
test) needed=(build native lint fuzz windows package cross "${cross_arches[@]/#/cross-}") ;;
cross) needed=(build cross "${cross_arches[@]/#/cross-}") ;;
lint) needed=(build lint) ;;
asan) needed=(build native) ;;
windows) needed=(build native windows) ;;
package) needed=(build package) ;;
native | fuzz) needed=(build "$part") ;;
reproduce) needed=(--no-recommends reproduce) ;; # each clone's package part installs the rest
coverage) needed=(build native coverage) ;;
mutate) needed=(build native mutate) ;;
*) usage ;;
esac
tools/install-packages.sh "${needed[@]}"

# The count of skipped cases by reason. As root on Debian this script
# installs every package a case needs: a case skipped for one ("missing:")
# is then a fault of the set-up, and fails the run.
report_skips() {
  if [ ! -s "$skip_log" ]; then
    echo "== no case was skipped"
    return 0
  fi
  echo "== skipped cases, by reason"
  sort "$skip_log" | uniq -c | sort -rn
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null && grep -q '^missing:' "$skip_log"; then
    echo "FAILED: cases were skipped for packages or tools that this script installs" >&2
    return 1
  fi
}

native_build() { # [--target T]: everything native, or T alone
  configure native
  cmake --build --preset native "$@"
}
native_suite() {
  echo "== the native suite"
  ctest --preset native -j"$(nproc)"
  skips_in build/Testing/Temporary/LastTest.log
}

# The whole native suite once more with AddressSanitizer and UBSan; any
# finding ends the run (-fno-sanitize-recover).
sanitizer_suite() {
  echo "== the native suite under AddressSanitizer + UndefinedBehaviorSanitizer"
  configure asan
  cmake --build --preset asan
  ctest --preset asan -j"$(nproc)"
  skips_in build-asan/Testing/Temporary/LastTest.log
}

# libFuzzer over detection, every kernel and the chunk loop, for a fixed
# time from the checked-in seeds (tests/fuzz/CMakeLists.txt).
fuzz_run() {
  if ! command -v clang++ >/dev/null; then
    skipped "missing: clang, for the fuzz run (apt-get install clang libclang-rt-14-dev)"
    return 0
  fi
  echo "== fuzzing for ${LFSWAP_FUZZ_SECONDS:-60} s"
  configure fuzz
  cmake --build --preset fuzz
  if ! ctest --preset fuzz -V > build-fuzz/fuzz.log 2>&1; then
    tail -n 60 build-fuzz/fuzz.log
    echo "FAILED: the fuzzer found a fault; the input is in build-fuzz/findings/" >&2
    return 1
  fi
  grep -oE "(Done [0-9]+ runs|stat::number_of_executed_units|stat::average_exec_per_sec).*" build-fuzz/fuzz.log
}

# The instructions a byte of every kernel set under qemu-user against
# bench/counts.txt (bench/COUNTS.md): a figure more than 5 % above its row
# fails. amd64, and the other architectures where the cross part built
# them in this run (it needs binfmt_misc): a build-cross/ARCH left from
# another run is not this commit's.
count_check() {
  if ! command -v qemu-x86_64-static >/dev/null; then
    skipped "missing: qemu-user-static, for the instruction counts (apt-get install qemu-user-static)"
    return 0
  fi
  local arches=(amd64)
  ! binfmt_ready || arches+=("${cross_arches[@]}")
  bench/count.sh --check "${arches[@]}"
}

case "$part" in
demo)
  configure native
  cmake --build --preset demo # the tool and its manual, which cmake --install installs
  mkdir -p build/demo
  build/lfswap examples/sample-unix.txt build/demo/sample-dos.txt
  echo
  echo "Converted examples/sample-unix.txt (LF) into build/demo/sample-dos.txt (CR LF)."
  ;;
test)
  native_build
  native_suite
  tools/lint.sh
  sanitizer_suite
  fuzz_run
  tools/windows.sh
  tools/cross.sh "${cross_arches[@]}"
  count_check
  tools/packages.sh make >/dev/null
  tools/packages.sh check
  tools/packages.sh again
  report_skips
  echo "== every part passed"
  ;;
native) native_build && native_suite ;;
lint) tools/lint.sh ;;
coverage) tools/coverage.sh ;;
mutate) python3 tools/mutate.py "${2:-60}" ;;
asan) sanitizer_suite ;;
fuzz) fuzz_run ;;
windows) native_build && tools/windows.sh ;;
cross) native_build --target lfswap_stamp && tools/cross.sh "${cross_arches[@]}" && report_skips ;;
package) tools/packages.sh make && tools/packages.sh check ;;
reproduce) tools/packages.sh reproduce ;;
esac
