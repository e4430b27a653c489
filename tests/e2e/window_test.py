"""The real window: title, sizes, the local page, page calls, return to setup."""

import http.server
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig import Rig, WebDriverError, program_test_case  # noqa: E402

PROGRAM = os.environ.get("TOLVI_PROGRAM", "")
LOCAL_PAGE = "tolvi://localhost/index.html"
CALL_LOST = "the call got no answer: its page was left while the call was on its way"


class WindowTest(program_test_case(PROGRAM)):
    def setUp(self):
        if self.s.url() != LOCAL_PAGE:
            self.s.navigate(LOCAL_PAGE)

    def test_window_title_and_sizes(self):
        # The window's own title, not the page's.
        self.assertIn("Tolvi", self.rig.window_titles())
        rect = self.s.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (1280, 820))
        self.s.set_window_rect(640, 400)
        rect = self.s.window_rect()
        self.assertGreaterEqual(rect["width"], 900)
        self.assertGreaterEqual(rect["height"], 600)
        self.s.set_window_rect(1600, 1000)
        rect = self.s.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (1600, 1000))
        self.s.set_window_rect(1280, 820)

    def test_relative_icon_reference_resolves_to_the_asset(self):
        got = self.s.execute_async("""
            const done = arguments[0];
            fetch('icon.png').then(async (r) => done([r.url, r.status,
                r.headers.get('Content-Type'), new Uint8Array(await r.arrayBuffer()).slice(1, 4)
                .reduce((s, c) => s + String.fromCharCode(c), '')]), (e) => done(String(e)));""")
        self.assertEqual(got, ["tolvi://localhost/icon.png", 200, "image/png", "PNG"])

    def test_window_shows_the_default_icon(self):
        self.assertTrue(self.rig.window_has_icon("Tolvi"))

    def test_page_comes_from_the_local_origin(self):
        self.assertEqual(self.s.url(), LOCAL_PAGE)
        self.assertEqual(self.s.execute("return location.origin;"), "tolvi://localhost")

    def test_get_settings_from_the_page(self):
        reply = self.s.invoke("get_settings")
        self.assertIn("ok", reply)
        self.assertEqual(reply["ok"]["setupDone"], False)

    def test_unknown_names_are_not_found_as_sent(self):
        for name in ["xyz", "Get_settings", "scan ", "plugin:menu|new"]:
            want = "Command %s not found" % name.split("|")[-1]
            self.assertEqual(self.s.invoke(name), {"error": want}, name)
        self.assertEqual(self.s.invoke("plugin:window|close"),
                         {"error": "Command plugin:window|close not allowed by ACL"})

    def test_task_answer_from_a_worker_reaches_the_page(self):
        # scanner_caps is a task: its argument is refused on a runtime worker.
        want = ("invalid args `baseUrl` for command `scanner_caps`: "
                "command scanner_caps missing required key baseUrl")
        replies = self.s.execute_async("""
            const done = arguments[0];
            const invoke = window.__TOLVI__.core.invoke;
            const settle = (p) => p.then((v) => ({ok: v}), (e) => ({error: String(e)}));
            Promise.all([settle(invoke('scanner_caps', {})), settle(invoke('get_settings')),
                         settle(invoke('scanner_caps'))]).then(done);""")
        self.assertEqual(replies[0], {"error": want})
        self.assertIn("ok", replies[1])
        self.assertEqual(replies[2], {"error": want})

    def test_builtin_family_answers(self):
        reply = self.s.invoke("plugin:path|resolve_directory", {"directory": "home"})
        self.assertEqual(reply, {"ok": self.rig.home})

    def test_dialog_api_and_alert_replacement_are_present(self):
        kinds = self.s.execute("""
            const d = window.__TOLVI__.dialog;
            return [typeof d.open, typeof d.save, typeof d.message, typeof d.ask,
                    typeof d.confirm, Object.isFrozen(d),
                    /native code/.test(String(window.alert)),
                    /native code/.test(String(window.confirm))];""")
        self.assertEqual(kinds, ["function"] * 5 + [True, False, False])

    def test_frames_get_no_page_api(self):
        got = self.s.execute_async("""
            const done = arguments[0];
            const f = document.createElement('iframe');
            f.onload = () => done([typeof f.contentWindow.__TOLVI__,
                                   typeof f.contentWindow.fetch]);
            f.src = 'tolvi://localhost/index.html';
            document.body.appendChild(f);""")
        self.assertEqual(got, ["undefined", "function"])

    def test_a_local_file_never_replaces_the_page(self):
        # What a file dropped onto the window would load. The refused load
        # never finishes, so the driver gives up on it after its page-load time.
        self.s.call("POST", "/timeouts", {"pageLoad": 2000})
        try:
            self.s.call("POST", "/url", {"url": "file:///etc/hostname"}, timeout=20)
        except WebDriverError:
            pass
        finally:
            self.s.call("POST", "/timeouts", {"pageLoad": 300000})
        self.assertEqual(self.s.url(), LOCAL_PAGE)
        self.assertIn("ok", self.s.invoke("get_settings"))

    def test_open_setup_navigates_and_answers_null(self):
        # The answer races the page's own unload: it is null when it arrives
        # first, and the page API's "lost" rejection when the new load wins.
        try:
            self.assertIn(self.s.invoke("open_setup"), [{"ok": None}, {"error": CALL_LOST}])
        except WebDriverError as e:
            self.assertIn("unload", str(e))
        self.s.wait_for(lambda: self.s.url() == LOCAL_PAGE + "?setup=1")
        self.s.wait_for(lambda: self.s.ready_state() == "complete")
        self.assertEqual(self.s.execute("return location.search;"), "?setup=1")
        # The new page load has its own key and can call at once.
        self.assertIn("ok", self.s.invoke("get_settings"))


BIG = 100 * 1024 * 1024


class BigReplyTest(program_test_case(PROGRAM)):
    """A 100 MB Inbox file reaches the page whole, as a response body."""

    @classmethod
    def prepare_home(cls, rig):
        inbox = os.path.join(rig.home, "Inbox")
        os.makedirs(inbox)
        pattern = bytes(range(251)) * (BIG // 251 + 1)
        big = os.path.join(inbox, "big.pdf")
        with open(big, "wb") as f:
            f.write(pattern[:BIG])
        # Files still being written are not listed: make it an old one.
        os.utime(big, (time.time() - 3600, time.time() - 3600))
        rig.write_settings({"setupDone": False, "scannerName": "", "scannerUrl": "",
                            "inboxFolder": inbox})

    def test_hundred_megabyte_reply_arrives_intact(self):
        got = self.s.execute_async("""
            const done = arguments[0];
            const invoke = window.__TOLVI__.core.invoke;
            const bytes = (b64) => Array.from(atob(b64), (c) => c.charCodeAt(0));
            invoke('list_inbox').then((list) => {
              const entry = list.find((e) => e.name === 'big.pdf');
              return invoke('read_inbox_file', {path: entry.path});
            }).then((b64) => {
              // 3 bytes per 4 characters: check the length, both ends and the middle.
              const mid = 4 * 8738133;
              done({length: b64.length, head: bytes(b64.slice(0, 8)),
                    middle: bytes(b64.slice(mid, mid + 8)), tail: bytes(b64.slice(-8))});
            }, (e) => done({error: String(e)}));""", timeout=120)
        self.assertNotIn("error", got)
        self.assertEqual(got["length"], 4 * ((BIG + 2) // 3))
        self.assertEqual(got["head"], list(range(6)))
        start = 3 * 8738133
        self.assertEqual(got["middle"], [(start + i) % 251 for i in range(6)])
        # 104857600 = 3 * 34952533 + 1: the last group holds one byte and "==".
        self.assertEqual(got["tail"], [(BIG - 4 + i) % 251 for i in range(4)])


class _Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<!doctype html><title>remote</title><p>remote page</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class OtherPagesTest(program_test_case(PROGRAM)):
    """A page that is not the embedded assets' gets the page API but no rights,
    and cannot borrow the key of the local page it replaced."""

    @classmethod
    def setUpClass(cls):
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Page)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.server.shutdown()
        cls.server.server_close()

    def test_remote_page_is_refused_and_old_key_is_dead(self):
        s = self.s
        s.navigate(LOCAL_PAGE)
        old_key = s.execute_async("""
            const done = arguments[0];
            fetch('tolvi-ipc://localhost/.invoke-key').then(r => r.text()).then(done,
                  () => done(null));""")
        self.assertTrue(old_key)
        remote = "http://127.0.0.1:%d/page" % self.server.server_address[1]
        s.navigate(remote)
        s.wait_for(lambda: s.url() == remote)
        self.assertEqual(s.invoke("get_settings"),
                         {"error": "Command get_settings not allowed by ACL"})
        self.assertEqual(s.invoke("plugin:dialog|open"),
                         {"error": "Command plugin:dialog|open not allowed by ACL"})
        # The replaced local page's key: the call is dropped, never answered.
        outcome = s.execute_async("""
            const [key, done] = arguments;
            fetch('tolvi-ipc://localhost/get_settings', {method: 'POST', body: '{}',
                  headers: {'Content-Type': 'application/json', 'Tolvi-Invoke-Key': key,
                            'Tolvi-Command': 'get_settings'}})
              .then(r => r.text().then(t => done('answered ' + r.status + ' ' + t)),
                    () => done('dropped'));""", old_key)
        self.assertEqual(outcome, "dropped")


    def test_local_page_restored_by_going_back_can_call(self):
        s = self.s
        s.navigate(LOCAL_PAGE)
        self.assertIn("ok", s.invoke("get_settings"))
        remote = "http://127.0.0.1:%d/other" % self.server.server_address[1]
        s.navigate(remote)
        s.wait_for(lambda: s.url() == remote)
        s.execute("history.back();")
        s.wait_for(lambda: s.url() == LOCAL_PAGE and s.ready_state() == "complete")
        self.assertIn("ok", s.invoke("get_settings", timeout=10))


class PageCloseTest(unittest.TestCase):
    def test_script_cannot_close_the_window(self):
        # With one history entry the engine would let script close the window;
        # only the user closes it.
        with Rig(PROGRAM) as rig:
            s = rig.start_program()
            try:
                self.assertEqual(s.execute("window.close(); return history.length;"), 1)
                time.sleep(1)
                self.assertIn("Tolvi", rig.window_titles())
                self.assertIn("ok", s.invoke("get_settings"))
            finally:
                s.quit()


class DialogSeamTest(unittest.TestCase):
    def test_folder_dialog_answers_through_the_test_seam(self):
        with Rig(PROGRAM, env={"TOLVI_TEST_DIALOG_ANSWER": "/tmp/chosen"}) as rig:
            s = rig.start_program()
            try:
                got = s.execute_async("""
                    const done = arguments[0];
                    const o = {directory: true, title: 'Inbox'};
                    __TOLVI__.dialog.open(o).then(p => done([p, Object.isFrozen(o)]),
                                                  e => done(['error', String(e)]));""")
                self.assertEqual(got, ["/tmp/chosen", True])
                self.assertEqual(s.invoke("plugin:dialog|message", {"message": "hi"}),
                                 {"ok": True})
                # alert returns at once; confirm gives a promise of the choice.
                got = s.execute_async("""
                    const done = arguments[0];
                    const a = alert('hello');
                    const c = confirm('sure?');
                    c.then((v) => done([a === undefined, c instanceof Promise, v]));""")
                self.assertEqual(got, [True, True, True])
            finally:
                s.quit()

    def test_folder_whose_name_is_not_utf8_does_not_end_the_window(self):
        # The byte 0xE9 alone (Latin-1 "é") as a folder name on disk.
        with Rig(PROGRAM, env={"TOLVI_TEST_DIALOG_ANSWER": "/tmp/caf\udce9"}) as rig:
            s = rig.start_program()
            try:
                got = s.execute_async("""
                    const done = arguments[0];
                    __TOLVI__.dialog.open({directory: true}).then((p) => done(p),
                                                                  (e) => done(['error', String(e)]));""")
                self.assertEqual(got, "/tmp/caf\ufffd")
                self.assertIn("ok", s.invoke("get_settings"))
            finally:
                s.quit()


if __name__ == "__main__":
    unittest.main()
