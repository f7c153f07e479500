#!/usr/bin/env python3
"""Writes bitBltLineWarpCases.inc: lines in every octant with the stamps, final positions and
display updates of the reference model (lines_warps_model.py), and warps with the pixels it
computes. Each line stamps a w x h rectangle with rule 20 (saturating add) of the halftone
0x01010101 into a zeroed 8-bit Form, so every pixel counts the stamps that covered it.

usage: gen_line_warp_cases.py OUTPUT.inc [--dump-line N | --dump-warp N]"""
import math
import sys

import lines_warps_model as model
from gen_bitblt_cases import fill, fnv


LINES = [
    # width, height, startX, startY, dx, dy, stamp w, stamp h
    (64, 64, 30, 30, 10, 3, 1, 1), (64, 64, 30, 30, 3, 10, 1, 1), (64, 64, 30, 30, -3, 10, 1, 1),
    (64, 64, 30, 30, -10, 3, 1, 1), (64, 64, 30, 30, -10, -3, 1, 1), (64, 64, 30, 30, -3, -10, 1, 1),
    (64, 64, 30, 30, 3, -10, 1, 1), (64, 64, 30, 30, 10, -3, 1, 1), (64, 64, 5, 7, 29, 0, 1, 1),
    (64, 64, 5, 40, 0, -33, 1, 1), (64, 64, 2, 2, 25, 25, 1, 1), (64, 64, 40, 3, -17, 17, 1, 1),
    (64, 64, 9, 9, 0, 0, 1, 1), (64, 64, 9, 9, 1, 0, 1, 1), (64, 64, 9, 9, 1, 1, 1, 1),
    (64, 64, 9, 9, 2, 1, 1, 1), (64, 64, 0, 63, 63, -22, 1, 1), (64, 64, 11, 5, 7, 50, 1, 1),
    (64, 64, 20, 10, 21, -8, 3, 2),
    # lines that leave the Form, and big stamps whose area is shown in batches
    (64, 64, 60, 60, -200, 50, 2, 2), (64, 64, -30, -10, 100, 90, 1, 1),
    (200, 120, 0, 10, 190, 37, 10, 10), (200, 120, 190, 110, -150, -100, 12, 7),
    (200, 120, 5, 5, 3, 100, 40, 3),
]


def line_case(width, height, x0, y0, dx, dy, w, h):
    stamps, final = model.draw_loop(x0, y0, dx, dy)
    assert len(stamps) == max(max(abs(dx), abs(dy)) - 1, 0)
    assert final == (x0 + dx, y0 + dy)
    if w == 1 and h == 1:
        assert model.on_ideal_line(x0, y0, dx, dy, stamps)
    counts = [[0] * width for _ in range(height)]
    for x, y in stamps:
        for yy in range(max(y, 0), min(y + h, height)):
            for xx in range(max(x, 0), min(x + w, width)):
                counts[yy][xx] = min(counts[yy][xx] + 1, 255)
    words = []
    for row in counts:
        for i in range(0, width, 4):
            word = 0
            for j in range(4):
                word |= (row[i + j] if i + j < width else 0) << (24 - 8 * j)
            words.append(word)
    updates = model.line_updates(stamps, w, h, width, height)
    assert len(updates) <= 16, updates
    return stamps, final, words, updates


def pixel_rows(words, width, height, depth):
    """Unpacks a Form's words (first pixel in the most significant bits) into rows of pixels."""
    per_word, pitch, mask = 32 // depth, (width * depth + 31) // 32, (1 << depth) - 1
    return [[(words[y * pitch + x // per_word] >> (32 - (x % per_word + 1) * depth)) & mask for x in range(width)]
            for y in range(height)]


F = 16384
# source (w, h, depth, seed, style), dest (w, h, seed), corners, float mask, destX, destY, width,
# height, clip (None: nil), n, map seed (0: nil), rule
WARPS = []


def quad_for(sw, sh, angle, scale, w, h):
    """The source points that a rotation by angle and a scaling about the centres maps to the
    destination's corners: top-left, bottom-left, bottom-right, top-right."""
    c, s = math.cos(math.radians(angle)) / scale, math.sin(math.radians(angle)) / scale
    out = []
    for x, y in ((0, 0), (0, h), (w, h), (w, 0)):
        ox, oy = x - w / 2, y - h / 2
        out += [round((sw / 2 + c * ox - s * oy) * F), round((sh / 2 + s * ox + c * oy) * F)]
    return tuple(out)


def add_warps():
    src = (12, 9, 32, 77, 2)
    identity = (0, 0, 0, 9 * F, 12 * F, 9 * F, 12 * F, 0)
    WARPS.append((src, (12, 9, 5), identity, 0, 0, 0, 12, 9, None, 1, 0, 3))
    WARPS.append((src, (12, 9, 5), (12 * F, 0, 12 * F, 9 * F, 0, 9 * F, 0, 0), 0, 0, 0, 12, 9, None, 1, 0, 3))
    WARPS.append((src, (12, 9, 5), (0, 9 * F, 0, 0, 12 * F, 0, 12 * F, 9 * F), 0, 0, 0, 12, 9, None, 1, 0, 3))
    WARPS.append((src, (20, 11, 6), identity, 0, 3, 1, 12, 9, None, 1, 0, 3))
    # rotations and scalings, some with Float corners, clipped and offset
    rot = (20, 14, 32, 91, 2)
    for angle, scale, floats, dx, dy, clip in ((30, 1.0, 0, 0, 0, None), (90, 1.0, 0, 0, 0, None),
                                               (135, 0.7, 0, 0, 0, None), (200, 1.3, 0xFF, 0, 0, None),
                                               (-45, 2.5, 0x0F, 0, 0, None), (17, 1.6, 0, -3, -2, None),
                                               (250, 0.9, 0, 2, 1, (4, 3, 9, 6)), (305, 1.1, 0x55, -5, 4, (0, 5, 14, 4))):
        WARPS.append((rot, (16, 12, 8), quad_for(20, 14, angle, scale, 16, 12), floats, dx, dy, 16, 12, clip, 1, 0, 3))
    # samples outside the source, one-pixel rectangles, paint
    small = (10, 6, 32, 13, 1)
    WARPS.append((small, (14, 9, 2), (-5 * F, -3 * F, -5 * F, 10 * F, 15 * F, 10 * F, 15 * F, -3 * F), 0, 0, 0, 14, 9, None, 1, 0, 3))
    WARPS.append((small, (14, 9, 2), (-5 * F, -3 * F, -5 * F, 10 * F, 15 * F, 10 * F, 15 * F, -3 * F), 0, 0, 0, 14, 9, None, 1, 0, 25))
    WARPS.append((small, (5, 4, 3), (2 * F, F, 2 * F, 4 * F, 9 * F, 5 * F, 8 * F, 0), 0, 1, 1, 1, 3, None, 1, 0, 3))
    WARPS.append((small, (5, 4, 3), (2 * F, F, 2 * F, 4 * F, 9 * F, 5 * F, 8 * F, 0), 0, 1, 1, 4, 1, None, 1, 0, 3))
    # 8- and 16-bit sources, plain and smoothed (an 8-bit source through its map)
    WARPS.append(((13, 7, 8, 5, 1), (13, 7, 4), (0, 0, 0, 7 * F, 13 * F, 7 * F, 13 * F, 0), 0, 0, 0, 13, 7, None, 1, 0, 3))
    WARPS.append(((13, 7, 16, 6, 1), (13, 7, 4), (0, 0, 0, 7 * F, 13 * F, 7 * F, 13 * F, 0), 0, 0, 0, 13, 7, None, 1, 0, 3))
    # n = 2 over 2x reductions (rule 3 and rule 25), n = 3 and 4 with rotations
    for depth, seed, map_seed in ((32, 21, 0), (8, 22, 31), (16, 23, 0), (4, 24, 32)):
        quad = (0, 0, 0, 12 * F, 16 * F, 12 * F, 16 * F, 0)
        for rule in (3, 25):
            WARPS.append(((16, 12, depth, seed, 1), (8, 6, 9), quad, 0, 0, 0, 8, 6, None, 2, map_seed, rule))
    WARPS.append(((18, 15, 32, 41, 2), (6, 5, 10), (0, 0, 0, 15 * F, 18 * F, 15 * F, 18 * F, 0), 0, 0, 0, 6, 5, None, 3, 0, 3))
    WARPS.append(((20, 14, 32, 42, 2), (10, 8, 11), quad_for(20, 14, 40, 0.5, 10, 8), 0, 0, 0, 10, 8, None, 4, 0, 3))
    WARPS.append(((20, 14, 16, 43, 1), (10, 8, 12), quad_for(20, 14, 160, 0.8, 10, 8), 0, 0, 0, 10, 8, (1, 1, 8, 6), 2, 0, 25))
    # corners at the ends of the 32-bit range: steps and products need 64 bits
    big = (16, 8, 32, 51, 2)
    WARPS.append((big, (64, 8, 13), (-2147483648, 0, -2147483648, 8 * F, 2147483647, 8 * F, 2147483647, 0), 0, 0, 0, 64, 8, None, 1, 0, 3))
    WARPS.append((big, (64, 8, 13), (-2147483648, 0, -2147483648, 8 * F, 2147483647, 8 * F, 2147483647, 0), 0, 0, 0, 64, 8, None, 2, 0, 3))
    WARPS.append((big, (8, 64, 14), (0, -2147483648, 0, 2147483647, 16 * F, 2147483647, 16 * F, -2147483648), 0xFF, 0, 0, 8, 64, None, 1, 0, 3))
    WARPS.append((big, (8, 8, 15), (2147483647, -2147483648, -2147483648, 2147483647, 0, 0, 4 * F, 2 * F), 0, 0, -3, 8, 40, (0, 0, 8, 8), 2, 0, 3))


def block_averages(rows, n, skip_zero):
    """Each n x n block's integer average per byte; with skip_zero (rule 25) the zero samples do
    not count and fewer than n * n // 2 others give 0."""
    out = []
    for by in range(len(rows) // n):
        line = []
        for bx in range(len(rows[0]) // n):
            samples = [rows[by * n + j][bx * n + i] for j in range(n) for i in range(n)]
            if skip_zero:
                samples = [s for s in samples if s != 0]
            if not samples or (skip_zero and len(samples) < n * n // 2):
                line.append(0)
                continue
            line.append(sum((sum((s >> (24 - 8 * k)) & 255 for s in samples) // len(samples)) << (24 - 8 * k) for k in range(4)))
        out.append(line)
    return out


def widen16(p):
    return ((p >> 10) & 31) << 19 | ((p >> 5) & 31) << 11 | (p & 31) << 3


def warp_case(case):
    (sw, sh, sd, sseed, sstyle), (dw, dh, dseed), corners, floats, dx, dy, w, h, clip, n, map_seed, rule = case
    source = pixel_rows(fill((sw * sd + 31) // 32 * sh, sd, sstyle, sseed), sw, sh, sd)
    dest = pixel_rows(fill(dw * dh, 32, 0, dseed), dw, dh, 32)
    source_map = fill(1 << sd, 32, 0, map_seed) if map_seed else None
    rows = [[widen16(p) for p in r] for r in source] if sd == 16 else source
    warp = model.Warp(rows, 32 if sd == 16 else sd, corners, dx, dy, w, h, clip or (0, 0, dw, dh), n, source_map, rule)
    before = [r[:] for r in dest]
    affected = warp.run(dest)
    if n == 2 and corners == (0, 0, 0, sh * F, sw * F, sh * F, sw * F, 0) and 2 * w == sw:
        mapped = [[source_map[p] for p in r] for r in source] if sd <= 8 else rows
        want = block_averages(mapped, 2, rule == 25)
        if rule == 25:
            want = [[b if a == 0 else a for a, b in zip(wr, br)] for wr, br in zip(want, before)]
        assert dest == want, 'the model differs from the block averages'
    if corners == (0, 0, 0, sh * F, sw * F, sh * F, sw * F, 0) and n == 1 and (w, h) == (sw, sh) and sd == 32:
        assert [r[dx:dx + w] for r in dest[dy:dy + h]] == rows[:dh - dy], 'the identity warp is a copy'
    if corners == (sw * F, 0, sw * F, sh * F, 0, sh * F, 0, 0):
        assert dest == [r[::-1] for r in rows], 'swapped corners mirror'
    return [p for r in dest for p in r], affected


HEADER = """struct LineCase {
  int width, height, startX, startY, dx, dy, stampWidth, stampHeight;
  int finalX, finalY, stampCount;
  uint32_t hash;  // of the destination's words
  int updateCount;
  int updates[16][4];  // left, top, right, bottom of each display update
};
struct WarpCase {
  FormSpec source, dest;
  long long corners[8];  // p1x p1y p2x p2y p3x p3y p4x p4y
  int floats;  // bit i: corner value i as a Float (values beyond the SmallIntegers always are)
  int destX, destY, width, height;
  int clip[4];  // width -1: nil
  int n;
  uint32_t mapSeed;  // 0: no source map
  int rule;
  uint32_t hash;
  int affected[4];
};"""


def main():
    out = sys.argv[1]
    if len(sys.argv) > 3 and sys.argv[2] == '--dump-line':
        stamps, final, words, updates = line_case(*LINES[int(sys.argv[3])])
        print('stamps', stamps, 'final', final, 'updates', updates)
        return
    if len(sys.argv) > 3 and sys.argv[2] == '--dump-warp':
        add_warps()
        words, affected = warp_case(WARPS[int(sys.argv[3])])
        print('affected', affected, 'pixels', ' '.join('%08X' % p for p in words))
        return
    lines = ['// generated by gen_line_warp_cases.py from lines_warps_model.py', HEADER, 'const LineCase lineCases[] = {']
    for c in LINES:
        stamps, final, words, updates = line_case(*c)
        rects = ', '.join('{%d, %d, %d, %d}' % r for r in updates) or '{0, 0, 0, 0}'
        lines.append('  {%s, %d, %d, %d, 0x%08Xu, %d, {%s}},' % (', '.join(map(str, c)), final[0], final[1], len(stamps),
                                                             fnv(words), len(updates), rects))
    lines.append('};')
    add_warps()
    lines.append('const WarpCase warpCases[] = {')
    for c in WARPS:
        words, affected = warp_case(c)
        (sw, sh, sd, sseed, sstyle), (dw, dh, dseed), corners, floats, dx, dy, w, h, clip, n, map_seed, rule = c
        lines.append('  {{%d, %d, %d, %du, %d, 0}, {%d, %d, 32, %du, 0, 0}, {%s}, 0x%02X, %d, %d, %d, %d, {%s}, %d, %du, %d, '
                     '0x%08Xu, {%d, %d, %d, %d}},' % (sw, sh, sd, sseed, sstyle, dw, dh, dseed,
                                                     ', '.join('%dLL' % v for v in corners), floats, dx, dy, w, h,
                                                     ', '.join(map(str, clip or (0, 0, -1, 0))), n, map_seed, rule,
                                                     fnv(words), *affected))
    lines.append('};')
    with open(out, 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
