"""A WebKitGTK browser under its own Xvfb, driven through WebKitWebDriver (stdlib only).

Used by the page tests of the setup wizard, which load the page in WebKitGTK's MiniBrowser with a
stand-in page API, so that the page's own logic is checked in the engine the program uses.

    with Browser(binary=MINIBROWSER) as b:
        b.get("http://127.0.0.1:8000/index.html")
        b.click("#start")
"""

import base64
import json
import os
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_xvfb():
    """Starts Xvfb on a display number it picks itself; returns (process, ":N")."""
    r, w = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", "1400x1000x24", "-nolisten", "tcp"],
        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        number = f.readline().strip()
    if not number:
        proc.kill()
        raise RuntimeError("Xvfb did not start")
    return proc, ":" + number


class WebDriverError(Exception):
    pass


class Browser:
    def __init__(self, binary=MINIBROWSER, args=("--automation",), env=None, wrap=None,
                 insecure=False):
        """`wrap` prefixes the driver's command line (e.g. `ip netns exec NS`); `insecure` lets
        the browser accept self-signed test certificates."""
        self.binary, self.args, self.env, self.wrap = binary, list(args), env, wrap or []
        self.insecure = insecure

    def __enter__(self):
        self.xvfb, display = start_xvfb()
        env = dict(os.environ if self.env is None else self.env)
        env["DISPLAY"] = display
        env.pop("WAYLAND_DISPLAY", None)
        self.port = free_port()
        self.log = tempfile.TemporaryFile()
        self.driver = subprocess.Popen(
            self.wrap + ["WebKitWebDriver", f"--port={self.port}"], env=env,
            stdout=self.log, stderr=subprocess.STDOUT)
        self.base = f"http://127.0.0.1:{self.port}"
        deadline = time.monotonic() + 20
        while True:
            try:
                self._http("GET", "/status")
                break
            except (OSError, WebDriverError):
                if time.monotonic() > deadline:
                    self.close()
                    raise RuntimeError("WebKitWebDriver did not start")
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": self.binary, "args": self.args}, "acceptInsecureCerts": self.insecure}}}
        try:
            self.sid = self._http("POST", "/session", caps)["sessionId"]
        except Exception:
            self.close()
            raise
        self.set_window_rect(1280, 820)
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if getattr(self, "sid", None):
            try:
                self._http("DELETE", f"/session/{self.sid}", timeout=10)
            except Exception:
                pass
            self.sid = None
        for proc in (getattr(self, "driver", None), getattr(self, "xvfb", None)):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()

    def _http(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.load(r)["value"]
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.read().decode(errors="replace")) from None

    def _s(self, method, path, body=None):
        return self._http(method, f"/session/{self.sid}{path}", body)

    # --- session commands ---
    def get(self, url):
        self._s("POST", "/url", {"url": url})

    def url(self):
        return self._s("GET", "/url")

    def js(self, script, *args):
        return self._s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def set_window_rect(self, width, height):
        self._s("POST", "/window/rect", {"width": width, "height": height})

    def js_async(self, script, *args):
        return self._s("POST", "/execute/async", {"script": script, "args": list(args)})

    def screenshot(self, path):
        # Two animation frames, so that the last drawing has been painted.
        self.js_async("const done = arguments[0];"
                      "requestAnimationFrame(() => requestAnimationFrame(() => done(1)))")
        png = base64.b64decode(self._s("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(png)

    def find(self, css):
        found = self._s("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(found.values()))

    def click(self, css):
        self._s("POST", f"/element/{self.find(css)}/click", {})

    def type(self, css, text):
        self._s("POST", f"/element/{self.find(css)}/value", {"text": text})

    def select(self, css, value):
        self.click(f"{css} option[value='{value}']")

    def wait(self, script, *args, timeout=15, what=None):
        """Polls `script` (a function body returning a value) until it yields something truthy."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = self.js(script, *args)
            except WebDriverError:
                value = None  # e.g. while a navigation is under way
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what or script}")
            time.sleep(0.05)

    def driver_log(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")
