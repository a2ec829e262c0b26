#!/usr/bin/env bash
# Starts a tiny console program of our own under Wine COUNT times in one environment
# (tools/with-wine-env.sh) and reports every start that does not print its one line and end
# with 0, with Wine's own error messages (WINEDEBUG=-all,err+all). Seen in a campaign's
# player: "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data:
# c0000018" (STATUS_CONFLICTING_ADDRESSES), the new process failing before its first
# instruction.
#
#   tools/wine-start-failures.sh [COUNT]   (default 2000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${VELMORA_WINE_ENV:-}" ]; then exec "$here/with-wine-env.sh" "$0" "$@"; fi
count=${1:-2000}
wine=${VELMORA_WINE_DIR:-/usr/lib/wine}/wine64
source "$here/common.sh"
wine_errors_only
dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-starts.XXXXXX")
trap 'rm -rf "$dir"' EXIT
printf '#include <stdio.h>\nint main(void) { puts("ran"); return 0; }\n' >"$dir/ran.c"
x86_64-w64-mingw32-gcc -O2 -o "$dir/ran.exe" "$dir/ran.c"
failed=0
for ((i = 1; i <= count; i++)); do
  status=0
  out=$("$wine" "$dir/ran.exe" 2>&1) || status=$?
  out=${out%$'\r'}  # the C runtime's text mode
  if [ "$status" != 0 ] || [ "$out" != ran ]; then
    failed=$((failed + 1))
    echo "start $i: status $status: $(tr '\n' ' ' <<<"$out")"
  fi
done
echo "wine-start-failures: $count starts, $failed failed"
(( failed == 0 ))
