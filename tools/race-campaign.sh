#!/usr/bin/env bash
# Starts two copies of the patcher on the same large archive, the second at a random moment
# of the first's update, round after round, as a player double-clicking twice would. Every
# round must end with the archive whole: byte for byte the original (both copies said they
# failed) or the clean update, and nothing left beside it; a copy that said the archive is
# updated must be right; and one more run must then find the update made. The clean update is
# what the tests' own model of the format (expected-update) makes of the original, never what
# the program makes of it; the first, timed run is held to it as well.
#
#   tools/race-campaign.sh [--windows] [ROUNDS [SIZE_BYTES]]   (default: 20 rounds, 256 MiB)
#
# Natively it runs two velmora-patch on a throwaway prefix laid out by make-prefix.sh. With
# --windows it runs two VelmoraPatch.exe under Wine, each answered by its own
# velmora-player.exe, inside tools/with-wine-env.sh (entered by itself). There each round also
# records where the second copy was started in the first's run, as the first's player had
# seen it so far: before its dialog, during its update, with its box shown, after the box was
# answered, or after the first had ended; a second copy started once the first had updated
# and ended must say the update is made, and each player must have followed its copy to its
# end after its box.
#
# Environment: VELMORA_PATCH, VELMORA_SAMPLE_TOOL and VELMORA_EXPECTED_UPDATE (ready-made native
# programs; those not named are built in VELMORA_RACE_BUILD_DIR, default build),
# VELMORA_RACE_WIN_BUILD_DIR (the cross build, default build-win), VELMORA_RACE_SEED (seed of
# the delays), TMPDIR (needs about 3 x SIZE_BYTES free).
# Exits 0 when every round ended whole and true, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/common.sh
campaign_setup race rounds 20 $((256 * 1024 * 1024)) --windows-too -- "$@"

# start LOG: one copy in the background; its pid is appended to `children`.
start() {
  if [ -n "$windows" ]; then
    "$wine" "$player" "$(winpath "$program")" >"$1" 2>&1 &
  else
    WINEPREFIX=$prefix LC_ALL=C.UTF-8 "$program" <"$answers" >"$1" 2>&1 &
  fi
  children+=($!)
}
# The program's verdict from its log: updated (0), failed (4), or anything else. Under Wine
# the player must also have followed the program to its end after the box (nothing kills it
# here, so any other end is a failure).
verdict() {
  if [ -n "$windows" ] && ! grep -q '^end after-box 0$' "$1"; then
    echo "unexpected: $(tr '\n' ' ' <"$1" | head -c 300)"
  elif grep -qE 'アップデートは正常に終了しました|すでにアップデートは行なわれています' "$1"; then echo updated
  elif grep -q 'アップデートに失敗しました' "$1"; then echo failed
  else echo "unexpected: $(tr '\n' ' ' <"$1" | head -c 300)"
  fi
}
# progress LOG: how far a copy had come, from its player's lines so far: before-dialog,
# during-update (実行 clicked), box-shown, after-box (answered), ended.
progress() {
  if grep -q '^end ' "$1"; then echo ended
  elif grep -q '^answered' "$1"; then echo after-box
  elif grep -q '^box ' "$1"; then echo box-shown
  elif grep -q '^clicked' "$1"; then echo during-update
  else echo before-dialog
  fi
}
whole() {  # what lies in the Data folder
  local names
  names=$(cd "$data" && ls -A | tr '\n' ' ')
  if [ "$names" != "Data09.pak " ]; then echo "names: $names"
  elif cmp -s "$archive" "$reference"; then echo updated
  elif cmp -s "$archive" "$original"; then echo original
  else echo "archive neither original nor updated"
  fi
}

cp "$original" "$archive"
t0=$(now_ms)
start "$work/clean.log"
wait "${children[@]}" || true
children=()
clean_ms=$(( $(now_ms) - t0 ))
[ "$(verdict "$work/clean.log")" = updated ] || fail "clean run: $(cat "$work/clean.log")"
cmp -s "$archive" "$reference" || fail "clean run differs from the reference"
[ "$(whole)" = updated ] || fail "clean run: $(whole)"
echo "clean run: ${clean_ms} ms"

declare -A seen=()
bad=0
for round in $(seq "$count"); do
  rm -f "$data"/*
  cp "$original" "$archive"
  delay_ms=$(( ((RANDOM << 15) | RANDOM) % (clean_ms + 1) ))
  start "$work/first.log"
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  # Where the second start lands in the first's run (natively the update starts at once).
  at=during-update
  [ -z "$windows" ] || at=$(progress "$work/first.log")
  start "$work/second.log"
  wait "${children[@]}" 2>/dev/null || true
  children=()
  first=$(verdict "$work/first.log")
  second=$(verdict "$work/second.log")
  state=$(whole)
  problem=
  case $state in
    updated) ;;
    original) [ "$first" = failed ] && [ "$second" = failed ] || problem="original, yet a copy said updated" ;;
    *) problem="not whole: $state" ;;
  esac
  for v in "$first" "$second"; do
    case $v in updated|failed) ;; *) problem="${problem:+$problem; }$v" ;; esac
  done
  # Started once the first had ended, the second meets what the first left. (While the
  # first's box shows, or just after, the first may still hold the old archive, and the
  # second may rightly fail.)
  if [ "$at" = ended ] && [ "$first" = updated ] && [ "$second" != updated ]; then
    problem="${problem:+$problem; }started after the first had updated and ended, yet the second said $second"
  fi
  rm -f "$work/after.log"
  if [ -z "$problem" ]; then
    start "$work/after.log"
    wait "${children[@]}" 2>/dev/null || true
    children=()
    [ "$(verdict "$work/after.log")" = updated ] && [ "$(whole)" = updated ] ||
      problem="the run after did not converge: $(whole)"
  fi
  seen["$at: $first/$second"]=$(( ${seen["$at: $first/$second"]:-0} + 1 ))
  printf 'round %3d, second after %5d ms (%s): %-8s %-8s %s\n' "$round" "$delay_ms" "$at" \
    "$first" "$second" "${problem:-ok}"
  if [ -n "$problem" ]; then
    bad=$((bad + 1))
    sed 's/^/    first: /' "$work/first.log" >&2
    sed 's/^/    second: /' "$work/second.log" >&2
    [ ! -s "$work/after.log" ] || sed 's/^/    after: /' "$work/after.log" >&2
  fi
done

echo "== where the second started, and what the copies said (first/second)"
for key in "${!seen[@]}"; do printf '%5d  %s\n' "${seen[$key]}" "$key"; done | sort -k2
echo "race campaign${windows:+ (Windows)}: $count rounds, $bad broken ($(( ($(now_ms) - started) / 1000 )) s in all)"
(( bad == 0 ))
