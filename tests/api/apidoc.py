"""docs/openapi.yaml as a checker of live answers.

OpenAPI 3.0 schemas are not JSON Schema: `nullable` and the `$ref`s into components are
translated here, and date-times are held to the server's encoding (RFC 3339 with an
offset, up to nine fraction digits, no trailing zeros).
"""

import re

import jsonschema
import yaml

import conftest

DOC_PATH = conftest.ROOT / "docs" / "openapi.yaml"
METHODS = ("get", "post", "put", "delete", "patch", "options", "head")

_DATE_TIME = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{0,8}[1-9])?(Z|[+-]\d{2}:\d{2})$")

FORMATS = jsonschema.FormatChecker(formats=())


@FORMATS.checks("date-time")
def _is_date_time(value):
    return not isinstance(value, str) or bool(_DATE_TIME.match(value))


def load():
    return yaml.safe_load(DOC_PATH.read_text())


DOC = load()

# (method, path template, status) of every answer checked against the document.
SEEN = set()


def resolve(node, doc=DOC):
    """The object a "$ref" names, or the node itself."""
    while isinstance(node, dict) and "$ref" in node:
        ref = node["$ref"]
        assert ref.startswith("#/"), ref
        target = doc
        for part in ref[2:].split("/"):
            target = target[part]
        node = target
    return node


def to_json_schema(node):
    """The JSON Schema equivalent of an OpenAPI 3.0 schema, references inlined."""
    node = resolve(node)
    if isinstance(node, list):
        return [to_json_schema(item) for item in node]
    if not isinstance(node, dict):
        return node
    out = {}
    for key, value in node.items():
        if key in ("nullable", "example", "description"):
            continue
        if key == "properties":
            out[key] = {name: to_json_schema(s) for name, s in value.items()}
        elif key in ("items", "additionalProperties", "not") and isinstance(value, dict):
            out[key] = to_json_schema(value)
        elif key in ("allOf", "anyOf", "oneOf"):
            out[key] = [to_json_schema(s) for s in value]
        else:
            out[key] = value
    if node.get("nullable"):
        return {"anyOf": [out, {"type": "null"}]}
    return out


def operation(method, template):
    path = DOC["paths"].get(template)
    assert path is not None, f"{template} is not documented"
    op = path.get(method.lower())
    assert op is not None, f"{method} {template} is not documented"
    return op


def check(response, method, template):
    """Asserts that the answer is one the document gives for this operation."""
    status = str(response.status_code)
    responses = operation(method, template)["responses"]
    assert status in responses, (
        f"{method} {template} answered {status}, undocumented: {response.text[:300]}")
    documented = resolve(responses[status])
    SEEN.add((method.upper(), template, status))
    content = documented.get("content")
    if not content:
        return None
    media = response.headers.get("Content-Type", "").split(";")[0].strip()
    assert media in content, f"{method} {template} {status}: {media} is not documented"
    if media.startswith("text/"):
        errors = schema_errors(response.text, content[media]["schema"])
        assert not errors, f"{method} {template} {status}: {errors} {response.text[:300]!r}"
    if media != "application/json":
        return None
    body = response.json()
    errors = schema_errors(body, content[media]["schema"])
    assert not errors, (f"{method} {template} {status} does not match the document:\n"
                        + "\n".join(errors) + f"\nbody: {response.text[:600]}")
    return body


def schema_errors(value, schema):
    """The first few reasons why the value does not fit the OpenAPI schema, empty if it does."""
    validator = jsonschema.Draft7Validator(to_json_schema(schema), format_checker=FORMATS)
    errors = sorted(validator.iter_errors(value), key=lambda e: list(e.absolute_path))
    return [f"  at {list(e.absolute_path)}: {e.message}" for e in errors[:5]]


def examples(node=DOC, where="#"):
    """(JSON pointer, example value, schema) of every example the document gives: those of a
    media type, parameter or header (one `example` or named `examples`) against its schema,
    and a schema's own `example` against that schema."""
    if isinstance(node, list):
        for i, item in enumerate(node):
            yield from examples(item, f"{where}/{i}")
        return
    if not isinstance(node, dict) or "$ref" in node:
        return
    schema = node["schema"] if "schema" in node else node
    if "example" in node and not isinstance(node.get("properties", {}).get("example"), dict):
        yield f"{where}/example", node["example"], schema
    if "schema" in node:
        for name, example in node.get("examples", {}).items():
            yield f"{where}/examples/{name}", resolve(example)["value"], schema
    for key, value in node.items():
        if key not in ("example", "examples"):
            yield from examples(value, f"{where}/{key.replace('/', '~1')}")


def operations():
    """(method, template, operation) of every documented operation."""
    for template, item in DOC["paths"].items():
        for method, op in item.items():
            if method in METHODS:
                yield method.upper(), template, op


def needs_key(op):
    security = op.get("security", DOC.get("security", []))
    return any("apiKey" in requirement for requirement in security)
