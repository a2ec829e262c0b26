#!/usr/bin/env bash
# Runs the built velmora-patch as a double-click starts it (standard input /dev/null, standard
# error to a log, no terminal) on a private X display, where it asks in Debian's zenity or
# kdialog: the test reads the dialogs back through the accessibility bus, clicks their buttons
# with xdotool, closes them as a window manager's close button does, and checks the archive.
# Also: the runs that must stay in the terminal (a script's piped answers, --yes, no graphical
# session), a run with neither dialog program, and one with only a terminal emulator.
#   desktop_e2e.sh CASE PROGRAM SAMPLE_TOOL TOOLS_DIR
# Exits 77 (skipped) when what the desktop needs is not installed.
set -euo pipefail
case_name=$1 program=$2 sample=$3 tools=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
driver=$here/dialog_driver.py

for tool in Xvfb xdotool dbus-run-session zenity kdialog dbus-send; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: no $tool"; exit 77; }
done
/usr/bin/python3 -c 'import pyatspi, Xlib' 2>/dev/null || { echo "SKIPPED: no python3-pyatspi or python3-xlib"; exit 77; }
source "$tools/common.sh"
# A failure shows what the program said on its standard error.
fail_details() {
  [ ! -s "${work:-/nonexistent}/err" ] || echo "the program's standard error: $(cat "$work/err")"
}

# Outside: a display of our own, then a session bus of our own on it, as a desktop has them
# (the accessibility bus, started on demand, then publishes its address on the display, which
# Qt needs to find it without a race), and a runtime directory of their own: without one,
# every session on the machine puts its accessibility bus at the same path in the home
# folder, and one run cuts off another's. The daemons' chatter goes nowhere; the test's own
# output is passed on as descriptors 8 and 9.
if [ -z "${VELMORA_DESKTOP_SESSION:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR VELMORA_DESKTOP_SESSION=1
  # -noreset: the display keeps its state when its last client goes, between two dialogs.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$XDG_RUNTIME_DIR/display" \
    >/dev/null 2>&1 &
  xvfb=$!
  # shellcheck disable=SC2317  # run at exit
  stop_display() { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$XDG_RUNTIME_DIR"; }
  at_exit stop_display
  deadline=$((SECONDS + 30))
  until [ -s "$XDG_RUNTIME_DIR/display" ]; do
    kill -0 "$xvfb" 2>/dev/null || fail "Xvfb did not start"
    (( SECONDS < deadline )) || fail "Xvfb gave no display number"
    sleep 0.05
  done
  export DISPLAY=":$(head -n1 "$XDG_RUNTIME_DIR/display")"
  unset WAYLAND_DISPLAY
  status=0
  dbus-run-session -- "$0" "$@" 8>&1 9>&2 >/dev/null 2>&1 || status=$?
  exit $status
fi
exec 1>&8 2>&9 8>&- 9>&-
# The accessibility bus up before any dialog program starts, as at a desktop's login.
/usr/bin/python3 "$driver" --bus-ready || fail "no accessibility bus"

work=$XDG_RUNTIME_DIR/test
mkdir "$work"
holder= child=
cleanup() {
  # What the run started first (its dialogs, or the program strace runs, which strace
  # would wait for), then the run.
  if [ -n "$child" ]; then
    kill -KILL $(cat /proc/"$child"/task/*/children 2>/dev/null) 2>/dev/null
    kill "$child" 2>/dev/null && wait "$child" 2>/dev/null
  fi
  [ -n "$holder" ] && kill "$holder" 2>/dev/null
  return 0
}
at_exit cleanup
# Qt serves the accessibility bus only when asked.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

prefix=$work/prefix
installdir='C:\Games\Velmora'
archive=$prefix/drive_c/Games/Velmora/Data/Data09.pak
backup=$prefix/drive_c/Games/Velmora/Data/Data09.\$\$\$
question_line1='『Velmora～LUMIRE～』のバージョンアップを行います。'
question_line2='宜しいですか？'
question="$question_line1"$'\n'"$question_line2"
made='アップデートは正常に終了しました。'
already='すでにアップデートは行なわれています。'
failed='アップデートに失敗しました。'
growth=145358

# The program's PATH: only the dialog programs a case gives it.
bin=$work/bin
mkdir "$bin"
give() { for name; do ln -sf "$(command -v "$name")" "$bin/$name"; done; }
# A stand-in that notes every start in $work/started, then runs the real program.
give_noted() {
  local real
  real=$(command -v "$1")
  printf '#!/bin/sh\necho "$0 $*" >>"%s/started"\nexec "%s" "$@"\n' "$work" "$real" >"$bin/$1"
  chmod +x "$bin/$1"
}

# start [ARGS]: the program as a desktop starts it, in the background.
start() {
  : >"$work/out"; : >"$work/err"
  env PATH="$bin" WINEPREFIX="$prefix" LC_ALL=C.UTF-8 "$program" "$@" </dev/null >"$work/out" 2>"$work/err" &
  child=$!
}
# hold_with PROGRAM: PROGRAM (a copy of sleep) holds the archive open, as a running game does;
# returns once it runs under its own name with the archive open, which the program reports.
hold_with() {
  "$1" 600 <"$archive" &
  holder=$!
  local deadline=$((SECONDS + 60)) program
  program=$(readlink -f "$1")
  until [ "$(readlink "/proc/$holder/exe" 2>/dev/null)" = "$program" ]; do
    kill -0 "$holder" 2>/dev/null || fail "the holder ended"
    (( SECONDS < deadline )) || fail "the holder never held $archive"
    sleep 0.02
  done
}
# finished STATUS: the program ends with STATUS within the deadline.
finished() {
  local deadline=$((SECONDS + 60)) status=0
  while kill -0 "$child" 2>/dev/null; do
    (( SECONDS < deadline )) || fail "the program did not end; stderr: $(cat "$work/err")"
    sleep 0.05
  done
  wait "$child" || status=$?
  child=
  [ "$status" = "$1" ] || fail "exit status $status, expected $1; stderr: $(cat "$work/err")"
}
untouched() {
  cmp -s "$archive" "$work/original.pak" || fail "archive changed"
  [ ! -e "$backup" ] || fail "backup made"
}
updated() {
  [ "$(stat -c %s "$archive")" = $(( $(stat -c %s "$work/original.pak") + growth )) ] || fail "not updated"
  [ ! -e "$backup" ] || fail "backup left"
}
# The program and what it started, for a failure's message: where each of them stands.
processes() {
  [ -n "$child" ] || return 0
  local pids=$child next
  next=$(cat /proc/"$child"/task/*/children 2>/dev/null || true)
  [ -z "$next" ] || pids="$pids,$(echo $next | tr ' ' ',')"
  ps -o pid,pgid,stat,etime,wchan:24,args -p "$pids" 2>/dev/null || echo "(the program has ended)"
}
# ask ACTION [CAPTION]: the question, read back, then ACTION (--click BUTTON, --close, --leave).
ask() {
  local caption=${2:-patch}
  /usr/bin/python3 "$driver" --title patch --caption "$caption" --label "$question" \
    --button 実行 --button ｷｬﾝｾﾙ $1 >"$work/dialog" || fail "the question; the processes:"$'\n'"$(processes)"
}
# box TEXT ICON [CAPTION]: the outcome box, read back and closed with OK. ICON: the accessible
# name of zenity's icon; empty for kdialog, whose icon has none (its option is checked instead).
box() {
  local icon=() caption=${3:-velmora-patch}
  [ -n "$2" ] && icon=(--icon "$2")
  /usr/bin/python3 "$driver" --title velmora-patch --caption "$caption" --label "$1" \
    --button OK "${icon[@]}" --click OK >"$work/dialog" || fail "the box"
}
pid_of_dialog() { sed -n 's/^pid=//p' "$work/dialog"; }
# The reasons standard error gave, as the box shows them: without the program's name.
reasons() { sed 's/^velmora-patch: //' "$work/err"; }

"$tools/make-prefix.sh" "$prefix" win64 "$installdir" "$sample" 300 200000
cp "$archive" "$work/original.pak"

case $case_name in
  zenity)
    give zenity
    # 実行, then the outcome box; again: already made.
    start
    ask "--click 実行"
    box "$made" Information
    finished 0
    updated
    [ -z "$(cat "$work/err")" ] || fail "said something when all was well: $(cat "$work/err")"
    start
    ask "--click 実行"
    box "$already" Information
    finished 0
    # ｷｬﾝｾﾙ, and the window's close button: cancelled, nothing written, no box.
    cp "$work/original.pak" "$archive"
    for action in "--click ｷｬﾝｾﾙ" --close; do
      start
      ask "$action"
      finished 11
      untouched
    done
    # A failure: its reasons beside it, as standard error gives them.
    hold_with /bin/sleep
    start
    ask "--click 実行"
    # Once the box is up, standard error has said all it will.
    /usr/bin/python3 "$driver" --title velmora-patch --button OK --leave >/dev/null || fail "no box"
    grep -qF "Data09.pak is held open by process $holder (sleep)" "$work/err" || fail "stderr: $(cat "$work/err")"
    box "$failed"$'\n\n'"$(reasons)" Error
    finished 14
    untouched
    ;;
  kdialog)
    # kdialog alone; Qt adds its name to the window's caption.
    give kdialog
    start
    ask "--click 実行" 'patch — KDialog'
    box "$made" "" 'velmora-patch — KDialog'
    finished 0
    updated
    start
    ask "--click 実行" 'patch — KDialog'
    box "$already" "" 'velmora-patch — KDialog'
    finished 0
    cp "$work/original.pak" "$archive"
    for action in "--click ｷｬﾝｾﾙ" --close; do
      start
      ask "$action" 'patch — KDialog'
      finished 11
      untouched
    done
    # A failure whose reason holds what kdialog would take as escapes and markup: shown as
    # it is. The game's folder and the holder's name carry them.
    odd=$work/'pre\new <b>&amp;<i>  two'
    mv "$prefix" "$odd"
    prefix=$odd archive=$odd/drive_c/Games/Velmora/Data/Data09.pak
    cp /bin/sleep "$work/<i>a&b\\n"
    hold_with "$work/<i>a&b\\n"
    start
    ask "--click 実行" 'patch — KDialog'
    /usr/bin/python3 "$driver" --title velmora-patch --caption 'velmora-patch — KDialog' --button OK \
      --leave >/dev/null || fail "no box"
    grep -qF "(<i>a&b\\n)" "$work/err" || fail "stderr: $(cat "$work/err")"
    /usr/bin/python3 "$driver" --title velmora-patch --caption 'velmora-patch — KDialog' \
      --label "$failed"$'\n\n'"$(reasons)" --button OK --leave >"$work/dialog" || fail "the failure's box"
    tr '\0' '\n' </proc/"$(pid_of_dialog)"/cmdline | grep -qx -- --error || fail "not the error icon"
    /usr/bin/python3 "$driver" --title velmora-patch --caption 'velmora-patch — KDialog' --click OK >/dev/null
    finished 14
    ;;
  progress)
    # A long update (each piece of the copy slowed down): a progress window comes up, goes
    # before the outcome box, and leaves nothing behind. zenity's, then kdialog's. The program
    # is stopped at the new archive's flush (its second fsync: the first makes the move aside
    # durable), when all the progress is drawn and the window must still be up, until the
    # window has been seen: however slow the machine, nothing is missed.
    command -v strace >/dev/null || { echo "SKIPPED: no strace"; exit 77; }
    # A sanitizer build's leak check cannot run under a tracer; everything else it checks can.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    "$sample" "$archive" 300 $((24 * 1024 * 1024))
    cp "$archive" "$work/original.pak"
    traced=("$(command -v strace)" -o "$work/trace" -e trace=copy_file_range,fsync
            -e inject=copy_file_range:delay_exit=500000 -e inject=fsync:signal=SIGSTOP:when=2)
    for dialogs in zenity kdialog; do
      rm -f "$bin"/*
      if [ $dialogs = zenity ]; then
        give zenity; suffix=
      else
        give kdialog kdialog_progress_helper dbus-send; suffix=' — KDialog'
      fi
      cp "$work/original.pak" "$archive"
      : >"$work/err"
      env PATH="$bin" WINEPREFIX="$prefix" LC_ALL=C.UTF-8 "${traced[@]}" "$program" </dev/null >"$work/out" 2>"$work/err" &
      child=$!
      ask "--click 実行" "patch$suffix"
      # kdialog's progress window is a helper of its own, whose caption Qt leaves alone.
      /usr/bin/python3 "$driver" --title velmora-patch --progress --leave \
        >"$work/dialog" || fail "$dialogs: no progress window"
      progress_pid=$(pid_of_dialog)
      # The program, strace's child, stopped at its flush: let go.
      deadline=$((SECONDS + 60))
      until grep -q '^--- stopped by SIGSTOP ---' "$work/trace"; do
        (( SECONDS < deadline )) || fail "$dialogs: the program never reached its flush"
        sleep 0.05
      done
      traced_program=$(</proc/$child/task/$child/children)
      kill -CONT $traced_program
      box "$made" "$([ $dialogs = zenity ] && echo Information || true)" "velmora-patch$suffix"
      finished 0
      updated
      deadline=$((SECONDS + 30))
      while kill -0 "$progress_pid" 2>/dev/null; do
        (( SECONDS < deadline )) || fail "$dialogs: the progress window is left"
        sleep 0.05
      done
    done
    ;;
  signals)
    # SIGINT, SIGTERM and SIGHUP at the question: the dialog goes with the program, nothing is
    # done. At the outcome box: the box goes, the update is whole.
    give zenity
    for signal in INT TERM HUP; do
      start
      ask --leave
      dialog=$(pid_of_dialog)
      kill -"$signal" "$child"
      finished $((128 + $(kill -l "$signal")))
      ! kill -0 "$dialog" 2>/dev/null || fail "SIG$signal: the question is left"
      grep -qF "ended by SIG$signal" "$work/err" || fail "stderr: $(cat "$work/err")"
      untouched
      start
      ask "--click 実行"
      /usr/bin/python3 "$driver" --title velmora-patch --label "$made" --button OK --leave >"$work/dialog" || fail "the box"
      dialog=$(pid_of_dialog)
      kill -"$signal" "$child"
      finished $((128 + $(kill -l "$signal")))
      ! kill -0 "$dialog" 2>/dev/null || fail "SIG$signal: the box is left"
      updated
      cp "$work/original.pak" "$archive"
    done
    ;;
  stays_in_the_terminal)
    # Whoever can answer in the terminal is asked there, exactly as before: a script's piped
    # answers, answers from a file, --yes, a run without a graphical session. None starts a
    # dialog program.
    give_noted zenity
    printf '\n\n' >"$work/answers"
    for run in pipe file yes no-display; do
      cp "$work/original.pak" "$archive"
      status=0
      case $run in
        pipe) printf '\n\n' | env PATH="$bin" WINEPREFIX="$prefix" LC_ALL=C.UTF-8 "$program" >"$work/out" 2>"$work/err" || status=$? ;;
        file) env PATH="$bin" WINEPREFIX="$prefix" LC_ALL=C.UTF-8 "$program" <"$work/answers" >"$work/out" 2>"$work/err" || status=$? ;;
        yes) env PATH="$bin" WINEPREFIX="$prefix" LC_ALL=C.UTF-8 "$program" --yes </dev/null >"$work/out" 2>"$work/err" || status=$? ;;
        no-display) env -u DISPLAY -u WAYLAND_DISPLAY PATH="$bin" WINEPREFIX="$prefix" LC_ALL=C.UTF-8 "$program" </dev/null >"$work/out" 2>"$work/err" || status=$? ;;
      esac
      [ ! -e "$work/started" ] || fail "$run: started $(cat "$work/started")"
      case $run in
        pipe|file)
          [ "$status" = 0 ] || fail "$run: status $status"
          grep -qF '== patch ==' "$work/out" || fail "$run: no terminal dialog: $(cat "$work/out")"
          grep -qF "$made" "$work/out" || fail "$run: $(cat "$work/out")"
          updated ;;
        yes)
          [ "$status" = 0 ] || fail "$run: status $status"
          [ "$(cat "$work/out")" = "the update finished successfully ($made)" ] || fail "$run: $(cat "$work/out")"
          updated ;;
        no-display)
          [ "$status" = 11 ] || fail "$run: status $status"
          grep -qF 'nothing was answered' "$work/err" || fail "$run: $(cat "$work/err")"
          untouched ;;
      esac
    done
    ;;
  no_dialog_program)
    # Neither zenity nor kdialog, nor a terminal emulator: as before, nothing answered.
    start
    finished 11
    grep -qF 'nothing was answered (the input ended at the question)' "$work/err" || fail "stderr: $(cat "$work/err")"
    untouched
    # Closed rather than /dev/null: the same.
    env PATH="$bin" WINEPREFIX="$prefix" LC_ALL=C.UTF-8 "$program" <&- >"$work/out" 2>"$work/err" && fail "closed input: updated"
    grep -qF 'nothing was answered' "$work/err" || fail "closed input: $(cat "$work/err")"
    untouched
    ;;
  terminal_window)
    # No dialog program, but a terminal emulator: the program opens one and runs itself in it,
    # where the terminal's dialog asks (here a stand-in terminal types the answers on a
    # pseudo-terminal of its own).
    command -v script >/dev/null || { echo "SKIPPED: no script"; exit 77; }
    cat >"$bin/x-terminal-emulator" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >"$work/terminal-args"
[ "\$1" = -e ] || exit 99
shift
command=
for argument; do command="\$command '\$argument'"; done
printf '\n\n' | PATH=/usr/bin:/bin script -qec "\$command" "$work/typescript" >/dev/null
EOF
    chmod +x "$bin/x-terminal-emulator"
    start
    finished 0
    [ "$(head -n2 "$work/terminal-args")" = "$(printf -- '-e\n%s' "$(readlink -f "$program")")" ] ||
      fail "the terminal was told: $(cat "$work/terminal-args")"
    grep -qF '== patch ==' "$work/typescript" || fail "no dialog in the terminal: $(cat "$work/typescript")"
    [ "$(grep -c '== patch ==' "$work/typescript")" = 1 ] || fail "asked twice: $(cat "$work/typescript")"
    grep -qF "$made" "$work/typescript" || fail "no outcome in the terminal: $(cat "$work/typescript")"
    updated
    ;;
  screenshot)
    # Not a test: the picture of the question for the README (tools/desktop-screenshot.sh).
    [ -n "${VELMORA_SCREENSHOT:-}" ] || fail "VELMORA_SCREENSHOT names no file"
    give zenity
    start
    ask --leave
    window=$(xdotool search --onlyvisible --pid "$(pid_of_dialog)" --name '^patch$' | head -n1)
    # No time stamps: an unchanged picture gives an unchanged file.
    import -window "$window" png:- | convert - -strip -define png:exclude-chunks=date,time "$VELMORA_SCREENSHOT"
    /usr/bin/python3 "$driver" --title patch --click ｷｬﾝｾﾙ >/dev/null || fail "the question"
    finished 11
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
echo "ok: $case_name"
