"""Tools from the npm registry that the tests run, each installed on first use below build/
at the version the test pins."""

import os
import shutil
import subprocess

import pytest

import conftest


def unavailable(why):
    """Under the test command a peer that cannot be had is a failure, by hand a skip."""
    if os.environ.get("TALLIROW_STRICT_TESTS") == "1":
        pytest.fail(why)
    pytest.skip(why)


def command(package, version, name, directory):
    """The path of the package's command `name`, installed into build/<directory> if missing."""
    prefix = conftest.ROOT / "build" / directory
    path = prefix / "node_modules" / ".bin" / name
    if not path.exists():
        npm = shutil.which("npm")
        if npm is None:
            unavailable("npm is not installed")
        result = subprocess.run([npm, "install", "--no-audit", "--no-fund", "--silent",
                                 "--prefix", str(prefix), f"{package}@{version}"],
                                capture_output=True, text=True, timeout=600)
        if result.returncode != 0:
            unavailable(f"{package} could not be installed: {result.stderr[-300:]}")
    return path
