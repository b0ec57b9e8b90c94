#!/usr/bin/env bash
# tools/check-packages.sh: what each package holds, and that the executable
# it installs passes its self-check and converts the bundled sample. Called
# by build.sh after it made them; RUNS_PE32=yes where Wine runs the 32-bit
# tool here, and a case that cannot be checked is added to $LFSWAP_SKIP_LOG.
set -euo pipefail
cd "$(dirname "$0")/.."
dist=build-dist # the packages, and under it the builds that made them
skipped() {
  echo "SKIPPED $*"
  [ -z "${LFSWAP_SKIP_LOG:-}" ] || echo "$*" >> "$LFSWAP_SKIP_LOG"
}
runs_32_bit_windows() { [ "${RUNS_PE32:-no}" = yes ]; }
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
case "$(file "$tmp/deb/usr/bin/lfswap")" in
  *", stripped"*) ;;
  *) echo "FAILED: the packaged lfswap is not stripped" >&2; exit 1 ;;
esac
# Hardened as Debian builds its executables: position-independent,
# read-only relocations bound at start, stack protector, fortified calls.
# (Each tool's output is taken whole first: grep -q leaving a pipe early
# would fail the pipeline under pipefail.)
exe="$tmp/deb/usr/bin/lfswap"
hardened() { echo "FAILED: the packaged lfswap is not hardened: $1" >&2; exit 1; }
header=$(readelf -hlW "$exe") dynamic=$(readelf -dW "$exe") symbols=$(nm -D "$exe")
grep -q 'Type: *DYN' <<< "$header" || hardened "not position-independent"
grep -q 'GNU_RELRO' <<< "$header" || hardened "no read-only relocations"
grep -qE '\(FLAGS_1\).*\bNOW\b|\(BIND_NOW\)|\(FLAGS\).*BIND_NOW' <<< "$dynamic" || hardened "no immediate binding"
grep -q ' __stack_chk_fail' <<< "$symbols" || hardened "no stack protector"
grep -qE ' __[a-z]+_chk(@|$)' <<< "$symbols" || hardened "no fortified functions"
cp examples/sample-unix.txt "$tmp/in.txt"
(cd "$tmp" && deb/usr/bin/lfswap in.txt "$tmp/deb-out.txt" >/dev/null) ||
  { echo "FAILED: the packaged lfswap did not convert the sample" >&2; exit 1; }
echo "$deb: $(wc -l < "$tmp/deb.list") entries, its lfswap passes its self-check"
# The RPM: the .deb's files and executable (one build), Requires only what
# it loads (the C++ runtime is linked in), rpmlint without an error.
rpm=$(ls "$dist"/lfswap-*.rpm 2>/dev/null || true)
if [ -z "$rpm" ]; then
  skipped "missing: rpm, for the RPM (rpmbuild)"
else
  grep -v '/$' "$tmp/deb.list" | sed 's/^\.//' | cmp -s - <(rpm -qpl "$rpm" | grep -vx /usr/share/doc/lfswap | sort) ||
    { echo "FAILED: $rpm does not hold the files of $deb" >&2; exit 1; }
  requires=$(rpm -qpR "$rpm")
  ! grep -qE 'libstdc\+\+|libgcc_s' <<< "$requires" || { echo "FAILED: $rpm requires the C++ runtime" >&2; exit 1; }
  rpmlint -c tools/rpmlint.toml "$rpm" > "$tmp/rpmlint.log" 2>&1 || true
  grep -q ' 0 errors' "$tmp/rpmlint.log" || { cat "$tmp/rpmlint.log"; echo "FAILED: rpmlint on $rpm" >&2; exit 1; }
  mkdir "$tmp/rpm" && rpm2cpio "$rpm" | (cd "$tmp/rpm" && cpio -idm --quiet)
  cmp -s "$tmp/rpm/usr/bin/lfswap" "$exe" || { echo "FAILED: the RPM's lfswap is not the .deb's" >&2; exit 1; }
  echo "$rpm: its files and lfswap the .deb's, $(grep -c . <<< "$requires") Requires, rpmlint: $(grep -o '[0-9]* errors, [0-9]* warnings' "$tmp/rpmlint.log")"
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
