#!/usr/bin/env python3
"""Pemrax.exe playing and recording for real under Wine, through a PulseAudio server of its own
(a null sink; the socket under a scratch directory): what the sink received, captured from its
monitor by parec, against the samples Python computed; what the image recorded from the monitor
while pacat played into the sink.

Every case runs a copy of Pemrax.exe in a scratch directory of its own, with its own
"Pemrax.ini" ("UseDirectSound" chooses the back end the dispatcher tries first). The groups skip
(status 77) when PulseAudio, parec or the image builder is missing.

usage: soundExe.py --exe Pemrax.exe --wine WINE-RUNNER --tools DIR [--device-tests EXE] [unittest arguments]
"""
import argparse
import math
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "win32"))
from pemraxExe import run_groups, windows_path  # noqa: E402  (the groups' run and exit status)
EXE = WINE = TOOLS = DEVICE_TESTS = None
TIMEOUT = 300
RATE = 44100
AMPLITUDE = 12000


def tone(seconds, left_hz, right_hz, silence_seconds=0.0, seed=1):
    """Stereo frames: a sine on each channel with a one-step dither, so that no stretch of the
    signal repeats and a dropped or doubled frame breaks an exact run; then silence."""
    rng = random.Random(seed)
    frames = []
    for i in range(int(seconds * RATE)):
        l = round(AMPLITUDE * math.sin(2 * math.pi * left_hz * i / RATE)) + rng.randint(-1, 1)
        r = round(AMPLITUDE * math.sin(2 * math.pi * right_hz * i / RATE)) + rng.randint(-1, 1)
        frames.append((l, r))
    frames += [(0, 0)] * int(silence_seconds * RATE)
    return frames


def pcm(frames):
    return b"".join(struct.pack("<hh", l, r) for l, r in frames)


def frames_of(data):
    n = len(data) // 4
    return [struct.unpack_from("<hh", data, 4 * i) for i in range(n)]


def goertzel(samples, hz):
    """The power of one frequency in the samples (the Goertzel recurrence)."""
    k = 2 * math.cos(2 * math.pi * hz / RATE)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2


def rms(samples):
    return math.sqrt(sum(x * x for x in samples) / len(samples)) if samples else 0.0


def exact_runs(sent, got):
    """Lengths of the runs of captured frames equal to consecutive sent frames, longest first."""
    where = {}
    for i in range(len(sent) - 2):
        where.setdefault((sent[i], sent[i + 1], sent[i + 2]), i)
    runs, p = [], 0
    while p < len(got) - 2:
        q = where.get((got[p], got[p + 1], got[p + 2]))
        if q is None or sent[q] == (0, 0):
            p += 1
            continue
        n = 0
        while p + n < len(got) and q + n < len(sent) and got[p + n] == sent[q + n]:
            n += 1
        runs.append(n)
        p += n
    return sorted(runs, reverse=True)


class PulseServer:
    """pulseaudio with one null sink, its socket in dir; stopped by stop()."""

    def __init__(self, dir):
        self.dir = dir
        self.socket = os.path.join(dir, "native")
        env = dict(os.environ, XDG_RUNTIME_DIR=dir, HOME=dir)
        self.env = dict(env, PULSE_SERVER="unix:" + self.socket)
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
             "-L", "module-null-sink sink_name=pemraxsink rate=%d channels=2 format=s16le" % RATE,
             "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % self.socket,
             "-L", "module-always-sink", "--log-level=error"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if subprocess.run(["pactl", "info"], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.1)
        else:
            self.stop()
            raise unittest.SkipTest("pulseaudio did not start")
        subprocess.run(["pactl", "set-default-source", "pemraxsink.monitor"], env=self.env, stdout=subprocess.DEVNULL)

    def capture(self, path):
        """parec of the sink's monitor into path, until stop_capture."""
        self.out = open(path, "wb")
        self.parec = subprocess.Popen(["parec", "-d", "pemraxsink.monitor", "--format=s16le", "--rate=%d" % RATE,
                                       "--channels=2", "--raw", "--latency-msec=20"], env=self.env, stdout=self.out)
        # The monitor delivers silence from the moment the recording runs: wait for a little of it
        # (parec takes a second or more to start on a loaded machine, and the tone's start was lost).
        for _ in range(200):
            if os.path.getsize(path) >= RATE // 5 * 4:
                return
            time.sleep(0.05)
        raise unittest.SkipTest("parec recorded nothing in 10 s")

    def stop_capture(self):
        self.parec.send_signal(signal.SIGINT)
        self.parec.wait(timeout=10)
        self.out.close()

    def play(self, path):
        return subprocess.Popen(["pacat", "-d", "pemraxsink", "--format=s16le", "--rate=%d" % RATE, "--channels=2",
                                 "--raw", path], env=self.env)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()


class Case(unittest.TestCase):
    def setUp(self):
        for tool in ("pulseaudio", "parec", "pacat", "pactl"):
            if shutil.which(tool) is None:
                self.skipTest("no %s" % tool)
        mkimage = os.path.join(TOOLS or "", "mkimage")
        if not TOOLS or not os.access(mkimage, os.X_OK):
            self.skipTest("no image builder")
        self.mkimage = mkimage
        self.dir = tempfile.mkdtemp(prefix="pemrax-sound-", dir=os.environ.get("PEMRAX_TEST_TMP"))
        self.pulse = PulseServer(tempfile.mkdtemp(prefix="pulse-", dir=self.dir))

    def tearDown(self):
        self.pulse.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def pemrax(self, expression, direct_sound, without_dsound=False, pulse_server=None):
        """Runs expression in an image on a copy of Pemrax.exe; its printed answer. Without dsound,
        the copy has a name of its own whose DLL overrides (in the prefix's AppDefaults) disable
        dsound.dll, so CoCreateInstance fails as on a machine without DirectSound."""
        name = "PemraxNoDirectSound" if without_dsound else "Pemrax"
        exe = self.path(name + ".exe")
        if not os.path.exists(exe):
            shutil.copyfile(EXE, exe)
        if without_dsound:
            key = "HKCU\\Software\\Wine\\AppDefaults\\%s.exe\\DllOverrides" % name
            subprocess.run([WINE, "reg", "add", key, "/v", "dsound", "/t", "REG_SZ", "/d", "", "/f"], cwd="/",
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT)
        with open(self.path(name + ".ini"), "w", newline="\r\n") as f:
            f.write("[Global]\nUseDirectSound=%d\n" % (1 if direct_sound else 0))
        image = self.path("sound.image")
        built = subprocess.run([self.mkimage, "-o", image, os.path.join(HERE, "SoundExe.st"), "--eval", expression],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
        self.assertEqual(0, built.returncode, built.stdout.decode()[-500:])
        env = dict(os.environ, PULSE_SERVER=pulse_server or self.pulse.env["PULSE_SERVER"])
        with tempfile.TemporaryFile() as out:
            p = subprocess.run([WINE, exe, "-headless", image], cwd=self.dir, stdin=subprocess.DEVNULL,
                               stdout=out, stderr=subprocess.DEVNULL, timeout=TIMEOUT, env=env)
            out.seek(0)
            text = out.read().decode("utf-8", "replace").replace("\r\n", "\n").strip()
        self.assertEqual(0, p.returncode, text)
        return text

    def play_and_capture(self, frames, **options):
        with open(self.path("tone.raw"), "wb") as f:
            f.write(pcm(frames))
        self.pulse.capture(self.path("capture.raw"))
        answer = self.pemrax("SoundPlayer playFile: '%s'" % windows_path(self.path("tone.raw")), **options)
        self.pulse.stop_capture()
        with open(self.path("capture.raw"), "rb") as f:
            return answer, frames_of(f.read())

    def assert_tone(self, got, seconds, left_hz, right_hz, level_tolerance):
        """The tone, by its frames that are not silent (a loaded machine may put gaps of silence
        between them): their duration, then their frequency and level on each channel."""
        sounding = [f for f in got if f != (0, 0)]
        if seconds is None:
            self.assertGreater(len(sounding), 2 * RATE, "the tone fills the recording")
        else:
            self.assertAlmostEqual(seconds, len(sounding) / RATE, delta=0.05 * seconds, msg="the tone's duration")
        middle = sounding[RATE // 20:-RATE // 20]
        for channel, (hz, other) in enumerate(((left_hz, right_hz), (right_hz, left_hz))):
            samples = [f[channel] for f in middle]
            self.assertGreater(goertzel(samples, hz), 1000 * goertzel(samples, other), "channel %d" % channel)
            self.assertAlmostEqual(AMPLITUDE / math.sqrt(2), rms(samples), delta=level_tolerance * AMPLITUDE,
                                   msg="channel %d level" % channel)


class WaveOut(Case):
    def test_the_sink_receives_the_samples_sent(self):
        sent = tone(2.0, 1000, 2000, silence_seconds=0.7)
        space, got = self.play_and_capture(sent, direct_sound=False)
        self.assertEqual("8192", space, "a whole waveOut buffer (4,096 frames: four of 8,192 bytes)")
        self.assert_tone(got, 2.0, 1000, 2000, 0.01 / math.sqrt(2))
        runs = exact_runs(sent, got)
        sounding = sum(1 for f in got if f != (0, 0))
        print("exact runs of the captured frames: %s" % runs[:5], file=sys.stderr)
        self.assertGreaterEqual(runs[0] if runs else 0, 10000, "exact runs %s" % runs[:5])
        self.assertGreaterEqual(sum(runs), 0.99 * sounding, "every sounding frame is one sent: %s" % runs[:5])


class DirectSound(Case):
    def test_the_sink_receives_the_tone(self):
        sent = tone(2.0, 1000, 2000, silence_seconds=0.7)
        space, got = self.play_and_capture(sent, direct_sound=True)
        self.assertEqual("16384", space, "one DirectSound half (4,096 frames of 4 bytes)")
        self.assert_tone(got, 2.0, 1000, 2000, 0.02)


class Fallback(Case):
    def test_without_direct_sound_every_start_goes_to_wave_out(self):
        with open(self.path("tone.raw"), "wb") as f:
            f.write(pcm(tone(0.5, 1000, 2000, silence_seconds=0.3)))
        name = windows_path(self.path("tone.raw"))
        answer = self.pemrax("{SoundPlayer playFile: '%s'. SoundPlayer playFile: '%s'}" % (name, name),
                             direct_sound=True, without_dsound=True)
        self.assertEqual("#(8192 8192)", answer)


class NoServer(Case):
    def test_output_and_recording_fail_cleanly(self):
        nowhere = "unix:" + self.path("no-server")
        for direct_sound in (False, True):
            answer = self.pemrax(
                "{[SoundPlayer startFrames: 4096 rate: 44100 stereo: true semaphore: 0. #started] "
                "on: Error do: [:e | e messageText]. "
                "[SoundRecorder startRate: 44100 stereo: true semaphore: 0. #recording] "
                "on: Error do: [:e | e messageText]. SoundPlayer availableSpace}",
                direct_sound=direct_sound, pulse_server=nowhere)
            self.assertEqual("#('sound output could not be started' 'sound recording could not be started' 0)",
                             answer, direct_sound)


class Devices(Case):
    """The back ends over the real calls (win32/realDeviceTest.cpp): handle counts, refill delay."""

    def test_the_real_device_program(self):
        if not DEVICE_TESTS:
            self.skipTest("no device test program")
        env = dict(os.environ, PULSE_SERVER=self.pulse.env["PULSE_SERVER"])
        with tempfile.TemporaryFile() as f:  # a file: Wine's helper processes would hold a pipe open
            p = subprocess.run([WINE, DEVICE_TESTS], cwd=self.dir, stdin=subprocess.DEVNULL, stdout=f,
                               stderr=subprocess.STDOUT, timeout=TIMEOUT, env=env)
            f.seek(0)
            out = f.read().decode("utf-8", "replace").replace("\r\n", "\n")
        for line in out.splitlines():
            if line.startswith("refill delay"):
                print(line, file=sys.stderr)
        self.assertEqual(0, p.returncode, out[-3000:])
        self.assertNotIn("SKIPPED", out, "the device was there: nothing may be skipped")


class Recording(Case):
    def record(self, direct_sound):
        played = tone(20.0, 440, 660, seed=2)  # long enough for a slow start of Pemrax.exe
        with open(self.path("played.raw"), "wb") as f:
            f.write(pcm(played))
        pacat = self.pulse.play(self.path("played.raw"))
        try:
            time.sleep(0.5)
            answer = self.pemrax("SoundRecorder record: %d toFile: '%s'" % (2 * 3 * RATE, windows_path(self.path("rec.raw"))),
                                 direct_sound=direct_sound)
        finally:
            pacat.kill()
            pacat.wait()
        with open(self.path("rec.raw"), "rb") as f:
            got = frames_of(f.read())
        self.assertEqual(3 * RATE, len(got))
        return answer, got

    def test_wave_in_records_the_monitor(self):
        answer, got = self.record(direct_sound=False)
        self.assertEqual("44100.0", answer)
        self.assert_tone(got, None, 440, 660, 0.01 / math.sqrt(2))

    def test_direct_sound_capture_records_the_monitor(self):
        answer, got = self.record(direct_sound=True)
        self.assertEqual("44100.0", answer)
        self.assert_tone(got, None, 440, 660, 0.02)


def main():
    global EXE, WINE, TOOLS, DEVICE_TESTS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--tools")
    parser.add_argument("--device-tests")
    options, rest = parser.parse_known_args()
    EXE, WINE = os.path.abspath(options.exe), os.path.abspath(options.wine)
    TOOLS = options.tools and os.path.abspath(options.tools)
    DEVICE_TESTS = options.device_tests and os.path.abspath(options.device_tests)
    run_groups(rest)


if __name__ == "__main__":
    main()
