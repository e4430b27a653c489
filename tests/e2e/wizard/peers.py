"""Real peers for the wizard's end-to-end run, inside the namespace of
tests/fixtures/mdns/netns-avahi.sh (avahi answers there on d0, 10.99.0.1).

- `service_file`: a static .service file for that avahi.
- `map_hosts`: names that resolve to an address of the namespace's loopback.
- `RemoteStart`: an HTTPS server with a self-signed certificate for the service host, standing in
  for the remote start page; it records the paths asked for.
"""

import http.server
import os
import shutil
import ssl
import subprocess
import tempfile
import threading

VETH_ADDRESS = "10.99.0.1"


def run(*cmd):
    subprocess.run(cmd, check=True, timeout=30, stdout=subprocess.DEVNULL)


def map_hosts(names, address):
    """Inside the namespace's private mount namespace: `names` resolve to `address`, which
    loopback takes on. (The web engine refuses names that resolve to 127.0.0.0/8.)"""
    run("ip", "addr", "add", address + "/32", "dev", "lo")
    hosts = tempfile.NamedTemporaryFile("w", prefix="tolvi-wz-hosts-", delete=False)
    with hosts:
        hosts.write(f"127.0.0.1 localhost\n::1 localhost\n{address} {' '.join(names)}\n")
    run("mount", "--bind", hosts.name, "/etc/hosts")
    os.unlink(hosts.name)  # the mount keeps it


SERVICE = """<?xml version="1.0" standalone='no'?>
<!DOCTYPE service-group SYSTEM "avahi-service.dtd">
<service-group>
  <name>{instance}</name>
  <service>
    <type>{type}</type>
    <port>{port}</port>
{txt}  </service>
</service-group>
"""


def xml_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def service_file(instance, kind, port, txt):
    """A static avahi .service file."""
    lines = "".join(f"    <txt-record>{xml_text(t)}</txt-record>\n" for t in txt)
    return SERVICE.format(instance=xml_text(instance), type=kind, port=port, txt=lines)


class _Remote(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.paths.append(self.path)
        body = b"<!DOCTYPE html><title>Tolvi</title><h1>Tolvi web application</h1>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class RemoteStart:
    """Call from inside the namespace; listens on (address, port) there."""

    def __init__(self, host, address, port):
        self.host, self.address, self.port = host, address, port

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="tolvi-wz-tls-")
        cert, key = os.path.join(self.dir, "c.pem"), os.path.join(self.dir, "k.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cert, "-days", "2", "-subj", f"/CN={self.host}", "-addext",
                        f"subjectAltName=DNS:{self.host},DNS:www.{self.host}"],
                       check=True, capture_output=True, timeout=60)
        self.server = http.server.ThreadingHTTPServer((self.address, self.port), _Remote)
        self.server.daemon_threads = True
        self.server.paths = []
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    @property
    def paths(self):
        return self.server.paths

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.dir, ignore_errors=True)
