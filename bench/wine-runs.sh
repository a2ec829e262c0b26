#!/usr/bin/env bash
# The Windows program's full update under Wine, for bench/run.sh: run inside
# tools/with-wine-env.sh, it registers the game in the environment's prefix and times RUNS
# updates of a copy of ORIGINAL, each from the same state as the native runs (the original
# just written and synced). Prints one duration in seconds per line: from the click on 実行
# to the outcome box, as velmora-player measures it, so Wine's own start-up is left out.
#
#   bench/wine-runs.sh PLAYER PROGRAM ORIGINAL RUNS
set -euo pipefail
player=$1 program=$2 original=$3 runs=$4
wine=${VELMORA_WINE_LOADER:-${VELMORA_WINE_DIR:-/usr/lib/wine}/wine64}
[ -n "${VELMORA_WINE_ENV:-}" ] || { echo "wine-runs.sh: run it through tools/with-wine-env.sh" >&2; exit 1; }

source "$(dirname "$0")/../tools/common.sh"
register_game "$wine" 'C:\Bench'
data=$WINEPREFIX/drive_c/Bench/Data
mkdir -p "$data"
for ((i = 0; i < runs; i++)); do
  cp "$original" "$data/Data09.pak"
  sync
  out=$("$wine" "$player" "$(winpath "$program")" 2>&1) || { echo "$out" >&2; exit 1; }
  box=$(sed -n 's/^box \([0-9]*\).*/\1/p' <<<"$out")
  awk -v ms="$box" 'BEGIN { printf "%.3f\n", ms / 1000 }'
done
rm -rf "$WINEPREFIX/drive_c/Bench"
