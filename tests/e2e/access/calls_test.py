"""Every page call settles, and a refused call is refused from its head alone.

Runs inside netns_run.py's namespace like access_test.py, with its remote
pages ("?csp=POLICY" gives one a Content-Security-Policy).
The timing checks are loose (seconds, not milliseconds): they tell a window
that answers from one that is stuck on a body for many seconds.
"""

import os
import shutil
import signal
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from rig import Rig, WebDriverError  # noqa: E402
from access import access_test  # noqa: E402
from access.access_test import (ADDRESS, CALLS_SCRIPT, HTTPS_PORT, LOCAL_PAGE,  # noqa: E402
                                OTHER_HOST, PROGRAM, SERVICE, make_certificate, refusal)

LOST = "the call got no answer: its page was left while the call was on its way"
BLOCKED = ("the call could not reach Tolvi Desktop: the page's Content-Security-Policy blocks "
           "connections to tolvi-ipc://localhost (connect-src)")
SERVICE_PAGE = "https://%s/app/" % SERVICE
CHANNEL_FETCH = "plugin:__TOLVI_INTERNAL__|fetch"
OTHER_PAGE = "https://%s/app/" % OTHER_HOST

# Straight calls to the transport with the page's own key, one for each
# [kind, text]: the body is the text as it stands, in a Blob, as the bytes of
# a Uint8Array, as URLSearchParams, as FormData, as a File in a FormData, or a
# Request made with it in a Blob; "frame-" kinds make the Blob, the File and
# its FormData, or the Request in a same-origin frame, "xhr-" kinds send
# through XMLHttpRequest. `raw`: through the engine's own fetch and
# XMLHttpRequest (the frame's, which no page script wraps) rather than the
# page's. Answers: [status, value].
BODIES_SCRIPT = """
const [cmd, bodies, raw, done] = arguments;
const ipc = 'tolvi-ipc://localhost';
const frame = document.createElement('iframe');
document.documentElement.appendChild(frame);
const other = frame.contentWindow;
const realm = raw ? other : window;
const make = (w) => ({
  text: (t) => t, blob: (t) => new w.Blob([t]), bytes: (t) => new TextEncoder().encode(t),
  params: (t) => new URLSearchParams(t),
  form: (t) => { const f = new w.FormData(); f.append('a', t); return f; },
  file: (t) => { const f = new w.FormData(); f.append('a', new w.File([t], 'a.json')); return f; },
});
const xhr = (url, headers, body) => new Promise((resolve, reject) => {
  const x = new realm.XMLHttpRequest();
  x.open('POST', url);
  for (const [k, v] of Object.entries(headers)) x.setRequestHeader(k, v);
  x.onload = () => resolve([x.status, JSON.parse(x.responseText)]);
  x.onerror = () => reject('xhr failed');
  x.send(body);
});
const call = (key, [kind, text]) => {
  const url = ipc + '/' + cmd;
  const headers = {'Content-Type': 'application/json', 'Tolvi-Invoke-Key': key,
                   'Tolvi-Command': cmd};
  const init = {method: 'POST', cache: 'no-store', headers};
  const [how, what] = kind.includes('-') ? kind.split('-') : ['', kind];
  const w = how === 'frame' ? other : window;
  if (how === 'xhr') return xhr(url, headers, make(window)[what](text));
  const sent = what === 'request'
      ? realm.fetch(new w.Request(url, {...init, body: new w.Blob([text])}))
      : realm.fetch(url, {...init, body: make(w)[what](text)});
  return sent.then((r) => r.text().then((t) => [r.status, JSON.parse(t)]));
};
fetch(ipc + '/.invoke-key', {cache: 'no-store'}).then((r) => r.text())
  .then((key) => Promise.all(bodies.map((b) => call(key, b))))
  .then(done, (e) => done(String(e)));
"""

# Starts a call and leaves the page for `away`; the call's outcome lands in
# window.__call, which only a page restored from the cache still holds. A
# `padMiB` MiB long argument keeps the call on its way while the page goes.
LEAVE_DURING_CALL_SCRIPT = """
let [cmd, args, away, padMiB] = arguments;
if (padMiB) args = Object.assign({}, args, {pad: 'a'.repeat(padMiB * 2 ** 20)});
window.__call = {pending: true};
window.addEventListener('pageshow', (e) => { if (e.persisted) window.__restored = true; });
window.__TOLVI__.core.invoke(cmd, args).then(
    (v) => { window.__call = {ok: v === undefined ? null : v}; },
    (e) => { window.__call = {error: String(e)}; });
location = away;
return null;
"""

# Posts a body of `mib` MiB to the transport, with the page's own key or a
# made-up one, a moment after the script has returned: the outcome lands in
# window.__big, and the page then fetches `report` to say it is there.
BIG_BODY_SCRIPT = """
const [cmd, mib, ownKey, report] = arguments;
const ipc = 'tolvi-ipc://localhost';
window.__big = {pending: true};
const reported = () => fetch(report, {mode: 'no-cors', cache: 'no-store'}).catch(() => {});
setTimeout(() => {
  const body = '{"a":"' + 'a'.repeat(mib * 2 ** 20) + '"}';
  (ownKey ? fetch(ipc + '/.invoke-key', {cache: 'no-store'}).then((r) => r.text())
          : Promise.resolve('0123456789abcdef0123456789abcdef'))
    .then((key) => {
      const t0 = performance.now();
      return fetch(ipc + '/' + cmd, {method: 'POST', body, cache: 'no-store',
          headers: {'Content-Type': 'application/json', 'Tolvi-Invoke-Key': key,
                    'Tolvi-Command': cmd}})
        .then((r) => r.text().then((t) => {
          window.__big = {status: r.status, text: r.ok ? t : JSON.parse(t),
                          ms: performance.now() - t0};
        }));
    })
    .catch((e) => { window.__big = {failed: String(e)}; })
    .then(reported);
}, 200);
return null;
"""


class Page(access_test.Page):
    """access_test's pages; "/reported" sets `reported`."""

    reported = threading.Event()

    def do_GET(self):
        if self.path.startswith("/reported"):
            Page.reported.set()
        super().do_GET()


class WindowCase(unittest.TestCase):
    """One program run in a rig of its own for the class, with the pages."""

    rig_options = {}

    @classmethod
    def setUpClass(cls):
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
        cls.folder = tempfile.mkdtemp(prefix="tolvi-calls-e2e-")
        tls = make_certificate(cls.folder, [SERVICE.partition(":")[0], OTHER_HOST])
        cls.server = access_test.serve(HTTPS_PORT, tls, Page)
        cls.rig = Rig(PROGRAM, **cls.rig_options)
        cls.rig.__enter__()
        cls.session = cls.rig.start_program()

    @classmethod
    def tearDownClass(cls):
        cls.session.quit()
        cls.rig.__exit__(None, None, None)
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def open(self, url):
        self.session.navigate(url)
        self.wait_for_url(url)

    def wait_for_url(self, url, timeout=30):
        self.session.wait_for(lambda: self.session.url() == url and
                              self.session.ready_state() == "complete", timeout=timeout)

    def call_all(self, calls, wait_ms=3000):
        got = self.session.execute_async(CALLS_SCRIPT, [list(c) for c in calls], wait_ms,
                                         timeout=wait_ms / 1000 + 20)
        self.assertIsInstance(got, list, "page has no page API: %r" % (got,))
        return dict(zip([c[0] for c in calls], got))

    def wait_for_page_value(self, name, timeout):
        """window[name] once it is no longer pending, and the seconds it took."""
        t0 = time.monotonic()
        script = "return window.%s || null;" % name
        self.session.wait_for(lambda: "pending" not in (self.session.execute(script) or {}),
                              timeout=timeout)
        return self.session.execute(script), time.monotonic() - t0

    def leave_during_call(self, url, cmd, args, pad_mib=0):
        """The outcome of a call in flight while `url` is left and restored."""
        self.open(url)
        self.session.execute(LEAVE_DURING_CALL_SCRIPT, cmd, args, OTHER_PAGE, pad_mib)
        self.wait_for_url(OTHER_PAGE)
        self.session.call("POST", "/back", {})
        self.wait_for_url(url)
        self.assertTrue(self.session.execute("return window.__restored === true;"),
                        "the page was not restored from the back-forward cache")
        outcome, took = self.wait_for_page_value("__call", timeout=8)
        print("%s after a restore: %r within %.1f s" % (cmd, outcome, took))
        return outcome


@unittest.skipUnless(ADDRESS and PROGRAM, "runs inside netns_run.py with TOLVI_PROGRAM set")
class PageCalls(WindowCase):
    def test_a_call_in_flight_settles_after_a_back_forward_restore(self):
        for cmd, args in (("find_scanners", {"timeoutMs": 3000}), ("get_settings", None)):
            with self.subTest(cmd=cmd):
                outcome = self.leave_during_call(LOCAL_PAGE, cmd, args)
                if "error" in outcome:
                    self.assertEqual(outcome["error"], LOST)
                # The restored page's own calls work.
                self.assertIn("ok", self.call_all([("get_settings", None)])["get_settings"])

    def test_calls_settle_under_a_policy_that_blocks_connections(self):
        calls = [("plugin:path|resolve_directory", {"directory": "home"}), ("get_settings", None)]
        for policy in ("connect-src 'self'", "default-src 'none'; script-src 'unsafe-inline'"):
            with self.subTest(policy=policy):
                self.open(SERVICE_PAGE + "?" + urllib.parse.urlencode({"csp": policy}))
                t0 = time.monotonic()
                answers = self.call_all(calls, wait_ms=3000)
                print("under %r: answered in %.2f s" % (policy, time.monotonic() - t0))
                self.assertEqual(answers, {name: {"error": BLOCKED} for name, _ in calls})

    def test_a_lost_call_is_told_apart_from_a_blocked_one(self):
        # Only an enforced connect-src (or default-src) violation of the
        # transport, seen for the call, blocks it: not a report-only policy,
        # not an image from the transport that img-src blocks.
        resolve = ("plugin:path|resolve_directory", {"directory": "home"})
        image = "tolvi-ipc://localhost/x.png"
        for query, violation in (({"csp-report-only": "connect-src 'self'"},
                                  ["connect-src", "report", "tolvi-ipc://localhost"]),
                                 ({"csp": "img-src 'none'", "img": image},
                                  ["img-src", "enforce", image])):
            with self.subTest(query=query):
                url = SERVICE_PAGE + "?" + urllib.parse.urlencode(query)
                self.open(url)
                self.assertIn("ok", self.call_all([resolve])[resolve[0]])
                seen = self.session.execute("return window.__violations;")
                self.assertIn(violation, [[d, p, u[:len(violation[2])]] for d, p, u in seen])
                outcome = self.leave_during_call(url, *resolve, pad_mib=64)
                self.assertEqual(outcome, {"error": LOST})
                self.assertIn("ok", self.call_all([resolve])[resolve[0]])

    def test_a_refused_call_gets_the_refusal_whatever_its_body(self):
        lone = {"x": "\ud800"}
        for url in (OTHER_PAGE, SERVICE_PAGE):
            with self.subTest(url=url):
                self.open(url)
                self.assertEqual(self.call_all([("get_settings", lone)])["get_settings"],
                                 {"error": refusal("get_settings")})
                # A Blob body makes the engine fail as it hands the body over:
                # a refused call's body is never touched.
                bodies = [["text", "not json{"], ["text", '{"x":"\\ud800"}'], ["text", ""],
                          ["blob", "{}"], ["params", "a=1"]]
                got = self.session.execute_async(BODIES_SCRIPT, "get_settings", bodies, True,
                                                 timeout=30)
                self.assertEqual(got, [[400, refusal("get_settings")]] * len(bodies))

    def test_lone_surrogate_escapes_are_read_as_replacement_characters(self):
        self.open(LOCAL_PAGE)
        self.assertIn("ok", self.call_all([("get_settings", {"x": "\ud800"})])["get_settings"])
        settings = {"setupDone": False, "scannerName": "a\udc00b\ud83d",
                    "scannerUrl": "\ud83d\ude00", "inboxFolder": ""}
        self.assertEqual(self.call_all([("save_settings", {"settings": settings})]),
                         {"save_settings": {"ok": None}})
        saved = self.call_all([("get_settings", None)])["get_settings"]["ok"]
        self.assertEqual((saved["scannerName"], saved["scannerUrl"]),
                         ("a\ufffdb\ufffd", "\U0001f600"))

    def test_bodies_of_every_kind_are_read(self):
        self.open(LOCAL_PAGE)
        got = self.session.execute_async(BODIES_SCRIPT, "plugin:path|basename", [
            ["bytes", '{"path":"a/\u00e9"}'], ["text", '{"path":"a/\\udfff"}'],
            ["params", "a=1"], ["form", "{}"], ["bytes", ""]], False, timeout=30)
        self.assertIsInstance(got, list, got)
        self.assertEqual(got[:2], [[200, "\u00e9"], [200, "\ufffd"]])
        self.assertEqual(got[2:], [[400, "the page call's arguments are not JSON"]] * 3)

    def test_a_call_waiting_on_a_blocked_key_request_is_blocked(self):
        # The one violation comes for the shared key request; a call started
        # after it, waiting on that same request, is blocked as well.
        self.open(SERVICE_PAGE + "?" + urllib.parse.urlencode({"csp": "connect-src 'self'"}))
        got = self.session.execute_async("""
            const done = arguments[0];
            const outcomes = [];
            const call = () => window.__TOLVI__.core.invoke('plugin:app|version').then(
                (v) => ({ok: v}), (e) => ({error: String(e)}));
            let second = null;
            addEventListener('securitypolicyviolation', () => { second = second || call(); },
                             true);
            call().then((first) => Promise.resolve(second).then((s) => done([first, s])));
            """, timeout=20)
        self.assertEqual(got, [{"error": BLOCKED}] * 2)

    def big_body(self, cmd, mib, own_key, timeout=120):
        """Posts the body; its outcome, and the longest a window query took
        until the outcome came (the program's own thread answers it)."""
        Page.reported.clear()
        self.session.execute(BIG_BODY_SCRIPT, cmd, mib, own_key,
                             "https://%s/reported" % OTHER_HOST)
        worst, deadline = 0.0, time.monotonic() + timeout
        while not Page.reported.is_set():
            self.assertLess(time.monotonic(), deadline, "no answer to a %d MiB body" % mib)
            t0 = time.monotonic()
            self.session.window_rect()
            worst = max(worst, time.monotonic() - t0)
            time.sleep(0.05)
        return self.session.execute("return window.__big;"), worst

    def test_large_bodies_leave_the_window_responsive_and_refused_ones_stay_unread(self):
        # A body sent with a made-up key is refused unread, so the window's
        # slowest answer meanwhile is what the engine's own hand-over of the
        # body costs; ours may add well under a second to a refused body and
        # a little more to an allowed one, which is read and parsed. The
        # 300 MiB bodies go twice each, one early and one late (the page's
        # garbage grows with each), and the faster of each pair counts: other
        # tests may be running beside this one.
        self.open(OTHER_PAGE)
        outcome, engine = self.big_body("get_settings", 100, False)
        self.assertEqual(outcome.get("text"), refusal("get_settings"))
        outcome, refused = self.big_body("get_settings", 100, True)
        self.assertEqual(outcome.get("text"), refusal("get_settings"))
        times = {False: [], True: []}
        for own_key in (True, False, False, True):
            outcome, _ = self.big_body("get_settings", 300, own_key)
            self.assertEqual(outcome.get("text"), refusal("get_settings"), own_key)
            times[own_key].append(outcome["ms"] / 1000)
        # save_settings reads its arguments (and refuses these unsaved).
        self.open(LOCAL_PAGE)
        outcome, allowed = self.big_body("save_settings", 100, True)
        self.assertEqual(outcome.get("status"), 400, outcome.get("failed"))
        self.assertTrue(outcome.get("text", "").startswith("invalid args `settings`"), outcome)
        print("slowest window query while 100 MiB arrive: %.2f s refused unread (made-up key), "
              "%.2f s refused (the page's key), %.2f s allowed (local page, in %.2f s); "
              "300 MiB refused in %s s with the page's key, %s s with a made-up key"
              % (engine, refused, allowed, outcome["ms"] / 1000,
                 "/".join("%.2f" % t for t in times[True]),
                 "/".join("%.2f" % t for t in times[False])))
        self.assertLess(refused, engine + 1.0)
        self.assertLess(allowed, engine + 1.5)
        self.assertLess(min(times[True]), 1.5 * min(times[False]) + 1.0)

    def faster_of_two(self, page, cmd, answers, mib=100):
        """The faster answer to a `mib` MiB body with the page's key and with a
        made-up one (sent own, made-up, made-up, own); `answers` maps each
        kind of key to the answer's [status, text] (None: any text)."""
        self.open(page)
        times = {False: [], True: []}
        for own_key in (True, False, False, True):
            outcome, _ = self.big_body(cmd, mib, own_key)
            status, text = answers[own_key]
            self.assertEqual(outcome.get("status"), status, outcome.get("failed"))
            if text is not None:
                self.assertEqual(outcome.get("text"), text)
            times[own_key].append(outcome["ms"] / 1000)
        print("%s, %d MiB from %s: answered in %s s with the page's key, %s s with a made-up key"
              % (cmd, mib, page, "/".join("%.2f" % t for t in times[True]),
                 "/".join("%.2f" % t for t in times[False])))
        return min(times[True]), min(times[False])

    def test_a_body_that_no_handler_takes_is_not_read(self):
        # The channel-data fetch name passes the access rules for every page,
        # but no family takes it.
        own, made_up = self.faster_of_two(OTHER_PAGE, CHANNEL_FETCH, {
            True: [400, "Command fetch not found"], False: [400, refusal(CHANNEL_FETCH)]})
        self.assertLess(own, 1.3 * made_up + 1.0)

    def test_an_admitted_large_argument_is_read_at_the_engines_pace(self):
        # save_settings reads its arguments, and refuses these unsaved.
        own, made_up = self.faster_of_two(LOCAL_PAGE, "save_settings", {
            True: [400, None], False: [400, refusal("save_settings")]})
        self.assertLess(own, 1.3 * made_up + 1.5)


@unittest.skipUnless(ADDRESS and PROGRAM, "runs inside netns_run.py with TOLVI_PROGRAM set")
class BlobBodies(WindowCase):
    """The engine fails as it hands a Blob body (a File's) over to the window;
    no page may end the program with one."""

    rig_options = {"record_exit_code": True}

    def bodies(self, cmd, bodies, raw):
        try:
            return self.session.execute_async(BODIES_SCRIPT, cmd, bodies, raw, timeout=30)
        except WebDriverError as e:
            self.fail("no answer (%s); the program's exit code: %s" % (e, self.exit_code()))

    def exit_code(self):
        try:
            return self.rig.wait_exit_code(timeout=5)
        except TimeoutError:
            return None

    def assert_alive(self):
        self.assertFalse(os.path.exists(self.rig.exit_code_file),
                         "the program ended with exit code %s" % self.exit_code())
        self.session.window_rect()

    def test_no_page_ends_the_program_with_a_blob_or_file_body(self):
        # Straight through the engine's fetch, and through the page's.
        kinds = [["blob", "{}"], ["file", "{}"], ["request", "{}"]]
        for url in (OTHER_PAGE, SERVICE_PAGE):
            for raw in (True, False):
                with self.subTest(url=url, raw=raw):
                    self.open(url)
                    self.assertEqual(self.bodies(CHANNEL_FETCH, kinds, raw),
                                     [[400, "Command fetch not found"]] * len(kinds))
                    self.assert_alive()

    def test_the_page_fetch_sends_blob_and_file_bodies_as_bytes(self):
        # A call that takes its arguments gets them, whichever frame made the
        # body; a FormData goes as its multipart text, which is no JSON.
        body = '{"path":"a/b"}'
        kinds = ["blob", "request", "frame-blob", "frame-request", "xhr-blob"]
        forms = ["file", "frame-file", "xhr-file"]
        for url in (LOCAL_PAGE, SERVICE_PAGE):
            with self.subTest(url=url):
                self.open(url)
                got = self.bodies("plugin:path|basename", [[k, body] for k in kinds + forms],
                                  False)
                self.assertEqual(got, [[200, "b"]] * len(kinds) +
                                 [[400, "the page call's arguments are not JSON"]] * len(forms))
                self.assert_alive()

    def test_program_calls_that_take_no_arguments_are_answered_unread(self):
        # From the local page, through the engine's own fetch and
        # XMLHttpRequest: a program command that takes no arguments, and a
        # name the program does not know.
        kinds = [["blob", "{}"], ["file", "{}"], ["xhr-file", "{}"], ["request", "{}"]]
        self.open(LOCAL_PAGE)
        for cmd, answer in (("get_settings", None), ("list_inbox", None),
                            ("no_such_command", [400, "Command no_such_command not found"])):
            with self.subTest(cmd=cmd):
                got = self.bodies(cmd, kinds, True)
                if answer is None:
                    answer = [200 if cmd == "get_settings" else 400, got[0][1]]
                self.assertEqual(got, [answer] * len(kinds))
                self.assert_alive()

    def test_the_page_fetch_behaves_as_the_engines_own(self):
        self.open(SERVICE_PAGE)
        got = self.session.execute_async("""
            const done = arguments[0];
            const ipc = 'tolvi-ipc://localhost';
            const outcome = (p) => p.then((r) => 'resolved ' + r.status,
                                          (e) => e.constructor.name);
            // A URL that names the web first and the transport after.
            let n = 0;
            const shifty = {toString: () => (n++ ? ipc + '/plugin:path|basename'
                                                 : location.origin + '/app/x')};
            fetch(ipc + '/.invoke-key', {cache: 'no-store'}).then((r) => r.text()).then((key) =>
              Promise.all([
                outcome(fetch.call({}, '/app/x')),
                outcome(fetch.call({}, ipc + '/.invoke-key')),
                outcome(fetch('/app/x')),
                outcome(fetch(shifty, {method: 'POST', body: new Blob(['{"path":"a/b"}']),
                                       headers: {'Tolvi-Command': 'plugin:path|basename',
                                                 'Tolvi-Invoke-Key': key}})),
              ])).then((r) => done([fetch.length, fetch.name, n].concat(r)));
            """, timeout=20)
        self.assertEqual(got[:3], [1, "fetch", 1])
        self.assertEqual(got[3:5], ["TypeError", "TypeError"])
        self.assertTrue(got[5].startswith("resolved "), got)
        self.assertTrue(got[6].startswith("resolved "), got)
        self.assert_alive()


if __name__ == "__main__":
    unittest.main()
