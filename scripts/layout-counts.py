#!/usr/bin/env python3
"""Counts of the source layout at a git revision: C++ files per folder of
platform/desktop/, core/ and app/, the five longest sources, includes from other
app/ folders into app/App/ (the top), includes inside platform/desktop/ and
core/ against the levels of their READMEs, and pairs of files in core/ that
include each other. A flat platform/desktop/ or core/Rendering/ of an older
revision is judged by the folder each file has now.

Usage: python3 scripts/layout-counts.py [REV]   (default HEAD)"""
import collections
import re
import subprocess
import sys

rev = sys.argv[1] if len(sys.argv) > 1 else "HEAD"


def git(*args):
    return subprocess.run(["git", *args], capture_output=True, text=True, check=True).stdout


def show(path, at=rev):
    return git("show", f"{at}:{path}")


files = git("ls-tree", "-r", "--name-only", rev).split()
sources = [f for f in files if re.match(r"(platform|core|app|packages)/.*\.(cpp|hpp)$", f)]


def levels(readme):
    """Each folder of the README's table and the folders it may use."""
    may_use = {}
    for line in open(readme, encoding="utf-8").read().splitlines():
        cells = [c.strip() for c in line.split("|")[1:-1]]
        if len(cells) == 3 and cells[0].startswith("`"):
            may_use[cells[0].strip("`/")] = cells[2]
    for folder, text in may_use.items():
        may_use[folder] = set(may_use) if text.startswith("every") else \
            {f for f in may_use if re.search(rf"\b{f}\b", text)}
    return may_use


def folders_now(root):
    """The folder each file of `root` has in the work tree, by its stem."""
    depth = root.count("/") + 1
    return {p.split("/")[-1].rsplit(".", 1)[0]: p.split("/")[depth]
            for p in git("ls-files", root).split() if p.count("/") == depth + 1}


may_use = levels("platform/desktop/README.md")
now = folders_now("platform/desktop")
core_may_use = levels("core/README.md")
core_now = folders_now("core")


def desktop_folder(path):
    parts = path.split("/")
    return parts[2] if len(parts) == 4 else now.get(parts[-1].rsplit(".", 1)[0])


def core_folder(path):
    """A file's folder in core/, a flat Rendering/ of an older revision by where it is now."""
    parts = path.split("/")
    if parts[1] == "Rendering":
        return core_now.get(parts[-1].rsplit(".", 1)[0], "Rendering")
    return parts[1]


per = collections.Counter()
for f in sources:
    if f.startswith("platform/desktop/"):
        per["platform/desktop/" + (f.split("/")[2] if f.count("/") == 3 else "")] += 1
    elif f.startswith("app/"):
        per["app/" + f.split("/")[1]] += 1
    elif f.startswith("core/"):
        per["core/" + f.split("/")[1]] += 1
print("C++ files per folder:")
for folder in sorted(per):
    print(f"  {folder}: {per[folder]}")
longest = sorted(((len(show(f).splitlines()), f) for f in sources), reverse=True)[:5]
print("longest:", ", ".join(f"{f} ({n})" for n, f in longest))

include = re.compile(r'#include "([^"]+)"')
into_app, against_levels, core_against = [], [], []
for f in sources:
    if f.startswith("app/"):
        mine = f.split("/")[1]
        for i in include.findall(show(f)):
            if i.startswith("App/") and mine != "App":
                into_app.append(f"{f} -> {i}")
    elif f.startswith("platform/desktop/"):
        mine = desktop_folder(f)
        for i in include.findall(show(f)):
            if i.startswith("desktop/"):
                other = desktop_folder("platform/" + i)
                if mine in may_use and other and other != mine and other not in may_use[mine]:
                    against_levels.append(f"{f} -> {i}")
    elif f.startswith("core/"):
        mine = core_folder(f)
        for i in include.findall(show(f)):
            if i.split("/")[0] in core_may_use or i.startswith("Rendering/"):
                other = core_folder("core/" + i)
                if other != mine and other not in core_may_use.get(mine, set()):
                    core_against.append(f"{f} -> {i}")
print(f"includes into app/App from other app folders: {len(into_app)}")
for line in into_app:
    print("  " + line)
print(f"includes inside platform/desktop against its levels: {len(against_levels)}")
for line in against_levels:
    print("  " + line)
print(f"includes inside core against its levels: {len(core_against)}")
for line in core_against:
    print("  " + line)

core_sources = {f for f in sources if f.startswith("core/")}
includes_of = {f: {"core/" + i for i in include.findall(show(f))} for f in core_sources}


def stem(path):
    return path.rsplit(".", 1)[0]


pairs = set()
for f, targets in includes_of.items():
    for g in core_sources:
        if stem(g) != stem(f) and any(stem(t) == stem(g) for t in targets) and \
                any(stem(t) == stem(f) for t in includes_of[g]):
            pairs.add(tuple(sorted((stem(f), stem(g)))))
print(f"pairs in core that include each other: {len(pairs)}")
for a, b in sorted(pairs):
    print(f"  {a} <-> {b}")
