#!/usr/bin/python3
"""Rewrites the "Limits" section of each module README (src/<module>/README.md) as the list of the rows
of docs/limits.md whose "Where" column names a file of that module. Run it after changing the table;
with --check it changes nothing and fails when a README is not up to date (a CTest entry does so).
usage: scripts/limits-index.py [--check] [SOURCE_ROOT]"""
import pathlib
import re
import sys

args = sys.argv[1:]
check = "--check" in args
args = [a for a in args if a != "--check"]
root = pathlib.Path(args[0] if args else pathlib.Path(__file__).resolve().parent.parent)
stale = []

rows = []  # (what, where) of each row of the table
for line in (root / "docs/limits.md").read_text().splitlines():
    if not line.startswith("| ") or line.startswith("| What "):
        continue
    cells = [cell.strip() for cell in re.split(r"(?<!\\)\|", line)[1:-1]]  # "\|" stays inside a cell
    if len(cells) != 3:
        sys.exit(f"docs/limits.md: a row without three cells: {line[:80]}")
    rows.append((cells[0], cells[2]))

for readme in sorted(root.glob("src/*/README.md")):
    module = readme.parent.name
    named = [what for what, where in rows if f"`{module}/" in where]
    listing = ("The rows of [Limits and defences](../../docs/limits.md) that name files of this folder:\n\n"
               + "\n".join(f"- {what}" for what in named)) if named else "None in [Limits and defences](../../docs/limits.md) yet."
    text, found = re.subn(r"(## Limits\n\n).*?(\n\n## )", lambda m: m.group(1) + listing + m.group(2),
                          readme.read_text(), count=1, flags=re.S)
    if not found:
        sys.exit(f"{readme.relative_to(root)}: no \"## Limits\" section followed by another")
    if text != readme.read_text():
        stale.append(str(readme.relative_to(root)))
        if not check:
            readme.write_text(text)
if check and stale:
    sys.exit("out of date with docs/limits.md (run scripts/limits-index.py): " + ", ".join(stale))
