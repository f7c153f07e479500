#!/usr/bin/env python3
"""The demo image (image/demo/) in Pemrax.exe's window, under Wine on an X display and a prefix of
its own, driven by real X input: the scene and every change the user makes, as screenshots
against pictures computed here from the scene's numbers (the demo's class comment, written down
again below); the quit box; Escape's status and report; -headless; tools/run-demo.sh, which is
`make run` without a display.

usage: demoExe.py --exe Pemrax.exe --tools DIR --window-probe windowProbe.exe [unittest arguments]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pemraxExe  # noqa: E402
import pemraxScreens  # noqa: E402  (its Machine: output, finish, clean-up)
import screens  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
EXE = TOOLS = PROBE = None
TIMEOUT = 120
EDGE = 2  # the client edge Wine draws inside the X window
TITLE = r"^Pemrax! \(.*demo\.image\)$"
FACTORIAL = "30 factorial: %d" % 265252859812191058636308480000000

# ---- the scene and the painting, from the demo's numbers -----------------------------------------

WHITE, BLACK = (255, 255, 255), (0, 0, 0)
HEADER = (0x20, 0x60, 0xA0)
SWATCHES = [BLACK, (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (255, 0, 255), (0, 255, 255),
            (128, 128, 128)]
CANVAS_TOP = 136


def fill(picture, left, top, width, height, colour, clip_top=0):
    for y in range(max(top, clip_top, 0), min(top + height, len(picture))):
        row = picture[y]
        for x in range(max(left, 0), min(left + width, len(row))):
            row[x] = colour


def scene(width, height):
    picture = [[WHITE] * width for _ in range(height)]
    fill(picture, 0, 0, width, 24, HEADER)
    for i, colour in enumerate(SWATCHES):
        fill(picture, 8 + 32 * i, 32, 24, 24, colour)
    # 4x4 tiles of a 16x16 checkerboard of 4x4 cells, black at the top left: copied at (8, 64),
    # exclusive-or'd onto white at (80, 64)
    for left, inverted in ((8, False), (80, True)):
        for y in range(64, 128):
            for x in range(left, left + 64):
                black = ((x - left) // 4 + (y - 64) // 4) % 2 == 0
                if 0 <= x < width and y < height:
                    picture[y][x] = BLACK if black != inverted else WHITE
    return picture


def paint(picture, points, colour):
    """A 9x9 square centred on the first point, then on each step of the straight path to each
    next point (steps: the longer side's length; coordinates floored), all cut to the canvas."""
    x, y = points[0]
    fill(picture, x - 4, y - 4, 9, 9, colour, CANVAS_TOP)
    for x1, y1 in points[1:]:
        dx, dy = x1 - x, y1 - y
        steps = max(abs(dx), abs(dy))
        for i in range(1, steps + 1):
            fill(picture, x + dx * i // steps - 4, y + dy * i // steps - 4, 9, 9, colour, CANVAS_TOP)
        x, y = x1, y1
    return picture


def colour_key(colour):
    return str(SWATCHES.index(colour) + 1)


# ---- the machine ---------------------------------------------------------------------------------

def differences(expected, shot):
    """Where a shot differs from its expected picture: the box round the differing pixels and the
    commonest (expected, got) colour pairs, so that a failure on a busy machine can be read."""
    raw = subprocess.run(["convert", shot, "-depth", "8", "rgb:-"], stdout=subprocess.PIPE).stdout
    width = len(expected[0])
    pairs, box = {}, None
    for y, row in enumerate(expected):
        for x, want in enumerate(row):
            at = 3 * (y * width + x)
            got = tuple(raw[at:at + 3])
            if got != tuple(want):
                key = ("%02X%02X%02X" % tuple(want), "%02X%02X%02X" % got)
                pairs[key] = pairs.get(key, 0) + 1
                box = (x, y, x, y) if box is None else (min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y))
    common = sorted(pairs.items(), key=lambda item: -item[1])[:6]
    return "differing pixels in %s; expected/got: %s" % (box, common)


def ready_to_run():
    """Skips the cases on a machine without the screenshot tools or the image builder."""
    missing = screens.tools_missing()
    if missing:
        raise unittest.SkipTest("missing: " + " ".join(missing))
    if not TOOLS or not os.access(os.path.join(TOOLS, "mkimage"), os.X_OK):
        raise unittest.SkipTest("no image builder (mkimage) in %s" % TOOLS)


def build_demo(directory):
    """directory/demo.image, built from image/demo/ as `make run` builds it."""
    demo = os.path.join(ROOT, "image", "demo")
    image = os.path.join(directory, "demo.image")
    sources = sorted(os.path.join(demo, f) for f in os.listdir(demo) if f.endswith(".st"))
    built = subprocess.run([os.path.join(TOOLS, "mkimage"), "-o", image] + sources, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=300)
    if built.returncode != 0:
        raise AssertionError("the image builder failed: " + built.stdout.decode()[-500:])
    return image


class Machine(pemraxScreens.Machine):
    """A copy of Pemrax.exe running the demo image in a directory of its own, on the Screen, as
    `make run` would: no preferences file."""

    def __init__(self, screen, image, case, *arguments):
        self.screen = screen
        self.dir = os.path.join(screen.dir, case)
        os.makedirs(self.dir)
        shutil.copyfile(EXE, os.path.join(self.dir, "Pemrax.exe"))
        self.image = os.path.join(self.dir, "demo.image")
        shutil.copyfile(image, self.image)
        self.out = open(os.path.join(self.dir, "out.txt"), "wb")
        self.process = subprocess.Popen(["wine", os.path.join(self.dir, "Pemrax.exe")] + list(arguments) +
                                        ["demo.image"], cwd=self.dir, env=screen.env, stdin=subprocess.DEVNULL,
                                        stdout=self.out, stderr=subprocess.DEVNULL)
        self.id = None

    def window(self, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.screen.run("xdotool", "search", "--onlyvisible", "--name", TITLE).stdout.split()
            if found:
                self.id = found[0].decode()
                return self.id
            if self.process.poll() is not None:
                raise AssertionError("Pemrax.exe ended (%d): %s" % (self.process.returncode, self.output()))
            time.sleep(0.1)
        raise AssertionError("no window titled like " + TITLE)

    def xdotool(self, *args):
        done = self.screen.run("xdotool", *[str(a) for a in args], timeout=30)
        if done.returncode != 0:
            raise AssertionError("xdotool %s: %s" % (args, done.stderr.decode()))

    def at(self, x, y):
        """The pointer to client (x, y); without a window manager keys go to the window under it."""
        self.xdotool("mousemove", "--window", self.id, "--", x + EDGE, y + EDGE)

    def click(self, x, y, button=1):
        self.at(x, y)
        self.xdotool("click", button)

    def drag(self, points, button=1):
        self.at(*points[0])
        self.xdotool("mousedown", button)
        for point in points[1:]:
            self.at(*point)
        self.xdotool("mouseup", button)

    def key(self, *names):
        for name in names:
            self.xdotool("key", name)


class Demo(unittest.TestCase):
    screen = image = None

    @classmethod
    def setUpClass(cls):
        ready_to_run()
        cls.screen = screens.Screen()
        try:
            cls.image = build_demo(cls.screen.dir)
        except AssertionError:
            cls.screen.close()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.screen:
            cls.screen.close()

    def shows(self, machine, picture, name):
        """Waits (up to 20 s) until the window's drawing area is exactly the picture."""
        deadline = time.monotonic() + 20
        while True:
            shot = self.screen.shot(machine.id, name)
            differing = self.screen.differing_pixels(picture, shot, at=(EDGE, EDGE))
            if differing == 0 or time.monotonic() > deadline:
                break
            time.sleep(0.3)
        self.assertEqual(differing, 0, "%s differs from the picture in %d pixels" % (shot, differing))

    def quits_with_the_report(self, machine):
        machine.at(320, 300)
        machine.key("Escape")
        status, out = machine.finish(TIMEOUT)
        self.assertEqual(status, 0, out)
        lines = out.splitlines()
        self.assertEqual(lines[0], "Pemrax demo", out)
        self.assertIn(FACTORIAL, lines)

    def test_scene_input_quit_box_and_escape(self):
        with Machine(self.screen, self.image, "input") as machine:
            window = machine.window()
            name = self.screen.run("xdotool", "getwindowname", window).stdout.decode().strip()
            self.assertEqual(name, "Pemrax! (%s)" % screens.windows_path(machine.image))

            # Input that changes nothing, as soon as the window is there: other keys, the yellow
            # and blue buttons on the canvas, red pressed on the header and dragged out of the
            # window on every side but the canvas's.
            machine.at(320, 300)
            machine.key("9", "0", "a", "Return", "F5", "shift+3", "BackSpace", "Tab")
            machine.click(200, 200, 3)
            machine.click(210, 210, 2)
            machine.drag([(600, 10), (700, 10), (700, -40), (-30, -40), (-30, 20), (150, 100)])
            picture = scene(640, 480)
            self.shows(machine, picture, "scene")

            # The close box asks; no leaves the demo running.
            machine.key("alt+F4")
            box = None
            for _ in range(300):
                found = self.screen.run("xdotool", "search", "--onlyvisible", "--name", "^Pemrax$").stdout.split()
                if found:
                    box = found[0].decode()
                    break
                time.sleep(0.1)
            self.assertIsNotNone(box, "no quit box")
            text = self.screen.run("wine", PROBE, "boxtext", "Pemrax", cwd=self.screen.dir, timeout=TIMEOUT)
            self.assertIn("Quit Pemrax without saving?", text.stdout.decode().splitlines())
            machine.xdotool("key", "--window", box, "n")
            for _ in range(100):
                if not self.screen.run("xdotool", "search", "--onlyvisible", "--name", "^Pemrax$").stdout.split():
                    break
                time.sleep(0.1)
            self.assertIsNone(machine.process.poll(), "the demo ended after no")

            red, blue = SWATCHES[1], SWATCHES[3]
            machine.at(320, 300)
            machine.key(colour_key(red))
            machine.click(200, 200)
            fill(picture, 196, 196, 9, 9, red)  # exactly x 196-204, y 196-204
            self.shows(machine, picture, "click")

            machine.key(colour_key(blue))
            machine.drag([(100, 300), (300, 300), (300, 380), (20, 460)])
            paint(picture, [(100, 300), (300, 300), (300, 380), (20, 460)], blue)
            self.shows(machine, picture, "drag")

            machine.at(320, 300)
            machine.key("space")
            self.shows(machine, scene(640, 480), "cleared")
            self.quits_with_the_report(machine)

    def test_new_extent(self):
        with Machine(self.screen, self.image, "extent") as machine:
            window = machine.window()
            magenta = SWATCHES[5]
            for width, height in ((500, 300), (200, 100), (720, 540)):
                with self.subTest(extent=(width, height)):
                    machine.xdotool("windowsize", window, width + 2 * EDGE, height + 2 * EDGE)
                    self.assertEqual(self.screen.geometry(window)[2:], (width + 2 * EDGE, height + 2 * EDGE))
                    picture = scene(width, height)
                    self.shows(machine, picture, "extent%d" % width)
                    # the window without a canvas ignores the click and the space
                    machine.at(width - 20, height - 20)
                    machine.key(colour_key(magenta))
                    machine.click(width - 20, height - 20)
                    machine.key("space")
                    machine.click(width - 30, height - 10)
                    paint(picture, [(width - 30, height - 10)], magenta)
                    self.shows(machine, picture, "painted%d" % width)
            self.quits_with_the_report(machine)

    def test_headless_prints_the_report_at_once(self):
        with Machine(self.screen, self.image, "headless", "-headless") as machine:
            status, out = machine.finish()
        self.assertEqual(status, 0, out)
        self.assertIn(FACTORIAL, out.splitlines())


class RunDemo(unittest.TestCase):
    """tools/run-demo.sh --screenshot: an X display and a prefix of its own, three strokes."""

    def test_screenshot_and_report(self):
        ready_to_run()
        work = tempfile.mkdtemp(prefix="pemrax-rundemo-", dir=os.environ.get("PEMRAX_TEST_TMP"))
        try:
            image = build_demo(work)
            shot = os.path.join(work, "shot", "demo.png")
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WINEPREFIX", "PEMRAX_WINE_READY")}
            done = subprocess.run(["sh", os.path.join(ROOT, "tools", "run-demo.sh"), "--screenshot", shot, "--exe",
                                   EXE, "--image", image], env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
            out = done.stdout.decode().replace("\r\n", "\n")
            self.assertEqual(done.returncode, 0, out + done.stderr.decode())
            self.assertIn(FACTORIAL, out.splitlines())
            self.assertIn("run-demo: the demo's window (640x480) is in %s" % shot, out.splitlines())
            picture = scene(640, 480)
            paint(picture, [(180, 200), (460, 200)], SWATCHES[1])
            paint(picture, [(320, 160), (320, 440)], SWATCHES[3])
            paint(picture, [(200, 400), (440, 400), (440, 300)], SWATCHES[2])
            expected = os.path.join(work, "expected.ppm")
            screens.write_ppm(expected, picture)
            compared = subprocess.run(["compare", "-metric", "AE", expected, shot, "null:"], stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE)
            if compared.stderr.decode().strip() != "0":
                self.fail("%s pixels differ: %s" % (compared.stderr.decode().strip(), differences(picture, shot)))
        finally:
            if not os.environ.get("PEMRAX_KEEP_SCREENS"):
                shutil.rmtree(work, ignore_errors=True)


def main():
    global EXE, TOOLS, PROBE
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--tools")
    parser.add_argument("--window-probe", required=True)
    options, rest = parser.parse_known_args()
    EXE, PROBE = os.path.abspath(options.exe), os.path.abspath(options.window_probe)
    TOOLS = options.tools and os.path.abspath(options.tools)
    pemraxExe.run_groups(rest)


if __name__ == "__main__":
    main()
