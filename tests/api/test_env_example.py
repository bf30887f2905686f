"""Every setting the server reads is documented in .env.example, and nothing else is."""

import re

import conftest
from settings_table import settings_table


def test_env_example_lists_exactly_the_settings_of_the_table():
    keys = set(settings_table())
    example = (conftest.ROOT / ".env.example").read_text()
    documented = set(re.findall(r"^([A-Z0-9_]+)=", example, re.MULTILINE))
    assert keys - documented == set(), ".env.example lacks these"
    assert documented - keys == set(), ".env.example lists settings the server does not read"
