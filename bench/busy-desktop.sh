#!/usr/bin/env bash
# The fixed cost of a run on a player's desktop: a small update timed on this machine as it
# is, then with 400 other processes holding 100 descriptors each around it (a browser, Steam
# and a chat program come to that order). Whatever the program does per process or per
# descriptor on the machine shows as the difference. Prints a Markdown section.
#
#   bench/busy-desktop.sh WORK SAMPLE_TOOL RUNS LABEL=PROGRAM [LABEL=PROGRAM ...]
#
# WORK is a scratch folder on the disk to measure on; SAMPLE_TOOL the built
# make-sample-archive; each PROGRAM a velmora-patch to time (several take turns in each round,
# so that they can be compared in one session). The 400 processes are `tail` processes that
# end by themselves once this script has ended, however it ends; they are also ended when it
# exits, fails or is interrupted.
set -euo pipefail
work=$1 sample=$2 runs=$3
shift 3
[ $# -gt 0 ] || { echo "usage: bench/busy-desktop.sh WORK SAMPLE_TOOL RUNS LABEL=PROGRAM..." >&2; exit 2; }
programs=("$@")
root=$(cd "$(dirname "$0")/.." && pwd)
processes=400 descriptors=100

holders=()
stop_holders() {
  [ ${#holders[@]} -gt 0 ] || return 0
  kill "${holders[@]}" 2>/dev/null || true
  wait "${holders[@]}" 2>/dev/null || true
  holders=()
}
trap stop_holders EXIT
trap 'stop_holders; exit 130' INT
trap 'stop_holders; exit 143' TERM
trap 'stop_holders; exit 129' HUP

start_holders() {
  local file=$work/held-by-the-desktop i
  head -c 65536 /dev/zero >"$file"
  for ((i = 0; i < processes; i++)); do
    # Descriptors 10 and up on a file of their own; tail follows this script's life.
    bash -c 'for ((f = 10; f < 10 + $3; f++)); do eval "exec $f<\"\$1\""; done
             exec tail --pid="$2" -f /dev/null' holder "$file" $$ $descriptors \
      </dev/null >/dev/null 2>&1 &
    holders+=($!)
  done
  # Ready once every one holds all its descriptors: then, and only then, it has become tail.
  local deadline=$((SECONDS + 300)) pid name
  for pid in "${holders[@]}"; do
    while :; do
      name=
      IFS= read -r name 2>/dev/null <"/proc/$pid/comm" || true
      [ "$name" = tail ] && break
      kill -0 "$pid" 2>/dev/null || { echo "busy-desktop: a holder ended before it held its descriptors" >&2; exit 1; }
      [ $SECONDS -lt $deadline ] || { echo "busy-desktop: the holders did not start" >&2; exit 1; }
      sleep 0.05
    done
  done
}

# A small update: the directory of 3000 entries, 1 MiB of data.
prefix=$work/busy-prefix
"$root/tools/make-prefix.sh" "$prefix" win64 'C:\Bench' "$sample" 3000 1048576
archive=$prefix/drive_c/Bench/Data/Data09.pak
cp "$archive" "$work/busy-original.pak"

# Seconds of one whole run, from the shell's start of it to its end.
one_run() {
  cp "$work/busy-original.pak" "$archive"
  sync
  local start=$EPOCHREALTIME
  printf '\n\n' | WINEPREFIX=$prefix "$1" >/dev/null 2>&1
  local end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.5f\n", e - s }'
}

# How often one run opens /proc and a process's descriptor list or working directory there.
scans() {
  cp "$work/busy-original.pak" "$archive"
  printf '\n\n' | WINEPREFIX=$prefix strace -f -qq -e trace=openat,readlinkat -o "$work/busy-trace" \
    "$1" >/dev/null 2>&1
  local proc fds cwds
  proc=$(grep -c 'openat(AT_FDCWD, "/proc", ' "$work/busy-trace" || true)
  fds=$(grep -cE 'openat\([0-9]+, "[0-9]+/fd", ' "$work/busy-trace" || true)
  cwds=$(grep -cE 'readlinkat\([0-9]+, "[0-9]+/cwd", ' "$work/busy-trace" || true)
  echo "$proc $fds $cwds"
}

measure() {  # state
  local run i
  for ((run = 0; run < runs; run++)); do
    for i in "${!programs[@]}"; do
      one_run "${programs[$i]#*=}" >>"$work/busy-$1-$i"
    done
  done
}

for i in "${!programs[@]}"; do : >"$work/busy-idle-$i"; : >"$work/busy-busy-$i"; done
measure idle
start_holders
measure busy
for i in "${!programs[@]}"; do
  if command -v strace >/dev/null; then scans "${programs[$i]#*=}" >"$work/busy-scans-$i"
  else echo "- - -" >"$work/busy-scans-$i"; fi
done
stop_holders

{
  echo "## The fixed cost on a busy desktop"
  echo
  echo "A small update (3000 entries, 1 MiB of data), the whole process in seconds, min / median"
  echo "/ max of $runs runs: on this machine as it is, then with $processes other processes holding"
  echo "$descriptors descriptors each (\`bench/busy-desktop.sh\`). Goal: busy / idle (medians) ≤ 1.5."
  echo "The last columns count, in one run on the busy machine (strace), the opens of /proc, of"
  echo "a process's descriptor list in it, and the reads of a process's working directory."
  echo
  echo "| build | idle (s) | busy (s) | busy / idle | /proc opened | descriptor lists read | working directories read |"
  echo "|---|---|---|---|---|---|---|"
  for i in "${!programs[@]}"; do
    read -r proc fds cwds <"$work/busy-scans-$i"
    python3 - "${programs[$i]%%=*}" "$work/busy-idle-$i" "$work/busy-busy-$i" "$proc" "$fds" "$cwds" <<'PY'
import statistics, sys
label, idle, busy, proc, fds, cwds = sys.argv[1:]
idle = [float(x) for x in open(idle).read().split()]
busy = [float(x) for x in open(busy).read().split()]
spread = lambda v: f"{min(v):.4f} / {statistics.median(v):.4f} / {max(v):.4f}"
ratio = statistics.median(busy) / statistics.median(idle)
print(f"| {label} | {spread(idle)} | {spread(busy)} | {ratio:.2f} | {proc} | {fds} | {cwds} |")
PY
  done
  echo
} | tee "$work/busy-section.md"
rm -rf "$prefix" "$work/busy-original.pak" "$work/held-by-the-desktop" "$work/busy-trace"
