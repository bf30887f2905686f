"""Certificates made for a test with the openssl command: a CA of its own and server
certificates it signs, each for the host names and addresses given."""

import pathlib
import subprocess


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


class CertificateAuthority:
    """A CA in `directory`: ca.crt and its key."""

    def __init__(self, directory, name="tallirow test CA"):
        self.dir = pathlib.Path(directory)
        self.dir.mkdir(parents=True, exist_ok=True)
        self.cert = self.dir / "ca.crt"
        self.key = self.dir / "ca.key"
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-days", "2", "-subj", f"/CN={name}", "-keyout", self.key.name,
                 "-out", self.cert.name, cwd=self.dir)

    def issue(self, name, dns=(), ips=()):
        """A server certificate `name`.crt with its key `name`.key, for the given DNS names
        and IP addresses (the first name, else the first address, is also its CN)."""
        cert, key, csr = (self.dir / f"{name}.{ext}" for ext in ("crt", "key", "csr"))
        alt = ",".join([f"DNS:{d}" for d in dns] + [f"IP:{i}" for i in ips])
        ext = self.dir / f"{name}.ext"
        ext.write_text(f"subjectAltName={alt}\nextendedKeyUsage=serverAuth\n")
        common_name = (list(dns) + list(ips))[0]
        _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-subj", f"/CN={common_name}", "-keyout", key.name, "-out", csr.name,
                 cwd=self.dir)
        _openssl("x509", "-req", "-in", csr.name, "-CA", self.cert.name, "-CAkey", self.key.name,
                 "-CAcreateserial", "-days", "2", "-extfile", ext.name, "-out", cert.name,
                 cwd=self.dir)
        return cert, key
