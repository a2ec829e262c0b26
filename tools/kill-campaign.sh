#!/usr/bin/env bash
# Kills the real patcher with SIGKILL at random moments of real updates of a large archive,
# and checks that one more ordinary run always ends with the archive byte for byte as a
# clean update makes it, and no backup left behind.
#
#   tools/kill-campaign.sh [--windows] [KILLS [SIZE_BYTES]]   (default: 50 kills, 300 MiB)
#
# Natively it runs velmora-patch on a throwaway Wine prefix laid out by make-prefix.sh, with
# its answers piped in. With --windows it runs VelmoraPatch.exe under Wine instead, inside
# tools/with-wine-env.sh (entered by itself), the dialog answered by velmora-player.exe and
# the program's own Wine process killed from outside, as a crash or the task manager would.
#
# The reference is what the tests' own model of the format (expected-update) makes of the
# original, never what the program makes of it: a program that always wrote the same wrong
# bytes would agree with itself. It times three clean runs, each of which must leave exactly
# the reference. Then, until KILLS kills have landed: put the original archive back, start
# the update, SIGKILL it after a random delay within the clean run's duration, note what lay
# on disk, run it once more, and compare. A run that finished before its kill does not count
# as a kill.
#
# Under Wine one kill in four is timed from the program's start, within the clean run's time to
# 実行, and the others from the click on 実行, within the clean run's time after it; the
# player says how far the program had come when it died: before its dialog, during the
# update, with its box shown, or after the box was answered. Each is a kill; the disk must fit
# it (untouched before the dialog, the complete update once a box showed, and the box must
# have said so), and the table of landings counts them apart.
#
# Environment:
#   VELMORA_KILL_BUILD_DIR  native build to (re)build velmora-patch, make-sample-archive and
#                           expected-update in (default build, configured if missing)
#   VELMORA_PATCH, VELMORA_SAMPLE_TOOL, VELMORA_EXPECTED_UPDATE
#                           ready-made native programs instead: those named are not built
#   VELMORA_KILL_WIN_BUILD_DIR
#                           the cross build holding VelmoraPatch.exe and velmora-player.exe
#                           (--windows; default build-win, built if configured)
#   VELMORA_KILL_SEED       seed of the delays (default: from the clock; printed either way)
#   TMPDIR                  where the archive goes; needs about 4 x SIZE_BYTES free
#
# Exits 0 when every kill converged, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/common.sh
campaign_setup kill kills 50 $((300 * 1024 * 1024)) --windows-too -- "$@"
updated_texts='アップデートは正常に終了しました|すでにアップデートは行なわれています'

# start LOG: starts one run in the background as child; returns once the update is under way
# (natively at once, the answers being piped; under Wine once the player has started the
# program, so that a kill may land before its dialog, during the update, with its box shown
# or after it). Sets started_ms, the time it returned.
start() {
  if [ -n "$windows" ]; then
    # The last run's program gone for good, so that the one started now is the only one.
    local waited=0 first=
    programs
    while [ ${#pids[@]} -gt 0 ]; do
      (( waited++ < 1000 )) || fail "a Windows program outlived its player"
      sleep 0.01
      programs
    done
    "$wine" "$player" "$(winpath "$program")" >"$1" 2>&1 &
    child=$!
    waited=0
    until [ "$first" = started ]; do
      kill -0 "$child" 2>/dev/null || break
      (( waited++ < 12000 )) || fail "the player did not start the Windows program"
      sleep 0.01
      IFS= read -r first 2>/dev/null <"$1" || true
    done
  else
    WINEPREFIX=$prefix LC_ALL=C.UTF-8 "$program" <"$answers" >"$1" 2>&1 &
    child=$!
  fi
  started_ms=$(now_ms)
}

# programs: sets pids to the Unix process ids of VelmoraPatch.exe under Wine: the processes
# whose first argument is the program's Windows path (not the player that started it), and
# only those of this campaign's own prefix, every other Wine environment on the machine
# (another campaign, a test run) having its own. Read with the shell's own built-ins, so that
# a busy machine does not delay a kill by a fork per process.
programs() {
  pids=()
  local d name
  for d in /proc/[0-9]*; do
    IFS= read -r -d '' name 2>/dev/null <"$d/cmdline" || continue
    [[ $name == *'\VelmoraPatch.exe' ]] || continue
    grep -qzxF "WINEPREFIX=$WINEPREFIX" "$d/environ" 2>/dev/null || continue
    pids+=("${d#/proc/}")
  done
}

# finish LOG: waits for the child; sets status (0: updated; killed: it died by the signal)
# and, under Wine, state: how far the player saw the program come before it ended
# (before-dialog, during-update, box-shown, after-box), from the player's last line.
finish() {
  status=0
  { wait "$child"; } 2>/dev/null || status=$?
  child=
  if [ -n "$windows" ]; then
    state=$(sed -n 's/^end \([a-z-]*\) .*/\1/p' "$1")
    # Exit status 2: the player could not follow the program, whoever ended it.
    [ "$status" != 2 ] && [ -n "$state" ] || fail "the player lost the Windows program (status $status): $(cat "$1")"
  else
    [ "$status" = 137 ] && status=killed
  fi
  return 0
}

# until_line LOG WORD: waits until the player has said a line starting with WORD, or has
# ended; sets line_ms, the time then. Read with the shell's own built-ins.
until_line() {
  local waited=0 line
  while :; do
    while IFS= read -r line; do [[ $line == "$2"* ]] && break 2; done 2>/dev/null <"$1"
    kill -0 "$child" 2>/dev/null || break
    (( waited++ < 60000 )) || fail "the player never said $2: $(cat "$1")"
    sleep 0.01
  done
  line_ms=$(now_ms)
}

# kill_update LOG DELAY_MS FROM: SIGKILL for the program itself, DELAY_MS after start
# returned (FROM start) or, under Wine, after the player said it clicked 実行 (FROM click);
# sets signalled when a live one was there.
kill_update() {
  local target=$child waited=0 left from=$started_ms
  if [ -n "$windows" ]; then
    # Found before the delay runs out, so that the kill lands on time.
    programs
    while [ ${#pids[@]} = 0 ] && kill -0 "$child" 2>/dev/null; do
      (( waited++ < 1000 )) || fail "the player's program is nowhere in this prefix"
      sleep 0.005
      programs
    done
    (( ${#pids[@]} <= 1 )) || fail "more than one program in this prefix: ${pids[*]}"
    target=${pids[*]}
    if [ "$3" = click ]; then until_line "$1" clicked; from=$line_ms; fi
  fi
  left=$(( from + $2 - $(now_ms) ))
  (( left <= 0 )) || sleep "$(printf '%d.%03d' $((left / 1000)) $((left % 1000)))"
  signalled=
  [ -n "$target" ] && kill -KILL $target 2>/dev/null && signalled=1
  return 0
}

# run LOG: one ordinary run to its end; sets status and the run's duration in ms, from start's
# return to the end; under Wine also to_click_ms and update_ms, the parts before and after
# the player clicked 実行.
run() {
  local clicked
  start "$1"
  [ -z "$windows" ] || { until_line "$1" clicked; clicked=$line_ms; }
  finish "$1"
  duration=$(( $(now_ms) - started_ms ))
  if [ -n "$windows" ]; then
    to_click_ms=$(( clicked - started_ms ))
    update_ms=$(( started_ms + duration - clicked ))
  fi
  return 0
}

# The clean run's duration: the shortest of three runs from the original, each held to the
# reference,
# so that few delays outlast the run they are meant to cut (under Wine, the shortest of each
# part).
clean_ms= clean_to_click_ms= clean_update_ms=
shortest() { if [ -z "${!1}" ] || (( $2 < ${!1} )); then printf -v "$1" %s "$2"; fi; }
for _ in 1 2 3; do
  cp "$original" "$archive"
  run "$work/clean.log"
  [ "$status" = 0 ] || fail "clean run exited $status: $(cat "$work/clean.log")"
  [ ! -e "$backup" ] || fail "clean run left the backup"
  [ "$(stat -c %s "$archive")" = $((size + growth)) ] || fail "clean run: wrong size"
  cmp -s "$archive" "$reference" || fail "clean run differs from the reference"
  shortest clean_ms "$duration"
  if [ -n "$windows" ]; then
    shortest clean_to_click_ms "$to_click_ms"
    shortest clean_update_ms "$update_ms"
  fi
done
if [ -n "$windows" ]; then
  echo "clean run: ${clean_ms} ms (${clean_to_click_ms} ms to 実行, ${clean_update_ms} ms after it)"
else
  echo "clean run: ${clean_ms} ms"
fi

# Where a kill landed, judged from the disk before the next run. Anything that is neither
# the original, nor the backup beside a start of the update, nor the update is a loss.
landing() {
  if [ ! -e "$backup" ]; then
    if [ ! -e "$archive" ]; then echo "LOST: neither archive nor backup"
    elif cmp -s "$archive" "$original"; then echo "original untouched"
    elif cmp -s "$archive" "$reference"; then echo "already updated"
    else echo "LOST: archive neither original nor updated, no backup"
    fi
    return
  fi
  cmp -s "$backup" "$original" || { echo "LOST: backup is not the original"; return; }
  if [ ! -e "$archive" ]; then echo "backup only"; return; fi
  local n
  n=$(stat -c %s "$archive")
  if [ "$n" = 0 ]; then echo "backup + empty new archive"
  elif [ "$n" -lt $((size + growth)) ] && cmp -s -n "$n" "$archive" "$reference"; then echo "backup + partial"
  elif cmp -s "$archive" "$reference"; then echo "backup + complete"
  else echo "backup + foreign archive"
  fi
}

declare -A landed=()
killed=0 attempts=0 finished=0 converged=0 diverged=0
max_attempts=$((count * 3))
while (( killed < count && attempts < max_attempts )); do
  attempts=$((attempts + 1))
  rm -f "$backup"
  cp "$original" "$archive"
  # Under Wine one kill in four aims before 実行 (at the program's start and its dialog),
  # the others at the update and its box, timed from the click.
  random=$(( (RANDOM << 15) | RANDOM ))
  from=start
  if [ -z "$windows" ]; then delay_ms=$(( random % (clean_ms + 1) ))
  elif (( RANDOM % 4 == 0 )); then delay_ms=$(( random % (clean_to_click_ms + 1) ))
  else from=click delay_ms=$(( random % (clean_update_ms + 1) ))
  fi

  start "$work/killed.log"
  kill_update "$work/killed.log" "$delay_ms" "$from"
  finish "$work/killed.log"
  if [ -z "$signalled" ] || { [ -z "$windows" ] && [ "$status" != killed ]; }; then
    # It ended on its own before the signal: not a kill.
    finished=$((finished + 1))
    [ "$status" = 0 ] && cmp -s "$archive" "$reference" && [ ! -e "$backup" ] ||
      fail "an unkilled run exited $status without the update: $(cat "$work/killed.log")"
    continue
  fi
  killed=$((killed + 1))
  where=$(landing)
  if [ -n "$windows" ]; then
    # What the disk holds must fit how far the program had come: nothing touched before its
    # dialog, and the complete update once any box showed, which must have said so.
    case $state in
      before-dialog) [ "$where" = "original untouched" ] ;;
      during-update) true ;;
      box-shown|after-box)
        [[ $where == 'already updated' || $where == 'backup + complete' ]] &&
          ! grep '^box ' "$work/killed.log" | grep -vqE "$updated_texts" ;;
      *) false ;;
    esac || fail "kill $killed ${delay_ms} ms after the $from: $where, yet the player saw $state: $(cat "$work/killed.log")"
    where="$state: $where"
  fi
  landed[$where]=$(( ${landed[$where]:-0} + 1 ))

  run "$work/recovery.log"
  verdict=converged
  if [ "$status" != 0 ]; then verdict="recovery run exited $status"
  elif [ -e "$backup" ]; then verdict="backup left"
  elif ! cmp -s "$archive" "$reference"; then verdict="archive differs from the reference"
  fi
  if [ "$verdict" = converged ]; then
    converged=$((converged + 1))
  else
    diverged=$((diverged + 1))
    echo "kill $killed ${delay_ms} ms after the $from ($where): $verdict" >&2
    sed 's/^/    /' "$work/recovery.log" >&2
  fi
  printf 'kill %3d %5d ms after the %-5s: %-40s %s\n' "$killed" "$delay_ms" "$from" "$where" "$verdict"
done

echo "== where the kills landed"
for where in "${!landed[@]}"; do printf '%5d  %s\n' "${landed[$where]}" "$where"; done | sort -k2
elapsed=$(( ($(now_ms) - started) / 1000 ))
echo "kill campaign${windows:+ (Windows)}: $killed kills, $converged converged, $diverged diverged" \
     "($finished runs finished before their kill; clean run ${clean_ms} ms; ${elapsed} s in all)"
(( killed >= count )) || fail "only $killed kills landed in $attempts attempts"
(( diverged == 0 )) || exit 1
