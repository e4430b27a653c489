"""Start and end of the program: an ordinary close exits 0 even while a
task command waits on the network; a start-up failure exits 101."""

import os
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig import Rig  # noqa: E402

PROGRAM = os.environ.get("TOLVI_PROGRAM", "")


class LifecycleTest(unittest.TestCase):
    def test_ordinary_close_exits_0_while_a_task_runs(self):
        # A scanner that accepts and never answers keeps scanner_caps waiting.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        listener.settimeout(10)
        accepted = []

        def accept():
            try:
                accepted.append(listener.accept()[0])
            except OSError:
                pass

        threading.Thread(target=accept, daemon=True).start()
        base_url = "http://127.0.0.1:%d/eSCL" % listener.getsockname()[1]
        # Arguments the program does not know change nothing.
        with Rig(PROGRAM, args=["--automation", "--unknown", "x"], record_exit_code=True) as rig:
            s = rig.start_program()
            s.execute("""
                window.pending = 'waiting';
                __TOLVI__.core.invoke('scanner_caps', {baseUrl: arguments[0]})
                  .then(() => { window.pending = 'answered'; },
                        () => { window.pending = 'answered'; });""", base_url)
            deadline = time.monotonic() + 10
            while not accepted and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(accepted, "scanner_caps never reached the scanner")
            self.assertEqual(s.execute("return window.pending;"), "waiting")
            rig.close_window("Tolvi")
            self.assertEqual(rig.wait_exit_code(), 0)
            s.quit()
        for c in accepted:
            c.close()
        listener.close()

    def test_start_up_failure_exits_101_with_the_message(self):
        env = dict(os.environ)
        for var in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(var, None)
        env["GDK_BACKEND"] = "x11"
        r = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 101, r.stderr)
        self.assertTrue(r.stderr.startswith("error while running Tolvi Desktop: "), r.stderr)
        self.assertEqual(r.stderr.count("\n"), 1, r.stderr)


if __name__ == "__main__":
    unittest.main()
