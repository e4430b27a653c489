"""The real window: title, sizes, the local page, page calls, return to setup."""

import http.server
import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig import Rig, WebDriverError, program_test_case  # noqa: E402

PROGRAM = os.environ.get("TOLVI_PROGRAM", "")
LOCAL_PAGE = "tolvi://localhost/index.html"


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

    def test_open_setup_navigates_and_answers_null(self):
        # The answer races the page's own unload; when it arrives it is null.
        try:
            self.assertEqual(self.s.invoke("open_setup"), {"ok": None})
        except WebDriverError as e:
            self.assertIn("unload", str(e))
        self.s.wait_for(lambda: self.s.url() == LOCAL_PAGE + "?setup=1")
        self.s.wait_for(lambda: self.s.ready_state() == "complete")
        self.assertEqual(self.s.execute("return location.search;"), "?setup=1")
        # The new page load has its own key and can call at once.
        self.assertIn("ok", self.s.invoke("get_settings"))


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
            finally:
                s.quit()


if __name__ == "__main__":
    unittest.main()
