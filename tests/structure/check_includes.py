#!/usr/bin/env python3
"""Holds the folder map of docs/architecture.md against the #include lines of src/.

Each row of the map's table names a folder of src/ and, in its "May include" cell, what its
files may include besides their own folder: backticked folders (`db/`) or single headers
(`db/socket.h`), the word "platform" for the platform's folders, "everything" for any
folder, or "the standard library only". An include the row does not allow is printed with
its file and line, and the check exits 1; so does a folder of src/ the map does not name.

    /usr/bin/python3 tests/structure/check_includes.py [repository root]
"""

import pathlib
import re
import sys

PLATFORM = ["common/", "json/", "loop/", "db/", "http/", "metrics/"]
ROW = re.compile(r"^\|\s*`([a-z_]+/)`\s*\|[^|]*\|([^|]*)\|\s*$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_map(doc):
    """{folder: (allows everything, allowed folders and headers)} from the map's rows."""
    rules = {}
    for line in doc.splitlines():
        m = ROW.match(line)
        if not m:
            continue
        folder, cell = m.groups()
        allowed = set(re.findall(r"`([^`]+)`", cell))
        if re.search(r"\bplatform\b", cell):
            allowed.update(PLATFORM)
        rules[folder] = (bool(re.search(r"\beverything\b", cell)), allowed)
    return rules


def allows(rule, folder, target):
    everything, allowed = rule
    if everything or target.startswith(folder):
        return True
    return any(target == a if not a.endswith("/") else target.startswith(a) for a in allowed)


def violations(root):
    rules = folder_map((root / "docs" / "architecture.md").read_text())
    found = []
    src = root / "src"
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or path.parent == src:
            continue  # main.cpp, at the top, may include anything
        rel = path.relative_to(src).as_posix()
        folder = rel.split("/")[0] + "/"
        rule = rules.get(folder)
        if rule is None:
            found.append(f"src/{rel}: folder {folder} is not in the folder map")
            continue
        for n, line in enumerate(path.read_text().splitlines(), start=1):
            m = INCLUDE.match(line)
            if m and "/" in m.group(1) and not allows(rule, folder, m.group(1)):
                found.append(f"src/{rel}:{n}: {folder} may not include {m.group(1)}")
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2])
    found = violations(root)
    for v in found:
        print(v)
    print(f"{len(found)} includes against the folder map" if found else "folder map holds")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
