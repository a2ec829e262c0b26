#!/usr/bin/env bash
# Builds everything and runs every test: the native build (core, POSIX and Wine-prefix
# layers, the terminal program) and the Windows build under Wine in a headless X server; then
# both programs update a game on real mounts of NTFS, exFAT, FAT, XFS, Btrfs, tmpfs and a
# read-only one (tools/file-systems.sh; mounting needs root, and without it they are skipped).
# Then the reliability campaigns, each bounded: the native suite again under AddressSanitizer
# and UndefinedBehaviorSanitizer, every fuzz target for a minute, real SIGKILLs of both
# programs during updates of a 256 MiB archive, two copies of each started at once on it, and
# SIGINT, SIGTERM and SIGHUP sent to the native one. VELMORA_QUICK=1 leaves the campaigns out
# (a developer's run; CI runs them all). The full run ends with the release build
# (tools/release.sh), which VELMORA_QUICK=1 also skips.
# Installs what it needs with apt when run as root on a fresh Debian machine. At its end, also
# when a stage fails, it prints how long each stage took.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

# stage NAME: the next stage begins (the one before has ended well).
stage_names=() stage_seconds=() stage_name= stage_start=
run_start=$(date +%s)
stage() {
  end_stage passed
  stage_name=$1 stage_start=$(date +%s)
  echo "== $1"
}
end_stage() {
  [ -n "$stage_name" ] || return 0
  stage_names+=("$stage_name ($1)")
  stage_seconds+=($(($(date +%s) - stage_start)))
  stage_name=
}
report_stages() {
  local status=$? i
  end_stage "failed, status $status"
  echo "== time per stage"
  for i in "${!stage_names[@]}"; do
    printf '%5d s  %s\n' "${stage_seconds[$i]}" "${stage_names[$i]}"
  done
  printf '%5d s  in all\n' $(($(date +%s) - run_start))
}
trap report_stages EXIT

source tools/common.sh
stage "packages"
ensure_packages cmake g++ make libgtest-dev libgmock-dev googletest libyaml-dev util-linux \
                g++-mingw-w64-x86-64 wine64 xvfb fonts-ipafont-gothic locales imagemagick \
                clang-14 libclang-rt-14-dev groff-base strace \
                ntfs-3g exfatprogs exfat-fuse dosfstools fusefat xfsprogs btrfs-progs \
                osslsigncode openssl  # the last two for tools/release.sh

stage "native build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
campaigns=1
[ "${VELMORA_QUICK:-}" = 1 ] && campaigns=
if [ -n "$campaigns" ]; then
  stage "native tests under ASan and UBSan"
  tools/sanitize.sh
  stage "fuzzing"
  tools/fuzz.sh "${VELMORA_FUZZ_SECONDS:-60}"
  stage "kill campaign, native program"
  VELMORA_PATCH=$root/build/app/terminal/velmora-patch VELMORA_SAMPLE_TOOL=$root/build/make-sample-archive \
    tools/kill-campaign.sh 50 $((256 * 1024 * 1024))
  stage "race campaign, native program"
  VELMORA_PATCH=$root/build/app/terminal/velmora-patch VELMORA_SAMPLE_TOOL=$root/build/make-sample-archive \
    tools/race-campaign.sh 20 $((256 * 1024 * 1024))
  stage "signal campaign, native program"
  VELMORA_PATCH=$root/build/app/terminal/velmora-patch VELMORA_SAMPLE_TOOL=$root/build/make-sample-archive \
    tools/signal-campaign.sh 50 $((256 * 1024 * 1024))
fi

stage "Windows build, tests under Wine"
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build build-win -j"$jobs"
# A fixture of these tests has the native program (built above) patch a sample archive, which
# the Windows program must then patch to the same bytes.
tools/with-wine-env.sh ctest --test-dir build-win --output-on-failure

stage "file systems: both programs on real NTFS, exFAT, FAT, XFS, Btrfs, tmpfs and read-only mounts"
VELMORA_PATCH=$root/build/app/terminal/velmora-patch VELMORA_SAMPLE_TOOL=$root/build/make-sample-archive \
  tools/file-systems.sh
if [ -n "$campaigns" ]; then
  stage "kill campaign, Windows program under Wine"
  VELMORA_SAMPLE_TOOL=$root/build/make-sample-archive tools/kill-campaign.sh --windows 15 $((256 * 1024 * 1024))
  stage "race campaign, Windows program under Wine"
  VELMORA_SAMPLE_TOOL=$root/build/make-sample-archive tools/race-campaign.sh --windows 8 $((256 * 1024 * 1024))
fi
if [ -n "$campaigns" ]; then
  stage "release: both programs built twice from the commit and compared, into dist/"
  tools/release.sh
fi
end_stage passed
