#!/usr/bin/env python3
"""The layer check on the real tree, and on a copy with a cycle planted.

The real tree must pass. A copy of it in which the core includes a Qt
header and the lab includes the main window's header must fail, naming
both files: a check that cannot fail would pass the real tree too.
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(sys.argv[1]).resolve()
CHECK = ROOT / "tools" / "check_layers.py"


def run(root):
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)


def main():
    failures = []
    real = run(ROOT)
    if real.returncode != 0:
        failures.append("the source tree breaks the chain:\n" + real.stdout + real.stderr)

    with tempfile.TemporaryDirectory() as scratch:
        copy = pathlib.Path(scratch) / "tree"
        for folder in ("src", "res", "tools"):
            shutil.copytree(ROOT / folder, copy / folder, ignore=shutil.ignore_patterns("build*", "*.svg", "*.html"))
        (copy / "src/core/run/Planted.cpp").write_text('#include "ResultReader.h"\n#include <QWidget>\n')
        (copy / "src/gui/lab/Planted.cpp").write_text('#include "CStudyWindow.h"\n#include "CSimulatorDlg.h"\n')
        planted = run(copy)
        expected = ["src/core/run/Planted.cpp:2", "src/gui/lab/Planted.cpp:2"]
        if planted.returncode != 1:
            failures.append(f"a planted cycle passed (exit {planted.returncode}):\n{planted.stdout}{planted.stderr}")
        for where in expected:
            if where not in planted.stdout:
                failures.append(f"{where} was not reported:\n{planted.stdout}")
        for fine in ("Planted.cpp:1",):
            if fine in planted.stdout:
                failures.append(f"an include of the file's own or a lower layer was reported:\n{planted.stdout}")

    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("layers: the tree keeps the chain, and a planted cycle is caught")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
