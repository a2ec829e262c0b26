#!/usr/bin/env bash
# Sends SIGINT, SIGTERM or SIGHUP to the native program at random moments of real updates of a
# large archive, as Ctrl-C, a shutdown or a closed terminal would. Right after the program has
# ended, the archive must be whole: the original or the complete update, with no backup left.
# One more ordinary run must then end with the archive as a clean update makes it.
#
#   tools/signal-campaign.sh [SIGNALS [SIZE_BYTES]]   (default: 40 signals, 128 MiB)
#
# The reference is what the tests' own model of the format (expected-update) makes of the
# original, never what the program makes of it. It times three clean runs, each of which must
# leave exactly the reference. Then, until SIGNALS signals have landed: put the original
# archive back, start the update with its answers piped in, send a signal chosen at random
# after a random delay within the clean run's duration, look at the disk, run once more, and
# compare. A run that ended before its signal does not count.
#
# Environment: VELMORA_PATCH, VELMORA_SAMPLE_TOOL, VELMORA_EXPECTED_UPDATE (ready-made programs;
# those not named are built in VELMORA_SIGNAL_BUILD_DIR, default build), VELMORA_SIGNAL_SEED
# (default: from the clock; printed either way), TMPDIR (needs about 4 x SIZE_BYTES free).
#
# Exits 0 when every signal left the archive whole and every next run converged.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/common.sh
campaign_setup signal signals 40 $((128 * 1024 * 1024)) -- "$@"

start() {  # start LOG
  WINEPREFIX=$prefix LC_ALL=C.UTF-8 "$program" <"$answers" >"$1" 2>&1 &
  child=$!
}
finish() {  # sets status
  status=0
  { wait "$child"; } 2>/dev/null || status=$?
  child=
}
run() {  # run LOG: one ordinary run; sets status and duration (ms)
  local t0
  t0=$(now_ms)
  start "$1"
  finish
  duration=$(( $(now_ms) - t0 ))
}

clean_ms=
for _ in 1 2 3; do
  cp "$original" "$archive"
  run "$work/clean.log"
  [ "$status" = 0 ] || fail "clean run exited $status: $(cat "$work/clean.log")"
  [ ! -e "$backup" ] || fail "clean run left the backup"
  [ "$(stat -c %s "$archive")" = $((size + growth)) ] || fail "clean run: wrong size"
  cmp -s "$archive" "$reference" || fail "clean run differs from the reference"
  if [ -z "$clean_ms" ] || (( duration < clean_ms )); then clean_ms=$duration; fi
done
echo "clean run: ${clean_ms} ms"

names=(INT TERM HUP)
declare -A landed=()
sent=0 attempts=0 finished=0 diverged=0
max_attempts=$((count * 3))
while (( sent < count && attempts < max_attempts )); do
  attempts=$((attempts + 1))
  rm -f "$backup"
  cp "$original" "$archive"
  name=${names[RANDOM % 3]}
  number=$(kill -l "$name")
  delay_ms=$(( ((RANDOM << 15) | RANDOM) % (clean_ms + 1) ))

  start "$work/signalled.log"
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -"$name" "$child" 2>/dev/null || true
  finish
  if [ "$status" = 0 ]; then
    # It ended on its own before the signal: not counted.
    finished=$((finished + 1))
    cmp -s "$archive" "$reference" && [ ! -e "$backup" ] ||
      fail "a run that finished left no update: $(cat "$work/signalled.log")"
    continue
  fi
  sent=$((sent + 1))
  [ "$status" = $((128 + number)) ] ||
    fail "SIG$name after ${delay_ms} ms: exit status $status: $(cat "$work/signalled.log")"

  # Right after the end, before any other run: whole, and nothing beside it.
  if [ -e "$backup" ]; then where="BROKEN: backup left"
  elif [ ! -e "$archive" ]; then where="BROKEN: no archive"
  elif cmp -s "$archive" "$original"; then where="original (before the update began)"
  elif cmp -s "$archive" "$reference"; then where="updated (signal held back)"
  else where="BROKEN: archive neither original nor updated"
  fi
  landed[$where]=$(( ${landed[$where]:-0} + 1 ))

  run "$work/next.log"
  verdict=converged
  if [[ $where == BROKEN* ]]; then verdict=$where
  elif [ "$status" != 0 ]; then verdict="next run exited $status"
  elif [ -e "$backup" ]; then verdict="backup left by the next run"
  elif ! cmp -s "$archive" "$reference"; then verdict="archive differs from the reference"
  fi
  if [ "$verdict" != converged ]; then
    diverged=$((diverged + 1))
    echo "SIG$name after ${delay_ms} ms ($where): $verdict" >&2
    sed 's/^/    /' "$work/signalled.log" "$work/next.log" >&2
  fi
  printf 'signal %3d: SIG%-4s at %5d ms: %-36s %s\n' "$sent" "$name" "$delay_ms" "$where" "$verdict"
done

echo "== where the signals landed"
for where in "${!landed[@]}"; do printf '%5d  %s\n' "${landed[$where]}" "$where"; done | sort -k2
elapsed=$(( ($(now_ms) - started) / 1000 ))
echo "signal campaign: $sent signals, $((sent - diverged)) whole and converged, $diverged not" \
     "($finished runs finished before their signal; clean run ${clean_ms} ms; ${elapsed} s in all)"
(( sent >= count )) || fail "only $sent signals landed in $attempts attempts"
(( diverged == 0 )) || exit 1
