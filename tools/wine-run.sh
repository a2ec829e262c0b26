#!/bin/bash
# The cross build's CMAKE_CROSSCOMPILING_EMULATOR: runs one Windows program, 32-bit or 64-bit,
# with the loader of the prefix that with-wine-env.sh made. A 32-bit program on a machine that
# runs none ends at once with status 77 (a skipped test), saying why. VELMORA_WINE_LOCALE=ja runs it in the Japanese locale
# (ANSI code page 932); otherwise the environment's Western UTF-8 locale (code page 1252)
# stays.
set -euo pipefail

# Setting an environment up for each program would cost a quarter of a minute apiece.
if [ -z "${VELMORA_WINE_ENV:-}" ]; then
    echo "wine-run.sh: no Wine test environment; run through it, e.g." >&2
    echo "  tools/with-wine-env.sh ctest --test-dir build-win --output-on-failure" >&2
    exit 1
fi

wine=${VELMORA_WINE_LOADER:-${VELMORA_WINE_DIR:-/usr/lib/wine}/wine64}
source "$(dirname "$0")/common.sh"
wine_errors_only

# A 32-bit program where none can run (with-wine-env.sh asked the machine once): skipped
# with the reason, where Wine would fail in its loader saying little. Asked for its tests
# (ctest's discovery), it names one test in their place, which is then skipped so: a failed
# discovery would stop ctest before any other test ran.
if why=$(wine_cannot_run "$1"); then
    if [[ " $* " == *" --gtest_list_tests "* ]]; then
        printf 'ThirtyTwoBitProgramsDoNotRunHere.\n  %s\n' "$(basename "$1" .exe)"
        exit 0
    fi
    echo "SKIPPED: $why" >&2
    exit 77
fi
# That one test where 32-bit programs do run would pass having run nothing.
if [[ " $* " == *" --gtest_filter=ThirtyTwoBitProgramsDoNotRunHere."* ]]; then
    echo "wine-run.sh: a list of tests made where 32-bit programs did not run; run ctest again" >&2
    exit 1
fi
run() {
    if [ "${VELMORA_WINE_LOCALE:-}" = ja ]; then
        # Set for Wine only: this shell cannot load a locale from LOCPATH and would complain.
        env LOCPATH="$VELMORA_WINE_LOCPATH" LC_ALL=ja_JP.UTF-8 "$wine" "$@"
    else
        "$wine" "$@"
    fi
}

# How a program ended in failure, said after its own output: a test that printed its
# success and still failed, or that printed nothing, shows with what status; a status above
# 128 is a signal from outside the program.
status=0
run "$@" || status=$?
if [ "$status" -gt 128 ]; then
    echo "wine-run.sh: $1 ended by signal $((status - 128)) ($(kill -l $((status - 128)) 2>/dev/null))" >&2
elif [ "$status" != 0 ]; then
    echo "wine-run.sh: $1 exited with status $status" >&2
fi
exit "$status"
