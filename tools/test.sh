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
#
# On a machine whose kernel runs no 32-bit programs (booted without ia32 emulation), where
# Wine's 32-bit loader fails with "Exec format error", the Windows end-to-end runs (the
# dialog and boxes, byte parity with the native program, the file systems, the kill and race
# campaigns) go to the 64-bit build instead, whose whole suite then runs; only what is about
# 32-bit itself is skipped, and named: the 32-bit program's tests under Wine (its PE32 file
# among them) and the stage in a 32-bit prefix. Its file's hardening is checked either way.
# One line, also at the end, says which program the end-to-end runs went to.
# VELMORA_SIMULATE_NO_IA32=1 (as root) runs as on such a machine where 32-bit programs run:
# once the packages are in, the rest runs under tools/without-ia32.sh, in a mount namespace
# of its own where Wine's 32-bit programs are refused with that error; nothing outside the
# run changes. Run both ways to prove both kinds of machine on one.
#
# Installs what it needs with apt when run as root on a fresh Debian machine. At its end, also
# when a stage fails, it prints how long each stage took.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

# stage NAME: the next stage begins (the one before has ended well).
stage_names=() stage_seconds=() stage_name= stage_start= win_e2e_said=
run_start=${VELMORA_RUN_START:-$(date +%s)}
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
  [ -z "$win_e2e_said" ] || echo "$win_e2e_said"
}
trap report_stages EXIT

source tools/common.sh
packages() {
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
}
# The run as on a machine that runs no 32-bit programs (tools/without-ia32.sh): entered once
# the packages are in, as dpkg could not replace a file of Wine's under the simulation's
# mounts.
if [ "${VELMORA_SIMULATE_NO_IA32:-}" = 1 ] && [ -z "${VELMORA_NO_IA32_SIMULATED:-}" ]; then
  echo "== packages (before the simulation)"
  packages
  VELMORA_RUN_START=$run_start exec tools/without-ia32.sh "$0" "$@"
fi
stage "packages"
packages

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
    VELMORA_EXPECTED_UPDATE=$root/build/tests/expected-update \
    tools/kill-campaign.sh 50 $((256 * 1024 * 1024))
  stage "race campaign, native program"
  VELMORA_PATCH=$root/build/app/terminal/velmora-patch VELMORA_SAMPLE_TOOL=$root/build/make-sample-archive \
    VELMORA_EXPECTED_UPDATE=$root/build/tests/expected-update \
    tools/race-campaign.sh 20 $((256 * 1024 * 1024))
  stage "signal campaign, native program"
  VELMORA_PATCH=$root/build/app/terminal/velmora-patch VELMORA_SAMPLE_TOOL=$root/build/make-sample-archive \
    VELMORA_EXPECTED_UPDATE=$root/build/tests/expected-update \
    tools/signal-campaign.sh 50 $((256 * 1024 * 1024))
fi

# Which build the Windows end-to-end runs (the real dialog, the boxes, byte parity with the
# native program, the file systems, the kill and race campaigns) go to: the 32-bit program
# that ships, where this machine runs 32-bit programs; elsewhere the 64-bit build of the same
# sources, so that every machine proves the same. There only what is about 32-bit itself is
# left out, and named.
wine32_skip=$(wine32_unusable) || wine32_skip=
if [ -z "$wine32_skip" ]; then
  win_e2e=build-win win_e2e_kind=32-bit
  win_e2e_said="Windows end-to-end runs: against the 32-bit program that ships (build-win/app/win32/VelmoraPatch.exe): this machine runs 32-bit programs"
else
  win_e2e=build-win64 win_e2e_kind="64-bit build"
  win_e2e_said="Windows end-to-end runs: against the 64-bit build (build-win64/app/win32/VelmoraPatch.exe): $wine32_skip"
fi
echo "$win_e2e_said"

if [ -z "$wine32_skip" ]; then
  stage "Windows build, 32-bit (shipped), tests under Wine in a 64-bit prefix"
else
  stage "Windows build, 32-bit (shipped), the checks of its file that need no Wine"
fi
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build build-win -j"$jobs"
if [ -z "$wine32_skip" ]; then
  # A fixture of these tests has the native program (built above) patch a sample archive,
  # which the Windows program must then patch to the same bytes.
  tools/with-wine-env.sh ctest --test-dir build-win --output-on-failure
  stage "Windows program, 32-bit, tests under Wine in a 32-bit prefix (as 32-bit Windows)"
  VELMORA_WINE_ARCH=win32 tools/with-wine-env.sh ctest --test-dir build-win --output-on-failure
else
  # The hardening of its file and the checker's counterexample, read with binutils: their
  # folder holds no test that Wine would have to start.
  ctest --test-dir build-win/tests/hardening --output-on-failure
  echo "SKIPPED, being about 32-bit itself: the 32-bit program's tests under Wine, among them" \
       "the checks of its PE32 file (PatchProgram), the core's rows about a 32-bit process's" \
       "4 GiB (UpdateProbe.ADirectoryNear4GiBIsMoreThanA32BitProgramHolds, skipped by the" \
       "64-bit build too) and its long update within 32-bit addresses; the stage in a 32-bit" \
       "prefix (VELMORA_WINE_ARCH=win32): $wine32_skip"
fi
if [ -z "$wine32_skip" ]; then
  stage "Windows build, 64-bit (the portable core on a second ABI), unit tests under Wine"
else
  stage "Windows build, 64-bit, its whole suite under Wine, end to end in a 64-bit prefix"
fi
cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build build-win64 -j"$jobs"
if [ -z "$wine32_skip" ]; then
  # Not the program that ships: its end-to-end runs are left to the 32-bit one.
  tools/with-wine-env.sh ctest --test-dir build-win64 --output-on-failure \
    -E '^(PatchRun|PatchProgram)\.|^native_reference$'
else
  # The end-to-end runs too, with the fixture of the native program's update.
  tools/with-wine-env.sh ctest --test-dir build-win64 --output-on-failure
fi

stage "file systems: both programs (Windows: $win_e2e_kind) on real NTFS, exFAT, FAT, XFS, Btrfs, tmpfs and read-only mounts"
VELMORA_PATCH=$root/build/app/terminal/velmora-patch VELMORA_SAMPLE_TOOL=$root/build/make-sample-archive \
  VELMORA_EXPECTED_UPDATE=$root/build/tests/expected-update \
  VELMORA_FS_WIN_BUILD_DIR=$root/$win_e2e tools/file-systems.sh
if [ -n "$campaigns" ]; then
  stage "kill campaign, Windows program ($win_e2e_kind) under Wine"
  VELMORA_SAMPLE_TOOL=$root/build/make-sample-archive \
    VELMORA_EXPECTED_UPDATE=$root/build/tests/expected-update VELMORA_KILL_WIN_BUILD_DIR=$root/$win_e2e \
    tools/kill-campaign.sh --windows 15 $((256 * 1024 * 1024))
  stage "race campaign, Windows program ($win_e2e_kind) under Wine"
  VELMORA_SAMPLE_TOOL=$root/build/make-sample-archive \
    VELMORA_EXPECTED_UPDATE=$root/build/tests/expected-update VELMORA_RACE_WIN_BUILD_DIR=$root/$win_e2e \
    tools/race-campaign.sh --windows 8 $((256 * 1024 * 1024))
  stage "release: both programs built twice from the commit and compared, into dist/"
  tools/release.sh
fi
end_stage passed
