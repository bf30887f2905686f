"""The server's own table of settings, as `tallirow --settings-table` prints it: the one
place each setting is declared, which the documents are checked against."""

import subprocess

from server_process import binary_path

COLUMNS = ("kind", "logged", "default", "meaning")


def settings_table():
    """{key: {kind, logged, default, meaning}} in the table's order."""
    result = subprocess.run([binary_path(), "--settings-table"], capture_output=True, text=True,
                            timeout=30)
    assert result.returncode == 0, result.stderr
    table = {}
    for line in result.stdout.splitlines():
        key, *values = line.split("\t")
        assert len(values) == len(COLUMNS), line
        assert key not in table, f"{key} twice"
        table[key] = dict(zip(COLUMNS, values))
    # A binary that ignored the switch prints nothing: that must not pass as an empty table.
    assert "HTTP_TRUSTED_PROXIES" in table and len(table) > 40, result.stdout
    return table
