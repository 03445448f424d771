#!/usr/bin/python3
"""Checks the layering of src/: a module includes headers only of itself and of modules listed before it
in VELMORA_MODULES (src/CMakeLists.txt), and each library links exactly the project libraries whose
headers its sources include. Prints every breach and exits 1 if there is one.
usage: scripts/check-layers.py [SOURCE_ROOT]"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
src = root / "src"

order = re.search(r"set\(VELMORA_MODULES ([^)]*)\)", (src / "CMakeLists.txt").read_text()).group(1).split()
rank = {module: i for i, module in enumerate(order)}

# A unit is a folder with a CMakeLists.txt of its own (tools/base, tools/desktop... are units of module tools).
units = sorted(str(p.parent.relative_to(src)) for p in src.glob("**/CMakeLists.txt") if p.parent != src)


def unit_of(path):  # "tools/desktop/screenshot_tool.cpp" -> "tools/desktop"
    return max((u for u in units if path == u or path.startswith(u + "/")), key=len, default=None)


def unit_of_target(target):  # velmora_tools_desktop -> tools/desktop, velmora_app -> velmora
    name = target.removeprefix("velmora_").removeprefix("velmora-")
    if name.startswith("tools_"):
        name = "tools/" + name.removeprefix("tools_")
    return name if name in units else "velmora" if name in ("app", "velmora") else None


includes = {u: set() for u in units}
breaches = []
for path in sorted(src.glob("**/*.[ch]pp")):
    relative = str(path.relative_to(src))
    unit = unit_of(relative)
    for header in re.findall(r'^\s*#\s*include\s+"([^"]+)"', path.read_text(), re.M):
        if not (src / header).exists():
            continue  # a header beside the source, or one of a library
        target = unit_of(header)
        if target is None or target == unit:
            continue
        includes[unit].add(target)
        module, target_module = unit.split("/")[0], target.split("/")[0]
        if rank[target_module] > rank[module] or (unit == "tools/base" and target_module == "tools"):
            breaches.append(f"{relative} includes {header}, of a later module")

for unit in units:
    text = (src / unit / "CMakeLists.txt").read_text()
    linked = set()
    for arguments in re.findall(r"target_link_libraries\(([^)]*)\)", text):
        linked |= {unit_of_target(word) for word in arguments.split()[1:]} - {None, unit}
    # tools links every tool module, found at configure time, to register them in order
    if unit == "tools":
        linked |= {u for u in units if u.startswith("tools/") and u != "tools/base"}
    for extra in sorted(linked - includes[unit]):
        breaches.append(f"src/{unit} links {extra} but includes none of its headers")
    for missing in sorted(includes[unit] - linked):
        breaches.append(f"src/{unit} includes headers of {missing} but does not link it")
    for later in sorted(u for u in linked if rank[u.split("/")[0]] > rank[unit.split("/")[0]]):
        breaches.append(f"src/{unit} links {later}, a later module")

print("\n".join(breaches) if breaches else f"layers in order: {' '.join(order)}")
sys.exit(1 if breaches else 0)
