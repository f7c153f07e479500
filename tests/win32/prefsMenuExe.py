#!/usr/bin/env python3
"""Pemrax.exe's preferences file and preferences menu from the outside, on an Xvfb display and a
Wine prefix of the run's own (tests/win32/screens.py): the file a first start writes, read back
with configparser; a UTF-8 "ImageFile"; and the menu driven as a person would, F2 then the mouse
(keys never reach a popup without a window manager), its effects judged by screenshots, the file,
the image's own view and the message boxes that appear.

usage: prefsMenuExe.py --exe Pemrax.exe --tools DIR [unittest arguments]
"""
import argparse
import configparser
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screens import Screen, tools_missing, windows_path  # noqa: E402

EXE = TOOLS = None
SCREEN = None
TIMEOUT = 120
TITLE = "PemraxPrefsTest"
ALERT = "Pemrax Security Alert"
STORED = {"DeferUpdate": "1", "ShowConsole": "0", "DynamicConsole": "1", "ReduceCPUUsage": "1",
          "ReduceCPUInBackground": "0", "1ButtonMouse": "0", "3ButtonMouse": "0", "PriorityBoost": "1",
          "UseDirectSound": "1", "B3DXUsesOpenGL": "0", "CaseSensitiveFileMode": "0"}
EDGE = 2  # the main window's client edge, inside the X window

METHODS = """!SystemDictionary methodsFor: 'preferences test'!
fileExists: aString
	^[(HostFile named: aString) close. true] on: Error do: [:e | false]!

until: aString note: aBlock
	"A black display; until the file named aString exists, each change of aBlock's value."
	| seen now |
	(Form width: 640 height: 480 depth: 32) beDisplay.
	self forceDisplayUpdate.
	seen := OrderedCollection new.
	[now := aBlock value.
	 (seen isEmpty or: [seen last ~= now]) ifTrue: [seen add: now].
	 self fileExists: aString] whileFalse: [Processor relinquishProcessorForMicroseconds: 20000].
	^seen asArray! !
"""


def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], env=SCREEN.env, check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def top_windows():
    """The X children of the root: {id: (x, y, width, height)}."""
    text = SCREEN.run("xwininfo", "-root", "-children").stdout.decode()
    found = {}
    for line in text.splitlines():
        words = line.split()
        if not words or not words[0].startswith("0x"):
            continue
        for w in words:
            if "x" in w and "+" in w and w[0].isdigit():
                size, x, y = w.split("+")[0], w.split("+")[1], w.split("+")[2]
                width, height = size.split("x")
                found[words[0]] = (int(x), int(y), int(width), int(height))
                break
    return found


def pixels(path):
    """The picture at path as rows of (r, g, b)."""
    ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], stdout=subprocess.PIPE, check=True).stdout
    parts = ppm.split(b"\n", 3)
    width, height = map(int, parts[1].split())
    data = parts[3]
    return [[tuple(data[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)] for y in range(height)]


def text_rows(picture):
    """The middle y of each line of dark text in a menu's picture, top to bottom. Separators (grey
    lines) and greyed entries are lighter and not counted; the arrows' column is left out."""
    dark = [any(sum(p) < 300 for p in row[4:-24]) for row in picture]
    rows, start = [], None
    for y, d in enumerate(dark + [False]):
        if d and start is None:
            start = y
        elif not d and start is not None:
            if rows and start - rows[-1][1] <= 2:  # the dot of an i
                rows[-1] = (rows[-1][0], y - 1)
            else:
                rows.append((start, y - 1))
            start = None
    return [(a + b) // 2 for a, b in rows]


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pemrax-prefs-", dir=os.environ.get("PEMRAX_TEST_TMP"))
        self.exe = os.path.join(self.dir, "Pemrax.exe")
        shutil.copyfile(EXE, self.exe)
        self.ini = os.path.join(self.dir, "Pemrax.ini")
        self.process = None

    def tearDown(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def image(self, expression, name="prefs.image"):
        mkimage = os.path.join(TOOLS or "", "mkimage")
        if not TOOLS or not os.access(mkimage, os.X_OK):
            self.skipTest("no image builder (mkimage) in %s" % TOOLS)
        source = os.path.join(self.dir, "prefs.st")
        with open(source, "w") as f:
            f.write(METHODS)
        path = os.path.join(self.dir, name)
        p = subprocess.run([mkimage, "-o", path, source, "--eval", expression], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=TIMEOUT)
        self.assertEqual(p.returncode, 0, p.stdout.decode()[-500:])
        return path

    def write_ini(self, data):
        with open(self.ini, "wb") as f:
            f.write(data)

    def read_ini(self):
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str  # keys keep their case
        with open(self.ini, encoding="utf-8") as f:
            parser.read_file(f)
        return parser

    def start(self, arguments):
        self.out = tempfile.TemporaryFile()
        self.process = subprocess.Popen(["wine", self.exe] + arguments, cwd=self.dir, env=SCREEN.env,
                                        stdin=subprocess.DEVNULL, stdout=self.out, stderr=subprocess.DEVNULL)

    def finish(self, status=0):
        ended = self.process.wait(timeout=TIMEOUT)
        self.out.seek(0)
        text = self.out.read().decode("utf-8", "replace").replace("\r\n", "\n")
        self.out.close()
        self.assertEqual(ended, status, text)
        return text.strip()

    def wait_for(self, title, seconds=TIMEOUT):
        deadline = time.time() + seconds
        while self.process.poll() is None and time.time() < deadline:
            found = SCREEN.windows_named(title)
            if found:
                return found[0]
            time.sleep(0.2)
        return None


class PreferenceFile(Case):
    """What a start writes into the file, checked with configparser."""

    def test_a_first_start_writes_exactly_the_eleven_stored_keys(self):
        self.start([windows_path(self.image("3 + 4"))])
        self.assertEqual(self.finish(), "7")
        ini = self.read_ini()
        self.assertEqual(ini.sections(), ["Global"])
        self.assertEqual(dict(ini["Global"]), STORED)

    def test_enable_alt_f4_quit_is_kept_and_never_written(self):
        self.write_ini(b"[Global]\r\nEnableAltF4Quit=0\r\nShowConsole=0\r\n")
        self.start([windows_path(self.image("3 + 4"))])
        self.assertEqual(self.finish(), "7")
        with open(self.ini, "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"[Global]\r\nEnableAltF4Quit=0\r\n"), data)
        self.assertEqual(dict(self.read_ini()["Global"]), dict(STORED, EnableAltF4Quit="0"))

    def test_a_utf8_image_file_runs_and_its_line_is_kept(self):
        name = "gr\u00fc\u00dfe-\u014d.image"
        self.image("6 * 7", name)
        line = ("ImageFile=%s\r\n" % name).encode("utf-8")
        self.write_ini(b"[Global]\r\n" + line)
        self.start([])
        self.assertEqual(self.finish(), "42")
        with open(self.ini, "rb") as f:
            self.assertIn(b"\r\n" + line, f.read())
        self.assertEqual(self.read_ini()["Global"]["ImageFile"], name)


class Menu(Case):
    """F2 opens the menu at the pointer; its entries act as their names say."""

    def run_menu(self, expression, ini=b""):
        self.write_ini(b"[Global]\r\nWindowTitle=%s\r\nSplashScreen=\r\n" % TITLE.encode() + ini)
        self.flag = os.path.join(self.dir, "done")
        self.start([windows_path(self.image(expression % {"flag": windows_path(self.flag)}))])
        self.window = self.wait_for(TITLE)
        self.assertIsNotNone(self.window, "the window never appeared")
        xdotool("mousemove", "--window", self.window, 60, 40)
        time.sleep(0.5)

    def end(self):
        open(self.flag, "w").close()
        return self.finish()

    def new_window(self, before, seconds=10):
        deadline = time.time() + seconds
        while time.time() < deadline:
            added = [w for w in top_windows() if w not in before]
            if added:
                time.sleep(0.3)  # drawn
                return added[-1], top_windows()[added[-1]]
            time.sleep(0.1)
        self.fail("no menu appeared")

    def rows_of(self, window):
        shot = SCREEN.shot(window, "menu-%d" % time.monotonic_ns())
        return text_rows(pixels(shot))

    def choose(self, group, entry):
        """F2, hover the group'th entry of the menu, click the entry'th of its submenu."""
        before = top_windows()
        xdotool("key", "--window", self.window, "F2")
        menu, (mx, my, mw, mh) = self.new_window(before)
        rows = self.rows_of(menu)
        self.assertEqual(len(rows), 6, rows)  # the five groups and the version entry
        y = my + rows[group]
        xdotool("mousemove", mx + mw // 2, y)
        sub, (sx, sy, sw, sh) = self.new_window(set(before) | {menu})
        subrows = self.rows_of(sub)
        xdotool("mousemove", sx + 10, y)  # along the group's row into the submenu
        xdotool("mousemove", sx + sw // 2, sy + subrows[entry])
        time.sleep(0.3)
        xdotool("click", 1)
        time.sleep(0.5)

    def choose_top(self, entry):
        """F2 and a click on the entry'th of the menu itself."""
        before = top_windows()
        xdotool("key", "--window", self.window, "F2")
        menu, (mx, my, mw, mh) = self.new_window(before)
        rows = self.rows_of(menu)
        xdotool("mousemove", mx + mw // 2, my + rows[entry])
        time.sleep(0.3)
        xdotool("click", 1)

    def console_white(self):
        """The share of white pixels in the console's place: the bottom 100 pixels of the client."""
        picture = pixels(SCREEN.shot(self.window, "window-%d" % time.monotonic_ns()))
        h = len(picture) - EDGE
        band = [p for row in picture[h - 95:h - 5] for p in row[EDGE + 5:-EDGE - 5]]
        return sum(1 for p in band if p == (255, 255, 255)) / len(band)

    def test_show_output_console_shows_it_and_writes_the_key(self):
        self.run_menu("Smalltalk until: '%(flag)s' note: [0]")
        self.assertLess(self.console_white(), 0.01)
        self.choose(4, 1)  # Debug Options, Show output console
        self.assertGreater(self.console_white(), 0.5)  # its scroll bars are grey
        self.assertEqual(self.read_ini()["Global"]["ShowConsole"], "1")
        self.end()
        self.assertEqual(self.read_ini()["Global"]["ShowConsole"], "1")

    def test_display_version_information_shows_the_version_text(self):
        self.run_menu("Smalltalk until: '%(flag)s' note: [0]")
        self.choose_top(5)
        box = self.wait_for("About Pemrax on Win32", 20)
        self.assertIsNotNone(box, "no version box")
        xdotool("key", "--window", box, "Return")
        self.assertEqual(self.end(), "#(0)")

    def answer_alerts(self, answers):
        """Each answer to the next "Pemrax Security Alert" box, and then no more boxes."""
        for answer in answers:
            box = self.wait_for(ALERT, 20)
            self.assertIsNotNone(box, "no security alert")
            xdotool("key", "--window", box, answer)
            deadline = time.time() + 20
            while box in SCREEN.windows_named(ALERT) and time.time() < deadline:
                time.sleep(0.1)
            self.assertNotIn(box, SCREEN.windows_named(ALERT), "the box stayed")
        self.assertIsNone(self.wait_for(ALERT, 2), "one question too many")

    def test_allow_file_access_comes_back_only_after_three_yes_answers(self):
        # The flag lies in the untrusted directory, where the image still reaches with access off.
        ini = b"[Security]\r\nUserDirectory=%s\r\n" % windows_path(self.dir).encode()
        self.run_menu("HostFile disableFileAccess. Smalltalk until: '%(flag)s' note: [HostFile hasFileAccess]", ini)
        for answers in (["n"], ["y", "n"], ["y", "y", "n"], ["y", "y", "y"]):
            self.choose(1, 0)  # Security Settings, Allow file access
            self.answer_alerts(answers)
        self.choose(1, 0)  # off again: nobody is asked
        self.answer_alerts([])
        self.assertEqual(self.end(), "#(false true false)")


def main():
    global EXE, TOOLS, SCREEN
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--tools", required=True)
    args, rest = parser.parse_known_args()
    EXE, TOOLS = args.exe, args.tools
    missing = tools_missing()
    if missing:
        print("skipped: missing " + " ".join(missing))
        sys.exit(77)
    SCREEN = Screen()
    try:
        result = unittest.main(argv=[sys.argv[0]] + rest, exit=False).result
    finally:
        SCREEN.close()
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
