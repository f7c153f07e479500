"""Reference model of BitBlt's lines and warps, written from the stepping rules in plain Python
integers (no fixed-width arithmetic anywhere, so nothing wraps): where the line loop stamps and
which rectangles it shows, and the pixels a warp produces."""


def sign(v):
    return (v > 0) - (v < 0)


def draw_loop(x, y, dx, dy):
    """The positions the loop stamps at (start and end excluded) and its final position."""
    ax, ay, xs, ys = abs(dx), abs(dy), sign(dx), sign(dy)
    stamps = []
    if ay < ax:
        p = ax >> 1
        for i in range(1, ax + 1):
            x += xs
            p -= ay
            if p < 0:
                y += ys
                p += ax
            if i < ax:
                stamps.append((x, y))
    else:
        p = ay >> 1
        for i in range(1, ay + 1):
            y += ys
            p -= ax
            if p < 0:
                x += xs
                p += ay
            if i < ay:
                stamps.append((x, y))
    return stamps, (x, y)


def on_ideal_line(x0, y0, dx, dy, stamps):
    """Every stamp within half a pixel of the straight line, measured along the minor axis."""
    for x, y in stamps:
        if abs(dy) < abs(dx):
            if abs(2 * ((y - y0) * dx - (x - x0) * dy)) > abs(dx):
                return False
        elif dy != 0 and abs(2 * ((x - x0) * dy - (y - y0) * dx)) > abs(dy):
            return False
    return True


def clip_rect(x, y, w, h, width, height):
    left, top = max(x, 0), max(y, 0)
    right, bottom = min(x + w, width), min(y + h, height)
    return (left, top, right, bottom) if left < right and top < bottom else None


def line_updates(stamps, w, h, width, height):
    """The rectangles shown: the union of the stamps' rectangles each time its area passes 4000,
    and what is left at the end."""
    shown, acc = [], None
    for x, y in stamps:
        r = clip_rect(x, y, w, h, width, height)
        if r is not None:
            acc = r if acc is None else (min(acc[0], r[0]), min(acc[1], r[1]), max(acc[2], r[2]), max(acc[3], r[3]))
        if acc is not None and (acc[2] - acc[0]) * (acc[3] - acc[1]) > 4000:
            shown.append(acc)
            acc = None
    if acc is not None:
        shown.append(acc)
    return shown


def delta_from(a, b, n):
    """The step from a to b in n steps (both divisions have a non-negative dividend)."""
    if a < b:
        return (b - a + 16384) // n + 1
    if a == b:
        return 0
    return -((a - b + 16384) // n) - 1


def tdiv(a, b):
    """Integer division truncated toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


class Warp:
    """A warp into a 32-bit destination with no halftone and no colour map: rule 3 or 25.
    source: rows of pixel values (32-bit ARGB, or indices for an 8-bit source with source_map).
    corners: (p1x, p1y, p2x, p2y, p3x, p3y, p4x, p4y), 14-bit fixed point."""

    def __init__(self, source, source_depth, corners, dest_x, dest_y, width, height, clip, n=1, source_map=None,
                 rule=3):
        self.source, self.depth = source, source_depth
        self.corners, self.n, self.map, self.rule = corners, n, source_map, rule
        self.dest_x, self.dest_y, self.width, self.height, self.clip = dest_x, dest_y, width, height, clip

    def sample(self, u, v):
        """The source pixel at (u, v), or None outside."""
        x, y = u >> 14, v >> 14
        if x < 0 or y < 0 or y >= len(self.source) or x >= len(self.source[0]):
            return None
        return self.source[y][x]

    def plain_pixel(self, u, v):
        p = self.sample(u, v)
        return 0 if p is None else p & 0xFFFFFFFF

    def smooth_pixel(self, u, v, su, sv, sdu, sdv):
        n, total, used = self.n, [0, 0, 0, 0], 0
        for j in range(n):
            for i in range(n):
                p = self.sample(u + j * sdu + i * su, v + j * sdv + i * sv)
                argb = 0
                if p is not None:
                    argb = self.map[p] if self.depth <= 8 else p
                if self.rule == 25 and argb == 0:
                    continue
                for k in range(4):
                    total[k] += (argb >> (24 - 8 * k)) & 255
                used += 1
        if used == 0 or (self.rule == 25 and used < n * n // 2):
            return 0
        return sum((t // used) << (24 - 8 * k) for k, t in enumerate(total))

    def run(self, dest):
        """dest: rows of 32-bit pixels, changed in place; answers the affected rectangle."""
        p1x, p1y, p2x, p2y, p3x, p3y, p4x, p4y = self.corners
        cx, cy, cw, ch = self.clip
        dx, dy = max(self.dest_x, cx), max(self.dest_y, cy)
        tw = min(self.dest_x + self.width, cx + cw) - dx
        th = min(self.dest_y + self.height, cy + ch) - dy
        if tw <= 0 or th <= 0:
            return (0, 0, 0, 0)
        n_steps = 1 if self.height < 2 else self.height - 1
        dlx, dly = delta_from(p1x, p2x, n_steps + 1), delta_from(p1y, p2y, n_steps + 1)
        drx, dry = delta_from(p4x, p3x, n_steps + 1), delta_from(p4y, p3y, n_steps + 1)
        if dlx < 0:
            p1x = p2x - n_steps * dlx
        if dly < 0:
            p1y = p2y - n_steps * dly
        if drx < 0:
            p4x = p3x - n_steps * drx
        if dry < 0:
            p4y = p3y - n_steps * dry
        if self.dest_y < cy:
            k = cy - self.dest_y
            p1x, p1y, p4x, p4y = p1x + k * dlx, p1y + k * dly, p4x + k * drx, p4y + k * dry
        h_steps = 1 if self.width < 2 else self.width - 1
        n = self.n
        half = (lambda a: a >> 1) if n == 2 else (lambda a: tdiv(a, n))
        lx, ly, rx, ry = p1x, p1y, p4x, p4y
        for row in range(th):
            du, dv = delta_from(lx, rx, h_steps + 1), delta_from(ly, ry, h_steps + 1)
            u = rx - h_steps * du if du < 0 else lx
            v = ry - h_steps * dv if dv < 0 else ly
            if self.dest_x < cx:
                u += (cx - self.dest_x) * du
                v += (cx - self.dest_x) * dv
            for col in range(tw):
                if n == 1:
                    s = self.plain_pixel(u, v)
                else:
                    s = self.smooth_pixel(u, v, half(du), half(dv), half(dlx), half(dly))
                d = dest[dy + row][dx + col]
                if self.rule == 3:
                    dest[dy + row][dx + col] = s
                elif self.rule == 25:
                    dest[dy + row][dx + col] = d if s == 0 else s
                u += du
                v += dv
            lx, ly, rx, ry = lx + dlx, ly + dly, rx + drx, ry + dry
        return (dx, dy, dx + tw, dy + th)
