"""Package tests: the Debian package built from a clean clone, checked by lintian, installed
on this machine, run from its installed files, and purged.

TALLIROW_PACKAGE_DIR names a directory that scripts/package.sh already filled; without it
the package is built here first.
"""

import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "api"))
sys.path.insert(0, str(HERE.parent / "deploy"))
