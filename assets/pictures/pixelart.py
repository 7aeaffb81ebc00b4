"""Hard-edged pixel drawing for the sprites: shapes as pixel sets, painted in layers.

A sprite is a grid of colours with None for the background. Shapes are sets of (x, y) pixels,
so they can be joined, cut and outlined exactly; nothing is blended, which keeps the edges
against the magenta background clean for transparent drawing.
"""

import struct

MAGENTA = (255, 0, 255)


class Sprite:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.rows = [[None] * width for _ in range(height)]

    def inside(self, x, y):
        return 0 <= x < self.width and 0 <= y < self.height

    def put(self, x, y, colour):
        if self.inside(x, y):
            self.rows[y][x] = colour

    def get(self, x, y):
        return self.rows[y][x] if self.inside(x, y) else None

    def pixels(self):
        """Every drawn pixel as ((x, y), colour)."""
        for y, row in enumerate(self.rows):
            for x, colour in enumerate(row):
                if colour is not None:
                    yield (x, y), colour

    def rgb_rows(self, background=MAGENTA):
        return [[c if c is not None else background for c in row] for row in self.rows]


# Shapes ---------------------------------------------------------------------------------------


def ellipse(cx, cy, rx, ry):
    """Pixels whose centres lie inside the ellipse; half-integer centres give even sizes."""
    shape = set()
    for y in range(int(cy - ry) - 1, int(cy + ry) + 2):
        for x in range(int(cx - rx) - 1, int(cx + rx) + 2):
            if ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0:
                shape.add((x, y))
    return shape


def capsule(x0, y0, x1, y1, r):
    """Pixels within r of the segment from (x0, y0) to (x1, y1): a limb or a stroke."""
    shape = set()
    length2 = (x1 - x0) ** 2 + (y1 - y0) ** 2 or 1e-9
    for y in range(int(min(y0, y1) - r) - 1, int(max(y0, y1) + r) + 2):
        for x in range(int(min(x0, x1) - r) - 1, int(max(x0, x1) + r) + 2):
            t = max(0.0, min(1.0, ((x - x0) * (x1 - x0) + (y - y0) * (y1 - y0)) / length2))
            px, py = x0 + t * (x1 - x0), y0 + t * (y1 - y0)
            if (x - px) ** 2 + (y - py) ** 2 <= r * r:
                shape.add((x, y))
    return shape


def box(x0, y0, x1, y1):
    """Pixels from (x0, y0) to (x1, y1), both corners included."""
    return {(x, y) for y in range(y0, y1 + 1) for x in range(x0, x1 + 1)}


def mirrored(shape, axis_x):
    """The shape mirrored about column axis_x (the creature's middle column)."""
    return {(2 * axis_x - x, y) for x, y in shape}


def symmetric(shape, axis_x):
    return shape | mirrored(shape, axis_x)


def edge(shape):
    """The shape's own one-pixel rim: pixels with a 4-neighbour outside the shape."""
    return {
        (x, y)
        for x, y in shape
        if (x - 1, y) not in shape
        or (x + 1, y) not in shape
        or (x, y - 1) not in shape
        or (x, y + 1) not in shape
    }


def near_side(shape, offsets):
    """Pixels of the shape from which one of the offsets leads out of it: a band along one side."""
    return {(x, y) for x, y in shape if any((x + dx, y + dy) not in shape for dx, dy in offsets)}


LOWER_RIGHT = [(1, 1), (2, 2), (0, 2), (1, 2), (2, 1)]
LOWER = [(0, 1), (0, 2), (1, 2), (-1, 2)]
UPPER_LEFT = [(-1, -1), (-2, -2), (-1, -2), (-2, -1)]


def paint(sprite, shape, colour):
    for x, y in shape:
        sprite.put(x, y, colour)


def paint_part(sprite, shape, fill, outline, shade=None, light=None, shade_side=LOWER_RIGHT):
    """One body part in cartoon style: dark rim, a shaded band inside the rim on the lower
    right and, optionally, a light band on the upper left."""
    rim = edge(shape)
    inner = shape - rim
    paint(sprite, inner, fill)
    if shade is not None:
        paint(sprite, near_side(inner, shade_side) & inner, shade)
    if light is not None:
        paint(sprite, near_side(inner, UPPER_LEFT) & inner - near_side(inner, shade_side), light)
    paint(sprite, rim, outline)
    return inner


# Files ----------------------------------------------------------------------------------------


def bmp_bytes(rows):
    """An uncompressed 24-bit bottom-up BMP file without palette (BITMAPINFOHEADER)."""
    height = len(rows)
    width = len(rows[0])
    stride = (width * 3 + 3) & ~3
    data = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += bytes(stride - len(line))
        data += line
    header_size = 14 + 40
    file_header = struct.pack("<2sIHHI", b"BM", header_size + len(data), 0, 0, header_size)
    info_header = struct.pack(
        "<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 3780, 3780, 0, 0
    )
    return file_header + info_header + bytes(data)


def write_bmp(path, rows):
    with open(path, "wb") as out:
        out.write(bmp_bytes(rows))
