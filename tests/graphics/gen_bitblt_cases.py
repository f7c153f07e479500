#!/usr/bin/env python3
"""Writes bitBltCases.inc: random tables of BitBlt copies, and one for every rule at every pair of
depths and pixel orders, with the answers of the reference model (bitblt_model.py). The pixels of
every Form, halftone and colour table are filled by the same small generator on both sides
(fill() here, fillWords() in bitBltTestSupport.cpp), so the table holds only seeds; the expected
destination is an FNV-1a hash of its words.

usage: gen_bitblt_cases.py OUTPUT.inc [--dump N]   (--dump prints case N's expected words)
"""
import random
import sys

import bitblt_model as model

DEPTHS = [1, 2, 4, 8, 16, 32]
FIELDS = ['destX', 'destY', 'width', 'height', 'sourceX', 'sourceY', 'clipX', 'clipY', 'clipWidth',
          'clipHeight']


def xorshift(x):
    x ^= (x << 13) & 0xFFFFFFFF
    x ^= x >> 17
    x ^= (x << 5) & 0xFFFFFFFF
    return x


def fill(count, depth, style, seed):
    """style 0: random words; 1: pixels 0, all ones or random; 2: ARGB words whose alpha is 0, 255
    or random; 3: words that are mostly ones (halftones)."""
    x = seed or 1
    out = []
    for _ in range(count):
        if style == 0:
            x = xorshift(x)
            out.append(x)
        elif style == 3:
            x = xorshift(x)
            a = x
            x = xorshift(x)
            out.append(a | x)
        elif style == 2:
            x = xorshift(x)
            pick = x % 4
            x = xorshift(x)
            rgb = x & 0xFFFFFF
            alpha = [0, 255, x >> 24, (x >> 16) & 255][pick]
            out.append(alpha << 24 | rgb)
        else:
            w = 0
            m = (1 << depth) - 1
            for p in range(32 // depth):
                x = xorshift(x)
                pick = x % 4
                x = xorshift(x)
                v = [0, m, x & m, (x >> 7) & m][pick]
                w |= v << (p * depth)
            out.append(w)
    return out


def fnv(words):
    h = 0x811C9DC5
    for w in words:
        for i in range(4):
            h ^= (w >> (8 * i)) & 255
            h = (h * 0x01000193) & 0xFFFFFFFF
    return h


class Case:
    pass


def make_form(rnd, depth=None, width=None, height=None):
    f = Case()
    f.depth = depth if depth is not None else rnd.choice(DEPTHS) * rnd.choice([1, 1, -1])
    f.width = width if width is not None else rnd.choice([rnd.randint(0, 12), rnd.randint(1, 70), rnd.randint(20, 40)])
    f.height = height if height is not None else rnd.randint(1, 6)
    f.seed = rnd.randint(1, 0xFFFFFFFF)
    f.style = rnd.choice([0, 1, 1, 2] if abs(f.depth) >= 16 else [0, 1, 1])
    f.bytes = rnd.random() < 0.1  # bits in a ByteArray
    return f


def form_dict(f):
    count = model.pitch_words(f.width, abs(f.depth)) * f.height
    return {'words': fill(count, abs(f.depth), f.style, f.seed), 'width': f.width, 'height': f.height,
            'depth': f.depth}


def random_field(rnd, low, high, nil_ok=True):
    r = rnd.random()
    if nil_ok and r < 0.15:
        return ('n', 0)
    v = rnd.randint(low, high)
    if r < 0.3:
        return ('f', v + rnd.choice([0.0, 0.25, 0.5, 0.99, -0.5, -0.99]))
    return ('i', v)


def random_case(rnd, same_form=False, forced=None):
    """forced: (rule, dest depth, source depth) for the table of every rule at every depth pair."""
    c = Case()
    rules = [r for r in range(41) if r not in (16, 17)]
    c.rule = forced[0] if forced else rnd.choice(rules + [3, 3, 3, 25, 34, 34])
    c.dest = make_form(rnd, depth=forced[1] if forced else None)
    c.source_kind = 1 if forced else 0 if rnd.random() < 0.12 else (2 if same_form else 1)
    if c.source_kind == 1:
        sdepth = c.dest.depth if rnd.random() < 0.5 else rnd.choice(DEPTHS) * rnd.choice([1, -1])
        if c.rule == 34 and rnd.random() < 0.6:
            sdepth = 32
        c.source = make_form(rnd, depth=forced[2] if forced else sdepth)
        if abs(sdepth) == 32 and c.rule in (24, 30, 31, 34, 35, 36, 40):
            c.source.style = 2
    else:
        c.source = None
    dw, dh = c.dest.width, c.dest.height
    sw = c.source.width if c.source else dw
    sh = c.source.height if c.source else dh
    c.fields = {}
    inside = forced is not None or rnd.random() < 0.8  # mostly copies that land, some anywhere
    c.fields['destX'] = random_field(rnd, 0, max(0, dw - 1)) if inside else random_field(rnd, -8, dw + 3)
    c.fields['destY'] = random_field(rnd, 0, max(0, dh - 1)) if inside else random_field(rnd, -3, dh + 1)
    c.fields['width'] = random_field(rnd, 1, max(dw, sw, 1)) if inside else random_field(rnd, -2, max(dw, sw) + 6)
    c.fields['height'] = random_field(rnd, 1, max(dh, sh, 1)) if inside else random_field(rnd, -1, max(dh, sh) + 2)
    c.fields['sourceX'] = random_field(rnd, 0, max(0, sw - 1)) if inside else random_field(rnd, -8, sw + 3)
    c.fields['sourceY'] = random_field(rnd, 0, max(0, sh - 1)) if inside else random_field(rnd, -3, sh + 1)
    if rnd.random() < 0.3:
        c.fields['clipX'] = random_field(rnd, -6, dw + 2)
        c.fields['clipY'] = random_field(rnd, -2, dh + 1)
        c.fields['clipWidth'] = random_field(rnd, -2, dw + 8)
        c.fields['clipHeight'] = random_field(rnd, -1, dh + 3)
    if same_form:
        ox, oy = rnd.choice([(0, 1), (0, -1), (1, 0), (-1, 0), (5, 3), (-5, -3), (5, -3), (-5, 3),
                             (rnd.randint(-40, 40), rnd.randint(-3, 3))])
        sx, sy = rnd.randint(0, max(0, dw - 1)), rnd.randint(0, max(0, dh - 1))
        c.fields['sourceX'], c.fields['sourceY'] = ('i', sx), ('i', sy)
        c.fields['destX'], c.fields['destY'] = ('i', sx + ox), ('i', sy + oy)
        while not model.is_local(c.rule, abs(c.dest.depth)) or c.rule in (30, 31):
            c.rule = rnd.choice(rules)
    # halftone: none, a bare word array, or a Form of that many rows
    r = rnd.random()
    c.halftone_kind = 0 if r < 0.65 else (1 if r < 0.85 else 2)
    c.halftone_count = rnd.randint(1, 5)
    c.halftone_seed = rnd.randint(1, 0xFFFFFFFF)
    # colour map: nil, a table, or {shifts, masks, table}
    r = rnd.random()
    c.map_kind = 0 if r < 0.65 else (1 if r < 0.85 else 2)
    c.map_count = rnd.choice([0, 2, 4, 16, 256, 32, 512, 4096, 1, 8])
    c.map_seed = rnd.randint(1, 0xFFFFFFFF)
    c.shifts = None if rnd.random() < 0.2 else [rnd.choice([0, -3, 3, -9, 9, -6, 6, 40, -40, -32, 32, 8, -8, -16, 16])
                                                & 0xFFFFFFFF for _ in range(4)]
    c.masks = None if rnd.random() < 0.2 else [rnd.choice([0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0x7C00, 0x3E0, 0x1F,
                                                           rnd.randint(0, 0xFFFFFFFF)]) for _ in range(4)]
    if c.map_kind == 2 and rnd.random() < 0.15:
        c.shifts, c.masks = [0, 0, 0, 0], [0xFF0000, 0xFF00, 0xFF, 0xFF000000]
    if c.map_kind == 2 and rnd.random() < 0.3:
        c.map_count = -1  # table nil
    c.alpha = rnd.choice([rnd.randint(0, 255), 0, 255, 128]) if rnd.random() < 0.9 else rnd.choice([256, -1, None])
    return c


def model_case(c):
    d = {'rule': c.rule, 'dest': form_dict(c.dest), 'alpha': c.alpha, 'fields': c.fields}
    d['source'] = None if c.source_kind == 0 else ('same' if c.source_kind == 2 else form_dict(c.source))
    d['halftone'] = None if c.halftone_kind == 0 else fill(c.halftone_count, 32, 3, c.halftone_seed)
    table = None if c.map_count < 0 else fill(c.map_count, 32, 0, c.map_seed)
    if c.map_kind == 0:
        d['colormap'] = None
    elif c.map_kind == 1:
        d['colormap'] = ('table', table if table is not None else [])
    else:
        d['colormap'] = ('new', c.shifts, c.masks, table)
    return d


def generate():
    rnd = random.Random(20071108)
    cases = [random_case(rnd) for _ in range(7000)]
    cases += [random_case(rnd, same_form=True) for _ in range(1500)]
    # every rule at every pair of depths and pixel orders
    for rule in [r for r in range(41) if r not in (16, 17)]:
        for dest in DEPTHS:
            for source in DEPTHS:
                for orders in ((1, 1), (1, -1), (-1, 1), (-1, -1)):
                    cases.append(random_case(rnd, forced=(rule, dest * orders[0], source * orders[1])))
    return cases


def c_form(f):
    if f is None:
        return '{0, 0, 0, 0u, 0, 0}'
    return '{%d, %d, %d, %uu, %d, %d}' % (f.width, f.height, f.depth, f.seed, f.style, int(f.bytes))


def c_quad(q):
    return '0, {0, 0, 0, 0}' if q is None else '1, {%s}' % ', '.join('0x%Xu' % v for v in q)


def main():
    cases = generate()
    if '--dump' in sys.argv:
        n = int(sys.argv[sys.argv.index('--dump') + 1])
        ok, words, affected, count, table = model.copy(model_case(cases[n]))
        print(ok, affected, count, ['%08X' % w for w in words])
        return
    lines = ['// Generated by gen_bitblt_cases.py from the reference model in bitblt_model.py; do not edit.',
             '// clang-format off', 'static const BlitCase blitCases[] = {']
    for c in cases:
        ok, words, affected, count, table = model.copy(model_case(c))
        kinds = ''.join(c.fields.get(f, ('n', 0))[0] for f in FIELDS)
        values = ', '.join(repr(float(c.fields.get(f, ('n', 0))[1])) for f in FIELDS)
        table_hash = fnv(table) if table is not None else 0
        lines.append('  {%d, %d, %s, %d, %s, %d, %d, %uu, %d, %d, %uu, %s, %s, "%s", {%s}, %d, 0x%08Xu, 0x%08Xu, '
                     '{%d, %d, %d, %d}, %dull},' % (
                         c.rule, -999 if c.alpha is None else c.alpha, c_form(c.dest), c.source_kind,
                         c_form(c.source), c.halftone_kind, c.halftone_count, c.halftone_seed, c.map_kind,
                         c.map_count, c.map_seed, c_quad(c.shifts), c_quad(c.masks), kinds, values, int(ok),
                         fnv(words), table_hash, affected[0], affected[1], affected[2], affected[3], count))
    lines.append('};')
    with open(sys.argv[1], 'w') as out:
        out.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
