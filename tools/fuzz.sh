#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time, one after another:
#
#   tools/fuzz.sh [SECONDS [TARGET...]]      (default: 60 seconds, every target)
#
# Each run starts from the built-in seeds, the corpus grown by earlier runs in the same build
# directory, and the committed findings in tests/fuzz/regressions/<target>/. A crash leaves
# its input under BUILD/artifacts/<target>/; minimise it, then commit it to the regressions
# folder, where ctest replays it in every build. Exits nonzero when any target failed.
#
# Environment: VELMORA_FUZZ_BUILD_DIR (default build-fuzz), VELMORA_FUZZ_CXX (clang++-14,
# else clang++). Needs clang-14 and libclang-rt-14-dev (the libFuzzer runtime).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(probe rewrite update recovery registry keyvalues launcherconfig)
build=${VELMORA_FUZZ_BUILD_DIR:-build-fuzz}
case $build in /*) ;; *) build=$root/$build ;; esac

cxx=${VELMORA_FUZZ_CXX:-}
if [ -z "$cxx" ]; then
  for c in clang++-14 clang++; do command -v "$c" >/dev/null && { cxx=$c; break; }; done
fi
[ -n "$cxx" ] || { echo "fuzz.sh: no clang++ (install clang-14 libclang-rt-14-dev)" >&2; exit 1; }
grep -qE '^[^#]*add_subdirectory\(fuzz\)' tests/CMakeLists.txt ||
  { echo "fuzz.sh: tests/CMakeLists.txt does not add the fuzz folder" >&2; exit 1; }

echo "== fuzz build ($cxx) in $build"
# Warnings are not errors here: this build exists to find faults at run time, and a newer
# compiler's new warning must not stop it.
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=fuzzer-no-link,address,undefined \
      -DVELMORA_WERROR=OFF >/dev/null
build_targets=()
for t in "${targets[@]}"; do build_targets+=(fuzz_"$t" fuzz_"$t"_replay); done
cmake --build "$build" -j2 --target "${build_targets[@]}" >/dev/null

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1

failed=()
summary=()
for t in "${targets[@]}"; do
  bin=$build/tests/fuzz/fuzz_$t
  corpus=$build/corpus/$t
  seeds=$build/seeds/$t
  artifacts=$build/artifacts/$t
  regressions=$root/tests/fuzz/regressions/$t
  log=$build/fuzz-$t.log
  dict=$root/tests/fuzz/$t.dict
  [ -f "$dict" ] || dict=$root/tests/fuzz/velmora.dict
  mkdir -p "$corpus" "$artifacts" "$regressions"
  rm -rf "$seeds"
  "$build/tests/fuzz/fuzz_${t}_replay" --write-seeds "$seeds" >/dev/null
  echo "== fuzz_$t for ${seconds}s (log: $log)"
  status=0
  # New inputs go to the first folder only: the seeds and the committed findings stay as
  # they are.
  "$bin" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
         -dict="$dict" -artifact_prefix="$artifacts/" \
         "$corpus" "$seeds" "$regressions" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -n1)
  units=$(find "$corpus" -type f | wc -l)
  line=$(printf '%-9s %10s executions in %ss (%s/s), corpus %s, peak RSS %s MB' \
         "$t" "${runs:-?}" "$seconds" "$(( ${runs:-0} / (seconds > 0 ? seconds : 1) ))" \
         "$units" "${rss:-?}")
  if [ "$status" != 0 ]; then
    failed+=("$t")
    line+=", FAILED (status $status)"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*check failed|artifact_prefix|Test unit written)' "$log" |
      head -n 20 >&2 || true
  fi
  summary+=("$line")
done

echo "== fuzz summary"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: failing targets: ${failed[*]}; inputs under $build/artifacts/" >&2
  exit 1
fi
