#!/usr/bin/env bash
# Why Wine here, now and then, cannot start a program at all: "err:virtual:
# virtual_alloc_first_teb wine: failed to map the shared user data: c0000018"
# (STATUS_CONFLICTING_ADDRESSES), the process ending before its program's first instruction.
#
# Debian's Wine has no preloader to keep low addresses free. Its loader is mapped at
# 0x7d000000 and, with address randomization, the kernel starts the loader's heap anywhere in
# the gigabyte after it; Wine must then map one page at 0x7ffe0000. This shows
#   1. where COUNT ordinary starts found their heap, and the share of starts whose heap, of
#      the size seen, would have covered that page;
#   2. the message, from a start whose heap was made to cover the page (a preloaded library
#      moves the program break there, when the kernel started it below);
#   3. where the heap lies without randomization, as tools/with-wine-env.sh runs Wine: right
#      after the loader, every time.
#
#   tools/wine-shared-data-clash.sh [COUNT]   (default 200)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${VELMORA_WINE_ENV:-}" ]; then exec "$here/with-wine-env.sh" "$0" "$@"; fi
count=${1:-200}
loader=${VELMORA_WINE_DIR:-/usr/lib/wine}/wine64
source "$here/common.sh"
wine_errors_only
dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-clash.XXXXXX")
trap 'rm -rf "$dir"' EXIT
x86_64-w64-mingw32-gcc -O2 -DHEAP_LINE -o "$dir/heap.exe" "$here/wine-shared-data-clash.c"
gcc -O2 -shared -fPIC -o "$dir/cover.so" "$here/wine-shared-data-clash.c"
randomized=(setarch "$(uname -m)")  # the personality without --addr-no-randomize

# heaps [COMMAND...]: started through COMMAND (exec'd: $! is Wine's process), the heap (start-end) of COUNT starts, one per line, read from /proc once
# Wine has mapped its page at 0x7ffe0000.
heaps() {
  local i pid line
  rm -f "$dir/go"
  mkfifo "$dir/go"
  for ((i = 0; i < count; i++)); do
    "$@" "$loader" "$dir/heap.exe" <"$dir/go" &
    pid=$!
    exec 3>"$dir/go"
    line=
    until grep -q '^7ffe0000-' "/proc/$pid/maps" 2>/dev/null; do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.02
    done
    line=$(grep -F '[heap]' "/proc/$pid/maps" 2>/dev/null || true)
    echo >&3
    exec 3>&-
    wait "$pid" || echo "start $i failed" >&2
    [ -n "$line" ] && echo "${line%% *}"
  done
}

page=$((0x7ffe0000))
heaps "${randomized[@]}" >"$dir/random"
lowest=$(sort "$dir/random" | head -n1) highest=$(sort "$dir/random" | tail -n1)
covered=0 size=0
while IFS=- read -r from to; do
  ((0x$from <= page && page < 0x$to)) && covered=$((covered + 1))
  ((0x$to - 0x$from > size)) && size=$((0x$to - 0x$from))
done <"$dir/random"
echo "1. randomized: $count starts, heaps from ${lowest%-*} to ${highest#*-} (the loader ends" \
  "at 7d005000), at most $((size / 1024)) KiB; $covered covered 7ffe0000"
echo "   a heap of that size covers it in one start of about" \
  "$(((1 << 30) / (size + 4096))) (the gigabyte of starts over the heap and the page)"

echo "2. heap made to cover 7ffe0000 (the first start whose heap began below it):"
for ((i = 1; i <= 200; i++)); do
  status=0
  out=$(LD_PRELOAD="$dir/cover.so" "${randomized[@]}" "$loader" "$dir/heap.exe" 2>&1 <<<'') ||
    status=$?
  if [ "$status" != 0 ]; then
    echo "   start $i: status $status: $out"
    break
  fi
done
[ "$status" != 0 ] || { echo "   no start failed in 200" >&2; exit 1; }

count=$((count < 20 ? count : 20))
heaps env >"$dir/fixed"
echo "3. without randomization: $count starts, heaps at $(sort -u "$dir/fixed" | tr '\n' ' ')"
