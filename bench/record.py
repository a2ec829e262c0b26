"""Puts part of a new measurement into bench/RESULTS.md, keeping every other row and section.

  record.py RESULTS.md section FILE
      FILE holds one section (from its "## " heading on): it replaces the section of that
      heading, up to the next "## ", or goes before the Windows dialog's section (the last one
      bench/run.sh writes), or at the end.
  record.py RESULTS.md row FILE PREFIX NOTE
      The line of FILE that starts with PREFIX replaces the line of RESULTS.md that starts
      with it; NOTE goes in a line of its own after that table, replacing such a line left by
      an earlier partial record.
"""
import sys

NOTE_MARK = "Partly re-measured: "


def read(path):
    return open(path, encoding="utf-8").read().splitlines(keepends=True)


def write(path, lines):
    open(path, "w", encoding="utf-8").write("".join(lines))


def record_section(path, section_path):
    lines = read(path)
    section = read(section_path)
    while section and not section[-1].strip():
        section.pop()
    section.append("\n")
    heading = section[0].rstrip("\n")
    start = next((i for i, l in enumerate(lines) if l.rstrip("\n") == heading), None)
    if start is not None:
        end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
    else:
        start = end = next((i for i, l in enumerate(lines) if l.startswith("## Windows dialog")), len(lines))
        if start == len(lines) and lines and lines[-1].strip():
            section.insert(0, "\n")
    if end < len(lines) and section[-1].strip():
        section.append("\n")
    write(path, lines[:start] + section + lines[end:])


def record_row(path, report_path, prefix, note):
    lines = read(path)
    row = next(l for l in read(report_path) if l.startswith(prefix))
    at = next(i for i, l in enumerate(lines) if l.startswith(prefix))
    lines[at] = row
    end = at
    while end + 1 < len(lines) and lines[end + 1].startswith("|"):
        end += 1
    # The table, a blank line, then the note (replaced if an earlier record left one).
    if end + 2 < len(lines) and lines[end + 2].startswith(NOTE_MARK):
        lines[end + 2] = NOTE_MARK + note + "\n"
    else:
        lines[end + 1:end + 1] = ["\n", NOTE_MARK + note + "\n"]
    write(path, lines)


if __name__ == "__main__":
    if sys.argv[2] == "section":
        record_section(sys.argv[1], sys.argv[3])
    elif sys.argv[2] == "row":
        record_row(sys.argv[1], sys.argv[3], sys.argv[4], sys.argv[5])
    else:
        sys.exit("usage: record.py RESULTS.md section FILE | row FILE PREFIX NOTE")
