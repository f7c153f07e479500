#!/usr/bin/env python3
"""Primitive 141 through Pemrax.exe against the X clipboard, read and written with xclip: the
image's CR line ends become the clipboard's CR LF, which X sees as LF, and back; the text is UTF-8
on the image's side. Runs on an Xvfb display and a Wine prefix of its own, so that no other test's
clipboard gets in the way.

usage: clipboardPeer.py (PEMRAX_NATIVE_EVAL, PEMRAX_WIN32_EXE in the environment) [unittest args]"""
import os
import shutil
import subprocess
import sys
import time
import unittest

import pemraxExe
import screens

EVAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pemrax-eval-win32.sh")
TIMEOUT = 120

# 'a' CR 'b' 'é' '€' as the image holds it (UTF-8), and as X holds it.
IMAGE_TEXT = [97, 13, 98, 0xC3, 0xA9, 0xE2, 0x82, 0xAC]
X_TEXT = "a\nbé€".encode()


class Desktop(screens.Screen):
    """A screen of its own (an Xvfb display and a prefix copy) with the X clipboard at hand."""

    def __init__(self):
        screens.Screen.__init__(self, 640, 480)
        self.xclips = []

    def close(self):
        for p in self.xclips:
            p.kill()
            p.wait()
        screens.Screen.close(self)

    def evaluate(self, expression, wait=True):
        command = [EVAL, expression]
        if not wait:
            return subprocess.Popen(command, env=self.env, cwd=self.dir, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
        done = subprocess.run(command, env=self.env, cwd=self.dir, capture_output=True, timeout=TIMEOUT)
        return done.returncode, done.stdout.decode("utf-8", "replace").replace("\r\n", "\n").strip()

    def x_clipboard(self):
        done = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=self.env, capture_output=True,
                              timeout=20)
        return done.stdout if done.returncode == 0 else None

    def set_x_clipboard(self, data):
        # xclip stays behind to serve the selection until another owner takes it.
        p = subprocess.Popen(["xclip", "-selection", "clipboard", "-quiet", "-i"], env=self.env,
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        p.stdin.write(data)
        p.stdin.close()
        self.xclips.append(p)
        for _ in range(100):
            if self.x_clipboard() == data:
                return
            time.sleep(0.1)
        raise RuntimeError("xclip did not take the clipboard")


def image_string(codes):
    """An expression for a String of these byte values."""
    return "([:s | #(%s) doWithIndex: [:b :i | s at: i put: (Character value: b)]. s] value: (String new: %d))" % (
        " ".join(str(c) for c in codes), len(codes))


class Clipboard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = [t for t in ("Xvfb", "xclip", "wine", "wineserver") if not shutil.which(t)]
        if missing or not os.access(os.environ.get("PEMRAX_NATIVE_EVAL", ""), os.X_OK):
            raise unittest.SkipTest("missing: %s" % (" ".join(missing) or "the native pemrax-eval"))
        cls.desktop = Desktop()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def written_by_the_image(self, codes):
        """What X reads while an image that wrote codes to the clipboard is still running (X holds
        a marker before, so that an earlier case's text is not taken for this one's)."""
        marker = b"marker before the image writes"
        self.desktop.set_x_clipboard(marker)
        p = self.desktop.evaluate("Smalltalk clipboardText: %s. (Delay forMilliseconds: 8000) wait. #done"
                                  % image_string(codes), wait=False)
        seen = None
        try:
            deadline = time.time() + 60
            while time.time() < deadline and p.poll() is None:
                seen = self.desktop.x_clipboard()
                if seen and seen != marker:
                    break
                time.sleep(0.2)
        finally:
            out, _ = p.communicate(timeout=TIMEOUT)
        self.assertEqual(out.strip(), b"#done")
        return seen

    def read_by_the_image(self):
        status, out = self.desktop.evaluate(
            "Smalltalk clipboardText asArray collect: [:c | c asInteger]")
        self.assertEqual(status, 0, out)
        return out

    def test_the_images_cr_reaches_x_as_lf(self):
        self.assertEqual(self.written_by_the_image([97, 13, 98]), b"a\nb")

    def test_utf8_and_line_ends_reach_x(self):
        self.assertEqual(self.written_by_the_image(IMAGE_TEXT), X_TEXT)

    def test_x_lf_reaches_the_image_as_cr(self):
        self.desktop.set_x_clipboard(b"a\nb")
        self.assertEqual(self.read_by_the_image(), "#(97 13 98)")

    def test_x_utf8_reaches_the_image_as_utf8(self):
        self.desktop.set_x_clipboard(X_TEXT)
        self.assertEqual(self.read_by_the_image(), "#(%s)" % " ".join(str(c) for c in IMAGE_TEXT))


if __name__ == "__main__":
    pemraxExe.run_groups(sys.argv[1:])
