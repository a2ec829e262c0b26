#!/usr/bin/env bash
# Runs the built velmora-patch on an installation in a throwaway Wine prefix, as a player
# would, with the answers piped in.
#   e2e.sh CASE PROGRAM SAMPLE_TOOL TOOLS_DIR
set -euo pipefail
case_name=$1 program=$2 sample=$3 tools=$4
work=$(mktemp -d)
holder=
cleanup() { [ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
# run ANSWERS: runs the program; sets out and status.
run() {
  status=0
  out=$(printf "$1" | WINEPREFIX=$prefix LC_ALL=C.UTF-8 "$program" 2>&1) || status=$?
}
expect() {  # expect STATUS TEXT
  [ "$status" = "$1" ] || fail "exit status $status, expected $1; output: $out"
  grep -qF -- "$2" <<<"$out" || fail "no '$2' in: $out"
}

prefix=$work/prefix
installdir='C:\Games\Velmora'
archive=$prefix/drive_c/Games/Velmora/Data/Data09.pak
backup=$prefix/drive_c/Games/Velmora/Data/Data09.\$\$\$
made='アップデートは正常に終了しました。'
already='すでにアップデートは行なわれています。'
failed='アップデートに失敗しました。'
growth=145358

# The reference: what a clean update makes of the sample archive.
reference() {
  local ref=$work/ref
  "$tools/make-prefix.sh" "$ref" win32 'C:\Ref' "$sample" 300 200000
  printf '\n\n' | WINEPREFIX=$ref "$program" >/dev/null
  cp "$ref/drive_c/Ref/Data/Data09.pak" "$work/reference.pak"
}

case $case_name in
  success_then_already_made)
    for arch in win64 win32; do
      rm -rf "$prefix"
      "$tools/make-prefix.sh" "$prefix" $arch "$installdir" "$sample" 300 200000
      before=$(stat -c %s "$archive")
      run '\n\n'
      expect 0 "$made"
      grep -qF '== velmora-patch == (information)' <<<"$out" || fail "caption or icon: $out"
      [ "$(stat -c %s "$archive")" = $((before + growth)) ] || fail "size after update"
      [ ! -e "$backup" ] || fail "backup left"
      run '\n\n'
      expect 0 "$already"
    done
    ;;
  japanese_install_path)
    installdir='C:\ゲーム\ヴェルモラ'
    "$tools/make-prefix.sh" "$prefix" win64 "$installdir" "$sample" 300 200000
    archive="$prefix/drive_c/ゲーム/ヴェルモラ/Data/Data09.pak"
    before=$(stat -c %s "$archive")
    run '\n\n'
    expect 0 "$made"
    [ "$(stat -c %s "$archive")" = $((before + growth)) ] || fail "size after update"
    ;;
  held_open_by_the_game)
    "$tools/make-prefix.sh" "$prefix" win64 "$installdir" "$sample" 300 200000
    cp "$archive" "$work/original.pak"
    sleep 600 <"$archive" &
    holder=$!
    run '\n\n'
    expect 4 "$failed"
    grep -qF '(error)' <<<"$out" || fail "icon: $out"
    cmp -s "$archive" "$work/original.pak" || fail "archive changed"
    kill "$holder"; wait "$holder" 2>/dev/null || true; holder=
    run '\n\n'
    expect 0 "$made"
    ;;
  no_install_key)
    "$tools/make-prefix.sh" "$prefix" win64 "$installdir" "$sample" 300 200000
    sed -i 's/Quarvane/Elsewhere/' "$prefix/system.reg"
    run '\n\n'
    expect 2 'インストール先が検出できませんでした。'
    prefix=$work/no-such-prefix
    run '\n\n'
    expect 2 'インストール先が検出できませんでした。'
    ;;
  no_archive)
    "$tools/make-prefix.sh" "$prefix" win64 "$installdir"
    run '\n\n'
    expect 3 'アップデート対象となるファイルが見つかりませんでした。'
    ;;
  cancel)
    "$tools/make-prefix.sh" "$prefix" win64 "$installdir" "$sample" 300 200000
    cp "$archive" "$work/original.pak"
    for answers in 'n\n' ''; do
      run "$answers"
      [ "$status" = 1 ] || fail "cancel exit status $status"
      grep -qF '(information)' <<<"$out" && fail "a box was shown on cancel: $out"
      cmp -s "$archive" "$work/original.pak" || fail "archive changed on cancel"
    done
    ;;
  recovers_archive_left_under_backup_name)
    reference
    "$tools/make-prefix.sh" "$prefix" win64 "$installdir" "$sample" 300 200000
    # Moved aside, never rewritten.
    mv "$archive" "$backup"
    run '\n\n'
    expect 0 "$made"
    cmp -s "$archive" "$work/reference.pak" || fail "not the reference after recovery"
    [ ! -e "$backup" ] || fail "backup left"
    # Cut short while writing: the backup holds the original, the archive a prefix.
    rm "$archive"
    "$sample" "$backup" 300 200000
    head -c 150000 "$work/reference.pak" >"$archive"
    run '\n\n'
    expect 0 "$made"
    cmp -s "$archive" "$work/reference.pak" || fail "not the reference after a cut-short write"
    [ ! -e "$backup" ] || fail "backup left"
    ;;
  foreign_file_under_backup_name)
    # What lies under the backup name and did not come from a run is left alone: with no
    # archive there is nothing to update; beside a pending archive the update cannot move
    # it aside. A second name of the archive itself is dropped, and the update runs.
    "$tools/make-prefix.sh" "$prefix" win64 "$installdir" "$sample" 300 200000
    cp "$archive" "$work/original.pak"
    mkdir -p "$work/made"
    "$tools/make-prefix.sh" "$work/made/p" win32 'C:\Made' "$sample" 300 200000
    printf '\n\n' | WINEPREFIX=$work/made/p "$program" >/dev/null
    made_archive=$work/made/p/drive_c/Made/Data/Data09.pak
    for foreign in text directory made-archive; do
      rm -rf "$archive" "$backup"
      case $foreign in
        text) echo "notes" >"$backup" ;;
        directory) mkdir "$backup" ;;
        made-archive) cp "$made_archive" "$backup" ;;
      esac
      run '\n\n'
      expect 3 'アップデート対象となるファイルが見つかりませんでした。'
      [ -e "$backup" ] && [ ! -e "$archive" ] || fail "$foreign: the backup name was touched"
      cp "$work/original.pak" "$archive"
      run '\n\n'
      expect 4 "$failed"
      cmp -s "$archive" "$work/original.pak" || fail "$foreign: the archive changed"
      [ -e "$backup" ] || fail "$foreign: the foreign file went"
    done
    rm -rf "$backup"
    ln "$archive" "$backup"
    run '\n\n'
    expect 0 "$made"
    [ ! -e "$backup" ] || fail "the second name stayed"
    [ "$(stat -c %s "$archive")" = $(( $(stat -c %s "$work/original.pak") + growth )) ] || fail "size after update"
    ;;
  two_copies_at_once)
    # Started together on the same archive, again and again: the archive ends updated with
    # nothing beside it, and no copy claims what is not so.
    "$tools/make-prefix.sh" "$prefix" win64 "$installdir" "$sample" 2000 20000000
    cp "$archive" "$work/original.pak"
    for round in 1 2 3 4 5 6 7 8; do
      rm -f "$backup"
      cp "$work/original.pak" "$archive"
      printf '\n\n' | WINEPREFIX=$prefix LC_ALL=C.UTF-8 "$program" >"$work/a" 2>&1 & a=$!
      printf '\n\n' | WINEPREFIX=$prefix LC_ALL=C.UTF-8 "$program" >"$work/b" 2>&1 & b=$!
      sa=0; wait $a || sa=$?
      sb=0; wait $b || sb=$?
      [ "$(ls -A "$(dirname "$archive")")" = Data09.pak ] || fail "round $round left: $(ls -A "$(dirname "$archive")")"
      for s in $sa $sb; do [ "$s" = 0 ] || [ "$s" = 4 ] || fail "round $round: exit status $s"; done
      [ "$sa" = 0 ] || [ "$sb" = 0 ] || cmp -s "$archive" "$work/original.pak" || fail "round $round: both failed over a changed archive"
      [ "$(stat -c %s "$archive")" = $((20000000 + growth)) ] || [ "$sa$sb" = 44 ] || fail "round $round: size"
    done
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
echo "ok: $case_name"
