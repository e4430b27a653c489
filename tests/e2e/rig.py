"""End-to-end rig: the real program in a real window under Xvfb, driven
through WebKitWebDriver (Python standard library only).

    with Rig(program) as rig:              # Xvfb, private HOME, WebKitWebDriver
        s = rig.start_program()            # a WebDriver session = one program run
        s.invoke("get_settings")           # -> {"ok": value} or {"error": text}
        s.navigate("tolvi://localhost/index.html?setup=1")
        s.screenshot("/tmp/shot.png")
        s.quit()

Every wait is bounded. Environment for the program goes through
Rig(env={...}) (the driver passes its environment on to the program).

Also: rig.write_settings({...}) before start_program; rig.window_titles(),
rig.close_window("Tolvi") (as a window manager asks) and, with
Rig(..., record_exit_code=True), rig.wait_exit_code(); program_test_case(PROGRAM)
gives a unittest base class sharing one program run (override prepare_home).
Dialogs answer without a person when the program's environment has
TOLVI_TEST_DIALOG_ANSWER (a path; "" for a cancelled dialog; "cancel" makes
message dialogs answer false).
"""

import base64
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

DEFAULT_TIMEOUT = 30.0


class WebDriverError(Exception):
    pass


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _start_xvfb():
    """Starts Xvfb on a display it picks itself; returns (process, ":N")."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    deadline = time.monotonic() + 20
    data = b""
    with os.fdopen(read_fd, "rb", buffering=0) as f:
        while not data.endswith(b"\n") and time.monotonic() < deadline:
            chunk = f.read(16)
            if not chunk:
                break
            data += chunk
    if not data.strip():
        proc.kill()
        raise RuntimeError("Xvfb did not start")
    return proc, ":" + data.decode().strip()


def send_wm_delete(display, window):
    """Sends WM_DELETE_WINDOW to an X window through libX11."""
    import ctypes
    import ctypes.util

    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display)
    try:
        ev = XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = window
        ev.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        ev.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(ev))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


class Rig:
    """Owns Xvfb, a private home and one WebKitWebDriver for its lifetime."""

    def __init__(self, program, env=None, args=("--automation",), record_exit_code=False):
        self.program = os.path.abspath(program)
        self.args = list(args)
        self.home = tempfile.mkdtemp(prefix="tolvi-e2e-")
        # The driver starts a wrapper that writes the program's exit code to
        # a file, since the driver itself reaps the process.
        self.exit_code_file = os.path.join(self.home, "exit-code")
        self.binary = self.program
        if record_exit_code:
            self.binary = os.path.join(self.home, "run-program")
            with open(self.binary, "w") as f:
                f.write('#!/bin/sh\n"%s" "$@"\necho $? > "%s"\n' % (self.program,
                                                                    self.exit_code_file))
            os.chmod(self.binary, 0o755)
        self.config_home = os.path.join(self.home, ".config")
        self.documents = os.path.join(self.home, "Documents")
        for d in (self.config_home, self.documents):
            os.makedirs(d, exist_ok=True)
        self.extra_env = dict(env or {})
        self.xvfb = None
        self.driver = None
        self.display = None
        self.base = None

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def env(self):
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.display,
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DOCUMENTS_DIR": self.documents,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "LIBGL_ALWAYS_SOFTWARE": "1",
        })
        env.pop("WAYLAND_DISPLAY", None)
        env.update(self.extra_env)
        return env

    def start(self):
        self.xvfb, self.display = _start_xvfb()
        port = free_port()
        cmd = ["WebKitWebDriver", "--port=%d" % port]
        if shutil.which("dbus-run-session"):
            cmd = ["dbus-run-session", "--"] + cmd
        self.driver_log = open(os.path.join(self.home, "webdriver.log"), "wb")
        self.driver = subprocess.Popen(cmd, env=self.env(), stdout=self.driver_log,
                                       stderr=subprocess.STDOUT, start_new_session=True)
        self.base = "http://127.0.0.1:%d" % port
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                self.request("GET", "/status", timeout=2)
                return
            except (OSError, WebDriverError):
                if self.driver.poll() is not None:
                    break
                time.sleep(0.1)
        raise RuntimeError("WebKitWebDriver did not start")

    def stop(self):
        if self.driver is not None and self.driver.poll() is None:
            try:
                os.killpg(self.driver.pid, signal.SIGTERM)
                self.driver.wait(timeout=10)
            except (subprocess.TimeoutExpired, ProcessLookupError):
                try:
                    os.killpg(self.driver.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.driver.wait(timeout=10)
        if self.xvfb is not None and self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait(timeout=10)
        if getattr(self, "driver_log", None):
            self.driver_log.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def request(self, method, path, body=None, timeout=DEFAULT_TIMEOUT):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                reply = json.loads(r.read() or b"{}")
        except urllib.error.HTTPError as e:
            try:
                reply = json.loads(e.read() or b"{}")
            except ValueError:
                raise WebDriverError("HTTP %d" % e.code)
            v = reply.get("value") or {}
            raise WebDriverError("%s: %s" % (v.get("error"), v.get("message")))
        return reply.get("value")

    def x_windows(self):
        """Top-level X windows with a name: [(id, name, width, height)]."""
        out = subprocess.run(["xwininfo", "-root", "-children"], env=self.env(),
                             capture_output=True, text=True, timeout=10).stdout
        found = []
        for line in out.splitlines():
            m = re.match(r'\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)', line)
            if m:
                found.append((m.group(1), m.group(2), int(m.group(3)), int(m.group(4))))
        return found

    def window_titles(self):
        return [name for _, name, _, _ in self.x_windows()]

    def window_id(self, title):
        """The largest top-level window with that title (a dialog may share it)."""
        found = [(w * h, wid) for wid, name, w, h in self.x_windows() if name == title]
        if not found:
            raise LookupError("no window %r" % title)
        return max(found)[1]

    def window_has_icon(self, title):
        out = subprocess.run(["xprop", "-id", self.window_id(title), "_NET_WM_ICON"],
                             env=self.env(), capture_output=True, text=True, timeout=10).stdout
        return "not found" not in out and "=" in out

    def close_window(self, title):
        """Asks the window to close as a window manager does (WM_DELETE_WINDOW)."""
        send_wm_delete(self.display, int(self.window_id(title), 16))

    def wait_exit_code(self, timeout=DEFAULT_TIMEOUT):
        """The program's exit code (needs record_exit_code=True)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                with open(self.exit_code_file) as f:
                    text = f.read().strip()
                if text:
                    return int(text)
            except FileNotFoundError:
                pass
            time.sleep(0.1)
        raise TimeoutError("the program did not end within %.0f s" % timeout)

    def write_settings(self, settings):
        """Writes settings.json where the program reads it."""
        folder = os.path.join(self.config_home, "app.tolvi.desktop")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "settings.json"), "w") as f:
            json.dump(settings, f, indent=2)

    def start_program(self, timeout=DEFAULT_TIMEOUT):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": self.binary, "args": self.args},
            "acceptInsecureCerts": True}}}
        value = self.request("POST", "/session", caps, timeout=timeout)
        s = Session(self, value["sessionId"])
        s.wait_for(lambda: s.ready_state() == "complete", timeout=timeout)
        return s


class Session:
    """One WebDriver session: one run of the program."""

    def __init__(self, rig, session_id):
        self.rig = rig
        self.id = session_id

    def call(self, method, path, body=None, timeout=DEFAULT_TIMEOUT):
        return self.rig.request(method, "/session/%s%s" % (self.id, path), body, timeout=timeout)

    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=DEFAULT_TIMEOUT):
        """Runs `script` with a callback as its last argument; returns what it passes."""
        self.call("POST", "/timeouts", {"script": int(timeout * 1000)})
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)},
                         timeout=timeout + 10)

    def invoke(self, command, args=None, timeout=DEFAULT_TIMEOUT):
        """Calls __TOLVI__.core.invoke from the page: {"ok": value} or {"error": text}."""
        script = """
            const [cmd, args, done] = arguments;
            if (!window.__TOLVI__) { done({missing: true}); return; }
            window.__TOLVI__.core.invoke(cmd, args === null ? undefined : args).then(
                (v) => done({ok: v === undefined ? null : v}),
                (e) => done({error: String(e)}));
        """
        return self.execute_async(script, command, args, timeout=timeout)

    def navigate(self, url):
        self.call("POST", "/url", {"url": url})

    def url(self):
        return self.call("GET", "/url")

    def title(self):
        return self.call("GET", "/title")

    def ready_state(self):
        return self.execute("return document.readyState;")

    def window_rect(self):
        return self.call("GET", "/window/rect")

    def set_window_rect(self, width, height):
        return self.call("POST", "/window/rect", {"width": width, "height": height})

    def screenshot(self, path):
        data = base64.b64decode(self.call("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(data)
        return path

    def wait_for(self, predicate, timeout=DEFAULT_TIMEOUT, interval=0.1):
        deadline = time.monotonic() + timeout
        while True:
            try:
                if predicate():
                    return
            except WebDriverError:
                pass
            if time.monotonic() > deadline:
                raise TimeoutError("condition not met within %.0f s" % timeout)
            time.sleep(interval)

    def quit(self):
        try:
            self.rig.request("DELETE", "/session/" + self.id, timeout=20)
        except (OSError, WebDriverError):
            pass


def program_test_case(program, **rig_options):
    """A unittest base class whose tests share one rig and one program run
    (`self.rig`, `self.s`). Override `prepare_home(rig)` to put files into
    the private home before the program starts."""
    import unittest

    class ProgramTestCase(unittest.TestCase):
        @classmethod
        def prepare_home(cls, rig):
            pass

        @classmethod
        def setUpClass(cls):
            cls.rig = Rig(program, **rig_options).__enter__()
            try:
                cls.prepare_home(cls.rig)
                cls.s = cls.rig.start_program()
            except BaseException:
                cls.rig.__exit__(None, None, None)
                raise

        @classmethod
        def tearDownClass(cls):
            cls.s.quit()
            cls.rig.__exit__(None, None, None)

    return ProgramTestCase
