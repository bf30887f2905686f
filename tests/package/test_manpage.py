"""The man page documents every setting that .env.example lists, each with its default."""

import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]


def env_example_settings():
    text = (ROOT / ".env.example").read_text()
    return re.findall(r"^([A-Z][A-Z0-9_]*)=", text, re.M)


def manpage_settings():
    """{name: text} of each `.TP` / `.B NAME` entry of the SETTINGS section."""
    text = (ROOT / "docs" / "tallirow.8").read_text()
    section = re.search(r"^\.SH SETTINGS\n(.*?)^\.SH ", text, re.M | re.S).group(1)
    entries = re.findall(r"^\.TP\n\.B ([A-Z][A-Z0-9_]*)\n(.*?)(?=^\.(?:TP|SS|SH)\b|\Z)", section,
                         re.M | re.S)
    return dict(entries)


def test_every_setting_of_env_example_has_an_entry_with_its_default():
    listed = env_example_settings()
    documented = manpage_settings()
    missing = [name for name in listed if name not in documented]
    stale = [name for name in documented if name not in listed]
    no_default = [name for name, text in documented.items() if "Default:" not in text]
    assert not missing, f"docs/tallirow.8 lacks an entry for: {', '.join(missing)}"
    assert not stale, f"docs/tallirow.8 documents settings .env.example lacks: {', '.join(stale)}"
    assert not no_default, f"docs/tallirow.8 gives no default for: {', '.join(no_default)}"

