"""The access rules in the real program: which page may call what.

Runs inside netns_run.py's namespace, where the service host, its "www."
form and another host resolve to TOLVI_E2E_ADDRESS. A small server there
answers every path over HTTPS (self-signed, accepted through WebDriver's
acceptInsecureCerts) and over plain HTTP. The program's window then loads
the embedded setup page and the remote pages, and each page calls commands
through the page API and, bypassing it, straight through the transport.
"""

import html
import http.server
import os
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from rig import Rig  # noqa: E402

PROGRAM = os.environ.get("TOLVI_PROGRAM", "")
ADDRESS = os.environ.get("TOLVI_E2E_ADDRESS", "")
SERVICE = os.environ.get("TOLVI_SERVICE_HOST", "tolvi.app")
HOST, _, PORT = SERVICE.partition(":")
HTTPS_PORT = int(PORT or 443)
OTHER_HOST = "elsewhere.example"
LOCAL_PAGE = "tolvi://localhost/index.html"

# The program's commands, each with arguments that make it answer at once.
PROGRAM_CALLS = [
    ("get_settings", None),
    ("save_settings", None),
    ("default_inbox_folder", None),
    ("list_inbox", None),
    ("read_inbox_file", None),
    ("mark_imported", None),
    ("find_scanners", {"timeoutMs": 200}),
    ("probe_scanner", None),
    ("scanner_caps", None),
    ("scan", None),
    ("open_setup", None),
]
UNKNOWN = "no_such_command"

# Runs calls side by side; one not answered within `wait` ms is "pending".
CALLS_SCRIPT = """
const [calls, wait, done] = arguments;
if (!window.__TOLVI__) { done({missing: true}); return; }
const one = ([cmd, args]) => new Promise((settle) => {
  const timer = setTimeout(() => settle({pending: true}), wait);
  window.__TOLVI__.core.invoke(cmd, args === null ? undefined : args).then(
      (v) => { clearTimeout(timer); settle({ok: v === undefined ? null : v}); },
      (e) => { clearTimeout(timer); settle({error: String(e)}); });
});
Promise.all(calls.map(one)).then(done);
"""

# The same call without the page API: the page posts straight to the
# transport with the key it is given, or else with one it fetches for itself.
# A call the transport drops is "failed" or, unanswered after 3 s, "pending".
DIRECT_SCRIPT = """
const [cmd, args, given, done] = arguments;
const ipc = 'tolvi-ipc://localhost';
setTimeout(() => done({pending: true}), 3000);
(given ? Promise.resolve(given) : fetch(ipc + '/.invoke-key', {cache: 'no-store'})
  .then((r) => r.ok ? r.text() : Promise.reject('no key: ' + r.status)))
  .then((key) => fetch(ipc + '/' + encodeURIComponent(cmd), {
      method: 'POST', body: JSON.stringify(args || {}), cache: 'no-store',
      headers: {'Content-Type': 'application/json', 'Tolvi-Invoke-Key': key,
                'Tolvi-Command': encodeURIComponent(cmd)}}))
  .then((r) => r.text().then((t) => done({ok: r.ok, text: r.ok ? t : JSON.parse(t)})),
        (e) => done({failed: String(e)}));
"""

# A call straight to the transport with no key, or with the key it is given.
KEYLESS_SCRIPT = """
const [cmd, key, done] = arguments;
const headers = {'Content-Type': 'application/json', 'Tolvi-Command': encodeURIComponent(cmd)};
if (key) headers['Tolvi-Invoke-Key'] = key;
setTimeout(() => done({pending: true}), 1000);
fetch('tolvi-ipc://localhost/' + encodeURIComponent(cmd), {method: 'POST', body: '{}',
      cache: 'no-store', headers})
  .then((r) => r.text().then((t) => done({ok: r.ok, text: r.ok ? t : JSON.parse(t)})),
        (e) => done({failed: String(e)}));
"""

# Names given as lists of code points (lone surrogates among them), called
# through the page API; each answer comes back as code points too, or as
# "pending" when it has not come within `wait` ms.
NAMES_SCRIPT = """
const [names, wait, done] = arguments;
if (!window.__TOLVI__) { done({missing: true}); return; }
const codes = (s) => Array.from(s, (c) => c.codePointAt(0));
Promise.all(names.map((n) => new Promise((settle) => {
  const timer = setTimeout(() => settle({pending: true}), wait);
  window.__TOLVI__.core.invoke(String.fromCodePoint(...n)).then(
      (v) => { clearTimeout(timer); settle({ok: v}); },
      (e) => { clearTimeout(timer); settle({error: codes(String(e))}); });
}))).then(done);
"""

KEY_SCRIPT = """
const done = arguments[0];
fetch('tolvi-ipc://localhost/.invoke-key', {cache: 'no-store'}).then((r) => r.text()).then(done);
"""

# Keeps sending save_settings, through the page API and straight, until the
# page is gone.
FLOOD_SCRIPT = """
const [settings] = arguments;
const ipc = 'tolvi-ipc://localhost';
fetch(ipc + '/.invoke-key', {cache: 'no-store'}).then((r) => r.text()).then((key) => {
  setInterval(() => {
    for (let i = 0; i < 5; i++) {
      window.__TOLVI__.core.invoke('save_settings', {settings}).catch(() => {});
      fetch(ipc + '/save_settings', {method: 'POST', body: JSON.stringify({settings}),
          headers: {'Content-Type': 'application/json', 'Tolvi-Invoke-Key': key,
                    'Tolvi-Command': 'save_settings'}}).catch(() => {});
    }
  }, 1);
});
return null;
"""

MARKED = {"setupDone": True, "scannerName": "marked", "scannerUrl": "", "inboxFolder": ""}


def refusal(name):
    return "Command %s not allowed by ACL" % name


# Notes every policy violation the page sees, from before its body is parsed.
VIOLATIONS_SCRIPT = ("<script>window.__violations = []; addEventListener("
                     "'securitypolicyviolation', (e) => __violations.push([e.effectiveDirective, "
                     "e.disposition, e.blockedURI]), true);</script>")


class Page(http.server.BaseHTTPRequestHandler):
    """Any path: a plain page; "?frame=URL": a page that holds URL in a frame;
    "?csp=POLICY": a page with that Content-Security-Policy in a meta element;
    "?csp-report-only=POLICY": one with that report-only policy in the header;
    "?img=URL": an image. A page with a policy notes its violations in
    window.__violations."""

    def do_GET(self):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        inner = meta = ""
        if "frame" in query:
            inner = '<iframe src="%s"></iframe>' % html.escape(query["frame"][0])
        if "img" in query:
            inner += '<img src="%s">' % html.escape(query["img"][0])
        if "csp" in query or "csp-report-only" in query:
            meta = VIOLATIONS_SCRIPT
        if "csp" in query:
            meta += ('<meta http-equiv="Content-Security-Policy" content="%s">'
                     % html.escape(query["csp"][0]))
        body = ("<!doctype html><html><head>%s<title>remote</title></head><body>remote%s"
                "</body></html>" % (meta, inner)).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        if "csp-report-only" in query:
            self.send_header("Content-Security-Policy-Report-Only", query["csp-report-only"][0])
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def serve(port, tls_context=None, handler=Page):
    server = http.server.ThreadingHTTPServer((ADDRESS, port), handler)
    server.daemon_threads = True
    if tls_context:
        server.socket = tls_context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def make_certificate(folder, names):
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-keyout", key, "-out", cert, "-subj", "/CN=" + names[0],
         "-addext", "subjectAltName=" + ",".join("DNS:" + n for n in names)],
        check=True, timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


@unittest.skipUnless(ADDRESS and PROGRAM, "runs inside netns_run.py with TOLVI_PROGRAM set")
class AccessRules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Cleans up (servers, rig, program) when ctest or the runner stops us.
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
        cls.folder = tempfile.mkdtemp(prefix="tolvi-access-e2e-")
        tls = make_certificate(cls.folder, [HOST, "www." + HOST, OTHER_HOST])
        cls.servers = [serve(HTTPS_PORT, tls)]
        if HTTPS_PORT != 80:
            cls.servers.append(serve(80))
        cls.rig = Rig(PROGRAM)
        cls.rig.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.rig.__exit__(None, None, None)
        for server in cls.servers:
            server.shutdown()
            server.server_close()

    def setUp(self):
        self.session = self.rig.start_program()
        self.addCleanup(self.session.quit)

    # --- helpers -----------------------------------------------------------

    def open(self, url):
        self.session.navigate(url)
        self.session.wait_for(lambda: self.session.ready_state() == "complete")
        self.assertEqual(self.session.url(), url)

    def call_all(self, calls, wait_ms=3000):
        result = self.session.execute_async(CALLS_SCRIPT, [list(c) for c in calls], wait_ms,
                                            timeout=wait_ms / 1000 + 20)
        self.assertIsInstance(result, list, "page has no page API: %r" % (result,))
        return dict(zip([c[0] for c in calls], result))

    def assert_refused(self, calls):
        for name, answer in self.call_all(calls).items():
            self.assertEqual(answer, {"error": refusal(name)}, name)

    def assert_not_refused(self, calls, known=False):
        """Each call reaches its command; `known`: and the command exists."""
        for name, answer in self.call_all(calls).items():
            self.assertNotEqual(answer.get("error"), refusal(name), name)
            self.assertNotIn("pending", answer, name)
            if known:
                self.assertNotEqual(answer.get("error"), "Command %s not found" % name, name)

    def windows_titled(self, title):
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True,
                              timeout=20, env=dict(os.environ, DISPLAY=self.rig.display)).stdout
        return ('"%s"' % title) in tree

    def assert_dialog(self, command, args_for_title, shown):
        """Calls a dialog command; `shown`: its window must appear, else refused."""
        title = "access-probe-" + uuid.uuid4().hex[:8]
        answer = self.call_all([(command, args_for_title(title))], wait_ms=1500)[command]
        if not shown:
            self.assertEqual(answer, {"error": refusal(command)})
            self.assertFalse(self.windows_titled(title))
            return
        self.assertEqual(answer, {"pending": True}, command)  # the dialog waits for the user
        self.session.wait_for(lambda: self.windows_titled(title), timeout=10)

    def direct_call(self, command, args=None, key=None):
        return self.session.execute_async(DIRECT_SCRIPT, command, args, key, timeout=15)

    def assert_settings_unmarked(self):
        self.open(LOCAL_PAGE)
        settings = self.call_all([("get_settings", None)])["get_settings"]
        self.assertIn("ok", settings)
        self.assertNotEqual(settings["ok"].get("scannerName"), MARKED["scannerName"])

    def in_frame(self, top, frame):
        """Opens `top` holding `frame`, and switches into the frame."""
        self.open(top + "?" + urllib.parse.urlencode({"frame": frame}))  # waits for the frame too
        self.session.call("POST", "/frame", {"id": 0})
        self.session.wait_for(lambda: self.session.ready_state() == "complete")

    def wait_for_url(self, test):
        self.session.wait_for(lambda: test(self.session.url()) and
                              self.session.ready_state() == "complete")

    def call_names(self, names, wait_ms=1000):
        """{name: {"error": text} | {"ok": value} | {"pending": True}} within wait_ms."""
        got = self.session.execute_async(NAMES_SCRIPT, [[ord(c) for c in n] for n in names],
                                         wait_ms, timeout=wait_ms / 1000 + 20)
        self.assertIsInstance(got, list, "page has no page API: %r" % (got,))
        return {n: ({"error": "".join(map(chr, a["error"]))} if "error" in a else a)
                for n, a in zip(names, got)}

    # --- the pages -----------------------------------------------------------

    def test_pages_without_an_origin_are_refused_within_a_second(self):
        calls = PROGRAM_CALLS[:-1] + [(UNKNOWN, None), ("plugin:dialog|open", None),
                                      ("plugin:path|resolve_directory", {"directory": "home"}),
                                      ("plugin:window|close", None)]
        blob = ("location = URL.createObjectURL(new Blob(['<title>b</title>blob page'],"
                " {type: 'text/html'})); return null;")
        for start, how, is_there in (
                (LOCAL_PAGE, "location = 'about:blank'; return null;",
                 lambda u: u == "about:blank"),
                ("https://%s/app/" % SERVICE, "location = 'about:blank'; return null;",
                 lambda u: u == "about:blank"),
                (LOCAL_PAGE, blob, lambda u: u.startswith("blob:")),
                ("https://%s/app/" % SERVICE, blob, lambda u: u.startswith("blob:")),
                (None, "data:text/html,<title>d</title>data page", lambda u: u.startswith("data:"))):
            with self.subTest(start=start, how=how[:30]):
                if start is None:
                    self.session.navigate(how)
                else:
                    self.open(start)
                    self.session.execute(how)
                self.wait_for_url(is_there)
                for name, answer in self.call_all(calls, wait_ms=1000).items():
                    self.assertEqual(answer, {"error": refusal(name)}, name)
                self.assertEqual(self.call_names(["x\0y"]), {"x\0y": {"error": refusal("x\0y")}})

    def test_odd_spellings_of_the_local_address_are_not_local(self):
        for url in ("tolvi://user@localhost/index.html", "tolvi://localhost:80/index.html",
                    "tolvi://LOCALHOST/index.html"):
            with self.subTest(url=url):
                self.session.navigate(url)
                self.session.wait_for(lambda: self.session.ready_state() == "complete")
                self.assertEqual(self.session.execute("return document.body.innerText;"),
                                 "Not found")
                self.assert_refused([("get_settings", None), (UNKNOWN, None)])
        # The scheme's case is no part of the address: this is the setup page.
        self.session.navigate("TOLVI://localhost/index.html")
        self.wait_for_url(lambda u: u == LOCAL_PAGE)
        self.assert_not_refused([("get_settings", None)], known=True)

    def test_names_keep_every_code_point(self):
        not_found = ["get_settings\0", "\0", "get\0settings", "scan\u00e9", "\U0001f600scan",
                     "x\ud800y", "\udfff", "%00", "%zz", "a b|c", "plugin"]
        answers = self.call_names(not_found + ["plugin:window|close\0x",
                                               "plugin:dialog|open\0"])
        for name in not_found:
            self.assertEqual(answers[name], {"error": "Command %s not found" % name}, repr(name))
        for name in ("plugin:window|close\0x", "plugin:dialog|open\0"):
            self.assertEqual(answers[name], {"error": refusal(name)}, repr(name))
        for url in ("https://%s/app/" % OTHER_HOST, "https://%s/app/" % SERVICE):
            with self.subTest(url=url):
                self.open(url)
                names = ["x\0y", "get_settings\0", "plugin:dialog|message\0", "x\ud800"]
                for name, answer in self.call_names(names).items():
                    self.assertEqual(answer, {"error": refusal(name)}, repr(name))

    def test_frames_of_another_origin_are_refused_by_the_transport(self):
        for top, frame in (("https://%s/app/" % SERVICE, "https://%s/inner" % OTHER_HOST),
                           ("https://%s/app/" % SERVICE, LOCAL_PAGE)):
            with self.subTest(top=top, frame=frame):
                self.in_frame(top, frame)
                self.assertEqual(self.session.execute_async(KEY_SCRIPT, timeout=15), "")
                # Even the top page's own key, handed to the frame, does not help it.
                self.session.call("POST", "/frame", {"id": None})
                key = self.session.execute_async(KEY_SCRIPT, timeout=15)
                self.assertRegex(key, "^[0-9a-f]{32}$")
                self.session.call("POST", "/frame", {"id": 0})
                for given in (None, key):
                    for name in ("get_settings", "plugin:path|resolve_directory"):
                        self.assertEqual(self.session.execute_async(KEYLESS_SCRIPT, name, given),
                                         {"ok": False, "text": refusal(name)}, (name, given))
                self.session.call("POST", "/frame", {"id": None})

    def test_embedded_page_calls_the_program_and_the_granted_framework_commands(self):
        self.assertTrue(self.session.url().startswith(LOCAL_PAGE))
        self.assert_not_refused(PROGRAM_CALLS[:-1] + [("plugin:path|resolve_directory",
                                                       {"directory": "home"})], known=True)
        self.assert_refused([("plugin:window|close", None), ("plugin:window", None)])
        answer = self.call_all([(UNKNOWN, None)])[UNKNOWN]
        self.assertEqual(answer, {"error": "Command %s not found" % UNKNOWN})
        self.assert_dialog("plugin:dialog|open", lambda t: {"options": {"title": t}}, True)
        # open_setup's answer may be lost to the reload it causes: watch the reload.
        self.session.navigate(LOCAL_PAGE)
        self.session.execute("window.__TOLVI__.core.invoke('open_setup'); return null;")
        self.session.wait_for(lambda: self.session.url() == LOCAL_PAGE + "?setup=1")

    def test_service_host_pages_get_the_framework_commands_only(self):
        for url in ("https://%s/app/" % SERVICE,
                    "https://www.%s/some/path?q=1#frag" % SERVICE):
            with self.subTest(url=url):
                self.open(url)
                self.assert_refused(PROGRAM_CALLS + [(UNKNOWN, None), ("plugin:window|close", None),
                                                     ("plugin:window", None)])
                self.assert_not_refused([("plugin:path|resolve_directory", {"directory": "home"}),
                                         ("plugin:event|listen", {"event": "x", "handler": 1})])
                self.assertEqual(self.direct_call("get_settings"),
                                 {"ok": False, "text": refusal("get_settings")})
        self.assert_dialog("plugin:dialog|message", lambda t: {"message": "hi", "title": t}, True)

    def test_other_pages_get_nothing(self):
        for url in ("http://%s/app/" % HOST,
                    "https://%s/app/" % OTHER_HOST,
                    "http://%s/" % OTHER_HOST):
            with self.subTest(url=url):
                self.open(url)
                self.assert_refused(PROGRAM_CALLS + [
                    (UNKNOWN, None), ("plugin:path|resolve_directory", {"directory": "home"}),
                    ("plugin:event|listen", {"event": "x", "handler": 1}),
                    ("plugin:dialog|open", None)])
                self.assertEqual(self.direct_call("get_settings"),
                                 {"ok": False, "text": refusal("get_settings")})
                self.assert_dialog("plugin:dialog|message",
                                   lambda t: {"message": "hi", "title": t}, False)

    def test_frames_get_no_page_api_and_no_key(self):
        for top, frame in (("https://%s/app/" % SERVICE, "https://%s/inner" % OTHER_HOST),
                           ("https://%s/app/" % OTHER_HOST, "https://%s/inner" % SERVICE),
                           ("https://%s/app/" % SERVICE, "https://www.%s/inner" % SERVICE),
                           # The embedded page itself, framed by a remote page.
                           ("https://%s/app/" % SERVICE, LOCAL_PAGE)):
            with self.subTest(top=top, frame=frame):
                self.in_frame(top, frame)
                self.assertTrue(self.session.url().startswith(top))
                self.assertEqual(self.session.execute("return location.href;"), frame)
                self.assertIsNone(self.session.execute("return window.__TOLVI__ || null;"))
                answer = self.direct_call("plugin:path|resolve_directory")
                self.assertNotEqual(answer.get("ok"), True, answer)
                self.session.call("POST", "/frame", {"id": None})

    def test_a_key_is_worth_nothing_once_its_page_is_replaced(self):
        # Even handed on, the embedded page's key does not work for the next page.
        key = self.session.execute_async(KEY_SCRIPT, timeout=15)
        self.assertRegex(key, "^[0-9a-f]{32}$")
        for url in ("https://%s/app/" % OTHER_HOST, LOCAL_PAGE):
            with self.subTest(url=url):
                self.open(url)
                answer = self.direct_call("save_settings", {"settings": MARKED}, key)
                self.assertNotIn("ok", answer, answer)
        self.assert_settings_unmarked()

    def test_calls_in_flight_are_never_judged_by_the_next_page(self):
        # A page that is being replaced by the embedded page keeps calling.
        for url in ("https://%s/app/" % OTHER_HOST, "https://%s/app/" % SERVICE):
            with self.subTest(url=url):
                self.open(url)
                self.session.execute(FLOOD_SCRIPT, MARKED)
                time.sleep(0.3)
                self.open(LOCAL_PAGE)
                self.assert_settings_unmarked()


if __name__ == "__main__":
    unittest.main()
