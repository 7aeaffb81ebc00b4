"""The hammer: a big cartoon mallet with a steel barrel head and a wooden handle.

Both pictures come from one model in the hammer's own coordinates: u runs along the handle from
the middle of the head towards the grip, v runs along the head's axis from its middle towards
the striking face. Every pixel centre of a picture is carried back into those coordinates, so
the tilted picture keeps hard edges and one-pixel rims instead of a rotated bitmap's jaggies.
"""

import math
from dataclasses import dataclass

from pixelart import Sprite, edge, paint

OUTLINE = (30, 30, 46)
STEEL_SHINE = (248, 250, 255)
STEEL_LIGHT = (206, 214, 226)
STEEL = (160, 168, 184)
STEEL_DARK = (110, 116, 136)
STEEL_DEEP = (80, 84, 104)
FACE = (70, 74, 94)
FACE_DARK = (50, 52, 70)
FACE_LIGHT = (104, 110, 132)
RING = (226, 176, 52)
RING_LIGHT = (255, 226, 120)
RING_DARK = (168, 112, 26)
WOOD_LIGHT = (232, 164, 92)
WOOD = (192, 116, 54)
WOOD_DARK = (140, 78, 34)
GRAIN = (160, 92, 40)
GRIP = (214, 40, 48)
GRIP_LIGHT = (255, 104, 96)
GRIP_DARK = (140, 18, 36)


@dataclass
class Mallet:
    """Sizes of the mallet in its own coordinates (pixels)."""

    radius: float  # half the head's width across its axis
    half_length: float  # half the head's length along its axis
    cap: float  # half height of the elliptical top face as seen: larger when tilted back
    handle_v: float  # where the handle's middle line meets the head, along the head's axis
    handle_half: float  # half the handle's thickness
    handle_end: float  # u of the grip's end
    grip_start: float  # u where the grip wrap begins
    ring_width: float  # the brass ring where the handle enters the head

    def curved(self, u, v):
        """v moved along the head's curved surface: constant on each ring around the barrel."""
        across = min(1.0, abs(u) / self.radius)
        return v - self.cap * math.sqrt(1.0 - across * across)

    def in_head(self, u, v):
        if self.in_face(u, v):
            return True
        top = -self.half_length + self.cap
        return abs(u) <= self.radius and v >= top and self.curved(u, v) <= -top

    def in_face(self, u, v):
        centre = -self.half_length + self.cap
        return (u / self.radius) ** 2 + ((v - centre) / self.cap) ** 2 <= 1.0

    def in_band(self, u, v, start, width):
        s = self.curved(u, v) - (-self.half_length + self.cap)
        return self.in_head(u, v) and start <= s <= start + width

    def in_handle(self, u, v):
        across = abs(v - self.handle_v)
        if across > self.handle_half or u < 0:
            return False
        knob = self.handle_end - self.handle_half
        if u <= knob:
            return True
        return (u - knob) ** 2 + across**2 <= self.handle_half**2

    def in_ring(self, u, v):
        return self.in_handle(u, v) and self.radius <= u <= self.radius + self.ring_width


def steel(u, radius, shades):
    """Bands of light across a steel cylinder lit from the upper left."""
    across = u / radius
    for limit, colour in zip((-0.78, -0.42, 0.12, 0.6, 2.0), shades):
        if across <= limit:
            return colour
    return shades[-1]


def across_handle(mallet, v):
    return (v - mallet.handle_v) / mallet.handle_half


class Picture:
    """A picture of the mallet: maps a pixel centre to the mallet's own coordinates."""

    def __init__(self, width, height, mallet, head_at, angle_degrees):
        self.sprite = Sprite(width, height)
        self.mallet = mallet
        self.head_at = head_at
        angle = math.radians(angle_degrees)
        self.cos, self.sin = math.cos(angle), math.sin(angle)

    def local(self, x, y):
        dx, dy = x - self.head_at[0], y - self.head_at[1]
        return dx * self.cos + dy * self.sin, -dx * self.sin + dy * self.cos

    def shape(self, contains):
        return {
            (x, y)
            for y in range(self.sprite.height)
            for x in range(self.sprite.width)
            if contains(*self.local(x, y))
        }

    def part(self, contains, colour_at, rim=OUTLINE):
        """Paints a part over what lies behind it, with its own rim."""
        shape = self.shape(contains)
        for x, y in shape - edge(shape):
            self.sprite.put(x, y, colour_at(*self.local(x, y)))
        paint(self.sprite, edge(shape), rim)
        return shape


def draw(picture):
    m = picture.mallet

    def handle_colour(u, v):
        across = across_handle(m, v)
        if u >= m.grip_start:
            stripe = (u + 2 * (v - m.handle_v)) % 7 < 2
            if across < -0.45:
                return GRIP_LIGHT
            if stripe or across > 0.5:
                return GRIP_DARK
            return GRIP
        if across < -0.45:
            return WOOD_LIGHT
        if across > 0.45:
            return WOOD_DARK
        grain = abs(across - 0.1 - 0.25 * math.sin(u / 9.0)) < 0.09 and int(u) % 23 < 15
        return GRAIN if grain else WOOD

    def ring_colour(u, v):
        across = across_handle(m, v)
        return RING_LIGHT if across < -0.4 else RING_DARK if across > 0.45 else RING

    def head_colour(u, v):
        return steel(u, m.radius, (STEEL, STEEL_SHINE, STEEL_LIGHT, STEEL, STEEL_DARK))

    def band_colour(u, v):
        return steel(u, m.radius, (STEEL_DARK, STEEL_LIGHT, STEEL, STEEL_DARK, STEEL_DEEP))

    def face_colour(u, v):
        # The top face: dark, with a lit far rim and a worn lighter spot.
        centre = -m.half_length + m.cap
        if ((u + m.radius * 0.25) / (m.radius * 0.35)) ** 2 + (
            (v - centre + m.cap * 0.1) / (m.cap * 0.35)
        ) ** 2 <= 1:
            return FACE_LIGHT
        return FACE_DARK if v > centre + m.cap * 0.45 else FACE

    picture.part(m.in_handle, handle_colour)
    picture.part(m.in_ring, ring_colour)
    picture.part(m.in_head, head_colour)
    band = 0.16 * 2 * m.half_length
    length = 2 * m.half_length - 2 * m.cap
    for start in (length * 0.14, length * 0.86 - band):
        picture.part(lambda u, v, s=start: m.in_band(u, v, s, band), band_colour)
    picture.part(m.in_face, face_colour)
    return picture.sprite


def striking():
    """Brought down: head upright in columns 13 to 38, rows 20 to 75; handle in rows 40 to 52
    running right to column 94 (the game shows it up to column 79)."""
    mallet = Mallet(
        radius=13,
        half_length=28,
        cap=4,
        handle_v=-1.5,
        handle_half=6.5,
        handle_end=69,
        grip_start=47,
        ring_width=5,
    )
    return draw(Picture(100, 80, mallet, head_at=(25.5, 47.5), angle_degrees=0))


def raised():
    """Swung back and tilted away: the head up in the upper left showing its dark top face,
    the handle running down to the lower-right corner (the game cuts off column 80)."""
    mallet = Mallet(
        radius=12,
        half_length=20,
        cap=7,
        handle_v=-1,
        handle_half=6.5,
        handle_end=78,
        grip_start=56,
        ring_width=5,
    )
    return draw(Picture(81, 80, mallet, head_at=(24.5, 24.5), angle_degrees=45))


PALETTE = {
    OUTLINE, STEEL_SHINE, STEEL_LIGHT, STEEL, STEEL_DARK, STEEL_DEEP, FACE, FACE_DARK,
    FACE_LIGHT, RING, RING_LIGHT, RING_DARK, WOOD_LIGHT, WOOD, WOOD_DARK, GRAIN, GRIP,
    GRIP_LIGHT, GRIP_DARK,
}

PICTURES = {
    "hammer-raised.bmp": raised,
    "hammer-striking.bmp": striking,
}
