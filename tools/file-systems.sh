#!/usr/bin/env bash
# The update on the file systems players keep the game on, each a real mount of a small image
# made here: NTFS through ntfs-3g, exFAT through exfat-fuse, FAT through fusefat, XFS, Btrfs,
# tmpfs, and a tmpfs remounted read-only. On each, velmora-patch (the game in a prefix whose
# drive D: is the mount) and VelmoraPatch.exe under Wine (drive D: of the Wine environment's
# prefix linked to the mount, its dialog answered by velmora-player.exe):
#
#   update     the game installed on the mount is updated, byte for byte as the tests' own
#              model of the format (expected-update) updates the same sample archive, with
#              nothing left beside it; a second run says the update has already been made
#              and changes nothing;
#   full       (NTFS, exFAT, FAT, tmpfs) the volume filled so that the copy runs out of
#              room: the run ends with message 4, the archive exactly as it was, nothing of
#              the run's left beside it, the free space as before the run; once there is
#              room again, the next run updates it;
#   cut-short  (the same) what a run killed in its copy leaves, on a volume then filled to
#              the last byte: the next run puts the archive back and, finding no room for the
#              update, ends with message 4, nothing beside the archive; once there is room,
#              the update;
#   read-only  (the read-only remount) message 4, and nothing changed.
#
# A file system that this machine cannot mount (no tool, no driver, no root) is skipped, with
# the reason in its row; every other row passes or fails. Ends with the table and its time.
#
#   tools/file-systems.sh [--native | --windows] [FS...]
#
# FS is any of ntfs exfat fat xfs btrfs tmpfs readonly (default: all). --native or --windows
# runs one program only; the Windows program needs the cross build, and the script enters
# tools/with-wine-env.sh by itself.
#
# Environment:
#   VELMORA_FS_BUILD_DIR      native build for velmora-patch, make-sample-archive and
#                             expected-update (default build, configured if missing)
#   VELMORA_PATCH, VELMORA_SAMPLE_TOOL, VELMORA_EXPECTED_UPDATE
#                             ready-made native programs instead: those named are not built
#   VELMORA_FS_WIN_BUILD_DIR  the cross build holding VelmoraPatch.exe and velmora-player.exe
#                             (default build-win; where 32-bit programs cannot run, its rows
#                             are skipped, saying so: build-win64 runs the 64-bit build)
#   TMPDIR                    where the images (sparse, at most 300 MiB each) and the mount
#                             points go
#
# Run as root: it makes loop devices and mounts, and unmounts and detaches every one of them
# when it ends, however it ends. Exits 0 when no row failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source tools/common.sh

native=1 windows=1
case ${1:-} in
  --native) windows=; shift ;;
  --windows) native=; shift ;;
esac
all_systems=(ntfs exfat fat xfs btrfs tmpfs readonly)
systems=("$@")
[ ${#systems[@]} -gt 0 ] || systems=("${all_systems[@]}")
for fs in "${systems[@]}"; do
  [[ " ${all_systems[*]} " == *" $fs "* ]] ||
    { echo "file-systems: no file system '$fs' (one of: ${all_systems[*]})" >&2; exit 64; }
done

# The sample archive and the reference are made natively either way; the native program only
# for its own rows.
if [ -n "$native" ]; then native_tools "${VELMORA_FS_BUILD_DIR:-build}"
else native_tools "${VELMORA_FS_BUILD_DIR:-build}" sample-only; fi
if [ -n "$windows" ]; then
  win_build=${VELMORA_FS_WIN_BUILD_DIR:-build-win}
  case $win_build in /*) ;; *) win_build=$root/$win_build ;; esac
  [ -f "$win_build/CMakeCache.txt" ] &&
    cmake --build "$win_build" -j2 --target VelmoraPatch velmora-player >/dev/null
  exe=$win_build/app/win32/VelmoraPatch.exe
  player=$win_build/tests/windows/velmora-player.exe
  [ -f "$exe" ] && [ -f "$player" ] ||
    { echo "file-systems: no cross build in $win_build (VelmoraPatch.exe, velmora-player.exe)" >&2; exit 1; }
  if [ -z "${VELMORA_WINE_ENV:-}" ]; then
    args=(); [ -n "$native" ] || args=(--windows)
    VELMORA_PATCH=${program:-} VELMORA_SAMPLE_TOOL=$sample VELMORA_EXPECTED_UPDATE=$expected_update \
      VELMORA_FS_WIN_BUILD_DIR=$win_build \
      exec "$root/tools/with-wine-env.sh" "$0" "${args[@]}" "${systems[@]}"
  fi
  wine=${VELMORA_WINE_LOADER:-${VELMORA_WINE_DIR:-/usr/lib/wine}/wine64}
  wine_errors_only
  if why=$(wine_cannot_run "$exe"); then
    echo "file-systems: SKIPPED: the Windows program's rows: $why" \
         "(VELMORA_FS_WIN_BUILD_DIR=build-win64 runs the 64-bit build)"
    windows=
    [ -n "$native" ] || exit 77
  fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-file-systems.XXXXXX")
mounts=() loops=()
# unmount DIR: a FUSE daemon may still be finishing a request; it is given a few seconds.
unmount() {
  local tries=0
  while mountpoint -q "$1"; do
    umount "$1" 2>/dev/null && break
    (( tries++ < 50 )) || { echo "file-systems: cannot unmount $1: $(umount "$1" 2>&1)" >&2; return 1; }
    sleep 0.1
  done
}
detach() {
  local tries=0
  until losetup -d "$1" 2>/dev/null || ! losetup "$1" >/dev/null 2>&1; do
    (( tries++ < 50 )) || { echo "file-systems: cannot detach $1" >&2; return 1; }
    sleep 0.1
  done
}
cleanup() {
  local dir loop left=
  for dir in "${mounts[@]}"; do unmount "$dir" || left=1; done
  for loop in "${loops[@]}"; do detach "$loop" || left=1; done
  mounts=() loops=()
  [ -n "${WINEPREFIX:-}" ] && rm -f "$WINEPREFIX/dosdevices/d:"
  # Never removed while something may still be mounted under it.
  [ -n "$left" ] || rm -rf "$work"
}
at_exit cleanup
trap 'exit 130' INT
trap 'exit 143' TERM

entries=300 size=$((3 * 1024 * 1024))
made='アップデートは正常に終了しました。'
already='すでにアップデートは行なわれています。'
failed='アップデートに失敗しました。'

# The reference: what the tests' own model of the format makes of the sample archive, never
# what a program under test makes of it (one that always wrote the same wrong bytes would
# agree with itself).
"$sample" "$work/original.pak" $entries $size
"$expected_update" "$work/original.pak" "$work/reference.pak" ||
  { echo "file-systems: the model of the update refuses the sample archive" >&2; exit 1; }
[ "$(stat -c %s "$work/reference.pak")" = $((size + $(payload_growth))) ] ||
  { echo "file-systems: the model's update did not grow the archive by the payloads" >&2; exit 1; }

# mount_fs FS DIR: a fresh FS mounted on DIR (tmpfs for readonly: remounted read-only by its
# case); sets kind, what the kernel calls the mount. Fails, with the reason in why, where this
# machine cannot mount FS (status 1), or where a mount that said it worked left nothing
# mounted (status 2: the mount tools return once the mount is there, FUSE's too).
mount_fs() {
  local fs=$1 dir=$2 image=$work/$1.img loop said tool
  why=
  [ "$(id -u)" = 0 ] || { why="mounting needs root"; return 1; }
  case $fs in
    ntfs) tools=(mkfs.ntfs ntfs-3g) ;;
    exfat) tools=(mkfs.exfat mount.exfat-fuse losetup) ;;
    fat) tools=(mkfs.vfat fusefat) ;;
    xfs) tools=(mkfs.xfs) ;;
    btrfs) tools=(mkfs.btrfs) ;;
    *) tools=() ;;
  esac
  for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || { why="no $tool on the PATH"; return 1; }
  done
  mkdir -p "$dir"
  # try STEP COMMAND...: the step, or its words as the reason.
  try() {
    local step=$1; shift
    said=$("$@" 2>&1 </dev/null) || { why="$step: $(tr '\n' ' ' <<<"$said")"; return 1; }
  }
  case $fs in
    ntfs)
      truncate -s 16M "$image"
      try mkfs.ntfs mkfs.ntfs -F -q "$image" || return 1
      try ntfs-3g ntfs-3g "$image" "$dir" || return 1 ;;
    exfat)
      truncate -s 16M "$image"
      try mkfs.exfat mkfs.exfat "$image" || return 1
      try losetup losetup -f --show "$image" || return 1
      loop=$said
      loops+=("$loop")
      try mount.exfat-fuse mount.exfat-fuse "$loop" "$dir" || return 1 ;;
    fat)
      truncate -s 16M "$image"
      try mkfs.vfat mkfs.vfat "$image" || return 1
      # fusefat reports its geometry on standard output and stays in the background.
      try fusefat fusefat -o rw+ "$image" "$dir" || return 1 ;;
    xfs)
      truncate -s 300M "$image"
      try mkfs.xfs mkfs.xfs -q -f "$image" || return 1
      try mount mount -o loop "$image" "$dir" || return 1 ;;
    btrfs)
      truncate -s 114M "$image"
      try mkfs.btrfs mkfs.btrfs -q -f "$image" || return 1
      try mount mount -o loop "$image" "$dir" || return 1 ;;
    tmpfs|readonly)
      try mount mount -t tmpfs -o size=8m tmpfs "$dir" || return 1 ;;
  esac
  mounts+=("$dir")
  mountpoint -q "$dir" || { why="nothing mounted on $dir after a mount that said it worked"; return 2; }
  kind=$(findmnt -n -o FSTYPE --target "$dir")
}
unmount_fs() {
  local dir=$1 loop
  unmount "$dir"
  mounts=("${mounts[@]/$dir}")
  for loop in "${loops[@]}"; do detach "$loop"; done
  loops=()
  rm -f "$work"/*.img
}

# The cases run in subshells: fail ends the case, not the table.

# install: a fresh game on the mount, where the program under test finds it as D:\Velmora;
# sets archive and data.
install() {
  rm -rf "$mnt/Velmora" "$mnt/filler"
  if [ "$program_kind" = native ]; then
    rm -rf "$work/prefix"
    mkdir -p "$work/prefix/dosdevices"
    ln -s "$mnt" "$work/prefix/dosdevices/d:"
    "$root/tools/make-prefix.sh" "$work/prefix" win64 'D:\Velmora' "$sample" $entries $size
  else
    ln -sfn "$mnt" "$WINEPREFIX/dosdevices/d:"
    mkdir -p "$mnt/Velmora/Data"
    "$sample" "$mnt/Velmora/Data/Data09.pak" $entries $size
  fi
  data=$mnt/Velmora/Data
  archive=$data/Data09.pak
  cmp -s "$archive" "$work/original.pak" || fail "the sample archive on the mount is not the one updated for the reference"
}

# run: the program once, its question answered with 実行; sets code (its exit status), said
# (the outcome box's text) and err (the native program's standard error).
run() {
  code=0 said= err=
  if [ "$program_kind" = native ]; then
    printf '\n\n' | WINEPREFIX=$work/prefix LC_ALL=C.UTF-8 timeout 120 "$program" \
      >"$work/out" 2>"$work/err" || code=$?
    [ "$code" != 124 ] || fail "the native program hung: $(cat "$work/out" "$work/err")"
    err=$(cat "$work/err")
    local text
    for text in "$made" "$already" "$failed"; do
      grep -qF -- "$text" "$work/out" && said=$text
    done
  else
    local status=0
    timeout 300 "$wine" "$player" "$(winpath "$exe")" >"$work/out" 2>&1 || status=$?
    [ "$status" != 124 ] || fail "the Windows program hung: $(cat "$work/out")"
    said=$(tr -d '\r' <"$work/out" | sed -n 's/^box [0-9]* //p')
    code=$(tr -d '\r' <"$work/out" | sed -n 's/^end after-box \([0-9]*\)$/\1/p')
    [ -n "$code" ] || fail "the player lost the Windows program (status $status): $(cat "$work/out")"
  fi
  return 0
}
# expect CODE TEXT: the run ended after a box saying TEXT, with CODE natively; the Windows
# program, started without switches, shows the outcome in its box and ends with 0 whatever
# it is.
expect() {
  local want=$1
  [ "$program_kind" = native ] || want=0
  [ "$code" = "$want" ] && [ "$said" = "$2" ] ||
    fail "ended with $code after '$said', expected $want after '$2'; $(cat "$work/out")${err:+; stderr: $err}"
}
# alone: the archive is the only thing in its folder, and the folder the only one of the game.
alone() {
  [ "$(ls -A "$data")" = Data09.pak ] || fail "beside the archive: $(ls -A "$data" | tr '\n' ' ')"
  [ "$(ls -A "$mnt/Velmora")" = Data ] || fail "beside Data: $(ls -A "$mnt/Velmora" | tr '\n' ' ')"
}
is() {  # is original|reference
  [ -e "$archive" ] || fail "no archive under its name; its folder holds: $(ls -A "$data" | tr '\n' ' ')"
  cmp -s "$archive" "$work/$1.pak" ||
    fail "the archive is not the $1 ($(stat -c %s "$archive") bytes, the $1 $(stat -c %s "$work/$1.pak"))"
}
free_bytes() { stat -f -c '%a %S' "$mnt" | { read -r blocks unit; echo $((blocks * unit)); }; }

case_update() {
  install
  run
  expect 0 "$made"
  is reference
  alone
  run
  expect 0 "$already"
  is reference
  alone
}

case_full() {
  install
  # Room for half the archive: the copy of its data runs out.
  local room=$((size / 2)) free before after
  free=$(free_bytes)
  (( free > room )) || fail "the volume has only $free bytes free after the install"
  head -c $((free - room)) /dev/zero >"$mnt/filler" || fail "could not fill the volume"
  sync -f "$mnt/filler"
  before=$(free_bytes)
  (( before < size + $(payload_growth) )) || fail "still $before bytes free after filling"
  run
  expect 14 "$failed"
  is original
  alone
  after=$(free_bytes)
  [ "$after" = "$before" ] || fail "the space was not given back: $before bytes free before the run, $after after"
  if [ "$program_kind" = native ]; then
    # What the file system answers a write on a full volume with: fusefat says EPERM.
    local full_words='No space left on device'
    [ "$fs" != fat ] || full_words='Operation not permitted'
    grep -qF 'writing the new archive failed' <<<"$err" && grep -qF "$full_words" <<<"$err" ||
      fail "the run did not say that writing the new archive failed with '$full_words': $err"
  fi
  rm "$mnt/filler"
  run
  expect 0 "$made"
  is reference
  alone
}

# What a run killed in the middle of its copy leaves (the original under the backup name, the
# start of the update under the archive's name), on a volume then filled to the last byte:
# the next run must put the original back, where ntfs-3g cannot remove the name of a file that
# the run holds open, then find no room for the update: message 4, the archive as it was,
# nothing beside it; once there is room, the update.
case_cut_short() {
  install
  mv "$archive" "$data/Data09.\$\$\$"
  head -c $((size / 2)) "$work/reference.pak" >"$archive"
  cat /dev/zero >"$mnt/filler" 2>/dev/null || true
  sync -f "$mnt/filler"
  local free
  free=$(free_bytes)
  (( free < size / 2 )) || fail "still $free bytes free after filling"
  run
  expect 14 "$failed"
  is original
  alone
  rm "$mnt/filler"
  run
  expect 0 "$made"
  is reference
  alone
}

case_read_only() {
  install
  mount -o remount,ro "$mnt" || fail "cannot remount $mnt read-only"
  local status=0
  ( run
    expect 14 "$failed"
    is original
    alone
    if [ "$program_kind" = native ]; then
      grep -qF 'Read-only file system' <<<"$err" || fail "the run did not say the file system is read-only: $err"
    fi ) || status=$?
  mount -o remount,rw "$mnt" || fail "cannot remount $mnt read-write"
  return $status
}

declare -A names=([ntfs]="NTFS (ntfs-3g)" [exfat]="exFAT (exfat-fuse)" [fat]="FAT (fusefat)"
                  [xfs]="XFS" [btrfs]="Btrfs" [tmpfs]="tmpfs" [readonly]="read-only tmpfs")
programs=()
[ -n "$native" ] && programs+=(native)
[ -n "$windows" ] && programs+=(windows)
rows=() failures=0 skips=0
table_start=$(now_ms)
echo "== file systems: ${systems[*]}; ${programs[*]}; archive of $size bytes; in $work"
row() {  # row FS PROGRAM CASE RESULT
  local line
  line=$(printf '%-20s %-8s %-10s %s' "${names[$1]}" "$2" "$3" "$4")
  rows+=("$line")
  echo "$line"
}
for fs in "${systems[@]}"; do
  mnt=$work/mnt-$fs
  mounted=0
  mount_fs "$fs" "$mnt" || mounted=$?
  if [ "$mounted" != 0 ]; then
    if [ "$mounted" = 2 ]; then
      row "$fs" - - "FAILED: $why"
      failures=$((failures + 1))
    else
      row "$fs" - - "SKIPPED: this machine cannot mount it: $why"
      skips=$((skips + 1))
    fi
    unmount_fs "$mnt" 2>/dev/null || true
    continue
  fi
  case $fs in
    ntfs|exfat|fat|tmpfs) cases=(update full cut_short) ;;
    readonly) cases=(read_only) ;;
    *) cases=(update) ;;
  esac
  for program_kind in "${programs[@]}"; do
    [ "$program_kind" = windows ] && register_game "$wine" 'D:\Velmora'
    for case_name in "${cases[@]}"; do
      start=$(now_ms)
      # In the background, where errexit holds (a condition would switch it off inside).
      ( "case_$case_name" ) >"$work/case.log" 2>&1 &
      if wait $!; then
        result=passed
      else
        result="FAILED: $(grep -m1 '^FAIL: ' "$work/case.log" | cut -c7- || true)"
        [ "$result" != "FAILED: " ] || result="FAILED: $(tail -n 3 "$work/case.log" | tr '\n' ' ')"
        failures=$((failures + 1))
      fi
      ms=$(( $(now_ms) - start ))
      row "$fs" "$program_kind" "${case_name//_/-}" "$(printf '%s (%d.%02d s, %s)' "$result" $((ms / 1000)) $((ms % 1000 / 10)) "$kind")"
    done
  done
  rm -f "${WINEPREFIX:-/nonexistent}/dosdevices/d:"
  unmount_fs "$mnt"
done
ms=$(( $(now_ms) - table_start ))
echo "== file systems: the table ($((ms / 1000)).$((ms % 1000 / 100)) s)"
printf '%s\n' "${rows[@]}"
echo "$failures failed, $skips file systems skipped (this machine cannot mount them)"
[ "$failures" = 0 ]
