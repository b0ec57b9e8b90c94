#!/usr/bin/env bash
# tools/windows.sh: the Windows tool, a 32-bit console executable
# cross-built with mingw-w64 (preset windows), the end-to-end suite run
# against it under Wine with the file dialog on a display of its own
# (ctest --preset windows), and the kernel tests inside a Windows build
# (ctest --preset windows-kernels). Needs the native build (build/), whose
# stamp tool stamps it and whose suite is run. ./build.sh windows runs it.
set -euo pipefail
source "$(dirname "$0")/common.sh"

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

# The PE32 built and checked: a 32-bit console executable that needs no DLL
# Windows lacks.
build_pe32() {
  configure windows
  cmake --build --preset windows
  local kind
  kind=$(file build-win/lfswap.exe)
  echo "$kind"
  case "$kind" in
    *"PE32 executable (console) Intel 80386"*) ;;
    *) echo "build-win/lfswap.exe is not a 32-bit console executable" >&2; return 1 ;;
  esac
  only_system_dlls build-win i686-w64-mingw32-objdump
}

# Which build the suite runs (win: its preset) and under which Wine: the
# PE32, or where this kernel cannot start 32-bit programs the 64-bit build
# of the same sources. Fails when neither can run.
pick_windows_build() {
  win=windows runner=wine
  export WINEPREFIX="$PWD/build-win/wineprefix"
  runs_32_bit_windows && return 0
  [ -x /usr/lib/wine/wine64 ] && command -v x86_64-w64-mingw32-g++ >/dev/null || return 1
  echo "NOTE: this machine cannot run the 32-bit build (wine exited $pe32_status: no 32-bit program"
  echo "      support in this kernel); the suite runs against the 64-bit Windows build instead."
  # Called as a condition, where set -e does not hold: each step checked.
  configure windows64 && cmake --build --preset windows64 &&
    only_system_dlls build-win64 x86_64-w64-mingw32-objdump || exit 1
  win=windows64 runner=/usr/lib/wine/wine64
  export WINELOADER=$runner WINEPREFIX="$PWD/build-win64/wineprefix"
  "$runner" wineboot -i >/dev/null 2>&1 || true
}

# A virtual display of its own, so that the common dialog is a real window,
# which the suite drives with xdotool and reads through xclip. Sets DISPLAY
# and xvfb_pid, and LFSWAP_TEST_NO_DIALOG=1 where it cannot be had (or with
# LFSWAP_WINDOWS_DIALOGS=0): the dialog cases then skip.
start_display() {
  local n
  export LFSWAP_TEST_NO_DIALOG=1
  xvfb_pid=""
  [ "${LFSWAP_WINDOWS_DIALOGS:-1}" != 0 ] && command -v Xvfb >/dev/null && command -v xdotool >/dev/null &&
    command -v xclip >/dev/null || return 0
  for n in $(seq 90 120); do [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break; done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do
    DISPLAY=":$n" xdotool getdisplaygeometry >/dev/null 2>&1 && LFSWAP_TEST_NO_DIALOG=0 && break
    sleep 0.1
  done
  [ "$LFSWAP_TEST_NO_DIALOG" = 0 ] && export DISPLAY=":$n"
  return 0
}

# The native end-to-end suite against the Windows build's executables, one
# case at a time (Wine's helpers are shared).
run_windows_suite() {
  local dir=build-win status=0
  [ "$win" = windows ] || dir=build-win64
  if [ "$LFSWAP_TEST_NO_DIALOG" = 0 ]; then
    echo "== end-to-end suite against $dir/lfswap.exe under $runner, dialogs on the display $DISPLAY"
  else
    echo "== end-to-end suite against $dir/lfswap.exe under $runner (no display: dialogs unavailable;"
    echo "   they need Xvfb, xdotool and xclip: apt-get install xvfb xdotool xclip)"
  fi
  wine_helpers_up "$runner" "$dir/lfswap.exe"
  ctest --preset "$win" 9>&- > "$dir/e2e.log" 2>&1 || status=$?
  grep -vE '^ *(Start|[0-9]+/[0-9]+ Test) ' "$dir/e2e.log" | grep -v '^$' | tail -n 40
  skips_in build/Testing/Temporary/LastTest.log
  wine_helpers_down
  [ "$status" = 0 ] || grep -A30 -E '\*\*\*Failed|Timeout' "$dir/e2e.log" || true
  return "$status"
}

# The kernel tests inside a Windows build (build-kernels-i686, or x86_64
# beside build-win64), for every kernel set this CPU has: GoogleTest needs
# the compilers of the POSIX thread model, so they have a build of their own.
windows_kernel_tests() {
  local preset=$win-kernels dir=build-kernels-i686 status=0
  [ "$win" = windows ] || dir=build-kernels-x86_64
  configure "$preset"
  cmake --build --preset "$preset"
  echo "== the kernel tests in $dir/tests/lfswap_kernel_tests.exe under $runner"
  ctest --preset "$preset" -V 2>&1 | sed 's/^[0-9]*: //' > "$dir/kernel-tests.log" || status=$?
  grep -q '100% tests passed' "$dir/kernel-tests.log" || status=1
  grep -E '^\[|tests passed|Failed|Skipped' "$dir/kernel-tests.log" || true
  skips_in "$dir/kernel-tests.log"
  return "$status"
}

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
windows_kernel_tests || status=$?
exit "$status"
