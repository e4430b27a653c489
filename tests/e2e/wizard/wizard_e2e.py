#!/usr/bin/env python3
"""The setup wizard in the real program, against real peers.

Started plainly, it runs itself again inside the namespace of tests/fixtures/mdns/netns-avahi.sh,
whose avahi publishes the fixture scanner. There: the fixture scanner, found by discovery and again
by typing its address; the service host resolving to an address of the namespace's loopback, with
an HTTPS stand-in for the remote start page; and the program under Xvfb, driven through
WebKitWebDriver by the window layer's rig. The run saves a screenshot of each of the five steps
into TOLVI_E2E_OUT as step-1.png to step-5.png.

Environment: TOLVI_PROGRAM, TOLVI_FIXTURE_SCANNER, TOLVI_SERVICE_HOST, TOLVI_E2E_OUT.
"""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.dirname(HERE)]
import peers  # noqa: E402
from page import Page  # noqa: E402
from rig import Rig, free_port  # noqa: E402

PROGRAM = os.environ.get("TOLVI_PROGRAM", "")
FIXTURE_SCANNER = os.environ.get("TOLVI_FIXTURE_SCANNER", "")
SERVICE = os.environ.get("TOLVI_SERVICE_HOST", "tolvi.app")
ADDRESS = "10.98.0.1"  # the service host's, on the namespace's loopback
SCANNER_PORT = 8080  # the namespace is new, so any port is free there
OUT = os.environ.get("TOLVI_E2E_OUT", ".")
HOST, _, PORT = SERVICE.partition(":")
REMOTE_START = f"https://{SERVICE}/app/"
START_PAGE = "tolvi://localhost/index.html"

DISCOVERED = "Office <b>& Scanner"  # the TXT name that avahi publishes
MAKE_MODEL = "Tolvi Fixture Scanner"
CHOSEN = '/srv/scans "front desk" <&>'  # what the folder dialog's test seam answers
NOT_A_SCANNER = ("That address did not answer as a scanner. Check the address and that the "
                 "printer is on and on this network.")


class Scanner:
    """One fixture scanner process (on loopback unless told otherwise)."""

    def __init__(self, *flags):
        self.proc = subprocess.Popen([FIXTURE_SCANNER, *flags], stdout=subprocess.PIPE, text=True)
        base_url = self.proc.stdout.readline().strip()
        if not base_url:
            self.proc.kill()
            raise RuntimeError("the fixture scanner did not start")
        self.port = int(base_url.rsplit(":", 1)[1].split("/")[0])

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


class Wizard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OUT, exist_ok=True)
        peers.map_hosts([HOST, "www." + HOST], ADDRESS)
        # On every address: avahi publishes the veth's, and the test types loopback's too.
        # A real JPEG page, so the preview shows what a user would see.
        cls.page_dir = tempfile.mkdtemp(prefix="tolvi-wizard-page-")
        cls.page_file = os.path.join(cls.page_dir, "page.jpg")
        subprocess.run(["convert", "-size", "425x550", "xc:white", "-fill", "#1b2a44",
                        "-draw", "rectangle 40,40 385,70", "-draw", "rectangle 40,100 300,115",
                        "-draw", "rectangle 40,130 340,145", "-quality", "80", cls.page_file],
                       check=True)
        with open(cls.page_file, "rb") as f:
            cls.page_bytes = f.read()
        cls.good = Scanner("--host", "0.0.0.0", "--port", str(SCANNER_PORT), "--feeder",
                           "--pages", "3", "--name", MAKE_MODEL, "--page-file", cls.page_file)
        cls.busy = Scanner("--job-status", "503")
        cls.remote = peers.RemoteStart(HOST, ADDRESS, int(PORT or 443)).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.remote.__exit__()
        cls.good.close()
        cls.busy.close()
        shutil.rmtree(cls.page_dir, ignore_errors=True)

    def start_rig(self, **env):
        rig = Rig(PROGRAM, env={"no_proxy": "*", "NO_PROXY": "*", **env}).__enter__()
        self.addCleanup(rig.__exit__, None, None, None)
        return rig

    def start_program(self, rig):
        session = rig.start_program()
        self.addCleanup(session.quit)
        return session, Page(session)

    def wait_remote(self, page):
        page.wait("return location.href === arguments[0] && document.title === 'Tolvi'",
                  REMOTE_START, timeout=30, what=REMOTE_START)

    def shot(self, page, n):
        page.shot(os.path.join(OUT, f"step-{n}.png"))

    def test_first_run_then_later_starts(self):
        rig = self.start_rig(TOLVI_TEST_DIALOG_ANSWER=CHOSEN)
        settings_file = os.path.join(rig.config_home, "app.tolvi.desktop", "settings.json")
        session, p = self.start_program(rig)
        self.assertEqual(p.url(), START_PAGE)
        p.on_step("Welcome to Tolvi Desktop")
        self.shot(p, 1)
        p.click("#start")

        # Discovery through the avahi peer; the first scanner is picked by itself.
        p.on_step("Find your scanner")
        p.wait("return !document.getElementById('searching')", timeout=30, what="the search")
        discovered = f"http://{peers.VETH_ADDRESS}:{self.good.port}/eSCL"
        self.assertEqual(p.rows(), [[DISCOVERED, True, 0, f"🖨️ {DISCOVERED}Selected"]])
        self.assertIsNone(p.note())
        self.shot(p, 2)

        # Typing the same scanner's address selects its row; its loopback address adds one.
        self.assertEqual(p.check_address(f" {peers.VETH_ADDRESS}:{self.good.port}/ "),
                         ["note ok", "✔ Found " + MAKE_MODEL])
        self.assertEqual([r[:2] for r in p.rows()], [[DISCOVERED, True]])
        self.assertEqual(p.check_address(f"127.0.0.1:{self.good.port}"),
                         ["note ok", "✔ Found " + MAKE_MODEL])
        self.assertEqual([r[:2] for r in p.rows()], [[DISCOVERED, False], [MAKE_MODEL, True]])
        p.click(".scanner[data-i='0']")
        p.wait("return document.querySelector('.scanner.sel').dataset.i === '0'", timeout=30)

        # A three-page job from the feeder, which the capabilities offer.
        p.click("#next")
        p.on_step("Try a test scan")
        self.assertEqual([o[0] for o in p.options("#source")], ["flatbed", "feeder"])
        p.select("#source", "feeder")
        p.click("#scan")
        p.wait("return !document.getElementById('scan').disabled", timeout=60, what="the scan")
        self.assertEqual(p.note(), ["note ok", "✔ It works! The scanner sent 3 page(s)."])
        src = p.js("return document.getElementById('preview').getAttribute('src')")
        prefix = "data:image/jpeg;base64,"
        self.assertTrue(src.startswith(prefix), src[:40])
        first = base64.b64decode(src[len(prefix):])
        self.assertEqual(first, self.page_bytes)
        p.wait("const i = document.getElementById('preview'); return i.complete && i.naturalWidth > 0",
               timeout=10, what="the preview image")
        self.shot(p, 3)

        # The default Inbox folder, made by the program; then one chosen in the dialog.
        p.click("#next")
        p.on_step("Choose your Inbox folder")
        default = os.path.join(rig.home, "Documents", "Tolvi Scans")
        p.wait("return folder.value === arguments[0]", default, what="the default folder")
        self.assertTrue(os.path.isdir(default))
        self.shot(p, 4)
        p.click("#choose")
        p.wait("return folder.value === arguments[0]", CHOSEN, what="the chosen folder")

        p.click("#next")
        p.on_step("You're all set ✔")
        self.assertEqual(p.text("#sum-scanner"), DISCOVERED)
        self.assertEqual(p.text("#sum-folder"), CHOSEN)
        self.shot(p, 5)
        self.assertFalse(os.path.exists(settings_file))
        p.click("#finish")
        self.wait_remote(p)
        self.assertIn("/app/", self.remote.paths)
        with open(settings_file, encoding="utf-8") as f:
            self.assertEqual(f.read(), "{\n"
                             '  "setupDone": true,\n'
                             f'  "scannerName": {json.dumps(DISCOVERED)},\n'
                             f'  "scannerUrl": "{discovered}",\n'
                             f'  "inboxFolder": {json.dumps(CHOSEN)}\n'
                             "}")

        # A second start goes straight on; setup=1 shows the wizard again.
        session.quit()
        session, p = self.start_program(rig)
        self.wait_remote(p)
        p.get(START_PAGE + "?setup=1")
        p.on_step("Welcome to Tolvi Desktop")
        p.click("#start")
        p.on_step("Find your scanner")
        p.wait("return !document.getElementById('searching')", timeout=30, what="the search")
        p.click("#skip")
        p.on_step("Choose your Inbox folder")
        self.assertEqual(p.value("#folder"), CHOSEN)  # stored; the stored scanner is not

    def test_failure_notes_carry_the_commands_text(self):
        rig = self.start_rig()
        _, p = self.start_program(rig)
        p.on_step("Welcome to Tolvi Desktop")
        p.click("#start")
        p.on_step("Find your scanner")
        p.wait("return !document.getElementById('searching')", timeout=30, what="the search")
        self.assertEqual(p.check_address("not an address"),
                         ["note bad", "Type the printer's address, like 192.168.1.20"])
        self.assertEqual(p.check_address(f"127.0.0.1:{free_port()}"), ["note bad", NOT_A_SCANNER])
        self.assertEqual(p.check_address(f"127.0.0.1:{self.busy.port}"),
                         ["note ok", "✔ Found " + MAKE_MODEL])
        p.click("#next")
        p.on_step("Try a test scan")
        self.assertEqual(p.note(), ["note ok", "✔ Found " + MAKE_MODEL])
        p.click("#scan")
        p.wait("return !document.getElementById('scan').disabled", timeout=60, what="the scan")
        self.assertEqual(p.note(), ["note bad", "The scanner is busy. Try again in a minute."])
        self.assertFalse(p.exists("#preview"))


def in_namespace():
    """Runs this file again in the fixture's namespace, with avahi publishing the scanner."""
    services = tempfile.mkdtemp(prefix="tolvi-wz-services-")
    try:
        with open(os.path.join(services, "office.service"), "w") as f:
            f.write(peers.service_file("Office", "_uscan._tcp", SCANNER_PORT,
                                       ["rs=eSCL", "ty=" + DISCOVERED]))
        fixture = os.path.join(HERE, "..", "..", "fixtures", "mdns", "netns-avahi.sh")
        return subprocess.run(["bash", fixture, "--services", services, "--timeout", "540", "--",
                               sys.executable, os.path.abspath(__file__), *sys.argv[1:]]
                              ).returncode
    finally:
        shutil.rmtree(services, ignore_errors=True)


if __name__ == "__main__":
    if not os.environ.get("TOLVI_MDNS_NETNS"):
        sys.exit(in_namespace())
    unittest.main(verbosity=2)
