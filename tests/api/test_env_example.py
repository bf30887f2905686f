"""Every setting the server reads is documented in .env.example."""

import re

import conftest


def test_every_setting_has_a_line_in_env_example():
    source = (conftest.ROOT / "src" / "common" / "settings.cpp").read_text()
    keys = set(re.findall(r'\{"([A-Z0-9_]+)", &', source))
    keys |= set(re.findall(r'GetEnv\("([A-Z0-9_]+)"\)', source))
    assert "HTTP_TRUSTED_PROXIES" in keys and len(keys) > 40
    example = (conftest.ROOT / ".env.example").read_text()
    documented = set(re.findall(r"^([A-Z0-9_]+)=", example, re.MULTILINE))
    assert keys - documented == set()
