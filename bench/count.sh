#!/usr/bin/env bash
# Instructions a byte, counted under qemu-user for each architecture the
# cross door builds and amd64: the same on every run and on every host,
# where a time on a shared VM is not, and the one figure there is for CPUs
# no machine here has.
#   bench/count.sh [ARCH...]           the figures, as a table
#   bench/count.sh --check [ARCH...]   the figures against bench/counts.txt:
#                                      one more than 5 % above it fails
#   bench/count.sh --update [ARCH...]  bench/counts.txt rewritten with them
# ARCH: amd64 i386 arm64 armhf ppc64el s390x armel mipsel mips64el (all by
# default). Needs ./build.sh native (amd64) and ./build.sh cross (the
# others), whose lfswap_with_<set> run one kernel set each.
# LFSWAP_COUNT_ROOT names another tree whose build/ and build-cross/ are
# counted (the table stays this one's); LFSWAP_COUNT_JOBS how many sets are
# counted at once (nproc).
#
# qemu translates one instruction a block (-singlestep) and logs each
# block it runs (-d nochain,exec), on the fullest CPU it emulates that
# runs the architecture's Debian (-cpu max; for ppc64el, mipsel and
# mips64el, which have no max, the CPUs below). A run's count, less that
# of a 1-byte run (start-up and the self-check), over the input's bytes,
# is the figure; inputs: 10,000 lines of 4 to 83 letters and spaces
# (about 44 bytes), as UNIX and as DOS text, and 445,586 LFs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=$(cd "${LFSWAP_COUNT_ROOT:-$here}" && pwd)
table=$here/bench/counts.txt
tolerance=5 # per cent
mode=show
case "${1:-}" in
--check | --update) mode=${1#--} && shift ;;
-*) sed -n '6,15p' "$0" >&2 && exit 2 ;;
esac
all=(amd64 i386 arm64 armhf ppc64el s390x armel mipsel mips64el)
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=("${all[@]}")
declare -A qemu=([amd64]=x86_64 [i386]=i386 [arm64]=aarch64 [armhf]=arm [ppc64el]=ppc64le [s390x]=s390x
  [armel]=arm [mipsel]=mipsel [mips64el]=mips64el)
# The fullest CPU each emulates where there is no "max": qemu's newer MIPS
# CPUs (P5600, I6500, the R6 ones) take only IEEE 754-2008 NaNs, where
# Debian's mipsel and mips64el are built for the legacy ones.
declare -A cpu=([ppc64el]=power10 [mipsel]=74Kf [mips64el]=Loongson-3A4000)
for arch in "${arches[@]}"; do
  [ -n "${qemu[$arch]:-}" ] || { echo "bench/count.sh: no such architecture: $arch" >&2 && exit 2; }
done
if ! command -v qemu-x86_64-static >/dev/null; then
  echo "bench/count.sh: no qemu-user-static (apt-get install qemu-user-static)" >&2
  exit 2
fi
qemu_version=$(qemu-x86_64-static --version | head -1 | awk '{ print $3 }')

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

# blocks DIR EXE FILE: the blocks (instructions) qemu runs converting
# FILE, in DIR. qemu writes its log a line at a time, up to 1 GB a run:
# to a file it would fill /dev/shm, and a reader woken at each line made
# the count three times as slow, so the lines are counted by a reader that
# lets a 1 MB pipe fill between reads. The tool's ends are fixed (no
# terminal, no stdin, no existing output): it takes other paths on a
# terminal or over an existing file, and what it prints must not be counted.
count_lines='fcntl(STDIN, 1031, 1 << 20); # F_SETPIPE_SZ
  my ($n, $buf) = (0, "");
  while (my $got = sysread(STDIN, $buf, 1 << 20)) {
    $n += ($buf =~ tr/\n//);
    select(undef, undef, undef, 0.002) if $got < 1 << 19;
  }
  print "$n\n";'
blocks() {
  local dir=$1 n
  rm -f "$dir/out.txt" "$dir/status"
  n=$( (cd "$dir" && "qemu-$q-static" -cpu "$c" -singlestep -d nochain,exec -D /dev/fd/3 "$2" "$3" out.txt \
    </dev/null 2>err || echo "$?" > status) 3>&1 >/dev/null | perl -e "$count_lines")
  if [ -f "$dir/status" ]; then
    echo "error: $3: status $(cat "$dir/status"): $(head -c 200 "$dir/err" | tr '\n' ' ')"
    return 1
  fi
  echo "$n"
}

# count_set ARCH DIR EXE: one line, "ARCH SET UNIX DOS ALL-LF", "ARCH SET
# -" when the emulated CPU lacks the set, or "ARCH SET error: ...".
count_set() {
  local arch=$1 dir=$2 exe set job base file n figures=()
  set=${3##*/lfswap_with_}
  exe=$(realpath "$3")
  q=${qemu[$arch]} c=${cpu[$arch]:-max}
  unset QEMU_LD_PREFIX
  [ ! -d "$root/build-cross/sysroot-$arch" ] || export QEMU_LD_PREFIX=$root/build-cross/sysroot-$arch
  if [ ! -x "$dir/tests/lfswap_unit_tests" ]; then
    echo "$arch $set error: no $dir/tests/lfswap_unit_tests to ask whether the emulated CPU has it"
    return 0
  fi
  # A set the emulated CPU lacks would count the SWAR set under its name.
  # (Its test skips it, or fails: qemu shows the host's /proc/cpuinfo.)
  if ! "qemu-$q-static" -cpu "$c" "$dir/tests/lfswap_unit_tests" \
      --gtest_filter="AllBuilt/Kernels.BlockEdges*/$set" 2>/dev/null | grep '^\[       OK \]' >/dev/null; then
    echo "$arch $set -"
    return 0
  fi
  job=$(mktemp -d "$work/job.XXXXXX")
  # Copies: a hard link made by another job would change the inode under
  # this one, which the tool takes for a file changed while converting.
  cp "$work"/{one,unix,dos,lfs}.txt "$job/"
  base=$(blocks "$job" "$exe" one.txt) || { echo "$arch $set $base" && return 0; }
  for file in unix.txt dos.txt lfs.txt; do
    n=$(blocks "$job" "$exe" "$file") || { echo "$arch $set $n" && return 0; }
    figures+=("$(awk -v n="$n" -v base="$base" -v size="$(stat -c %s "$job/$file")" \
      'BEGIN { printf "%.3f", (n - base) / size }')")
  done
  echo "$arch $set ${figures[*]}"
}

# Every set of every architecture asked for, LFSWAP_COUNT_JOBS at a time,
# each to its own numbered file so that the rows come out in order;
# "ARCH * not-built" for an architecture with no set built.
mkdir "$work/rows"
jobs_max=${LFSWAP_COUNT_JOBS:-$(nproc)}
i=0
for arch in "${arches[@]}"; do
  dir=$root/build-cross/$arch
  [ "$arch" != amd64 ] || dir=$root/build
  if ! ls "$dir"/lfswap_with_* >/dev/null 2>&1; then
    i=$((i + 1))
    echo "$arch * not-built" > "$work/rows/$(printf %03d $i)"
    continue
  fi
  for exe in "$dir"/lfswap_with_*; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n || true; done
    i=$((i + 1))
    count_set "$arch" "$dir" "$exe" > "$work/rows/$(printf %03d $i)" &
  done
done
wait
cat "$work"/rows/* > "$work/now.txt"

case $mode in
show)
  echo "== instructions a byte under qemu-user $qemu_version (-cpu max, ppc64el power10, mipsel 74Kf, mips64el Loongson-3A4000), UNIX in / DOS in / every byte a LF"
  printf '| %-8s | %-6s | %8s | %8s | %8s |\n|---|---|---:|---:|---:|\n' architecture set unix dos 'all LF'
  awk '$3 == "not-built" { printf "| %s | not built: ./build.sh %s |\n", $1, $1 == "amd64" ? "native" : "cross " $1; next }
       $3 == "-" { printf "| %-8s | %-6s | not on the emulated CPU |\n", $1, $2; next }
       $3 == "error:" { print "| " $0 " |"; next }
       { printf "| %-8s | %-6s | %8s | %8s | %8s |\n", $1, $2, $3, $4, $5 }' "$work/now.txt"
  ! grep -q ' error: ' "$work/now.txt"
  ;;
update)
  if grep ' error: ' "$work/now.txt" >&2; then
    echo "bench/count.sh: the table is left as it was" >&2
    exit 1
  fi
  # The rows of the architectures counted now replace theirs; those of the
  # others are kept, so that a machine without the cross builds can still
  # bring amd64's up to date.
  {
    echo "# Instructions a byte under qemu-user $qemu_version (-singlestep, -cpu max; ppc64el power10,"
    echo "# mipsel 74Kf, mips64el Loongson-3A4000): UNIX in, DOS in, every byte a LF;"
    echo "# \"-\": the emulated CPU lacks the set."
    echo "# Written by bench/count.sh --update; bench/count.sh --check fails on a figure"
    echo "# more than $tolerance % above its own here. The figures hold for this qemu and"
    echo "# the compilers the builds were made with."
    printf '%-12s %-8s %8s %8s %8s\n' '# arch' set unix dos all-LF
    {
      [ ! -f "$table" ] || awk -v counted="$(awk '{ print $1 }' "$work/now.txt" | sort -u | tr '\n' ' ')" \
        'BEGIN { split(counted, c, " "); for (k in c) skip[c[k]] = 1 } !/^#/ && NF && !($1 in skip)' "$table"
      awk '$3 != "not-built"' "$work/now.txt"
    } | awk -v order="${all[*]}" 'BEGIN { n = split(order, o, " "); for (k = 1; k <= n; k++) rank[o[k]] = k }
          { printf "%d %s\n", rank[$1], $0 }' | sort -k1,1n -k3,3 |
      awk '{ if ($4 == "-") $5 = $6 = "-"; printf "%-12s %-8s %8s %8s %8s\n", $2, $3, $4, $5, $6 }'
  } > "$work/table.txt"
  mv "$work/table.txt" "$table"
  cat "$table"
  ;;
check)
  if [ ! -f "$table" ]; then
    echo "FAILED: no $table (bench/count.sh --update writes it)" >&2
    exit 1
  fi
  table_qemu=$(sed -n '1s/.*qemu-user \([^ ]*\) .*/\1/p' "$table")
  echo "== instructions a byte under qemu-user $qemu_version against bench/counts.txt: more than $tolerance % above fails"
  status=0
  awk -v tol="$tolerance" -v asked="${arches[*]}" '
    BEGIN { split("UNIX in,DOS in,every byte a LF", name, ","); n = split(asked, a, " "); for (k = 1; k <= n; k++) isasked[a[k]] = 1 }
    FNR == NR { if (!/^#/ && NF) { key = $1 " " $2; row[key] = $0; keys[++rows] = key } next }
    $3 == "not-built" { notbuilt[$1] = 1; next }
    {
      counted[$1] = 1; key = $1 " " $2
      if ($3 == "error:") { print "FAILED: " $0; seen[key] = 1; fail++; next }
      if (!(key in row)) {
        print "FAILED: " $1 " " $2 ": built, not in the table (bench/count.sh --update adds it)"; fail++; next
      }
      split(row[key], t, " "); seen[key] = 1
      if ($3 == "-" && t[3] == "-") { print $1 " " $2 ": not on the emulated CPU, as in the table"; next }
      if ($3 == "-") { print $1 " " $2 ": not checked: not on this emulated CPU, the table has figures"; unchecked++; next }
      if (t[3] == "-") { print $1 " " $2 ": not checked: counted here, the table has none (its qemu did not emulate the set)"; unchecked++; next }
      for (f = 1; f <= 3; f++) {
        now = $(f + 2); was = t[f + 2]; pc = (now - was) * 100 / was; figures++
        line = sprintf("%s %s, %s: %s instructions a byte, the table has %s (%+.1f %%)", $1, $2, name[f], now, was, pc)
        if (now == was) same++
        else if (pc > tol) { print "FAILED: " line ": more than " tol " % above"; fail++ }
        else if (pc < -tol) { print line ": faster; update the table in the same commit (bench/count.sh --update), or a rise back passes unseen"; fell++ }
        else { print line ": within " tol " %"; within++ }
      }
    }
    END {
      # Sets the table has and no one counted now: one line a set where its
      # architecture was counted, else one line an architecture.
      for (k = 1; k <= rows; k++) {
        if (keys[k] in seen) continue
        split(keys[k], p, " "); unchecked++
        if (p[1] in counted) { print keys[k] ": not checked: in the table, not built"; continue }
        if (p[1] in sets) sets[p[1]] = sets[p[1]] " " p[2]
        else { archs[++narchs] = p[1]; sets[p[1]] = p[2] }
      }
      for (k = 1; k <= narchs; k++)
        print archs[k] " (" sets[archs[k]] "): not checked: " (archs[k] in isasked ? "not built" : "not asked for")
      printf "== %d figures: %d the same, %d within %d %%, %d more than %d %% below, %d failures; %d not checked\n",
        figures, same, within, tol, fell, tol, fail, unchecked
      exit fail > 0
    }' "$table" "$work/now.txt" || status=1
  if [ "$status" != 0 ] && [ "$table_qemu" != "$qemu_version" ]; then
    echo "(the table was written under qemu-user $table_qemu, this is $qemu_version: its CPU and so the figures may differ)"
  fi
  exit "$status"
  ;;
esac
