#!/usr/bin/env bash
# Where the time of the 16 MiB update goes: the whole process timed as it runs, the same run's
# system calls timed under strace (wall time per kind of call, which strace measures well for
# the long calls and adds little to), and a run that finds the update made and only looks at
# the archive (process start, registry, server search, the open and the head). Prints a
# Markdown section.
#
#   bench/fixed-cost.sh WORK SAMPLE_TOOL PROGRAM RUNS
set -euo pipefail
work=$1 sample=$2 program=$3 runs=$4
root=$(cd "$(dirname "$0")/.." && pwd)
command -v strace >/dev/null || { echo "fixed-cost: strace is needed" >&2; exit 1; }

prefix=$work/fixed-prefix
"$root/tools/make-prefix.sh" "$prefix" win64 'C:\Bench' "$sample" 3000 $((16 * 1048576))
archive=$prefix/drive_c/Bench/Data/Data09.pak
cp "$archive" "$work/fixed-original.pak"

seconds() {  # the whole run of PROGRAM, as the shell sees it
  local start=$EPOCHREALTIME
  printf '\n\n' | WINEPREFIX=$prefix "$program" >/dev/null 2>&1
  local end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f\n", e - s }'
}
: >"$work/fixed-whole"; : >"$work/fixed-probe"
for ((run = 0; run < runs; run++)); do
  cp "$work/fixed-original.pak" "$archive"; sync
  seconds >>"$work/fixed-whole"
  seconds >>"$work/fixed-probe"   # the update is made: this run only looks
  cp "$work/fixed-original.pak" "$archive"; sync
  printf '\n\n' | WINEPREFIX=$prefix strace -f -w -c -o "$work/fixed-calls-$run" "$program" \
    >/dev/null 2>&1
done

python3 - "$work" "$runs" <<'PY'
import statistics, sys
from pathlib import Path
work, runs = Path(sys.argv[1]), int(sys.argv[2])
ms = lambda path: [float(x) * 1000 for x in (work / path).read_text().split()]
whole, probe = ms("fixed-whole"), ms("fixed-probe")
# strace -c: "% time  seconds  usecs/call  calls  errors syscall"
per_call = {}
for run in range(runs):
    seen = {}
    for line in (work / f"fixed-calls-{run}").read_text().splitlines():
        parts = line.split()
        if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
            seen[parts[-1]] = (float(parts[1]) * 1000, int(parts[3]))
    for name, value in seen.items():
        per_call.setdefault(name, []).append(value)
def median_ms(name):
    values = per_call.get(name, [])
    return statistics.median(v[0] for v in values) if values else 0.0
def calls(name):
    values = per_call.get(name, [])
    return int(statistics.median(v[1] for v in values)) if values else 0
parts = [
    ("fsync", "the new archive's data, then its folder, and the folder after the move aside"),
    ("copy_file_range", "the kernel copying the old data area into the new archive"),
    ("close", "almost all of it closing the old archive, which frees its blocks"),
    ("pwrite64", "the rewritten head and the payloads"),
]
med = statistics.median
print("## Where the 16 MiB update's time goes")
print()
print(f"Milliseconds, medians of {runs} runs (`bench/fixed-cost.sh`): the whole process as the")
print("shell times it, a run that finds the update made and only looks (process start, the")
print("registry, the search for a running Wine server, the archive's open with its question to")
print("the kernel, its head), and the wall time of the update's system calls of each kind,")
print("timed under strace.")
print()
print("| part | ms | calls |")
print("|---|---|---|")
print(f"| whole process | {med(whole):.1f} | |")
print(f"| a run that only looks | {med(probe):.1f} | |")
for name, what in parts:
    print(f"| {name}: {what} | {median_ms(name):.1f} | {calls(name)} |")
rest = sum(median_ms(n) for n, _ in per_call.items()) - sum(median_ms(n) for n, _ in parts)
total_calls = sum(calls(n) for n in per_call)
print(f"| every other call ({total_calls - sum(calls(n) for n, _ in parts)} calls) | {rest:.1f} | |")
print()
PY
rm -rf "$prefix" "$work/fixed-original.pak" "$work"/fixed-calls-* "$work/fixed-whole" "$work/fixed-probe"
