#!/usr/bin/env bash
# How long the Windows program's dialog leaves a question unanswered while it updates a large
# archive under Wine. Runs the end-to-end test that asks it from another process
# (PatchRun.ALongUpdateNeverLooksHung: WM_NULL sent with SendMessageTimeout and repaints, in
# turn, from the click on 実行 to the outcome box) RUNS times for each Windows build given, the
# builds taking turns round by round, and prints the longest unanswered interval of every run.
# With --record the table replaces its own section of bench/RESULTS.md.
#
#   bench/responsiveness.sh [--record] [--runs N] [--mib SIZE] [LABEL=WINDOWS_BUILD_DIR ...]
#
# Without a build, build-win of the checkout, labelled "this commit".
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
record=0 runs=5 mib=1024
builds=()
while [ $# -gt 0 ]; do
  case $1 in
    --record) record=1 ;;
    --runs) runs=$2; shift ;;
    --mib) mib=$2; shift ;;
    *=*) builds+=("$1") ;;
    *) echo "usage: bench/responsiveness.sh [--record] [--runs N] [--mib SIZE] [LABEL=WINDOWS_BUILD_DIR ...]" >&2
       exit 2 ;;
  esac
  shift
done
[ ${#builds[@]} -gt 0 ] || builds=("this commit=$root/build-win")
for build in "${builds[@]}"; do
  test=${build#*=}/tests/windows/patch_run_tests.exe
  [ -f "$test" ] || { echo "responsiveness.sh: no $test; build the Windows tests first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-responsiveness.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The machine may be busy with other work: its load is noted beside the figures.
load_before=$(cut -d' ' -f1 /proc/loadavg)
# One Wine environment for every run: inside it each run is one test program, whose archive
# lies in the prefix on disk.
export VELMORA_LONG_UPDATE_MIB=$mib
# shellcheck disable=SC2016
tools/with-wine-env.sh bash -c '
  set -euo pipefail
  work=$1 runs=$2; shift 2
  for ((run = 0; run < runs; run++)); do
    for i in $(seq 0 $(($# - 1))); do
      build=${@:i+1:1}
      out=$(tools/wine-run.sh "${build#*=}/tests/windows/patch_run_tests.exe" \
              --gtest_filter=PatchRun.ALongUpdateNeverLooksHung 2>&1) || { echo "$out" >&2; exit 1; }
      ms=$(sed -n "s/^longest unanswered \([0-9]*\) ms.*/\1/p" <<<"$out")
      [ -n "$ms" ] || { echo "$out" >&2; exit 1; }
      echo "$ms" >>"$work/run-$i"
      echo "${build%%=*}: $ms ms" >&2
    done
  done' responsiveness "$work" "$runs" "${builds[@]}"
load_after=$(cut -d' ' -f1 /proc/loadavg)

{
  echo "## Windows dialog during a $mib MiB update"
  echo
  echo "VelmoraPatch.exe under Wine updating a $mib MiB archive, asked from another process from"
  echo "the click on 実行 to its outcome box (\`bench/responsiveness.sh\`): the longest time a"
  echo "question (WM_NULL sent with SendMessageTimeout, or a repaint) went unanswered in each run,"
  echo "in milliseconds, min / median / max; the builds took turns. Goal: ≤ 250 ms."
  echo
  echo "Measured $(date -u +%Y-%m-%d) on $(nproc) cores; load average $load_before at the start,"
  echo "$load_after at the end."
  echo
  echo "| build | runs | longest unanswered (ms) | each run, in order |"
  echo "|---|---|---|---|"
  for i in "${!builds[@]}"; do
    sort -n "$work/run-$i" | awk -v label="${builds[$i]%%=*}" -v each="$(paste -sd' ' "$work/run-$i")" '
      { v[NR] = $1 }
      END { printf "| %s | %d | %d / %d / %d | %s |\n", label, NR, v[1], v[int((NR + 1) / 2)], v[NR], each }'
  done
} | tee "$work/section.md"

if [ $record = 1 ]; then
  # Replaces the section where it stands (up to the next heading of its level), or adds it.
  python3 - "$root/bench/RESULTS.md" "$work/section.md" <<'PY'
import sys
path, section = sys.argv[1], open(sys.argv[2], encoding="utf-8").read().rstrip("\n") + "\n"
lines = open(path, encoding="utf-8").read().splitlines(keepends=True)
heading = section.splitlines()[0].split(" during ")[0]
start = next((i for i, l in enumerate(lines) if l.startswith(heading)), None)
if start is None:
    text = "".join(lines).rstrip("\n") + "\n\n" + section
else:
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
    tail = "".join(lines[end:])
    text = "".join(lines[:start]) + section + ("\n" + tail if tail else "")
open(path, "w", encoding="utf-8").write(text)
PY
fi
