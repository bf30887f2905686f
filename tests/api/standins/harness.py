"""Starting the stand-ins and making the test credentials they check."""

import json
import pathlib
import subprocess

import requests

HERE = pathlib.Path(__file__).resolve().parent
PYTHON = "/usr/bin/python3"

S3_ACCESS_KEY = "AKIDSTANDINEXAMPLE"
S3_SECRET_KEY = "standin/secret+key/EXAMPLE"
S3_REGION = "sgp1"
GCS_CLIENT_EMAIL = "uploader@tallirow-test.iam.gserviceaccount.com"


class StandIn:
    """A stand-in server process; `url` is its base on the loopback address."""

    def __init__(self, script, *args):
        self.proc = subprocess.Popen([PYTHON, str(HERE / script), "--port", "0", *args],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().strip()
        if not line.isdigit():
            self.proc.kill()
            raise RuntimeError(f"{script} did not start (printed {line!r})")
        self.port = int(line)
        self.url = f"http://127.0.0.1:{self.port}"

    def get(self, path, **kw):
        return requests.get(self.url + path, timeout=10, **kw)

    def objects(self):
        return self.get("/_standin/objects").json()

    def rejections(self):
        return self.get("/_standin/rejections").json()

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


def start_s3(store=None, secret_key=S3_SECRET_KEY):
    args = ["--access-key", S3_ACCESS_KEY, "--secret-key", secret_key, "--region", S3_REGION]
    if store:
        args += ["--store", str(store)]
    return StandIn("s3_standin.py", *args)


def make_key_pair(directory):
    """A fresh RSA key pair made with openssl: (private PEM path, public PEM path)."""
    directory = pathlib.Path(directory)
    private, public = directory / "sa_private.pem", directory / "sa_public.pem"
    subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                    "rsa_keygen_bits:2048", "-out", str(private)], check=True,
                   capture_output=True)
    subprocess.run(["openssl", "pkey", "-in", str(private), "-pubout", "-out", str(public)],
                   check=True, capture_output=True)
    return private, public


def write_key_file(path, private_pem_path, token_uri, client_email=GCS_CLIENT_EMAIL):
    """A service-account key file as Google issues them, pointing at `token_uri`."""
    key = {
        "type": "service_account",
        "project_id": "tallirow-test",
        "private_key_id": "0123456789abcdef",
        "private_key": pathlib.Path(private_pem_path).read_text(),
        "client_email": client_email,
        "client_id": "1234567890",
        "token_uri": token_uri,
    }
    pathlib.Path(path).write_text(json.dumps(key))


def start_gcs(public_pem_path, store=None, expires_in=None):
    args = ["--public-key", str(public_pem_path), "--client-email", GCS_CLIENT_EMAIL]
    if store:
        args += ["--store", str(store)]
    if expires_in is not None:
        args += ["--expires-in", str(expires_in)]
    return StandIn("gcs_standin.py", *args)
