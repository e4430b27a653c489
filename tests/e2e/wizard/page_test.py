#!/usr/bin/env python3
"""The setup wizard page in WebKitGTK with a stand-in page API.

The page is served from loopback with a scripted `__TOLVI__` put in front of its own script: every
command call stays pending until the test answers it, so the tests can check each argument object as
the page sends it (key order included) and the page's drawing before and after each answer.

    page_test.py UI_DIR OUT_DIR
"""

import base64
import http.server
import json
import os
import subprocess
import sys
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.dirname(HERE)]
from page import Page  # noqa: E402
from rig import Rig  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"

UI_DIR = OUT_DIR = None

MOCK = r"""<script>
(() => {
  const pending = [];
  const log = [];
  function call(name, args) {
    return new Promise((resolve, reject) => {
      const text = JSON.stringify(args === undefined ? null : args);
      log.push({ name, args: text });
      pending.push({ name, args: text, resolve, reject });
    });
  }
  window.__TOLVI__ = {
    core: { invoke: (name, args) => call(name, args) },
    dialog: { open: (options) => call("dialog.open", options) },
  };
  window.__MOCK__ = {
    log,
    pending: () => pending.map((p) => p.name),
    answer(name, ok, value, args) {
      const i = pending.findIndex((p) => p.name === name && (args === null || p.args === args));
      if (i < 0) return false;
      const [p] = pending.splice(i, 1);
      if (ok) p.resolve(value); else p.reject(value);
      return true;
    },
  };
})();
</script>
"""

# A 1 x 1 JPEG.
TINY_JPEG = ("/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP/////////////////////////////////////////////"
             "/////////////////////////////////////////wgALCAABAAEBAREA/8QAFBABAAAAAAAAAAAAAAAA"
             "AAAAAP/aAAgBAQABPxA=")


def page_jpeg():
    """A page-sized JPEG for the preview, so that the screenshots show one."""
    try:
        out = subprocess.run(
            ["convert", "-size", "850x1100", "xc:white", "-fill", "#1b2a44",
             "-draw", "rectangle 80,80 770,150", "-fill", "#9aa6bd",
             "-draw", "rectangle 80,220 700,240", "-draw", "rectangle 80,280 740,300",
             "-draw", "rectangle 80,340 620,360", "jpg:-"],
            capture_output=True, timeout=30, check=True).stdout
        return base64.b64encode(out).decode()
    except (OSError, subprocess.SubprocessError):
        return TINY_JPEG


JPEG = page_jpeg()

DEFAULTS = {"setupDone": False, "scannerName": "", "scannerUrl": "", "inboxFolder": ""}
CAPS = {"makeModel": "Acme", "flatbed": True, "feeder": True, "duplex": False,
        "maxWidth": 2550, "maxHeight": 4200}
NO_FEEDER = dict(CAPS, feeder=False)


class Site(http.server.ThreadingHTTPServer):
    """index.html with the stand-in API, icon.png, and /app/ as the remote start page."""

    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.server_address[1]}"
        threading.Thread(target=self.serve_forever, daemon=True).start()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/index.html":
            with open(os.path.join(UI_DIR, "index.html"), encoding="utf-8") as f:
                page = f.read()
            page = page.replace("@TOLVI_REMOTE_START_PAGE@", self.server.origin + "/app/")
            body, kind = page.replace("<head>", "<head>" + MOCK, 1).encode(), "text/html"
        elif path == "/icon.png" and os.path.exists(os.path.join(UI_DIR, "icon.png")):
            with open(os.path.join(UI_DIR, "icon.png"), "rb") as f:
                body, kind = f.read(), "image/png"
        elif path == "/app/":
            body, kind = b"<!DOCTYPE html><title>Remote</title><p>remote start page", "text/html"
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", kind + "; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class WizardPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = Site()
        cls.rig = Rig(MINIBROWSER).__enter__()
        try:
            cls.session = cls.rig.start_program()
            cls.session.set_window_rect(1280, 820)
        except BaseException:
            cls.rig.__exit__(None, None, None)
            raise
        cls.b = Page(cls.session)

    @classmethod
    def tearDownClass(cls):
        cls.session.quit()
        cls.rig.__exit__(None, None, None)
        cls.site.shutdown()

    # --- the stand-in API ---
    def call(self, name):
        """Waits for a pending call of `name` and returns its argument object as JSON text."""
        self.b.wait("return __MOCK__.pending().includes(arguments[0])", name, what=f"call {name}")
        return self.b.js("return __MOCK__.log.filter(c => c.name === arguments[0]).pop().args", name)

    def answer(self, name, value, args=None):
        """Answers the oldest pending call of `name` (of those sent with `args`, if given)."""
        self.call(name)
        self.assertTrue(self.b.js("return __MOCK__.answer(arguments[0], true, arguments[1],"
                                  " arguments[2])", name, value, args))

    def reject(self, name, text):
        self.call(name)
        self.assertTrue(self.b.js("return __MOCK__.answer(arguments[0], false, arguments[1],"
                                  " null)", name, text))

    def calls(self, name):
        return self.b.js("return __MOCK__.log.filter(c => c.name === arguments[0]).length", name)

    def settle(self):
        """Lets the page's promise reactions run."""
        self.b.js("return 0")

    # --- the page ---
    def load(self, settings=None, query=""):
        self.b.get(self.site.origin + "/index.html" + query)
        self.answer("get_settings", dict(DEFAULTS, **(settings or {})))

    def shot(self, name):
        self.b.shot(os.path.join(OUT_DIR, name))

    def wait_remote(self):
        self.b.wait("return document.title === 'Remote' && location.pathname === '/app/'",
                    what="the remote start page")

    def to_step2(self, found, caps_ok=True, caps=CAPS, settings=None):
        self.load(settings)
        self.b.on_step("Welcome to Tolvi Desktop")
        self.b.click("#start")
        self.answer("find_scanners", found)
        if found:
            if caps_ok:
                self.answer("scanner_caps", caps)
            else:
                self.reject("scanner_caps", "caps failed")
        self.b.wait("return !document.getElementById('searching')", what="the search's end")

    # --- tests ---
    def test_boot_follows_setup_done_and_the_setup_query(self):
        cases = [  # setupDone, query, wizard shown
            (False, "", True), (False, "?setup=0", True), (True, "", False),
            (True, "?setup=1", True), (True, "?setup=0", False), (True, "?setup=true", False),
            (True, "?setup=", False), (True, "?x=1&setup=1", True), (True, "?setup=1x", False),
            (True, "?setup=01", False),
        ]
        for done, query, wizard in cases:
            with self.subTest(done=done, query=query):
                self.load({"setupDone": done}, query)
                if wizard:
                    self.b.on_step("Welcome to Tolvi Desktop")
                else:
                    self.wait_remote()

    def test_welcome_texts(self):
        self.load()
        self.b.on_step("Welcome to Tolvi Desktop")
        self.assertEqual(self.b.js("return document.title"), "Tolvi Desktop — Setup")
        self.assertEqual(self.b.text("header h1"), "Tolvi Desktop — Setup")
        self.assertEqual(self.b.js("return document.querySelector('header img')"
                                   ".getAttribute('src')"), "icon.png")
        self.assertEqual(self.b.js("return [...document.querySelectorAll('#card li')]"
                                   ".map(l => l.textContent)"), [
            "📡 Find your scanner — any printer or scanner on your Wi-Fi or network, any brand",
            "📥 Inbox folder — files your printer's own Scan button saves show up in Tolvi by "
            "themselves",
            "🔒 Nothing is uploaded until you choose to save it in Tolvi"])
        self.assertEqual(self.b.text("#card p.muted"), "No printer here, or don't want to scan? "
                         "You can skip any step and still use Tolvi normally.")
        self.assertEqual(self.b.text("#start"), "Get started ›")
        self.assertFalse(self.b.exists("#back"))

    def test_first_run_walk_through(self):
        self.load()
        self.b.on_step("Welcome to Tolvi Desktop")
        self.shot("page-step-1.png")
        self.b.click("#start")

        # The first visit searches by itself.
        self.assertEqual(self.call("find_scanners"), '{"timeoutMs":5000}')
        self.b.on_step("Find your scanner")
        self.assertEqual(self.b.text("#searching"), "Looking for scanners on your network…")
        self.assertTrue(self.b.exists("#searching .spinner"))
        self.assertTrue(self.b.disabled("#again"))
        self.answer("find_scanners", [{"name": "Office <b>&", "baseUrl": "http://a/eSCL"},
                                      {"name": "Second", "baseUrl": "http://b/eSCL"}])
        # A quiet pick of the first: its failure shows nowhere.
        self.assertEqual(self.call("scanner_caps"), '{"baseUrl":"http://a/eSCL"}')
        self.assertTrue(self.b.exists("#searching"))
        self.reject("scanner_caps", "caps failed")
        self.b.wait("return !document.getElementById('searching')")
        self.assertEqual(self.b.rows(), [["Office <b>&", True, 0, "🖨️ Office <b>&Selected"],
                                       ["Second", False, 0, "🖨️ Second"]])
        self.assertEqual(self.b.text(".scanner.sel .tag"), "Selected")
        self.assertIsNone(self.b.note())
        self.assertFalse(self.b.disabled("#again"))
        self.assertFalse(self.b.disabled("#next"))
        self.assertFalse(self.b.js("return document.getElementById('manual').open"))
        self.assertEqual(self.b.js("const a = document.getElementById('address');"
                                   "return [a.placeholder, a.autocomplete]"),
                         ["Printer address, like 192.168.1.20", "off"])

        # Picking by hand; the drawing follows the answer.
        self.b.click(".scanner[data-i='1']")
        self.assertEqual(self.call("scanner_caps"), '{"baseUrl":"http://b/eSCL"}')
        self.answer("scanner_caps", CAPS)
        self.b.wait("return document.querySelector('.scanner.sel').dataset.i === '1'")
        self.shot("page-step-2.png")

        self.b.click("#next")
        self.b.on_step("Try a test scan")
        self.assertEqual(self.b.options("#source"),
                         [["flatbed", "Glass (flatbed)"], ["feeder", "Document feeder"]])
        self.assertEqual(self.b.options("#color"), [["color", "Color"], ["gray", "Grayscale"],
                                                  ["bw", "Black & white"]])
        self.assertEqual(self.b.text("#scan"), "🖨️ Scan a test page")
        self.b.select("#source", "feeder")
        self.b.select("#color", "gray")
        self.b.click("#scan")
        self.assertEqual(self.call("scan"), json.dumps({"options": {
            "baseUrl": "http://b/eSCL", "color": "gray", "source": "feeder", "duplex": False,
            "dpi": 150, "maxWidth": 2550, "maxHeight": 4200}}, separators=(",", ":")))
        self.assertTrue(self.b.disabled("#scan"))
        self.assertEqual(self.b.text("#scan"), "Scanning…")
        self.assertTrue(self.b.exists("#scan .spinner"))
        self.answer("scan", [JPEG, "second", "third"])
        self.b.wait("return !document.getElementById('scan').disabled")
        self.assertEqual(self.b.note(), ["note ok", "✔ It works! The scanner sent 3 page(s)."])
        self.assertEqual(self.b.js("const i = document.getElementById('preview');"
                                   "return [i.getAttribute('src'), i.alt]"),
                         ["data:image/jpeg;base64," + JPEG, "Test scan"])
        # A drawing shows both lists at their first option again.
        self.assertEqual(self.b.js("return [source.value, color.value]"), ["flatbed", "color"])
        self.shot("page-step-3.png")

        # Back clears the message; step 2 does not search again; the preview stays.
        self.b.click("#back")
        self.b.on_step("Find your scanner")
        self.assertIsNone(self.b.note())
        self.b.click("#next")
        self.b.on_step("Try a test scan")
        self.assertIsNone(self.b.note())
        self.assertTrue(self.b.exists("#preview"))
        self.assertEqual(self.calls("find_scanners"), 1)

        # Inbox: the buttons wait for the default folder.
        self.b.click("#next")
        self.b.on_step("Choose your Inbox folder")
        self.assertEqual(self.call("default_inbox_folder"), "{}")
        self.b.click("#next")
        self.settle()
        self.assertEqual(self.b.heading(), "Choose your Inbox folder")
        self.answer("default_inbox_folder", "/home/u/Documents/Tolvi Scans")
        self.b.wait("return folder.value === '/home/u/Documents/Tolvi Scans'")
        self.assertTrue(self.b.js("return folder.readOnly"))
        self.b.click("#choose")
        self.assertEqual(self.call("dialog.open"), '{"directory":true,"multiple":false,'
                                                   '"title":"Choose your Tolvi Inbox folder"}')
        self.answer("dialog.open", None)
        self.settle()
        self.assertEqual(self.b.js("return folder.value"), "/home/u/Documents/Tolvi Scans")
        self.b.click("#choose")
        self.answer("dialog.open", '/srv/in "box" <&>')
        self.b.wait("return folder.value === arguments[0]", '/srv/in "box" <&>')
        self.shot("page-step-4.png")

        self.b.click("#next")
        self.b.on_step("You're all set ✔")
        self.assertEqual(self.b.text("#sum-scanner"), "Second")
        self.assertEqual(self.b.text("#sum-folder"), '/srv/in "box" <&>')
        self.assertEqual(self.b.text("#card p"), "Next, Tolvi opens. Sign in with your Tolvi "
                         "account as usual. To change any of this later, open Scan & Import → "
                         "Desktop settings.")
        self.shot("page-step-5.png")
        # Back and forth keeps the chosen folder and asks for no default.
        self.b.click("#back")
        self.b.on_step("Choose your Inbox folder")
        self.assertEqual(self.b.js("return folder.value"), '/srv/in "box" <&>')
        self.b.click("#next")
        self.b.on_step("You're all set ✔")
        self.assertEqual(self.calls("default_inbox_folder"), 1)

        # A failed save stays on the step without a message; the next press saves and leaves.
        self.b.click("#finish")
        saved = json.dumps({"settings": {
            "setupDone": True, "scannerName": "Second", "scannerUrl": "http://b/eSCL",
            "inboxFolder": '/srv/in "box" <&>'}}, separators=(",", ":"), ensure_ascii=False)
        self.assertEqual(self.call("save_settings"), saved)
        self.reject("save_settings", "No space left on device (os error 28)")
        self.settle()
        self.assertEqual(self.b.heading(), "You're all set ✔")
        self.assertNotIn("No space", self.b.js("return document.body.textContent"))
        self.b.click("#finish")
        self.assertEqual(self.call("save_settings"), saved)
        self.answer("save_settings", None)
        self.wait_remote()

    def test_search_outcomes(self):
        # Nothing found: the yellow note, the address section open, no selection.
        self.to_step2([])
        self.assertEqual(self.b.note(), None)
        self.assertEqual(self.b.js("return none.className"), "note")
        self.assertEqual(self.b.text("#none"), "No scanner found yet. Check it is on and on the "
                         "same Wi-Fi, then search again — or type its address below.")
        self.assertTrue(self.b.js("return manual.open"))
        self.assertTrue(self.b.disabled("#next"))
        self.assertEqual(self.calls("scanner_caps"), 0)

        # A failed search keeps the list and shows the error text unchanged, in red.
        self.b.click("#again")
        self.answer("find_scanners", [{"name": "One", "baseUrl": "http://one/eSCL"}])
        self.answer("scanner_caps", CAPS)
        self.b.wait("return document.querySelectorAll('.scanner').length === 1")
        self.b.click("#again")
        self.b.wait("return !!document.getElementById('searching')")
        self.assertTrue(self.b.disabled("#next"))  # "Search again" drops the selection
        self.reject("find_scanners", "failed to create signal_sock for daemon: x <y> & \"z\"")
        self.b.wait("return !document.getElementById('searching')")
        self.assertEqual(self.b.note(), ["note bad",
                                       "failed to create signal_sock for daemon: x <y> & \"z\""])
        self.assertEqual([r[0] for r in self.b.rows()], ["One"])
        self.assertTrue(self.b.disabled("#next"))

        # A pick by hand shows its failure.
        self.b.click(".scanner[data-i='0']")
        self.reject("scanner_caps", "The scanner answered with an error (404 Not Found).")
        self.b.wait("const n = document.getElementById('note');"
                    "return !!n && n.textContent.includes('404')")
        self.assertEqual(self.b.note(),
                         ["note bad", "The scanner answered with an error (404 Not Found)."])
        self.assertFalse(self.b.disabled("#next"))

    def test_checking_an_address(self):
        self.to_step2([{"name": "One", "baseUrl": "http://one/eSCL"}], caps=NO_FEEDER)
        self.assertFalse(self.b.js("return manual.open"))
        self.b.click("#manual summary")
        self.assertEqual(self.b.text("#manual summary"), "Can't find it? Type its address")
        self.b.type("#address", "  10.0.0.5/ ")
        self.b.click("#check")
        self.assertEqual(self.call("probe_scanner"), '{"address":"  10.0.0.5/ "}')
        self.answer("probe_scanner", [{"name": "New <i>&", "baseUrl": "http://10.0.0.5/eSCL"},
                                      CAPS])
        self.b.wait("return document.querySelectorAll('.scanner').length === 2")
        self.assertEqual(self.b.rows(), [["One", False, 0, "🖨️ One"],
                                       ["New <i>&", True, 0, "🖨️ New <i>&Selected"]])
        self.assertEqual(self.b.note(), ["note ok", "✔ Found New <i>&"])
        self.assertEqual(self.b.js("return address.value"), "")  # redrawn from scratch

        # An address already listed selects its row and adds none.
        self.b.click("#manual summary")
        self.b.type("#address", "one")
        self.b.click("#check")
        self.answer("probe_scanner", [{"name": "One again", "baseUrl": "http://one/eSCL"},
                                      NO_FEEDER])
        self.b.wait("return document.querySelector('.scanner.sel').dataset.i === '0'")
        self.assertEqual([r[0] for r in self.b.rows()], ["One", "New <i>&"])
        self.assertEqual(self.b.note(), ["note ok", "✔ Found One again"])

        # The message of step 2 shows again on step 3; the probe's caps decide the sources.
        self.b.click("#next")
        self.b.on_step("Try a test scan")
        self.assertEqual(self.b.note(), ["note ok", "✔ Found One again"])
        self.assertEqual(self.b.options("#source"), [["flatbed", "Glass (flatbed)"]])
        self.b.click("#back")
        self.b.click("#manual summary")

        failure = ("That address did not answer as a scanner. Check the address and that the "
                   "printer is on and on this network.")
        self.b.click("#check")
        self.assertEqual(self.call("probe_scanner"), '{"address":""}')
        self.reject("probe_scanner", failure)
        self.b.wait("const n = document.getElementById('note');"
                    "return !!n && n.className === 'note bad'")
        self.assertEqual(self.b.note(), ["note bad", failure])
        self.assertEqual(self.b.js("return document.querySelector('.scanner.sel').dataset.i"),
                         "0")

    def check_during_a_search(self, before, typed):
        """Starts a search (the first one, or "Search again" with `before` listed) and checks an
        address that answers `typed` while it runs."""
        if before:
            self.to_step2(before)
            self.b.click("#again")
            self.b.click("#manual summary")
        else:
            self.load()
            self.b.on_step("Welcome to Tolvi Desktop")
            self.b.click("#start")
        self.call("find_scanners")
        self.b.type("#address", "10.0.0.9")
        self.b.click("#check")
        self.answer("probe_scanner", [typed, CAPS])

    def test_a_search_keeps_a_selection_made_meanwhile(self):
        self.check_during_a_search([], {"name": "Typed", "baseUrl": "http://10.0.0.9/eSCL"})
        self.answer("find_scanners", [{"name": "Found", "baseUrl": "http://f/eSCL"}])
        self.b.wait("return !document.getElementById('searching')")
        self.assertEqual(self.calls("scanner_caps"), 0)
        self.assertEqual(self.b.rows(), [["Found", True, 0, "🖨️ FoundSelected"]])

    def test_a_search_that_drops_the_row_checked_meanwhile_drops_the_selection(self):
        a = {"name": "A", "baseUrl": "http://a/eSCL"}
        b = {"name": "B", "baseUrl": "http://b/eSCL"}
        typed = {"name": "Typed", "baseUrl": "http://10.0.0.9/eSCL"}
        cases = [  # listed before the search, the search's answer, rows after [name, selected]
            ([], [], []),
            ([a, b], [a], [["A", True]]),  # nothing selected, so the first is picked quietly
        ]
        for before, found, rows in cases:
            with self.subTest(before=len(before), found=len(found)):
                self.check_during_a_search(before, typed)
                self.b.wait("const n = document.getElementById('note');"
                            "return !!n && n.className === 'note ok'")
                self.answer("find_scanners", found)
                if found:
                    self.answer("scanner_caps", NO_FEEDER, json.dumps(
                        {"baseUrl": found[0]["baseUrl"]}, separators=(",", ":")))
                self.b.wait("return !document.getElementById('searching')")
                self.settle()
                self.assertEqual([r[:2] for r in self.b.rows()], rows)
                self.assertEqual(self.b.disabled("#next"), not any(r[1] for r in rows))
                if not found:
                    self.shot("page-step-2-checked-during-search.png")

    def test_a_folder_chosen_during_a_late_drawing_shows_in_the_field(self):
        self.to_step2([{"name": "One", "baseUrl": "http://one/eSCL"}])
        self.b.click("#next")
        self.b.on_step("Try a test scan")
        self.b.click("#scan")
        self.call("scan")
        self.b.click("#next")
        self.b.on_step("Choose your Inbox folder")
        self.answer("default_inbox_folder", "/d/Tolvi Scans")
        self.b.wait("return folder.value === '/d/Tolvi Scans'")
        self.b.click("#choose")
        self.call("dialog.open")
        self.answer("scan", [JPEG])  # draws step 4 anew while the dialog is open
        self.settle()
        self.answer("dialog.open", "/picked")
        self.settle()
        self.assertEqual(self.b.js("return folder.value"), "/picked")
        self.b.click("#next")
        self.b.on_step("You're all set ✔")
        self.assertEqual(self.b.text("#sum-folder"), "/picked")

    def test_scan_without_caps(self):
        self.to_step2([{"name": "One", "baseUrl": "http://one/eSCL/"}], caps_ok=False)
        self.assertIsNone(self.b.note())
        self.b.click("#next")
        self.b.on_step("Try a test scan")
        self.assertEqual(self.b.options("#source"), [["flatbed", "Glass (flatbed)"]])
        self.b.click("#scan")
        self.answer("scan", [JPEG])
        self.b.wait("return !!document.getElementById('preview')")
        self.assertEqual(self.b.note(), ["note ok", "✔ It works! The scanner sent 1 page(s)."])
        self.b.select("#color", "bw")
        self.b.click("#scan")
        self.assertEqual(self.call("scan"), '{"options":{"baseUrl":"http://one/eSCL/",'
                         '"color":"bw","source":"flatbed","duplex":false,"dpi":150}}')
        self.assertFalse(self.b.exists("#preview"))
        self.assertIsNone(self.b.note())
        self.reject("scan", "The scanner is busy. Try again in a minute.")
        self.b.wait("return !document.getElementById('scan').disabled")
        self.assertEqual(self.b.note(), ["note bad", "The scanner is busy. Try again in a minute."])
        self.assertFalse(self.b.exists("#preview"))
        self.b.click("#skip")
        self.b.on_step("Choose your Inbox folder")

    def test_no_scanner_and_a_failed_default_folder(self):
        self.to_step2([])
        self.b.click("#skip")
        self.b.on_step("Choose your Inbox folder")
        self.reject("default_inbox_folder", "unknown path")
        self.settle()
        self.assertEqual(self.b.js("return folder.value"), "")
        self.b.click("#back")  # without a selection: back to step 2, where the note shows
        self.b.on_step("Find your scanner")
        self.assertEqual(self.b.note(), ["note bad", "unknown path"])
        self.b.click("#skip")
        self.b.on_step("Choose your Inbox folder")
        self.answer("default_inbox_folder", "/d/Tolvi Scans")
        self.b.wait("return folder.value === '/d/Tolvi Scans'")
        self.b.click("#next")
        self.b.on_step("You're all set ✔")
        self.assertEqual(self.b.text("#sum-scanner"),
                         "Not set — you can use the phone camera or drag & drop")
        self.b.click("#finish")
        self.assertEqual(self.call("save_settings"), '{"settings":{"setupDone":true,'
                         '"scannerName":"","scannerUrl":"","inboxFolder":"/d/Tolvi Scans"}}')
        self.answer("save_settings", None)
        self.wait_remote()

    def test_late_answers_draw_the_step_on_show(self):
        self.load()
        self.b.on_step("Welcome to Tolvi Desktop")
        self.b.click("#start")
        self.call("find_scanners")
        self.b.click("#back")
        self.b.on_step("Welcome to Tolvi Desktop")
        self.answer("find_scanners", [])
        self.settle()
        self.assertEqual(self.b.heading(), "Welcome to Tolvi Desktop")
        self.b.click("#start")  # a later visit shows the last list and does not search
        self.b.on_step("Find your scanner")
        self.assertTrue(self.b.exists("#none"))
        self.assertEqual(self.calls("find_scanners"), 1)

    def test_of_two_overlapping_picks_the_last_answer_sets_caps(self):
        a = {"name": "A", "baseUrl": "http://a/eSCL"}
        b = {"name": "B", "baseUrl": "http://b/eSCL"}
        self.to_step2([a, b], caps=NO_FEEDER)
        self.b.click(".scanner[data-i='1']")
        self.call("scanner_caps")
        self.b.click(".scanner[data-i='0']")
        self.b.wait("return __MOCK__.pending().length === 2")
        self.answer("scanner_caps", NO_FEEDER, '{"baseUrl":"http://a/eSCL"}')
        self.answer("scanner_caps", CAPS, '{"baseUrl":"http://b/eSCL"}')
        self.b.wait("return __MOCK__.pending().length === 0")
        self.settle()
        self.assertEqual([r[1] for r in self.b.rows()], [True, False])
        self.b.click("#next")
        self.b.on_step("Try a test scan")
        self.assertEqual([o[0] for o in self.b.options("#source")], ["flatbed", "feeder"])
        self.b.click("#scan")
        self.assertIn('"baseUrl":"http://a/eSCL"', self.call("scan"))

    def test_texts_of_every_step(self):
        intro = ("Tolvi Desktop is Tolvi plus a few things a website cannot do by itself. This "
                 "short setup (about 2 minutes) connects it to your computer:")
        muted1 = ("No printer here, or don't want to scan? You can skip any step and still use "
                  "Tolvi normally.")
        printers = ("Many printers can save a scan straight into a folder on your computer (look "
                    "for Scan to Folder, Scan to PC or Scan to Computer on the printer's screen). "
                    "Point it at this folder and the scans will appear in Tolvi's Scan & Import "
                    "automatically.")
        imported = ("After Tolvi imports a file it moves it into an \"Imported\" folder inside "
                    "this one. Nothing is deleted.")
        then = ("Next, Tolvi opens. Sign in with your Tolvi account as usual. To change any of "
                "this later, open Scan & Import → Desktop settings.")
        cases = [  # step, paragraphs, bold parts, buttons [text, secondary]
            (0, [intro, muted1], ["Find your scanner", "Inbox folder"], [["Get started ›", False]]),
            (1, ["Make sure your printer is turned on and on the same Wi-Fi or network as this "
                 "computer.", "Find the address on the printer's screen under Network or Wi-Fi "
                 "settings, or on its printed configuration page."], ["A"],
             [["🔄 Search again", True], ["Check", True], ["‹ Back", True],
              ["Skip — no scanner", True], ["Next ›", False]]),
            (2, ["Put one page on the glass (or in the feeder) and scan it to make sure everything "
                 "works."], [],
             [["🖨️ Scan a test page", False], ["‹ Back", True], ["Skip test", True],
              ["Next ›", False]]),
            (3, [printers, imported], ["Scan to Folder", "Scan to PC", "Scan to Computer",
                                       "Scan & Import"],
             [["Choose another folder…", True], ["‹ Back", True], ["Next ›", False]]),
            (4, [then], ["Scanner", "Inbox folder", "Scan & Import → Desktop settings"],
             [["‹ Back", True], ["Open Tolvi ›", False]]),
        ]
        self.load({"inboxFolder": "/in"})
        self.b.on_step("Welcome to Tolvi Desktop")
        self.b.js("state.searched = true; state.scanners = [{name: 'A', baseUrl: 'http://a/'}];"
                  "state.sel = 0")
        for step, paragraphs, bold, buttons in cases:
            with self.subTest(step=step):
                got = self.b.js(
                    "state.step = arguments[0]; render();"
                    "const t = (e) => e.textContent.replace(/\\s+/g, ' ').trim();"
                    "const all = (css) => [...document.querySelectorAll('#card ' + css)];"
                    "return [all('p').map(t), all('b').map(t),"
                    " all('button').map(b => [t(b), b.classList.contains('alt')])]", step)
                self.assertEqual(got, [paragraphs, bold, buttons])
        self.assertEqual(self.b.js("return [...document.querySelectorAll('#summary > div')]"
                                   ".map(r => [...r.children].map(c => c.textContent))"),
                         [["🖨️ Scanner", "A"], ["📥 Inbox folder", "/in"]])
        self.b.js("state.step = 2; render()")
        self.assertEqual(self.b.js("return [...document.querySelectorAll('#card label')]"
                                   ".map(l => l.firstChild.textContent.trim())"),
                         ["Source", "Colour"])

    def styles(self, table):
        """Asserts computed styles: rows of [css, property, expected] (colours as #rrggbb)."""
        def rgb(value):
            if not value.startswith("#"):
                return value
            r, g, b = (int(value[i:i + 2], 16) for i in (1, 3, 5))
            return f"rgb({r}, {g}, {b})"
        got = self.b.js("return arguments[0].map(([css, p]) => {"
                        " const e = document.querySelector(css);"
                        " return e ? getComputedStyle(e).getPropertyValue(p) : null; })",
                        [[css, p] for css, p, _ in table])
        for (css, p, want), value in zip(table, got):
            with self.subTest(css=css, property=p):
                self.assertEqual(value, rgb(want))

    def test_style(self):
        self.load()
        self.b.on_step("Welcome to Tolvi Desktop")
        self.b.click("#start")
        self.call("find_scanners")
        self.styles([
            ["body", "background-color", "#eef1f6"], ["body", "color", "#1b2a44"],
            ["body", "font-family", '"Segoe UI", Inter, system-ui, sans-serif'],
            ["header", "background-color", "#0a1628"], ["header", "color", "#ffffff"],
            ["header img", "width", "34px"], ["header img", "height", "34px"],
            ["header img", "border-top-left-radius", "8px"], ["main", "max-width", "760px"],
            ["#steps", "column-gap", "6px"], [".seg", "height", "6px"],
            [".seg.on", "background-color", "#1565c0"],
            [".seg:not(.on)", "background-color", "#d5dcea"],
            ["#card", "background-color", "#ffffff"], ["#card", "border-top-width", "1px"],
            ["#card", "border-top-color", "#c9d2e3"],
            ["#card", "border-top-left-radius", "12px"],
            ["#again", "background-color", "#ffffff"], ["#again", "color", "#1565c0"],
            ["#again", "opacity", "0.5"],  # disabled while the search runs
            ["#searching .spinner", "width", "14px"], ["#searching .spinner", "height", "14px"],
            ["#searching .spinner", "border-top-left-radius", "50%"],
            ["#searching .spinner", "border-top-color", "#1565c0"],
            ["#searching .spinner", "animation-duration", "1s"],
            ["#searching .spinner", "animation-iteration-count", "infinite"],
            ["#manual summary", "color", "#1565c0"], ["#card .muted", "color", "#6b7a94"],
        ])
        self.assertLess(float(self.b.js("return getComputedStyle(document.querySelector("
                                        "'#card .muted')).fontSize").rstrip("px")), 15)
        self.answer("find_scanners", [])
        self.b.wait("return !!document.getElementById('none')")
        self.styles([
            ["#none", "background-color", "#fff6d6"], ["#none", "border-top-color", "#e8d27a"],
            ["#next", "background-color", "#1565c0"], ["#next", "color", "#ffffff"],
            ["#next", "font-weight", "700"], ["#next", "opacity", "0.5"],
        ])
        self.b.js("state.scanners = [{name: 'A', baseUrl: 'http://a/eSCL'}]; state.sel = 0;"
                  "state.msg = '\u2714 Found A'; render()")
        self.styles([
            [".scanner.sel", "background-color", "#e3effa"],
            [".scanner.sel .tag", "background-color", "#e6f4e6"],
            [".scanner.sel .tag", "color", "#0e700e"],
            ["#note.ok", "background-color", "#e6f4e6"],
            ["#note.ok", "border-top-color", "#9fcf9f"], ["#next", "opacity", "1"],
        ])
        self.b.js("state.msg = 'No'; render()")
        self.styles([
            ["#note.bad", "background-color", "#fde8e8"],
            ["#note.bad", "border-top-color", "#e5a3a3"], ["#note.bad", "color", "#8a1c1c"],
        ])
        self.b.js("state.preview = 'data:image/jpeg;base64,' + arguments[0]; state.step = 2;"
                  "render()", JPEG)
        self.styles([["#preview", "max-height", "300px"], ["#preview", "max-width", "100%"]])

    def test_a_stored_folder_needs_no_default(self):
        self.to_step2([], settings={"inboxFolder": "/kept <here>"})
        self.b.click("#skip")
        self.b.on_step("Choose your Inbox folder")
        self.assertEqual(self.b.js("return folder.value"), "/kept <here>")
        self.b.click("#next")
        self.b.on_step("You're all set ✔")
        self.assertEqual(self.b.text("#sum-folder"), "/kept <here>")
        self.assertEqual(self.calls("default_inbox_folder"), 0)
        # An empty folder shows as a dash.
        self.load()
        self.b.on_step("Welcome to Tolvi Desktop")
        self.b.js("state.step = 4; render()")
        self.assertEqual(self.b.text("#sum-folder"), "—")


def main():
    global UI_DIR, OUT_DIR
    UI_DIR, OUT_DIR = sys.argv[1], sys.argv[2]
    os.makedirs(OUT_DIR, exist_ok=True)
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])


if __name__ == "__main__":
    main()
