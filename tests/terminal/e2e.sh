#!/usr/bin/env bash
# Runs the built velmora-patch on an installation in a throwaway Wine prefix, as a player
# would, with the answers piped in.
#   e2e.sh CASE PROGRAM SAMPLE_TOOL TOOLS_DIR EXPECTED_UPDATE
# EXPECTED_UPDATE is the tests' own model of the update (expected-update), which makes the
# archive a correct update leaves.
set -euo pipefail
case_name=$1 program=$2 sample=$3 tools=$4 expected_update=$5
source "$tools/common.sh"
work=$(mktemp -d)
holder=
stop_holder() { [ -z "$holder" ] || kill "$holder" 2>/dev/null; }
at_exit stop_holder
at_exit rm -rf "$work"

# hold_archive: another process holds the archive open, as the running game does; it returns
# once the holder has it open (a holder still starting would let the update through).
hold_archive() {
  ( exec 3<"$archive" && echo holding && exec sleep 600 ) >"$work/holder" &
  holder=$!
  await_line "$work/holder" holding "$holder" || fail "the holder never held $archive"
}
release_archive() { kill "$holder"; wait "$holder" 2>/dev/null || true; holder=; }
# run ANSWERS: runs the program, its standard output and error in one text as a terminal shows
# them; sets out and status, for expect_output.
run() {
  status=0
  out=$(printf "$1" | WINEPREFIX=$prefix LC_ALL=C.UTF-8 "$program" 2>&1) || status=$?
}
expect_output() {  # expect_output STATUS TEXT
  [ "$status" = "$1" ] || fail "exit status $status, expected $1; output: $out"
  grep -qF -- "$2" <<<"$out" || fail "no '$2' in: $out"
}
# runx INPUT_FILE ARGS...: runs the program with its standard output and error apart (out,
# err: capture, for expect), WINEPREFIX=$prefix unless prefix is empty; a run that hangs fails.
runx() {
  local input=$1; shift
  if [ -n "$prefix" ]; then
    capture env WINEPREFIX="$prefix" LC_ALL=C.UTF-8 timeout 60 "$program" "$@" <"$input"
  else
    capture env -u WINEPREFIX LC_ALL=C.UTF-8 timeout 60 "$program" "$@" <"$input"
  fi
  [ "$status" = 124 ] && fail "hung: $*"
  return 0
}
answer() { printf "$1" >"$work/answers"; printf '%s' "$work/answers"; }
untouched() {  # the archive as it was, nothing beside it
  cmp -s "$archive" "$work/original.pak" || fail "archive changed"
  [ ! -e "$backup" ] || fail "backup made"
}

prefix=$work/prefix
installdir='C:\Games\Velmora'
archive=$prefix/drive_c/Games/Velmora/Data/Data09.pak
backup=$prefix/drive_c/Games/Velmora/Data/Data09.\$\$\$
made='アップデートは正常に終了しました。'
already='すでにアップデートは行なわれています。'
failed='アップデートに失敗しました。'
growth=145358

# The reference: what a correct update makes of the sample archive that make-prefix.sh lays
# out with 300 entries in 200000 bytes, as the model works it out: never what the program
# under test makes of it, which would agree with itself however wrong.
reference() {
  "$sample" "$work/sample.pak" 300 200000
  "$expected_update" "$work/sample.pak" "$work/reference.pak" ||
    fail "the model of the update refuses the sample archive"
}

case $case_name in
  success_then_already_made)
    reference
    for arch in win64 win32; do
      rm -rf "$prefix"
      "$tools/make-prefix.sh" "$prefix" $arch "$installdir" "$sample" 300 200000
      before=$(stat -c %s "$archive")
      run '\n\n'
      expect_output 0 "$made"
      grep -qF '== velmora-patch == (information)' <<<"$out" || fail "caption or icon: $out"
      [ "$(stat -c %s "$archive")" = $((before + growth)) ] || fail "size after update"
      cmp -s "$archive" "$work/reference.pak" || fail "not the reference after the update"
      [ ! -e "$backup" ] || fail "backup left"
      run '\n\n'
      expect_output 0 "$already"
      cmp -s "$archive" "$work/reference.pak" || fail "the second run changed the archive"
    done
    ;;
  japanese_install_path)
    installdir='C:\ゲーム\ヴェルモラ'
    "$tools/make-prefix.sh" "$prefix" win64 "$installdir" "$sample" 300 200000
    archive="$prefix/drive_c/ゲーム/ヴェルモラ/Data/Data09.pak"
    before=$(stat -c %s "$archive")
    run '\n\n'
    expect_output 0 "$made"
    [ "$(stat -c %s "$archive")" = $((before + growth)) ] || fail "size after update"
    ;;
  held_open_by_the_game)
    "$tools/make-prefix.sh" "$prefix" win64 "$installdir" "$sample" 300 200000
    cp "$archive" "$work/original.pak"
    hold_archive
    run '\n\n'
    expect_output 14 "$failed"
    grep -qF '(error)' <<<"$out" || fail "icon: $out"
    cmp -s "$archive" "$work/original.pak" || fail "archive changed"
    release_archive
    run '\n\n'
    expect_output 0 "$made"
    ;;
  no_install_key)
    "$tools/make-prefix.sh" "$prefix" win64 "$installdir" "$sample" 300 200000
    sed -i 's/Quarvane/Elsewhere/' "$prefix/system.reg"
    run '\n\n'
    expect_output 12 'インストール先が検出できませんでした。'
    prefix=$work/no-such-prefix
    run '\n\n'
    expect_output 12 'インストール先が検出できませんでした。'
    ;;
  no_archive)
    "$tools/make-prefix.sh" "$prefix" win64 "$installdir"
    run '\n\n'
    expect_output 13 'アップデート対象となるファイルが見つかりませんでした。'
    ;;
  cancel)
    "$tools/make-prefix.sh" "$prefix" win64 "$installdir" "$sample" 300 200000
    cp "$archive" "$work/original.pak"
    for answers in 'n\n' ''; do
      run "$answers"
      [ "$status" = 11 ] || fail "cancel exit status $status"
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
    expect_output 0 "$made"
    cmp -s "$archive" "$work/reference.pak" || fail "not the reference after recovery"
    [ ! -e "$backup" ] || fail "backup left"
    # Cut short while writing: the backup holds the original, the archive a prefix.
    rm "$archive"
    "$sample" "$backup" 300 200000
    head -c 150000 "$work/reference.pak" >"$archive"
    run '\n\n'
    expect_output 0 "$made"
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
      expect_output 13 'アップデート対象となるファイルが見つかりませんでした。'
      [ -e "$backup" ] && [ ! -e "$archive" ] || fail "$foreign: the backup name was touched"
      cp "$work/original.pak" "$archive"
      run '\n\n'
      expect_output 14 "$failed"
      cmp -s "$archive" "$work/original.pak" || fail "$foreign: the archive changed"
      [ -e "$backup" ] || fail "$foreign: the foreign file went"
    done
    rm -rf "$backup"
    ln "$archive" "$backup"
    run '\n\n'
    expect_output 0 "$made"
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
      for s in $sa $sb; do [ "$s" = 0 ] || [ "$s" = 14 ] || fail "round $round: exit status $s"; done
      [ "$sa" = 0 ] || [ "$sb" = 0 ] || cmp -s "$archive" "$work/original.pak" || fail "round $round: both failed over a changed archive"
      [ "$(stat -c %s "$archive")" = $((20000000 + growth)) ] || [ "$sa$sb" = 44 ] || fail "round $round: size"
    done
    ;;
  options)
    "$tools/make-prefix.sh" "$prefix" win64 "$installdir" "$sample" 300 200000
    cp "$archive" "$work/original.pak"
    none=$(answer '')
    runx "$none" --help
    expect 0 "Usage: velmora-patch [OPTION]..." ""
    grep -qF '== patch ==' <<<"$out" && fail "--help showed the dialog"
    for option in --yes --check --list --prefix --install-dir --verbose --version; do
      grep -qF -- "$option" <<<"$out" || fail "--help lacks $option"
    done
    runx "$none" -h
    expect 0 "Usage:" ""
    runx "$none" --version
    expect 0 "velmora-patch 1" ""
    for bad in --frobnicate -x "--prefix" "--check=yes" now "--install-dir=" --ver "--list --check"; do
      runx "$none" $bad
      expect 64 "" "Usage: velmora-patch [-v] [-y]"
      [ "$(grep -c . <<<"$err")" = 3 ] || fail "$bad: not one reason and the usage: $err"
      [ -z "$out" ] || fail "$bad: something on stdout: $out"
      untouched
    done
    # --check touches nothing, whatever it finds.
    runx "$none" --check
    expect 16 "pending" ""
    untouched
    hold_archive
    runx "$none" --check
    expect 17 "cannot tell" ""
    release_archive
    untouched
    runx "$none" --yes
    expect 0 "" ""
    [ "$out" = "the update finished successfully (アップデートは正常に終了しました。)" ] ||
      fail "--yes: not the one line: $out"
    [ -z "$err" ] || fail "--yes: said something when all was well: $err"
    cp "$archive" "$work/updated.pak"
    runx "$none" --check
    expect 0 "made" ""
    cmp -s "$archive" "$work/updated.pak" || fail "--check changed the archive"
    head -c 1000 "$work/updated.pak" >"$archive"
    runx "$none" --check
    expect 17 "cannot tell" "could not tell"
    cp "$work/original.pak" "$backup"
    runx "$none" --check
    expect 17 "cannot tell" "backup name"
    [ -e "$backup" ] && [ "$(stat -c %s "$archive")" = 1000 ] || fail "--check recovered"
    rm "$archive" "$backup"
    runx "$none" --check
    expect 13 "no archive" ""
    runx "$none" --check -v
    expect 13 "no archive" "(nothing there)"
    sed -i 's/Quarvane/Elsewhere/' "$prefix/system.reg"
    runx "$none" --check
    expect 12 "not installed" "no key HKLM"
    ;;
  install_dir_without_registry)
    "$tools/make-prefix.sh" "$prefix" win64 'C:\Elsewhere'
    mkdir -p "$prefix/drive_c/Games/Velmora/Data"
    "$sample" "$archive" 300 200000
    before=$(stat -c %s "$archive")
    runx "$(answer '\n\n')" --install-dir 'C:\Games\Velmora' -v
    expect 0 "$made" "install directory C:\Games\Velmora as given; the registry is not read"
    [ "$(stat -c %s "$archive")" = $((before + growth)) ] || fail "size after update"
    # A Unix path needs no prefix at all.
    game=$work/unix\ game
    mkdir -p "$game/data"
    "$sample" "$game/data/DATA09.PAK" 300 200000
    prefix=
    runx "$(answer '\n\n')" --install-dir "$game" --verbose
    expect 0 "$made" "is $game/data/DATA09.PAK"
    # The new archive takes the name the program gives it, as under Windows.
    [ "$(stat -c %s "$game/data/Data09.pak")" = $((before + growth)) ] || fail "size after update"
    (cd "$work" && WINEPREFIX=/nonexistent LC_ALL=C.UTF-8 "$program" --check --install-dir 'unix game') >"$work/out" 2>&1 ||
      fail "relative --install-dir: $(cat "$work/out")"
    grep -qx made "$work/out" || fail "relative --install-dir: $(cat "$work/out")"
    ;;
  proton_compatdata)
    compat=$work/steamapps/compatdata/4711
    "$tools/make-prefix.sh" "$compat/pfx" win64 "$installdir" "$sample" 300 200000
    archive=$compat/pfx/drive_c/Games/Velmora/Data/Data09.pak
    prefix=$compat
    runx "$(answer '\n\n')"
    expect 12 "インストール先が検出できませんでした。" "its pfx folder is one (Proton's layout): pass --prefix $compat"
    prefix=
    runx "$(answer '\n\n')" --prefix "$compat" -v
    expect 0 "$made" "prefix $compat/pfx (--prefix $compat, a Proton compatdata folder: its pfx is the prefix)"
    ;;
  diagnostics)
    # Quiet when all is well; the trace with -v; the reason of every failure always, on
    # standard error, while standard output keeps the dialog and boxes.
    "$tools/make-prefix.sh" "$prefix" win64 "$installdir" "$sample" 300 200000
    key='HKLM\Software\Wow6432Node\Quarvane\Velmora\1.00.000'
    runx "$(answer '\n\n')" --check
    expect 16 pending ""
    [ -z "$err" ] || fail "said something when all was well: $err"
    runx "$(answer '\n\n')" --check -v
    expect 16 pending "prefix $prefix (WINEPREFIX)"
    expect 16 pending "reading InstallDir under $key from $prefix/system.reg (the 32-bit view of a 64-bit prefix, which the game reads)"
    expect 16 pending 'InstallDir = C:\Games\Velmora (REG_SZ)'
    expect 16 pending "C:\Games\Velmora\Data\Data09.pak is $prefix/dosdevices/c:/Games/Velmora/Data/Data09.pak"
    # The game registered in the 64-bit view only.
    sed -i 's/\\Wow6432Node//' "$prefix/system.reg"
    runx "$(answer '\n\n')"
    expect 12 'インストール先が検出できませんでした。' "no key $key in $prefix/system.reg"
    expect 12 '' 'the 64-bit view has InstallDir = C:\Games\Velmora (REG_SZ), which the 32-bit game does not read'
    grep -qF 'reading InstallDir' <<<"$err" && fail "traced without -v: $err"
    grep -qF 'velmora-patch:' <<<"$out" && fail "a diagnostic on stdout: $out"
    runx "$(answer '\n\n')" --prefix "$work/nowhere"
    expect 12 "" "no Wine prefix at $work/nowhere: No such file or directory"
    runx "$(answer '')"
    expect 11 "" "nothing was answered (the input ended at the question), so nothing was done; run it in a terminal, or pass --yes"
    runx "$(answer 'n\n')"
    expect 11 "" ""
    [ -z "$err" ] || fail "a cancel said something: $err"
    ;;
  finds_the_game)
    # No --prefix, no WINEPREFIX: the launchers' prefixes under HOME are searched (each
    # launcher's layout is tested in tests/wine; here the program's side of it).
    home=$work/home
    steam=$home/.local/share/Steam
    "$tools/make-prefix.sh" "$steam/steamapps/compatdata/4711/pfx" win64 "$installdir" "$sample" 300 200000
    archive=$steam/steamapps/compatdata/4711/pfx/drive_c/Games/Velmora/Data/Data09.pak
    mkdir -p "$home/.steam" && ln -s ../.local/share/Steam "$home/.steam/steam"
    prefix=
    HOME=$home runx "$(answer '')" --list
    expect 0 "$(printf 'pending\t%s\tC:\\Games\\Velmora\tSteam library %s, app 4711' "$steam/steamapps/compatdata/4711/pfx" "$steam")" ""
    HOME=$home runx "$(answer '')" --yes
    expect 0 "the update finished successfully" "found the game in the prefix $steam/steamapps/compatdata/4711/pfx (Steam library $steam, app 4711)"
    [ "$(grep -c . <<<"$err")" = 1 ] || fail "more than which prefix: $err"
    [ "$(stat -c %s "$archive")" = $((200000 + growth)) ] || fail "not updated"
    # A second copy, in Lutris's default folder: which one is for the player to say.
    "$tools/make-prefix.sh" "$home/Games/velmora" win32 'C:\Velmora' "$sample" 300 200000
    HOME=$home runx "$(answer '\n\n')"
    expect 64 "" "several prefixes hold the game; name one with --prefix:"
    expect 64 "" "  $steam/steamapps/compatdata/4711/pfx: C:\Games\Velmora, made (Steam library $steam, app 4711)"
    expect 64 "" "  $home/Games/velmora: C:\Velmora, pending (Lutris, by default)"
    [ -z "$out" ] || fail "asked although the prefix is unknown: $out"
    HOME=$home runx "$(answer '')" --list
    expect 0 "$(printf 'pending\t%s/Games/velmora\tC:\\Velmora\tLutris, by default' "$home")" ""
    [ "$(grep -c . <<<"$out")" = 2 ] || fail "--list: $out"
    HOME=$home runx "$(answer '')" --yes --prefix "$home/Games/velmora"
    expect 0 "the update finished successfully" ""
    # None: the default prefix as before, the places searched with -v.
    rm -rf "$home/Games" "$steam"
    HOME=$home runx "$(answer '\n\n')"
    expect 12 'インストール先が検出できませんでした。' "no Wine prefix at $home/.wine"
    expect 12 '' "no prefix of Steam, Lutris, Bottles, Heroic, winetricks or PlayOnLinux holds the game either"
    grep -qF "searched" <<<"$err" && fail "the search traced without -v: $err"
    HOME=$home runx "$(answer '\n\n')" -v
    expect 12 '' "no $home/.var/app/com.valvesoftware.Steam/.local/share/Steam (Flatpak Steam)"
    expect 12 '' "no $home/.local/share/bottles/bottles (Bottles)"
    expect 12 '' "no $home/.PlayOnLinux/wineprefix (PlayOnLinux)"
    # Each place once, ~/.local/share/Steam too (XDG_DATA_HOME's Steam, and the default).
    [ -z "$(sort <<<"$err" | uniq -d)" ] || fail "-v named a place twice: $(sort <<<"$err" | uniq -d)"
    HOME=$home runx "$(answer '')" --list
    expect 12 '' "no prefix of Steam, Lutris, Bottles, Heroic, winetricks or PlayOnLinux, nor ~/.wine, holds the game"
    [ -z "$out" ] || fail "--list listed: $out"
    # A prefix the program refuses may hold the game: with none of the player's holding it,
    # it is named with the reason (status 18), not passed over as "not found". Another user's
    # when run as root (as `sudo lutris` leaves one), else one whose system.reg is a FIFO.
    lutris=$home/Games/velmora
    "$tools/make-prefix.sh" "$lutris" win32 'C:\Velmora' "$sample" 300 200000
    if [ "$(id -u)" = 0 ]; then
      chown 65534:65534 "$lutris"
      reason="$lutris belongs to uid 65534, not to you (uid 0); Wine refuses such a prefix, and so does this program. Run it as the prefix's owner; nothing was done"
    else
      mv "$lutris/system.reg" "$work/lutris.reg" && mkfifo "$lutris/system.reg"
      reason="$lutris/system.reg is a FIFO, not a registry file; nothing was done"
    fi
    HOME=$home runx "$(answer '\n\n')"
    expect 18 "" "no prefix of yours holds the game, and this one, which may, is refused:"
    expect 18 "" "  $lutris: refused (Lutris, by default): $reason"
    [ -z "$out" ] || fail "asked although the prefix is refused: $out"
    HOME=$home runx "$(answer '')" --list
    expect 18 "$(printf 'refused\t%s\t\tLutris, by default\t%s' "$lutris" "$reason")" \
      "no prefix of yours holds the game; the program refuses the ones listed"
    # One of the player's own holds it as well: that one is taken, the refused one listed.
    "$tools/make-prefix.sh" "$steam/steamapps/compatdata/4711/pfx" win64 "$installdir" "$sample" 300 200000
    HOME=$home runx "$(answer '')" --yes
    expect 0 "the update finished successfully" "found the game in the prefix $steam/steamapps/compatdata/4711/pfx"
    HOME=$home runx "$(answer '')" --list
    expect 0 "$(printf 'refused\t%s\t\tLutris, by default\t%s' "$lutris" "$reason")" ""
    [ "$(grep -c . <<<"$out")" = 2 ] || fail "--list: $out"
    ;;
  hostile_prefix)
    "$tools/make-prefix.sh" "$prefix" win64 "$installdir" "$sample" 300 200000
    cp "$archive" "$work/original.pak"
    mv "$prefix/system.reg" "$work/system.reg"
    mkfifo "$prefix/system.reg"
    runx "$(answer '\n\n')"
    expect 18 "" "$prefix/system.reg is a FIFO, not a registry file; nothing was done"
    untouched
    rm "$prefix/system.reg"
    cp "$work/system.reg" "$prefix/system.reg"
    truncate -s $((64 * 1024 * 1024 + 1)) "$prefix/system.reg"
    runx "$(answer '\n\n')" --check
    expect 18 "" "is 67108865 bytes, more than a registry file of 67108864 bytes at most"
    untouched
    cp "$work/system.reg" "$prefix/system.reg"
    if [ "$(id -u)" = 0 ]; then
      chown 4242:4242 "$prefix"
      runx "$(answer '\n\n')"
      expect 18 "" "$prefix belongs to uid 4242, not to you (uid 0"
      runx "$(answer '\n\n')" --install-dir "$installdir"
      expect 18 "" "belongs to uid 4242"
      untouched
    fi
    ;;
  signals)
    "$tools/make-prefix.sh" "$prefix" win64 "$installdir" "$sample" 300 200000
    cp "$archive" "$work/original.pak"
    # wait_for TEXT: until the running program has drawn TEXT; a program that ends first, or
    # hangs for as long as a run may take, fails.
    wait_for() {
      local deadline=$((SECONDS + 60)) alive
      while :; do
        alive=; kill -0 "$child" 2>/dev/null && alive=1
        grep -qF -- "$1" "$work/out" 2>/dev/null && return 0
        [ -n "$alive" ] || fail "ended before drawing '$1': $(cat "$work/out" "$work/err")"
        (( SECONDS < deadline )) || fail "never drew '$1': $(cat "$work/out")"
        sleep 0.02
      done
    }
    # start_fed: the program in the background, reading from a FIFO held open on fd 7.
    start_fed() {
      mkfifo "$work/in"
      # Emptied first: the child truncates them only once it runs, and what the last run
      # drew must not pass for this one's.
      : >"$work/out"
      : >"$work/err"
      WINEPREFIX=$prefix LC_ALL=C.UTF-8 "$program" <"$work/in" >"$work/out" 2>"$work/err" &
      child=$!
      exec 7>"$work/in"
    }
    # end_by SIGNAL: sends it to the program, which must end by it.
    end_by() {
      kill -"$1" $child
      status=0; wait $child || status=$?
      exec 7>&-
      rm "$work/in"
      out=$(cat "$work/out") err=$(cat "$work/err")
      expect $((128 + $(kill -l "$1"))) "" "ended by SIG$1"
    }
    for signal in INT TERM HUP; do
      # At the dialog: cancelled, nothing done.
      start_fed
      wait_for '(Enter or y: execute; n: cancel)'
      end_by $signal
      grep -qF '[ OK ]' "$work/out" && fail "a box after SIG$signal at the dialog"
      untouched
      # At the outcome box: it closes; the update is complete.
      start_fed
      echo >&7
      wait_for '[ OK ]'
      end_by $signal
      [ "$(stat -c %s "$archive")" = $(( $(stat -c %s "$work/original.pak") + growth )) ] || fail "not updated"
      [ ! -e "$backup" ] || fail "backup left"
      cp "$work/original.pak" "$archive"
    done
    ;;
  progress_on_a_terminal)
    # Slowed down so that the update takes more than a second: each piece of the copy waits
    # a third of a second. On a terminal, the progress line comes and goes before the box;
    # with standard error elsewhere, not a byte of it anywhere.
    command -v strace >/dev/null && command -v script >/dev/null || fail "needs strace and script"
    "$tools/make-prefix.sh" "$prefix" win64 "$installdir" "$sample" 300 $((40 * 1024 * 1024))
    cp "$archive" "$work/original.pak"
    slow="strace -f -o /dev/null -e trace=copy_file_range -e inject=copy_file_range:delay_exit=330000"
    # A sanitizer build's leak check cannot run under a tracer; everything else it checks can.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    WINEPREFIX=$prefix LC_ALL=C.UTF-8 script -qec "$slow '$program' --yes" "$work/typescript" \
      >/dev/null </dev/null || fail "run on a terminal: $(cat "$work/typescript")"
    grep -qaF '% ' "$work/typescript" || fail "no progress line: $(cat -v "$work/typescript")"
    grep -qaF "$(printf '\r\033[K')" "$work/typescript" || fail "the line was never cleared"
    # Cleared before the outcome's line: nothing of it is left on that line.
    outcome_line=$(grep -a 'the update finished successfully' "$work/typescript" | head -n1)
    before=${outcome_line%%the update finished successfully*}
    [ -z "${before//$'\r'/}" ] || [[ $before == *$'\r\033[K' ]] ||
      fail "the outcome's line keeps the progress: $(cat -v <<<"$outcome_line")"
    cmp -s "$archive" "$work/original.pak" && fail "not updated"
    [ "$(stat -c %s "$archive")" = $(( $(stat -c %s "$work/original.pak") + growth )) ] || fail "size"

    cp "$work/original.pak" "$archive"
    WINEPREFIX=$prefix LC_ALL=C.UTF-8 script -qec "$slow '$program' --yes 2>'$work/err'" \
      "$work/typescript" >/dev/null </dev/null || fail "run with stderr redirected"
    grep -qaF '% ' "$work/typescript" "$work/err" && fail "a progress line without a terminal"
    grep -qaF "$(printf '\033[K')" "$work/typescript" "$work/err" && fail "terminal codes without a terminal"
    [ "$(stat -c %s "$archive")" = $(( $(stat -c %s "$work/original.pak") + growth )) ] || fail "size"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
echo "ok: $case_name"
