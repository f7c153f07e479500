#!/usr/bin/env python3
"""Pemrax.exe driven by real X input (xdotool) on an Xvfb display without a window manager.

An image shows its window, then reads what arrives: in event mode it drains the event records
(primitive 94) until F12 goes down, in polled mode it reads the key buffer (108) and samples the
buttons (107) and the position (90) until 'q'. Its answer, the records or entries, is compared
with what this script computes from the rules of the two input modes.

XTEST input goes to whichever window has the focus, so the run has a Screen of its own (an Xvfb
display, a copy of the Wine prefix and a wineserver, tests/win32/screens.py).

usage: inputExe.py --exe Pemrax.exe --window-probe windowProbe.exe --tools DIR [unittest arguments]
"""
import argparse
import ast
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pemraxExe  # noqa: E402
from screens import Screen  # noqa: E402  an Xvfb display and a prefix copy of the run's own

EXE = TOOLS = PROBE = None
ENV = None
TIMEOUT = 120
TITLE = "PemraxInputTest"

INPUT_METHODS = """!SystemDictionary methodsFor: 'input test'!
eventsUntilF12
	"Every record until F12 goes down (key value 123, press code 1)."
	| events buffer |
	events := OrderedCollection new.
	self inputSemaphoreIndex: 1.
	self forceDisplayUpdate.
	[buffer := Array new: 8.
	 self nextEventInto: buffer.
	 (buffer at: 1) = 0
		ifTrue: [Processor relinquishProcessorForMicroseconds: 1000]
		ifFalse: [events add: buffer].
	 (buffer at: 1) = 2 and: [(buffer at: 6) = 123 and: [(buffer at: 4) = 1]]] whileFalse.
	^events asArray!

keysUntilQ
	"Every key entry until 'q'; after 'x' and 'q' also the buttons and the position."
	| entries key point |
	entries := OrderedCollection new.
	self forceDisplayUpdate.
	[key := self nextKey.
	 key isNil
		ifTrue: [Processor relinquishProcessorForMicroseconds: 1000]
		ifFalse: [
			entries add: key.
			(key = 120 or: [key = 113]) ifTrue: [
				point := self mousePoint.
				entries add: self mouseButtons; add: point x; add: point y]].
	 key = 113] whileFalse.
	^entries asArray! !
"""

RED, YELLOW, BLUE = 4, 2, 1
# The main window has a client edge (its extended style), 2 pixels that Wine draws inside the X
# window xdotool finds: the client area begins that far in.
EDGE = 2
SHIFT, CONTROL, ALT = 1, 2, 8


def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], env=ENV, check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# ---- what the rules say -------------------------------------------------------------------------

def key(value, press, modifiers=0, character=None):
    return [2, None, value if character is None else character, press, modifiers, value, 0, 0]


def typed_key(down, char, modifiers=0):
    """A key whose down and up carry its virtual key, with the character between them."""
    return [key(down, 1, modifiers), key(char, 0, modifiers), key(down, 2, modifiers)]


def special_key(value):
    """A navigation key: key down, its copy as a character, key up."""
    return [key(value, 1), key(value, 0), key(value, 2)]


def modifier_around(vk, modifiers, inner):
    return [key(vk, 1, modifiers)] + inner + [key(vk, 2, 0)]


def mouse(x, y, buttons, modifiers=0):
    return [1, None, x, y, buttons, modifiers, 0, 0]


def wheel(away):
    return [2, None, 30 if away else 31, 0, 2, 0, 0, 0]


def click_buttons(button, mode, alt=False, control=False):
    """Event-mode buttons of a press: which button plays which part, then the chords on red."""
    if mode == "1ButtonMouse":
        buttons = RED
    else:
        parts = {1: RED, 2: BLUE, 3: YELLOW} if mode != "3ButtonMouse" else {1: RED, 2: YELLOW, 3: BLUE}
        buttons = parts[button]
    if buttons == RED and alt != control:
        buttons = BLUE if alt else YELLOW
    return buttons


def button_transitions(records):
    """Mouse records that change the buttons; moves in between are the pointer's path."""
    kept, last = [], 0
    for r in records:
        if r[0] == 1:
            if r[4] == last:
                continue
            last = r[4]
        kept.append(r)
    return kept


def without_time(records):
    return [[r[0], None] + list(r[2:]) for r in records]


class Run:
    def __init__(self, status, out):
        self.status, self.out = status, out


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pemrax-input-", dir=os.environ.get("PEMRAX_TEST_TMP"))
        self.exe = os.path.join(self.dir, "Pemrax.exe")
        shutil.copyfile(EXE, self.exe)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def image(self, expression):
        mkimage = os.path.join(TOOLS or "", "mkimage")
        if not TOOLS or not os.access(mkimage, os.X_OK):
            self.skipTest("no image builder (mkimage) in %s" % TOOLS)
        source = os.path.join(self.dir, "input.st")
        with open(source, "w") as f:
            f.write(INPUT_METHODS)
        path = os.path.join(self.dir, "input.image")
        p = subprocess.run([mkimage, "-o", path, source, "--eval", expression], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=TIMEOUT)
        self.assertEqual(p.returncode, 0, p.stdout.decode()[-500:])
        return path

    def preferences(self, **keys):
        keys.setdefault("WindowTitle", TITLE)
        keys.setdefault("SplashScreen", "")
        with open(os.path.join(self.dir, "Pemrax.ini"), "w", newline="") as f:
            f.write("[Global]\r\n" + "".join("%s=%s\r\n" % kv for kv in keys.items()))

    def drive(self, expression, actions, status=0, arguments=(), **preferences):
        """Runs the image, waits for its window, plays the actions on it, answers the image's output."""
        self.image(expression)
        self.preferences(**preferences)
        with tempfile.TemporaryFile() as out:
            p = subprocess.Popen(["wine", self.exe] + list(arguments) + ["input.image"], cwd=self.dir, env=ENV, stdin=subprocess.DEVNULL,
                                 stdout=out, stderr=subprocess.DEVNULL)
            self.process = p
            try:
                if "-headless" in arguments:
                    actions(None)  # its window stays hidden until the tray icon is clicked
                else:
                    window = self.wait_for_window(p)
                    self.assertIsNotNone(window, "the window never appeared")
                    self.point_into(window)
                    actions(window)
                ended = p.wait(timeout=TIMEOUT)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
            out.seek(0)
            text = out.read().decode("utf-8", "replace").replace("\r\n", "\n")
        self.assertEqual(ended, status, text)
        return text

    def point_into(self, window):
        """Without a window manager the X focus follows the pointer (PointerRoot): keys reach
        the window the pointer is in."""
        xdotool("mousemove", "--window", window, 1, 1)
        time.sleep(0.5)

    def wait_for_window(self, process, title=TITLE, seconds=TIMEOUT):
        deadline = time.time() + seconds
        while process.poll() is None and time.time() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title], env=ENV,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            if found.stdout.split():
                return found.stdout.split()[0].decode()
            time.sleep(0.2)
        return None


def parse_answer(text):
    """#(#(2 123 ...) ...) as the image prints it, into Python lists."""
    return ast.literal_eval(text.strip().replace("#(", "[").replace("(", "[").replace(")", "]").replace(" ", ","))


class EventMode(Case):
    """Event records of keys, clicks and the wheel, under each mouse preference."""

    maxDiff = None

    def keys_and_clicks(self, mode):
        x, y = 40, 30

        def actions(window):
            xdotool("mousemove", "--window", window, x + 50, y + 40)
            xdotool("mousemove", "--window", window, x, y)
            for name in ("Left", "Return", "a", "alt+a", "ctrl+a"):
                xdotool("key", name)
            for button in (1, 3, 2):
                xdotool("click", button)
            for modifier in ("alt", "ctrl"):
                xdotool("keydown", modifier)
                xdotool("click", 1)
                xdotool("keyup", modifier)
            # dragged out to the left: the captured mouse has a negative x
            xdotool("mousedown", 1)
            xdotool("mousemove", "--window", window, "--", -10, y)
            xdotool("mouseup", 1)
            xdotool("mousemove", "--window", window, x, y)
            xdotool("click", 4)
            xdotool("click", 5)
            time.sleep(0.3)
            xdotool("key", "F12")

        preferences = {mode: "1"} if mode else {}
        answer = parse_answer(self.drive("Smalltalk eventsUntilF12", actions, **preferences))
        # Message times: X's for the input, the tick count for what TranslateMessage posts, a
        # few milliseconds apart; all within the run.
        times = [r[1] for r in answer]
        self.assertLess(max(times) - min(times), TIMEOUT * 1000, times)
        self.assertGreater(min(times), 0)
        records = without_time(answer)

        first_key = next(i for i, r in enumerate(records) if r[0] == 2)
        moves = [r for r in records[:first_key] if r[0] == 1]
        self.assertGreaterEqual(len(moves), 2, records[:first_key])
        (x1, y1), (x2, y2) = moves[-2][2:4], moves[-1][2:4]
        self.assertEqual((x1 - x2, y1 - y2), (50, 40), moves)
        cx, cy = x - EDGE, y - EDGE
        self.assertEqual((x2, y2), (cx, cy))
        dragged = [r for r in records if r[0] == 1 and r[2] < 0]
        self.assertTrue(dragged, "no record left of the window")
        self.assertEqual(dragged[0][2:5], [-10 - EDGE, cy, click_buttons(1, mode)])

        # xdotool releases the keys of a chord in the order it pressed them
        expected = special_key(28) + [key(13, 1), key(13, 0), key(13, 2)] + typed_key(65, 97)
        expected += [key(18, 1, ALT), key(65, 1, ALT), key(97, 0, ALT), key(18, 2), key(65, 2)]
        expected += [key(17, 1, CONTROL), key(65, 1, CONTROL), key(1, 0, CONTROL), key(17, 2), key(65, 2)]
        for button in (1, 3, 2):
            expected += [mouse(cx, cy, click_buttons(button, mode)), mouse(cx, cy, 0)]
        expected += modifier_around(18, ALT, [mouse(cx, cy, click_buttons(1, mode, alt=True), ALT),
                                              mouse(cx, cy, 0, ALT)])
        expected += modifier_around(17, CONTROL, [mouse(cx, cy, click_buttons(1, mode, control=True), CONTROL),
                                                  mouse(cx, cy, 0, CONTROL)])
        expected += [mouse(cx, cy, click_buttons(1, mode)), mouse(dragged[-1][2], cy, 0)]
        expected += [wheel(True), wheel(False), key(123, 1)]
        self.assertEqual(button_transitions(records), expected)

    def test_default_buttons(self):
        self.keys_and_clicks(None)

    def test_one_button_mouse(self):
        self.keys_and_clicks("1ButtonMouse")

    def test_three_button_mouse(self):
        self.keys_and_clicks("3ButtonMouse")


class PolledMode(Case):
    """The key buffer with its modifier bytes, the button word and the position."""

    def test_keys_buttons_and_position(self):
        def actions(window):
            xdotool("mousemove", "--window", window, 40, 50)
            for name in ("a", "Left", "shift+b", "alt+Down"):
                xdotool("key", name)
            xdotool("mousedown", 1)
            xdotool("key", "x")
            time.sleep(1.5)  # the image samples the buttons while the button is down
            xdotool("mouseup", 1)
            xdotool("mousemove", "--window", window, 70, 20)
            time.sleep(0.3)
            xdotool("key", "q")

        entries = parse_answer(self.drive("Smalltalk keysUntilQ", actions))
        command = 64 >> 3 << 8
        self.assertEqual(entries, [97, 28, 66 | 1 << 8, 31 | command, 120, RED, 40 - EDGE, 50 - EDGE, 113, 0, 70 - EDGE, 20 - EDGE])


class CloseCommand(Case):
    """Alt-F4 asks before it quits, and only with "EnableAltF4Quit"."""

    def test_no_then_yes(self):
        def actions(window):
            for answer in ("n", "y"):
                xdotool("key", "alt+F4")
                box = self.wait_for_window(self.process, "PemraxQuitBox", 30)
                self.assertIsNotNone(box, "no quit box")
                xdotool("key", "--window", box, answer)
                time.sleep(1)

        self.drive("Smalltalk eventsUntilF12", actions, status=1, QuitDialogLabel="PemraxQuitBox")

    def test_swallowed_without_the_preference(self):
        def actions(window):
            xdotool("key", "alt+F4")
            self.assertIsNone(self.wait_for_window(self.process, "PemraxQuitBox", 3), "a quit box")
            xdotool("key", "F12")

        records = parse_answer(self.drive("Smalltalk eventsUntilF12", actions, EnableAltF4Quit="0",
                                          QuitDialogLabel="PemraxQuitBox"))
        self.assertIn(key(115, 1, ALT), without_time(records))


class Headless(Case):
    """Under Xvfb the shell's tray is invisible, so no tray icon is made: the window waits
    minimised, stays minimised when minimised again, and the tray's double click (which windowProbe
    posts, as nothing else could) restores it. With a tray, minimising hides the window: the
    events unit test covers that."""

    def probe(self, action):
        p = subprocess.run(["wine", PROBE, action, TITLE], env=ENV, cwd=self.dir, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=TIMEOUT)
        return p.stdout.decode().strip()

    def visible(self):
        """Whether X shows the window, once Wine has had a moment to map or unmap it."""
        time.sleep(1)
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE], env=ENV,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        return bool(found.stdout.split())

    def test_tray_icon_and_minimise(self):
        seen = []

        def actions(_):
            # The window is offered once the image is read, which a busy machine takes a while to do.
            deadline = time.time() + 30
            while not self.visible() and time.time() < deadline:
                pass
            seen.append(self.visible())
            for action in ("minimise", "trayclick", "minimise", "trayclick"):
                seen.append(self.probe(action))
                seen.append(self.visible())
            window = self.wait_for_window(self.process, seconds=10)
            self.point_into(window)
            xdotool("key", "F12")

        self.drive("Smalltalk eventsUntilF12", actions, arguments=["-headless"])
        self.assertEqual(seen, [True, "minimised", True, "visible", True, "minimised", True, "visible", True])


def main():
    global EXE, TOOLS, PROBE, ENV
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--window-probe", required=True)
    parser.add_argument("--tools")
    options, rest = parser.parse_known_args()
    EXE = os.path.abspath(options.exe)
    TOOLS = options.tools and os.path.abspath(options.tools)
    PROBE = os.path.abspath(options.window_probe)
    missing = [t for t in ("Xvfb", "xdotool", "wine", "wineserver") if not shutil.which(t)]
    if missing:
        print("skipped: no %s" % ", ".join(missing))
        sys.exit(77)
    evaluator = os.path.join(TOOLS or "", "pemrax-eval")
    if os.access(evaluator, os.X_OK):
        answer = subprocess.run([evaluator, "Smalltalk respondsTo: #nextEventInto:"], stdout=subprocess.PIPE,
                                timeout=TIMEOUT).stdout.decode().strip()
        if answer == "false":
            print("skipped: the kernel has no input methods (primitives 93 and 94) yet")
            sys.exit(77)
    screen = Screen()
    ENV = screen.env
    try:
        pemraxExe.run_groups(rest)
    finally:
        screen.close()


if __name__ == "__main__":
    main()
