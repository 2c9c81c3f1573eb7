#!/usr/bin/env python3
"""Checks that battsim's libraries form a chain without cycles.

Each folder of src/ belongs to one layer, and a file may include only
headers of its own layer or of the layers it is allowed to see (those
below it). The core (src/core, and the string table and dialog templates
in res/) includes no Qt header at all. A header is found by its name, as
the build's include paths find it; a name that is not one of ours (a
system or Qt header) is only checked against the core's no-Qt rule.

    check_layers.py SOURCE_ROOT

Prints each offending include as FILE:LINE and exits 1 when there is one.
"""

import pathlib
import re
import sys

# Folder (relative to the source root) -> the folders it may include from,
# besides its own. Lower layers come first.
CORE = ["res", "src/core/platform", "src/core/catalog", "src/core/run", "src/core/engine"]
LAYERS = {
    "res": [],
    "src/core/platform": ["res"],
    "src/core/catalog": ["res", "src/core/platform"],
    "src/core/run": ["res", "src/core/platform", "src/core/catalog"],
    "src/core/engine": ["res", "src/core/platform", "src/core/catalog", "src/core/run"],
    "src/render": CORE,
    "src/cli": CORE + ["src/render"],
    "src/stepper": CORE,
    "src/gui/graph": CORE,
    "src/gui/dialogs": CORE + ["src/gui/graph"],
    "src/gui/lab": CORE + ["src/render", "src/gui/graph", "src/gui/dialogs"],
    "src/gui/main": CORE + ["src/render", "src/gui/graph", "src/gui/dialogs", "src/gui/lab"],
    "src/app": CORE + ["src/render", "src/gui/graph", "src/gui/dialogs", "src/gui/lab", "src/gui/main"],
}
SOURCE_SUFFIXES = {".h", ".cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r"^(Q[A-Za-z]+|qcustomplot\.h|Qt[A-Za-z]+/.*)$")


def layer_files(root):
    """The files of each layer, and where each header of ours lives."""
    files = {}
    header_home = {}
    for folder in LAYERS:
        path = root / folder
        files[folder] = sorted(p for p in path.glob("*") if p.suffix in SOURCE_SUFFIXES) if path.is_dir() else []
        for file in files[folder]:
            if file.suffix == ".h":
                header_home.setdefault(file.name, []).append(folder)
    return files, header_home


def check(root):
    files, header_home = layer_files(root)
    problems = []
    for folder, sources in files.items():
        allowed = set(LAYERS[folder]) | {folder}
        in_core = folder in CORE
        for source in sources:
            for number, line in enumerate(source.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                name = match.group(2)
                where = f"{source.relative_to(root)}:{number}"
                if in_core and QT_HEADER.match(name):
                    problems.append(f"{where}: the core includes the Qt header <{name}>")
                    continue
                homes = header_home.get(pathlib.PurePath(name).name)
                if not homes or match.group(1) == "<":
                    continue
                if not allowed.intersection(homes):
                    problems.append(f"{where}: {folder} includes {name} of {', '.join(homes)}, a layer it may not see")
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1]).resolve()
    missing = [folder for folder in LAYERS if folder != "src/render" and not (root / folder).is_dir()]
    if missing:
        print("check_layers: no such folder: " + ", ".join(missing), file=sys.stderr)
        return 2
    problems = check(root)
    for problem in problems:
        print(problem)
    count = sum(len(list((root / f).glob("*"))) for f in LAYERS if (root / f).is_dir())
    print(f"check_layers: {count} files in {len(LAYERS)} layers, {len(problems)} includes out of place")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
