"""Rules every written picture must keep; each check reads the file back from disk.

The game loads the sprites as 24-bit bottom-up bitmaps and draws them leaving out the colour of
their bottom-left pixel, and the about screen decodes its pictures with libjpeg as baseline,
three-component JPEG. A picture that breaks a rule stops the build of the pictures.
"""

import struct

from PIL import Image

from pixelart import MAGENTA


class PictureError(Exception):
    pass


def require(condition, path, what):
    if not condition:
        raise PictureError(f"{path}: {what}")


def read_bmp(path):
    """The pixels of an uncompressed 24-bit bottom-up BMP as rows from the top, checking its
    headers on the way."""
    data = open(path, "rb").read()
    require(len(data) >= 54 and data[:2] == b"BM", path, "not a BMP file")
    size, _, _, offset = struct.unpack_from("<IHHI", data, 2)
    info = struct.unpack_from("<IiiHHIIiiII", data, 14)
    header, width, height, planes, bits, compression, _, _, _, colours_used, _ = info
    require(size == len(data), path, "file size field is wrong")
    require(header == 40, path, f"info header of {header} bytes, expected 40")
    require(offset == 54, path, f"pixels at offset {offset}: a palette or gap before them")
    require(height > 0, path, "stored top-down, expected bottom-up")
    require(planes == 1 and bits == 24, path, f"{bits} bits per pixel, expected 24")
    require(compression == 0, path, "compressed, expected BI_RGB")
    require(colours_used == 0, path, "declares a palette")
    stride = (width * 3 + 3) & ~3
    require(len(data) == offset + stride * height, path, "pixel data has the wrong length")
    rows = []
    for stored in range(height):
        start = offset + stored * stride
        line = data[start : start + width * 3]
        rows.append([(line[i + 2], line[i + 1], line[i]) for i in range(0, width * 3, 3)])
    rows.reverse()
    return rows


def check_bmp(path, width, height):
    rows = read_bmp(path)
    require(len(rows) == height and len(rows[0]) == width, path,
            f"is {len(rows[0])} x {len(rows)}, expected {width} x {height}")
    return rows


def check_sprite(path, width, height, palette):
    """Size, magenta bottom-left pixel, and hard edges: every other colour is one of the
    picture's own, so no blended pink can fringe the transparent drawing."""
    rows = check_bmp(path, width, height)
    require(rows[-1][0] == MAGENTA, path, f"bottom-left pixel is {rows[-1][0]}, not magenta")
    strays = {c for row in rows for c in row if c != MAGENTA and c not in palette}
    require(not strays, path, f"colours outside the palette (blends?): {sorted(strays)[:5]}")
    return rows


def drawn(rows):
    """Coordinates of every pixel that is not background."""
    return {(x, y) for y, row in enumerate(rows) for x, c in enumerate(row) if c != MAGENTA}


def check_zimbril(path, top, palette):
    rows = check_sprite(path, 35, 48, palette)
    pixels = drawn(rows)
    require(min(y for _, y in pixels) == top, path, f"creature starts at row "
            f"{min(y for _, y in pixels)}, expected {top}")
    require(max(y for _, y in pixels) == 47, path, "creature does not reach row 47")
    require(all(x <= 32 for x, _ in pixels), path, "columns 33 and 34 are not background")


def check_hammer_striking(path, palette):
    rows = check_sprite(path, 100, 80, palette)
    pixels = drawn(rows)
    head = {(x, y) for x, y in pixels if x <= 38}
    handle = pixels - head
    require(min(x for x, _ in head) == 13 and max(x for x, _ in head) == 38, path,
            "head not in columns 13 to 38")
    require(min(y for _, y in head) == 20 and max(y for _, y in head) == 75, path,
            "head not in rows 20 to 75")
    require(min(y for _, y in handle) == 40 and max(y for _, y in handle) == 52, path,
            "handle not in rows 40 to 52")
    require(max(x for x, _ in handle) == 94, path, "handle does not end at column 94")


def check_hammer_raised(path, palette):
    rows = check_sprite(path, 81, 80, palette)
    pixels = drawn(rows)
    require((80, 79) in pixels or (80, 78) in pixels, path,
            "handle does not reach the lower-right corner")
    require((52, 60) not in pixels, path, "the grip point (52, 60) is not left of the handle")
    require(any(x < 20 and y < 40 for x, y in pixels), path, "head not in the upper left")


def check_ground(path):
    rows = check_bmp(path, 3, 100)
    require(rows[0][0] == (0, 192, 0), path, "top row is not red 0, green 192, blue 0")
    require(rows[-1][0] == (0, 64, 0), path, "bottom row is not red 0, green 64, blue 0")
    for y, row in enumerate(rows):
        require(row[0] == row[1] == row[2], path, f"row {y} differs between columns")
        require(row[0][0] == 0 and row[0][2] == 0, path, f"row {y} is not pure green")
        require(y == 0 or row[0][1] <= rows[y - 1][0][1], path, f"row {y} gets lighter")


def check_icon(path, size):
    picture = Image.open(path)
    require(picture.format == "PNG" and picture.size == (size, size), path,
            f"not a {size} x {size} PNG")
    rgba = picture.convert("RGBA")
    require(len(set(rgba.getdata())) <= 16, path, "more than 16 colours")
    last = size - 1
    corners = [(0, 0), (last, 0), (0, last), (last, last)]
    require(all(rgba.getpixel(c)[3] == 0 for c in corners), path, "background not transparent")


def jpeg_frame(path):
    """The first start-of-frame marker: (marker, height, width, components)."""
    data = open(path, "rb").read()
    require(data[:2] == b"\xff\xd8", path, "not a JPEG file")
    at = 2
    while at + 4 <= len(data):
        require(data[at] == 0xFF, path, "broken marker sequence")
        marker = data[at + 1]
        length = struct.unpack_from(">H", data, at + 2)[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            _, height, width, components = struct.unpack_from(">BHHB", data, at + 4)
            return marker, height, width, components
        at += 2 + length
    raise PictureError(f"{path}: no frame header")


def check_jpeg(path, width, height):
    marker, h, w, components = jpeg_frame(path)
    require(marker == 0xC0, path, f"frame marker FF{marker:02X}, expected baseline FFC0")
    require(components == 3, path, f"{components} components, expected 3")
    require((w, h) == (width, height), path, f"is {w} x {h}, expected {width} x {height}")
    decoded = Image.open(path)
    decoded.load()  # through libjpeg: fails on data it cannot decode
    require(decoded.mode == "RGB", path, f"decodes as {decoded.mode}, expected RGB")
