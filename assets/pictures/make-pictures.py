#!/usr/bin/python3
"""Draws the game's pictures into this folder and checks every file it wrote.

    /usr/bin/python3 assets/pictures/make-pictures.py [--preview DIR]

Sprites (zimbril, hammer) and the ground strip are 24-bit BMP, the icon a PNG of at most 16
colours, the about screen's logo and banners baseline JPEG. The desktop's icons (../icons, one
per size of the icon theme) are the two icon drawings, 16 and 32 pixels, enlarged by whole
numbers with every pixel kept square and sharp. With --preview, enlarged sheets of
the sprites and a mock-up of the playing field are written to DIR for looking at the result.
Needs Pillow (Debian: python3-pil). Exits non-zero when a picture breaks a rule.
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True

from PIL import Image  # noqa: E402

import banners  # noqa: E402
import checks  # noqa: E402
import hammer  # noqa: E402
import zimbril  # noqa: E402
from pixelart import write_bmp  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

ZIMBRIL_TOPS = {
    "zimbril-low.bmp": 13,
    "zimbril-half.bmp": 10,
    "zimbril-up.bmp": 6,
    "zimbril-knocked.bmp": 13,
}


def ground_rows():
    """Green from 192 at the top to 64 at the bottom, 100 rows, three equal columns."""
    rows = []
    for y in range(100):
        green = round(192 - 128 * y / 99)
        rows.append([(0, green, 0)] * 3)
    return rows


# Each size of the desktop's icons: the drawing it comes from and its enlargement.
DESKTOP_ICONS = {16: (zimbril.small_icon, 1), 48: (zimbril.small_icon, 3),
                 64: (zimbril.icon, 2), 128: (zimbril.icon, 4), 256: (zimbril.icon, 8)}
ICONS = os.path.join(os.path.dirname(HERE), "icons")


def icon_image(draw=zimbril.icon, scale=1):
    sprite = draw()
    colours = sorted({c for _, c in sprite.pixels()})
    # Index 0 is the transparent background; the drawing's own colours follow.
    palette = [(0, 0, 0)] + colours
    picture = Image.new("P", (sprite.width, sprite.height), 0)
    picture.putpalette([v for c in palette for v in c])
    for (x, y), colour in sprite.pixels():
        picture.putpixel((x, y), palette.index(colour))
    size = sprite.width * scale
    return picture.resize((size, size), Image.NEAREST)


def save_icon(picture, path):
    picture.save(path, transparency=0, bits=4, optimize=True)


def write_all(folder):
    for name, draw in {**zimbril.PICTURES, **hammer.PICTURES}.items():
        write_bmp(os.path.join(folder, name), draw().rgb_rows())
    write_bmp(os.path.join(folder, "ground.bmp"), ground_rows())
    save_icon(icon_image(), os.path.join(folder, "icon.png"))
    os.makedirs(ICONS, exist_ok=True)
    for size, (draw, scale) in DESKTOP_ICONS.items():
        save_icon(icon_image(draw, scale), os.path.join(ICONS, f"{size}.png"))
    for name, draw in banners.PICTURES.items():
        draw().save(os.path.join(folder, name), "JPEG", quality=92, progressive=False,
                    subsampling=0, optimize=False)


def check_all(folder):
    path = lambda name: os.path.join(folder, name)  # noqa: E731
    for name, top in ZIMBRIL_TOPS.items():
        checks.check_zimbril(path(name), top, zimbril.PALETTE)
    checks.check_hammer_raised(path("hammer-raised.bmp"), hammer.PALETTE)
    checks.check_hammer_striking(path("hammer-striking.bmp"), hammer.PALETTE)
    checks.check_ground(path("ground.bmp"))
    checks.check_icon(path("icon.png"), 32)
    for size in DESKTOP_ICONS:
        checks.check_icon(os.path.join(ICONS, f"{size}.png"), size)
    checks.check_jpeg(path("logo.jpg"), 390, 58)
    checks.check_jpeg(path("ad1.jpg"), 468, 60)
    checks.check_jpeg(path("ad2.jpg"), 468, 60)


def write_previews(folder, target):
    import preview

    os.makedirs(target, exist_ok=True)
    load = lambda name: preview.load(os.path.join(folder, name))  # noqa: E731
    zimbrils = [load(name) for name in ZIMBRIL_TOPS]
    preview.sheet(zimbrils, 8).save(os.path.join(target, "zimbrils.png"))
    preview.sheet([preview.on_field_backdrop(p) for p in zimbrils], 8).save(
        os.path.join(target, "zimbrils-on-field.png"))
    preview.sheet([load("hammer-raised.bmp"), load("hammer-striking.bmp")], 8).save(
        os.path.join(target, "hammers.png"))
    icon = Image.open(os.path.join(folder, "icon.png")).convert("RGBA")
    backed = Image.new("RGBA", icon.size, (0, 128, 255, 255))
    backed.alpha_composite(icon)
    preview.sheet([backed.convert("RGB")], 8).save(os.path.join(target, "icon.png"))
    field = preview.playing_field(
        folder,
        zimbrils=[("zimbril-low.bmp", 168), ("zimbril-half.bmp", 300),
                  ("zimbril-up.bmp", 420), ("zimbril-knocked.bmp", 80),
                  ("zimbril-up.bmp", 619), ("zimbril-half.bmp", 520)],
        # A knock: the striking hammer where a press over the knocked zimbril left it.
        hammers=[("hammer-raised.bmp", 16, 8), ("hammer-striking.bmp", 80, 15),
                 ("hammer-raised.bmp", 470, 10)],
    )
    preview.enlarged(field, 3).save(os.path.join(target, "playing-field.png"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preview", metavar="DIR", help="also write enlarged previews to DIR")
    args = parser.parse_args()
    write_all(HERE)
    try:
        check_all(HERE)
    except checks.PictureError as error:
        sys.exit(f"make-pictures: {error}")
    if args.preview:
        write_previews(HERE, args.preview)
    print("make-pictures: all pictures written and checked")


if __name__ == "__main__":
    main()
