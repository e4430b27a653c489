#!/usr/bin/env python3
"""The setup wizard in the real program, against real peers.

Everything runs in a network namespace of the test's own: the fixture scanner (found by an avahi
responder on a veth pair, and again by typing its address), an HTTPS stand-in for the remote start
page on the service host (mapped to loopback there), and the program under Xvfb, driven through
WebKitWebDriver. The run saves a screenshot of each of the five steps into OUT_DIR.

    wizard_e2e.py --program P --scanner FIXTURE --service-host HOST --out OUT_DIR
"""

import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser, free_port  # noqa: E402
import peers  # noqa: E402

ARGS = None
START_PAGE = "tolvi://localhost/index.html"
DISCOVERED = "Office <b>& Scanner"  # the TXT name avahi publishes
MAKE_MODEL = "Tolvi Fixture Scanner"


class Scanner:
    """One fixture scanner process; `base_url` as it printed it."""

    def __init__(self, *flags):
        self.proc = subprocess.Popen([ARGS.scanner, *flags], stdout=subprocess.PIPE, text=True)
        self.base_url = self.proc.stdout.readline().strip()
        if not self.base_url:
            raise RuntimeError("the fixture scanner did not start")
        self.port = int(self.base_url.split(":")[2].split("/")[0])

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


class Wizard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.good = Scanner("--feeder", "--pages", "3", "--name", MAKE_MODEL)
        cls.busy = Scanner("--job-status", "503")
        cls.forward = peers.Forward(peers.VETH_ADDRESS, cls.good.port)
        cls.avahi = peers.Avahi([("Office", "_uscan._tcp", cls.good.port,
                                  ["rs=eSCL", "ty=" + DISCOVERED])]).__enter__()
        cls.remote = peers.RemoteStart(ARGS.service_host).__enter__()
        cls.remote_url = f"https://{ARGS.service_host}/app/"

    @classmethod
    def tearDownClass(cls):
        cls.remote.__exit__()
        cls.avahi.__exit__()
        cls.forward.close()
        cls.good.close()
        cls.busy.close()

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tolvi-wz-home-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.config = os.path.join(self.home, "config")
        self.settings_file = os.path.join(self.config, "app.tolvi.desktop", "settings.json")
        self.env = {k: v for k, v in os.environ.items()
                    if not k.lower().endswith("_proxy") and not k.startswith("XDG_")}
        self.env.update(HOME=self.home, XDG_CONFIG_HOME=self.config,
                        XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                        XDG_DATA_HOME=os.path.join(self.home, "data"),
                        XDG_RUNTIME_DIR=os.path.join(self.home, "run"))
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)

    def start(self):
        b = Browser(binary=ARGS.program, args=["--automation"], env=self.env, insecure=True)
        b.__enter__()
        self.addCleanup(b.close)
        self.b = b
        return b

    # --- looking at the page ---
    def text(self, css):
        return self.b.js("const e = document.querySelector(arguments[0]);"
                         "return e ? e.textContent.replace(/\\s+/g, ' ').trim() : null", css)

    def on_step(self, heading, timeout=20):
        self.b.wait("const h = document.querySelector('#card h2');"
                    "return h && h.textContent === arguments[0]", heading, timeout=timeout,
                    what=heading)

    def note(self):
        return self.b.js("const n = document.getElementById('note');"
                         "return n ? [n.className, n.textContent] : null")

    def wait_note(self, timeout=30):
        return self.b.wait("const n = document.getElementById('note');"
                           "return n && [n.className, n.textContent]", timeout=timeout,
                           what="a note")

    def rows(self):
        return self.b.js("return [...document.querySelectorAll('.scanner')].map(r =>"
                         "[r.querySelector('b').textContent, r.classList.contains('sel'),"
                         " r.querySelector('b').children.length])")

    def shot(self, n):
        self.b.screenshot(os.path.join(ARGS.out, f"step-{n}.png"))

    def wait_remote(self):
        self.b.wait("return location.href === arguments[0] && document.title === 'Tolvi'",
                    self.remote_url, timeout=30, what=self.remote_url)

    def check_address(self, address):
        if not self.b.js("return document.getElementById('manual').open"):
            self.b.click("#manual summary")
        self.b.type("#address", address)
        self.b.click("#check")
        return self.wait_note()

    # --- tests ---
    def test_first_run(self):
        b = self.start()
        self.assertEqual(b.url(), START_PAGE)
        self.on_step("Welcome to Tolvi Desktop")
        self.shot(1)
        b.click("#start")

        # Discovery through the avahi peer; the first scanner is picked by itself.
        self.on_step("Find your scanner")
        b.wait("return document.querySelectorAll('.scanner').length > 0", timeout=30,
               what="a discovered scanner")
        discovered = f"http://{peers.VETH_ADDRESS}:{self.good.port}/eSCL"
        self.assertEqual(self.rows(), [[DISCOVERED, True, 0]])
        self.assertIsNone(self.note())
        self.shot(2)

        # The typed address of the same scanner selects the same row.
        self.assertEqual(self.check_address(f" {peers.VETH_ADDRESS}:{self.good.port}/ "),
                         ["note ok", "✔ Found " + MAKE_MODEL])
        self.assertEqual(self.rows(), [[DISCOVERED, True, 0]])
        # And by its loopback address: a second row, selected.
        self.assertEqual(self.check_address(f"127.0.0.1:{self.good.port}"),
                         ["note ok", "✔ Found " + MAKE_MODEL])
        self.assertEqual(self.rows(), [[DISCOVERED, False, 0], [MAKE_MODEL, True, 0]])
        b.click(".scanner[data-i='0']")
        b.wait("return document.querySelector('.scanner.sel').dataset.i === '0'")

        # A three-page feeder job.
        b.click("#next")
        self.on_step("Try a test scan")
        self.assertEqual(b.js("return [...source.options].map(o => o.value)"),
                         ["flatbed", "feeder"])
        b.select("#source", "feeder")
        b.click("#scan")
        self.assertEqual(self.wait_note(timeout=60),
                         ["note ok", "✔ It works! The scanner sent 3 page(s)."])
        src = b.js("return document.getElementById('preview').getAttribute('src')")
        prefix = "data:image/jpeg;base64,"
        self.assertTrue(src.startswith(prefix))
        first = base64.b64decode(src[len(prefix):])
        self.assertTrue(first.startswith(b"\xff\xd8") and b"page 1\n" in first, first[:32])
        self.shot(3)

        # The default Inbox folder, made by the program.
        b.click("#next")
        self.on_step("Choose your Inbox folder")
        folder = os.path.join(self.home, "Documents", "Tolvi Scans")
        b.wait("return folder.value === arguments[0]", folder, what="the default folder")
        self.assertTrue(os.path.isdir(folder))
        self.shot(4)

        b.click("#next")
        self.on_step("You're all set ✔")
        self.assertEqual(self.text("#sum-scanner"), DISCOVERED)
        self.assertEqual(self.text("#sum-folder"), folder)
        self.shot(5)
        self.assertFalse(os.path.exists(self.settings_file))
        b.click("#finish")
        self.wait_remote()
        self.assertIn("/app/", self.remote.paths)
        with open(self.settings_file, encoding="utf-8") as f:
            self.assertEqual(f.read(), "{\n"
                             '  "setupDone": true,\n'
                             f'  "scannerName": {json.dumps(DISCOVERED)},\n'
                             f'  "scannerUrl": "{discovered}",\n'
                             f'  "inboxFolder": "{folder}"\n'
                             "}")

    def test_later_starts(self):
        os.makedirs(os.path.dirname(self.settings_file))
        with open(self.settings_file, "w") as f:
            json.dump({"setupDone": True, "scannerName": "", "scannerUrl": "",
                       "inboxFolder": "/nowhere/inbox"}, f)
        b = self.start()
        self.wait_remote()

        # setup=1 shows the wizard again, with the stored folder.
        b.get(START_PAGE + "?setup=1")
        self.on_step("Welcome to Tolvi Desktop")
        b.click("#start")
        self.on_step("Find your scanner")
        b.wait("return !document.getElementById('searching')", timeout=30, what="the search")

        # Failure notes carry the command's text unchanged.
        self.assertEqual(self.check_address("not an address"),
                         ["note bad", "Type the printer's address, like 192.168.1.20"])
        closed = free_port()
        self.assertEqual(self.check_address(f"127.0.0.1:{closed}"), [
            "note bad", "That address did not answer as a scanner. Check the address and that "
            "the printer is on and on this network."])
        self.assertEqual(self.check_address(f"127.0.0.1:{self.busy.port}"),
                         ["note ok", "✔ Found " + "Tolvi Fixture Scanner"])
        b.click("#next")
        self.on_step("Try a test scan")
        b.click("#scan")
        b.wait("return !document.getElementById('scan').disabled", timeout=60, what="the scan")
        self.assertEqual(self.note(),
                         ["note bad", "The scanner is busy. Try again in a minute."])
        self.assertFalse(b.js("return !!document.getElementById('preview')"))
        b.click("#next")
        self.on_step("Choose your Inbox folder")
        self.assertEqual(b.js("return folder.value"), "/nowhere/inbox")


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--program", required=True)
    p.add_argument("--scanner", required=True)
    p.add_argument("--service-host", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--inside", action="store_true")
    ARGS, rest = p.parse_known_args()
    os.makedirs(ARGS.out, exist_ok=True)
    if not ARGS.inside:
        with peers.Namespace(ARGS.service_host) as ns:
            r = subprocess.run(ns.exec_prefix() + [sys.executable, *sys.argv, "--inside"],
                               timeout=600)
        sys.exit(r.returncode)
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
