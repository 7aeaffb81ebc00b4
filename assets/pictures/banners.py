"""The about screen's banner area: the maker's logo and the advertiser's two banners.

These are photographs of a sort, not sprites: drawn smooth at four times the size and scaled
down, then stored as baseline JPEG.
"""

from PIL import Image, ImageDraw, ImageFont

FONTS = "/usr/share/fonts/truetype/liberation"
SCALE = 4


def font(name, pixels):
    return ImageFont.truetype(f"{FONTS}/{name}.ttf", pixels * SCALE)


def scaled(box):
    return [v * SCALE for v in box]


def finish(big, width, height):
    return big.resize((width, height), Image.LANCZOS)


def spaced_text(draw, xy, text, typeface, fill, spacing):
    """Text with extra room between the letters, for the logo's wide lettering."""
    x, y = xy
    for ch in text:
        draw.text((x, y), ch, font=typeface, fill=fill)
        x += draw.textlength(ch, font=typeface) + spacing * SCALE


# The maker's logo -----------------------------------------------------------------------------


def logo():
    """White lettering on black: a round mark, the name spaced wide, and a small tagline."""
    width, height = 390, 58
    big = Image.new("RGB", (width * SCALE, height * SCALE), (0, 0, 0))
    draw = ImageDraw.Draw(big)
    white = (255, 255, 255)
    grey = (176, 176, 176)

    # The mark: a ring with a short stroke through its foot, a "Q" with a sparkle inside.
    draw.ellipse(scaled((12, 9, 52, 49)), outline=white, width=5 * SCALE)
    draw.line(scaled((41, 39, 52, 52)), fill=white, width=6 * SCALE)
    sparkle = [(32, 19), (34, 27), (42, 29), (34, 31), (32, 39), (30, 31), (22, 29), (30, 27)]
    draw.polygon([(x * SCALE, y * SCALE) for x, y in sparkle], fill=white)

    name = font("LiberationSans-Bold", 33)
    spaced_text(draw, scaled((66, 2)), "QUEMBRIST", name, white, spacing=4)
    draw.line(scaled((67, 41, 376, 41)), fill=grey, width=SCALE)
    tagline = font("LiberationSans-Regular", 11)
    spaced_text(draw, scaled((67, 44)), "SMALL GAMES  \u00b7  BIG GRINS  \u00b7  GOOD TIMES", tagline,
                white, spacing=2)
    return finish(big, width, height)


# The advertiser: Spielwiese, a games portal ---------------------------------------------------

SKY_TOP = (40, 120, 230)
SKY_BOTTOM = (130, 210, 255)
MEADOW = (70, 190, 50)
MEADOW_DARK = (40, 140, 40)
SUN = (255, 214, 40)
INK = (30, 40, 90)


def backdrop(draw, width, height):
    """Sky with a peeping sun and clouds over a rolling meadow: the portal's "play meadow"."""
    for y in range(height * SCALE):
        t = y / (height * SCALE)
        colour = tuple(int(a + (b - a) * t) for a, b in zip(SKY_TOP, SKY_BOTTOM))
        draw.line((0, y, width * SCALE, y), fill=colour)
    draw.ellipse(scaled((428, -26, 488, 34)), fill=(255, 236, 140))
    draw.ellipse(scaled((436, -18, 480, 26)), fill=SUN)
    for cx, cy in ((330, 8),):
        for dx, dy, r in ((-9, 2, 6), (0, -2, 8), (9, 2, 6)):
            draw.ellipse(scaled((cx + dx - r, cy + dy - r, cx + dx + r, cy + dy + r)),
                         fill=(236, 246, 255))
    draw.ellipse(scaled((-60, 40, 200, 120)), fill=MEADOW_DARK)
    draw.ellipse(scaled((120, 47, 520, 140)), fill=MEADOW)
    draw.ellipse(scaled((-40, 48, 300, 130)), fill=MEADOW)
    for x, y, petal in [(18, 55, (255, 255, 255)), (62, 57, (255, 120, 170)),
                        (100, 56, (255, 240, 90)), (208, 56, (255, 255, 255)),
                        (262, 57, (255, 120, 170)), (318, 56, (255, 240, 90))]:
        draw.ellipse(scaled((x - 2.5, y - 2.5, x + 2.5, y + 2.5)), fill=petal)
        draw.ellipse(scaled((x - 1, y - 1, x + 1, y + 1)), fill=(255, 180, 0))


def outlined_text(draw, xy, text, typeface, fill, outline, thickness):
    draw.text(xy, text, font=typeface, fill=fill, stroke_width=thickness * SCALE,
              stroke_fill=outline)


def fitting(draw, text, name, pixels, room):
    """The largest size up to pixels at which the text fits into room pixels."""
    while pixels > 8 and draw.textlength(text, font=font(name, pixels)) > room * SCALE:
        pixels -= 1
    return font(name, pixels)


def brand(draw):
    """The portal's name on a wooden sign at the left."""
    draw.rectangle(scaled((28, 40, 33, 60)), fill=(120, 66, 24))
    draw.rectangle(scaled((106, 40, 111, 60)), fill=(120, 66, 24))
    draw.rounded_rectangle(scaled((6, 7, 134, 43)), radius=8 * SCALE, fill=(120, 66, 24))
    draw.rounded_rectangle(scaled((8, 9, 132, 41)), radius=7 * SCALE, fill=(196, 120, 48))
    for y in (18, 27, 35):
        draw.line(scaled((14, y, 126, y)), fill=(176, 100, 38), width=SCALE)
    name = fitting(draw, "Spielwiese", "LiberationSans-BoldItalic", 21, 112)
    w = draw.textlength("Spielwiese", font=name)
    outlined_text(draw, (70 * SCALE - w / 2, 12 * SCALE), "Spielwiese", name, (255, 248, 220),
                  (90, 40, 10), 2)


BUTTON = (364, 14, 458, 46)


def button(draw, caption):
    """The call to action at the right: a fat orange button."""
    left, top, right, bottom = BUTTON
    draw.rounded_rectangle(scaled((left, top + 3, right, bottom + 3)), radius=10 * SCALE,
                           fill=(150, 60, 0))
    draw.rounded_rectangle(scaled((left, top, right, bottom)), radius=10 * SCALE,
                           fill=(255, 150, 20), outline=(150, 60, 0), width=2 * SCALE)
    draw.rounded_rectangle(scaled((left + 4, top + 3, right - 4, top + 13)), radius=6 * SCALE,
                           fill=(255, 196, 80))
    label = fitting(draw, caption, "LiberationSans-Bold", 15, right - left - 14)
    w = draw.textlength(caption, font=label)
    x = (left + right) / 2 * SCALE - w / 2
    outlined_text(draw, (x, (top + 7) * SCALE), caption, label, (255, 255, 255), (150, 60, 0), 1)


def advert(headline, subline, caption):
    width, height = 468, 60
    big = Image.new("RGB", (width * SCALE, height * SCALE))
    draw = ImageDraw.Draw(big)
    backdrop(draw, width, height)
    brand(draw)
    left, room = 146, BUTTON[0] - 146 - 8
    heading = fitting(draw, headline, "LiberationSans-Bold", 20, room)
    outlined_text(draw, scaled((left, 5)), headline, heading, (255, 255, 255), INK, 2)
    small = fitting(draw, subline, "LiberationSans-Bold", 12, room)
    outlined_text(draw, scaled((left + 1, 33)), subline, small, (255, 250, 200), INK, 1)
    button(draw, caption)
    draw.rectangle((0, 0, width * SCALE - 1, height * SCALE - 1), outline=INK, width=SCALE)
    return finish(big, width, height)


def advert_german():
    return advert("\u00dcber 500 Gratis-Spiele!", "Einfach klicken und losspielen!", "Jetzt spielen")


def advert_english():
    return advert("500+ free games!", "Just click and play \u2013 no sign-up!", "Play now!")


PICTURES = {
    "logo.jpg": logo,
    "ad1.jpg": advert_german,
    "ad2.jpg": advert_english,
}
