#!/usr/bin/env python3
"""Pemrax.exe's crash report, log and console from the outside, on real faults under Wine.

Probe-module primitives fault for real (a read of 0x10, a write to 0x10, a division by zero with
the x87 and the SSE exception unmasked); the reports are read back from "crash.dmp" section by
section. The host descriptions are checked against what Linux and Wine's registry say, the console
through windowProbe. Each group runs on an Xvfb display and a Wine prefix of its own (screens.py):
with a display there, a message box that should not appear would hold the machine until the
timeout. Wine is started directly: cmake/wine-run.sh runs a program again on some crash statuses.

usage: crashExe.py --exe Pemrax.exe --probe PemraxProbe.dll --window-probe windowProbe.exe
                   --tools DIR [unittest arguments]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pemraxExe  # noqa: E402
import screens  # noqa: E402

EXE = PROBE = WINDOW_PROBE = TOOLS = None
TIMEOUT = 120
ACCESS_VIOLATION = 5  # the NTSTATUS low byte Wine hands on

FIXTURE = """!SystemDictionary methodsFor: 'faults'!
crashRead
	<primitive: 'primitiveCrashRead' module: 'PemraxProbe'>
	^#notLoaded!
crashWrite
	<primitive: 'primitiveCrash' module: 'PemraxProbe'>
	^#notLoaded!
crashDeep: aSymbol
	"A context of its own under the faulting send, for the stack dump."
	^self perform: aSymbol!
divideX87
	<primitive: 'primitiveDivideByZeroX87' module: 'PemraxProbe'>
	^#notLoaded!
divideSSE
	<primitive: 'primitiveDivideByZeroSSE' module: 'PemraxProbe'>
	^#notLoaded!
startLoggers: threads lines: n
	<primitive: 'primitiveStartLoggers' module: 'PemraxProbe'>
	^#notLoaded!
logLines: n
	<primitive: 'primitiveLogLines' module: 'PemraxProbe'>
	^#notLoaded!
joinLoggers
	<primitive: 'primitiveJoinLoggers' module: 'PemraxProbe'>
	^#notLoaded!
waitForFile: aString
	"Until the file is there (a minute at most); it is deleted."
	| gone |
	1 to: 600 do: [:i |
		gone := [HostFile deleteFileNamed: aString. true] on: Error do: [:e | false].
		gone ifTrue: [^true].
		(Delay forMilliseconds: 100) wait].
	^false! !
"""

DASHES = "-" * 69
HEX = "[0-9A-F]{8}"
# One report, section by section, in the order it is written; the host descriptions are matched
# by their first line here and compared whole elsewhere.
REPORT = re.compile(
    r"(?P<time>[A-Z][a-z]{2} [A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d \d{4})\n\n"
    r"Exception code: (?P<code>%(h)s)\nException addr: (?P<address>%(h)s)\n"
    r"(?:Access violation \((?P<access>read access|write access)\) at (?P<target>%(h)s)\n)?"
    r"EAX:%(h)s\tEBX:%(h)s\tECX:%(h)s\tEDX:%(h)s\n"
    r"ESI:%(h)s\tEDI:%(h)s\tEBP:%(h)s\tESP:(?P<esp>%(h)s)\n"
    r"EIP:(?P<eip>%(h)s)\tEFL:%(h)s\n"
    r"FP Control: (?P<fpcontrol>%(h)s)\nFP Status:  %(h)s\nFP Tag:     %(h)s\n"
    r"\n(?P<hardware>Hardware information: \n.*?)"
    r"\n(?P<system>Operating System: .*?)"
    r"\n(?P<display>Display Information: \n.*?)"
    r"\nVM Version: (?P<version>Pemrax [^\n]+\nCompiler: [^\n]+)\n"
    r"\nCurrent byte code: (?P<bytecode>-?\d+)\nPrimitive index: (?P<primitive>-?\d+)\n"
    r"\nLoaded plugins:\n(?P<modules>(?:\t[^\n]+\n)*)"
    r"\n\nStack dump:\n\n(?P<stack>(?:[^\n]+\n)*)"
    r"\n$" % {"h": HEX}, re.S)


def reports_of(text):
    """The reports of a crash.dmp, each as the match of REPORT (None where one does not match)."""
    parts = text.split(DASHES + "\n")
    assert parts[0] == "", "text before the first report: %r" % parts[0][:200]
    return [REPORT.fullmatch(part) for part in parts[1:]]


def parse_strings(printed):
    """The Strings of a printed Array of Strings: #('a' 'it''s')."""
    assert printed.startswith("#(") and printed.rstrip().endswith(")"), printed[:200]
    return [s.replace("''", "'") for s in re.findall(r"'((?:[^']|'')*)'", printed)]


class Case(unittest.TestCase):
    WIDTH, HEIGHT = 1024, 768

    @classmethod
    def setUpClass(cls):
        cls.screen = screens.Screen(cls.WIDTH, cls.HEIGHT)

    @classmethod
    def tearDownClass(cls):
        cls.screen.close()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pemrax-crash-", dir=os.environ.get("PEMRAX_TEST_TMP"))
        shutil.copyfile(EXE, self.path("Pemrax.exe"))
        shutil.copyfile(PROBE, self.path("PemraxProbe.dll"))  # found in the image's directory

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read().decode("utf-8", "replace").replace("\r\n", "\n")

    def image(self, name, expression):
        mkimage = os.path.join(TOOLS or "", "mkimage")
        if not TOOLS or not os.access(mkimage, os.X_OK):
            self.skipTest("no image builder (mkimage) in %s" % TOOLS)
        with open(self.path(name + ".st"), "w") as f:
            f.write(FIXTURE)
        p = subprocess.run([mkimage, "-o", self.path(name), self.path(name + ".st"), "--eval", expression],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
        self.assertEqual(p.returncode, 0, p.stdout.decode()[-500:])
        return name

    def start(self, *args):
        out = tempfile.TemporaryFile(dir=self.dir)
        p = subprocess.Popen(["wine", self.path("Pemrax.exe")] + list(args), cwd=self.dir, env=self.screen.env,
                             stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
        p.out = out
        return p

    def finish(self, p, timeout=TIMEOUT):
        try:
            status = p.wait(timeout=timeout)
        finally:
            if p.poll() is None:
                p.kill()
        p.out.seek(0)
        text = p.out.read().decode("utf-8", "replace").replace("\r\n", "\n")
        p.out.close()
        return pemraxExe.Run(status, text)

    def pemrax(self, *args):
        return self.finish(self.start(*args))

    def window_probe(self, *args):
        r = self.screen.run("wine", WINDOW_PROBE, *args, cwd=self.dir, timeout=TIMEOUT)
        return r.stdout.decode("utf-8", "replace").replace("\r\n", "\n")

    def host_reports(self):
        """Attributes 10001-10003 as an image of this prefix and display reads them."""
        self.image("reports.image", "{Smalltalk getSystemAttribute: 10001. Smalltalk getSystemAttribute: 10002. "
                                    "Smalltalk getSystemAttribute: 10003}")
        r = self.pemrax("-headless", "reports.image")
        self.assertEqual(r.status, 0, r)
        reports = parse_strings(r.out)
        self.assertEqual(len(reports), 3, r)
        return reports


class CrashReport(Case):
    """Headless faults: status 5 at once (no box), "crash.dmp" beside the executable."""

    def test_a_read_fault_and_every_section_of_its_report(self):
        self.image("crash.image", "Smalltalk crashDeep: #crashRead")
        r = self.pemrax("-headless", "crash.image")
        self.assertEqual(r.status, ACCESS_VIOLATION, r)
        reports = reports_of(self.read("crash.dmp"))
        self.assertEqual(len(reports), 1)
        report = reports[0]
        self.assertIsNotNone(report, self.read("crash.dmp"))
        self.assertEqual((report["code"], report["access"], report["target"]),
                         ("C0000005", "read access", "00000010"))
        self.assertEqual(report["eip"], report["address"])  # the faulting instruction
        written = time.mktime(time.strptime(report["time"], "%a %b %d %H:%M:%S %Y"))
        self.assertLess(abs(written - time.time()), 300)
        self.assertEqual(report["primitive"], "117")  # the named primitive's call
        self.assertIn(int(report["bytecode"]), range(224, 240), "the send of perform:, a one-argument send")
        self.assertRegex(report["version"], r"^Pemrax \S+ \(release\) from [A-Z][a-z]{2} [ \d]\d \d{4}\nCompiler: ")
        self.assertIn("\tPemraxProbe\n", report["modules"])
        stack = report["stack"].splitlines()
        self.assertRegex(stack[0], r"^\d+ SystemDictionary>crashDeep:$")
        self.assertRegex(stack[-1], r"^\d+ UndefinedObject>\S+$")
        for line in stack:
            self.assertRegex(line, r"^\d+ (\[\] in )?\S+>\S+$")
        # The descriptions of the host are the ones the image reads as attributes.
        # The descriptions of the host are the ones the image reads as attributes (but for the
        # free memory, which is measured at each launch).
        def steady(text):
            return re.sub(r"(Free|Load): \d+", r"\1: N", text)
        hardware, system, display = self.host_reports()
        self.assertEqual((steady(report["hardware"]), report["system"], report["display"]),
                         (steady(hardware), system, display))

    def test_a_write_fault_is_appended_to_the_earlier_report(self):
        self.image("read.image", "Smalltalk crashRead")
        self.image("write.image", "Smalltalk crashWrite")
        self.assertEqual(self.pemrax("-headless", "read.image").status, ACCESS_VIOLATION)
        r = self.pemrax("-headless", "write.image")
        self.assertEqual(r.status, ACCESS_VIOLATION, r)
        reports = reports_of(self.read("crash.dmp"))
        self.assertEqual(len(reports), 2)
        self.assertEqual([(m["access"], m["target"]) if m else None for m in reports],
                         [("read access", "00000010"), ("write access", "00000010")])

    def test_floating_point_faults_resume(self):
        # Unmasked x87 and SSE divisions by zero: the x87 store leaves its operand, SSE the
        # masked answer once the filter has masked the exception in the saved context.
        self.image("fp.image", "{Smalltalk divideX87. Smalltalk divideSSE. Smalltalk divideSSE. 3 / 4.0}")
        r = self.pemrax("-headless", "fp.image")
        self.assertEqual((r.status, r.out), (0, "#(1.0 Infinity Infinity 0.75)\n"))
        self.assertFalse(os.path.exists(self.path("crash.dmp")))

    def test_the_log_holds_what_was_printed_just_before_the_crash(self):
        self.image("logged.image", "Smalltalk startLoggers: 1 lines: 3; joinLoggers; logLines: 2; crashWrite")
        r = self.pemrax("-headless", "-log:", "vm.log", "logged.image")
        self.assertEqual(r.status, ACCESS_VIOLATION, r)
        lines = self.read("vm.log").splitlines()
        self.assertEqual(lines[:5], ["thread 1 line %d of the probe's logger" % n for n in (1, 2, 3)] +
                         ["thread 0 line %d of the probe's logger" % n for n in (1, 2)])
        # The stack printed into the report reaches the log too, not the standard output.
        report = reports_of(self.read("crash.dmp"))[0]
        self.assertEqual(lines[5:], report["stack"].splitlines())
        self.assertNotIn(report["stack"].splitlines()[0], r.out)
        self.assertNotIn("Stack dump", self.read("vm.log"))


class CrashBox(Case):
    """With a window: the box comes first and names the report's file; the file follows its OK."""

    def test_the_box_then_the_report(self):
        self.image("crash.image", "Smalltalk crashWrite")
        p = self.start("crash.image")
        try:
            deadline = time.monotonic() + TIMEOUT
            texts = self.window_probe("boxtext", "Fatal VM error")
            while texts == "no box\n" and p.poll() is None and time.monotonic() < deadline:
                time.sleep(0.5)
                texts = self.window_probe("boxtext", "Fatal VM error")
            self.assertIn("Sorry but the VM has crashed.", texts)
            self.assertIn("Exception code: C0000005\n", texts)
            self.assertRegex(texts, r"Exception address: %s\nCurrent byte code: \d+\nPrimitive index: 117\n" % HEX)
            self.assertIn("This information will be stored in the file\n%s\\crash.dmp\nwith a complete stack dump"
                          % pemraxExe.windows_path(self.dir), texts)
            self.assertFalse(os.path.exists(self.path("crash.dmp")), "written before the box was answered")
            boxes = self.screen.windows_named("Fatal VM error")
            self.assertEqual(len(boxes), 1)
            self.screen.run("xdotool", "key", "--window", boxes[0], "Return")
        finally:
            r = self.finish(p)
        self.assertEqual(r.status, ACCESS_VIOLATION, r)
        reports = reports_of(self.read("crash.dmp"))
        self.assertEqual(len(reports), 1)
        self.assertEqual(reports[0]["access"], "write access")


class Console(Case):
    """The console inside the main window: opened by the first text with its banner; the text of
    module threads reaches it too, every line whole, while the interpreter logs at the same time."""

    BANNER = ("# Debug console\n# To close: F2 -> 'debug options' -> 'show output console'\n"
              "# To disable: F2 -> 'debug options' -> 'show console on errors'\n")
    LINES = 10000

    def check_lines(self, lines, source):
        seen = set()
        for line in lines:
            m = re.fullmatch(r"thread (\d) line (\d+) of the probe's logger", line)
            self.assertIsNotNone(m, "%s: a line not whole: %r" % (source, line))
            self.assertNotIn(line, seen, source)
            seen.add(line)
        self.assertEqual(len(seen), 5 * self.LINES, source)

    def test_threads_and_the_interpreter_into_log_and_console(self):
        self.image("console.image", "Smalltalk startLoggers: 4 lines: %d; logLines: %d; joinLoggers; waitForFile: 'go'"
                   % (self.LINES, self.LINES))
        with open(self.path("Pemrax.ini"), "w") as f:
            f.write("[Global]\r\nWindowTitle=PemraxConsoleTest\r\n")
        p = self.start("console.image")  # (the log file's lines of several threads: logTest.cpp)
        try:
            deadline = time.monotonic() + TIMEOUT
            while True:
                text = self.window_probe("console", "PemraxConsoleTest")
                if text.count("\n") >= 5 * self.LINES + 4 or time.monotonic() > deadline or p.poll() is not None:
                    break
                time.sleep(1)
            with open(self.path("go"), "w"):
                pass
        finally:
            r = self.finish(p)
        self.assertEqual(r.status, 0, r)
        self.assertTrue(r.out.endswith("\ntrue\n"), r.out[-300:])
        self.assertTrue(text.startswith("visible\n" + self.BANNER), text[:300])
        self.check_lines(text[len("visible\n" + self.BANNER):].splitlines(), "console")
        self.check_lines(r.out.splitlines()[:-1], "standard output")

    def test_without_dynamic_console_nothing_shows(self):
        self.image("quiet.image", "Smalltalk logLines: 3; waitForFile: 'go'")
        with open(self.path("Pemrax.ini"), "w") as f:
            f.write("[Global]\r\nWindowTitle=PemraxQuietTest\r\nDynamicConsole=0\r\n")
        p = self.start("quiet.image")
        try:
            time.sleep(3)
            text = self.window_probe("console", "PemraxQuietTest")
            with open(self.path("go"), "w"):
                pass
        finally:
            r = self.finish(p)
        self.assertEqual(r.status, 0, r)
        self.assertTrue(text.startswith("hidden\n"), text[:300])
        self.assertNotIn("# Debug console", text)


class Reports(Case):
    """Attributes 10001-10003 against what Linux, Wine's registry and the X display say."""

    WIDTH, HEIGHT = 800, 600

    def registry(self, key, value):
        """A value as `wine reg query` prints it: (type, data)."""
        r = self.screen.run("wine", "reg", "query", key, "/v", value, cwd="/")
        for line in r.stdout.decode("utf-8", "replace").splitlines():
            fields = line.strip().split("    ")
            if fields[0] == value and len(fields) >= 2:
                return fields[1], fields[2] if len(fields) > 2 else ""
        self.fail("no value %s in %s: %s" % (value, key, r.stdout.decode()))

    def test_hardware(self):
        hardware = self.host_reports()[0]
        processors = len(os.sched_getaffinity(0))
        self.assertIn("\tNumber of processors: %d\n\tPage size: 4096\n" % processors, hardware)
        self.assertEqual(len(re.findall(r"\nProcessor \d+: ", hardware)), processors)
        self.assertIn("\tManufacturer: Unknown\n\tModel: Unknown\n", hardware)  # no OEMINFO.INI
        with open("/proc/cpuinfo") as f:
            model = re.search(r"^model name\s*: (.*)$", f.read(), re.M).group(1).strip()
        self.assertIn("\nProcessor 0: %s\n\tIdentifier: x86 Family " % model, hardware)
        with open("/proc/meminfo") as f:
            total = int(re.search(r"^MemTotal:\s+(\d+) kB", f.read(), re.M).group(1))
        size = int(re.search(r"\tPhysical Memory Size: (\d+) kbytes\n", hardware).group(1))
        self.assertLessEqual(size, total)
        if total >= 2097151:
            self.assertEqual(size, 2097151)  # Wine's cap for a program that is not large-address aware

    def test_operating_system(self):
        system = self.host_reports()[1]
        key = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion"
        product = self.registry(key, "ProductName")[1]
        build = self.registry(key, "CurrentBuildNumber")[1]
        service_pack = self.registry(key, "CSDVersion")[1]
        self.assertTrue(system.startswith("Operating System: %s (Build %s %s)\n" % (product, build, service_pack)),
                        system)
        self.assertRegex(system, r"\tSP major version: \d+\n\tSP minor version: \d+\n\tSuite mask: [0-9a-f]+\n"
                                 r"\tProduct type: [0-9a-f]+\n$")

    def test_display(self):
        display = self.host_reports()[2]
        self.assertIn("\tPrimary monitor resolution: %d x %d\n" % (self.WIDTH, self.HEIGHT), display)
        device = self.registry(r"HKLM\HARDWARE\DEVICEMAP\VIDEO", r"\Device\Video0")[1]
        key = re.sub(r"(?i)^\\registry\\machine\\", r"HKLM\\", device)
        kind, data = self.registry(key, "HardwareInformation.AdapterString")
        self.assertEqual(kind, "REG_BINARY")
        adapter = bytes.fromhex(data).decode("utf-16-le").rstrip("\0")  # UTF-16, as drivers store it
        self.assertIn("\n\tAdapter String: %s\n" % adapter, display)
        self.assertEqual(adapter, "Wine Adapter")


def main():
    global EXE, PROBE, WINDOW_PROBE, TOOLS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--window-probe", required=True)
    parser.add_argument("--tools")
    options, rest = parser.parse_known_args()
    EXE, PROBE, WINDOW_PROBE = (os.path.abspath(p) for p in (options.exe, options.probe, options.window_probe))
    TOOLS = options.tools and os.path.abspath(options.tools)
    missing = [t for t in ("Xvfb", "xdotool", "wine", "wineserver") if not shutil.which(t)]
    if missing:
        print("skipped: no %s" % ", ".join(missing))
        sys.exit(77)
    pemraxExe.run_groups(rest)


if __name__ == "__main__":
    main()
