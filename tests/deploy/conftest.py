"""Deployment tests: the real binary behind or beside real components (a connection pooler,
a proxy, databases with TLS, a stalled network path, a metrics scraper, a cluster), each
started by the test itself with its own configuration, port and data directory.

The shared database server of the API tests (TEST_DB_*) is reachable through `dbutil`;
components of a test's own are started through `procs`.
"""

import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "api"))
sys.path.insert(0, str(HERE))
