#!/usr/bin/env bash
# ./build.sh [demo|test|native|lint|asan|fuzz|windows|cross|package|reproduce|coverage|mutate]: the parts are
# listed in usage() below. As root on Debian it installs the packages its
# part needs first (tools/install-packages.sh); elsewhere it says once which
# are missing.
set -euo pipefail
cd "$(dirname "$0")"

usage() {
  cat >&2 <<'USAGE'
./build.sh demo      build lfswap only and convert the bundled sample
./build.sh test      build everything and run every suite (all of the below)
./build.sh native    the native suite only
./build.sh lint      clang-tidy (.clang-tidy) and cppcheck over the product files
./build.sh asan      the native suite under AddressSanitizer and UBSan
./build.sh fuzz      libFuzzer for LFSWAP_FUZZ_SECONDS (60) seconds
./build.sh windows   the Windows builds and their suite under Wine
./build.sh cross [ARCH...]  Linux on other architectures (i386 arm64 armhf ppc64el s390x):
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
part=${1:-test}
cross_arches=(i386 arm64 armhf ppc64el s390x)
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

build=build # the native build, which the others use (its stamp tool, its suites)

# One build folder: `configure DIR [cmake options]`, warnings as errors,
# a Release build unless the options say otherwise; `configure_windows DIR
# ARCH [options]` the same with mingw-w64 for ARCH (i686, x86_64), stamped
# by the native build's stamp tool.
configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DLFSWAP_WERROR=ON -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
}
configure_windows() {
  local dir=$1 arch=$2 toolchain=()
  shift 2
  # The toolchain is read by the first configure only; given again, CMake
  # warns on every run that it was not used.
  [ -f "$dir/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake")
  configure "$dir" "${toolchain[@]}" -DLFSWAP_STAMP_TOOL="$PWD/$build/lfswap_stamp" "$@"
}

# Whether this machine runs the 32-bit Windows tool under Wine: its
# self-check passes and, with no words, it ends with its usage (status 6).
# Asked once; a kernel without 32-bit program support (Wine's 32-bit loader
# is one) cannot.
runs_pe32="" pe32_status=""
runs_32_bit_windows() {
  if [ -z "$runs_pe32" ]; then
    runs_pe32=no
    local exe=build-win/lfswap.exe
    [ -x "$exe" ] || exe=build-dist/win32/lfswap.exe
    if command -v wine >/dev/null && [ -x "$exe" ]; then
      local rc=0
      mkdir -p build-win
      WINEDEBUG=-all WINEPREFIX="$PWD/build-win/wineprefix" wine "$exe" >/dev/null 2>&1 || rc=$?
      [ "$rc" = 6 ] && runs_pe32=yes
      pe32_status=$rc
    fi
  fi
  [ "$runs_pe32" = yes ]
}

# Every case skipped, a reason a line: the suites' own (GoogleTest prints
# "file:line: Skipped" and the reason on the next line) and this script's.
skip_log=$(mktemp)
trap 'rm -f "$skip_log"' EXIT
skipped() {
  echo "SKIPPED $*"
  echo "$*" >> "$skip_log"
}
skips_in() { awk '/: Skipped$/ { if ((getline reason) > 0) print reason }' "$@" >> "$skip_log"; }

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

# The whole native suite once more with AddressSanitizer and UBSan; any
# finding ends the run (-fno-sanitize-recover).
sanitizer_suite() {
  echo "== the native suite under AddressSanitizer + UndefinedBehaviorSanitizer"
  configure build-asan -DLFSWAP_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build-asan
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
  skips_in build-asan/Testing/Temporary/LastTest.log
}

# libFuzzer over detection, every kernel and the chunk loop, for a fixed
# time from the checked-in seeds.
fuzz_run() {
  if ! command -v clang++ >/dev/null; then
    skipped "missing: clang, for the fuzz run (apt-get install clang libclang-rt-14-dev)"
    return 0
  fi
  echo "== fuzzing for ${LFSWAP_FUZZ_SECONDS:-60} s"
  CC=clang CXX=clang++ configure build-fuzz -DLFSWAP_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build-fuzz --target lfswap_fuzz
  mkdir -p build-fuzz/corpus build-fuzz/findings
  if ! build-fuzz/tests/fuzz/lfswap_fuzz -max_total_time="${LFSWAP_FUZZ_SECONDS:-60}" -close_fd_mask=1 -print_final_stats=1 \
      -artifact_prefix=build-fuzz/findings/ build-fuzz/corpus tests/fuzz/corpus > build-fuzz/fuzz.log 2>&1; then
    tail -n 60 build-fuzz/fuzz.log
    echo "FAILED: the fuzzer found a fault; the input is in build-fuzz/findings/" >&2
    return 1
  fi
  grep -E "^Done|number_of_executed_units|average_exec_per_sec" build-fuzz/fuzz.log
}

# Every Windows executable must start on a bare Windows: a DLL it lacks ends
# it in the loader (status 0xC0000135) before it prints a word.
only_system_dlls() {
  local exe dlls
  for exe in "$1"/lfswap.exe "$1"/tests/*.exe; do
    dlls=$("$2" -p "$exe" | awk '/DLL Name:/ { print $3 }' |
      grep -viE '^(kernel32|user32|comdlg32|msvcrt|advapi32)\.dll$' || true)
    if [ -n "$dlls" ]; then
      echo "$exe needs DLLs that Windows does not have: $dlls" >&2
      return 1
    fi
  done
}

# Wine starts helpers when a run first needs them (the services, and the
# desktop process user32 asks for), and they inherit that run's output pipes,
# holding them open for seconds after it ends. Start them here on /dev/null
# and keep them for the whole suite: a persistent server, and a cmd.exe
# reading a FIFO held open on fd 9, which keeps the desktop from going idle.
wine_helpers_up() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -p </dev/null >/dev/null 2>&1
  rm -f "$WINEPREFIX/keep" && mkfifo "$WINEPREFIX/keep"
  "$1" cmd.exe <"$WINEPREFIX/keep" >/dev/null 2>&1 9>&- &
  exec 9>"$WINEPREFIX/keep"
  "$1" "$2" </dev/null >/dev/null 2>&1 9>&- || true
}

wine_helpers_down() {
  exec 9>&-
  wineserver -k >/dev/null 2>&1 || true
}

# The kernel tests inside a Windows build (build-win: the PE32, build-win64),
# for every kernel set this CPU has: GoogleTest needs the compilers of the
# POSIX thread model, so they have a build folder of their own.
windows_kernel_tests() {
  local arch=i686 dir status=0
  [ "$1" = build-win64 ] && arch=x86_64
  dir=build-kernels-$arch
  configure_windows "$dir" "$arch" -DLFSWAP_MINGW_THREADS=posix
  cmake --build "$dir" --target lfswap_kernel_tests
  echo "== the kernel tests in $dir/tests/lfswap_kernel_tests.exe under $2"
  "$2" "$dir/tests/lfswap_kernel_tests.exe" --gtest_brief=1 > "$dir/kernel-tests.log" 2>&1 || status=$?
  cat "$dir/kernel-tests.log"
  skips_in "$dir/kernel-tests.log"
  return "$status"
}

# The PE32 built and checked: a 32-bit console executable that needs no DLL
# Windows lacks.
build_pe32() {
  configure_windows build-win i686
  cmake --build build-win
  local kind
  kind=$(file build-win/lfswap.exe)
  echo "$kind"
  case "$kind" in
    *"PE32 executable (console) Intel 80386"*) ;;
    *) echo "build-win/lfswap.exe is not a 32-bit console executable" >&2; return 1 ;;
  esac
  only_system_dlls build-win i686-w64-mingw32-objdump
}

# Which build the suite runs and under which Wine (win, runner): the PE32,
# or where this kernel cannot start 32-bit programs the 64-bit build of the
# same sources. Fails when neither can run.
pick_windows_build() {
  win=build-win runner=wine
  export WINEPREFIX="$PWD/build-win/wineprefix"
  runs_32_bit_windows && return 0
  [ -x /usr/lib/wine/wine64 ] && command -v x86_64-w64-mingw32-g++ >/dev/null || return 1
  echo "NOTE: this machine cannot run the 32-bit build (wine exited $pe32_status: no 32-bit program"
  echo "      support in this kernel); the suite runs against the 64-bit Windows build instead."
  # Called as a condition, where set -e does not hold: each step checked.
  configure_windows build-win64 x86_64 && cmake --build build-win64 &&
    only_system_dlls build-win64 x86_64-w64-mingw32-objdump || exit 1
  win=build-win64 runner=/usr/lib/wine/wine64
  export WINELOADER=$runner WINEPREFIX="$PWD/build-win64/wineprefix"
  "$runner" wineboot -i >/dev/null 2>&1 || true
}

# A virtual display of its own, so that the common dialog is a real window,
# which the suite drives with xdotool and reads through xclip. Sets DISPLAY
# and xvfb_pid, and no_dialog=1 where it cannot be had (or with
# LFSWAP_WINDOWS_DIALOGS=0): the dialog cases then skip.
start_display() {
  local n
  no_dialog=1 xvfb_pid=""
  [ "${LFSWAP_WINDOWS_DIALOGS:-1}" != 0 ] && command -v Xvfb >/dev/null && command -v xdotool >/dev/null &&
    command -v xclip >/dev/null || return 0
  for n in $(seq 90 120); do [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break; done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do DISPLAY=":$n" xdotool getdisplaygeometry >/dev/null 2>&1 && no_dialog=0 && break; sleep 0.1; done
  [ "$no_dialog" = 0 ] && export DISPLAY=":$n"
  return 0
}

# The native end-to-end suite against the Windows build's executables.
run_windows_suite() {
  if [ "$no_dialog" = 0 ]; then
    echo "== end-to-end suite against $win/lfswap.exe under $runner, dialogs on the display $DISPLAY"
  else
    echo "== end-to-end suite against $win/lfswap.exe under $runner (no display: dialogs unavailable;"
    echo "   they need Xvfb, xdotool and xclip: apt-get install xvfb xdotool xclip)"
  fi
  local status=0
  wine_helpers_up "$runner" "$win/lfswap.exe"
  LFSWAP_TEST_RUNNER="$runner" \
  LFSWAP_TEST_EXE="$PWD/$win/lfswap.exe" \
  LFSWAP_TEST_FIXED_DATE_EXE="$PWD/$win/tests/lfswap_fixed_date.exe" \
  LFSWAP_TEST_UNSTAMPED_EXE="$PWD/$win/tests/lfswap_unstamped.exe" \
  LFSWAP_TEST_PROBE_EXE="$PWD/$win/tests/lfswap_generic_probe.exe" \
  LFSWAP_TEST_ANSI_EXE="$PWD/$win/tests/lfswap_ansi.exe" \
  LFSWAP_TEST_NO_DIALOG=$no_dialog \
  LFSWAP_TEST_SCREENSHOT="$PWD/$win/dialog.png" \
    "$build/tests/lfswap_e2e_tests" 9>&- > "$win/e2e.log" 2>&1 || status=$?
  cat "$win/e2e.log"
  skips_in "$win/e2e.log"
  wine_helpers_down
  return "$status"
}

# The Windows tool: a 32-bit console executable cross-built with mingw-w64,
# the end-to-end suite run against it under Wine, and the kernel tests in
# its build. A subshell: Wine's settings (WINEPREFIX, WINELOADER, WINEDEBUG)
# and the display end with it.
windows_part() (
  if ! command -v i686-w64-mingw32-g++ >/dev/null || ! command -v wine >/dev/null; then
    skipped "missing: g++-mingw-w64-i686 and wine, for the Windows part"
    exit 0
  fi
  build_pe32
  export WINEDEBUG=-all
  if ! pick_windows_build; then
    skipped "the Windows suite: wine cannot run build-win/lfswap.exe (exit $pe32_status)"
    exit 0
  fi
  start_display
  trap '[ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true' EXIT
  status=0
  run_windows_suite || status=$?
  windows_kernel_tests "$win" "$runner" || status=$?
  exit "$status"
)

# The release's time, which the packages carry (the version stamp, every
# time in the archives): the caller's SOURCE_DATE_EPOCH, else the last
# commit's, else, in a source tree without git, doc/changelog's newest
# entry, as dpkg-buildpackage takes it.
release_epoch() {
  if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    echo "$SOURCE_DATE_EPOCH"
  elif [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$PWD" ]; then
    git log -1 --format=%ct
  else
    date -d "$(sed -n 's/^ -- .*>  //p' doc/changelog | head -n 1)" +%s
  fi
}

# The source tarball DIST/lfswap-VERSION.tar.gz: the files of the commit
# checked out (git archive: not what the work tree may have changed), under
# lfswap-VERSION/, with the release's time, root as owner, modes 0644 and
# 0755 and names in order, gzip without a time or name: the same bytes
# from any clone. An unpacked tarball has no git to say which files are
# the release's: there it is not made, and its SHA256SUMS lists the rest.
source_tarball() {
  local dist=$1 version name tree
  version=$(sed -n 's/^project(lfswap VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  name=lfswap-$version
  if [ "$(git rev-parse --show-toplevel 2>/dev/null)" != "$PWD" ]; then
    echo "(not a git checkout: no source tarball, which is made from the commit's files)"
    return 0
  fi
  tree=$(mktemp -d)
  git archive --format=tar --prefix="$name/" HEAD | tar -x -C "$tree" || { rm -rf "$tree"; return 1; }
  (cd "$tree" && LC_ALL=C tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --mode='u=rwX,go=rX' --format=gnu -cf - "$name") | gzip -9 -n > "$dist/$name.tar.gz"
  local status=$?
  rm -rf "$tree"
  return "$status"
}

# The packages, in build folders of their own under DIST (build-dist): the
# source tarball, a Debian package of the native build (DIST/native), an
# RPM of a build with libedit linked in (DIST/rpm, where rpmbuild is) and
# a zip of the 32-bit Windows build (DIST/win32, when mingw-w64 is here),
# all copied to DIST with their SHA256SUMS. Built at the release's time, in
# UTC, with modes that do not follow the umask: two runs of one commit give
# the same bytes (./build.sh reproduce).
make_packages() {
  local dist=${1:-build-dist}
  (
    # CPack makes the archives' folders and its own members with the
    # builder's umask: under 077 the .deb's /usr would be 0700.
    umask 022
    export SOURCE_DATE_EPOCH TZ=UTC
    SOURCE_DATE_EPOCH=$(release_epoch)
    mkdir -p "$dist"
    source_tarball "$dist" || exit 1
    configure "$dist/native" -DBUILD_TESTING=OFF -DLFSWAP_BENCH=OFF
    cmake --build "$dist/native"
    (cd "$dist/native" && cpack -G DEB > cpack.log 2>&1) || { cat "$dist/native/cpack.log"; exit 1; }
    cp "$dist"/native/lfswap_*.deb "$dist/"
    if command -v rpmbuild >/dev/null; then
      # A build of their own: libedit linked in (cmake/linux-static-libedit.cmake).
      configure "$dist/rpm" -DBUILD_TESTING=OFF -DLFSWAP_BENCH=OFF -DLFSWAP_STATIC_LIBEDIT=ON
      cmake --build "$dist/rpm"
      (cd "$dist/rpm" && cpack -G RPM > cpack.log 2>&1) || { cat "$dist/rpm/cpack.log"; exit 1; }
      cp "$dist"/rpm/lfswap-*.rpm "$dist/"
    fi
    if command -v i686-w64-mingw32-g++ >/dev/null; then
      configure_windows "$dist/win32" i686 -DBUILD_TESTING=OFF -DLFSWAP_BENCH=OFF \
        -DLFSWAP_STAMP_TOOL="$PWD/$dist/native/lfswap_stamp"
      cmake --build "$dist/win32"
      (cd "$dist/win32" && cpack -G ZIP > cpack.log 2>&1) || { cat "$dist/win32/cpack.log"; exit 1; }
      cp "$dist"/win32/lfswap-*-win32.zip "$dist/"
    fi
    cd "$dist" && sha256sum lfswap-*.tar.gz lfswap_*.deb lfswap-*.rpm lfswap-*-win32.zip 2>/dev/null > SHA256SUMS || true
  )
  # What was made (a tree without git makes no tarball; one without rpm or
  # mingw-w64, no RPM or zip).
  ls "$dist"/lfswap-*.tar.gz "$dist"/lfswap_*.deb "$dist"/lfswap-*.rpm "$dist"/lfswap-*-win32.zip "$dist/SHA256SUMS" \
    2>/dev/null || true
}

# What each package holds, checked (tools/check-packages.sh).
check_packages() {
  local runs=no
  runs_32_bit_windows && runs=yes
  LFSWAP_SKIP_LOG="$skip_log" RUNS_PE32=$runs tools/check-packages.sh
}

# The packages made once more in another folder, under another umask, time
# zone and locale, must be the same bytes: a cheap form of ./build.sh
# reproduce (one checkout, no wait) for every test run.
same_packages_again() {
  echo "== the packages made again in build-dist-again: the same bytes"
  rm -rf build-dist-again
  (umask 077 && TZ=Pacific/Kiritimati LANG=C.UTF-8 LC_ALL=C.UTF-8 make_packages build-dist-again >/dev/null)
  if ! cmp build-dist/SHA256SUMS build-dist-again/SHA256SUMS; then
    diff build-dist/SHA256SUMS build-dist-again/SHA256SUMS >&2 || true
    echo "FAILED: two package builds of one checkout differ (./build.sh reproduce shows where)" >&2
    return 1
  fi
  cat build-dist/SHA256SUMS
}

# Two clones of the commit checked out (uncommitted changes are not in
# them), in folders of other names and depths, each running
# ./build.sh package a minute or more after the other began, under umask
# 022 and 077, TZ UTC and Pacific/Kiritimati, LANG C and C.UTF-8; their
# packages compared byte for byte, and where they differ, diffoscope says how.
reproduce() {
  local work start
  work=$(mktemp -d /tmp/lfswap-reproduce.XXXXXX)
  git clone -q . "$work/first"
  git clone -q . "$work/second/one/level/deeper"
  echo "== the packages of $(git rev-parse HEAD), built in $work/first"
  start=$(date +%s)
  (cd "$work/first" && umask 022 && TZ=UTC LANG=C LC_ALL=C ./build.sh package) > "$work/first.log" 2>&1 ||
    { tail -n 30 "$work/first.log"; return 1; }
  sleep $((start + 60 - $(date +%s) > 0 ? start + 60 - $(date +%s) : 0))
  echo "== and in $work/second/one/level/deeper"
  (cd "$work/second/one/level/deeper" && umask 077 && TZ=Pacific/Kiritimati LANG=C.UTF-8 LC_ALL=C.UTF-8 \
    ./build.sh package) > "$work/second.log" 2>&1 || { tail -n 30 "$work/second.log"; return 1; }
  local one=$work/first/build-dist two=$work/second/one/level/deeper/build-dist f status=0
  for f in $(cd "$one" && ls lfswap-*.tar.gz lfswap_*.deb lfswap-*.rpm lfswap-*-win32.zip 2>/dev/null); do
    if cmp -s "$one/$f" "$two/$f"; then
      echo "$f: the same bytes"
    else
      status=1
      echo "$f: the two builds differ"
      if command -v diffoscope >/dev/null; then
        diffoscope --text - "$one/$f" "$two/$f" | head -n 80 || true
      else
        echo "(diffoscope would say where: apt-get install --no-install-recommends diffoscope-minimal)"
      fi
    fi
  done
  cat "$one/SHA256SUMS"
  if [ "$status" = 0 ]; then
    rm -rf "$work"
    echo "== the packages are reproducible"
  else
    echo "FAILED: the packages differ; both builds are kept in $work" >&2
  fi
  return "$status"
}

# ---- Other architectures. Debian's cross compiler for each, its libraries
# (libedit, GoogleTest, the C++ runtime the suites link) from its multiarch
# folder; where its C library cannot be installed beside the host's (a
# security update that reached one architecture first), its packages are
# unpacked into build-cross/sysroot-ARCH instead, which qemu-user is told
# of (QEMU_LD_PREFIX). binfmt_misc runs every target program through
# qemu-user, so the suite starts the target lfswap as it starts the native.
cross_libraries=(libedit-dev libgtest-dev libstdc++6)
# The static libraries are the RPM's (libedit linked in).
cross_sysroot_packages=(libc6 libc-bin libgcc-s1 libstdc++6 libedit2 libedit-dev libbsd0 libmd0 libtinfo6 libgtest-dev
  libbsd-dev libmd-dev libncurses-dev)

binfmt_ready() {
  [ -e /proc/sys/fs/binfmt_misc/register ] ||
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null || return 1
  # Registered when qemu-user-static was installed; again where it was
  # installed before binfmt_misc was mounted (a container).
  [ -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ] || update-binfmts --enable >/dev/null 2>&1 || true
  [ -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]
}

# Sets sysroot: "" when the architecture's libraries are installed here.
cross_libraries_for() {
  local arch=$1 wanted=("${cross_libraries[@]/%/:$1}")
  [ "$arch" = i386 ] && wanted+=(libc6-dbg:i386) # valgrind runs 32-bit programs with it
  local p missing=()
  sysroot=""
  for p in "${wanted[@]}"; do
    [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ] && [ -s "build-cross/sysroot-$arch/shlibs" ] &&
    [ "$(cat "build-cross/sysroot-$arch/packages" 2>/dev/null)" = "${cross_sysroot_packages[*]}" ]; then
    sysroot=$PWD/build-cross/sysroot-$arch # unpacked by an earlier run
  elif [ ${#missing[@]} -gt 0 ]; then
    [ "$(id -u)" = 0 ] || { echo "build.sh: cross $arch needs (as root): apt-get install ${wanted[*]}" >&2; return 1; }
    dpkg --add-architecture "$arch"
    apt-get update -qq -o Acquire::Retries=3 || true
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${wanted[@]}" >/dev/null 2>&1; then
      [ "$arch" != i386 ] || { echo "build.sh: i386 runs natively and needs its libraries installed" >&2; return 1; }
      sysroot=$PWD/build-cross/sysroot-$arch
      echo "== $arch: its C library cannot be installed beside this machine's; its packages unpacked in $sysroot"
      local debs
      debs=$(mktemp -d)
      (cd "$debs" && apt-get download -qq -o APT::Sandbox::User=root "${cross_sysroot_packages[@]/%/:$arch}")
      rm -rf "$sysroot"
      for deb in "$debs"/*.deb; do
        dpkg -x "$deb" "$sysroot"
        dpkg-deb -I "$deb" shlibs 2>/dev/null | grep -v '^udeb:' >> "$sysroot/shlibs" || true
      done
      echo "${cross_sysroot_packages[*]}" > "$sysroot/packages"
      rm -rf "$debs"
    fi
  fi
}

# The Depends of a package built against unpacked libraries, from their
# packages' shlibs files.
depends_from_sysroot() {
  local arch=$1 exe=$PWD/$2 multiarch work
  multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
  work=$(mktemp -d)
  mkdir "$work/debian" && printf 'Source: lfswap\n\nPackage: lfswap\nArchitecture: any\n' > "$work/debian/control"
  (cd "$work" && DEB_HOST_ARCH=$arch dpkg-shlibdeps -l"$sysroot/lib/$multiarch" -l"$sysroot/usr/lib/$multiarch" \
    -L"$sysroot/shlibs" -O "$exe" 2>/dev/null) | sed -n 's/^shlibs:Depends=//p'
  rm -rf "$work"
}

# One architecture: configured, built and its whole suite run in
# build-cross/ARCH, which keeps its lfswap and its Debian package, made
# from that very build as the amd64 one is made: at the release's time, in
# UTC, with modes that do not follow the umask; lintian checks it.
# Where a vector set is chosen at run time, the kernel tests once more on
# an emulated CPU without it: the SWAR set must be chosen and the vector
# set reported skipped (armhf: a Cortex-R5F has VFPv3 but no NEON; s390x:
# qemu's fullest CPU without the vector facility).
declare -A cpu_without_vectors=([armhf]=cortex-r5f [s390x]='max,vx=off')
without_vectors() {
  local arch=$1 dir=$2 cpu=${cpu_without_vectors[$1]:-} out
  [ -n "$cpu" ] || return 0
  out=$(QEMU_CPU=$cpu "$dir/tests/lfswap_unit_tests" --gtest_filter='*Kernels.*BlockEdges*:Kernels.*') || {
    echo "$out"; echo "FAILED: the kernel tests of $arch on a $cpu" >&2; return 1; }
  if ! grep -q 'converters use the swar kernels' <<<"$out" || grep -q '^\[       OK \] .*Edges.*/\(neon\|z13\)' <<<"$out"; then
    echo "$out"; echo "FAILED: on a $cpu, $arch must run the SWAR set and skip the vector one" >&2; return 1
  fi
  echo "on a $cpu: $(grep -o 'converters use the [a-z0-9]* kernels' <<<"$out"); skipped:" \
    "$(grep '^\[  SKIPPED \] AllBuilt' <<<"$out" | sed 's#.*/##; s/ .*//' | sort -u | tr '\n' ' ')"
}

cross_arch() {
  local arch=$1 dir=build-cross/$1 sysroot status=0
  cross_libraries_for "$arch" || return 1
  # Each step checked: called in a list (||), set -e does not hold here.
  (
    umask 022
    export SOURCE_DATE_EPOCH TZ=UTC
    SOURCE_DATE_EPOCH=$(release_epoch)
    export LFSWAP_SYSROOT=$sysroot
    [ -z "$sysroot" ] || export QEMU_LD_PREFIX=$sysroot
    [ -f "$dir/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="cmake/linux-$arch.cmake")
    configure "$dir" "${toolchain[@]}" -DLFSWAP_BENCH=ON -DLFSWAP_STAMP_TOOL="$PWD/$build/lfswap_stamp" || exit 1
    cmake --build "$dir" || exit 1
    echo "== the suite of $arch ($(file -b "$dir/lfswap" | cut -d, -f1,2))"
    ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" > "$dir/suite.log" 2>&1 || status=$?
    grep -E '^[0-9]+% tests passed|\*\*\*(Failed|Skipped)|Errors while' "$dir/suite.log" || true
    skips_in "$dir/Testing/Temporary/LastTest.log"
    [ "$status" = 0 ] || { cat "$dir/suite.log"; exit 1; }
    without_vectors "$arch" "$dir" || exit 1
    [ -z "$sysroot" ] || configure "$dir" -DLFSWAP_DEB_DEPENDS="$(depends_from_sysroot "$arch" "$dir/lfswap")" ||
      exit 1
    rm -f "$dir"/lfswap_*.deb
    (cd "$dir" && DEB_HOST_ARCH=$arch cpack -G DEB > cpack.log 2>&1) || { cat "$dir/cpack.log"; exit 1; }
    local deb
    deb=$(ls "$dir"/lfswap_*_"$arch".deb) || exit 1
    if command -v lintian >/dev/null; then
      lintian --allow-root --fail-on error,warning "$deb" || { echo "FAILED: lintian on $deb" >&2; exit 1; }
    fi
    echo "$deb: $(dpkg-deb -f "$deb" Depends)"
    # Its RPM too, where rpmbuild is (rpm names the architecture its own
    # way), from a build with libedit linked in, whose lfswap must convert.
    if command -v rpmbuild >/dev/null; then
      local rpm_dir=$dir-rpm rpm toolchain=()
      [ -f "$rpm_dir/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="cmake/linux-$arch.cmake")
      configure "$rpm_dir" "${toolchain[@]}" -DBUILD_TESTING=OFF -DLFSWAP_BENCH=OFF -DLFSWAP_STATIC_LIBEDIT=ON \
        -DLFSWAP_STAMP_TOOL="$PWD/$build/lfswap_stamp" && cmake --build "$rpm_dir" > "$rpm_dir.log" || exit 1
      "$rpm_dir/lfswap" examples/sample-unix.txt "$rpm_dir/sample-dos.txt" > /dev/null || exit 1
      rm -f "$dir"/lfswap-*.rpm "$rpm_dir"/lfswap-*.rpm
      (cd "$rpm_dir" && cpack -G RPM > cpack.log 2>&1) || { cat "$rpm_dir/cpack.log"; exit 1; }
      rpm=$(ls "$rpm_dir"/lfswap-*.rpm) && cp "$rpm" "$dir/" && tools/check-packages.sh --rpm "$dir/${rpm##*/}" || exit 1
    fi
  )
}

cross_part() {
  if ! binfmt_ready; then
    skipped "no binfmt_misc with qemu-user here (a container without it?): the other architectures are not built"
    return 0
  fi
  local arch status=0
  for arch in "${cross_arches[@]}"; do
    cross_arch "$arch" || { echo "FAILED: the $arch build or suite" >&2; status=1; }
  done
  return "$status"
}

native_build() { # the tool alone (demo), or everything native
  configure "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
  cmake --build "$build" ${1:+--target "$1"}
}
# The product files as the native build compiles them (its compile
# database): clang-tidy with .clang-tidy, and cppcheck. Any finding fails.
lint() {
  local files=(converter/*.cpp INCLUDE1/*.cpp platform/posix_*.cpp)
  if ! command -v clang-tidy >/dev/null || ! command -v cppcheck >/dev/null; then
    skipped "missing: clang-tidy and cppcheck, for the lint (apt-get install clang-tidy cppcheck)"
    return 0
  fi
  echo "== lint: clang-tidy and cppcheck over the product files"
  [ -f "$build/compile_commands.json" ] || configure "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
  # The kernel sets this machine compiles (clang-tidy needs each file's own
  # flags; another architecture's set is linted by no one here).
  local kernel
  while read -r kernel; do
    files+=("${kernel#"$PWD"/}")
  done < <(grep -o '"file": "[^"]*/converter/kernels/[^"]*\.cpp"' "$build/compile_commands.json" | cut -d'"' -f4 | sort -u)
  # The database holds GCC's flags; clang does not know some of its warnings.
  if ! clang-tidy -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option "${files[@]}" \
      > "$build/clang-tidy.log" 2>&1; then
    grep -E -A3 'warning:|error:' "$build/clang-tidy.log" >&2 || cat "$build/clang-tidy.log" >&2
    echo "FAILED: clang-tidy (its whole output: $build/clang-tidy.log)" >&2
    return 1
  fi
  # As the native build sees them: GCC, not Windows.
  if ! cppcheck --std=c++20 --enable=warning,performance,portability --inline-suppr --quiet \
      --error-exitcode=1 -I . -I platform -D__GNUC__ -D__x86_64__ -U_WIN32 "${files[@]}"; then
    echo "FAILED: cppcheck" >&2
    return 1
  fi
  echo "no finding"
}

# The native suite in a Debug build with gcov counters, then gcovr's report
# of the product files that this machine compiles: a summary here, each file
# line by line in build-coverage/coverage/index.html. Lines marked
# GCOVR_EXCL are code that no test can reach by construction (each says why).
coverage() {
  configure build-coverage -DCMAKE_BUILD_TYPE=Debug -DLFSWAP_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="--coverage -DLFSWAP_COVERAGE" -DCMAKE_EXE_LINKER_FLAGS=--coverage \
    -DCMAKE_SHARED_LINKER_FLAGS=--coverage
  # From clean: a file renamed or removed since the last run leaves notes
  # (.gcno) that gcovr would still read.
  cmake --build build-coverage --target clean
  cmake --build build-coverage
  find build-coverage -name '*.gcda' -delete
  echo "== the native suite in build-coverage"
  # Some cases run the tool as nobody: every counter file must be theirs to
  # write too, or the counts of those runs are lost (and said so on stderr).
  chmod -R a+rwX build-coverage
  # The report is the point here; the suite proper is ./build.sh native.
  # In this build a case that limits the size of the files the tool may
  # write fails (libgcov cannot write its counters and says so on the
  # standard error the case reads), and the 4 GiB case outlasts its time
  # unoptimised: failures are listed, and the report made all the same.
  if ! (umask 000 && ctest --test-dir build-coverage --output-on-failure -j"$(nproc)") > build-coverage/suite.log 2>&1; then
    echo "cases that failed in the gcov build (build-coverage/suite.log):"
    grep -E '^ *[0-9]+ - .*\((Failed|Timeout)\)' build-coverage/suite.log || true
  fi
  mkdir -p build-coverage/coverage
  gcovr --root . --object-directory build-coverage --filter 'converter/' --filter 'INCLUDE1/' \
    --filter 'platform/posix_' --exclude-directories 'build-coverage/CMakeFiles/[0-9]' \
    --exclude-unreachable-branches --exclude-throw-branches \
    --html-details build-coverage/coverage/index.html --txt - --print-summary
  echo "line by line: build-coverage/coverage/index.html"
}

native_suite() {
  echo "== the native suite"
  ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
  skips_in "$build/Testing/Temporary/LastTest.log"
}

case "$part" in
demo)
  native_build lfswap
  mkdir -p "$build/demo"
  "$build/lfswap" examples/sample-unix.txt "$build/demo/sample-dos.txt"
  echo
  echo "Converted examples/sample-unix.txt (LF) into $build/demo/sample-dos.txt (CR LF)."
  ;;
test)
  native_build
  native_suite
  lint
  sanitizer_suite
  fuzz_run
  windows_part
  cross_part
  make_packages >/dev/null
  check_packages
  same_packages_again
  report_skips
  echo "== every part passed"
  ;;
native) native_build && native_suite ;;
lint) lint ;;
coverage) coverage ;;
mutate) python3 tools/mutate.py "${2:-60}" ;;
asan) sanitizer_suite ;;
fuzz) fuzz_run ;;
windows) native_build && windows_part ;;
cross) native_build lfswap_stamp && cross_part && report_skips ;;
package)
  make_packages
  check_packages
  ;;
reproduce) reproduce ;;
esac
