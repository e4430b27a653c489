"""Window benchmarks in the real program under Xvfb (run: the bench_window target).

- start-up to page loaded, beside WebKitGTK's bare MiniBrowser loading the
  same page from a file (goal: at most 1.2 times);
- round trip of get_settings from the page (goal: p50 at most 1 ms);
- a 100 MB read_inbox_file reply, beside a fetch of the same base64 text from
  a loopback HTTP server (goal: at most 2 times);
- a 200-page scan of 512 KiB pages from the fixture scanner, beside a fetch of
  the same JSON text from a loopback HTTP server (goal: at most 1.1 times).

    python3 window_bench.py PROGRAM PAGE_FILE [FIXTURE_SCANNER]

The program starts an mDNS search on its setup page, so the whole benchmark
runs inside a network namespace of its own (tests/e2e/access/netns_run.py,
which needs root); it never runs the program outside one.
"""

import http.server
import os
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e"))
from rig import Rig  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
NETNS_RUN = os.path.join(HERE, "..", "..", "tests", "e2e", "access", "netns_run.py")
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
RUNS = 5
BIG = 100 * 1024 * 1024


def start_to_loaded(rig, navigate_to=None):
    t0 = time.monotonic()
    s = rig.start_program()
    if navigate_to:
        s.navigate(navigate_to)
        s.wait_for(lambda: s.ready_state() == "complete")
    took = time.monotonic() - t0
    s.quit()
    return took


def bench_start_up(program, page_file):
    ours, bare = [], []
    with Rig(program) as rig:
        for _ in range(RUNS):
            ours.append(start_to_loaded(rig))
    with Rig(MINIBROWSER) as rig:
        for _ in range(RUNS):
            bare.append(start_to_loaded(rig, "file://" + os.path.abspath(page_file)))
    a, b = statistics.median(ours), statistics.median(bare)
    print("start-up to page loaded: %.3f s, bare WebKitGTK %.3f s, ratio %.2f (goal <= 1.2)"
          % (a, b, a / b))


def bench_round_trip(s):
    # The page's clock is coarsened to whole milliseconds: time batches of ten
    # sequential calls and take the per-call time of each batch.
    batches = s.execute_async("""
        const done = arguments[0];
        const invoke = window.__TOLVI__.core.invoke;
        (async () => {
          const t = [];
          for (let i = 0; i < 20; i++) await invoke('get_settings');
          for (let b = 0; b < 50; b++) {
            const t0 = performance.now();
            for (let i = 0; i < 10; i++) await invoke('get_settings');
            t.push((performance.now() - t0) / 10);
          }
          done(t);
        })();""", timeout=120)
    batches.sort()
    print("get_settings round trip: p50 %.3f ms, p90 %.3f ms (goal p50 <= 1 ms)"
          % (batches[len(batches) // 2], batches[int(len(batches) * 0.9)]))


def beside_fetch(s, url, arg, call, same, setup=""):
    """Times `call` in the page beside a fetch of `url` whose JSON is its answer, three times
    each in turn; `same` compares answer a with fetched b. {ours, plain} in ms, or {error}."""
    return s.execute_async("""
        const [url, arg, done] = arguments;
        const invoke = window.__TOLVI__.core.invoke;
        (async () => {
          %s
          const ours = [], plain = [];
          for (let i = 0; i < 3; i++) {
            let t0 = performance.now();
            const a = await %s;
            ours.push(performance.now() - t0);
            t0 = performance.now();
            const b = await (await fetch(url, {cache: 'no-store'})).json();
            plain.push(performance.now() - t0);
            if (!(%s)) throw new Error('the answers differ');
          }
          done({ours, plain});
        })().catch((e) => done({error: String(e)}));""" % (setup, call, same),
        url, arg, timeout=300)


class _Text(http.server.BaseHTTPRequestHandler):
    body = b""

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(self.body)))
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()
        self.wfile.write(self.body)

    def log_message(self, *args):
        pass


def serve(body):
    """A loopback HTTP server answering every GET with `body`; returns (server, url)."""
    handler = type("Body", (_Text,), {"body": body})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d/text" % server.server_address[1]


def bench_big_reply(program):
    import base64
    import json

    data = (bytes(range(251)) * (BIG // 251 + 1))[:BIG]
    server, url = serve(json.dumps(base64.b64encode(data).decode()).encode())
    with Rig(program) as rig:
        inbox = os.path.join(rig.home, "Inbox")
        os.makedirs(inbox)
        path = os.path.join(inbox, "big.pdf")
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (time.time() - 3600, time.time() - 3600))
        rig.write_settings({"setupDone": False, "scannerName": "", "scannerUrl": "",
                            "inboxFolder": inbox})
        s = rig.start_program()
        got = beside_fetch(
            s, url, None,
            setup="const path = (await invoke('list_inbox')).find((e) => e.name === 'big.pdf').path;",
            call="invoke('read_inbox_file', {path})", same="a.length === b.length")
        s.quit()
    server.shutdown()
    server.server_close()
    if "error" in got:
        print("100 MB reply: failed:", got["error"])
        return
    a, b = statistics.median(got["ours"]), statistics.median(got["plain"])
    print("100 MB read_inbox_file reply: %.0f ms, plain fetch of the same text %.0f ms, "
          "ratio %.2f (goal <= 2)" % (a, b, a / b))


SCAN_PAGES = 200
SCAN_PAGE_SIZE = 512 * 1024


def bench_scan_reply(program, fixture_scanner):
    import base64

    page = random.Random(42).randbytes(SCAN_PAGE_SIZE)  # a JPEG does not compress either
    fd, page_file = tempfile.mkstemp(prefix="tolvi-bench-page-")
    with os.fdopen(fd, "wb") as f:
        f.write(page)
    text = base64.b64encode(page)
    body = b"[" + b",".join([b'"' + text + b'"'] * SCAN_PAGES) + b"]"
    scanner = subprocess.Popen([fixture_scanner, "--feeder", "--pages", str(SCAN_PAGES),
                                "--page-file", page_file], stdout=subprocess.PIPE)
    try:
        base_url = scanner.stdout.readline().decode().strip()
        server, url = serve(body)
        options = {"baseUrl": base_url, "color": "color", "source": "feeder", "duplex": False,
                   "dpi": 300, "maxWidth": 2550, "maxHeight": 3508}
        with Rig(program) as rig:
            s = rig.start_program()
            got = beside_fetch(
                s, url, options, call="invoke('scan', {options: arg})",
                same="a.length === b.length && a[0] === b[0] && a[a.length - 1] === b[0]")
            s.quit()
        server.shutdown()
        server.server_close()
    finally:
        scanner.terminate()
        scanner.wait(timeout=10)
        os.remove(page_file)
    if "error" in got:
        print("scan reply: failed:", got["error"])
        return
    a, b = statistics.median(got["ours"]), statistics.median(got["plain"])
    print("%d x %d KiB scan reply (%.0f MB of JSON): %.0f ms, plain fetch of the same text %.0f ms, "
          "ratio %.2f (goal <= 1.1)" % (SCAN_PAGES, SCAN_PAGE_SIZE // 1024, len(body) / 1e6, a, b,
                                        a / b))
    print("  runs: scan %s ms, fetch %s ms" % (
        ", ".join("%.0f" % t for t in got["ours"]), ", ".join("%.0f" % t for t in got["plain"])))


def in_own_namespace():
    """Runs this script again inside a network namespace of its own, unless it is in one."""
    if os.environ.get("TOLVI_E2E_ADDRESS"):
        return None
    return subprocess.call([sys.executable, NETNS_RUN, "--timeout", "1800", "--",
                            sys.executable, os.path.abspath(__file__), *sys.argv[1:]])


def main():
    code = in_own_namespace()
    if code is not None:
        return code
    program, page_file = sys.argv[1], sys.argv[2]
    fixture_scanner = sys.argv[3] if len(sys.argv) > 3 else ""
    bench_start_up(program, page_file)
    with Rig(program) as rig:
        s = rig.start_program()
        bench_round_trip(s)
        s.quit()
    bench_big_reply(program)
    if fixture_scanner:
        bench_scan_reply(program, fixture_scanner)
    else:
        print("scan reply: skipped (the fixture scanner is built with the tests)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
