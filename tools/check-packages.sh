#!/usr/bin/env bash
# tools/check-packages.sh: what each package holds, and that the executable
# it installs passes its self-check and converts the bundled sample. Called
# by tools/packages.sh after it made them; RUNS_PE32=yes where Wine runs the 32-bit
# tool here, and a case that cannot be checked is added to $LFSWAP_SKIP_LOG.
set -euo pipefail
cd "$(dirname "$0")/.."
dist=build-dist # the packages, and under it the builds that made them
skipped() {
  echo "SKIPPED $*"
  [ -z "${LFSWAP_SKIP_LOG:-}" ] || echo "$*" >> "$LFSWAP_SKIP_LOG"
}
runs_32_bit_windows() { [ "${RUNS_PE32:-no}" = yes ]; }
# An RPM installs on any RPM distribution whose C library is glibc
# $glibc_floor or later (doc/packages.md): it requires the C library and its loader
# alone (libedit and what it needs are linked in), and rpmlint finds no
# error. `tools/check-packages.sh --rpm FILE` checks one (./build.sh cross).
glibc_floor=GLIBC_2.35
check_rpm() {
  local requires others lint
  requires=$(rpm -qpR "$1") lint=$(rpmlint -c tools/rpmlint.toml "$1" 2>&1 || true)
  others=$(grep -vE '^((libc\.so\.6|ld-linux[-a-z0-9_]*\.so\.[0-9]|ld64\.so\.[12]|ld\.so\.1)(\(.*\))*|rtld\(GNU_HASH\)|rpmlib\(.*)$' \
    <<< "$requires" || true)
  [ -z "$others" ] || { echo "FAILED: $1 requires more than the C library:" $others >&2; exit 1; }
  [ "$({ grep -o 'GLIBC_[0-9.]*' <<< "$requires"; echo $glibc_floor; } | sort -V | tail -n 1)" = $glibc_floor ] ||
    { echo "FAILED: $1 needs a glibc newer than $glibc_floor" >&2; exit 1; }
  grep -q ' 0 errors' <<< "$lint" || { echo "$lint"; echo "FAILED: rpmlint on $1" >&2; exit 1; }
  echo "$1: requires the C library alone, up to $glibc_floor; rpmlint: $(grep -o '[0-9]* errors, [0-9]* warnings' <<< "$lint")"
}
[ "${1:-}" != --rpm ] || { check_rpm "$2"; exit 0; }
echo "== the packages"
(cd "$dist" && sha256sum --quiet --strict -c SHA256SUMS) || { echo "FAILED: $dist/SHA256SUMS does not match the packages" >&2; exit 1; }
deb=$(ls "$dist"/lfswap_*.deb)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The source tarball (made in a git checkout only): the tracked files under
# one folder, nothing built, and it builds in a folder of its own, without
# git, into a lfswap that converts the sample.
tarball=$(ls "$dist"/lfswap-*.tar.gz 2>/dev/null || true)
if [ -n "$tarball" ]; then
  top=$(basename "$tarball" .tar.gz)
  tar -tzf "$tarball" | grep -v '/$' | sed -n "s#^$top/##p" | sort > "$tmp/tar.list"
  if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$PWD" ] && ! git ls-files | sort | cmp -s - "$tmp/tar.list"; then
    echo "FAILED: $tarball does not hold exactly the tracked files" >&2; exit 1
  fi
  [ "$(tar -tzf "$tarball" | grep -cv "^$top/")" = 0 ] || { echo "FAILED: $tarball has members outside $top/" >&2; exit 1; }
  mkdir "$tmp/src" && tar -xzf "$tarball" -C "$tmp/src"
  (cd "$tmp/src/$top" && cmake -S . -B build -G Ninja -DBUILD_TESTING=OFF -DLFSWAP_BENCH=OFF > "$tmp/src.log" 2>&1 &&
    cmake --build build --target lfswap >> "$tmp/src.log" 2>&1 &&
    build/lfswap examples/sample-unix.txt "$tmp/src-out.txt" > /dev/null) ||
    { tail -n 20 "$tmp/src.log"; echo "FAILED: $tarball does not build into a lfswap that converts the sample" >&2; exit 1; }
  echo "$tarball: $(wc -l < "$tmp/tar.list") files, builds without git, its lfswap converts"
fi
dpkg-deb -c "$deb" | awk '{ print $6 }' | sort > "$tmp/deb.list"
for f in ./usr/bin/lfswap ./usr/share/man/man1/lfswap.1.gz ./usr/share/doc/lfswap/copyright \
  ./usr/share/doc/lfswap/changelog.gz; do
  grep -qx "$f" "$tmp/deb.list" || { echo "FAILED: $deb lacks $f" >&2; exit 1; }
done
# As Debian checks a package: no error and no warning (no override needed).
if command -v lintian >/dev/null; then
  lintian --allow-root --fail-on error,warning "$deb" || { echo "FAILED: lintian on $deb" >&2; exit 1; }
else
  skipped "missing: lintian, to check the Debian package"
fi
dpkg-deb -x "$deb" "$tmp/deb"
# Stripped, and hardened as Debian builds its executables: position-
# independent, read-only relocations bound at start, stack protector,
# fortified calls. (Each tool's output is taken whole first: grep -q leaving
# a pipe early would fail the pipeline under pipefail.)
unhardened() { echo "FAILED: the packaged $1 is not hardened: $2" >&2; exit 1; }
hardened() {
  local header dynamic symbols
  case "$(file "$1")" in
    *", stripped"*) ;;
    *) echo "FAILED: the packaged $1 is not stripped" >&2; exit 1 ;;
  esac
  header=$(readelf -hlW "$1") dynamic=$(readelf -dW "$1") symbols=$(nm -D "$1")
  grep -q 'Type: *DYN' <<< "$header" || unhardened "$1" "not position-independent"
  grep -q 'GNU_RELRO' <<< "$header" || unhardened "$1" "no read-only relocations"
  grep -qE '\(FLAGS_1\).*\bNOW\b|\(BIND_NOW\)|\(FLAGS\).*BIND_NOW' <<< "$dynamic" || unhardened "$1" "no immediate binding"
  grep -q ' __stack_chk_fail' <<< "$symbols" || unhardened "$1" "no stack protector"
  grep -qE ' __[a-z]+_chk(@|$)' <<< "$symbols" || unhardened "$1" "no fortified functions"
}
exe="$tmp/deb/usr/bin/lfswap"
hardened "$exe"
cp examples/sample-unix.txt "$tmp/in.txt"
(cd "$tmp" && deb/usr/bin/lfswap in.txt "$tmp/deb-out.txt" >/dev/null) ||
  { echo "FAILED: the packaged lfswap did not convert the sample" >&2; exit 1; }
echo "$deb: $(wc -l < "$tmp/deb.list") entries, its lfswap passes its self-check"
# The RPM: the .deb's files from a build with libedit linked in, checked as
# above; its lfswap converts a file named in its dialog's line editor in a
# root of nothing but the C library's files (dpkg -L), /proc (which the
# self-check reads) and /dev: as a distribution that has only its C library
# in common with Debian runs it, without a terminfo entry for the terminal
# (libedit takes a dumb one) and with one where Fedora keeps it.
rpm=$(ls "$dist"/lfswap-*.rpm 2>/dev/null || true)
if [ -z "$rpm" ]; then
  skipped "missing: rpm, for the RPM (rpmbuild)"
else
  grep -v '/$' "$tmp/deb.list" | sed 's/^\.//' | cmp -s - <(rpm -qpl "$rpm" | grep -vx /usr/share/doc/lfswap | sort) ||
    { echo "FAILED: $rpm does not hold the files of $deb" >&2; exit 1; }
  check_rpm "$rpm"
  mkdir "$tmp/rpm" && rpm2cpio "$rpm" | (cd "$tmp/rpm" && cpio -idm --quiet)
  hardened "$tmp/rpm/usr/bin/lfswap"
  if [ "$(id -u)" != 0 ] || ! unshare --mount --pid --fork true 2>/dev/null; then
    skipped "no mount namespace here (not root, or a container without it): the RPM's lfswap in a root of the C library"
  elif ! command -v expect >/dev/null; then
    skipped "missing: expect, to drive the RPM's lfswap in a root of the C library"
  else
    root=$tmp/libc-root
    dpkg -L "libc6:$(dpkg --print-architecture)" | while read -r f; do
      [ ! -f "$f" ] || { mkdir -p "$root${f%/*}" && cp -a "$f" "$root$f"; }
    done
    mkdir "$root/proc" "$root/dev" && cp "$tmp/rpm/usr/bin/lfswap" examples/sample-unix.txt "$root/"
    # A name typed, wiped (Ctrl-U, the line editor's) and typed again.
    printf '%s\n' 'set timeout 20' 'spawn {*}$argv' 'expect "File name: " {} timeout { exit 9 }' \
      'send "wrong\025dialog.txt\r"' 'expect eof' 'exit [lindex [wait] 3]' > "$tmp/dialog.exp"
    for entry in none /usr/share/terminfo/x/xterm; do
      [ "$entry" = none ] || { mkdir -p "$root${entry%/*}" && cp /lib/terminfo/x/xterm "$root$entry"; }
      rm -f "$root/dialog.txt"
      TERM=xterm unshare --mount --pid --fork sh -c 'mount -t proc proc "$0/proc" && mount --rbind /dev "$0/dev" &&
        exec expect "$1" chroot "$0" /lfswap sample-unix.txt -' "$root" "$tmp/dialog.exp" > "$tmp/dialog.log" 2>&1 &&
        cmp -s "$root/dialog.txt" "$tmp/deb-out.txt" && { [ "$entry" = none ] || ! grep -q 'dumb terminal' "$tmp/dialog.log"; } ||
        { cat -v "$tmp/dialog.log"; echo "FAILED: the RPM's lfswap in a root of the C library (terminfo: $entry)" >&2; exit 1; }
    done
    echo "$rpm: its lfswap converts a file named in its dialog in a root of the C library alone" \
      "($(find "$root" -type f | wc -l) files), without and with a terminfo entry for xterm"
  fi
fi
# The tarball's lfswap.spec, as a distribution builds its RPM (--nodeps: it
# names Fedora's packages): the build, the suite in %check (some cases run
# as nobody, who must reach the build: umask 022; its locale cases set LANG,
# which a caller's LC_ALL would override), the package's files (rpm adds
# build-id links), version and newest change, the system's libedit; rpmlint.
if [ -n "$tarball" ] && [ -n "$rpm" ]; then
  chmod 755 "$tmp"
  (umask 022 && exec env -u LC_ALL rpmbuild -ta --nodeps --define "_topdir $tmp/rpmbuild" "$tarball") > "$tmp/rpmbuild.log" 2>&1 ||
    { tail -n 30 "$tmp/rpmbuild.log"; echo "FAILED: rpmbuild -ta $tarball" >&2; exit 1; }
  built=$(ls "$tmp"/rpmbuild/RPMS/*/lfswap-*.rpm) lint=$(rpmlint -c tools/rpmlint.toml lfswap.spec 2>&1 || true)
  [ "$(rpm -qp --qf '%{version}' "$built")" = "${top#lfswap-}" ] && grep -q '^libedit\.so' <<< "$(rpm -qpR "$built")" &&
    cmp -s <(rpm -qpl "$built" | grep -v '^/usr/lib/\.build-id') <(rpm -qpl "$rpm") &&
    cmp -s <(rpm -qp --changelog "$built" | head -n 1) <(rpm -qp --changelog "$rpm" | head -n 1) ||
    { echo "FAILED: lfswap.spec's RPM: not the package's version, files or newest change, or no libedit" >&2; exit 1; }
  grep -q ' 0 errors' <<< "$lint" || { echo "$lint"; echo "FAILED: rpmlint on lfswap.spec" >&2; exit 1; }
  echo "$tarball: its lfswap.spec builds (rpmbuild -ta, $(grep -o '[0-9]*% tests passed.*' "$tmp/rpmbuild.log"))," \
    "loading the system's libedit; rpmlint on it: $(grep -o '[0-9]* errors, [0-9]* warnings' <<< "$lint")"
fi
zip=$(ls "$dist"/lfswap-*-win32.zip 2>/dev/null || true)
if [ -z "$zip" ]; then
  skipped "missing: g++-mingw-w64-i686, for the Windows zip"
  exit 0
fi
top=$(basename "$zip" .zip)
unzip -Z1 "$zip" | sort > "$tmp/zip.list"
for f in lfswap.exe README.txt lfswap.txt; do
  grep -qx "$top/$f" "$tmp/zip.list" || { echo "FAILED: $zip lacks $top/$f" >&2; exit 1; }
done
unzip -q "$zip" -d "$tmp"
mv "$tmp/$top" "$tmp/zip"
for f in README.txt lfswap.txt; do
  if [ "$(grep -c $'\r$' "$tmp/zip/$f")" != "$(wc -l < "$tmp/zip/$f")" ]; then
    echo "FAILED: $f in $zip has lines that do not end in CR LF" >&2; exit 1
  fi
  # Readable in any code page.
  if LC_ALL=C grep -q '[^[:print:][:space:]]' "$tmp/zip/$f"; then
    echo "FAILED: $f in $zip holds bytes that are not ASCII" >&2; exit 1
  fi
done
if grep -q '\.debug' <<< "$(i686-w64-mingw32-objdump -h "$tmp/zip/lfswap.exe")"; then
  echo "FAILED: lfswap.exe in $zip carries debug sections" >&2; exit 1
fi
# Address-space randomisation and no-execute data, and the stack protector
# (seen in the build's own, unstripped executable).
pe=$(i686-w64-mingw32-objdump -p "$tmp/zip/lfswap.exe") pe_symbols=$(i686-w64-mingw32-nm "$dist/win32/lfswap.exe")
for flag in DYNAMIC_BASE NX_COMPAT; do
  grep -qw "$flag" <<< "$pe" || { echo "FAILED: lfswap.exe in $zip is not $flag" >&2; exit 1; }
done
grep -q '___stack_chk_fail' <<< "$pe_symbols" ||
  { echo "FAILED: $dist/win32/lfswap.exe has no stack protector" >&2; exit 1; }
if runs_32_bit_windows; then
  prefix="$PWD/build-win/wineprefix"
  (cd "$tmp" && WINEDEBUG=-all WINEPREFIX="$prefix" wine zip/lfswap.exe in.txt out.txt >/dev/null 2>&1) ||
    { echo "FAILED: the zipped lfswap.exe did not convert the sample under wine" >&2; exit 1; }
  echo "$zip: $(wc -l < "$tmp/zip.list") entries, its lfswap.exe passes its self-check under wine"
  wineserver -k >/dev/null 2>&1 || true
elif [ -x build-win64/lfswap.exe ] && [ -x /usr/lib/wine/wine64 ]; then
  # The same install step (strip, then stamp) on the 64-bit build, whose
  # result runs here.
  prefix="$PWD/build-win64/wineprefix"
  DESTDIR="$tmp/win64" cmake --install build-win64 --prefix / >/dev/null
  (cd "$tmp" && WINELOADER=/usr/lib/wine/wine64 WINEPREFIX="$prefix" \
    /usr/lib/wine/wine64 win64/lfswap.exe in.txt out64.txt >/dev/null 2>&1) ||
    { echo "FAILED: the stripped 64-bit lfswap.exe did not convert the sample under wine64" >&2; exit 1; }
  echo "$zip: $(wc -l < "$tmp/zip.list") entries (not run: no Wine that runs 32-bit programs here;"
  echo "  the 64-bit build, stripped and stamped the same way, passes its self-check under wine64)"
  wineserver -k >/dev/null 2>&1 || true
else
  echo "$zip: $(wc -l < "$tmp/zip.list") entries (not run: no Wine that runs 32-bit programs here)"
fi
