# Sourced by build.sh and the scripts of its parts (tools/*.sh): what they
# share. Each part runs alone too (tools/windows.sh, tools/cross.sh ...);
# under build.sh its skips are gathered in LFSWAP_SKIP_LOG for the count at
# the end.
cd "$(dirname "${BASH_SOURCE[0]}")/.."
skip_log=${LFSWAP_SKIP_LOG:-/dev/null}

# The architectures the cross part builds when none are named (presets of
# their own in CMakePresets.json, a toolchain file each in cmake/).
all_cross_arches=(i386 arm64 armhf ppc64el s390x armel mipsel mips64el)

# One build folder from its preset (CMakePresets.json: Release, warnings as
# errors, the folder's toolchain): `configure PRESET [cmake options]`.
# -B in the options puts it elsewhere (the packages' second build).
configure() {
  local preset=$1
  shift
  # A toolchain is read by a folder's first configure only; given again,
  # CMake warns on every run that it was not used.
  cmake --preset "$preset" --no-warn-unused-cli "$@" >/dev/null
}

# Whether binfmt_misc hands other architectures' programs to qemu-user,
# which the cross part and the instruction counts run them under.
binfmt_ready() {
  [ -e /proc/sys/fs/binfmt_misc/register ] ||
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null || return 1
  # Registered when qemu-user-static was installed; again where it was
  # installed before binfmt_misc was mounted (a container).
  [ -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ] || update-binfmts --enable >/dev/null 2>&1 || true
  [ -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]
}

# Every case skipped, a reason a line: the suites' own (GoogleTest prints
# "file:line: Skipped" and the reason on the next line) and the scripts'.
skipped() {
  echo "SKIPPED $*"
  echo "$*" >> "$skip_log"
}
skips_in() { awk '/: Skipped$/ { if ((getline reason) > 0) print reason }' "$@" >> "$skip_log"; }

# Whether this machine runs the 32-bit Windows tool under Wine: its
# self-check passes and, with no words, it ends with its usage (status 6).
# A kernel without 32-bit program support (Wine's 32-bit loader is one)
# cannot. Sets pe32_status to wine's exit status.
runs_32_bit_windows() {
  local exe=build-win/lfswap.exe rc=0
  [ -x "$exe" ] || exe=build-dist/win32/lfswap.exe
  pe32_status=""
  command -v wine >/dev/null && [ -x "$exe" ] || return 1
  mkdir -p build-win
  WINEDEBUG=-all WINEPREFIX="$PWD/build-win/wineprefix" wine "$exe" >/dev/null 2>&1 || rc=$?
  pe32_status=$rc
  [ "$rc" = 6 ]
}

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
