#!/usr/bin/env python3
"""The Windows host's services seen from outside Pemrax.exe, under Wine: the window title after the
image renames itself (read by a window probe), the end of a machine whose hosting browser window
goes away (a stand-in browser), and the order of the external-library search (probe modules).

Shares the scratch-directory cases of pemraxExe.py.

usage: hostFromOutside.py --exe Pemrax.exe --wine WINE-RUNNER --tools DIR --window-probe EXE
                          --browser-host EXE --modules DIR [unittest arguments]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import pemraxExe
from pemraxExe import Case, windows_path

PROBE = HOST = MODULES = None


def wine_output(*command, timeout=pemraxExe.TIMEOUT, cwd=None):
    """Runs a Windows program; its status and stdout (LF line ends), through a file (see pemraxExe)."""
    with tempfile.TemporaryFile() as out:
        p = subprocess.run([pemraxExe.WINE] + list(command), cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                           stderr=subprocess.DEVNULL, timeout=timeout)
        out.seek(0)
        return p.returncode, out.read().decode("utf-8", "replace").replace("\r\n", "\n")


class WindowTitle(Case):
    """A renamed image keeps its directory, and the window's title follows the name."""

    def test_the_title_names_the_renamed_image(self):
        directory = self.path("d")
        os.makedirs(directory)
        image = self.image("d/old.image", "Smalltalk imageName: 'new.image'. (Delay forSeconds: 20) wait. 0",
                           fileIn=RENAME)
        machine = subprocess.Popen([pemraxExe.WINE, self.exe, "-headless", windows_path(image)], cwd=self.dir,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wanted = "Pemrax! (%s)" % windows_path(os.path.join(directory, "new.image"))
        titles = []
        try:
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and wanted not in titles:
                status, out = wine_output(PROBE, "titles", windows_path(directory))
                self.assertEqual(status, 0, out)
                titles = out.splitlines()
                time.sleep(0.2)
        finally:
            machine.kill()
            machine.wait()
        self.assertIn(wanted, titles)


class BrowserGone(Case):
    """A machine whose browser window is destroyed ends with 0 at its next pump, printing nothing."""

    def test_the_machine_ends_when_the_browser_window_goes(self):
        image = self.image("idle.image", "[true] whileTrue: [(Delay forMilliseconds: 100) wait]")
        started = time.monotonic()
        status, out = wine_output(HOST, "3000", self.exe, windows_path(image), timeout=120, cwd=self.dir)
        self.assertEqual((status, out), (0, "exit 0\n"))
        self.assertGreater(time.monotonic() - started, 3.0, "it ran until the window went")


class LibrarySearch(Case):
    """A module "PemraxOrder" is looked for as PemraxOrder, PemraxOrder.dll, PemraxOrder32.dll."""

    def copy_module(self, name):
        shutil.copy(os.path.join(MODULES, "order", name), self.path(name))

    def who_am_i(self):
        self.image("who.image", "Smalltalk whoAmI", fileIn=WHO_AM_I)
        return self.pemrax("-headless", "who.image")

    def test_the_dll_name_comes_before_the_32_name(self):
        self.copy_module("PemraxOrder.dll")
        self.copy_module("PemraxOrder32.dll")
        self.assertEqual(self.who_am_i().out, "1\n")

    def test_the_32_name_alone(self):
        self.copy_module("PemraxOrder32.dll")
        self.assertEqual(self.who_am_i().out, "32\n")

    def test_no_library_of_the_name(self):
        self.assertEqual(self.who_am_i().out, "#none\n")


RENAME = """!SystemDictionary methodsFor: 'renaming'!
imageName: aString
	<primitive: 121>
	^self primitiveFailed! !
"""
WHO_AM_I = """!SystemDictionary methodsFor: 'probing'!
whoAmI
	<primitive: 'primitiveWhoAmI' module: 'PemraxOrder'>
	^#none! !
"""


def main():
    global PROBE, HOST, MODULES
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--tools")
    parser.add_argument("--window-probe", required=True)
    parser.add_argument("--browser-host", required=True)
    parser.add_argument("--modules", required=True)
    options, rest = parser.parse_known_args()
    pemraxExe.EXE, pemraxExe.WINE = os.path.abspath(options.exe), os.path.abspath(options.wine)
    pemraxExe.TOOLS = options.tools and os.path.abspath(options.tools)
    PROBE, HOST = os.path.abspath(options.window_probe), os.path.abspath(options.browser_host)
    MODULES = os.path.abspath(options.modules)
    pemraxExe.run_groups(rest)


if __name__ == "__main__":
    main()
