#!/usr/bin/env python3
"""Counts of the source layout at a git revision: C++ files per folder of
platform/desktop/ and app/, the five longest sources, includes from other app/
folders into app/App/ (the top), and includes inside platform/desktop/ against
the levels of platform/desktop/README.md. A flat platform/desktop/ of an older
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

# The levels: each folder of the README's table and the folders it may use.
may_use = {}
for line in show("platform/desktop/README.md", "HEAD").splitlines():
    cells = [c.strip() for c in line.split("|")[1:-1]]
    if len(cells) == 3 and cells[0].startswith("`"):
        may_use[cells[0].strip("`/")] = cells[2]
for folder, text in may_use.items():
    may_use[folder] = set(may_use) if text.startswith("every") else \
        {f for f in may_use if re.search(rf"\b{f}\b", text)}
now = {p.split("/")[-1].rsplit(".", 1)[0]: p.split("/")[2]
       for p in git("ls-files", "platform/desktop").split() if p.count("/") == 3}


def desktop_folder(path):
    parts = path.split("/")
    return parts[2] if len(parts) == 4 else now.get(parts[-1].rsplit(".", 1)[0])


per = collections.Counter()
for f in sources:
    if f.startswith("platform/desktop/"):
        per["platform/desktop/" + (f.split("/")[2] if f.count("/") == 3 else "")] += 1
    elif f.startswith("app/"):
        per["app/" + f.split("/")[1]] += 1
print("C++ files per folder:")
for folder in sorted(per):
    print(f"  {folder}: {per[folder]}")
longest = sorted(((len(show(f).splitlines()), f) for f in sources), reverse=True)[:5]
print("longest:", ", ".join(f"{f} ({n})" for n, f in longest))

include = re.compile(r'#include "([^"]+)"')
into_app, against_levels = [], []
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
print(f"includes into app/App from other app folders: {len(into_app)}")
for line in into_app:
    print("  " + line)
print(f"includes inside platform/desktop against its levels: {len(against_levels)}")
for line in against_levels:
    print("  " + line)
