#!/usr/bin/env bash
# tools/cross.sh [ARCH...]: Linux on other architectures (i386 arm64 armhf
# ppc64el s390x armel mipsel mips64el by default), each cross-built from
# its preset in build-cross/ARCH, its whole suite run (ctest --preset ARCH) and its
# Debian package and RPM made and checked. Needs the native build's stamp
# tool (build/lfswap_stamp). ./build.sh cross runs it.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cross_arches=("$@")
[ ${#cross_arches[@]} -gt 0 ] || cross_arches=("${all_cross_arches[@]}")

# Debian's cross compiler for each, its libraries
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
    [ "$(id -u)" = 0 ] || { echo "tools/cross.sh: $arch needs (as root): apt-get install ${wanted[*]}" >&2; return 1; }
    dpkg --add-architecture "$arch"
    apt-get update -qq -o Acquire::Retries=3 || true
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${wanted[@]}" >/dev/null 2>&1; then
      [ "$arch" != i386 ] || { echo "tools/cross.sh: i386 runs natively and needs its libraries installed" >&2; return 1; }
      sysroot=$PWD/build-cross/sysroot-$arch
      echo "== $arch: its C library cannot be installed beside this machine's; its packages unpacked in $sysroot"
      local debs
      debs=$(mktemp -d)
      (cd "$debs" && apt-get download -qq -o APT::Sandbox::User=root "${cross_sysroot_packages[@]/%/:$arch}")
      rm -rf "$sysroot"
      mkdir -p "$sysroot" # dpkg -x makes the folder, not build-cross/ above it (a fresh tree)
      for deb in "$debs"/*.deb; do
        dpkg -x "$deb" "$sysroot"
        dpkg-deb -I "$deb" shlibs 2>/dev/null | grep -v '^udeb:' >> "$sysroot/shlibs" || true
      done
      # Links to an absolute path (mips64el's /lib64/ld.so.1, the libtinfo.so
      # of each) would reach this machine's root: pointed into the folder.
      local link
      while IFS= read -r -d '' link; do
        ln -sfnr "$sysroot$(readlink "$link")" "$link"
      done < <(find "$sysroot" -type l -lname '/*' -print0)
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
# set reported skipped (armhf: a Cortex-R5F has VFPv3 but no NEON; armel:
# an ARM926, ARMv5TE as Debian's baseline; s390x: qemu's fullest CPU
# without the vector facility). mipsel and mips64el have the SWAR set alone.
declare -A cpu_without_vectors=([armhf]=cortex-r5f [armel]=arm926 [s390x]='max,vx=off')
without_vectors() {
  local arch=$1 dir=$2 cpu=${cpu_without_vectors[$1]:-} out
  [ -n "$cpu" ] || return 0
  out=$(QEMU_CPU=$cpu "$dir/tests/lfswap_unit_tests" --gtest_filter='*Kernels.*BlockEdges*:Kernels.*') || {
    echo "$out"; echo "FAILED: the kernel tests of $arch on a $cpu" >&2; return 1; }
  # Any set but SWAR whose edge cases ran (OK) ran without its instructions.
  if ! grep -q 'converters use the swar kernels' <<<"$out" ||
    grep '^\[       OK \] .*Edges.*/' <<<"$out" | grep -qv '/swar[ (]'; then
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
    configure "$arch" || exit 1
    cmake --build --preset "$arch" || exit 1
    echo "== the suite of $arch ($(file -b "$dir/lfswap" | cut -d, -f1,2))"
    ctest --preset "$arch" -j"$(nproc)" > "$dir/suite.log" 2>&1 || status=$?
    grep -E '^[0-9]+% tests passed|\*\*\*(Failed|Skipped)|Errors while' "$dir/suite.log" || true
    skips_in "$dir/Testing/Temporary/LastTest.log"
    [ "$status" = 0 ] || { cat "$dir/suite.log"; exit 1; }
    without_vectors "$arch" "$dir" || exit 1
    [ -z "$sysroot" ] || configure "$arch" -DLFSWAP_DEB_DEPENDS="$(depends_from_sysroot "$arch" "$dir/lfswap")" ||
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
      local rpm_dir=$dir-rpm rpm
      configure "$arch-rpm" && cmake --build --preset "$arch-rpm" > "$rpm_dir.log" || exit 1
      "$rpm_dir/lfswap" examples/sample-unix.txt "$rpm_dir/sample-dos.txt" > /dev/null || exit 1
      rm -f "$dir"/lfswap-*.rpm "$rpm_dir"/lfswap-*.rpm
      (cd "$rpm_dir" && cpack -G RPM > cpack.log 2>&1) || { cat "$rpm_dir/cpack.log"; exit 1; }
      rpm=$(ls "$rpm_dir"/lfswap-*.rpm) && cp "$rpm" "$dir/" && tools/check-packages.sh --rpm "$dir/${rpm##*/}" || exit 1
    fi
  )
}

if ! binfmt_ready; then
  skipped "no binfmt_misc with qemu-user here (a container without it?): the other architectures are not built"
  exit 0
fi
status=0
for arch in "${cross_arches[@]}"; do
  cross_arch "$arch" || { echo "FAILED: the $arch build or suite" >&2; status=1; }
done
exit "$status"
