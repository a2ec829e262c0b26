#!/usr/bin/env bash
# The search for the game's prefix, timed as `velmora-patch --list` (which searches, reads each
# copy's state and changes nothing) in homes laid out for it: a large one, with hundreds of
# prefixes of other games beside the game's, and small ones whose only content is a hostile
# launcher's file. The search must cost time in proportion to what it reads, whatever that
# holds. Prints a Markdown section, also written to WORK/search-section.md.
#
#   bench/search.sh WORK RUNS LABEL=PROGRAM [LABEL=PROGRAM ...]
#
# WORK is a scratch folder on the disk to measure on; each PROGRAM a velmora-patch to time
# (several take turns in each round). A hostile file's case is skipped for a build once one
# of its runs took over a minute: a row then says so, from that run.
set -euo pipefail
work=$1 runs=$2
shift 2
[ $# -gt 0 ] || { echo "usage: bench/search.sh WORK RUNS LABEL=PROGRAM..." >&2; exit 2; }
programs=("$@")
root=$(cd "$(dirname "$0")/.." && pwd)
# Prefixes in the large homes, and the size of each other game's system.reg: a fresh 64-bit
# prefix of Wine 8 has a system.reg of 1650 KiB (one made by tools/with-wine-env.sh,
# measured), and a played one more.
homes=(100 400)
registry_bytes=$((1536 * 1024))
base=$work/search
rm -rf "$base"
mkdir -p "$base"

# A system.reg of another game, of about $registry_bytes: Wine's header and many keys.
python3 - "$base/other.reg" "$registry_bytes" <<'PY'
import sys
path, size = sys.argv[1], int(sys.argv[2])
out = ['WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n']
n, total = 0, len(out[0])
while total < size:
    block = (f'[Software\\\\Classes\\\\CLSID\\\\{{{n:08X}-0000-0000-C000-000000000046}}] 1700000000\n'
             f'#time=1d9a0c0b0a09080\n@="Component {n}"\n"ThreadingModel"="Both"\n\n')
    out.append(block)
    total += len(block)
    n += 1
open(path, 'w').write(''.join(out))
PY
prefix_of_another_game() {  # DIR
  mkdir -p "$1/drive_c"
  cp "$base/other.reg" "$1/system.reg"
  : >"$1/user.reg"
}

# A home of N prefixes, as players with many games have them: half in two Steam libraries,
# the rest in Lutris (named by its games' files), Bottles, Heroic (named by its games'
# files) and winetricks; the game in one Steam prefix.
large_home() {  # HOME N
  local home=$1 n=$2 i library
  local steam=$home/.local/share/Steam
  mkdir -p "$steam/steamapps" "$home/SteamLibrary/steamapps"
  printf '"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"%s"\n\t}\n\t"1"\n\t{\n\t\t"path"\t\t"%s"\n\t}\n}\n' \
    "$steam" "$home/SteamLibrary" >"$steam/steamapps/libraryfolders.vdf"
  for ((i = 1; i < n; i++)); do
    case $((i % 8)) in
      0 | 1 | 2 | 3)
        library=$steam; ((i % 2)) && library=$home/SteamLibrary
        prefix_of_another_game "$library/steamapps/compatdata/$((100000 + i))/pfx" ;;
      4)
        prefix_of_another_game "$home/Games/game-$i"
        mkdir -p "$home/.config/lutris/games"
        printf 'game:\n  exe: %s\n  prefix: %s\nname: Game %d\nrunner: wine\n' \
          "$home/Games/game-$i/drive_c/game.exe" "$home/Games/game-$i" "$i" \
          >"$home/.config/lutris/games/game-$i-1700000000.yml" ;;
      5) prefix_of_another_game "$home/.local/share/bottles/bottles/Game $i" ;;
      6)
        prefix_of_another_game "$home/Games/Heroic/Prefixes/default/Game$i"
        mkdir -p "$home/.config/heroic/GamesConfig"
        printf '{\n  "Game%d": {\n    "winePrefix": "%s",\n    "wineVersion": {"type": "wine"}\n  }\n}\n' \
          "$i" "$home/Games/Heroic/Prefixes/default/Game$i" >"$home/.config/heroic/GamesConfig/Game$i.json" ;;
      7) prefix_of_another_game "$home/.local/share/wineprefixes/game-$i" ;;
    esac
  done
  "$root/tools/make-prefix.sh" "$steam/steamapps/compatdata/4711/pfx" win64 'C:\Velmora' >/dev/null
}

# A hostile file of about BYTES in an otherwise empty home. Kinds: yaml-nested (a Lutris game
# nesting [ ever deeper), json-nested (a Heroic game nesting {"a": ever deeper), at-the-limit
# (a Heroic file of collections 64 deep, over and over: read to its end, as deep as allowed),
# vdf-unclosed (Steam's libraryfolders.vdf, a line of [ never closed).
hostile_home() {  # HOME KIND BYTES
  local home=$1 kind=$2 bytes=$3
  mkdir -p "$home"
  case $kind in
    yaml-nested)
      mkdir -p "$home/.config/lutris/games"
      python3 -c "import sys; n = ($bytes - 12) // 2; sys.stdout.write('game:\n  exe: ' + '[' * n + ']' * n + '\n')" \
        >"$home/.config/lutris/games/hostile-1700000000.yml" ;;
    json-nested)
      mkdir -p "$home/.config/heroic/GamesConfig"
      python3 -c "import sys; n = $bytes // 6; sys.stdout.write('{\"a\":' * n + '1' + '}' * n)" \
        >"$home/.config/heroic/GamesConfig/Hostile.json" ;;
    at-the-limit)
      mkdir -p "$home/.config/heroic/GamesConfig"
      python3 -c "
import sys
one = '{\"a\":' * 62 + '{\"winePrefix\": \"/nowhere\"}' + '}' * 62
n = ($bytes - 2) // (len(one) + 1)
sys.stdout.write('[' + ','.join([one] * n) + ']')" >"$home/.config/heroic/GamesConfig/Hostile.json" ;;
    vdf-unclosed)
      mkdir -p "$home/.local/share/Steam/steamapps"
      python3 -c "import sys; n = ($bytes - 40) // 8; sys.stdout.write('\"libraryfolders\" { \"1\" \"/x\"' + ' [ \"v\" ' * n + '}\n')" \
        >"$home/.local/share/Steam/steamapps/libraryfolders.vdf" ;;
  esac
}

# Seconds of one --list in HOME.
one_run() {  # PROGRAM HOME
  local start=$EPOCHREALTIME
  HOME=$2 env -u WINEPREFIX -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u WINE_PREFIXES "$1" --list \
    >/dev/null 2>&1 || true
  local end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.5f\n", e - s }'
}

# Each case: a label, how to lay its home out, and the bytes the search reads there.
cases=()
add_case() { cases+=("$1|$2|$3"); }
for n in "${homes[@]}"; do
  large_home "$base/large-$n" "$n"
  add_case "large-$n" "$base/large-$n" "$(( (n - 1) * $(stat -c %s "$base/other.reg") ))"
done
mkdir -p "$base/empty"
add_case empty "$base/empty" 0
for kind_bytes in yaml-nested:25600 yaml-nested:51200 yaml-nested:102400 \
                  json-nested:25600 json-nested:51200 json-nested:102400 \
                  at-the-limit:262144 at-the-limit:1048576 \
                  vdf-unclosed:65536 vdf-unclosed:262144 vdf-unclosed:1048576; do
  kind=${kind_bytes%%:*} bytes=${kind_bytes#*:}
  hostile_home "$base/$kind-$bytes" "$kind" "$bytes"
  file=$(find "$base/$kind-$bytes" -type f)
  add_case "$kind-$bytes" "$base/$kind-$bytes" "$(stat -c %s "$file")"
done

load_at_start=$(cut -d' ' -f1 /proc/loadavg)
# Warm the page cache, then rounds in which the builds take turns on each case.
for c in "${cases[@]}"; do
  IFS='|' read -r label home _ <<<"$c"
  [[ $label == large-* ]] && one_run "${programs[0]#*=}" "$home" >/dev/null
done
for i in "${!programs[@]}"; do for c in "${cases[@]}"; do : >"$base/t-$i-${c%%|*}"; done; done
for ((run = 0; run < runs; run++)); do
  for c in "${cases[@]}"; do
    IFS='|' read -r label home _ <<<"$c"
    for i in "${!programs[@]}"; do
      t=$base/t-$i-$label
      # A case that took over a minute once is not run again for that build.
      if [ -s "$t" ] && awk '{ if ($1 > 60) slow = 1 } END { exit !slow }' "$t"; then continue; fi
      one_run "${programs[$i]#*=}" "$home" >>"$t"
    done
  done
done

{
  echo "## The search for the game"
  echo
  echo "\`velmora-patch --list\` (the search, and the state of each copy found; it changes"
  echo "nothing), the whole process in seconds, min / median / max of up to $runs runs, the builds"
  echo "taking turns (\`bench/search.sh\`). A large home: prefixes of other games, each with a"
  echo "system.reg of $((registry_bytes / 1024)) KiB (a fresh 64-bit Wine 8 prefix's is 1650 KiB),"
  echo "in two Steam libraries, Lutris, Bottles, Heroic and winetricks, and the game's in Steam."
  echo "Goal: the cost follows the bytes read, so 400 prefixes cost at most 4.4 times 100."
  echo "A hostile file, alone in an empty home: a Lutris game nesting [ ever deeper, a Heroic game"
  echo "nesting {\"a\": ever deeper, a Heroic file 64 deep (the limit) over and over, Steam's"
  echo "libraryfolders.vdf with a line of [ never closed. Goal: at most the empty home's time plus"
  echo "time in proportion to the bytes (\"beyond empty\", per KiB, flat or falling as files grow)."
  echo
  echo "Measured $(date -u +%Y-%m-%d) on $(nproc) cores; load average $load_at_start at the start,"
  echo "$(cut -d' ' -f1 /proc/loadavg) at the end."
  echo
  echo "| build | home | bytes read | seconds | beyond empty, per KiB (ms) | against the first of its kind |"
  echo "|---|---|---|---|---|---|"
  for i in "${!programs[@]}"; do
    for c in "${cases[@]}"; do
      IFS='|' read -r label home bytes <<<"$c"
      echo "${programs[$i]%%=*}|$label|$bytes|$base/t-$i-$label|$base/t-$i-empty"
    done
  done | python3 -c '
import statistics, sys
first = {}
for line in sys.stdin:
    build, label, read, times, empty = line.rstrip("\n").split("|")
    t = [float(x) for x in open(times).read().split()]
    e = statistics.median(float(x) for x in open(empty).read().split())
    m = statistics.median(t)
    kind = label.rsplit("-", 1)[0]
    spread = f"{min(t):.4f} / {m:.4f} / {max(t):.4f}" + (f" ({len(t)} runs)" if len(t) < 3 else "")
    size = int(read)
    per = f"{(m - e) * 1000 / (size / 1024):.4f}" if size else ""
    key = (build, kind)
    ratio = ""
    if size and key in first:
        ratio = f"{m / first[key][0]:.2f} for {size / first[key][1]:.2f} the bytes"
    elif size:
        first[key] = (m, size)
    print(f"| {build} | {label} | {size} | {spread} | {per} | {ratio} |")
'
  echo
} | tee "$work/search-section.md"
rm -rf "$base"
