#!/usr/bin/env bash
# Shows what Wine reports for a program killed from outside with SIGKILL, as a crash, the
# task manager or the kill campaign ends it: its parent sees exit code 0, the code of a
# program that ended well, where Windows' TerminateProcess would give the code it was asked
# for. Builds tools/wine-killed-exit-code.c with MinGW and runs it in its own Wine
# environment (tools/with-wine-env.sh).
#
#   tools/wine-killed-exit-code.sh      prints the exit code seen, and "copy killed" or not
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${VELMORA_WINE_ENV:-}" ]; then exec "$here/with-wine-env.sh" "$0" "$@"; fi
wine=${VELMORA_WINE_DIR:-/usr/lib/wine}/wine64
source "$here/common.sh"
exe=$(mktemp -d "${TMPDIR:-/tmp}/velmora-killed.XXXXXX")
trap 'rm -rf "$exe"' EXIT
x86_64-w64-mingw32-gcc -municode -O2 -o "$exe/killed.exe" "$here/wine-killed-exit-code.c"
"$wine" "$exe/killed.exe" >"$exe/out" 2>&1 &
parent=$!
await_line "$exe/out" started "$parent" || exit 1
# The copy: the Wine process of this prefix started as "killed.exe wait" (Wine pads its
# arguments with NULs). Looked for until it shows under that name, which Wine gives it as it
# starts, or the parent has ended.
victim=
while [ -z "$victim" ] && kill -0 "$parent" 2>/dev/null; do
  for d in /proc/[0-9]*; do
    mapfile -d '' args 2>/dev/null <"$d/cmdline" || continue
    [[ ${args[0]:-} == *'\killed.exe' && ${args[1]:-} == wait ]] || continue
    grep -qzxF "WINEPREFIX=$WINEPREFIX" "$d/environ" 2>/dev/null || continue
    victim=${d#/proc/}
  done
  [ -n "$victim" ] || sleep 0.05
done
[ -n "$victim" ] || { echo "the copy is not in /proc: $(cat "$exe/out")" >&2; exit 1; }
kill -KILL "$victim"
echo "copy killed (Unix process $victim)"
wait "$parent"
cat "$exe/out"
