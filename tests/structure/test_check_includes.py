"""The folder map check, on small trees of its own and on this repository."""

import pathlib

import check_includes

MAP = """
| Folder | Holds | May include |
| --- | --- | --- |
| `common/` | basics | the standard library only |
| `db/` | drivers | `common/`, `metrics/` |
| `http/` | server | `common/`, `db/socket.h` (one header) |
| `metrics/` | counts | `common/` only |
| `app/` | start-up | everything |
| `model/` | operations | platform |
"""


def tree(tmp_path, files):
    (tmp_path / "docs").mkdir()
    (tmp_path / "docs" / "architecture.md").write_text(MAP)
    for rel, text in files.items():
        path = tmp_path / "src" / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return tmp_path


def test_allowed_includes_pass(tmp_path):
    root = tree(tmp_path, {
        "main.cpp": '#include "app/start.h"\n',
        "common/a.h": "#include <vector>\n#include \"common/b.h\"\n",
        "db/pool.cpp": '#include "metrics/metrics.h"\n#include "db/pool.h"\n',
        "http/loop.h": '#include "db/socket.h"\n',
        "app/start.cpp": '#include "model/x.h"\n#include "http/server.h"\n',
        "model/x.cpp": '#include "db/db.h"\n#include "metrics/metrics.h"\n',
    })
    assert check_includes.violations(root) == []


def test_each_forbidden_include_is_named(tmp_path):
    root = tree(tmp_path, {
        "common/a.cpp": '#include "db/db.h"\n',
        "metrics/m.cpp": '\n#include "http/load.h"\n',
        "http/loop.cpp": '#include "db/pool.h"\n',
        "model/x.cpp": '#include "app/start.h"\n',
        "vote/v.cpp": '#include "common/a.h"\n',
    })
    assert check_includes.violations(root) == [
        "src/common/a.cpp:1: common/ may not include db/db.h",
        "src/http/loop.cpp:1: http/ may not include db/pool.h",
        "src/metrics/m.cpp:2: metrics/ may not include http/load.h",
        "src/model/x.cpp:1: model/ may not include app/start.h",
        "src/vote/v.cpp: folder vote/ is not in the folder map",
    ]


def test_this_repository_keeps_its_map():
    assert check_includes.violations(pathlib.Path(__file__).parents[2]) == []
