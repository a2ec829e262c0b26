#!/bin/bash
# The cross build's CMAKE_CROSSCOMPILING_EMULATOR: runs one Windows program under wine64 in the
# environment of with-wine-env.sh. VELMORA_WINE_LOCALE=ja runs it in the Japanese locale
# (ANSI code page 932); otherwise the environment's Western UTF-8 locale (code page 1252)
# stays.
set -euo pipefail

# Setting an environment up for each program would cost a quarter of a minute apiece.
if [ -z "${VELMORA_WINE_ENV:-}" ]; then
    echo "wine-run.sh: no Wine test environment; run through it, e.g." >&2
    echo "  tools/with-wine-env.sh ctest --test-dir build-win --output-on-failure" >&2
    exit 1
fi

wine="${VELMORA_WINE_DIR:-/usr/lib/wine}/wine64"
run() {
    if [ "${VELMORA_WINE_LOCALE:-}" = ja ]; then
        # Set for Wine only: this shell cannot load a locale from LOCPATH and would complain.
        env LOCPATH="$VELMORA_WINE_LOCPATH" LC_ALL=ja_JP.UTF-8 "$wine" "$@"
    else
        "$wine" "$@"
    fi
}

# Now and then Wine ends a program it was starting at once, before the program's first line
# (seen once in a few hundred starts, only on this machine's Wine). A test program always
# writes something first, so a start that ends in failure without a byte of output never
# ran the test: it is started once more, and says so.
output=$(mktemp)
trap 'rm -f "$output"' EXIT
status=0
run "$@" >"$output" 2>&1 || status=$?
if [ "$status" != 0 ] && [ ! -s "$output" ]; then
    echo "wine-run.sh: Wine ended the program at once without a word (status $status); starting it again" >&2
    status=0
    run "$@" >"$output" 2>&1 || status=$?
fi
cat "$output"
exit "$status"
