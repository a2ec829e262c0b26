#!/usr/bin/env bash
# Builds everything and runs every test: the native build (core, POSIX and Wine-prefix
# layers, the terminal program) and the Windows build under Wine in a headless X server: the
# 32-bit program that ships, in a 64-bit prefix and in a 32-bit one, and the 64-bit build's
# unit tests (the portable core on a second Windows ABI); then both programs update a game on
# real mounts of NTFS, exFAT, FAT, XFS, Btrfs, tmpfs and a read-only one
# (tools/file-systems.sh; mounting needs root, and without it they are skipped).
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
# wine32 is an i386 package: Debian's multiarch has to know that architecture first.
ensure_architecture i386
ensure_packages cmake g++ make libgtest-dev libgmock-dev googletest libyaml-dev util-linux \
                g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64 wine32:i386 \
                xvfb fonts-ipafont-gothic locales imagemagick \
                clang-14 libclang-rt-14-dev groff-base strace \
                ntfs-3g exfatprogs exfat-fuse dosfstools fusefat xfsprogs btrfs-progs \
                osslsigncode openssl \
                zenity kdialog xdotool dbus-daemon dbus-bin at-spi2-core libatk-adaptor \
                python3-pyatspi python3-xlib  # osslsigncode, openssl: tools/release.sh; the
                                              # rest: the desktop dialogs' tests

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

stage "Windows build, 32-bit (shipped), tests under Wine in a 64-bit prefix"
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build build-win -j"$jobs"
# A machine whose kernel runs no 32-bit programs runs no 32-bit Windows program under Wine
# either: the build and the checks of its files still run there, its Wine tests cannot.
wine32_skip=$(wine32_unusable) || wine32_skip=
if [ -n "$wine32_skip" ]; then
  echo "SKIPPED: the 32-bit program's tests under Wine: $wine32_skip"
  OBJDUMP=i686-w64-mingw32-objdump NM=i686-w64-mingw32-nm \
    tests/hardening/check_hardening.sh pe build-win/app/win32/VelmoraPatch.exe
else
  # A fixture of these tests has the native program (built above) patch a sample archive,
  # which the Windows program must then patch to the same bytes.
  tools/with-wine-env.sh ctest --test-dir build-win --output-on-failure
  stage "Windows program, 32-bit, tests under Wine in a 32-bit prefix (as 32-bit Windows)"
  VELMORA_WINE_ARCH=win32 tools/with-wine-env.sh ctest --test-dir build-win --output-on-failure
fi
stage "Windows build, 64-bit (the portable core on a second ABI), unit tests under Wine"
cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build build-win64 -j"$jobs"
# Not the program that ships: its end-to-end runs are left to the 32-bit one.
tools/with-wine-env.sh ctest --test-dir build-win64 --output-on-failure \
  -E '^(PatchRun|PatchProgram)\.|^native_reference$'

stage "file systems: both programs on real NTFS, exFAT, FAT, XFS, Btrfs, tmpfs and read-only mounts"
programs=()
[ -n "$wine32_skip" ] && programs=(--native)  # the shipped Windows program cannot run here
VELMORA_PATCH=$root/build/app/terminal/velmora-patch VELMORA_SAMPLE_TOOL=$root/build/make-sample-archive \
  tools/file-systems.sh "${programs[@]}"
if [ -n "$campaigns" ] && [ -z "$wine32_skip" ]; then
  stage "kill campaign, Windows program (32-bit) under Wine"
  VELMORA_SAMPLE_TOOL=$root/build/make-sample-archive tools/kill-campaign.sh --windows 15 $((256 * 1024 * 1024))
  stage "race campaign, Windows program (32-bit) under Wine"
  VELMORA_SAMPLE_TOOL=$root/build/make-sample-archive tools/race-campaign.sh --windows 8 $((256 * 1024 * 1024))
elif [ -n "$campaigns" ]; then
  echo "SKIPPED: the kill and race campaigns of the 32-bit program: $wine32_skip"
fi
if [ -n "$campaigns" ]; then
  stage "release: both programs built twice from the commit and compared, into dist/"
  tools/release.sh
fi
end_stage passed
