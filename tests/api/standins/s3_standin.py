"""A stand-in S3 endpoint for tests.

Every PUT must carry an AWS Signature Version 4 that botocore, recomputing it from the
shared secret, agrees with, and an x-amz-content-sha256 that matches the body; anything
else is refused with 403 and recorded. Accepted objects are kept (and written below
--store when given) and reported at GET /_standin/objects.

Both addressing styles are understood: a Host of "<bucket>.localhost[:port]" names the
bucket (virtual-hosted style), otherwise the first path segment does (path style).

Run: /usr/bin/python3 s3_standin.py --port 0 --access-key AK --secret-key SK --region R
The first line printed is the port it listens on.
"""

import argparse
import datetime
import hashlib
import hmac
import json
import os
import pathlib
import re
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

AUTH_RE = re.compile(
    r"^AWS4-HMAC-SHA256 Credential=(?P<key>[^/]+)/(?P<date>\d{8})/(?P<region>[^/]+)/"
    r"(?P<service>[^/]+)/aws4_request, ?SignedHeaders=(?P<signed>[a-z0-9;-]+), ?"
    r"Signature=(?P<sig>[0-9a-f]{64})$")
MAX_SKEW = datetime.timedelta(minutes=15)
VIRTUAL_HOST_SUFFIX = ".localhost"


class Store:
    def __init__(self, directory):
        self.lock = threading.Lock()
        self.objects = {}
        self.rejections = []
        self.directory = pathlib.Path(directory) if directory else None

    def put(self, bucket, key, body, meta):
        with self.lock:
            self.objects[(bucket, key)] = (body, meta)
            if self.directory:
                path = self.directory / bucket / key
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_bytes(body)
                path.with_name(path.name + ".meta.json").write_text(json.dumps(meta))

    def reject(self, reason):
        with self.lock:
            self.rejections.append(reason)


def expected_signature(args, method, host, raw_path, headers, signed_names, amz_date):
    """The signature botocore computes for the request as received."""
    signed = {name: headers.get(name, "") for name in signed_names}
    request = AWSRequest(method=method, url=f"http://{host}{raw_path}", headers=signed)
    request.context["timestamp"] = amz_date
    signer = S3SigV4Auth(Credentials(args.access_key, args.secret_key), "s3", args.region)
    canonical = signer.canonical_request(request)
    return signer.signature(signer.string_to_sign(request, canonical), request)


def verify(args, method, host, raw_path, headers, body):
    """None when the request is properly signed, else the reason for refusing it."""
    match = AUTH_RE.match(headers.get("authorization", ""))
    if not match:
        return "missing or malformed Authorization"
    if match["key"] != args.access_key:
        return "unknown access key"
    if match["region"] != args.region or match["service"] != "s3":
        return "wrong credential scope"
    amz_date = headers.get("x-amz-date", "")
    try:
        when = datetime.datetime.strptime(amz_date, "%Y%m%dT%H%M%SZ").replace(
            tzinfo=datetime.timezone.utc)
    except ValueError:
        return "missing or malformed x-amz-date"
    if abs(datetime.datetime.now(datetime.timezone.utc) - when) > MAX_SKEW:
        return "request time too skewed"
    if match["date"] != amz_date[:8]:
        return "credential date differs from x-amz-date"
    signed_names = match["signed"].split(";")
    for required in ("host", "x-amz-date", "x-amz-content-sha256"):
        if required not in signed_names:
            return f"{required} is not signed"
    if headers.get("x-amz-content-sha256") != hashlib.sha256(body).hexdigest():
        return "x-amz-content-sha256 does not match the body"
    want = expected_signature(args, method, host, raw_path, headers, signed_names, amz_date)
    if not hmac.compare_digest(want, match["sig"]):
        return "signature does not match"
    return None


def locate(host, raw_path):
    """(bucket, key, virtual_hosted) from the Host header and the raw request path."""
    hostname = host.rsplit(":", 1)[0] if not host.startswith("[") else host
    path = urllib.parse.unquote(raw_path.split("?", 1)[0])
    if hostname.endswith(VIRTUAL_HOST_SUFFIX) and hostname != VIRTUAL_HOST_SUFFIX[1:]:
        return hostname[: -len(VIRTUAL_HOST_SUFFIX)], path.lstrip("/"), True
    bucket, _, key = path.lstrip("/").partition("/")
    return bucket, key, False


def make_handler(args, store):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *a):
            if args.verbose:
                sys.stderr.write(fmt % a + "\n")

        def _send(self, status, body=b"", content_type="application/xml"):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def _error(self, status, code, message):
            store.reject(message)
            body = (f"<Error><Code>{code}</Code><Message>{message}</Message></Error>").encode()
            self._send(status, body)

        def do_PUT(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            headers = {k.lower(): v for k, v in self.headers.items()}
            host = headers.get("host", "")
            reason = verify(args, "PUT", host, self.path, headers, body)
            if reason:
                self._error(403, "SignatureDoesNotMatch", reason)
                return
            bucket, key, virtual_hosted = locate(host, self.path)
            if not bucket or not key:
                self._error(400, "InvalidRequest", "no bucket or key")
                return
            meta = {
                "bucket": bucket,
                "key": key,
                "size": len(body),
                "acl": headers.get("x-amz-acl", ""),
                "content_type": headers.get("content-type", ""),
                "sha256": hashlib.sha256(body).hexdigest(),
                "virtual_hosted": virtual_hosted,
            }
            store.put(bucket, key, body, meta)
            self.send_response(200)
            self.send_header("ETag", '"%s"' % hashlib.md5(body).hexdigest())
            self.send_header("Content-Length", "0")
            self.end_headers()

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(url.query)
            if url.path == "/_standin/objects":
                with store.lock:
                    listing = [meta for _, meta in store.objects.values()]
                self._send(200, json.dumps(listing).encode(), "application/json")
            elif url.path == "/_standin/object":
                with store.lock:
                    found = store.objects.get((query.get("bucket", [""])[0],
                                               query.get("key", [""])[0]))
                if found is None:
                    self._send(404, b"no such object", "text/plain")
                else:
                    self._send(200, found[0], "application/octet-stream")
            elif url.path == "/_standin/rejections":
                with store.lock:
                    listing = list(store.rejections)
                self._send(200, json.dumps(listing).encode(), "application/json")
            else:
                self._send(404, b"not found", "text/plain")

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=int(os.environ.get("S3_STANDIN_PORT", "0")))
    parser.add_argument("--access-key", required=True)
    parser.add_argument("--secret-key", required=True)
    parser.add_argument("--region", required=True)
    parser.add_argument("--store", help="directory that receives the objects")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(args, Store(args.store)))
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
