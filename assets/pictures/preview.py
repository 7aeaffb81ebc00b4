"""Previews for looking at the pictures: each sprite enlarged, and the playing field mocked up.

The mock-up composes the field as the game draws it: azure sky, the ground strip stretched over
y 96 to 182 and cut at 177, then the hammer and the zimbril with the magenta left out.
"""

from PIL import Image

SKY = (0, 128, 255)
FIELD_W, FIELD_H = 650, 179
PANEL_W, PANEL_H = 649, 177
BUTTON_FACE = (212, 208, 200)


def load(path):
    return Image.open(path).convert("RGB")


def transparent_mask(picture):
    """Everything but the colour of the bottom-left pixel, as the image controls draw."""
    key = picture.getpixel((0, picture.height - 1))
    mask = Image.new("1", picture.size, 0)
    mask.putdata([0 if p == key else 1 for p in picture.getdata()])
    return mask


def place(field, picture, left, top, width=None, height=None):
    """A transparent image control: clipped to its own size, then to the panel."""
    width = width or picture.width
    height = height or picture.height
    clipped = picture.crop((0, 0, min(width, picture.width), min(height, picture.height)))
    field.paste(clipped, (left, top), transparent_mask(clipped))


def playing_field(folder, zimbrils, hammers):
    """zimbrils: (picture name, left); hammers: (picture name, left, top)."""
    panel = Image.new("RGB", (PANEL_W, PANEL_H), SKY)
    ground = load(f"{folder}/ground.bmp").resize((649, 87), Image.NEAREST)
    panel.paste(ground, (0, 96))
    for name, left, top in hammers:
        place(panel, load(f"{folder}/{name}"), left, top, 80, 80)
    for name, left in zimbrils:
        place(panel, load(f"{folder}/{name}"), left, 72, 33, 57)
    field = Image.new("RGB", (FIELD_W, FIELD_H), BUTTON_FACE)
    field.paste(panel, (0, 0))
    return field


def enlarged(picture, factor):
    return picture.resize((picture.width * factor, picture.height * factor), Image.NEAREST)


def sheet(pictures, factor, gap=4, background=(90, 90, 90)):
    """Pictures side by side, enlarged without smoothing."""
    big = [enlarged(p, factor) for p in pictures]
    width = sum(p.width for p in big) + gap * factor * (len(big) + 1)
    height = max(p.height for p in big) + 2 * gap * factor
    out = Image.new("RGB", (width, height), background)
    x = gap * factor
    for p in big:
        out.paste(p, (x, gap * factor))
        x += p.width + gap * factor
    return out


def on_field_backdrop(picture):
    """A sprite over the sky and ground it meets in the game (sky above row 24, ground below)."""
    out = Image.new("RGB", picture.size, SKY)
    for y in range(24, picture.height):
        green = 192 - (y - 24) * 128 // 99
        out.paste((0, green, 0), (0, y, picture.width, y + 1))
    out.paste(picture, (0, 0), transparent_mask(picture))
    return out

