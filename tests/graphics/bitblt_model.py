"""A reference model of one BitBlt copy, written from the definitions (which source pixel lands
where, then the colour map, the halftone and the rule) and never from the copy loops: no skew, no
preload, no word-at-a-time reading. Plain Python integers, no numpy.

A Form is a dict {words, width, height, depth} (depth negative: the first pixel of a word in its
low bits). `copy(case)` answers (ok, dest words, affected rectangle, bit count, colour table).
"""
import math

ALL = 0xFFFFFFFF


def ppw(depth):
    return 32 // depth


def pitch_words(width, depth):
    return (width * depth + 31) // 32


def shift_of(p, depth, msb):
    """Bit position of pixel p (0-based within its word)."""
    return 32 - (p + 1) * depth if msb else p * depth


def pixel_mask(depth):
    return (1 << depth) - 1


def get_pixel(form, x, y):
    d = abs(form['depth'])
    msb = form['depth'] > 0
    w = form['words'][y * pitch_words(form['width'], d) + x // ppw(d)]
    return (w >> shift_of(x % ppw(d), d, msb)) & pixel_mask(d)


# ---- rules ------------------------------------------------------------------------------------

def partitions(depth):
    if depth <= 8:
        return [(sh, depth) for sh in range(0, 32, depth)]
    if depth == 16:
        return [(h + c, 5) for h in (0, 16) for c in (0, 5, 10)]
    return [(c, 8) for c in (0, 8, 16)]


def per_partition(s, d, depth, f):
    out = 0
    for sh, n in partitions(depth):
        m = (1 << n) - 1
        out |= (f((s >> sh) & m, (d >> sh) & m, n) & m) << sh
    return out


def pixel_shifts(depth):
    return list(range(0, 32, depth))


def per_pixel(s, d, depth, f):
    m = pixel_mask(depth)
    out = 0
    for sh in pixel_shifts(depth):
        out |= (f((s >> sh) & m, (d >> sh) & m) & m) << sh
    return out


def blend255(sc, dc, a):
    return (sc * a + dc * (255 - a) + 254) // 255


def over(s, d):
    k = 255 - (s >> 24)
    out = 0
    for sh in (0, 8, 16, 24):
        c = ((s >> sh) & 255) + ((((d >> sh) & 255) * k) >> 8)
        out |= min(c, 255) << sh
    return out


def components(p, depth):
    if depth == 16:
        return [(p >> c) & 31 for c in (0, 5, 10)]
    return [(p >> c) & 255 for c in (0, 8, 16)]


class RuleState:
    def __init__(self, depth, cmap):
        self.depth = depth
        self.cmap = cmap
        self.count = 0
        self.alpha = 0
        self.mask = ALL


def tally(st, d, masked):
    cm = st.cmap
    if not (cm['flags'] & 1 and cm['flags'] & 4):
        return d
    depth = st.depth
    m = pixel_mask(depth)
    for sh in pixel_shifts(depth):
        if masked and ((m << sh) & st.mask) == 0:
            continue
        p = (d >> sh) & m
        v = p
        if depth >= 16:
            a = 5 if depth == 16 else 8
            b = cm['bits_per_color']
            if b >= a:
                v = p & (0x7FFF if depth == 16 else 0xFFFFFF)
            else:
                cs = [(p >> (i * a)) & ((1 << a) - 1) for i in range(3)]  # blue, green, red
                v = sum((c >> (a - b)) << (i * b) for i, c in enumerate(cs))
                if v == 0 and p != 0:
                    v = 1
        i = v & cm['mask']
        cm['table'][i] = (cm['table'][i] + 1) & ALL
    return d


def count(st, s, d, masked):
    depth = st.depth
    m = pixel_mask(depth)
    for sh in pixel_shifts(depth):
        if masked and ((m << sh) & st.mask) == 0:
            continue
        sp, dp = (s >> sh) & m, (d >> sh) & m
        if depth <= 8:
            st.count += sp != dp
        else:
            st.count += sum(abs(a - b) for a, b in zip(components(sp, depth), components(dp, depth)))
    return d


def constant_alpha(st, s, d, paint):
    c = st.alpha
    if st.depth == 32:
        if paint and s == 0:
            return d
        return sum(blend255((s >> sh) & 255, (d >> sh) & 255, c) << sh for sh in (0, 8, 16, 24))
    if st.depth != 16:
        return d
    out = d
    for half in (0, 16):
        if ((0xFFFF << half) & st.mask) == 0:
            continue
        sp, dp = (s >> half) & 0xFFFF, (d >> half) & 0xFFFF
        if paint and sp == 0:
            continue
        px = sum((blend255((sp >> c5) & 31, (dp >> c5) & 31, c) & 31) << c5 for c5 in (0, 5, 10))
        out = (out & ~(0xFFFF << half) & ALL) | (px << half)
    return out


def alpha_blend(s, d):
    a = s >> 24
    if a == 0:
        return d
    if a == 255:
        return s
    out = sum(blend255((s >> sh) & 255, (d >> sh) & 255, a) << sh for sh in (0, 8, 16))
    return out | ((((d >> 24) * (255 - a) + 255 * a + 254) // 255) << 24)


def apply_rule(rule, s, d, st):
    depth = st.depth
    inv = lambda x: ~x & ALL
    if rule == 0: return 0
    if rule == 1: return s & d
    if rule == 2: return s & inv(d)
    if rule == 3: return s
    if rule == 4: return inv(s) & d
    if rule in (5, 15): return d
    if rule == 6: return s ^ d
    if rule == 7: return s | d
    if rule == 8: return inv(s) & inv(d)
    if rule == 9: return inv(s) ^ d
    if rule == 10: return inv(d)
    if rule == 11: return s | inv(d)
    if rule == 12: return inv(s)
    if rule == 13: return inv(s) | d
    if rule == 14: return inv(s) | inv(d)
    if rule == 18: return (s + d) & ALL
    if rule == 19: return (s - d) & ALL
    if rule == 20: return per_partition(s, d, depth, lambda a, b, n: min(a + b, (1 << n) - 1))
    if rule == 21: return per_partition(s, d, depth, lambda a, b, n: abs(a - b))
    if rule == 22: return count(st, s, d, False)
    if rule == 23: return tally(st, d, False)
    if rule == 24: return alpha_blend(s, d)
    if rule == 25:
        return d if s == 0 else per_pixel(s, d, depth, lambda a, b: a if a else b)
    if rule == 26: return per_pixel(s, d, depth, lambda a, b: b if a == 0 else 0)
    if rule == 27: return per_partition(s, d, depth, lambda a, b, n: max(a, b))
    if rule == 28: return per_partition(s, d, depth, lambda a, b, n: min(a, b))
    if rule == 29: return per_partition(inv(s), d, depth, lambda a, b, n: min(a, b))
    if rule == 30: return constant_alpha(st, s, d, False)
    if rule == 31: return constant_alpha(st, s, d, True)
    if rule == 32: return count(st, s, d, True)
    if rule == 33: return tally(st, d, True)
    if rule in (34, 35, 36): return over(s, d)
    if rule == 37: return per_partition(s, d, depth, lambda a, b, n: ((a + 1) * (b + 1) - 1) >> n)
    if rule == 38:
        if depth == 32:
            return d
        m = pixel_mask(depth)
        shs = pixel_shifts(depth)
        return sum(((d >> shs[i]) & m) << shs[len(shs) - 1 - i] for i in range(len(shs)))
    if rule == 39:
        if depth == 32:
            return d if s != d else 0
        return per_pixel(s, d, depth, lambda a, b: b if a != b else 0)
    if rule == 40:
        if depth != 32 or d == 0 or d >> 24:
            return d
        return d | (s & 0xFF000000)
    raise ValueError(rule)


# Rules whose result for a pixel inside the edge mask depends only on that pixel's own source and
# destination values (so neighbours outside the transfer do not matter), at a given depth.
def is_local(rule, depth):
    if rule in (18, 19, 22, 23, 38):
        return False
    if rule in (24, 34, 35, 36):
        return depth == 32
    return True


# ---- colour maps --------------------------------------------------------------------------------

def shift_by(v, n):
    if n >= 0:
        return 0 if n >= 32 else (v << n) & ALL
    return 0 if n <= -32 else v >> -n


def default_masks(cm, sdepth, ddepth):
    if sdepth not in (16, 32):
        return
    b = cm['bits_per_color']
    if b == 0:
        if ddepth == 16:
            b = 5
        elif ddepth == 32:
            b = 8
        else:
            return
    a = 5 if sdepth == 16 else 8
    if a == b:
        return
    dd = b - a
    if dd > 0:
        m = (1 << a) - 1
        cm['masks'] = [m << (2 * a), m << a, m, 0]
    else:
        m = (1 << b) - 1
        cm['masks'] = [m << (2 * a - dd), m << (a - dd), m << -dd, 0]
    cm['shifts'] = [3 * dd, 2 * dd, dd, 0]
    cm['flags'] |= 3


def load_colormap(spec, sdepth, ddepth):
    """spec: None, ('table', words), ('new', shifts or None, masks or None, words or None)."""
    cm = {'flags': 0, 'bits_per_color': 0, 'mask': 0, 'table': None, 'shifts': None, 'masks': None}

    def table(words):
        n = len(words)
        if n & (n - 1):
            return False
        cm['table'] = words
        cm['mask'] = (n - 1) & ALL
        cm['flags'] |= 1 | (4 if n else 0)
        cm['bits_per_color'] = {512: 3, 4096: 4, 32768: 5}.get(n, 0)
        return True

    if spec is None:
        default_masks(cm, sdepth, ddepth)
        return cm
    if spec[0] == 'table':
        if not table(spec[1]):
            return None
        default_masks(cm, sdepth, ddepth)
        return cm
    _, shifts, masks, words = spec
    if words is not None and not table(words):
        return None
    cm['flags'] |= 1 | 8
    if shifts is not None and masks is not None:
        identity = shifts == [0, 0, 0, 0] and masks == [0xFF0000, 0xFF00, 0xFF, 0xFF000000]
        if not identity:
            cm['shifts'] = [x - (1 << 32) if x >= 1 << 31 else x for x in shifts]
            cm['masks'] = list(masks)
            cm['flags'] |= 2
    return cm


def map_pixel(cm, p):
    f = cm['flags']
    if not f & 1:
        return p
    v = p
    if f & 2:
        v = 0
        for m, s in zip(cm['masks'], cm['shifts']):
            v |= shift_by(p & m, s)
        if v == 0 and p != 0:
            v = 1
    if f & 4:
        v = cm['table'][v & cm['mask']]
    return v


PALETTE = None


def palette():
    global PALETTE
    if PALETTE is None:
        gray = lambda g: 0xFF000000 | g << 16 | g << 8 | g
        p = [0, 0xFF000001, 0xFFFFFFFF, 0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF00FFFF,
             0xFFFFFF00, 0xFFFF00FF] + [gray(g) for g in (0x20, 0x40, 0x60, 0x9F, 0xBF, 0xDF)]
        p += [gray(g) for g in (0x08, 0x10, 0x18, 0x28, 0x30, 0x38, 0x48, 0x50, 0x58, 0x68, 0x70, 0x78,
                                0x87, 0x8F, 0x97, 0xA7, 0xAF, 0xB7, 0xC7, 0xCF, 0xD7, 0xE7, 0xEF, 0xF7)]
        cube = [0] * 216
        for r in range(6):
            for b in range(6):
                for g in range(6):
                    cube[36 * r + 6 * b + g] = 0xFF000000 | (0x33 * r) << 16 | (0x33 * g) << 8 | 0x33 * b
        p += cube
        p[40] = 0xFF000001
        PALETTE = p
    return PALETTE


DITHER_MATRIX = [0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5]
DITHER_THRESHOLDS = [0, 2, 4, 6, 8, 12, 14, 16]


def dither(c, k):
    values = [0] + list(range(31))
    return values[c >> 3] + (1 if k < DITHER_THRESHOLDS[c & 7] else 0)


# ---- the copy -----------------------------------------------------------------------------------

def trunc_field(kind, value, default):
    if kind == 'n':
        return default
    if kind == 'f':
        if not (-2147483648.0 <= value <= 2147483647.0):
            return None
        return int(math.trunc(value))
    return int(value)


RULE_IGNORES_OPERANDS = (0, 5, 10, 15)


def copy(case):
    """case: rule, alpha (None: no argument), dest, source (None, a Form, or 'same'), halftone
    (None or a list of pattern words), colour-map description, fields {name: (kind, value)}.
    Answers (ok, words, affected, count, table)."""
    rule = case['rule']
    dest = case['dest']
    dwords = list(dest['words'])
    fail = (False, list(dest['words']), (0, 0, 0, 0), 0, None)
    if rule > 40 or rule < 0 or rule in (16, 17):
        return fail
    no_source = case['source'] is None or rule in RULE_IGNORES_OPERANDS
    no_halftone = case['halftone'] is None or rule in RULE_IGNORES_OPERANDS
    source = dest if case['source'] == 'same' else case['source']
    ddepth, dmsb = abs(dest['depth']), dest['depth'] > 0
    f = case['fields']

    def field(name, default):
        kind, value = f.get(name, ('n', 0))
        return trunc_field(kind, value, default)

    destX, destY = field('destX', 0), field('destY', 0)
    width, height = field('width', dest['width']), field('height', dest['height'])
    if None in (destX, destY, width, height):
        return fail
    cm = {'flags': 0, 'bits_per_color': 0, 'mask': 0, 'table': None}
    sourceX = sourceY = 0
    if not no_source:
        sdepth = abs(source['depth'])
        cm = load_colormap(case['colormap'], sdepth, ddepth)
        if cm is None:
            return fail
        sourceX, sourceY = field('sourceX', 0), field('sourceY', 0)
        if None in (sourceX, sourceY):
            return fail
    halftone = None if no_halftone else case['halftone']
    clipX, clipY = field('clipX', 0), field('clipY', 0)
    clipW, clipH = field('clipWidth', dest['width']), field('clipHeight', dest['height'])
    if None in (clipX, clipY, clipW, clipH):
        return fail
    if clipX < 0:
        clipW += clipX
        clipX = 0
    if clipY < 0:
        clipH += clipY
        clipY = 0
    clipW = min(clipW, dest['width'] - clipX)
    clipH = min(clipH, dest['height'] - clipY)

    # which source pixel lands where: the rectangle after clipping
    if destX < clipX:
        sx, w, dx = sourceX + clipX - destX, width - (clipX - destX), clipX
    else:
        sx, w, dx = sourceX, width, destX
    w = min(w, clipX + clipW - dx)
    if destY < clipY:
        sy, h, dy = sourceY + clipY - destY, height - (clipY - destY), clipY
    else:
        sy, h, dy = sourceY, height, destY
    h = min(h, clipY + clipH - dy)
    if not no_source:
        if sx < 0:
            dx, w, sx = dx - sx, w + sx, 0
        w = min(w, source['width'] - sx)
        if sy < 0:
            dy, h, sy = dy - sy, h + sy, 0
        h = min(h, source['height'] - sy)
    if w <= 0 or h <= 0:
        return (True, dwords, (0, 0, 0, 0), 0, cm.get('table'))

    st = RuleState(ddepth, cm)
    if cm.get('table') is not None:
        cm['table'] = list(cm['table'])
    src = None if no_source else {'words': list(source['words']), 'width': source['width'],
                                   'height': source['height'], 'depth': source['depth']}
    affected = (dx, dy, dx + w, dy + h)
    if not no_source and rule == 34 and abs(src['depth']) == 32 and case['source'] != 'same' and (
            ddepth in (16, 32) or (ddepth == 8 and cm['flags'] & 1)):
        fast_path(dwords, dest, src, cm, dx, dy, sx, sy, w, h)
        return (True, dwords, affected, 0, cm.get('table'))
    if rule in (30, 31):
        a = case['alpha']
        if a is None or not (0 <= a <= 255):
            return fail
        st.alpha = a

    dpw = pitch_words(dest['width'], ddepth)
    n = ppw(ddepth)
    converting = not no_source and (abs(src['depth']) != ddepth or cm['flags'] != 0 or (src['depth'] > 0) != dmsb)
    for row in range(h):
        y = dy + row
        ht = ALL if halftone is None else halftone[y % len(halftone)]
        for k in range(dx // n, (dx + w - 1) // n + 1):
            mask = 0
            for p in range(n):
                if dx <= k * n + p < dx + w:
                    mask |= pixel_mask(ddepth) << shift_of(p, ddepth, dmsb)
            index = y * dpw + k
            old = dwords[index]
            if no_source:
                s, d = ht, old
            elif converting:
                g = 0
                for p in range(n):
                    x = k * n + p
                    if dx <= x < dx + w:
                        px = map_pixel(cm, get_pixel(src, x - dx + sx, sy + row)) & pixel_mask(ddepth)
                        g |= px << shift_of(p, ddepth, dmsb)
                s, d = ht & g, (old if mask == ALL else old & mask)
            else:
                g = 0
                first, last = sx // n, (sx + w - 1) // n
                for p in range(n):
                    c = k * n + p - dx + sx
                    if c >= 0 and first <= c // n <= last:
                        g |= get_pixel(src, c, sy + row) << shift_of(p, ddepth, dmsb)
                s, d = ht & g, old
            st.mask = mask
            r = apply_rule(rule, s, d, st)
            dwords[index] = (r & mask) | (old & ~mask & ALL)
    if rule in (22, 32):
        affected = (0, 0, 0, 0)
    return (True, dwords, affected, st.count, cm.get('table'))


def fast_path(dwords, dest, src, cm, dx, dy, sx, sy, w, h):
    ddepth, dmsb = abs(dest['depth']), dest['depth'] > 0
    dpw = pitch_words(dest['width'], ddepth)
    spw = pitch_words(src['width'], 32)
    flag = (dx + dy) % 2 == 1
    for row in range(h):
        flag = not flag
        for col in range(w):
            s = src['words'][(sy + row) * spw + sx + col]
            x, y = dx + col, dy + row
            if ddepth == 32:
                i = y * dpw + x
                a = s >> 24
                if a == 255:
                    dwords[i] = s
                elif a:
                    dwords[i] = over(s, dwords[i])
            elif ddepth == 16:
                a = s >> 24
                if a:
                    k = DITHER_MATRIX[(y & 3) * 4 + ((sx + col) & 3)]
                    i = y * dpw + x // 2
                    shift = 16 if ((x & 1) == 0) == dmsb else 0
                    if a == 255:
                        v = s
                    else:
                        dp = (dwords[i] >> shift) & 0xFFFF
                        wide = 0xFF000000 | ((dp >> 10) & 31) << 19 | ((dp >> 5) & 31) << 11 | (dp & 31) << 3
                        v = over(s, wide)
                    px = dither((v >> 16) & 255, k) << 10 | dither((v >> 8) & 255, k) << 5 | dither(v & 255, k)
                    px = px or 1
                    dwords[i] = (dwords[i] & ~(0xFFFF << shift) & ALL) | px << shift
            else:
                v = (0x1F1F1F1F + (s & ~0x1F1F1F1F & ALL)) if flag else s
                flag = not flag
                a = v >> 24
                if a < 0x20:
                    continue
                i = y * dpw + x // 4
                shift = 24 - 8 * (x & 3) if dmsb else 8 * (x & 3)
                dp = (dwords[i] >> shift) & 255
                if a <= 0xDF:
                    v = over(v, palette()[dp])
                px = map_pixel(cm, v) & 255
                dwords[i] = (dwords[i] & ~(0xFF << shift) & ALL) | px << shift
