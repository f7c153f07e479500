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
