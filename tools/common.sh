# What the scripts share; sourced, never run.

# fail MESSAGE...: says "FAIL: MESSAGE" on standard error and exits 1. A script that names the
# case under way sets fail_label (then "FAIL: LABEL: MESSAGE"); one whose messages start
# otherwise sets fail_prefix (the campaigns: "kill-campaign: MESSAGE"); one that has more to
# show on a failure (a log's tail, the program's standard error) defines fail_details, whose
# output follows the message.
fail() {
  echo "${fail_prefix-FAIL: }${fail_label:+$fail_label: }$*" >&2
  if declare -F fail_details >/dev/null; then fail_details >&2 || true; fi
  exit 1
}

# capture COMMAND...: runs COMMAND with its standard output in $work/out and its standard
# error in $work/err; sets status (its exit status), out and err (their text).
capture() {
  status=0
  "$@" >"$work/out" 2>"$work/err" || status=$?
  out=$(cat "$work/out") err=$(cat "$work/err")
}

# expect STATUS STDOUT_TEXT STDERR_TEXT: the last captured run ended with STATUS and said
# each text on its stream; either text may be empty.
expect() {
  [ "$status" = "$1" ] || fail "exit status $status, expected $1; out: $out; err: $err"
  [ -z "$2" ] || grep -qF -- "$2" <<<"$out" || fail "no '$2' on stdout: $out"
  [ -z "$3" ] || grep -qF -- "$3" <<<"$err" || fail "no '$3' on stderr: $err"
}

# now_ms: the clock in milliseconds, for durations.
now_ms() { date +%s%3N; }

# at_exit COMMAND [ARGS...]: COMMAND runs with ARGS (as they are now) when the script exits,
# however it exits, after those given before it; what it needs to know only then (a process
# started later), a function of the script's reads for itself. The script's exit status stays
# its own. A subshell runs none.
at_exit_commands=()
at_exit() {
  local command
  printf -v command '%q ' "$@"
  at_exit_commands+=("$command")
  trap at_exit_run EXIT
}
at_exit_run() {
  local status=$? command
  for command in "${at_exit_commands[@]}"; do eval "$command" || true; done
  exit "$status"
}

# ensure_packages PACKAGE...: installs with apt whatever of them is missing (as root, on a
# Debian machine); without root, names what is missing and fails.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages: ${missing[*]} (run as root, or install them)" >&2
    return 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

# ensure_architecture ARCH: lets dpkg install packages of ARCH beside the machine's own (as
# root); apt's lists are then read anew by ensure_packages.
ensure_architecture() {
  [ "$(dpkg --print-architecture)" = "$1" ] && return 0
  dpkg --print-foreign-architectures | grep -qx "$1" && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "dpkg does not know the architecture $1 (as root: dpkg --add-architecture $1)" >&2
    return 1
  fi
  dpkg --add-architecture "$1"
  # Whatever ensure_packages finds missing makes it read the lists again, now with ARCH.
  apt-get update -qq
}

# wine_errors_only: Wine's own error messages in the output of the programs it runs, and
# nothing else of its debug output: a program that Wine cannot start, or ends, says why.
wine_errors_only() { export WINEDEBUG=-all,err+all; }

# wine_without_aslr: true when this process and its children run without address space
# randomization. Debian's Wine has no preloader, so the kernel puts the heap of Wine's loader
# (mapped at 0x7d000000) anywhere in the gigabyte above it; about one Wine process in eight
# thousand then finds its heap over the page it must map at 0x7ffe0000 and dies before its
# program's first instruction, saying "failed to map the shared user data: c0000018"
# (tools/wine-shared-data-clash.sh shows it). Without randomization the heap lies right after
# the loader, 48 MiB below that page. Everything that starts Wine for the tests runs so.
wine_without_aslr() { (( (0x$(cat /proc/self/personality) & 0x40000) != 0 )); }

# wine32_unusable: true, after saying why on standard output, when 32-bit Windows programs
# cannot run here; false when they can. Asked of the machine by starting Wine's 32-bit loader,
# itself a small 32-bit Linux program: a kernel booted without 32-bit emulation (dmesg:
# "32-bit emulation disabled") refuses to run it at all, and so would refuse every 32-bit
# Windows program.
wine32_unusable() {
  local loader=${VELMORA_WINE_DIR:-/usr/lib/wine}/wine out
  if [ ! -x "$loader" ]; then
    echo "no 32-bit Wine loader at $loader (Debian: the package wine32:i386)"
    return 0
  fi
  if out=$("$loader" --version 2>&1); then return 1; fi
  if [ -n "${VELMORA_NO_IA32_SIMULATED:-}" ]; then
    echo "Wine's 32-bit loader does not start (${out##*: }): a kernel without 32-bit programs, simulated by tools/without-ia32.sh"
  else
    echo "Wine's 32-bit loader does not start on this machine (${out##*: }); its kernel runs no 32-bit programs (booted without ia32 emulation?)"
  fi
  return 0
}

# await_line FILE TEXT PID [SECONDS]: waits until the process PID, started in the background,
# has written a line starting with TEXT to FILE: its word that it now holds a file, listens or
# runs, which the caller must have before it acts on it. False, after saying why on standard
# error, when PID ends without the line or SECONDS (default 300: only a hang takes that long)
# pass. Whether PID lives is asked before the file is read, so that a line written just
# before its end is still found.
await_line() {
  local file=$1 text=$2 pid=$3 deadline=$((SECONDS + ${4:-300})) alive line
  while :; do
    alive=
    kill -0 "$pid" 2>/dev/null && alive=1
    if [ -f "$file" ]; then
      while IFS= read -r line; do [[ $line == "$text"* ]] && return 0; done <"$file"
    fi
    if [ -z "$alive" ]; then
      echo "process $pid ended without saying '$text' in $file: $(head -c 500 "$file" 2>/dev/null)" >&2
      return 1
    fi
    if (( SECONDS >= deadline )); then
      echo "process $pid did not say '$text' in $file within ${4:-300} s: $(head -c 500 "$file" 2>/dev/null)" >&2
      return 1
    fi
    sleep 0.02
  done
}

# elf_class_32 FILE: true when FILE is a 32-bit ELF file.
elf_class_32() { [ "$(od -An -tx1 -N5 "$1" 2>/dev/null | tr -d ' \n')" = 7f454c4601 ]; }

# elf_of_another_machine FILE COPY: COPY is FILE with the machine of its ELF header (the
# e_machine field, two bytes at offset 18 in either class) set to the VAX's (75), which no
# kernel here executes: starting COPY fails with ENOEXEC, "Exec format error", as a 32-bit
# program does on a kernel without 32-bit emulation (tools/without-ia32.sh).
elf_of_another_machine() {
  cp "$1" "$2"
  chmod 755 "$2"
  printf '\x4b\x00' | dd of="$2" bs=1 seek=18 conv=notrunc status=none
}

# pe_machine FILE: the machine field of a Windows program's file header, as four hex digits
# (014c: 32-bit x86, 8664: x86-64); fails for a file that is no Windows program.
pe_machine() {
  local at
  [ -f "$1" ] && [ "$(head -c2 "$1")" = MZ ] || return 1
  at=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  [ "$(od -An -tx1 -j"$at" -N4 "$1" | tr -d ' \n')" = 50450000 ] || return 1
  od -An -tx2 -j$((at + 4)) -N2 "$1" | tr -d ' \n'
}

# wine_cannot_run PROGRAM: true, after saying why, when PROGRAM is a 32-bit Windows program
# and this machine runs none (as tools/with-wine-env.sh found out, in VELMORA_NO_WINE32).
wine_cannot_run() {
  [ -n "${VELMORA_NO_WINE32:-}" ] && [ "$(pe_machine "$1" || true)" = 014c ] || return 1
  echo "$1 is a 32-bit program: $VELMORA_NO_WINE32"
}

# winpath PATH: a host path as a Windows program under Wine reaches it, through drive Z:.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# register_game WINE INSTALLDIR: the game's registry entry in the current prefix, where its
# 32-bit installer writes it.
register_game() {
  "$1" reg add 'HKLM\Software\Quarvane\Velmora\1.00.000' /v InstallDir /t REG_SZ \
       /d "$2" /reg:32 /f >/dev/null 2>&1
}

# payload_growth: how many bytes the update adds to an archive, those of the payloads the
# program carries. From the checkout's top folder.
payload_growth() { cat patchset/payloads/*.bmp | wc -c; }

# native_tools BUILD_DIR [sample-only]: sets `sample` (make-sample-archive), `expected_update`
# (expected-update: the tests' own model of the format, which writes what a correct update
# makes of an archive, so that no run of a program under test is ever its own reference) and,
# unless sample-only, `program` (velmora-patch): the ready-made ones that VELMORA_SAMPLE_TOOL,
# VELMORA_EXPECTED_UPDATE and VELMORA_PATCH name, the others built in BUILD_DIR (relative to
# the checkout's top folder, configured if missing).
native_tools() {
  local build=$1 want_program=yes targets=()
  [ "${2:-}" != sample-only ] || want_program=
  sample=${VELMORA_SAMPLE_TOOL:-}
  expected_update=${VELMORA_EXPECTED_UPDATE:-}
  if [ -n "$want_program" ]; then program=${VELMORA_PATCH:-}; fi
  [ -n "$sample" ] || targets+=(make-sample-archive)
  [ -n "$expected_update" ] || targets+=(expected-update)
  [ -z "$want_program" ] || [ -n "$program" ] || targets+=(velmora-patch)
  [ ${#targets[@]} -gt 0 ] || return 0
  case $build in /*) ;; *) build=$PWD/$build ;; esac
  [ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null
  sample=${sample:-$build/make-sample-archive}
  expected_update=${expected_update:-$build/tests/expected-update}
  if [ -n "$want_program" ]; then program=${program:-$build/app/terminal/velmora-patch}; fi
}

# campaign_setup NAME NOUN COUNT SIZE [--windows-too] -- ARGS...: what every campaign begins
# with, run from the checkout's top folder. ARGS are the campaign's own: [--windows] (when
# --windows-too allows it) [COUNT [SIZE_BYTES]], COUNT and SIZE their defaults. Sets windows
# (1 for the Windows program under Wine), count, size, growth (payload_growth), the programs
# (sample; expected_update, native_tools' model of the update; and program: the native one,
# or under Wine VelmoraPatch.exe with its player and wine), the frame (campaign_frame: work,
# seed, fail), the game in a prefix (prefix, data, archive, backup, answers: the two answers a
# native run pipes in), original (the sample archive) and reference (what a correct update
# makes of original, written by expected_update: every run that ends updated, the clean ones
# included, must leave exactly it), both made here, and started (the time the campaign began,
# in ms). Under Wine the campaign re-enters itself inside tools/with-wine-env.sh and uses that
# environment's prefix. Environment, with NAME in capitals: VELMORA_NAME_BUILD_DIR (native
# build, default build), VELMORA_NAME_WIN_BUILD_DIR (cross build, default build-win),
# VELMORA_NAME_SEED, and native_tools' VELMORA_PATCH, VELMORA_SAMPLE_TOOL,
# VELMORA_EXPECTED_UPDATE.
# shellcheck disable=SC2034  # what it sets is the campaign's
campaign_setup() {
  local name=$1 noun=$2 windows_too='' upper=${1^^}
  count=$3 size=$4
  shift 4
  [ "$1" != --windows-too ] || { windows_too=1; shift; }
  shift  # --
  windows=
  if [ -n "$windows_too" ] && [ "${1:-}" = --windows ]; then windows=1; shift; fi
  count=${1:-$count}
  size=${2:-$size}
  growth=$(payload_growth)
  fail_prefix="$name-campaign: "

  local build_var=VELMORA_${upper}_BUILD_DIR win_var=VELMORA_${upper}_WIN_BUILD_DIR why
  if [ -n "$windows" ]; then native_tools "${!build_var:-build}" sample-only
  else native_tools "${!build_var:-build}"; fi
  if [ -n "$windows" ]; then
    win_build=${!win_var:-build-win}
    case $win_build in /*) ;; *) win_build=$PWD/$win_build ;; esac
    if [ -f "$win_build/CMakeCache.txt" ]; then
      cmake --build "$win_build" -j2 --target velmora-player >/dev/null
    fi
    player=$win_build/tests/windows/velmora-player.exe
    program=$win_build/app/win32/VelmoraPatch.exe
    [ -f "$player" ] && [ -f "$program" ] || fail "no cross build in $win_build"
    # The rest runs inside one headless Wine environment.
    if [ -z "${VELMORA_WINE_ENV:-}" ]; then
      exec env VELMORA_SAMPLE_TOOL="$sample" VELMORA_EXPECTED_UPDATE="$expected_update" "$win_var=$win_build" \
        "$PWD/tools/with-wine-env.sh" "$0" --windows "$count" "$size"
    fi
    wine=${VELMORA_WINE_LOADER:-${VELMORA_WINE_DIR:-/usr/lib/wine}/wine64}
    wine_errors_only
    if why=$(wine_cannot_run "$program"); then
      echo "SKIPPED: $why ($win_var=build-win64 runs the 64-bit build)"
      exit 77
    fi
  fi

  local seed_var=VELMORA_${upper}_SEED
  campaign_frame "$name" "${!seed_var:-}"

  if [ -n "$windows" ]; then
    # The Wine environment's own prefix, with the game registered where its 32-bit installer
    # writes.
    prefix=$WINEPREFIX
    register_game "$wine" 'C:\Games\Velmora' || fail "cannot register the game"
    at_exit rm -rf "$prefix/drive_c/Games"
  else
    prefix=$work/prefix
    tools/make-prefix.sh "$prefix" win64 'C:\Games\Velmora'
  fi
  data=$prefix/drive_c/Games/Velmora/Data
  mkdir -p "$data"
  archive=$data/Data09.pak
  backup=$data/Data09.\$\$\$
  original=$work/original.pak
  reference=$work/reference.pak
  answers=$work/answers
  printf '\n\n' >"$answers"

  echo "== $name campaign${windows:+ (Windows program under Wine)}: $count $noun," \
       "archive of $size bytes, seed $seed, in $work"
  started=$(now_ms)
  "$sample" "$original" 2000 "$size"
  "$expected_update" "$original" "$reference" || fail "the model of the update refuses the sample archive"
}

# campaign_frame NAME SEED: what a campaign runs in. The scratch folder `work`, removed at
# exit with every run the campaign left in `child` or `children`, each killed by its own id
# and never by name; RANDOM seeded from SEED, or from the clock when SEED is empty, and the
# seed kept in `seed`; fail saying "NAME-campaign: ...".
campaign_frame() {
  campaign=$1
  fail_prefix="$campaign-campaign: "
  work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-$campaign.XXXXXX")
  child=
  children=()
  at_exit campaign_cleanup
  trap 'exit 130' INT
  trap 'exit 143' TERM
  seed=${2:-$(( $(date +%s%N) % 1000000007 ))}
  RANDOM=$seed
}
campaign_cleanup() {
  local pid
  for pid in $child "${children[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
