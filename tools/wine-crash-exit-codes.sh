#!/usr/bin/env bash
# Shows the exit status that a crash of a Windows program gives under Wine: for each way to
# crash in tools/wine-crash-exit-codes.cpp, the status a POSIX shell sees ($?, the low byte of
# the process's exit code, which for a crash is the exception's code), then the whole codes a
# Windows parent sees. Built with MinGW as the patcher is built, run in its own Wine
# environment (tools/with-wine-env.sh); a crash never waits on winedbg's dialog there.
#
#   tools/wine-crash-exit-codes.sh             64-bit
#   tools/wine-crash-exit-codes.sh i686        32-bit (on a machine that runs 32-bit programs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${VELMORA_WINE_ENV:-}" ]; then exec "$here/with-wine-env.sh" "$0" "$@"; fi
target=${1:-x86_64}
wine=$VELMORA_WINE_LOADER
dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-crash.XXXXXX")
trap 'rm -rf "$dir"' EXIT
"$target-w64-mingw32-g++-posix" -municode -O2 -std=c++20 -fstack-protector-strong -D_FORTIFY_SOURCE=2 \
    -static -static-libgcc -static-libstdc++ -o "$dir/crash.exe" "$here/wine-crash-exit-codes.cpp"
echo "as a POSIX shell sees it (\$?):"
for way in access-violation abort uncaught-exception uncaught-bad_alloc illegal-instruction \
        integer-divide-by-zero stack-overflow stack-protector fortify breakpoint heap-corruption \
        fail-fast; do
    status=0
    "$wine" "$dir/crash.exe" "$way" </dev/null >/dev/null 2>&1 || status=$?
    printf '  %-24s %3d\n' "$way" "$status"
done
status=0
"$wine" "$dir/no-such-program.exe" </dev/null >/dev/null 2>&1 || status=$?
printf '  %-24s %3d\n' "(no such program)" "$status"
echo "as a Windows parent sees it (GetExitCodeProcess, a batch file's ERRORLEVEL):"
"$wine" "$dir/crash.exe" parent </dev/null 2>/dev/null | sed 's/^/  /'
