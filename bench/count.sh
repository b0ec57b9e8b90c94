#!/usr/bin/env bash
# Instructions a byte, counted under qemu-user for each architecture the
# cross door builds and amd64: the same on every run and on every host,
# where a time on a shared VM is not, and the one figure there is for CPUs
# no machine here has.
#   bench/count.sh [ARCH...]     (amd64 i386 arm64 armhf ppc64el s390x)
# Needs ./build.sh native (amd64) and ./build.sh cross (the others), whose
# lfswap_with_<set> run one kernel set each.
#
# qemu translates one instruction a block (-singlestep) and logs each
# block it runs (-d nochain,exec), on the fullest CPU it emulates (-cpu
# max; power10 for ppc64el, which has no max). A run's count, less that of a 1-byte run (start-up and the
# self-check), over the input's bytes, is the figure; inputs: 10,000 lines
# of 4 to 83 letters and spaces (about 44 bytes), as UNIX and as DOS text,
# and 445,586 LFs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(amd64 i386 arm64 armhf ppc64el s390x)
declare -A qemu=([amd64]=x86_64 [i386]=i386 [arm64]=aarch64 [armhf]=arm [ppc64el]=ppc64le [s390x]=s390x)
# The fullest CPU each emulates: qemu-ppc64le has no "max".
declare -A cpu=([ppc64el]=power10)

work=$(mktemp -d /dev/shm/lfswap-count.XXXXXX)
trap 'rm -rf "$work"' EXIT
awk 'BEGIN { s = 1
  for (l = 0; l < 10000; l++) {
    s = (s * 69069 + 1) % 4294967296; n = 4 + int(s / 65536) % 80; line = ""
    for (i = 0; i < n; i++) {
      s = (s * 69069 + 1) % 4294967296; c = int(s / 65536) % 27
      line = line (c == 26 ? " " : sprintf("%c", 97 + c))
    }
    print line
  } }' > "$work/unix.txt"
sed 's/$/\r/' "$work/unix.txt" > "$work/dos.txt"
head -c "$(stat -c %s "$work/unix.txt")" /dev/zero | tr '\0' '\n' > "$work/lfs.txt"
printf x > "$work/one.txt"

# blocks EXE FILE: the blocks (instructions) qemu runs converting FILE.
blocks() {
  rm -f "$work/out.txt"
  (cd "$work" && "qemu-$q-static" -cpu "$c" -singlestep -d nochain,exec -D "$work/log.fifo" "$1" "$2" out.txt \
    >/dev/null) &
  grep -c '^Trace' "$work/log.fifo"
  wait $!
}
per_byte() { # EXE FILE BASE
  local n
  n=$(blocks "$1" "$2")
  awk -v n="$n" -v base="$3" -v size="$(stat -c %s "$work/$2")" 'BEGIN { printf "%.3f", (n - base) / size }'
}
mkfifo "$work/log.fifo"

echo "== instructions a byte under qemu-user $(qemu-x86_64-static --version | head -1 | awk '{ print $3 }') (-cpu max, power10 for ppc64el), UNIX in / DOS in / every byte a LF"
printf '| %-8s | %-6s | %8s | %8s | %8s |\n|---|---|---:|---:|---:|\n' architecture set unix dos 'all LF'
for arch in "${arches[@]}"; do
  q=${qemu[$arch]:?"bench/count.sh: no such architecture: $arch"} c=${cpu[$arch]:-max}
  dir=build-cross/$arch
  [ "$arch" != amd64 ] || dir=build
  unset QEMU_LD_PREFIX
  [ ! -d "build-cross/sysroot-$arch" ] || export QEMU_LD_PREFIX=$here/build-cross/sysroot-$arch
  if ! ls "$dir"/lfswap_with_* >/dev/null 2>&1; then
    echo "| $arch | not built: ./build.sh $([ "$arch" = amd64 ] && echo native || echo "cross $arch") |"
    continue
  fi
  for exe in "$dir"/lfswap_with_*; do
    set=${exe##*/lfswap_with_}
    # A set the emulated CPU lacks would count the SWAR set under its name.
    # (Its test skips it, or fails: qemu shows the host's /proc/cpuinfo.)
    if ! "qemu-$q-static" -cpu "$c" "$dir/tests/lfswap_unit_tests" \
        --gtest_filter="AllBuilt/Kernels.BlockEdges*/$set" 2>/dev/null | grep '^\[       OK \]' >/dev/null; then
      printf '| %-8s | %-6s | not on the emulated CPU |\n' "$arch" "$set"
      continue
    fi
    exe=$(realpath "$exe")
    base=$(blocks "$exe" one.txt)
    printf '| %-8s | %-6s | %8s | %8s | %8s |\n' "$arch" "$set" "$(per_byte "$exe" unix.txt "$base")" \
      "$(per_byte "$exe" dos.txt "$base")" "$(per_byte "$exe" lfs.txt "$base")"
  done
done
