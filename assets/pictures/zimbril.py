"""The zimbril: a round-eared, orange-and-white furry creature seen from the front.

Four pictures of 35 x 48 share one head and differ in how far the creature has risen: low
(from row 13), half up (row 10, mouth open), fully up (row 6, paws together, feet on the
ground) and knocked (squashed down to row 13, splashed red). Column 16 is the middle; columns
33 and 34 stay background and the lowest row drawn is row 47, where the creature meets the
grass of the playing field. Column 0 of row 47 stays background: the game takes its colour as
the one to leave out.
"""

from pixelart import (
    Sprite,
    box,
    capsule,
    edge,
    ellipse,
    near_side,
    paint,
    paint_part,
    symmetric,
    LOWER,
)

WIDTH, HEIGHT = 35, 48
MID = 16
BOTTOM = HEIGHT - 1

OUTLINE = (62, 30, 22)
FUR_LIGHT = (255, 190, 92)
FUR = (246, 138, 38)
FUR_SHADE = (200, 90, 26)
WHITE = (255, 252, 242)
WHITE_SHADE = (226, 206, 188)
EAR_PINK = (255, 160, 168)
NOSE = (214, 70, 96)
EYE = (30, 18, 26)
GLINT = (255, 255, 255)
MOUTH = (120, 24, 40)
TONGUE = (244, 96, 112)
BLUSH = (255, 128, 120)
GRASS = (72, 196, 48)
GRASS_DARK = (24, 132, 28)
# The ground strip's own green where the creature's lowest row stands (y 119 of the field).
GROUND = (0, 158, 0)
RED = (226, 20, 30)
RED_DARK = (150, 0, 16)
RED_LIGHT = (255, 116, 104)

FUR_COLOURS = (FUR, FUR_SHADE, FUR_LIGHT)


def fur_part(sprite, shape):
    return paint_part(sprite, shape, FUR, OUTLINE, shade=FUR_SHADE, light=FUR_LIGHT)


def white_patch(sprite, patch, inside):
    """A white marking on fur: no rim of its own, a cream shade along its lower edge."""
    patch = patch & inside
    paint(sprite, patch, WHITE)
    paint(sprite, near_side(patch, LOWER) & patch & near_side(inside, LOWER), WHITE_SHADE)
    return patch


def fur_pixels(sprite):
    return {p for p, c in sprite.pixels() if c in FUR_COLOURS}


# The head -------------------------------------------------------------------------------------


def ears(sprite, top, spread=10, droop=0):
    for side in (-1, 1):
        cx = MID + side * spread
        cy = top + 4 + droop
        fur_part(sprite, ellipse(cx, cy, 4.6, 4.4))
        paint(sprite, ellipse(cx - side * 0.5, cy + 0.8, 2.2, 2.4), EAR_PINK)


def tufts(shape, rows):
    """Spikes of fur pointing out and down from the left rim at the given rows, and mirrored."""
    spikes = set()
    for row in rows:
        rim = min(x for x, y in shape if y == row)
        spikes |= {(rim - 1, row), (rim - 1, row + 1), (rim - 2, row + 1), (rim - 1, row + 2)}
    return symmetric(spikes, MID)


def head_shape(top, rx=13.4, ry=10.2):
    cy = top + 12
    shape = ellipse(MID, cy, rx, ry)
    # A curl of fur on the crown.
    crest = min(y for _, y in shape)
    crown = {(MID - 1, crest - 1), (MID, crest - 1), (MID, crest - 2), (MID + 1, crest - 2)}
    return shape | tufts(shape, [cy + 1, cy + 4]) | crown


def eye(sprite, x, y):
    paint(sprite, ellipse(x, y, 1.6, 2.3), EYE)
    sprite.put(x - 1, y - 1, GLINT)


def crossed_eye(sprite, x, y):
    for d in range(-1, 2):
        sprite.put(x + d, y + d, EYE)
        sprite.put(x + d, y - d, EYE)


def face(sprite, top, mood):
    """Muzzle, eyes, nose and mouth; mood is 'calm', 'open', 'grin' or 'dazed'."""
    cy = top + 12
    muzzle = ellipse(MID, cy + 5.5, 7.6, 5.2) | ellipse(MID, cy - 3, 1.4, 4)
    white_patch(sprite, muzzle, fur_pixels(sprite))
    if mood == "dazed":
        crossed_eye(sprite, MID - 5, cy - 1)
        crossed_eye(sprite, MID + 5, cy - 1)
    else:
        eye(sprite, MID - 5, cy - 1)
        eye(sprite, MID + 5, cy - 1)
    if mood in ("grin", "open"):
        paint(sprite, {(MID - 11, cy + 3), (MID - 10, cy + 3)}, BLUSH)
        paint(sprite, {(MID + 11, cy + 3), (MID + 10, cy + 3)}, BLUSH)
    # Nose: a small heart-shaped button.
    paint(sprite, {(MID - 1, cy + 2), (MID, cy + 2), (MID + 1, cy + 2), (MID, cy + 3)}, NOSE)
    mouth(sprite, cy + 4, mood)


def mouth(sprite, y, mood):
    if mood == "calm":
        # A small cat-like "w" under the nose.
        paint(sprite, {(MID, y), (MID - 1, y + 1), (MID + 1, y + 1)}, OUTLINE)
        paint(sprite, {(MID - 2, y + 1), (MID + 2, y + 1), (MID - 3, y), (MID + 3, y)}, OUTLINE)
        return
    if mood == "dazed":
        # A wobbly line with the tongue hanging out at one side.
        paint(sprite, {(MID - 3, y + 1), (MID - 2, y), (MID - 1, y + 1), (MID, y)}, OUTLINE)
        paint(sprite, {(MID + 1, y + 1), (MID + 2, y), (MID + 3, y + 1)}, OUTLINE)
        paint(sprite, {(MID + 1, y + 2), (MID + 2, y + 2), (MID + 2, y + 3)}, TONGUE)
        paint(sprite, {(MID + 1, y + 3), (MID + 3, y + 2), (MID + 3, y + 3), (MID + 2, y + 4)},
              OUTLINE)
        return
    if mood == "open":
        # A round "oh!" of surprise.
        opening = ellipse(MID, y + 2, 2.6, 2.4)
    else:
        # A wide D-shaped grin.
        opening = {(x, yy) for x, yy in ellipse(MID, y, 5.4, 4.2) if yy >= y}
    rim = edge(opening)
    paint(sprite, opening, MOUTH)
    bottom = max(yy for _, yy in opening)
    paint(sprite, {(x, yy) for x, yy in opening - rim if yy >= bottom - 1}, TONGUE)
    paint(sprite, rim, OUTLINE)
    # Two buck teeth under the upper lip.
    teeth_row = min(yy for _, yy in opening) + 1
    paint(sprite, {(MID - 1, teeth_row), (MID + 1, teeth_row)}, WHITE)
    sprite.put(MID, teeth_row, WHITE_SHADE)


def head(sprite, top, mood):
    ears(sprite, top)
    fur_part(sprite, head_shape(top))
    face(sprite, top, mood)


# Body, arms and feet --------------------------------------------------------------------------


def body(sprite, top, rx, bottom=BOTTOM):
    """The round body from its top row down; cut flat at the bottom row when it stands in the
    grass, rounded when it ends above it on its own feet."""
    height = bottom - top
    if bottom == BOTTOM:
        shape = ellipse(MID, top + height * 0.85, rx, height * 0.85 + 0.5)
    else:
        shape = ellipse(MID, (top + bottom) / 2, rx, height / 2 + 0.5)
    shape = {(x, y) for x, y in shape if top <= y <= bottom}
    inner = fur_part(sprite, shape)
    white_patch(sprite, ellipse(MID, bottom + 1, rx * 0.62, height * 0.8), inner)


def arm(sprite, shoulder, hand):
    """A short furry arm from the body's side to a white paw held before the belly. The arm
    has a rim only where it lies over the belly or the background: at the shoulder its fur
    runs on into the body's."""
    (sx, sy), (hx, hy) = shoulder, hand
    limb = capsule(sx, sy, hx, hy - 1, 1.9)
    behind = {p: sprite.get(*p) for p in edge(limb)}
    paint(sprite, limb, FUR)
    paint(sprite, near_side(limb, LOWER) & limb, FUR_SHADE)
    for (x, y), was in behind.items():
        outside = [(x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))]
        if any(q not in limb and sprite.get(*q) not in FUR_COLOURS for q in outside):
            sprite.put(x, y, OUTLINE)
    paw(sprite, hx, hy)


# A front paw, fingers down: a small white mitten.
PAW = [
    ".ooo.",
    "owwwo",
    "owwwo",
    "osssO",
    ".ooo.",
]


def paw(sprite, cx, cy):
    colours = {"o": OUTLINE, "O": OUTLINE, "w": WHITE, "s": WHITE_SHADE}
    for dy, line in enumerate(PAW):
        for dx, ch in enumerate(line):
            if ch in colours:
                sprite.put(round(cx) - 2 + dx, round(cy) - 2 + dy, colours[ch])


def arms(sprite, shoulder_y, hand_y, spread, hands_apart):
    for side in (-1, 1):
        arm(sprite, (MID + side * spread, shoulder_y), (MID + side * hands_apart, hand_y))


def foot(sprite, cx):
    shape = {(x, y) for x, y in ellipse(cx, BOTTOM - 1.8, 4.4, 2.3) if y <= BOTTOM}
    inner = paint_part(sprite, shape, FUR, OUTLINE, shade=FUR_SHADE)
    paint(sprite, {(x, y) for x, y in inner if y >= BOTTOM - 2}, WHITE)
    for dx in (-2, 0, 2):
        sprite.put(int(cx) + dx, BOTTOM - 1, WHITE_SHADE)


# Grass in front of the lowest rows: (column, height, lean of the tip). Tall dark blades behind,
# short light ones in front, in clumps, so the creature seems to rise out of the field.
BACK_BLADES = [(2, 4, -1), (4, 3, 0), (7, 5, 1), (9, 3, 0), (13, 4, -1), (15, 6, 0), (17, 4, 1),
               (21, 3, 0), (23, 5, -1), (25, 3, 0), (28, 4, 1), (30, 3, 0)]
FRONT_BLADES = [(1, 2, 0), (3, 3, 1), (5, 2, 0), (8, 3, -1), (10, 2, 0), (11, 3, 1), (14, 2, 0),
                (16, 3, -1), (18, 2, 0), (20, 3, 1), (22, 2, 0), (24, 3, -1), (26, 2, 0),
                (27, 3, 1), (29, 2, 0), (31, 3, -1)]


def grass(sprite):
    for blades, colour in ((BACK_BLADES, GRASS_DARK), (FRONT_BLADES, GRASS)):
        for x, height, lean in blades:
            for i in range(height):
                tip = i >= height - 1 and height > 2
                sprite.put(x + (lean if tip else 0), BOTTOM - i, colour)
    # The lowest row in the ground's own colour: the fur disappears into the field.
    paint(sprite, box(1, BOTTOM, 31, BOTTOM), GROUND)


# The four pictures ----------------------------------------------------------------------------


def low():
    sprite = Sprite(WIDTH, HEIGHT)
    top = 13
    body(sprite, top + 18, 14.5)
    arms(sprite, top + 21, top + 27, spread=10, hands_apart=5)
    head(sprite, top, "calm")
    grass(sprite)
    return sprite


def half():
    sprite = Sprite(WIDTH, HEIGHT)
    top = 10
    body(sprite, top + 18, 14)
    arms(sprite, top + 22, top + 28, spread=10, hands_apart=4)
    head(sprite, top, "open")
    grass(sprite)
    return sprite


def up():
    sprite = Sprite(WIDTH, HEIGHT)
    top = 6
    body(sprite, top + 18, 12.5, bottom=BOTTOM - 2)
    foot(sprite, MID - 6)
    foot(sprite, MID + 6)
    arms(sprite, top + 22, top + 29, spread=9, hands_apart=2)
    head(sprite, top, "grin")
    return sprite


def knocked():
    """Flattened by the blow: a wide, low head on a squat body, one eye crossed out, red over
    the crown and the other eye, drops flying off to both sides."""
    sprite = Sprite(WIDTH, HEIGHT)
    top = 21
    body(sprite, top + 14, 15.5)
    ears(sprite, top, spread=12, droop=3)
    fur_part(sprite, head_shape(top, rx=14.6, ry=8.6))
    face(sprite, top, "dazed")
    splash(sprite, top)
    grass(sprite)
    drops(sprite)
    return sprite


def splash(sprite, top):
    """A splat on the crown, spiking outwards, with runs down over the right eye and the
    forehead."""
    cy = top + 12
    crown = min(y for (x, y), c in sprite.pixels() if x == MID + 2 and c in FUR_COLOURS)
    blot = ellipse(MID + 2, crown + 2.5, 6.5, 2.6) | ellipse(MID + 5, cy - 1.5, 3.3, 3.4)
    blot |= capsule(MID + 2, crown + 2, MID - 7, crown + 4, 1.0)
    blot |= capsule(MID + 2, crown + 2, MID + 12, crown + 5, 1.2)
    blot |= box(MID - 1, crown + 4, MID - 1, crown + 8) | {(MID - 2, crown + 9)}
    blot |= box(MID + 4, cy + 1, MID + 5, cy + 3) | {(MID + 5, cy + 4)}
    blot |= box(MID + 10, crown + 5, MID + 10, cy + 2)
    blot = {p for p in blot if sprite.get(*p) is not None}
    paint(sprite, blot, RED)
    paint(sprite, near_side(blot, [(0, 1)]) & blot, RED_DARK)
    paint(sprite, {(MID, crown + 1), (MID + 1, crown + 1), (MID + 2, crown + 1)}, RED_LIGHT)
    sprite.put(MID + 5, cy - 3, RED_LIGHT)


# Drops flying off the head: (x, y, size). Bigger ones near the blow, fine spray further out.
DROPS = [(1, 21, 2), (4, 15, 3), (9, 13, 1), (14, 13, 2), (21, 13, 1), (26, 14, 3),
         (31, 19, 2), (8, 19, 1), (25, 19, 1), (19, 16, 1), (30, 14, 1), (1, 17, 1)]
DROP_SHAPES = {
    1: ["r"],
    2: ["lr", "rd"],
    3: [".r.", "rlr", ".dd"],
}


def drops(sprite):
    colours = {"r": RED, "l": RED_LIGHT, "d": RED_DARK}
    for x, y, size in DROPS:
        for dy, line in enumerate(DROP_SHAPES[size]):
            for dx, ch in enumerate(line):
                if ch in colours:
                    sprite.put(x + dx, y + dy, colours[ch])


def icon():
    """The zimbril's grinning head for the window frames and the task bar, 32 x 32."""
    sprite = Sprite(32, 32)
    head(sprite, 5, "grin")
    return sprite


# The same head for 16 pixels, drawn pixel by pixel: at this size the shapes above would blur
# into one another.
SMALL_ICON = [
    "................",
    "................",
    ".oooo......oooo.",
    "oLLpo......oppSo",
    "oLppooooooooppSo",
    ".ooLLLLLLLLFSoo.",
    "..oLLLLFFFFFSo..",
    ".oLLLeFFFFeFSSo.",
    ".oLLLeFFFFeFSSo.",
    ".oLLbFwnnwFbSSo.",
    ".oLFwoooooowFSo.",
    "..oSwomttmowSo..",
    "...occoooocco...",
    "....ooccccoo....",
    "......oooo......",
    "................",
]


def small_icon():
    """The grinning head for 16 x 16 (and, enlarged, 48 x 48)."""
    colours = {"o": OUTLINE, "L": FUR_LIGHT, "F": FUR, "S": FUR_SHADE, "w": WHITE,
               "c": WHITE_SHADE, "p": EAR_PINK, "n": NOSE, "e": EYE, "m": MOUTH, "t": TONGUE,
               "b": BLUSH}
    sprite = Sprite(16, 16)
    for y, line in enumerate(SMALL_ICON):
        for x, ch in enumerate(line):
            if ch in colours:
                sprite.put(x, y, colours[ch])
    return sprite


PICTURES = {
    "zimbril-low.bmp": low,
    "zimbril-half.bmp": half,
    "zimbril-up.bmp": up,
    "zimbril-knocked.bmp": knocked,
}

PALETTE = {
    OUTLINE, FUR_LIGHT, FUR, FUR_SHADE, WHITE, WHITE_SHADE, EAR_PINK, NOSE, EYE, GLINT,
    MOUTH, TONGUE, BLUSH, GRASS, GRASS_DARK, GROUND, RED, RED_DARK, RED_LIGHT,
}
