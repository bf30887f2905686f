"""The shipped nginx configuration keeps secrets out of its access log: a real nginx with
deploy/nginx-tallirow.conf in front of a stand-in upstream that answers every request, and
the request line of each logged request compared with what the client sent."""

import http.client
import http.server
import re
import threading
import time

import pytest

from nginx import Nginx

# (target sent, target logged)
CASES = [
    ("/api/v1/users/?page=2&limit=5", "/api/v1/users/?page=2&limit=5"),
    ("/api/v1/alat/?token=tok-51c0", "/api/v1/alat/?token=***"),
    ("/api/v1/vote/?user_nama=a&user_pass=up-8e2d", "/api/v1/vote/?user_nama=a&user_pass=***"),
    ("/x?te_pass=tp-3a&TE_PASS=tp-3b&page=1", "/x?te_pass=***&TE_PASS=***&page=1"),
    ("/x?Password=pw-77&access_token=at-19&client_secret=cs-4", "/x?Password=***&access_token=***"
     "&client_secret=***"),
    ("/x?%70assword=pe-61&a=1;token=ts-2", "/x?%70assword=***&a=1;token=***"),
    ("/x?token=&password", "/x?token=***&password"),
    ("/x?token=***&b=2", "/x?token=***&b=2"),
    ("/x?username=passenger", "/x?username=passenger"),
    # More secret values than the masking steps: the whole query goes.
    ("/x?token=m1&password=m2&user_pass=m3&te_pass=m4&secret=m5", "/x?***"),
    ("/plain/path", "/plain/path"),
]


class Upstream(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


@pytest.fixture
def nginx():
    upstream = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Upstream)
    threading.Thread(target=upstream.serve_forever, daemon=True).start()
    proxy = Nginx([upstream.server_port] * 3)
    yield proxy
    proxy.stop()
    upstream.shutdown()


def test_secret_query_values_are_masked_in_the_access_log(nginx):
    conn = http.client.HTTPConnection("127.0.0.1", nginx.port, timeout=10)
    for target, _ in CASES:
        # http.client sends the target byte for byte, escapes included.
        conn.request("GET", target)
        response = conn.getresponse()
        response.read()
        assert response.status == 200, target
    conn.close()
    # nginx writes a line once its answer is out, so the last one may trail the answer.
    deadline = time.time() + 5
    while len(nginx.access_log()) < len(CASES) and time.time() < deadline:
        time.sleep(0.05)

    logged = [re.search(r'"GET (\S*) HTTP/1\.1" 200 ', line).group(1)
              for line in nginx.access_log()]
    assert logged == [shown for _, shown in CASES]
    text = "\n".join(nginx.access_log())
    for secret in re.findall(r"=([a-z]{2}-\w+)", " ".join(target for target, _ in CASES)):
        assert secret not in text, secret
