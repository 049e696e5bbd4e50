#!/usr/bin/env bash
# Builds and runs every test: the format check, the plain build, then the whole suite under
# ThreadSanitizer and under AddressSanitizer + UndefinedBehaviorSanitizer, then the fuzz targets
# for a short time.
# Set KORVEL_SKIP_DEPS=1 to skip the package installation, KORVEL_QUICK=1 for the plain build only.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${KORVEL_SKIP_DEPS:-0}" = 1 ] || bash scripts/install-deps.sh

jobs=$(nproc)
run_suite() {  # name, extra cmake args...
  local dir="build-$1"; shift
  echo "=== build $dir (at ${SECONDS} s)"
  cmake -S . -B "$dir" -G Ninja -DKORVEL_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== test $dir (at ${SECONDS} s)"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

echo "=== format (at ${SECONDS} s)" && bash scripts/check-format.sh
run_suite ci -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_BUILD_BENCH=ON
echo "=== soak: unplug cycles (at ${SECONDS} s)" && bash scripts/soak-hotplug.sh --build build-ci --cycles 10 --quick
[ "${KORVEL_QUICK:-0}" = 1 ] && exit 0
# die_after_fork=0: tests that run a tool (popen) and then start threads (a file chooser's
# helpers) would otherwise be stopped by the sanitizer; the child only execs.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=$PWD/scripts/tsan.supp" \
  run_suite tsan -DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=thread
ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  run_suite asan -DCMAKE_BUILD_TYPE=Debug "-DKORVEL_SANITIZE=address,undefined"
CC=clang CXX=clang++ run_suite fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_FUZZ=ON \
  -DKORVEL_BUILD_TESTS=OFF -DKORVEL_BUILD_VIEWER=OFF -DKORVEL_BUILD_GSTREAMER=OFF -DKORVEL_BUILD_PYTHON=OFF
echo "=== all suites passed in ${SECONDS} s"
