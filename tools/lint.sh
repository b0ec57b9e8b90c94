#!/usr/bin/env bash
# tools/lint.sh: the lint (./build.sh lint). Needs the native build's
# compile database (preset native).
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=build

# The product files as the native build compiles them (its compile
# database): clang-tidy with .clang-tidy, and cppcheck. Any finding fails.
lint() {
  local files=(converter/*.cpp INCLUDE1/*.cpp platform/posix_*.cpp)
  if ! command -v clang-tidy >/dev/null || ! command -v cppcheck >/dev/null; then
    skipped "missing: clang-tidy and cppcheck, for the lint (apt-get install clang-tidy cppcheck)"
    return 0
  fi
  echo "== lint: clang-tidy and cppcheck over the product files"
  [ -f "$build/compile_commands.json" ] || configure native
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

lint
