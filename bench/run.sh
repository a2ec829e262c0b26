#!/usr/bin/env bash
# Measures the update against the floor of its own work and against the tool a maintainer
# would otherwise ship, on this machine, in one run. Prints a table; with --record also
# writes it to bench/RESULTS.md.
#
#   bench/run.sh [--record] [--quick] [--fixed-cost | --search] [--compare LABEL=PROGRAM]...
#
# --quick uses smaller archives and fewer runs, to try the script out. --fixed-cost measures
# only what the fixed cost of a run decides: the 16 MiB update against the copy floor and the
# small update on a busy desktop (bench/busy-desktop.sh); with --record it replaces just the
# 16 MiB row and the sections of the busy desktop and of where the 16 MiB update's time goes
# (bench/fixed-cost.sh) in RESULTS.md, keeping the rest. --search measures only the search
# for the game (bench/search.sh: a large home, hostile launchers' files) and with --record
# replaces just its section. --compare adds another velmora-patch (an earlier build, say) to
# the busy desktop's or the search's rows, taking turns.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
record=0 quick=0 fixed=0 search=0 compare=()
while [ $# -gt 0 ]; do
  case $1 in
    --record) record=1 ;;
    --quick) quick=1 ;;
    --fixed-cost) fixed=1 ;;
    --search) search=1 ;;
    --compare) [ $# -gt 1 ] && [[ $2 == *=* ]] || { echo "bench/run.sh: --compare LABEL=PROGRAM" >&2; exit 2; }
               compare+=("$2"); shift ;;
    *) echo "usage: bench/run.sh [--record] [--quick] [--fixed-cost | --search] [--compare LABEL=PROGRAM]..." >&2; exit 2 ;;
  esac
  shift
done

source tools/common.sh
ensure_packages cmake g++ make libgtest-dev googletest libbenchmark-dev xdelta3 hyperfine time \
                python3 valgrind g++-mingw-w64-x86-64 wine64 xvfb fonts-ipafont-gothic locales \
                btrfs-progs xfsprogs

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target velmora-patch make-sample-archive >/dev/null
patcher=$root/build-bench/app/terminal/velmora-patch
if [ $search = 1 ]; then
  work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/velmora-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  "$root/bench/search.sh" "$work" $((quick ? 1 : 5)) "this commit=$patcher" "${compare[@]}" >/dev/null
  { echo "Measured $(date -u +%Y-%m-%d) on $(nproc) cores; $(uname -sr)."; echo; cat "$work/search-section.md"; }
  [ $record = 0 ] || python3 "$root/bench/record.py" "$root/bench/RESULTS.md" section "$work/search-section.md"
  exit 0
fi
# The Windows program too, and the player that answers its dialog under Wine.
[ $fixed = 1 ] || cmake -S . -B build-bench-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
[ $fixed = 1 ] ||
  cmake --build build-bench-win -j"$(nproc)" --target VelmoraPatch velmora-player patch_run_tests >/dev/null
sample=$root/build-bench/make-sample-archive

# On the disk the archives would live on, not in a RAM file system.
work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/velmora-bench.XXXXXX")
mounted=()
loops=()
cleanup() {
  for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || true; done
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
entries=3000
if [ $quick = 1 ]; then sizes=(16 64); runs=(5 3); else sizes=(16 256 1024); runs=(10 9 9); fi
busy_runs=$((quick ? 3 : 15))
[ $fixed = 0 ] || { sizes=(16); runs=($((quick ? 5 : 20))); }
probe_big=$((quick ? 64 : 1024))

mib() { echo $(($1 * 1048576)); }
report=$work/report.md
: >"$report"

# --- full update, copy floor, xdelta3 -------------------------------------------------
for i in "${!sizes[@]}"; do
  size=${sizes[$i]} n=${runs[$i]}
  prefix=$work/p$size
  "$root/tools/make-prefix.sh" "$prefix" win64 'C:\Bench' "$sample" $entries "$(mib "$size")"
  archive=$prefix/drive_c/Bench/Data/Data09.pak
  cp "$archive" "$work/original.pak"
  printf '\n\n' | WINEPREFIX=$prefix "$patcher" >/dev/null
  cp "$archive" "$work/updated.pak"
  xdelta3 -e -f -s "$work/original.pak" "$work/updated.pak" "$work/delta"
  rm "$work/updated.pak"

  # Every command starts from the same state: the original archive just written and synced,
  # so each reads it from the page cache and writes and syncs a new file of its size. The
  # commands take turns within each round, so that a slow spell of the disk (frequent on a
  # virtual machine) falls on all of them rather than on whichever ran then; each round
  # gives one line: ours (to the box, and the whole process), the copy, xdelta3.
  prepare() { cp "$work/original.pak" "$archive"; rm -f "$work/copy" "$work/xout"; sync; }
  seconds() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(( (e - s) / 1000 ))e-6; }
  for ((run = 0; run < n; run++)); do
    prepare; read -r box whole < <("$root/bench/to-outcome.sh" "$prefix" "$patcher")
    prepare; copy=$(seconds dd if="$archive" of="$work/copy" bs=4M conv=fsync status=none)
    prepare; xdelta=$(seconds sh -c "xdelta3 -d -f -s '$archive' '$work/delta' '$work/xout' && sync -f '$work/xout'")
    echo "$box $whole $copy $xdelta" >>"$work/update-$size"
  done

  # The Windows program under Wine on the middle size, against the native runs above.
  if [ "$i" = 1 ] && [ $fixed = 0 ]; then
    "$root/tools/with-wine-env.sh" "$root/bench/wine-runs.sh" \
      "$root/build-bench-win/tests/windows/velmora-player.exe" \
      "$root/build-bench-win/app/win32/VelmoraPatch.exe" "$work/original.pak" "$n" \
      >"$work/wine-$size"
  fi

  # Peak memory of one update.
  cp "$work/original.pak" "$archive"
  printf '\n\n' | WINEPREFIX=$prefix /usr/bin/time -f %M -o "$work/rss-$size" "$patcher" >/dev/null
  rm -rf "$prefix" "$work/copy" "$work/xout" "$work/delta"
done

# --- file systems that share blocks: btrfs and XFS on loop devices ------------------------
# There copy_file_range shares the unchanged blocks instead of copying them, so the update's
# cost should hardly depend on the archive's size. The copy floor still copies every byte.
shared_sizes=(16 $((quick ? 64 : 1024)))
shared_runs=$((quick ? 3 : 5))
if [ $fixed = 1 ]; then
  shared_sizes=()
elif [ "$(id -u)" != 0 ] || ! command -v losetup >/dev/null; then
  echo "btrfs and XFS: skipped (making loop devices needs root)" | tee "$work/shared-skipped"
else
  for fs in btrfs xfs; do
    image=$work/$fs.img
    truncate -s $(( (shared_sizes[1] * 4 + 1024) * 1048576 )) "$image"
    dev=$(losetup -f --show "$image"); loops+=("$dev")
    case $fs in
      btrfs) mkfs.btrfs -q -f "$dev" >/dev/null ;;
      xfs) mkfs.xfs -q -f -m reflink=1 "$dev" >/dev/null ;;
    esac
    mnt=$work/mnt-$fs; mkdir -p "$mnt"; mount "$dev" "$mnt"; mounted+=("$mnt")
    for size in "${shared_sizes[@]}"; do
      prefix=$mnt/p$size
      "$root/tools/make-prefix.sh" "$prefix" win64 'C:\Bench' "$sample" $entries "$(mib "$size")"
      archive=$prefix/drive_c/Bench/Data/Data09.pak
      cp --reflink=never "$archive" "$mnt/original.pak"
      hyperfine --style basic --runs "$shared_runs" --export-json "$work/shared-$fs-$size.json" \
        --prepare "rm -f '$archive' '$mnt/copy'; cp --reflink=never '$mnt/original.pak' '$archive'; sync" \
        -n ours "printf '\n\n' | WINEPREFIX='$prefix' '$patcher' >/dev/null" \
        -n copy "dd if='$archive' of='$mnt/copy' bs=4M conv=fsync status=none" \
        >/dev/null
      # The same update timed to its outcome box as well as to the end of the process.
      for ((run = 0; run < shared_runs; run++)); do
        rm -f "$archive"; cp --reflink=never "$mnt/original.pak" "$archive"; sync
        "$root/bench/to-outcome.sh" "$prefix" "$patcher" >>"$work/outcome-$fs-$size"
      done
      rm -rf "$prefix" "$mnt/original.pak" "$mnt/copy"
    done
    umount "$mnt"; unset 'mounted[-1]'
    losetup -d "$dev"; unset 'loops[-1]'
    rm -f "$image"
  done
fi

# --- probe cost against the data area's size ---------------------------------------------
[ $fixed = 1 ] || for size in 1 $probe_big; do
  prefix=$work/probe$size
  # The same directory in both; only the data area differs.
  "$root/tools/make-prefix.sh" "$prefix" win64 'C:\Bench' "$sample" $entries "$(mib "$size")"
  printf '\n\n' | WINEPREFIX=$prefix "$patcher" >/dev/null   # updated: later runs only probe
done
[ $fixed = 1 ] || hyperfine --style basic --warmup 3 --runs 40 --export-json "$work/probe.json" \
  -n probe-1 "printf '\n\n' | WINEPREFIX='$work/probe1' '$patcher' >/dev/null" \
  -n probe-big "printf '\n\n' | WINEPREFIX='$work/probe$probe_big' '$patcher' >/dev/null" >/dev/null
[ $fixed = 1 ] || for size in 1 $probe_big; do
  printf '\n\n' | WINEPREFIX=$work/probe$size valgrind --tool=callgrind \
    --callgrind-out-file="$work/callgrind-$size" "$patcher" >/dev/null 2>"$work/cg-$size.log"
done

python3 "$root/bench/report.py" "$work" "$probe_big" "${sizes[@]}" -- "${shared_sizes[@]}" >"$report"

# --- the fixed cost on a busy desktop ------------------------------------------------------
"$root/bench/busy-desktop.sh" "$work" "$sample" "$busy_runs" "this commit=$patcher" "${compare[@]}" \
  >/dev/null
cat "$work/busy-section.md" >>"$report"
"$root/bench/fixed-cost.sh" "$work" "$sample" "$patcher" $((quick ? 3 : 10)) >"$work/fixed-section.md"
cat "$work/fixed-section.md" >>"$report"
[ $fixed = 1 ] || "$root/bench/search.sh" "$work" $((quick ? 1 : 5)) "this commit=$patcher" >/dev/null
[ $fixed = 1 ] || cat "$work/search-section.md" >>"$report"

machine="$(nproc) cores, $(free -g | awk '/Mem:/ {print $2}') GiB memory, $(df -T "$work" | awk 'NR==2 {print $2}') file system on $(df "$work" | awk 'NR==2 {print $1}')"
{
  echo "Measured $(date -u +%Y-%m-%d) on $machine; $(uname -sr)."
  echo
  cat "$report"
} | tee "$work/final.md"
if [ $fixed = 1 ]; then
  if [ $record = 1 ]; then
    python3 "$root/bench/record.py" "$root/bench/RESULTS.md" row "$report" "| 16 MiB |" \
      "the 16 MiB row on $(date -u +%Y-%m-%d) by \`bench/run.sh --record --fixed-cost\` ($(uname -sr))."
    python3 "$root/bench/record.py" "$root/bench/RESULTS.md" section "$work/busy-section.md"
    python3 "$root/bench/record.py" "$root/bench/RESULTS.md" section "$work/fixed-section.md"
  fi
  exit 0
fi
if [ $record = 1 ]; then
  { echo "# Benchmark results"; echo; echo "Made by \`bench/run.sh --record\`."; echo; cat "$work/final.md"; } \
    >"$root/bench/RESULTS.md"
fi

# --- the Windows dialog's answers while it updates 1 GiB -----------------------------------
# Its own section of RESULTS.md, added after the tables above.
responsiveness=(--runs $((quick ? 1 : 5)) --mib $((quick ? 512 : 1024)))
[ $record = 1 ] && responsiveness+=(--record)
bench/responsiveness.sh "${responsiveness[@]}" "this commit=$root/build-bench-win"
