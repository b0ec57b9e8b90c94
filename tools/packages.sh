#!/usr/bin/env bash
# tools/packages.sh [make [DIST] | check | again | reproduce]: the packages
# (./build.sh package: make then check; ./build.sh test adds again;
# ./build.sh reproduce). make builds them in DIST (build-dist) from the
# package-* presets; check reads what each holds (tools/check-packages.sh);
# again makes them once more elsewhere and compares; reproduce builds two
# clones apart.
set -euo pipefail
source "$(dirname "$0")/common.sh"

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
    configure package-deb -B "$dist/native"
    cmake --build "$dist/native"
    (cd "$dist/native" && cpack -G DEB > cpack.log 2>&1) || { cat "$dist/native/cpack.log"; exit 1; }
    cp "$dist"/native/lfswap_*.deb "$dist/"
    if command -v rpmbuild >/dev/null; then
      # A build of their own: libedit linked in (cmake/linux-static-libedit.cmake).
      configure package-rpm -B "$dist/rpm"
      cmake --build "$dist/rpm"
      (cd "$dist/rpm" && cpack -G RPM > cpack.log 2>&1) || { cat "$dist/rpm/cpack.log"; exit 1; }
      cp "$dist"/rpm/lfswap-*.rpm "$dist/"
    fi
    if command -v i686-w64-mingw32-g++ >/dev/null; then
      configure package-win32 -B "$dist/win32" -DLFSWAP_STAMP_TOOL="$PWD/$dist/native/lfswap_stamp"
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


case "${1:-make}" in
make) make_packages "${2:-build-dist}" ;;
check) check_packages ;;
again) same_packages_again ;;
reproduce) reproduce ;;
*) echo "usage: tools/packages.sh [make [DIST] | check | again | reproduce]" >&2; exit 2 ;;
esac
