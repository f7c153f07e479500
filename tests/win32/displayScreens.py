#!/usr/bin/env python3
"""The Windows host's display functions on a real X display under Wine: the display Form at every
depth, update rectangles, "DeferUpdate", window sizes and full screen, each checked by a
screenshot against the picture computed in screens.py (compare -metric AE must report 0), and the
Form's bits found unchanged afterwards. The drawing program is displayProbe.exe, which calls the
host's functions directly.

usage: displayScreens.py --probe displayProbe.exe [unittest arguments]
"""
import argparse
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pemraxExe  # noqa: E402
import screens  # noqa: E402

PROBE = None
TITLE = "PemraxDisplayProbe"
W, H = 200, 120  # the window's client area and the Form's size


class Probe:
    """displayProbe.exe running a script; at each "ready NAME" the test looks, then lets it go on."""

    def __init__(self, screen, lines):
        self.screen = screen
        self.script = os.path.join(screen.dir, "script-%d.txt" % time.monotonic_ns())
        with open(self.script, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.out = os.path.join(screen.dir, "out-%d.txt" % time.monotonic_ns())
        self.outfile = open(self.out, "wb")
        self.process = screens.subprocess.Popen(
            ["wine", PROBE, self.script, TITLE], cwd=screen.dir, env=screen.env, stdin=screens.subprocess.DEVNULL,
            stdout=self.outfile, stderr=screens.subprocess.DEVNULL)

    def lines(self):
        with open(self.out, "rb") as f:
            return f.read().decode("utf-8", "replace").replace("\r\n", "\n").splitlines()

    def until(self, name, timeout=90):
        """Waits for "ready NAME"; answers the lines printed so far."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            lines = self.lines()
            if "ready " + name in lines:
                return lines
            if self.process.poll() is not None:
                raise AssertionError("the probe ended (%d) before %s: %r" % (self.process.returncode, name, lines))
            time.sleep(0.05)
        raise AssertionError("no ready %s: %r" % (name, self.lines()))

    def go(self, name):
        open(os.path.join(self.screen.dir, name + ".go"), "w").close()

    def window(self):
        for _ in range(100):
            found = self.screen.windows_named(TITLE)
            if found:
                return found[-1]
            time.sleep(0.05)
        raise AssertionError("no window named " + TITLE)

    def look(self, name, settle=0.3):
        """The window's screenshot at "ready NAME" (after a moment for Wine to put it on the screen)."""
        self.until(name)
        time.sleep(settle)
        shot = self.screen.shot(self.window(), name)
        return shot

    def finish(self, timeout=60):
        status = self.process.wait(timeout=timeout)
        self.outfile.close()
        return status, self.lines()

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        if kind is not None and self.process.poll() is None:
            self.process.kill()  # it would wait for the next look in vain
            self.process.wait()


class ScreenCase(unittest.TestCase):
    screen = None

    @classmethod
    def setUpClass(cls):
        missing = screens.tools_missing()
        if missing:
            raise unittest.SkipTest("missing: " + " ".join(missing))
        cls.screen = screens.Screen()

    @classmethod
    def tearDownClass(cls):
        if cls.screen:
            cls.screen.close()

    def form_file(self, name, pixels, depth):
        path = os.path.join(self.screen.dir, name)
        with open(path, "wb") as f:
            f.write(screens.words_bytes(screens.form_words(pixels, depth)))
        return os.path.basename(path)

    def assertShows(self, picture, shot):
        self.assertEqual(self.screen.differing_pixels(picture, shot), 0, shot)

    def assertLooks(self, probe, steps):
        """At each (name, picture) in turn: the window shows the picture."""
        for name, picture in steps:
            self.assertShows(picture, probe.look(name))
            probe.go(name)


class Depths(ScreenCase):
    """A Form of known pixels at each depth, shown whole: exactly the computed picture."""

    def test_every_depth(self):
        depths = [1, 4, 8, 16, 32, -8, -16, -32]
        lines = ["defer 0", "window %d %d" % (W, H)]
        pixels = {}
        for depth in depths:
            pixels[depth] = screens.pattern(W, H, depth, seed=abs(depth) + (depth < 0))
            name = self.form_file("d%d.bits" % depth, pixels[depth], depth)
            lines += ["form %s %d %d %d" % (name, W, H, depth), "show 0 %d 0 %d" % (W, H), "same " + name,
                      "ready d%d" % depth]
        probe = Probe(self.screen, lines)
        with probe:
            for depth in depths:
                shot = probe.look("d%d" % depth)
                with self.subTest(depth=depth):
                    self.assertShows(screens.picture_of(pixels[depth], depth), shot)
                probe.go("d%d" % depth)
            status, out = probe.finish()
        self.assertEqual(status, 0, out)
        self.assertEqual(out[1], "window %d %d" % (W, H))
        self.assertEqual(out.count("show 1"), len(depths), out)
        self.assertEqual(out.count("same 1"), len(depths), out)  # the bits are as they were


class Updates(ScreenCase):
    """Only the rectangle asked for changes; rectangles outside the Form or inverted change
    nothing; the last column and row are drawn (the Form is one pixel wider than 50 words of
    depth 8, so its last column begins a word of its own)."""

    def test_rectangles(self):
        w, h = W + 1, H + 1
        a, b = screens.pattern(w, h, 8, seed=1), screens.pattern(w, h, 8, seed=2)
        fa, fb = self.form_file("a.bits", a, 8), self.form_file("b.bits", b, 8)
        probe = Probe(self.screen, [
            "defer 0", "window %d %d" % (w, h), "form %s %d %d 8" % (fa, w, h), "show 0 %d 0 %d" % (w, h), "ready a",
            "form %s %d %d 8" % (fb, w, h), "show 10 20 10 20", "same " + fb, "ready region",
            "show 300 400 300 400", "show 30 20 10 60", "show 50 60 40 30", "show -30 -10 0 50", "ready nothing",
            "show 190 500 110 900", "same " + fb, "ready corner"])

        def mixed(*rects):
            return screens.picture_with(a, b, 8, rects)
        with probe:
            self.assertLooks(probe, [("a", mixed()), ("region", mixed((10, 10, 20, 20))),
                                     ("nothing", mixed((10, 10, 20, 20))),
                                     ("corner", mixed((10, 10, 20, 20), (190, 110, w, h)))])
            status, out = probe.finish()
        self.assertEqual(status, 0, out)
        self.assertEqual(out.count("same 1"), 2, out)
        self.assertEqual(out.count("show 1"), 7, out)


class DeferUpdate(ScreenCase):
    """With "DeferUpdate" a rectangle is only invalidated: nothing shows until the messages are
    pumped or the display is forced, then exactly that rectangle."""

    def test_deferred_until_a_pump_or_a_forced_update(self):
        a, b = screens.pattern(W, H, 32, seed=3), screens.pattern(W, H, 32, seed=4)
        fa, fb = self.form_file("a.bits", a, 32), self.form_file("b.bits", b, 32)
        probe = Probe(self.screen, [
            "defer 0", "window %d %d" % (W, H), "form %s %d %d 32" % (fa, W, H), "show 0 %d 0 %d" % (W, H), "pump",
            "defer 1",
            "form %s %d %d 32" % (fb, W, H), "show 10 60 20 50", "ready invalidated", "pump", "ready pumped",
            "show 100 150 60 100", "ready again", "force", "ready forced", "same " + fb])

        def mixed(*rects):
            return screens.picture_with(a, b, 32, rects)

        with probe:
            self.assertLooks(probe, [("invalidated", mixed()), ("pumped", mixed((10, 20, 60, 50))),
                                     ("again", mixed((10, 20, 60, 50))),
                                     ("forced", mixed((10, 20, 60, 50), (100, 60, 150, 100)))])
            status, out = probe.finish()
        self.assertEqual(status, 0, out)
        self.assertIn("same 1", out)


class Sizes(ScreenCase):
    """The client area of ioSetDisplayMode, full screen both ways and what the image is told of
    them; full screen asked for while the window is hidden is ignored and not remembered; sizes no
    window can have are refused."""

    def client(self, probe):
        x, y, width, height = self.screen.geometry(probe.window())
        return width - 4, height - 4  # the X window holds the client area and its 2-pixel edge

    def test_sizes_and_full_screen(self):
        probe = Probe(self.screen, [
            "create", "fullscreen 1", "force", "extent", "ready shown", "mode 300 200", "extent", "ready mode",
            "fullscreen 1", "extent", "ready full", "fullscreen 1", "fullscreen 0", "extent", "ready back",
            "mode 0 100", "mode 100 -5", "extent", "depth"])
        with probe:
            probe.until("shown")
            time.sleep(0.3)
            shown = self.client(probe)
            self.assertNotEqual(shown, (1024, 768))
            probe.go("shown")
            probe.until("mode")
            time.sleep(0.3)
            self.assertEqual(self.client(probe), (300, 200))
            probe.go("mode")
            # Maximised, the window fills the screen for Windows (the extent below); Wine leaves the
            # size of a maximised X window to a window manager, and this display has none.
            probe.until("full")
            probe.go("full")
            probe.until("back")
            time.sleep(0.3)
            self.assertEqual(self.client(probe), (300, 200))
            probe.go("back")
            status, out = probe.finish()
        self.assertEqual(status, 0, out)
        self.assertEqual(out[:3], ["create 0", "fullscreen 1", "force 1"], out)
        extents = [l for l in out if l.startswith("extent")]
        self.assertEqual(extents[0], "extent %d %d" % shown)
        self.assertEqual(extents[1:], ["extent 300 200", "extent 1024 768", "extent 300 200", "extent 300 200"])
        self.assertEqual([l for l in out if l.startswith("mode")], ["mode 1", "mode 0", "mode 0"])
        self.assertEqual(out[-1], "depth 32")  # Wine on a 24-bit X screen: 32 bits per pixel


CURSOR_IMAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cursorImage.py")
BLACK, WHITE, CLEAR = 0xFF000000, 0xFFFFFFFF, 0


class Cursor(ScreenCase):
    """The image's 16 x 16 cursor as X shows it over the window (read back through XFixes): with a
    mask, mask and cursor black, mask alone white, neither transparent (cursor alone inverts, which
    X approximates: not compared); without a mask, cursor black, the rest transparent; the hot spot
    at minus the offset."""

    # rows of (cursor bits, mask bits), the high 16 bits of each word; the low bits must not count
    ROWS = [(0xF0F0, 0xFF00), (0xAAAA, 0xFFFF), (0x0000, 0x0000), (0xFFFF, 0xFFFF), (0x0F0F, 0x00FF)] * 3 + [
        (0x8001, 0xC003)]

    def cursor_file(self, name, masked):
        words = [c << 16 | 0xFFFF for c, _ in self.ROWS] + ([m << 16 | 0x1234 for _, m in self.ROWS] if masked else [])
        path = os.path.join(self.screen.dir, name)
        with open(path, "wb") as f:
            f.write(screens.words_bytes(words))
        return name

    def expected(self, masked):
        """The colour of each pixel of the 32 x 32 image, or None where X approximates: an inverted
        pixel, which Wine draws black with a white outline, and that outline."""
        rows = [[CLEAR] * 32 for _ in range(32)]
        inverted = set()
        for y, (c, m) in enumerate(self.ROWS):
            for x in range(16):
                cb, mb = (c >> (15 - x)) & 1, (m >> (15 - x)) & 1
                if not masked:
                    rows[y][x] = BLACK if cb else CLEAR
                elif (cb, mb) == (1, 0):
                    inverted.add((y, x))
                else:
                    rows[y][x] = {(1, 1): BLACK, (0, 1): WHITE, (0, 0): CLEAR}[(cb, mb)]
        for y, x in inverted:
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    if 0 <= y + dy < 32 and 0 <= x + dx < 32:
                        rows[y + dy][x + dx] = None
        return rows

    def cursor_image(self):
        r = self.screen.run("/usr/bin/python3", CURSOR_IMAGE)
        if r.returncode != 0:
            if b"No module named" in r.stderr:
                self.skipTest("no python3-xlib for Debian's python3")
            raise AssertionError(r.stderr.decode())
        return json.loads(r.stdout)

    def test_cursors_with_and_without_mask(self):
        masked, plain = self.cursor_file("masked.words", True), self.cursor_file("plain.words", False)
        probe = Probe(self.screen, ["window %d %d" % (W, H), "cursor %s -3 -5" % masked, "idle masked",
                                    "cursor %s 0 -16" % plain, "idle plain"])
        with probe:
            for name, hot, masks in (("masked", (3, 5), True), ("plain", (0, 16), False)):
                probe.until(name)
                x, y = 40 + len(name), 30  # a move the window must notice
                self.screen.run("xdotool", "mousemove", "--window", probe.window(), str(x), str(y))
                time.sleep(0.5)
                image = self.cursor_image()
                with self.subTest(cursor=name):
                    self.assertEqual((image["width"], image["height"], image["x"], image["y"]), (32, 32) + hot)
                    pixels = image["pixels"]
                    expected = self.expected(masks)
                    for row in range(32):
                        for column in range(32):
                            want = expected[row][column]
                            if want is not None:
                                self.assertEqual(pixels[row * 32 + column], want, (row, column))
                probe.go(name)
            status, out = probe.finish()
        self.assertEqual(status, 0, out)
        self.assertEqual(out.count("cursor 1"), 2, out)


PPD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pemrax.ppd")


class Printing(ScreenCase):
    """ioPrintForm on Wine's PostScript driver, printing into a file: a 300 x 200 Form at 72 dots
    per inch is a 300 x 200 point image (Ghostscript's bounding box) in a document titled
    "Pemrax Print Job", portrait or landscape as asked; without a printer it fails and says so."""

    def setUp(self):
        if not screens.shutil.which("gs"):
            self.skipTest("no Ghostscript")

    def print_form(self, printer, landscape):
        pixels = [[40 + (x + 2 * y) % 200 for x in range(300)] for y in range(200)]
        name = self.form_file("print.bits", pixels, 8)
        lines = ["create", "form %s 300 200 8" % name]
        if printer:
            lines.append("printer %s %s" % (printer, screens.windows_path(os.path.join(self.screen.dir, printer + ".ps"))))
        lines += ["print 72 72 %d" % landscape, "same " + name]
        probe = Probe(self.screen, lines)
        with probe:
            status, out = probe.finish()
        self.assertEqual(status, 0, out)
        self.assertIn("same 1", out)
        return out

    def bounding_box(self, path):
        r = self.screen.run("gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=bbox", path)
        for line in r.stderr.decode().splitlines():
            if line.startswith("%%HiResBoundingBox:"):
                x0, y0, x1, y1 = map(float, line.split()[1:])
                return x1 - x0, y1 - y0
        raise AssertionError("no bounding box: " + r.stderr.decode())

    def test_no_printer_then_portrait_and_landscape(self):
        out = self.print_form(None, 0)
        self.assertEqual(out[2:4], ["No printer configured", "print 0"], out)

        driver = os.path.join(self.screen.prefix, "drive_c", "windows", "system32", "spool", "drivers", "w32x86",
                              "3")
        os.makedirs(driver, exist_ok=True)
        screens.shutil.copyfile(PPD, os.path.join(driver, "pemrax.ppd"))
        for printer, landscape in (("PemraxPortrait", 0), ("PemraxLandscape", 1)):
            with self.subTest(printer=printer):
                out = self.print_form(printer, landscape)
                self.assertEqual(out[2:4], ["printer 1", "print 1"], out)
                path = os.path.join(self.screen.dir, printer + ".ps")
                with open(path, "rb") as f:
                    text = f.read().decode("latin-1")
                self.assertTrue(text.startswith("%!PS"), text[:100])
                self.assertIn("%%Title: Pemrax Print Job", text)
                self.assertIn("%%Orientation: " + ("Landscape" if landscape else "Portrait"), text)
                width, height = self.bounding_box(path)
                if landscape:
                    width, height = height, width
                self.assertAlmostEqual(width, 300, delta=1.5)
                self.assertAlmostEqual(height, 200, delta=1.5)


def main():
    global PROBE
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    options, rest = parser.parse_known_args()
    PROBE = os.path.abspath(options.probe)
    pemraxExe.run_groups(rest)


if __name__ == "__main__":
    main()
