"""The setup wizard as a test sees it: user actions and readings over one WebDriver session of the
rig (tests/e2e/rig.py), in the real program or in a plain WebKitGTK browser.

    page = Page(rig.start_program())
    page.on_step("Welcome to Tolvi Desktop")
    page.click("#start")
"""

import time

from rig import WebDriverError

HEADINGS = ["Welcome to Tolvi Desktop", "Find your scanner", "Try a test scan",
            "Choose your Inbox folder", "You're all set ✔"]


class Page:
    def __init__(self, session):
        self.s = session

    # --- driving ---
    def js(self, script, *args):
        return self.s.execute(script, *args)

    def get(self, url):
        self.s.navigate(url)

    def url(self):
        return self.s.url()

    def _element(self, css):
        found = self.s.call("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(found.values()))

    def click(self, css):
        self.s.call("POST", f"/element/{self._element(css)}/click", {})

    def type(self, css, text):
        self.s.call("POST", f"/element/{self._element(css)}/value", {"text": text})

    def select(self, css, value):
        self.click(f"{css} option[value='{value}']")

    def wait(self, script, *args, timeout=15, what=None):
        """Polls `script` (a function body) until it returns something truthy; returns that."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = self.js(script, *args)
            except WebDriverError:
                value = None  # e.g. while a navigation is under way
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what or script}")
            time.sleep(0.05)

    def shot(self, path):
        # Two animation frames first, so that the last drawing has been painted.
        self.s.execute_async("const done = arguments[0];"
                             "requestAnimationFrame(() => requestAnimationFrame(() => done(1)))")
        self.s.screenshot(path)

    # --- reading ---
    def text(self, css):
        """The element's text with runs of white space as one blank, or None."""
        return self.js("const e = document.querySelector(arguments[0]);"
                       "return e ? e.textContent.replace(/\\s+/g, ' ').trim() : null", css)

    def heading(self):
        return self.wait("const h = document.querySelector('#card h2');"
                         "return h && h.textContent", what="a heading")

    def lit(self):
        return self.js("return document.querySelectorAll('#steps .seg.on').length")

    def on_step(self, heading, timeout=15):
        """Waits for the step with this heading; its step bar must light up to it."""
        self.wait("const h = document.querySelector('#card h2');"
                  "return h && h.textContent === arguments[0]", heading, timeout=timeout,
                  what=heading)
        lit, n = self.lit(), HEADINGS.index(heading) + 1
        if lit != n:
            raise AssertionError(f"{lit} segments lit on step {n}")

    def exists(self, css):
        return self.js("return !!document.querySelector(arguments[0])", css)

    def disabled(self, css):
        return self.js("return document.querySelector(arguments[0]).disabled", css)

    def value(self, css):
        return self.js("return document.querySelector(arguments[0]).value", css)

    def note(self):
        """[class, text] of the note under the controls, or None."""
        return self.js("const n = document.getElementById('note');"
                       "return n ? [n.className, n.textContent] : null")

    def wait_note(self, timeout=15):
        return self.wait("const n = document.getElementById('note');"
                         "return n && [n.className, n.textContent]", timeout=timeout,
                         what="a note")

    def rows(self):
        """Per scanner row: [name, selected, elements inside the name, the row's text]."""
        return self.js("return [...document.querySelectorAll('.scanner')].map(r =>"
                       "[r.querySelector('b').textContent, r.classList.contains('sel'),"
                       " r.querySelector('b').children.length, r.textContent.trim()])")

    def options(self, css):
        return self.js("return [...document.querySelectorAll(arguments[0] + ' option')]"
                       ".map(o => [o.value, o.textContent])", css)

    def check_address(self, address, timeout=30):
        """Types an address into the opened address section, presses "Check", returns the note."""
        if not self.js("return document.getElementById('manual').open"):
            self.click("#manual summary")
        self.type("#address", address)
        # The note on show stays until the answer's drawing replaces the card.
        self.js("const n = document.getElementById('note'); if (n) n.dataset.stale = 1")
        self.click("#check")
        return self.wait("const n = document.getElementById('note');"
                         "return n && !n.dataset.stale && [n.className, n.textContent]",
                         timeout=timeout, what="the address check's note")
