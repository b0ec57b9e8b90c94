#!/usr/bin/env bash
# tools/coverage.sh: ./build.sh coverage (not part of ./build.sh test).
set -euo pipefail
source "$(dirname "$0")/common.sh"

# The native suite in a Debug build with gcov counters, then gcovr's report
# of the product files that this machine compiles: a summary here, each file
# line by line in build-coverage/coverage/index.html. Lines marked
# GCOVR_EXCL are code that no test can reach by construction (each says why).
coverage() {
  configure coverage
  # From clean (the preset's cleanFirst): a file renamed or removed since
  # the last run leaves notes (.gcno) that gcovr would still read.
  cmake --build --preset coverage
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
  if ! (umask 000 && ctest --preset coverage -j"$(nproc)") > build-coverage/suite.log 2>&1; then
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

coverage
