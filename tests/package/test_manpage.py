"""The man page documents every setting of the server's table, each with the table's default."""

import pathlib
import re

from settings_table import settings_table

ROOT = pathlib.Path(__file__).resolve().parents[2]


def plain(roff):
    """The entry's words without its font macros and escapes, on one line."""
    text = re.sub(r"^\.[A-Z]+ ?", "", roff, flags=re.M).replace("\\-", "-")
    return " ".join(text.split())


def manpage_settings():
    """{name: text} of each `.TP` / `.B NAME` entry of the SETTINGS section."""
    text = (ROOT / "docs" / "tallirow.8").read_text()
    section = re.search(r"^\.SH SETTINGS\n(.*?)^\.SH ", text, re.M | re.S).group(1)
    entries = re.findall(r"^\.TP\n\.B ([A-Z][A-Z0-9_]*)\n(.*?)(?=^\.(?:TP|SS|SH)\b|\Z)", section,
                         re.M | re.S)
    return {name: plain(roff) for name, roff in entries}


def test_every_setting_of_the_table_has_an_entry_with_its_default():
    table = settings_table()
    documented = manpage_settings()
    missing = [name for name in table if name not in documented]
    stale = [name for name in documented if name not in table]
    wrong = [f"{name} (the table says {row['default']!r})" for name, row in table.items()
             if name in documented
             and not documented[name].partition("Default:")[2].strip().startswith(row["default"])]
    assert not missing, f"docs/tallirow.8 lacks an entry for: {', '.join(missing)}"
    assert not stale, f"docs/tallirow.8 documents settings the server lacks: {', '.join(stale)}"
    assert not wrong, f"docs/tallirow.8 gives another default for: {', '.join(wrong)}"
