"""Screenshots of Windows programs under Wine, compared with pictures computed here.

Each Screen is an Xvfb display and a copy of the Wine template prefix of its own, with its own
wineserver, so that no other test's windows, input or prefix get in the way. Pictures are lists of
rows of (r, g, b); the Form pictures come from the display's definition, written down here again
independently of the machine's code: the palette, the order of pixels in a word, 5-5-5 pixels.
"""
import os
import shutil
import subprocess
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def windows_path(path):
    """Wine sees the Unix root as drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def tools_missing():
    """The programs a screenshot test needs that this machine lacks."""
    return [t for t in ("Xvfb", "xdotool", "xwininfo", "import", "compare", "convert", "identify", "wine",
                        "wineserver")
            if not shutil.which(t)]


class Screen:
    """An X display of WIDTH x HEIGHT x 24 and a Wine prefix for it, until close()."""

    def __init__(self, width=1024, height=768):
        self.dir = tempfile.mkdtemp(prefix="pemrax-screen-", dir=os.environ.get("PEMRAX_TEST_TMP"))
        build = os.environ.get("PEMRAX_BUILD", os.path.join(ROOT, "build"))
        env = dict(os.environ, PEMRAX_ROOT=ROOT, PEMRAX_BUILD=build)
        subprocess.run(["sh", "-c", '. "$PEMRAX_ROOT/tests/wine-env.sh" && pemrax_wine_template'], env=env,
                       check=True, stdout=subprocess.DEVNULL)
        self.prefix = os.path.join(self.dir, "prefix")
        subprocess.run(["cp", "-a", os.path.join(build, "wine-template"), self.prefix], check=True)
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "%dx%dx24" % (width, height),
                                      "-nolisten", "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read)
        self.env = dict(os.environ, DISPLAY=":" + number.decode().strip(), WINEPREFIX=self.prefix, WINEARCH="win32",
                        WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", PEMRAX_WINE_READY="1")
        self.env.pop("WINELOADERNOEXEC", None)
        subprocess.run(["wineserver", "-p"], env=self.env, check=True)
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env, cwd=self.dir, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, stderr=subprocess.DEVNULL)
        self.xvfb.kill()
        self.xvfb.wait()
        if not os.environ.get("PEMRAX_KEEP_SCREENS"):  # set it to look at the screenshots afterwards
            shutil.rmtree(self.dir, ignore_errors=True)

    def run(self, *command, **options):
        return subprocess.run(list(command), env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              **options)

    def windows_named(self, title):
        found = self.run("xdotool", "search", "--onlyvisible", "--name", "^%s$" % title)
        return found.stdout.decode().split()

    def geometry(self, window):
        """(x, y, width, height) of an X window, as xwininfo reports it."""
        info = self.run("xwininfo", "-id", window).stdout.decode()
        fields = dict(l.strip().split(": ", 1) for l in info.splitlines() if ": " in l)
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]), int(fields["Width"]),
                int(fields["Height"]))

    def shot(self, window, name):
        path = os.path.join(self.dir, name + ".png")
        taken = self.run("import", "-window", window, "png:" + path)
        if taken.returncode != 0:
            raise RuntimeError("import failed: " + taken.stderr.decode())
        return path

    def differing_pixels(self, picture, shot, at=None):
        """compare -metric AE of a picture (rows of (r, g, b)) against the screenshot's rectangle
        of its size at `at` (default: centred)."""
        expected = os.path.join(self.dir, "expected-%d.ppm" % time.monotonic_ns())
        write_ppm(expected, picture)
        # The X window of a window with a client edge is the client area and that edge.
        size = self.run("identify", "-format", "%w %h", shot).stdout.decode().split()
        dx, dy = at or ((int(size[0]) - len(picture[0])) // 2, (int(size[1]) - len(picture)) // 2)
        client = shot + ".client.png"
        self.run("convert", shot, "-crop", "%dx%d+%d+%d" % (len(picture[0]), len(picture), dx, dy), "+repage",
                 client)
        r = self.run("compare", "-metric", "AE", expected, client, "null:")
        text = r.stderr.decode().strip()
        try:
            return int(float(text.split()[0]))
        except (ValueError, IndexError):
            raise RuntimeError("compare: " + text)


def write_ppm(path, picture):
    height, width = len(picture), len(picture[0])
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(bytes(c for row in picture for pixel in row for c in pixel))


# ---- the display Form and its colours --------------------------------------------------------

def palette():
    """The 256 colours: 0-9 named, 10-39 greys, 40-255 the cube 40 + 36r + 6b + g."""
    full, half = 0xFFFF >> 8, 0x8000 >> 8
    named = [(full, full, full), (0, 0, 0), (full, full, full), (half, half, half), (full, 0, 0), (0, full, 0),
             (0, 0, full), (0, full, full), (full, full, 0), (full, 0, full)]
    greys = [32, 64, 96, 159, 191, 223, 8, 16, 24, 40, 48, 56, 72, 80, 88, 104, 112, 120, 135, 143, 151, 167, 175,
             183, 199, 207, 215, 231, 239, 247]
    colours = named + [(g, g, g) for g in greys] + [None] * 216
    for r in range(6):
        for g in range(6):
            for b in range(6):
                colours[40 + 36 * r + 6 * b + g] = ((r * 0x3333) >> 8, (g * 0x3333) >> 8, (b * 0x3333) >> 8)
    return colours


PALETTE = palette()


def colour_of(value, depth):
    """What the screen shows for a pixel value of this depth."""
    depth = abs(depth)
    if depth <= 8:
        return PALETTE[value]
    if depth == 16:
        five = lambda v: (v << 3) | (v >> 2)
        return (five((value >> 10) & 31), five((value >> 5) & 31), five(value & 31))
    return ((value >> 16) & 255, (value >> 8) & 255, value & 255)


def form_words(pixels, depth):
    """Pixel rows packed into 32-bit words: the first pixel of a word in its most significant bits,
    or, for a negative depth, in its least significant bits; each row padded to whole words."""
    bits = abs(depth)
    per_word = 32 // bits
    words = []
    for row in pixels:
        for start in range(0, len(row), per_word):
            word = 0
            for i, value in enumerate(row[start:start + per_word]):
                shift = (32 - bits * (i + 1)) if depth > 0 else bits * i
                word |= value << shift
            words.append(word)
    return words


def words_bytes(words):
    return b"".join(w.to_bytes(4, "little") for w in words)  # as they lie in memory on i386


def pattern(width, height, depth, seed=0):
    """Pixel values that differ from their neighbours and use the whole range of the depth."""
    bits = abs(depth)
    mask = (1 << bits) - 1
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            v = (x * 2654435761 + y * 40503 * (seed + 1) + (x // 7) * (y // 5) * 97 + seed * 12345) & 0xFFFFFFFF
            v ^= v >> 13
            if bits == 32:
                v = v & 0xFFFFFF | ((x * 37 + y) & 255) << 24  # an alpha byte the screen must ignore
            else:
                v &= mask
            row.append(v)
        rows.append(row)
    return rows


def picture_of(pixels, depth):
    return [[colour_of(v, depth) for v in row] for row in pixels]


def picture_with(first, second, depth, rects):
    """The picture of the pixels first, with the rectangles (left, top, right, bottom) of second."""
    picture = picture_of(first, depth)
    for left, top, right, bottom in rects:
        for y in range(top, bottom):
            for x in range(left, right):
                picture[y][x] = colour_of(second[y][x], depth)
    return picture
