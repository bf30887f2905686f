"""A stand-in for Google's OAuth 2.0 token endpoint and the Cloud Storage media upload.

POST /token takes the JWT-bearer grant; the assertion's RS256 signature is checked with
`openssl dgst -verify` against --public-key, and its claims (issuer, scope, audience,
lifetime) against what a service account must send. A good grant gets a random access
token. POST /upload/storage/v1/b/<bucket>/o?uploadType=media&name=<name> needs one of
those tokens as "Authorization: Bearer"; the object is kept (and written below --store when
given) and reported at GET /_standin/objects. Refusals are recorded at
GET /_standin/rejections, counters at GET /_standin/stats.

Run: /usr/bin/python3 gcs_standin.py --port 0 --public-key pub.pem --client-email E
The first line printed is the port it listens on.
"""

import argparse
import base64
import hashlib
import json
import os
import pathlib
import secrets
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

GRANT_TYPE = "urn:ietf:params:oauth:grant-type:jwt-bearer"
SCOPE = "https://www.googleapis.com/auth/devstorage.read_write"
UPLOAD_PREFIX = "/upload/storage/v1/b/"
CLOCK_SLACK = 60


def b64url_decode(segment):
    return base64.urlsafe_b64decode(segment + "=" * (-len(segment) % 4))


def rs256_valid(public_key, signing_input, signature):
    """Checks the signature with the openssl command, independent of the client's code."""
    with tempfile.TemporaryDirectory() as d:
        data, sig = pathlib.Path(d, "data"), pathlib.Path(d, "sig")
        data.write_bytes(signing_input)
        sig.write_bytes(signature)
        result = subprocess.run(
            ["openssl", "dgst", "-sha256", "-verify", public_key, "-signature", str(sig),
             str(data)], capture_output=True)
        return result.returncode == 0


class State:
    def __init__(self, directory):
        self.lock = threading.Lock()
        self.tokens = {}  # token -> expiry (Unix seconds)
        self.objects = {}
        self.rejections = []
        self.assertions = []  # decoded (header, claims) of accepted grants
        self.directory = pathlib.Path(directory) if directory else None

    def reject(self, reason):
        with self.lock:
            self.rejections.append(reason)


def check_assertion(args, audience, assertion):
    """(header, claims) of a valid assertion, or raises ValueError with the reason."""
    parts = assertion.split(".")
    if len(parts) != 3:
        raise ValueError("assertion is not a JWS compact serialisation")
    try:
        header = json.loads(b64url_decode(parts[0]))
        claims = json.loads(b64url_decode(parts[1]))
        signature = b64url_decode(parts[2])
    except (ValueError, UnicodeDecodeError) as e:
        raise ValueError(f"assertion does not decode: {e}") from e
    if header.get("alg") != "RS256":
        raise ValueError("assertion is not RS256")
    if not rs256_valid(args.public_key, (parts[0] + "." + parts[1]).encode(), signature):
        raise ValueError("assertion signature does not verify")
    now = time.time()
    if claims.get("iss") != args.client_email:
        raise ValueError("wrong issuer")
    if claims.get("scope") != SCOPE:
        raise ValueError("wrong scope")
    if claims.get("aud") != audience:
        raise ValueError(f"wrong audience {claims.get('aud')!r}, want {audience!r}")
    iat, exp = claims.get("iat"), claims.get("exp")
    if not isinstance(iat, int) or not isinstance(exp, int):
        raise ValueError("iat and exp must be integers")
    if iat > now + CLOCK_SLACK or exp < now or exp - iat > 3600:
        raise ValueError("assertion lifetime is invalid")
    return header, claims


def make_handler(args, state):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *a):
            if args.verbose:
                sys.stderr.write(fmt % a + "\n")

        def _json(self, status, obj):
            body = json.dumps(obj).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def _refuse(self, status, reason):
            state.reject(reason)
            self._json(status, {"error": {"code": status, "message": reason}})

        def _body(self):
            return self.rfile.read(int(self.headers.get("Content-Length", "0")))

        def do_POST(self):
            url = urllib.parse.urlsplit(self.path)
            body = self._body()
            if url.path == args.token_path:
                self._token(body)
            elif url.path.startswith(UPLOAD_PREFIX) and url.path.endswith("/o"):
                bucket = urllib.parse.unquote(url.path[len(UPLOAD_PREFIX):-len("/o")])
                self._upload(bucket, urllib.parse.parse_qs(url.query), body)
            else:
                self._refuse(404, "no such endpoint")

        def _token(self, body):
            form = urllib.parse.parse_qs(body.decode("ascii", "replace"))
            if form.get("grant_type") != [GRANT_TYPE]:
                self._refuse(400, "unsupported grant_type")
                return
            audience = f"http://127.0.0.1:{self.server.server_address[1]}{args.token_path}"
            try:
                decoded = check_assertion(args, audience, form.get("assertion", [""])[0])
            except ValueError as e:
                self._refuse(400, str(e))
                return
            token = "ya29.standin-" + secrets.token_urlsafe(24)
            with state.lock:
                state.tokens[token] = time.time() + args.expires_in
                state.assertions.append(decoded)
            self._json(200, {"access_token": token, "expires_in": args.expires_in,
                             "token_type": "Bearer"})

        def _upload(self, bucket, query, body):
            auth = self.headers.get("Authorization", "")
            token = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
            with state.lock:
                expiry = state.tokens.get(token)
            if expiry is None or expiry < time.time():
                self._refuse(401, "invalid or expired access token")
                return
            if query.get("uploadType") != ["media"] or not query.get("name", [""])[0]:
                self._refuse(400, "uploadType=media and name are required")
                return
            name = query["name"][0]
            meta = {"bucket": bucket, "name": name, "size": len(body),
                    "content_type": self.headers.get("Content-Type", ""),
                    "sha256": hashlib.sha256(body).hexdigest()}
            with state.lock:
                state.objects[(bucket, name)] = (body, meta)
                if state.directory:
                    path = state.directory / bucket / name
                    path.parent.mkdir(parents=True, exist_ok=True)
                    path.write_bytes(body)
            self._json(200, {"kind": "storage#object", "bucket": bucket, "name": name,
                             "size": str(len(body))})

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(url.query)
            with state.lock:
                if url.path == "/_standin/objects":
                    self._json(200, [meta for _, meta in state.objects.values()])
                elif url.path == "/_standin/object":
                    found = state.objects.get((query.get("bucket", [""])[0],
                                               query.get("name", [""])[0]))
                    if found is None:
                        self._json(404, {"error": "no such object"})
                    else:
                        self.send_response(200)
                        self.send_header("Content-Length", str(len(found[0])))
                        self.end_headers()
                        self.wfile.write(found[0])
                elif url.path == "/_standin/rejections":
                    self._json(200, state.rejections)
                elif url.path == "/_standin/stats":
                    self._json(200, {"tokens_issued": len(state.tokens),
                                     "uploads": len(state.objects),
                                     "assertions": state.assertions})
                else:
                    self._json(404, {"error": "not found"})

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=int(os.environ.get("GCS_STANDIN_PORT", "0")))
    parser.add_argument("--public-key", required=True, help="PEM public key of the account")
    parser.add_argument("--client-email", required=True)
    parser.add_argument("--token-path", default="/token")
    parser.add_argument("--expires-in", type=int, default=3599)
    parser.add_argument("--store", help="directory that receives the objects")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(args, State(args.store)))
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
