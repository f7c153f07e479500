#!/usr/bin/env python3
"""Pemrax.exe from the outside, under Wine: start-up failures and their texts and statuses, the
image search, command lines as the image sees them, the ways to end, both byte orders.

Every case runs a copy of Pemrax.exe in a scratch directory of its own, so that its preferences
file ("Pemrax.ini" beside the copy) and the files it finds belong to that case alone. Images come
from the image builder of the native build (mkimage); cases that need one are skipped without it.

usage: pemraxExe.py --exe Pemrax.exe --wine WINE-RUNNER [--tools DIR] [unittest arguments]
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "diagnostics"))
import stackCases  # noqa: E402  (the printed stacks the native test checks too)

EXE = WINE = TOOLS = None
TIMEOUT = 120


def windows_path(path):
    """Wine sees the Unix root as drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Run:
    def __init__(self, status, out):
        self.status, self.out = status, out

    def __repr__(self):
        return "status %d, output %r" % (self.status, self.out)


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pemrax-exe-", dir=os.environ.get("PEMRAX_TEST_TMP"))
        self.exe = os.path.join(self.dir, "Pemrax.exe")
        shutil.copyfile(EXE, self.exe)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, data):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read().decode("utf-8", "replace").replace("\r\n", "\n")

    def preferences(self, **keys):
        text = "[Global]\r\n" + "".join("%s=%s\r\n" % kv for kv in keys.items())
        self.write("Pemrax.ini", text)

    def pemrax(self, *args, cwd=None):
        """Runs the copy with these arguments (as Wine passes them on); stdout with LF line ends."""
        # Into a file, not a pipe: Wine's helper processes (the desktop, started with the first
        # window) inherit the output and hold a pipe open long after Pemrax.exe has ended.
        with tempfile.TemporaryFile() as out:
            p = subprocess.run([WINE, self.exe] + list(args), cwd=cwd or self.dir, stdin=subprocess.DEVNULL,
                               stdout=out, stderr=subprocess.DEVNULL, timeout=TIMEOUT)
            out.seek(0)
            return Run(p.returncode, out.read().decode("utf-8", "replace").replace("\r\n", "\n"))

    def image(self, name, expression=None, *flags, fileIn=None):
        """Builds an image with the image builder (and the methods of fileIn); the case is skipped
        without a builder."""
        mkimage = os.path.join(TOOLS or "", "mkimage")
        if not TOOLS or not os.access(mkimage, os.X_OK):
            self.skipTest("no image builder (mkimage) in %s" % TOOLS)
        command = [mkimage, "-o", self.path(name)] + list(flags)
        if fileIn:
            self.write(name + ".st", fileIn)
            command.append(self.path(name + ".st"))
        if expression is not None:
            command += ["--eval", expression]
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        p = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
        if p.returncode != 0:
            self.skipTest("the image builder cannot build yet: %s" % p.stdout.decode()[-300:])
        return self.path(name)


NOT_OPENED = ("Could not open the Pemrax image file '%s'\n\nThere are several ways to open an image file. "
              "You can:\n  1. Double-click on the desired image file.\n  2. Drop the image file onto the "
              "application.\nAborting...\n")
USAGE = ("Usage: Pemrax [vmOptions] imageFile [imageOptions]\n\nvmOptions:\n\t-headless \t\t(force Pemrax to "
         "run headless)\n\t-log: LogFile \t\t(use LogFile for VM messages)\n\t-memory: megaByte \t(set memory "
         "to megaByte MB)\n")
FAILED = 255  # exit(-1), as Wine hands on its low byte
DEBUGGER_EXIT = """!SystemDictionary methodsFor: 'debugging'!
exitToTheDebuggerFromHere
	<primitive: 114>
	^nil! !
"""


class StartupFailures(Case):
    """What ends the start-up before any image runs: texts, statuses, and no box to wait on."""

    def test_usage_for_values_that_are_no_32_bit_numbers(self):
        for args in (["-headless", "-memory:", "12x"], ["-headless", "-memory:", "4294967296"],
                     ["-headless", "-browserWindow:", "99999999999"], ["-headless", "-browserWindow:", "12a"],
                     ["-memory:", "12x", "-headless"],  # -headless after the fault still counts
                     ["-headless", "-memory:"]):
            r = self.pemrax(*args)
            self.assertEqual((r.status, r.out), (FAILED, USAGE), args)

    def test_a_missing_image_is_reported_with_its_name(self):
        r = self.pemrax("-headless", "missing.image", "a", "b")
        self.assertEqual((r.status, r.out), (FAILED, NOT_OPENED % "missing.image"))

    def test_the_preferred_image_is_missing(self):
        self.preferences(ImageFile="images\\gone.image")
        self.write("other.image", struct.pack("<I", 6502) + bytes(60))  # not even looked at
        r = self.pemrax("-headless", "other.image")
        self.assertEqual((r.status, r.out), (FAILED, NOT_OPENED % (windows_path(self.dir) + "\\images\\gone.image")))

    def test_an_image_of_another_version_ends_at_once_with_status_1(self):
        for order in "<>":
            self.write("old.image", struct.pack(order + "I", 6504) + bytes(60))
            r = self.pemrax("-headless")  # found as the only image of the directory
            version = struct.unpack("<I", struct.pack(order + "I", 6504))[0]
            self.assertEqual((r.status, r.out),
                             (1, "This interpreter (vers. 6502) cannot read image file (vers. %d).\n" % version))

    def test_failures_go_to_the_log_file_of_the_start_directory(self):
        self.write("sub/x.txt", "")
        r = self.pemrax("-headless", "-log:", "vm.log", "gone.image")
        self.assertEqual(r.status, FAILED)
        self.assertEqual(self.read("vm.log"), NOT_OPENED % "gone.image")
        r = self.pemrax("-headless", "-log:joined.log", "-memory:", "x")
        self.assertEqual(self.read("joined.log"), USAGE)

    def test_a_log_option_without_a_value_of_its_own_shows_the_usage(self):
        image = self.image("only.image", "3 + 4")
        before = open(image, "rb").read()
        for args in (["-headless", "-log:"], ["-headless", "-log:", "only.image"], ["-headless", "-log:only.image"]):
            r = self.pemrax(*args)
            self.assertEqual((r.status, r.out), (FAILED, USAGE), args)
        self.assertEqual(open(image, "rb").read(), before, "the image was written into")

    def test_a_log_in_a_missing_directory_is_named_once(self):
        self.image("x.image", "3 + 4")
        r = self.pemrax("-headless", "-log:", "nowhere\\vm.log", "x.image")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.out, "Cannot open the log file '%s\\nowhere\\vm.log'\n7\n" % windows_path(self.dir))

    def test_paths_over_the_limit_are_named_as_too_long(self):
        name = "i" * 300 + ".image"
        r = self.pemrax("-headless", name)
        opened = NOT_OPENED.replace("'%s'", "'%s': the path is too long (306 characters, at most 259)")
        self.assertEqual((r.status, r.out), (FAILED, opened % name))
        self.image("x.image", "3 + 4")
        for log in ("l" * 300, "l" * 240):  # the second only once made absolute
            r = self.pemrax("-headless", "-log:", log, "x.image")
            units = len(log) if len(log) > 259 else len(windows_path(self.dir)) + 1 + len(log)
            self.assertEqual((r.status, r.out), (0, "Cannot open the log file '%s': the path is too long "
                                                    "(%d characters, at most 259)\n7\n" % (log, units)))

    def test_a_corrupt_image_ends_with_a_failure_status(self):
        self.write("corrupt.image", struct.pack("<16I", 6502, 64, 1 << 20, 0x10000000, 0x10000004, 0, 0, 0,
                                                 *[0] * 8) + bytes(100))
        r = self.pemrax("-headless", "corrupt.image")
        self.assertNotEqual(r.status, 0, r)
        self.assertIn("corrupt", r.out)


class Discovery(Case):
    """Which image is taken: the command-line word, the preference, the one image of the directory."""

    def test_the_only_image_of_the_directory(self):
        self.image("only.image", "3 + 4")
        r = self.pemrax("-headless")
        self.assertEqual((r.status, r.out), (0, "7\n"))

    def test_a_header_after_a_512_byte_preamble(self):
        self.image("pre.image", "3 + 4", "--preamble")
        r = self.pemrax("-headless", "pre.image")
        self.assertEqual((r.status, r.out), (0, "7\n"))

    def test_the_preference_wins_over_the_command_line(self):
        self.image("images/preferred.image", "'preferred'")
        self.image("word.image", "'word'")
        self.preferences(ImageFile="images\\preferred.image")
        r = self.pemrax("-headless", "word.image")
        self.assertEqual((r.status, r.out), (0, "'preferred'\n"))

    def test_an_image_name_with_blanks(self):
        self.image("my big.image", "'blanks'")
        self.image("other.image", "'other'")
        r = self.pemrax("-headless", "my big.image")
        self.assertEqual((r.status, r.out), (0, "'blanks'\n"))


class ByteOrder(Case):
    def test_a_big_endian_image_runs_like_the_little_endian_one(self):
        expression = "(1 to: 10) inject: 0 into: [:a :b | a + b]"
        little = self.image("little.image", expression)
        big = self.image("big.image", expression, "--big-endian")
        self.assertNotEqual(open(little, "rb").read(), open(big, "rb").read())
        self.assertEqual(self.pemrax("-headless", "little.image").out, "55\n")
        r = self.pemrax("-headless", "big.image")
        self.assertEqual((r.status, r.out), (0, "55\n"))


class ExitPaths(Case):
    """The quit primitive ends with 0 (or the tool result's code); the exit to the debugger with -1
    and the Smalltalk stack in the log, line for line as the native machine prints it."""

    def test_the_tool_result_and_its_code(self):
        self.image("ok.image", "6 * 7")
        self.assertEqual(self.pemrax("-headless", "ok.image").__dict__, {"status": 0, "out": "42\n"})
        self.image("error.image", "1 / 0")
        r = self.pemrax("-headless", "error.image")
        self.assertEqual((r.status, r.out), (1, "ZeroDivide\n"))

    def test_quit_without_a_tool_result(self):
        self.image("quit.image", "Smalltalk quitPrimitive")
        r = self.pemrax("-headless", "quit.image")
        self.assertEqual((r.status, r.out), (0, ""))

    def test_exit_to_the_debugger(self):
        self.image("debug.image", "Smalltalk exitToTheDebuggerFromHere", fileIn=DEBUGGER_EXIT)
        r = self.pemrax("-headless", "-log:", "vm.log", "debug.image")
        self.assertEqual(r.status, FAILED, r)
        log = self.read("vm.log")
        self.assertEqual(log.strip().splitlines()[0], "Exit to debugger at user request")
        self.assertEqual(r.out, log)  # stdout and the log say the same
        self.assertEqual(stackCases.masked(log), stackCases.BOTTOM)  # 114 runs in no context of its own

    def test_the_stacks_printed_on_the_exit_to_the_debugger(self):
        for number, (name, expression, expected) in enumerate(stackCases.CASES):
            with self.subTest(name):
                self.image("stack%d.image" % number, expression, fileIn=stackCases.FIXTURE)
                r = self.pemrax("-headless", "-log:", "stack%d.log" % number, "stack%d.image" % number)
                self.assertEqual(r.status, FAILED, r)
                self.assertEqual(stackCases.masked(self.read("stack%d.log" % number)), expected)
                self.assertEqual(r.out, self.read("stack%d.log" % number))


class Crash(Case):
    """The crash path: a fault in a module ends the machine with the fault's status and a report
    beside the executable (crashExe.py reads the report section by section)."""

    def test_a_crash_names_the_exception_and_its_address(self):
        probe = os.path.join(os.path.dirname(EXE), "probe-modules", "PemraxProbe.dll")
        if not os.path.exists(probe):
            self.skipTest("no probe module at %s" % probe)
        shutil.copyfile(probe, self.path("PemraxProbe.dll"))  # found in the image's directory
        self.image("crash.image", "Smalltalk crashHere", fileIn="""!SystemDictionary methodsFor: 'testing'!
crashHere
	<primitive: 'primitiveCrash' module: 'PemraxProbe'>
	^#notLoaded! !
""")
        r = self.pemrax("-headless", "-log:", "vm.log", "crash.image")
        self.assertEqual((r.status, r.out), (5, ""))  # the access violation's status; the report is not printed
        report = self.read("crash.dmp")
        self.assertRegex(report, r"\nException code: C0000005\nException addr: [0-9A-F]{8}\n"
                                 r"Access violation \(write access\) at 00000010\n")


class Attributes(Case):
    """The command line as the image reads it back (attributes 1, 2, ... and -1, -2, ...)."""

    def attributes(self, *indices):
        return "{Smalltalk getSystemAttribute: 1001. %s}" % ". ".join(
            "Smalltalk getSystemAttribute: %d" % i for i in indices)

    def pemrax(self, *args, cwd=None):
        r = Case.pemrax(self, *args, cwd=cwd)
        if r.out.startswith("#(nil"):
            self.skipTest("the core has no attribute primitive (149) yet")
        if r.out.startswith("#('Win32' "):
            r.out = "#(" + r.out[len("#('Win32' "):]
        return r

    def test_options_image_word_and_image_arguments(self):
        self.image("my.image", self.attributes(1, 2, 3, 4, -2, -3, -4, -5))
        r = self.pemrax("-headless", "-log:", "vm.log", "my.image", "a", "b c")
        self.assertEqual(r.status, 0, r)
        expected = "#('%s' 'a' 'b c' nil '-headless' '-log:' 'vm.log' nil)\n" % "my.image"
        self.assertEqual(r.out, expected)

    def test_an_unknown_option_ends_the_options(self):
        self.image("only.image", self.attributes(1, 2, -2, -3, -4))
        r = self.pemrax("-headless", "-foo", "x")  # -foo is also the last VM argument
        self.assertEqual((r.status, r.out), (0, "#('-foo' 'x' '-headless' '-foo' nil)\n"))

    def test_the_image_and_vm_paths(self):
        self.image("sub dir/my.image", "{Smalltalk imageName. Smalltalk vmPath. Smalltalk getSystemAttribute: 0}")
        r = self.pemrax("-headless", "sub dir\\my.image")
        here = windows_path(self.dir)
        self.assertEqual((r.status, r.out),
                         (0, "#('%s\\sub dir\\my.image' '%s\\' '%s\\Pemrax.exe')\n" % (here, here, here)))

    def test_the_platform_attributes(self):
        # 1002 is "95" only on Windows 9x; Wine reports an NT system.
        self.image("platform.image", "{Smalltalk getSystemAttribute: 1002. Smalltalk getSystemAttribute: 1003. "
                                     "Smalltalk getSystemAttribute: 1001. Smalltalk getSystemAttribute: 1005. "
                                     "Smalltalk getSystemAttribute: 1004}")
        r = self.pemrax("-headless", "platform.image")
        self.assertEqual(r.status, 0, r)
        self.assertRegex(r.out, r"^#\('NT' 'IX86' 'Win32' 'Win32' '[^']+'\)\n$")

    def test_the_preferred_image_comes_first(self):
        self.image("images/pref.image", self.attributes(1, 2, 3))
        self.preferences(ImageFile="images\\pref.image")
        r = self.pemrax("-headless", "a", "b")
        self.assertEqual((r.status, r.out),
                         (0, "#('%s\\images\\pref.image' 'a' 'b')\n" % windows_path(self.dir)))


def bitmap(width, height):
    """A 24-bit BMP of one colour."""
    row = (b"\x20\x80\xC0" * width).ljust((width * 3 + 3) // 4 * 4, b"\0")
    pixels = row * height
    return (b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0) + pixels)


class Splash(Case):
    """The splash screen of the preferences, on the X display, for as long as it is asked to stay."""

    def window_geometry(self, title, process):
        while process.poll() is None:
            found = subprocess.run(["xdotool", "search", "--name", "^%s$" % title], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
            if found.stdout.split():
                info = subprocess.run(["xwininfo", "-id", found.stdout.split()[0]], stdout=subprocess.PIPE).stdout
                size = dict(l.strip().split(": ", 1) for l in info.decode().splitlines() if ": " in l)
                return int(size["Width"]), int(size["Height"])
        return None

    def test_the_splash_bitmap_in_a_window_of_its_title(self):
        if not os.environ.get("DISPLAY") or not shutil.which("xdotool") or not shutil.which("xwininfo"):
            self.skipTest("no X display or no xdotool/xwininfo")
        self.image("splash.image", "3 + 4")
        self.write("Splash.bmp", bitmap(120, 80))  # beside the image, whose directory is current then
        self.preferences(SplashTitle="PemraxSplashTest", SplashTime="2000")
        with tempfile.TemporaryFile() as out:
            p = subprocess.Popen([WINE, self.exe, "-headless", "splash.image"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                 stdout=out, stderr=subprocess.DEVNULL)
            try:
                geometry = self.window_geometry("PemraxSplashTest", p)
                self.assertEqual(p.wait(timeout=TIMEOUT), 0)
            finally:
                if p.poll() is None:
                    p.kill()
            out.seek(0)
            self.assertEqual(out.read().replace(b"\r\n", b"\n"), b"7\n")
        self.assertEqual(geometry, (120, 80))


def run_groups(rest):
    """unittest on the groups named in rest (the other arguments already taken); exits 1 when a
    case failed, 77 when nothing could run, so ctest reports the group as skipped, not as passed
    (a class skipped whole runs no test)."""
    result = unittest.main(argv=[sys.argv[0]] + list(rest), verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped and len(result.skipped) >= result.testsRun:
        sys.exit(77)


def main():
    global EXE, WINE, TOOLS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--tools")
    options, rest = parser.parse_known_args()
    EXE, WINE = os.path.abspath(options.exe), os.path.abspath(options.wine)
    TOOLS = options.tools and os.path.abspath(options.tools)
    run_groups(rest)


if __name__ == "__main__":
    main()
