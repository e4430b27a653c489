"""Real peers for the wizard's end-to-end run, all inside the network namespace that
tests/e2e/access/netns_run.py makes for it (where the service host resolves to TOLVI_E2E_ADDRESS).

- `add_veth`: a veth pair in that namespace (d0 10.99.0.1/24, d1) for multicast DNS.
- `Avahi`: avahi-daemon on d0 in a mount namespace of its own, publishing static .service files.
- `RemoteStart`: an HTTPS server with a self-signed certificate for the service host, standing in
  for the remote start page; it records the paths asked for.
- `Forward`: a TCP forwarder, so a loopback-only fixture scanner answers on the veth address that
  avahi publishes.
"""

import http.server
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time

VETH_ADDRESS = "10.99.0.1"


def run(*cmd):
    subprocess.run(cmd, check=True, timeout=30, stdout=subprocess.DEVNULL)


def add_veth():
    """Inside the test's namespace: the veth pair that avahi and the program's browser share."""
    run("ip", "link", "add", "d0", "type", "veth", "peer", "name", "d1")
    run("ip", "addr", "add", VETH_ADDRESS + "/24", "dev", "d0")
    for dev in ("d0", "d1"):
        run("ip", "link", "set", dev, "multicast", "on")
        run("ip", "link", "set", dev, "up")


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


class Avahi:
    """Call from inside the namespace. `services`: (instance, type, port, [txt...])."""

    def __init__(self, services):
        self.services = services

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="tolvi-wz-avahi-")
        svc, runs = os.path.join(self.dir, "services"), os.path.join(self.dir, "run")
        os.makedirs(svc)
        os.makedirs(runs)
        for i, (instance, kind, port, txt) in enumerate(self.services):
            lines = "".join(f"    <txt-record>{xml_text(t)}</txt-record>\n" for t in txt)
            with open(os.path.join(svc, f"s{i}.service"), "w") as f:
                f.write(SERVICE.format(instance=xml_text(instance), type=kind, port=port,
                                       txt=lines))
        conf = os.path.join(self.dir, "avahi-daemon.conf")
        with open(conf, "w") as f:
            f.write(f"[server]\nhost-name=tolvi-wz-{os.getpid()}\nuse-ipv4=yes\nuse-ipv6=no\n"
                    "allow-interfaces=d0\nenable-dbus=no\n"
                    "[publish]\npublish-hinfo=no\npublish-workstation=no\n")
        script = (f"mount --bind {svc} /etc/avahi/services && mount --bind {runs} /run && "
                  f"exec avahi-daemon -f {conf} --no-drop-root --no-chroot --no-rlimits")
        self.log = open(os.path.join(self.dir, "avahi.log"), "w")
        self.proc = subprocess.Popen(["unshare", "-m", "sh", "-c", script],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        # Ready once it has announced its services.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            with open(self.log.name) as f:
                if "Server startup complete" in f.read():
                    time.sleep(1)
                    return self
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        self.__exit__()
        raise RuntimeError("avahi-daemon did not start:\n" + open(self.log.name).read())

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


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


class Forward:
    """Accepts on (address, port) and pipes each connection to 127.0.0.1:port."""

    def __init__(self, address, port):
        self.target = ("127.0.0.1", port)
        self.sock = socket.create_server((address, port))
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            try:
                upstream = socket.create_connection(self.target, timeout=10)
            except OSError:
                client.close()
                continue
            upstream.settimeout(None)
            for a, b in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pipe, args=(a, b), daemon=True).start()

    @staticmethod
    def _pipe(src, dst):
        try:
            while data := src.recv(65536):
                dst.sendall(data)
        except OSError:
            pass
        finally:
            try:
                dst.shutdown(socket.SHUT_WR)  # pass the end on; the other way may still run
            except OSError:
                pass

    def close(self):
        self.sock.close()
