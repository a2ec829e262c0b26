#!/usr/bin/env bash
# Builds the native tree with AddressSanitizer (and LeakSanitizer) and
# UndefinedBehaviorSanitizer, and runs the whole native ctest suite under it: the unit
# suites, the fuzz replays and the terminal program's end-to-end runs.
#
#   tools/sanitize.sh [CTEST ARGS...]      e.g. tools/sanitize.sh -R terminal_e2e
#
# Environment: VELMORA_SANITIZE_BUILD_DIR (default build-asan), VELMORA_SANITIZE_CXX (default
# the system c++, g++ on Debian).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VELMORA_SANITIZE_BUILD_DIR:-build-asan}
jobs=$(nproc)

compiler=()
[ -n "${VELMORA_SANITIZE_CXX:-}" ] && compiler=(-DCMAKE_CXX_COMPILER="$VELMORA_SANITIZE_CXX")
echo "== sanitizer build in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=address,undefined \
      "${compiler[@]}" >/dev/null
cmake --build "$build" -j"$jobs"

# A finding must fail its test even where the test expects the program to fail: the
# programs' own exit statuses are 0, 11 to 19 and 64, so a sanitizer's report exits with 86,
# which no expectation accepts. UBSan already stops at its first report (-fno-sanitize-recover=all).
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:exitcode=86:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=86
export LSAN_OPTIONS=exitcode=86
echo "== ctest under address,undefined"
ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@"
