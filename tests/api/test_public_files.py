"""The template files: the parameter loses its surrounding white space before it is
judged; NUL, other control bytes and ".." segments are still refused."""

import http.client

import pytest

TEMPLATE = "/api/v1/public/template/"
JS = "console.log(1);\n"


@pytest.fixture(scope="module")
def files(server):
    public = server.dir / "public"
    (public / "template" / "sub").mkdir(parents=True, exist_ok=True)
    (public / "template" / "app.js").write_text(JS)
    (public / "template" / "sub" / "page.css").write_text("p {}\n")
    (public / "outside.txt").write_text("not served\n")
    return server


def get(server, path):
    """One GET with the target sent exactly as written (no client re-escaping)."""
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    try:
        conn.request("GET", path)
        r = conn.getresponse()
        return r.status, dict(r.getheaders()), r.read().decode(errors="replace")
    finally:
        conn.close()


# The parameter begins with "/", so white space "before" a name is inside it: %20app.js names
# the file " app.js", which does not exist, and a tab there is a control byte left in.
CASES = [
    ("app.js", 200, JS),
    ("app.js%09", 200, JS),
    ("app.js%20", 200, JS),
    ("app.js%0A", 200, JS),
    ("app.js%0D%0A", 200, JS),
    ("app.js%0B%0C%09%20", 200, JS),
    ("app.js%C2%A0", 200, JS),          # U+00A0, Unicode white space
    ("app.js%E3%80%80", 200, JS),       # U+3000
    ("sub/page.css%09", 200, "p {}\n"),
    ("%20app.js", 404, "404 page not found\n"),
    ("app.js%E2%80%8B", 404, "404 page not found\n"),  # U+200B is not white space
    ("%09app.js", 400, "400 Bad Request"),
    ("app.js%00", 400, "400 Bad Request"),
    ("app.js%00%09", 400, "400 Bad Request"),
    ("app.js%09%00", 400, "400 Bad Request"),
    ("a%0Ab.js", 400, "400 Bad Request"),
    ("app.js%1F%09", 400, "400 Bad Request"),
    ("app.js%7F", 400, "400 Bad Request"),
    ("..%2Foutside.txt", 400, "invalid URL path\n"),
    ("..%2Foutside.txt%09", 400, "invalid URL path\n"),
    ("..%2F..%2F.env%0A", 400, "invalid URL path\n"),
    ("sub/..%09", 400, "invalid URL path\n"),
    ("%2E%2E/outside.txt%20", 400, "invalid URL path\n"),
]


@pytest.mark.parametrize("suffix, status, body", CASES, ids=[c[0] for c in CASES])
def test_template_parameter_is_trimmed_then_judged(files, suffix, status, body):
    got, headers, text = get(files, TEMPLATE + suffix)
    assert (got, text) == (status, body), suffix
    if status == 200:
        want = "application/javascript" if ".js" in suffix else "text/css"
        assert headers["Content-Type"] == want
        assert "not served" not in text


def test_directory_redirects_name_the_trimmed_path(files):
    # The redirect is relative to the request; white space at the end never reaches the
    # Location header (no header can be split through it).
    for suffix in ("sub%0A", "sub%0D%0A", "sub%09", "sub%20"):
        got, headers, _ = get(files, TEMPLATE + suffix)
        assert (got, headers.get("Location")) == (301, "sub/"), suffix
    got, headers, _ = get(files, TEMPLATE + "sub/index.html%09")
    assert (got, headers.get("Location")) == (301, "./")
