"""Measured figures of the fault tests, kept for docs/reliability.md.

With TALLIROW_FIGURES naming a file, each report is appended to it as one JSON line;
without it reports are only printed (shown by pytest -s).
"""

import json
import os
import time

import dbutil


def report(test, **figures):
    line = {"test": test, "database": dbutil.KIND, "at": time.strftime("%Y-%m-%d %H:%M:%S"),
            **figures}
    text = json.dumps(line, sort_keys=False)
    print(text)
    path = os.environ.get("TALLIROW_FIGURES")
    if path:
        with open(path, "a") as f:
            f.write(text + "\n")
