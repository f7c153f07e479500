#!/usr/bin/env python3
"""Pemrax.exe's display as an image drives it, under Wine on an X display and in a prefix of its
own: a Form of known pixels at every depth shown through primitive 127 (screenshot against the
picture computed in screens.py), window sizes from the image header, 92 and full screen with what
106 answers, and printing through 232.

The image shows a step and waits for a key; the test looks, then presses a key. Images come from
the native build's image builder; the cases are skipped without it.

usage: pemraxScreens.py --exe Pemrax.exe --tools DIR --probe displayProbe.exe [unittest arguments]
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pemraxExe  # noqa: E402
import screens  # noqa: E402

EXE = TOOLS = PROBE = None
TITLE = "PemraxScreenTest"
PPD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pemrax.ppd")

FIXTURE = """Object subclass: #ScreenTest
	instanceVariableNames: ''
	classVariableNames: ''
	poolDictionaries: ''
	category: 'Tests'!

!ScreenTest class methodsFor: 'running'!
waitForKey
	[Smalltalk nextKey isNil] whileTrue: [Processor relinquishProcessorForMicroseconds: 1000]!

word: i seed: s
	"Word i (from 1) of a test Form; the test computes the same words."
	^((i * 40503 + s) \\\\ 65536) * 65536 + ((i * 9973 + (s * 7)) \\\\ 65536)!

formWidth: w height: h depth: d seed: s
	| form bits |
	form := Form width: w height: h depth: d.
	bits := form bits.
	1 to: bits size do: [:i | bits at: i put: (self word: i seed: s)].
	^form!

showDepths: depths width: w height: h
	"Each Form shown whole through 127 until a key; whether its bits came back unchanged."
	| results |
	results := OrderedCollection new.
	depths do: [:d | | form before |
		form := self formWidth: w height: h depth: d seed: d abs + 1.
		before := form bits copy.
		form beDisplay.
		Smalltalk showDisplayLeft: -5 right: w + 50 top: 0 bottom: h.
		self waitForKey.
		results add: form bits = before].
	^results asArray!

sizes
	"The extent as the window first shows, after 92, in full screen and back, each until a key."
	| answers |
	answers := OrderedCollection new.
	(Form width: 8 height: 8 depth: 32) beDisplay.
	Smalltalk forceDisplayUpdate.
	answers add: Smalltalk displayExtent.
	self waitForKey.
	answers add: (Smalltalk setDisplayDepth: 32 width: 300 height: 200 fullScreen: false).
	answers add: Smalltalk displayExtent.
	self waitForKey.
	Smalltalk fullScreen: true.
	answers add: Smalltalk displayExtent.
	self waitForKey.
	Smalltalk fullScreen: false.
	answers add: Smalltalk displayExtent.
	^answers asArray! !
"""


def word(i, s):
    return ((i * 40503 + s) % 65536) * 65536 + ((i * 9973 + s * 7) % 65536)


def pixels_of(words, width, height, depth):
    """The pixel values of a Form's words: the first pixel of a word in its most significant bits,
    or its least significant for a negative depth."""
    bits = abs(depth)
    per_word = 32 // bits
    pitch = (width * bits + 31) // 32
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            w = words[y * pitch + x // per_word]
            i = x % per_word
            shift = 32 - bits * (i + 1) if depth > 0 else bits * i
            row.append((w >> shift) & ((1 << bits) - 1))
        rows.append(row)
    return rows


class Machine:
    """A copy of Pemrax.exe running an image on a Screen, with the preferences of the tests."""

    def __init__(self, screen, case, image, **preferences):
        self.screen = screen
        self.dir = os.path.join(screen.dir, case)
        os.makedirs(self.dir)
        shutil.copyfile(EXE, os.path.join(self.dir, "Pemrax.exe"))
        keys = dict(WindowTitle=TITLE, DynamicConsole="0", SplashScreen="", **preferences)
        with open(os.path.join(self.dir, "Pemrax.ini"), "w") as f:
            f.write("[Global]\r\n" + "".join("%s=%s\r\n" % kv for kv in keys.items()))
        shutil.move(image, os.path.join(self.dir, "test.image"))
        self.out = open(os.path.join(self.dir, "out.txt"), "wb")
        self.process = subprocess.Popen(["wine", os.path.join(self.dir, "Pemrax.exe"), "test.image"], cwd=self.dir,
                                        env=screen.env, stdin=subprocess.DEVNULL, stdout=self.out,
                                        stderr=subprocess.DEVNULL)

    def window(self, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.screen.windows_named(TITLE)
            if found:
                return found[-1]
            if self.process.poll() is not None:
                raise AssertionError("Pemrax.exe ended (%d): %s" % (self.process.returncode, self.output()))
            time.sleep(0.1)
        raise AssertionError("no window named " + TITLE)

    def key(self):
        self.screen.run("xdotool", "windowfocus", "--sync", self.window())
        self.screen.run("xdotool", "key", "a")

    def output(self):
        with open(os.path.join(self.dir, "out.txt"), "rb") as f:
            return f.read().decode("utf-8", "replace").replace("\r\n", "\n")

    def finish(self, timeout=120):
        status = self.process.wait(timeout=timeout)
        self.out.close()
        return status, self.output()

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.out.close()


class ImageCase(unittest.TestCase):
    screen = None

    @classmethod
    def setUpClass(cls):
        missing = screens.tools_missing()
        if missing:
            raise unittest.SkipTest("missing: " + " ".join(missing))
        mkimage = os.path.join(TOOLS or "", "mkimage")
        if not TOOLS or not os.access(mkimage, os.X_OK):
            raise unittest.SkipTest("no image builder (mkimage) in %s" % TOOLS)
        known = subprocess.run([os.path.join(TOOLS, "pemrax-eval"), "Form canUnderstand: #beDisplay"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120).stdout
        if known.strip() != b"true":
            raise unittest.SkipTest("the kernel has no display methods (primitives 102, 127) yet")
        cls.screen = screens.Screen()

    @classmethod
    def tearDownClass(cls):
        if cls.screen:
            cls.screen.close()

    def image(self, expression, window_size=0, full_screen=0):
        """An image of the kernel and the fixture evaluating expression, with that saved window
        size (width << 16 | height) and full-screen flag in its header."""
        source = os.path.join(self.screen.dir, "fixture.st")
        with open(source, "w") as f:
            f.write(FIXTURE)
        path = os.path.join(self.screen.dir, "built-%d.image" % time.monotonic_ns())
        p = subprocess.run([os.path.join(TOOLS, "mkimage"), "-o", path, source, "--eval", expression],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        if p.returncode != 0:
            self.fail("the image builder failed: " + p.stdout.decode()[-500:])
        with open(path, "r+b") as f:
            f.seek(24)  # the header words after version, header size, data size, base, roots, hash
            f.write(struct.pack("<II", window_size, full_screen))
        return path


class Depths(ImageCase):
    def test_every_depth_through_127(self):
        depths, w, h = [1, 4, 8, 16, 32, -8, -16, -32], 200, 120
        image = self.image("ScreenTest showDepths: #(%s) width: %d height: %d" % (" ".join(map(str, depths)), w, h))
        with Machine(self.screen, "depths", image) as machine:
            for d in depths:
                window = machine.window()
                pitch = (w * abs(d) + 31) // 32
                words = [word(i, abs(d) + 1) for i in range(1, pitch * h + 1)]
                picture = screens.picture_of(pixels_of(words, w, h, d), d)
                # A busy machine may show the depth's picture late: look again until it is there
                # or the time is up (a wrong picture never matches).
                deadline = time.monotonic() + 60
                while True:
                    time.sleep(1.0)
                    shot = self.screen.shot(window, "depth%d" % d)
                    differing = self.screen.differing_pixels(picture, shot, at=(2, 2))
                    if differing == 0 or time.monotonic() > deadline:
                        break
                with self.subTest(depth=d):
                    self.assertEqual(differing, 0, shot)
                machine.key()
            status, out = machine.finish()
        self.assertEqual((status, out), (0, "#(true true true true true true true true)\n"))


class Sizes(ImageCase):
    def client(self, machine):
        x, y, width, height = self.screen.geometry(machine.window())
        return x, y, width - 4, height - 4  # the X window holds the client area and its 2-pixel edge

    def run_sizes(self, case, window_size, full_screen):
        image = self.image("ScreenTest sizes", window_size, full_screen)
        with Machine(self.screen, case, image) as machine:
            geometry = []
            for _ in range(3):
                machine.window()
                time.sleep(1.0)
                geometry.append(self.client(machine))
                machine.key()
            status, out = machine.finish()
        self.assertEqual(status, 0, out)
        return geometry, out

    def test_saved_sizes_92_and_full_screen(self):
        # The header's full-screen flag is applied while the window is still hidden, where it does
        # nothing and is not remembered: 233 later still takes the window to full screen.
        for window_size, full_screen, client in ((800 << 16 | 600, 0, (800, 600)), (0, 1, (640, 480)),
                                                 (10 << 16 | 10, 0, (64, 64))):
            with self.subTest(saved=client):
                geometry, out = self.run_sizes("size%d" % window_size, window_size, full_screen)
                x, y, width, height = geometry[0]
                if client == (64, 64):
                    # Wine keeps an overlapped window as wide as its caption's buttons need (a
                    # client of 100 pixels), whatever the image asked: only the height reaches 64.
                    self.assertEqual(height, 64, geometry)
                    self.assertTrue(64 <= width <= 128, geometry)
                    client = (width, height)
                else:
                    self.assertEqual((width, height), client)
                    self.assertLessEqual(abs(x + width // 2 - 512), 8, geometry)  # centred on the work area
                self.assertEqual(geometry[1][2:], (300, 200))
                # Wine leaves a maximised window's X size to a window manager, and there is none:
                # full screen shows in what 106 answers.
                self.assertEqual(out, "#(%d@%d true 300@200 1024@768 300@200)\n" % client)


class Printing(ImageCase):
    def test_232_prints_the_form(self):
        if not shutil.which("gs"):
            self.skipTest("no Ghostscript")
        driver = os.path.join(self.screen.prefix, "drive_c", "windows", "system32", "spool", "drivers", "w32x86",
                              "3")
        os.makedirs(driver, exist_ok=True)
        shutil.copyfile(PPD, os.path.join(driver, "pemrax.ppd"))
        printed = os.path.join(self.screen.dir, "printed.ps")
        script = os.path.join(self.screen.dir, "printer.txt")
        with open(script, "w") as f:
            f.write("printer PemraxImagePrinter %s\n" % screens.windows_path(printed))
        r = self.screen.run("wine", PROBE, script, cwd=self.screen.dir, timeout=120)
        self.assertIn(b"printer 1", r.stdout)
        image = self.image("(ScreenTest formWidth: 300 height: 200 depth: 8 seed: 3) "
                           "printHScale: 72.0 vScale: 72.0 landscape: true; yourself. #printed")
        with Machine(self.screen, "print", image) as machine:
            status, out = machine.finish()
        self.assertEqual((status, out), (0, "#printed\n"))
        with open(printed, "rb") as f:
            text = f.read().decode("latin-1")
        self.assertIn("%%Title: Pemrax Print Job", text)
        self.assertIn("%%Orientation: Landscape", text)


def main():
    global EXE, TOOLS, PROBE
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--tools")
    parser.add_argument("--probe", required=True)
    options, rest = parser.parse_known_args()
    EXE, PROBE = os.path.abspath(options.exe), os.path.abspath(options.probe)
    TOOLS = options.tools and os.path.abspath(options.tools)
    pemraxExe.run_groups(rest)


if __name__ == "__main__":
    main()
