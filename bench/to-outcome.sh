#!/usr/bin/env bash
# One update by the native program, timed twice: until its outcome box shows (what the player
# waits for) and until the process has ended (which adds closing the old archive: freeing its
# space, which the program leaves until the outcome is shown). Prints both, in seconds.
#   bench/to-outcome.sh PREFIX PROGRAM
set -euo pipefail
prefix=$1 program=$2
start=$(date +%s%N)
shown=
while IFS= read -r line; do
  if [ -z "$shown" ] && [[ $line == "== "*" == ("* ]]; then shown=$(date +%s%N); fi
done < <(printf '\n\n' | WINEPREFIX=$prefix "$program" 2>/dev/null)
ended=$(date +%s%N)
awk -v s="$start" -v b="$shown" -v e="$ended" 'BEGIN { printf "%.4f %.4f\n", (b - s) / 1e9, (e - s) / 1e9 }'
