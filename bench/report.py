"""Turns the raw measurements of bench/run.sh into the results table (Markdown)."""
import json
import re
import statistics
import sys
from pathlib import Path

work = Path(sys.argv[1])
probe_big = int(sys.argv[2])
rest = sys.argv[3:]
split = rest.index("--") if "--" in rest else len(rest)
sizes = [int(s) for s in rest[:split]]
shared_sizes = [int(s) for s in rest[split + 1:]]


def times(path, name):
    data = json.loads(Path(path).read_text())
    return next(r["times"] for r in data["results"] if r["command"] == name)


def spread(values):
    return f"{min(values):.3f} / {statistics.median(values):.3f} / {max(values):.3f}"


print("## Full update")
print()
def outcome_times(name):
    path = work / name
    return [float(line.split()[0]) for line in path.read_text().split("\n") if line.strip()]


print("Seconds as min / median / max over the rounds; in each round the commands take turns,")
print("and ratios are taken round by round, then min / median / max. Goals: ours / copy ≤ 1.10")
print("at 256 MiB and 1 GiB, ≤ 1.3 at 16 MiB; ours / xdelta3 ≤ 0.5; peak memory ≤ 16 MiB.")
print("\"ours\" is the whole process, which ends by closing the old archive and so freeing its")
print("space (the copy floor frees nothing); \"to the box\" is the same run timed until its")
print("outcome shows, before that close.")
print()
print("| archive | runs | ours (s) | to the box (s) | copy floor (s) | xdelta3 (s) | ours / copy | ours / xdelta3 | to the box / copy | to the box / xdelta3 | peak RSS |")
print("|---|---|---|---|---|---|---|---|---|---|---|")
def rounds(size):
    """The columns of the rounds run by run.sh: to the box, whole, copy, xdelta3."""
    lines = [line.split() for line in (work / f"update-{size}").read_text().split("\n") if line.strip()]
    return [[float(column[i]) for column in lines] for i in range(4)]


for size in sizes:
    box, ours, copy, xdelta = rounds(size)
    rss_kib = int((work / f"rss-{size}").read_text().split()[-1])
    median = statistics.median
    print(f"| {size} MiB | {len(ours)} | {spread(ours)} | {spread(box)} | {spread(copy)} | {spread(xdelta)} "
          f"| {spread([a / b for a, b in zip(ours, copy)])} "
          f"| {spread([a / b for a, b in zip(ours, xdelta)])} "
          f"| {spread([a / b for a, b in zip(box, copy)])} | {spread([a / b for a, b in zip(box, xdelta)])} "
          f"| {rss_kib / 1024:.1f} MiB |")
print()

if (work / "shared-skipped").exists():
    print("## btrfs and XFS")
    print()
    print((work / "shared-skipped").read_text().strip() + ".")
    print()
elif shared_sizes:
    print("## btrfs and XFS (reflink), on loop devices")
    print()
    print("The same update where the file system shares blocks. Goals: at the larger size")
    print("ours / copy ≤ 0.1, and ours at the larger size / ours at the smaller ≤ 2. \"ours\" is")
    print("the whole process; \"to the box\" is the same update timed until its outcome shows,")
    print("before the old archive is closed (closing frees its space, which on btrfs means")
    print("dropping a reference to every shared extent).")
    print()
    print("| file system | archive | runs | ours (s) | to the box (s) | copy floor (s) | ours / copy |")
    print("|---|---|---|---|---|---|---|")
    medians = {}
    for fs in ("btrfs", "xfs"):
        for size in shared_sizes:
            path = work / f"shared-{fs}-{size}.json"
            ours, copy = (times(path, n) for n in ("ours", "copy"))
            outcome = outcome_times(f"outcome-{fs}-{size}")
            medians[(fs, size)] = (statistics.median(ours), statistics.median(outcome))
            print(f"| {fs} | {size} MiB | {len(ours)} | {spread(ours)} | {spread(outcome)} "
                  f"| {spread(copy)} | {spread([a / b for a, b in zip(ours, copy)])} |")
    print()
    small, big = shared_sizes
    for fs in ("btrfs", "xfs"):
        whole = medians[(fs, big)][0] / medians[(fs, small)][0]
        box = medians[(fs, big)][1] / medians[(fs, small)][1]
        print(f"- {fs}: {big} MiB / {small} MiB (medians): {whole:.2f} for the whole process, "
              f"{box:.2f} to the box")
    print()

wine = sorted(work.glob("wine-*"))
if wine:
    size = int(wine[0].name.split("-")[1])
    wine_times = [float(t) for t in wine[0].read_text().split()]
    ours = rounds(size)[0]
    print("## Windows program under Wine")
    print()
    print(f"VelmoraPatch.exe updating the same {size} MiB archive under Wine, timed from the click")
    print("on 実行 to the outcome box (Wine's start-up left out; the player polls every 20 ms),")
    print("against the native program's runs above timed to the box. Ratios of min / median / max.")
    print("Goal: Wine / native ≤ 1.3.")
    print()
    print("| archive | runs | Windows under Wine (s) | native, to the box (s) | Wine / native |")
    print("|---|---|---|---|---|")
    ratios = [min(wine_times) / min(ours), statistics.median(wine_times) / statistics.median(ours),
              max(wine_times) / max(ours)]
    print(f"| {size} MiB | {len(wine_times)} | {spread(wine_times)} | {spread(ours)} | "
          f"{ratios[0]:.3f} / {ratios[1]:.3f} / {ratios[2]:.3f} |")
    print()

if (work / "probe.json").exists():
    print("## Probe")
    print()
    print(f"A second run on an updated archive only probes it. Same directory ({'3000'} entries),")
    print(f"data areas of 1 MiB and {probe_big} MiB. Goal: ratio ≤ 1.1.")
    print()
    small = times(work / "probe.json", "probe-1")
    big = times(work / "probe.json", "probe-big")
    instr = {}
    for size in (1, probe_big):
        text = (work / f"cg-{size}.log").read_text()
        m = re.search(r"Collected : (\d+)", text)
        instr[size] = int(m.group(1)) if m else None
    print("| measure | 1 MiB | %d MiB | ratio |" % probe_big)
    print("|---|---|---|---|")
    print(f"| wall time, median of {len(small)} (s) | {statistics.median(small):.4f} | "
          f"{statistics.median(big):.4f} | {statistics.median(big) / statistics.median(small):.3f} |")
    if instr[1] and instr[probe_big]:
        print(f"| instructions (callgrind) | {instr[1]} | {instr[probe_big]} | "
              f"{instr[probe_big] / instr[1]:.4f} |")
    print()
