#!/usr/bin/env python3
"""Draws the fourteen replacement images of the Velmora update and writes them, as 8-bit
Windows BMP files, into patchset/payloads/.

Every pixel comes from the code below, so an image is changed by changing the drawing and
running this again, never by hand-editing a bitmap. The output is the same on every run:
the only "randomness" is a fixed integer hash.

    python3 tools/make_payloads.py                  # rewrite patchset/payloads/*.bmp
    python3 tools/make_payloads.py --preview DIR    # also write enlarged PNGs to look at
"""

import argparse
import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT_DIR = os.path.join(ROOT, "patchset", "payloads")


# ---------------------------------------------------------------------------------------------
# Shared helpers: colour ramps, a hash in place of a random generator, BMP and PNG writers.

def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def ramp(anchors, n):
    """n colours from dark through mid to light."""
    dark, mid, light = anchors
    out = []
    for i in range(n):
        t = i / (n - 1)
        out.append(mix(dark, mid, t * 2) if t <= 0.5 else mix(mid, light, t * 2 - 1))
    return out


def byte3(c):
    return tuple(max(0, min(255, int(round(v)))) for v in c)


def clamp01(v):
    return 0.0 if v < 0 else 1.0 if v > 1 else v


def hash01(*keys):
    """A well-mixed value in [0, 1) for a tuple of small integers."""
    h = 0x811C9DC5
    for k in keys:
        h = ((h ^ (k & 0xFFFFFFFF)) * 0x01000193) & 0xFFFFFFFF
    h ^= h >> 15
    h = (h * 0x2C1B3C6D) & 0xFFFFFFFF
    h ^= h >> 12
    h = (h * 0x297A2D39) & 0xFFFFFFFF
    h ^= h >> 15
    return h / 4294967296.0


SHEET_LAYOUT = "sheet"   # records its image size, no resolution, nothing after the pixels
ICON_LAYOUT = "icon"     # records size 0, 2834 px/m (72 dpi), two zero bytes after the pixels


def bmp_file(width, height, palette, rows, layout):
    """An 8-bit BMP. `rows` run top to bottom; the file stores them bottom-up.

    Each image keeps the layout of the entry it replaces, so the game's loader meets nothing it
    has not met before and the patched archive's sizes are known in advance."""
    assert len(palette) == 256 and len(rows) == height
    assert width % 4 == 0, "rows are written unpadded"
    assert all(len(r) == width for r in rows)
    pixels = b"".join(bytes(r) for r in reversed(rows))
    colours = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    if layout == SHEET_LAYOUT:
        size_image, ppm, tail = len(pixels), 0, b""
    else:
        size_image, ppm, tail = 0, 2834, b"\0\0"
    offset = 14 + 40 + len(colours)
    file_size = offset + len(pixels) + len(tail)
    header = struct.pack("<2sIHHI", b"BM", file_size, 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, size_image, ppm, ppm, 0, 0)
    return header + info + colours + pixels + tail


def png_file(palette, rows, scale):
    """An enlarged RGB PNG, only for looking at the results."""
    raw = bytearray()
    for r in rows:
        line = bytearray()
        for i in r:
            line += bytes(palette[i]) * scale
        for _ in range(scale):
            raw += b"\0" + line

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    ihdr = struct.pack(">IIBBBBB", len(rows[0]) * scale, len(rows) * scale, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


# ---------------------------------------------------------------------------------------------
# Masks and shading for sprites drawn on a small square grid. Coordinates are continuous:
# pixel (x, y) covers [x, x+1) x [y, y+1) and is tested at its centre.

LIGHT = (-0.5, -0.65, 0.57)
_n = math.sqrt(sum(v * v for v in LIGHT))
LIGHT = tuple(v / _n for v in LIGHT)


class Grid:
    def __init__(self, size):
        self.size = size

    def cells(self):
        return ((x, y) for y in range(self.size) for x in range(self.size))

    def disc(self, cx, cy, rx, ry=None):
        ry = rx if ry is None else ry
        return {(x, y) for x, y in self.cells()
                if ((x + .5 - cx) / rx) ** 2 + ((y + .5 - cy) / ry) ** 2 <= 1.0}

    def box(self, x0, y0, x1, y1):
        return {(x, y) for y in range(max(0, y0), min(self.size, y1 + 1))
                for x in range(max(0, x0), min(self.size, x1 + 1))}

    def poly(self, pts):
        out = set()
        for x, y in self.cells():
            px, py, inside = x + .5, y + .5, False
            for i in range(len(pts)):
                (ax, ay), (bx, by) = pts[i], pts[i - 1]
                if (ay > py) != (by > py) and px < ax + (py - ay) * (bx - ax) / (by - ay):
                    inside = not inside
            if inside:
                out.add((x, y))
        return out

    def stroke(self, a, b, width):
        (ax, ay), (bx, by) = a, b
        dx, dy = bx - ax, by - ay
        ll = dx * dx + dy * dy
        out = set()
        for x, y in self.cells():
            px, py = x + .5, y + .5
            t = clamp01(((px - ax) * dx + (py - ay) * dy) / ll)
            if (px - ax - t * dx) ** 2 + (py - ay - t * dy) ** 2 <= (width / 2) ** 2:
                out.add((x, y))
        return out


def erode(mask):
    return {(x, y) for x, y in mask
            if {(x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)} <= mask}


def sphere(cx, cy, rx, ry, ambient=0.1):

    def level(x, y):
        nx, ny = (x + .5 - cx) / rx, (y + .5 - cy) / ry
        nz = math.sqrt(max(0.0, 1 - nx * nx - ny * ny))
        d = nx * LIGHT[0] + ny * LIGHT[1] + nz * LIGHT[2]
        return ambient + (1 - ambient) * max(0.0, d)
    return level


def bevel(mask, base=0.5):
    """Lit top-left rims and shaded bottom-right rims, for any shape."""
    def level(x, y):
        v = base
        if (x, y - 1) not in mask or (x - 1, y) not in mask:
            v += 0.3
        elif (x - 1, y - 1) not in mask:
            v += 0.12
        if (x, y + 1) not in mask or (x + 1, y) not in mask:
            v -= 0.28
        return v
    return level


def cylinder(x0, x1, peak=0.3):
    """A vertical round body lit from the left."""
    def level(x, y):
        u = (x + .5 - x0) / (x1 + 1 - x0)
        return max(0.12, 1.0 - abs(u - peak) * 1.6)
    return level


def across(a, b, hi=0.95, mid=0.65, lo=0.35, edge=0.5):
    """Two-faced blade or shaft along a -> b, the face toward the light brighter."""
    dx, dy = b[0] - a[0], b[1] - a[1]
    n = math.hypot(dx, dy)
    nx, ny = -dy / n, dx / n

    def level(x, y):
        s = (x + .5 - a[0]) * nx + (y + .5 - a[1]) * ny
        if (nx * LIGHT[0] + ny * LIGHT[1]) > 0:
            s = -s
        return hi if s < -edge else mid if s < edge else lo
    return level


def along(p, q):
    """Unit vector from p to q."""
    dx, dy = q[0] - p[0], q[1] - p[1]
    n = math.hypot(dx, dy)
    return dx / n, dy / n


def at(p, u, k):
    return p[0] + u[0] * k, p[1] + u[1] * k


# ---------------------------------------------------------------------------------------------
# The item sheet (payload 146): 320x224, a 10x7 grid of 32x32 item icons.

ITEM_RAMPS = [
    ("bg", ((22, 24, 36), (58, 66, 92), (118, 130, 162))),
    ("steel", ((22, 26, 44), (136, 148, 170), (248, 252, 255))),
    ("gold", ((64, 30, 10), (212, 158, 38), (255, 246, 170))),
    ("bronze", ((52, 22, 10), (172, 102, 52), (252, 204, 146))),
    ("wood", ((38, 18, 10), (124, 78, 40), (214, 164, 102))),
    ("leather", ((38, 16, 14), (132, 72, 48), (222, 152, 112))),
    ("paper", ((92, 70, 50), (222, 202, 160), (255, 251, 232))),
    ("glass", ((44, 62, 86), (172, 202, 222), (255, 255, 255))),
    ("red", ((52, 6, 18), (204, 32, 42), (255, 172, 150))),
    ("orange", ((66, 20, 6), (232, 112, 28), (255, 214, 150))),
    ("yellow", ((72, 50, 6), (236, 206, 50), (255, 252, 190))),
    ("green", ((8, 40, 22), (52, 168, 64), (198, 250, 150))),
    ("teal", ((6, 38, 48), (34, 160, 160), (180, 250, 236))),
    ("blue", ((12, 18, 66), (46, 94, 214), (176, 210, 255))),
    ("purple", ((34, 10, 54), (138, 56, 196), (230, 190, 255))),
    ("pink", ((66, 14, 44), (226, 96, 160), (255, 206, 232))),
    ("white", ((78, 80, 102), (212, 212, 224), (255, 255, 255))),
    ("iron", ((10, 10, 18), (66, 68, 80), (160, 162, 178))),
    ("crystal", ((20, 46, 86), (118, 210, 246), (240, 255, 255))),
    ("bone", ((82, 70, 52), (222, 212, 182), (255, 255, 242))),
    ("bread", ((72, 30, 10), (202, 132, 60), (252, 222, 152))),
    ("flame", ((124, 20, 0), (250, 132, 20), (255, 250, 184))),
    ("leaf", ((10, 42, 12), (64, 152, 42), (204, 242, 124))),
    ("ruby", ((60, 0, 20), (226, 20, 70), (255, 190, 200))),
    ("sapphire", ((4, 10, 70), (30, 70, 230), (160, 214, 255))),
    ("emerald", ((0, 44, 24), (20, 190, 100), (170, 255, 200))),
    ("amethyst", ((40, 0, 60), (170, 70, 230), (240, 200, 255))),
    ("silver", ((52, 56, 76), (190, 196, 214), (255, 255, 255))),
    ("cloth_red", ((46, 8, 14), (160, 36, 44), (236, 130, 120))),
    ("cloth_blue", ((10, 14, 50), (42, 62, 150), (140, 170, 236))),
    ("fur", ((50, 34, 24), (160, 130, 100), (240, 226, 204))),
    ("black", ((6, 6, 12), (44, 44, 58), (140, 140, 162))),
]
ITEM_INDEX = {name: i for i, (name, _) in enumerate(ITEM_RAMPS)}


def item_palette():
    pal = []
    for _, anchors in ITEM_RAMPS:
        pal += [byte3(c) for c in ramp(anchors, 8)]
    return pal


CELL = 32
G = Grid(CELL)


class Sprite:
    def __init__(self):
        self.px = {}

    def fill(self, mask, material, level=0.55):
        base = ITEM_INDEX[material] * 8
        for x, y in mask:
            if 0 <= x < CELL and 0 <= y < CELL:
                v = level(x, y) if callable(level) else level
                self.px[(x, y)] = base + 1 + int(round(clamp01(v) * 6))

    def dot(self, x, y, material, shade):
        self.px[(x, y)] = ITEM_INDEX[material] * 8 + shade

    def dots(self, pts, material, shade):
        for x, y in pts:
            self.dot(x, y, material, shade)


def shaded(s, mask, material, base=0.5):
    s.fill(mask, material, bevel(mask, base))


def gem(s, cx, cy, r, material):
    m = G.disc(cx, cy, r)
    s.fill(m, material, sphere(cx, cy, r, r, 0.2))
    s.dot(int(cx - r * 0.45), int(cy - r * 0.45), "white", 7)


# -- potions

def potion(liquid, shape):
    s = Sprite()
    if shape == "round":
        body, top, light = G.disc(16, 20, 9), 16, sphere(16, 20, 9, 9)
        neck, lip, cork = G.box(14, 8, 17, 11), G.box(13, 7, 18, 8), G.box(14, 3, 17, 6)
    elif shape == "tall":
        body = G.box(11, 12, 20, 28) - {(11, 12), (20, 12), (11, 28), (20, 28)}
        top, light = 17, cylinder(11, 20)
        neck, lip, cork = G.box(14, 7, 17, 11), G.box(13, 6, 18, 7), G.box(14, 3, 17, 5)
    else:  # a cone flask
        body = G.poly([(13, 10), (19, 10), (26, 26), (24.5, 28.5), (7.5, 28.5), (6, 26)])
        top, light = 19, cylinder(6, 25, 0.35)
        neck, lip, cork = G.box(14, 7, 17, 10), G.box(13, 6, 18, 7), G.box(14, 3, 17, 5)
    air = {p for p in body if p[1] < top}
    liquid_mask = body - air
    s.fill(neck, "glass", cylinder(14, 17))
    s.fill(air, "glass", lambda x, y: light(x, y) * 0.8 + 0.2)
    s.fill(liquid_mask, liquid, light)
    s.fill({p for p in liquid_mask if p[1] == top}, liquid, 0.95)
    shaded(s, lip, "glass", 0.6)
    shaded(s, cork, "wood")
    hx = min(x for x, y in body if y == top + 2) + 2
    s.dots([(hx, top + 2), (hx, top + 3), (hx + 1, top + 1)], "white", 7)
    return s


# -- weapons

UP_RIGHT = (1 / math.sqrt(2), -1 / math.sqrt(2))
DOWN_RIGHT = (1 / math.sqrt(2), 1 / math.sqrt(2))


def sword(blade, guard, grip, length, width=2.0, guard_half=5.0):
    s = Sprite()
    u, v = UP_RIGHT, DOWN_RIGHT
    pommel = (7.0, 25.0)
    hilt = at(pommel, u, 5.5)
    tip = at(hilt, u, length)
    neck = at(tip, u, -width * 1.6)
    edge = G.poly([at(hilt, v, -width), at(neck, v, -width), tip, at(neck, v, width),
                   at(hilt, v, width)])
    s.fill(edge, blade, across(hilt, tip, edge=0.45))
    grip_mask = G.stroke(pommel, hilt, 2.4)
    s.fill(grip_mask, grip, lambda x, y: 0.55 if (x + y) % 3 else 0.2)
    cross = G.stroke(at(hilt, v, -guard_half), at(hilt, v, guard_half), 2.6)
    shaded(s, cross, guard, 0.55)
    knob = G.disc(pommel[0] - 0.6, pommel[1] + 0.6, 2.0)
    s.fill(knob, guard, sphere(pommel[0] - 0.6, pommel[1] + 0.6, 2.0, 2.0, 0.3))
    return s


def axe():
    s = Sprite()
    handle = G.stroke((18, 29.5), (18, 3.5), 2.8)
    s.fill(handle, "wood", cylinder(16, 19))
    head = G.poly([(17, 7), (11, 4.5), (6.5, 5), (3.5, 11), (4.5, 18), (8, 21.5), (11, 19.5), (17, 16)])
    s.fill(head, "steel", lambda x, y: 0.95 if x < 7 else bevel(head, 0.45)(x, y))
    back = G.poly([(19, 8), (24, 9.5), (24, 13), (19, 14)])
    shaded(s, back, "iron", 0.6)
    s.fill(G.box(16, 22, 19, 26), "leather", lambda x, y: 0.6 if y % 2 else 0.3)
    return s


def spear():
    s = Sprite()
    base, top = (6, 29), (20.5, 11.5)
    u = along(base, top)
    n = (-u[1], u[0])
    s.fill(G.stroke(base, top, 2.2), "wood", across(base, top, 0.8, 0.55, 0.3))
    head = G.poly([at(top, n, 1.8), at(at(top, u, 4), n, 3.2), at(top, u, 11),
                   at(at(top, u, 4), n, -3.2), at(top, n, -1.8)])
    s.fill(head, "steel", across(top, at(top, u, 11), edge=0.4))
    s.fill(G.disc(top[0], top[1], 2.2), "bronze", sphere(top[0], top[1], 2.2, 2.2, 0.3))
    return s


def mace():
    s = Sprite()
    s.fill(G.stroke((7, 28), (18, 15), 2.4), "wood", across((7, 28), (18, 15), 0.7, 0.5, 0.25))
    s.fill(G.stroke((7, 28), (10.5, 24), 2.8), "leather", lambda x, y: 0.6 if (x + y) % 2 else 0.3)
    cx, cy = 20.5, 11.5
    for a in range(8):
        ang = a * math.pi / 4
        p = (cx + math.cos(ang) * 7.2, cy + math.sin(ang) * 7.2)
        spike = G.stroke((cx, cy), p, 2.0)
        s.fill(spike, "steel", 0.75)
    s.fill(G.disc(cx, cy, 5.5), "iron", sphere(cx, cy, 5.5, 5.5, 0.15))
    return s


def bow():
    s = Sprite()
    cx, cy, r = 4.0, 16.0, 14.0
    limb = {(x, y) for x, y in G.disc(cx, cy, r + 1.3) - G.disc(cx, cy, r - 1.3)
            if x + .5 > cx + r * math.cos(math.radians(66))}
    s.fill(limb, "wood", lambda x, y: 0.8 if math.hypot(x + .5 - cx, y + .5 - cy) < r else 0.4)
    sx = min(x for x, y in limb)
    ends = [y for x, y in limb if x == sx]
    for y in range(min(ends), max(ends) + 1):
        s.dot(sx, y, "white", 5)
    s.fill(G.box(16, 13, 19, 18), "leather", lambda x, y: 0.6 if y % 2 else 0.3)
    s.fill(G.stroke((sx - 2, 16), (26, 16), 1.2), "wood", 0.6)
    s.fill(G.poly([(25, 13.5), (30, 16), (25, 18.5)]), "steel", lambda x, y: 0.9 if y < 16 else 0.5)
    s.fill(G.poly([(sx - 3, 13), (sx + 3, 15.5), (sx + 3, 16.5), (sx - 3, 19)]), "red",
           lambda x, y: 0.8 if y < 16 else 0.45)
    return s


# -- shields

def shield(shape, field, rim, emblem, emblem_material):
    s = Sprite()
    if shape == "heater":
        outer = G.poly([(5, 4), (27, 4), (27, 15), (25, 21), (21, 26), (16, 29.5),
                        (11, 26), (7, 21), (5, 15)])
    elif shape == "kite":
        outer = G.poly([(16, 2), (24, 4.5), (25.5, 11), (22, 20), (16, 30), (10, 20), (6.5, 11),
                        (8, 4.5)])
    elif shape == "tower":
        outer = G.box(7, 6, 24, 28) | G.disc(16, 8, 8.5, 5)
    elif shape == "buckler":
        outer = G.disc(16, 16, 9)
    else:
        outer = G.disc(16, 16, 12.5)
    inner = erode(erode(outer))
    s.fill(outer - inner, rim, bevel(outer, 0.55))
    if emblem == "planks":
        s.fill(inner, field, lambda x, y: (0.25 if x % 5 == 0 else 0.5 + 0.2 * ((x // 5) % 2))
               - 0.15 * (y - 16) / 16 - 0.1 * (x - 16) / 16)
    else:
        s.fill(inner, field, lambda x, y: 0.62 - 0.25 * (x + y - 32) / 32)
    if emblem == "cross":
        m = (G.box(14, 5, 17, 26) | G.box(7, 10, 24, 13)) & inner
    elif emblem == "stripe":
        m = G.stroke((4, 4), (28, 28), 6) & inner
    elif emblem == "chevron":
        m = G.poly([(6, 13), (16, 20), (26, 13), (26, 18), (16, 25), (6, 18)]) & inner
    elif emblem == "roundel":
        m = G.disc(16, 14, 5)
    elif emblem in ("boss", "planks"):
        m = set()
        boss = G.disc(16, 16, 4)
        rivets = [(16, 5), (16, 26), (5, 16), (26, 16), (8, 8), (23, 8), (8, 23), (23, 23)]
        for x, y in rivets:
            if (x, y) in inner:
                s.dot(x, y, emblem_material, 6)
        s.fill(boss, emblem_material, sphere(16, 16, 4, 4, 0.3))
    else:
        m = set()
    if m:
        s.fill(m, emblem_material, bevel(m, 0.6))
    return s


# -- rings, amulets, gems

def ring(band, stone):
    s = Sprite()
    outer, hole = G.disc(16, 20, 9, 7.5), G.disc(16, 20, 5.5, 4)
    s.fill(outer - hole, band, lambda x, y: sphere(16, 20, 9, 7.5, 0.2)(x, y) * 0.8
           + (0.25 if (x, y + 1) in hole else 0))
    if stone:
        shaded(s, G.disc(16, 11, 5, 4), band, 0.6)
        gem(s, 16, 10.5, 3.4, stone)
    return s


def amulet(metal, stone):
    s = Sprite()
    for i in range(26):
        ang = math.pi * (0.05 + 0.9 * i / 25)
        x, y = 16 + 10 * math.cos(ang), 15 - 11 * math.sin(ang)
        s.dot(int(x), int(y), metal, 6 if i % 2 else 3)
    setting = G.disc(16, 22, 6)
    s.fill(setting, metal, bevel(setting, 0.55))
    gem(s, 16, 22, 4, stone)
    s.fill(G.box(15, 14, 16, 16), metal, 0.6)
    return s


def cut_gem(material):
    s = Sprite()
    outline = G.poly([(10, 7), (22, 7), (27, 13), (16, 28), (5, 13)])

    def level(x, y):
        px = x + .5
        if y < 13:  # crown facets
            return 0.95 if px < 12 else 0.75 if px < 20 else 0.5
        if abs(px - 16) < 2.5 + (26 - y) * 0.05:
            return 0.65
        return 0.85 if px < 16 else 0.3
    s.fill(outline, material, level)
    s.dots([(12, 9), (13, 9), (12, 10)], "white", 7)
    return s


# -- armour

def helmet(material, kind):
    s = Sprite()
    dome = {p for p in G.disc(16, 16, 10, 11) if p[1] <= 16}
    if kind == "cap":
        s.fill(dome, material, sphere(16, 16, 10, 11, 0.2))
        band = G.box(5, 17, 26, 20)
        s.fill(band, material, bevel(band, 0.4))
        s.dots([(x, 18) for x in range(7, 26, 3)], "gold", 5)
        return s
    if kind == "horned":
        for side in (-1, 1):
            pts = [(16 + side * (8 + 6 * t), 13 - 11 * t * t) for t in (i / 10 for i in range(11))]
            for i in range(10):
                w = 4.0 - 3.0 * i / 10
                s.fill(G.stroke(pts[i], pts[i + 1], w), "bone", 0.75 - 0.3 * i / 10)
    s.fill(dome, material, sphere(16, 16, 10, 11, 0.2))
    guards = G.box(6, 16, 11, 26) | G.box(21, 16, 26, 26)
    s.fill(guards, material, bevel(guards, 0.45))
    band = G.box(6, 14, 26, 16)
    s.fill(band, "gold" if kind == "knight" else material, bevel(band, 0.6))
    nose = G.box(15, 14, 17, 24)
    s.fill(nose, material, bevel(nose, 0.6))
    s.fill(G.box(9, 18, 14, 19) | G.box(18, 18, 23, 19), "black", 0.0)
    return s


def wizard_hat(cloth, trim):
    s = Sprite()
    cone = G.poly([(15, 2), (18, 4), (23, 22), (9, 22), (13, 8), (9, 6)])
    s.fill(cone, cloth, lambda x, y: 0.8 if x < 14 + (y - 4) * 0.1 else 0.45)
    brim = G.disc(16, 23, 13, 4)
    s.fill(brim, cloth, lambda x, y: 0.6 - 0.15 * (y - 21))
    s.fill(G.box(9, 19, 22, 20), trim, lambda x, y: 0.9 if y == 19 else 0.55)
    star = G.poly([(16, 10), (17, 12.5), (19.5, 12.8), (17.6, 14.3), (18.3, 17), (16, 15.5),
                   (13.7, 17), (14.4, 14.3), (12.5, 12.8), (15, 12.5)])
    s.fill(star, trim, 0.95)
    return s


def torso(material, trim, chain=False):
    s = Sprite()
    body = G.poly([(9, 6), (13, 5), (16, 8.5), (19, 5), (23, 6), (25, 12), (23.5, 15), (23, 27),
                   (9, 27), (8.5, 15), (7, 12)])
    if chain:
        s.fill(body, material, lambda x, y: (0.75 if (x + y) % 2 else 0.35)
               - 0.2 * (x - 16) / 16)
    else:
        s.fill(body, material, lambda x, y: 0.95 if abs(x + .5 - 16) < 1 and y > 9 else
               0.7 - 0.35 * (x - 8) / 16 + bevel(body, 0)(x, y) * 0.5)
    for cx in (8.5, 23.5):
        pad = G.disc(cx, 10, 4.5, 3.5)
        s.fill(pad, trim, sphere(cx, 10, 4.5, 3.5, 0.25))
    belt = G.box(9, 22, 23, 24)
    s.fill(belt, "leather", bevel(belt, 0.45))
    shaded(s, G.box(15, 22, 17, 24), "gold", 0.65)
    return s


def robe(cloth, trim):
    s = Sprite()
    body = G.poly([(12, 4), (20, 4), (27, 11), (27.5, 15), (23.5, 15), (22, 12), (25, 29), (7, 29),
                   (10, 12), (8.5, 15), (4.5, 15), (5, 11)])
    s.fill(body, cloth, lambda x, y: 0.7 - 0.4 * (x - 5) / 22 + (0.2 if (x - 16) % 6 == 0 else 0)
           * (y > 16))
    s.fill({p for p in body if p[1] >= 27}, trim, 0.7)
    s.fill(G.poly([(12, 4), (16, 10), (20, 4), (18, 4), (16, 7), (14, 4)]), trim, 0.8)
    s.fill(G.box(15, 10, 16, 26), trim, 0.55)
    return s


def boots(material):
    s = Sprite()
    for dx, dy, base in ((4, -2, 0.35), (0, 0, 0.6)):
        leg = G.box(8 + dx, 6 + dy, 15 + dx, 21 + dy)
        foot = G.poly([(8 + dx, 19 + dy), (16 + dx, 19 + dy), (22 + dx, 22 + dy), (23 + dx, 27 + dy),
                       (8 + dx, 27 + dy)])
        m = leg | foot
        s.fill(m, material, bevel(m, base))
        s.fill(G.box(8 + dx, 6 + dy, 15 + dx, 8 + dy), "fur", base + 0.2)
        s.fill(G.box(8 + dx, 26 + dy, 23 + dx, 27 + dy), "black", 0.4)
    return s


def gauntlet(material):
    s = Sprite()
    cuff = G.poly([(8, 20), (20, 20), (21, 29), (7, 29)])
    s.fill(cuff, material, bevel(cuff, 0.45))
    palm = G.box(9, 11, 20, 21)
    s.fill(palm, material, bevel(palm, 0.55))
    for i, (x, top) in enumerate(((9, 5), (12, 4), (15, 4), (18, 6))):
        f = G.box(x, top, x + 2, 12)
        s.fill(f, material, bevel(f, 0.6))
        for y in range(top + 2, 12, 3):
            s.dots([(x, y), (x + 1, y), (x + 2, y)], material, 2)
    thumb = G.stroke((20, 17), (25, 11), 3)
    s.fill(thumb, material, bevel(thumb, 0.5))
    s.fill(G.box(8, 20, 20, 21), "gold", 0.7)
    return s


# -- staves and tools

def staff(stone):
    s = Sprite()
    base, top = (7, 29), (20, 10)
    s.fill(G.stroke(base, top, 2.4), "wood", across(base, top, 0.75, 0.5, 0.25))
    claw = G.disc(22, 8, 5.2) - G.disc(22, 8, 3.4)
    s.fill(claw, "bronze", bevel(claw, 0.5))
    gem(s, 22, 8, 3.6, stone)
    for x, y in ((17, 14), (15, 17), (13, 20)):
        s.dot(x, y, "gold", 5)
    return s


def wand():
    s = Sprite()
    s.fill(G.stroke((8, 26), (18, 15), 2.2), "gold", across((8, 26), (18, 15), 0.95, 0.6, 0.3))
    s.fill(G.stroke((8, 26), (11, 22.5), 2.4), "black", 0.4)
    cx, cy = 21.5, 10.5
    pts = []
    for i in range(10):
        r = 6.5 if i % 2 == 0 else 2.8
        a = -math.pi / 2 + i * math.pi / 5
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    star = G.poly(pts)
    s.fill(star, "yellow", lambda x, y: 0.95 - 0.04 * math.hypot(x + .5 - cx + 1, y + .5 - cy + 1))
    s.dots([(26, 4), (27, 17), (14, 6)], "white", 7)
    return s


def torch():
    s = Sprite()
    s.fill(G.stroke((11, 29), (16, 14), 2.6), "wood", across((11, 29), (16, 14), 0.7, 0.45, 0.2))
    wrap = G.stroke((15, 17), (17, 12), 4)
    s.fill(wrap, "cloth_red", lambda x, y: 0.5 if (x + y) % 2 else 0.25)
    outer = G.poly([(17, 2), (21, 7), (23, 12), (20, 15), (13, 15), (11, 11), (14, 8), (15, 4)])
    s.fill(outer, "flame", lambda x, y: 0.55 + 0.3 * (y - 2) / 13)
    inner = G.poly([(17, 7), (20, 11), (19, 14), (14, 14), (14, 11)])
    s.fill(inner, "yellow", 0.9)
    return s


def pickaxe():
    s = Sprite()
    s.fill(G.stroke((8, 29), (19, 9), 2.4), "wood", across((8, 29), (19, 9), 0.75, 0.5, 0.25))
    head = {(x, y) for x, y in G.disc(19, 19, 15) - G.disc(19, 19, 12.5) if y < 11}
    head |= G.disc(19, 6, 2.5)
    s.fill(head, "iron", lambda x, y: 0.85 if math.hypot(x + .5 - 19, y + .5 - 19) > 14 else 0.5)
    return s


def hammer():
    s = Sprite()
    s.fill(G.stroke((8, 29), (19, 11), 2.6), "wood", across((8, 29), (19, 11), 0.75, 0.5, 0.25))
    u = along((8, 29), (19, 11))
    n = (-u[1], u[0])
    c = (20, 9.5)
    head = G.poly([at(at(c, n, -7), u, -3.5), at(at(c, n, 7), u, -3.5), at(at(c, n, 7), u, 3.5),
                   at(at(c, n, -7), u, 3.5)])
    shaded(s, head, "steel", 0.5)
    return s


def arrows():
    s = Sprite()
    for k in (-4, 0, 4):
        a, b = (5 + k, 27 + k), (24 + k, 8 + k)
        s.fill(G.stroke(a, b, 1.3), "wood", 0.65)
        u = along(a, b)
        n = (-u[1], u[0])
        s.fill(G.poly([at(b, n, -2.2), at(b, u, 4.5), at(b, n, 2.2)]), "steel",
               across(b, at(b, u, 4), 0.95, 0.7, 0.4))
        f = at(a, u, 1)
        s.fill(G.poly([at(f, n, -2.4), at(at(f, u, 5), n, -0.5), at(at(f, u, 5), n, 0.5),
                       at(f, n, 2.4)]), "red", lambda x, y: 0.8 if (x + y) % 2 else 0.5)
    return s


def lantern():
    s = Sprite()
    handle = G.disc(16, 7, 5, 4.5) - G.disc(16, 7, 3.5, 3)
    s.fill({p for p in handle if p[1] < 8}, "iron", 0.6)
    s.fill(G.poly([(10, 10), (22, 10), (19, 7), (13, 7)]), "iron", bevel(G.box(10, 7, 22, 10), 0.5))
    glass = G.box(11, 11, 21, 24)
    s.fill(glass, "yellow", lambda x, y: 0.95 - 0.05 * math.hypot(x + .5 - 16, y + .5 - 18))
    s.fill(G.poly([(16, 13), (18, 17), (17, 20), (15, 20), (14, 17)]), "flame", 0.7)
    for x in (11, 16, 21):
        s.fill(G.box(x, 11, x, 24), "iron", 0.45)
    s.fill(G.box(9, 24, 23, 27), "iron", bevel(G.box(9, 24, 23, 27), 0.5))
    return s


def shovel():
    s = Sprite()
    s.fill(G.stroke((20, 4), (14, 19), 2.4), "wood", across((20, 4), (14, 19), 0.75, 0.5, 0.25))
    s.fill(G.stroke((18, 3), (23, 5), 2.4), "wood", 0.7)
    blade = G.poly([(9.5, 18), (18.5, 21.5), (16, 28), (10, 30.5), (6, 25)])
    s.fill(blade, "steel", bevel(blade, 0.5))
    return s


# -- odds and ends

def scroll():
    s = Sprite()
    sheet = G.box(8, 7, 23, 24)
    s.fill(sheet, "paper", lambda x, y: 0.7 - 0.2 * (x - 8) / 16)
    for y in range(10, 22, 3):
        s.dots([(x, y) for x in range(10, 21 if y < 19 else 16)], "paper", 2)
    for y0 in (5, 24):
        roll = G.box(6, y0, 25, y0 + 3)
        s.fill(roll, "paper", lambda x, y, y0=y0: 0.95 if y == y0 + 1 else 0.55 if y == y0 else 0.35)
    tie = G.box(18, 16, 21, 28)
    s.fill(tie, "cloth_red", bevel(tie, 0.55))
    s.fill(G.disc(19.5, 27, 3), "ruby", sphere(19.5, 27, 3, 3, 0.3))
    return s


def book(cover):
    s = Sprite()
    pages = G.box(9, 6, 25, 27)
    s.fill(pages, "paper", lambda x, y: 0.85 if y % 2 else 0.6)
    front = G.box(6, 4, 22, 25)
    s.fill(front, cover, bevel(front, 0.5))
    spine = G.box(6, 4, 8, 25)
    s.fill(spine, cover, 0.25)
    corner = [(21, 4), (22, 4), (22, 5), (21, 24), (22, 24), (22, 23)]
    s.dots(corner, "gold", 6)
    gem(s, 15, 14, 3, "yellow")
    frame = G.box(11, 8, 19, 20) - G.box(12, 9, 18, 19)
    s.fill(frame, "gold", 0.7)
    return s


def key():
    s = Sprite()
    bow_ring = G.disc(10, 10, 6) - G.disc(10, 10, 3)
    s.fill(bow_ring, "gold", sphere(10, 10, 6, 6, 0.35))
    shaft = G.stroke((14, 14), (26, 26), 2.8)
    s.fill(shaft, "gold", across((14, 14), (26, 26), 0.95, 0.65, 0.35))
    teeth = G.poly([(22, 26), (19, 29), (21, 30.5), (24, 27.5)]) | G.poly([(19, 23), (16, 26), (18, 27.5), (21, 24.5)])
    s.fill(teeth, "gold", 0.45)
    return s


def apple():
    s = Sprite()
    body = G.disc(13, 19, 8) | G.disc(19, 19, 8)
    s.fill(body, "red", sphere(15, 18, 11, 10, 0.15))
    s.fill(G.stroke((16, 12), (18, 5), 1.6), "wood", 0.4)
    leaf = G.poly([(18, 8), (22, 5), (26, 6), (23, 9.5)])
    s.fill(leaf, "leaf", lambda x, y: 0.75 if y < 7 else 0.45)
    s.dots([(11, 15), (11, 16), (12, 14)], "white", 7)
    return s


def bread():
    s = Sprite()
    loaf = G.disc(16, 18, 13, 8)
    s.fill(loaf, "bread", sphere(16, 17, 13, 9, 0.25))
    for k in (-6, 0, 6):
        s.fill(G.stroke((12 + k, 20), (17 + k, 13), 1.5), "bread", 0.95)
    s.fill({p for p in loaf if p[1] >= 24}, "bread", 0.2)
    return s


def meat():
    s = Sprite()
    for x, y in ((4.5, 26.5), (6.5, 28.5), (25.5, 5.5), (27.5, 7.5)):
        s.fill(G.disc(x, y, 2.2), "bone", sphere(x, y, 2.2, 2.2, 0.4))
    s.fill(G.stroke((6, 27), (26, 7), 3), "bone", across((6, 27), (26, 7), 0.9, 0.7, 0.5))
    roast = G.stroke((11.5, 21.5), (20.5, 12.5), 13)
    s.fill(roast, "leather", lambda x, y: 0.15 + 0.85 * sphere(15, 16, 10, 10, 0)(x, y))
    s.fill(G.stroke((11, 15), (15, 11), 1.6), "bread", 0.95)
    return s


def coins():
    s = Sprite()
    for cx, top, base in ((10, 17, 26), (22, 19, 26), (16, 11, 28)):
        side = G.box(cx - 5, top, cx + 4, base)
        body = cylinder(cx - 5, cx + 4)
        s.fill(side, "gold", lambda x, y, top=top, body=body: body(x, y) * 0.8
               - (0.3 if (y - top) % 2 else 0))
        s.fill(G.disc(cx, top + .5, 5, 2.2), "gold", 0.85)
        s.fill(G.disc(cx, top + .5, 3, 1.1), "gold", 0.6)
    return s


def sack():
    s = Sprite()
    body = G.disc(16, 20, 10, 9) | G.poly([(12, 8), (20, 8), (23, 13), (9, 13)])
    s.fill(body, "leather", sphere(15, 19, 11, 11, 0.2))
    s.fill(G.box(11, 11, 21, 12), "gold", lambda x, y: 0.8 if y == 11 else 0.4)
    top = G.poly([(10, 4), (14, 8), (18, 8), (22, 4), (19, 6), (16, 5), (13, 6)])
    s.fill(top, "leather", 0.55)
    s.fill(G.disc(16, 21, 3.5), "gold", sphere(16, 21, 3.5, 3.5, 0.3))
    return s


def bomb():
    s = Sprite()
    s.fill(G.disc(15, 19, 10), "black", sphere(15, 19, 10, 10, 0.3))
    s.fill(G.box(17, 7, 21, 10), "iron", bevel(G.box(17, 7, 21, 10), 0.55))
    pts = [(19.5, 7), (21, 4.5), (23.5, 4), (25, 2.5)]
    for a, b in zip(pts, pts[1:]):
        s.fill(G.stroke(a, b, 1.4), "bone", 0.6)
    spark = G.disc(26, 2.5, 2.4)
    s.fill(spark, "flame", 0.85)
    s.dot(26, 2, "yellow", 7)
    return s


def herb():
    s = Sprite()
    for (a, b, w) in (((16, 29), (16, 8), 1.4), ((16, 22), (9, 14), 1.2), ((16, 18), (23, 11), 1.2)):
        s.fill(G.stroke(a, b, w), "leaf", 0.35)
    for (cx, cy, rx, ry) in ((16, 7, 3.5, 5), (8, 13, 4.5, 3), (24, 10, 4.5, 3), (11, 21, 4, 2.5),
                             (21, 18, 4, 2.5)):
        leaf = G.disc(cx, cy, rx, ry)
        s.fill(leaf, "leaf", lambda x, y, cx=cx: 0.85 if x + .5 < cx else 0.5)
    s.fill(G.box(13, 26, 19, 28), "cloth_red", 0.5)
    return s


SHEET_ROWS = [
    # potions
    [lambda: potion("red", "round"), lambda: potion("blue", "round"), lambda: potion("green", "round"),
     lambda: potion("red", "tall"), lambda: potion("blue", "tall"), lambda: potion("yellow", "flask"),
     lambda: potion("purple", "flask"), lambda: potion("orange", "round"), lambda: potion("teal", "tall"),
     lambda: potion("pink", "flask")],
    # weapons
    [lambda: sword("steel", "bronze", "leather", 10, 1.8, 3.5),
     lambda: sword("steel", "steel", "leather", 14),
     lambda: sword("steel", "gold", "cloth_blue", 18.5),
     lambda: sword("gold", "ruby", "black", 17),
     lambda: sword("crystal", "silver", "cloth_blue", 18.5, 2.3),
     lambda: sword("flame", "black", "cloth_red", 17, 2.3, 5.5),
     axe, spear, mace, bow],
    # shields
    [lambda: shield("heater", "cloth_red", "gold", "cross", "gold"),
     lambda: shield("heater", "cloth_blue", "silver", "stripe", "silver"),
     lambda: shield("round", "wood", "iron", "planks", "steel"),
     lambda: shield("kite", "green", "bronze", "roundel", "yellow"),
     lambda: shield("heater", "black", "steel", "chevron", "red"),
     lambda: shield("round", "gold", "bronze", "boss", "ruby"),
     lambda: shield("kite", "white", "steel", "cross", "cloth_red"),
     lambda: shield("buckler", "steel", "iron", "boss", "steel"),
     lambda: shield("heater", "purple", "gold", "roundel", "gold"),
     lambda: shield("tower", "steel", "iron", "stripe", "cloth_blue")],
    # rings, amulets, stones
    [lambda: ring("gold", "ruby"), lambda: ring("silver", "sapphire"), lambda: ring("gold", "emerald"),
     lambda: ring("gold", None), lambda: ring("silver", "amethyst"),
     lambda: amulet("gold", "ruby"), lambda: amulet("silver", "teal"), lambda: amulet("gold", "sapphire"),
     lambda: cut_gem("sapphire"), lambda: cut_gem("emerald")],
    # armour
    [lambda: helmet("steel", "knight"), lambda: helmet("iron", "horned"),
     lambda: wizard_hat("purple", "yellow"), lambda: helmet("leather", "cap"),
     lambda: torso("steel", "steel"), lambda: torso("gold", "gold"),
     lambda: torso("iron", "steel", chain=True), lambda: robe("cloth_blue", "gold"),
     lambda: boots("leather"), lambda: gauntlet("steel")],
    # staves and tools
    [lambda: staff("ruby"), lambda: staff("sapphire"), lambda: staff("emerald"), wand, torch,
     pickaxe, hammer, arrows, lantern, shovel],
    # odds and ends
    [scroll, lambda: book("cloth_red"), key, apple, bread, meat, coins, sack, bomb,
     herb],
]


def draw_item_sheet():
    cols, rows = 10, 7
    bg = ITEM_INDEX["bg"] * 8
    sheet = [[bg + 3] * (cols * CELL) for _ in range(rows * CELL)]
    for r in range(rows):
        for c in range(cols):
            ox, oy = c * CELL, r * CELL
            for i in range(CELL):
                sheet[oy][ox + i] = bg + 4
                sheet[oy + i][ox] = bg + 4
                sheet[oy + CELL - 1][ox + i] = bg + 2
                sheet[oy + i][ox + CELL - 1] = bg + 2
            blit(sheet, SHEET_ROWS[r][c](), ox, oy)
    return sheet


def blit(sheet, sprite, ox, oy):
    """Puts a sprite down with a dark outline in its own hue and a soft drop shadow."""
    px = sprite.px
    outline = {}
    for x, y in G.cells():
        if (x, y) in px:
            continue
        for dx, dy in ((0, -1), (-1, 0), (1, 0), (0, 1)):
            q = px.get((x + dx, y + dy))
            if q is not None:
                outline[(x, y)] = q - q % 8
                break
    body = {**px, **outline}
    keep_clear = lambda x, y: 1 <= x < CELL - 1 and 1 <= y < CELL - 1
    for x, y in body:
        if (x + 1, y + 1) not in body and keep_clear(x + 1, y + 1):
            sheet[oy + y + 1][ox + x + 1] = ITEM_INDEX["bg"] * 8 + 1
    for (x, y), v in body.items():
        if keep_clear(x, y):
            sheet[oy + y][ox + x] = v


# ---------------------------------------------------------------------------------------------
# The two shop buttons (payloads 147, 148): 16x48, three 16x16 frames top to bottom for the
# normal, hovered and pressed button. Both use one palette.

SHOP_RAMPS = [
    ("panel", ((20, 18, 30), (78, 70, 92), (170, 160, 180))),
    ("frame", ((16, 10, 6), (110, 74, 40), (220, 180, 120))),
    ("gold", ((64, 30, 10), (214, 160, 40), (255, 248, 176))),
    ("steel", ((24, 28, 46), (140, 150, 172), (250, 252, 255))),
    ("leather", ((38, 16, 14), (132, 72, 48), (222, 152, 112))),
    ("red", ((50, 8, 16), (190, 34, 44), (255, 160, 140))),
]
SHOP_INDEX = {name: i for i, (name, _) in enumerate(SHOP_RAMPS)}


def shop_palette():
    pal = []
    for _, anchors in SHOP_RAMPS:
        pal += [byte3(c) for c in ramp(anchors, 8)]
    # The rest is a plain grey ramp so the palette is complete and harmless to any tool.
    rest = 256 - len(pal)
    pal += [byte3((255 * i / (rest - 1),) * 3) for i in range(rest)]
    return pal


# Each letter is a ramp and a shade; '.' leaves the button showing.
SHOP_KEYS = {
    "o": ("steel", 0), "D": ("steel", 3), "M": ("steel", 5), "L": ("steel", 6), "W": ("steel", 7),
    "g": ("gold", 2), "G": ("gold", 4), "Y": ("gold", 6),
    "b": ("leather", 2), "B": ("leather", 4), "r": ("red", 3), "R": ("red", 5),
    "k": ("frame", 0),
}

ARMOR_ICON = [
    "..kkk..kkk..",
    ".kLMMkkMMDk.",
    "kLLMMgYMMMDk",
    "kLMMMgYMMMDk",
    "kkLMMgYMMDkk",
    ".kLMMgYMMDk.",
    ".kLMMgYMMDk.",
    ".kLMMgYMDDk.",
    ".kbBBBGBBbk.",
    ".kLMMMMMMDk.",
    ".kLMMkkMMDk.",
    ".kkkk..kkkk.",
]

WEAPON_ICON = [
    "..........kk",
    ".........kWk",
    "........kWLk",
    ".......kWLk.",
    "......kWLk..",
    "..k..kWLk...",
    ".kGkkWLk....",
    "..kGWLk.....",
    "...kGGk.....",
    "..kBkkGk....",
    ".kBk..kk....",
    "kYk.........",
]


def shop_button(icon):
    panel, frame = SHOP_INDEX["panel"] * 8, SHOP_INDEX["frame"] * 8
    gold = SHOP_INDEX["gold"] * 8
    styles = [
        # border, top/left rim, bottom/right rim, face, icon offset, icon shade change
        (frame + 1, panel + 6, panel + 2, panel + 4, 0, 0),
        (gold + 4, panel + 7, panel + 3, panel + 5, 0, 1),
        (frame + 0, panel + 1, panel + 5, panel + 3, 1, -1),
    ]
    rows = []
    for border, lit, dim, face, off, lift in styles:
        f = [[face] * 16 for _ in range(16)]
        for i in range(16):
            f[0][i] = f[15][i] = f[i][0] = f[i][15] = border
        for i in range(1, 15):
            f[1][i], f[i][1] = lit, lit
            f[14][i], f[i][14] = dim, dim
        f[1][14], f[14][1] = face, face
        for y, line in enumerate(icon):
            for x, ch in enumerate(line):
                if ch == ".":
                    continue
                name, shade = SHOP_KEYS[ch]
                if name != "frame":
                    shade = max(0, min(7, shade + lift))
                f[2 + y + off][2 + x + off] = SHOP_INDEX[name] * 8 + shade
        rows += f
    return rows


# ---------------------------------------------------------------------------------------------
# World-map tiles: 72x72, drawn as (material, brightness) and reduced to the palette at the end
# with ordered dithering. Every tile shares one palette layout; a "grade" recolours it for the
# season or time of day the tile belongs to, which is what makes each tile's palette its own.

T = 72
TILE_RAMPS = [
    ("grass", ((22, 50, 26), (74, 134, 52), (176, 214, 112))),
    ("foliage", ((10, 32, 20), (42, 100, 46), (124, 176, 82))),
    ("pine", ((6, 24, 22), (28, 74, 52), (96, 140, 96))),
    ("water", ((10, 28, 70), (40, 92, 164), (150, 210, 236))),
    ("sand", ((118, 92, 58), (212, 186, 122), (252, 240, 196))),
    ("dirt", ((58, 38, 24), (132, 98, 62), (204, 174, 124))),
    ("rock", ((36, 34, 42), (112, 108, 112), (206, 200, 194))),
    ("snow", ((112, 132, 166), (208, 220, 236), (255, 255, 255))),
    ("wood", ((40, 22, 12), (102, 66, 34), (176, 126, 74))),
    ("roof_red", ((56, 14, 14), (162, 52, 40), (234, 124, 92))),
    ("roof_blue", ((14, 22, 58), (50, 82, 152), (124, 164, 222))),
    ("wall", ((86, 76, 66), (192, 178, 152), (246, 240, 222))),
    ("cobble", ((46, 46, 54), (120, 116, 120), (194, 190, 182))),
    ("flower", ((96, 18, 58), (222, 82, 132), (255, 204, 224))),
    ("light", ((120, 76, 18), (244, 192, 78), (255, 252, 206))),
    ("crop", ((98, 76, 20), (202, 170, 62), (252, 232, 144))),
]
TILE_INDEX = {name: i for i, (name, _) in enumerate(TILE_RAMPS)}

GRADES = {
    "summer": dict(mul=(1.0, 1.0, 0.96), sat=1.05),
    "spring": dict(mul=(0.98, 1.03, 1.0), add=(6, 8, 6), sat=1.1, over={
        "grass": ((26, 70, 30), (96, 170, 64), (198, 240, 132)),
        "flower": ((110, 60, 10), (244, 206, 64), (255, 250, 196))}),
    "morning": dict(mul=(0.95, 1.0, 1.06), add=(6, 10, 16), sat=0.95),
    "winter": dict(mul=(0.92, 0.97, 1.08), sat=0.75, over={
        "grass": ((112, 128, 152), (204, 214, 230), (252, 252, 255)),
        "foliage": ((16, 34, 36), (48, 82, 74), (132, 162, 152)),
        "water": ((40, 70, 104), (124, 164, 194), (224, 242, 252))}),
    "noon": dict(mul=(1.08, 1.0, 0.84), add=(12, 4, -6), sat=1.15),
    "autumn": dict(mul=(1.04, 0.96, 0.86), sat=1.1, over={
        "foliage": ((62, 14, 8), (194, 72, 24), (252, 172, 72)),
        "grass": ((52, 48, 20), (138, 124, 54), (216, 198, 112))}),
    "dusk": dict(mul=(0.92, 0.62, 0.6), add=(12, -2, 14), sat=0.9, keep=("light",)),
    "night": dict(mul=(0.42, 0.5, 0.8), add=(4, 10, 26), sat=0.7, keep=("light",)),
}


def tile_palette(grade):
    g = GRADES[grade]
    mul, add, sat = g.get("mul", (1, 1, 1)), g.get("add", (0, 0, 0)), g.get("sat", 1.0)
    pal = []
    for name, anchors in TILE_RAMPS:
        for c in ramp(g.get("over", {}).get(name, anchors), 16):
            if name not in g.get("keep", ()):
                c = tuple(v * m + a for v, m, a in zip(c, mul, add))
                lum = 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]
                c = tuple(lum + (v - lum) * sat for v in c)
            pal.append(byte3(c))
    return pal


BAYER4 = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]


def value_noise(x, y, cell, seed):
    """Smooth noise that repeats every T pixels, so plain tiles join without seams."""
    n = T // cell
    gx, gy = x / cell, y / cell
    ix, iy = math.floor(gx), math.floor(gy)
    fx, fy = gx - ix, gy - iy
    sx, sy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)

    def corner(i, j):
        return hash01(seed, cell, i % n, j % n)
    top = corner(ix, iy) + (corner(ix + 1, iy) - corner(ix, iy)) * sx
    bottom = corner(ix, iy + 1) + (corner(ix + 1, iy + 1) - corner(ix, iy + 1)) * sx
    return top + (bottom - top) * sy


def fbm(x, y, seed, cells=(24, 12, 6, 3)):
    total = norm = 0.0
    amp = 1.0
    for c in cells:
        total += value_noise(x, y, c, seed) * amp
        norm += amp
        amp *= 0.5
    return total / norm


class Tile:
    def __init__(self):
        self.mat = [[0] * T for _ in range(T)]
        self.val = [[0.5] * T for _ in range(T)]

    def put(self, x, y, material, v):
        x, y = int(x) % T, int(y) % T
        self.mat[y][x] = TILE_INDEX[material]
        self.val[y][x] = v

    def scale(self, x, y, k, add=0.0):
        x, y = int(x) % T, int(y) % T
        self.val[y][x] = self.val[y][x] * k + add

    def is_(self, x, y, material):
        return self.mat[int(y) % T][int(x) % T] == TILE_INDEX[material]

    def rows(self):
        out = []
        for y in range(T):
            row = []
            for x in range(T):
                s = math.floor(self.val[y][x] * 15 + (BAYER4[y % 4][x % 4] + 0.5) / 16)
                row.append(self.mat[y][x] * 16 + max(0, min(15, s)))
            out.append(row)
        return out


def grass(t, seed, base=0.46, material="grass", tufts=0.09):
    for y in range(T):
        for x in range(T):
            t.put(x, y, material, base + (fbm(x, y, seed) - 0.5) * 0.8)
    for y in range(T):
        for x in range(T):
            if hash01(seed, 91, x, y) < tufts:
                t.scale(x, y, 0.6)
                t.scale(x, y - 1, 1.0, 0.14)


def flowers(t, seed, count, materials=("flower", "light", "snow"), avoid=()):
    for i in range(count):
        cx, cy = int(hash01(seed, 1, i) * T), int(hash01(seed, 2, i) * T)
        material = materials[i % len(materials)]
        for k in range(5):
            x = cx + int(hash01(seed, 3, i, k) * 7) - 3
            y = cy + int(hash01(seed, 4, i, k) * 7) - 3
            if any(t.is_(x, y, m) for m in avoid):
                continue
            t.put(x, y, material, 0.75 + 0.2 * hash01(seed, 5, i, k))
            t.scale(x, y + 1, 0.55)


def shadow(t, cx, cy, rx, ry, k=0.55):
    for y in range(int(cy - ry) - 1, int(cy + ry) + 2):
        for x in range(int(cx - rx) - 1, int(cx + rx) + 2):
            if ((x + .5 - cx) / rx) ** 2 + ((y + .5 - cy) / ry) ** 2 <= 1:
                t.scale(x, y, k)


def tree(t, cx, cy, r, material="foliage", seed=0, trunk=True):
    shadow(t, cx + r * 0.35, cy + r * 0.75, r * 0.95, r * 0.55)
    if trunk:
        for y in range(int(cy), int(cy + r * 0.9)):
            for dx, v in ((-1, 0.55), (0, 0.4), (1, 0.22)):
                t.put(cx + dx, y, "wood", v)
    light = sphere(cx, cy - r * 0.1, r, r, 0.05)
    for y in range(int(cy - r) - 2, int(cy + r) + 2):
        for x in range(int(cx - r) - 2, int(cx + r) + 2):
            d = math.hypot(x + .5 - cx, y + .5 - cy)
            edge = r * (0.88 + 0.22 * value_noise(x, y, 3, seed + 7))
            if d > edge:
                continue
            clump = value_noise(x, y, 3, seed + 11) - 0.5
            v = 0.12 + 0.8 * light(x, y) + 0.3 * clump
            if d > edge - 1.2:
                v *= 0.7
            t.put(x, y, material, v)


def pine(t, cx, base, h, material="pine", snow=False):
    shadow(t, cx + 3, base, h * 0.35, h * 0.18)
    for y in range(int(base - 2), int(base + 1)):
        t.put(cx, y, "wood", 0.3)
    for tier in range(3):
        top = base - h + tier * h * 0.22
        bottom = top + h * 0.45
        for y in range(int(top), int(bottom)):
            hw = (y - top + 1) / (bottom - top) * h * (0.2 + 0.06 * tier)
            for x in range(int(cx - hw), int(cx + hw) + 1):
                lit = x + .5 < cx
                m, v = material, 0.6 if lit else 0.28
                if snow and (y - top) < 1.5 + (0.5 if lit else 0):
                    m, v = "snow", 0.85 if lit else 0.55
                t.put(x, y, m, v)


# -- the scenes

def meadow(seed):
    """Open grassland in summer; the same tile fills three map cells."""
    t = Tile()
    grass(t, seed)
    flowers(t, seed, 9)
    for i, (x, y, r) in enumerate(((14, 18, 4.5), (52, 12, 3.5), (40, 52, 5), (62, 60, 3.5))):
        tree(t, x, y, r, "foliage", seed + i, trunk=False)
    for i in range(4):
        x, y = int(hash01(seed, 31, i) * T), int(hash01(seed, 32, i) * T)
        for dy in range(3):
            for dx in range(4 - dy):
                t.put(x + dx, y + dy - 2, "rock", 0.75 - 0.15 * dx)
    return t


def coast(seed):
    """A sandy shore between a green headland and the sea, early morning."""
    t = Tile()
    grass(t, seed, 0.5)
    for y in range(T):
        for x in range(T):
            wobble = 4 * math.sin(2 * math.pi * (x - y) / 36) + 6 * (fbm(x, y, seed + 1) - 0.5)
            d = (x + y - 64) / math.sqrt(2) + wobble
            if d < -14:
                continue
            if d < -11:
                t.put(x, y, "sand", 0.45 + 0.1 * hash01(seed, x, y))
            elif d < 0:
                wet = 0.18 if d > -3 else 0
                t.put(x, y, "sand", 0.68 - wet + 0.08 * (fbm(x, y, seed + 2, (6, 3)) - 0.5))
            elif d < 1.6:
                t.put(x, y, "snow", 0.9)
            else:
                deep = min(d, 34) / 34
                v = 0.72 - 0.5 * deep + 0.15 * (fbm(x, y, seed + 3, (12, 6, 3)) - 0.5)
                crest = (d + 2 * math.sin(2 * math.pi * (x - y) / 18)) % 8
                if crest < 1.0 and d < 24:
                    v += 0.2
                t.put(x, y, "water", v)
    for (x, y, r) in ((44, 20, 2.5), (56, 30, 3), (22, 46, 2), (28, 20, 1.8)):
        for yy in range(int(y - r), int(y + r) + 1):
            for xx in range(int(x - r), int(x + r) + 1):
                if math.hypot(xx + .5 - x, yy + .5 - y) <= r:
                    wet = t.is_(xx, yy, "water")
                    t.put(xx, yy, "rock", sphere(x, y, r, r, 0.2)(xx, yy) * (0.8 if wet else 1))
    for i, (x, y) in enumerate(((6, 8), (18, 4))):
        tree(t, x, y, 4.5, "foliage", seed + i)
    return t


def river_bridge(seed):
    """A river winding through spring fields, crossed by a road on a wooden bridge."""
    t = Tile()
    grass(t, seed)

    def centre(y):
        return 36 + 9 * math.sin(2 * math.pi * y / T) + 2.5 * math.sin(4 * math.pi * y / T + 1)
    for y in range(T):
        c = centre(y)
        for x in range(T):
            d = abs(x + .5 - c)
            if d < 6:
                flow = math.sin(x * 1.3 + 3 * math.sin(2 * math.pi * y * 3 / T)) > 0.8
                t.put(x, y, "water", 0.42 + 0.25 * (1 - d / 6) + (0.22 if flow else 0))
            elif d < 7.5:
                t.put(x, y, "sand", 0.5 + 0.1 * hash01(seed, x, y))
    bridge_x = centre(36)
    for y in range(31, 42):
        for x in range(T):
            on_bridge = abs(x + .5 - bridge_x) < 9.5
            if on_bridge:
                if y in (31, 41):
                    t.put(x, y, "wood", 0.2)
                elif y in (32, 40):
                    post = int(x - bridge_x) % 4 == 0
                    t.put(x, y, "wood", 0.75 if not post else 0.35)
                else:
                    plank = int(x + 100) % 2
                    t.put(x, y, "wood", (0.55 if plank else 0.42) - (0.25 if int(x) % 4 == 0 else 0))
            elif 32 <= y <= 39:
                rut = y in (34, 37)
                edge = y in (32, 39)
                v = 0.58 + 0.1 * (fbm(x, y, seed + 5, (6, 3)) - 0.5) - (0.15 if rut else 0)
                if edge and hash01(seed, 77, x) < 0.5:
                    continue
                t.put(x, y, "dirt", v)
    for x in range(T):
        if abs(x + .5 - bridge_x) < 9.5:
            t.scale(x, 42, 0.5)
            t.scale(x, 43, 0.7)
    for i, (x, y, r) in enumerate(((10, 12, 6), (60, 56, 6.5), (62, 14, 4.5), (12, 58, 5))):
        tree(t, x, y, r, "foliage", seed + i)
    flowers(t, seed, 10, ("flower", "snow"), avoid=("water", "sand", "dirt", "wood"))
    return t


def mountains(seed):
    """Snowy peaks in winter, with a few pines on the lower slopes."""
    t = Tile()
    grass(t, seed, 0.62, tufts=0.04)
    peaks = [(18, 6, 17, 36), (52, 2, 21, 40), (64, 26, 12, 50), (34, 18, 19, 56), (8, 36, 11, 58)]
    for n, (px, py, half, base) in enumerate(sorted(peaks, key=lambda p: p[3])):
        cap = (base - py) * 0.38
        for y in range(py, base + 1):
            hw = half * (y - py) / (base - py)
            for x in range(int(px - hw), int(px + hw) + 1):
                split = px + (y - py) * 0.12 + 2.2 * (value_noise(x * 0 + y, n, 6, seed + n) - 0.5) * 2
                lit = x + .5 < split
                streak = 0.12 * (value_noise(x, y, 3, seed + 20 + n) - 0.5)
                depth = (y - py) - cap * (0.8 + 0.5 * value_noise(x, 0, 6, seed + 30 + n))
                if depth < 0:
                    t.put(x, y, "snow", (0.92 if lit else 0.55) + streak)
                else:
                    t.put(x, y, "rock", (0.66 if lit else 0.3) + streak)
                if abs(x + .5 - (px - hw)) < 1 or abs(x + .5 - (px + hw)) < 1:
                    t.scale(x, y, 0.7)
        for x in range(int(px - half), int(px + half) + 1):
            t.scale(x, base + 1, 0.6)
    for i, (x, y) in enumerate(((46, 66), (56, 62), (24, 68), (66, 70), (6, 66))):
        pine(t, x, y, 11, "foliage", snow=True)
    return t


def desert(seed):
    """Wind-shaped dunes at midday, a little stony ground and cacti."""
    t = Tile()
    for y in range(T):
        for x in range(T):
            f = ((x + 0.5 * y + 6 * math.sin(2 * math.pi * y / 36)) / 18) % 1.0
            v = 0.45 + 0.38 * f / 0.8 if f < 0.8 else 0.3
            v += 0.05 * math.sin(x * 2.1 + y * 0.7) + 0.1 * (fbm(x, y, seed, (12, 6)) - 0.5)
            t.put(x, y, "sand", v)
    for (x, y, r) in ((14, 58, 3), (17, 60, 2), (60, 20, 2.5), (40, 38, 1.8)):
        shadow(t, x + 1.5, y + 1.2, r, r * 0.6, 0.6)
        for yy in range(int(y - r), int(y + r) + 1):
            for xx in range(int(x - r), int(x + r) + 1):
                if math.hypot(xx + .5 - x, (yy + .5 - y) * 1.3) <= r:
                    t.put(xx, yy, "rock", sphere(x, y, r, r / 1.3, 0.2)(xx, yy))

    def cactus(cx, base, h):
        shadow(t, cx + 4, base, 4, 1.6, 0.6)
        parts = [(cx, base - h, base, 1.6), (cx - 4, base - h * 0.7, base - h * 0.35, 1.1),
                 (cx + 4, base - h * 0.85, base - h * 0.5, 1.1)]
        for x0, top, bottom, w in parts:
            for y in range(int(top), int(bottom)):
                for x in range(int(x0 - w), int(x0 + w) + 1):
                    t.put(x, y, "foliage", 0.75 if x < x0 else 0.45 if x == int(x0) else 0.25)
        for y in (base - h * 0.35, base - h * 0.5):
            for x in range(int(cx - 4), int(cx + 5)):
                if abs(x - cx) > 1:
                    t.put(x, int(y), "foliage", 0.4)
    cactus(24, 30, 13)
    cactus(54, 62, 11)
    return t


def forest(seed):
    """A dense autumn wood; the same tile fills two map cells and joins at its edges."""
    t = Tile()
    grass(t, seed, 0.32, tufts=0.02)
    for y in range(T):
        for x in range(T):
            if hash01(seed, 44, x, y) < 0.05:
                t.put(x, y, "foliage", 0.4 + 0.4 * hash01(seed, 45, x, y))
    trees = []
    for gy in range(4):
        for gx in range(4):
            k = gy * 4 + gx
            x = gx * 18 + 9 + (hash01(seed, 50, k) - 0.5) * 8
            y = gy * 18 + 9 + (hash01(seed, 51, k) - 0.5) * 8
            r = 7.5 + 2.5 * hash01(seed, 52, k)
            pick = hash01(seed, 53, k)
            trees.append((y, x, r, "pine" if pick < 0.15 else "crop" if pick < 0.4 else "foliage", k))
    for y, x, r, material, k in sorted(trees):
        if material == "pine":
            pine(t, x, y + r, r * 2.2)
        else:
            tree(t, x, y, r, material, seed + k)
    return t


def town(seed):
    """A small town around a fountain at a crossroads, at dusk with its windows lit."""
    t = Tile()
    grass(t, seed, 0.5, tufts=0.05)
    for y in range(T):
        for x in range(T):
            if 31 <= x <= 40 or 31 <= y <= 40:
                row = y // 3
                stone = (x + (row % 2) * 2) // 4
                mortar = y % 3 == 2 or (x + (row % 2) * 2) % 4 == 3
                v = 0.2 if mortar else 0.5 + 0.25 * hash01(seed, 60, stone, row)
                t.put(x, y, "cobble", v)
    houses = [(4, 4, 22, 8, 7, "roof_red"), (46, 6, 20, 7, 6, "roof_blue"),
              (6, 46, 18, 7, 7, "roof_blue"), (45, 45, 23, 9, 7, "roof_red")]
    for x0, y0, w, rh, wh, roof in houses:
        for y in range(y0 + 3, y0 + rh + wh + 2):
            for x in range(x0 + w, x0 + w + 3):
                t.scale(x, y, 0.55)
        for x in range(x0 + 2, x0 + w + 3):
            t.scale(x, y0 + rh + wh, 0.55)
            t.scale(x, y0 + rh + wh + 1, 0.75)
        for y in range(y0, y0 + rh):
            back = y - y0 < rh * 0.4
            for x in range(x0, x0 + w):
                v = 0.78 if back else 0.5
                if y == y0:
                    v = 0.35
                elif y == y0 + rh - 1:
                    v = 0.22
                elif (y - y0) % 2 == 0:
                    v -= 0.1
                if x in (x0, x0 + w - 1):
                    v *= 0.7
                t.put(x, y, roof, v)
        cx = x0 + w - 5
        for y in range(y0 - 2, y0 + 2):
            for x in range(cx, cx + 3):
                t.put(x, y, "cobble", 0.6 if x == cx else 0.35)
        for y in range(y0 + rh, y0 + rh + wh):
            for x in range(x0 + 1, x0 + w - 1):
                v = 0.72 if x == x0 + 1 else 0.42 if x == x0 + w - 2 else 0.62
                t.put(x, y, "wall", v)
            if y == y0 + rh:
                for x in range(x0 + 1, x0 + w - 1):
                    t.put(x, y, "wood", 0.3)
        door = x0 + w // 2 - 1
        for y in range(y0 + rh + wh - 4, y0 + rh + wh):
            for x in range(door, door + 3):
                t.put(x, y, "wood", 0.35 if x < door + 2 else 0.2)
        t.put(door + 2, y0 + rh + wh - 2, "light", 0.7)
        for wx in (x0 + 3, x0 + w - 6):
            for y in range(y0 + rh + 2, y0 + rh + 4):
                for x in range(wx, wx + 3):
                    t.put(x, y, "light", 0.85 if y == y0 + rh + 2 else 0.6)
            for x in range(wx - 1, wx + 4):
                t.put(x, y0 + rh + 4, "wood", 0.45)
    cx = cy = 36
    for y in range(cy - 7, cy + 8):
        for x in range(cx - 7, cx + 8):
            d = math.hypot(x + .5 - cx, y + .5 - cy)
            if d < 3.2:
                t.put(x, y, "water", 0.55 + 0.3 * (1 - d / 3.2))
            elif d < 4.6:
                t.put(x, y, "water", 0.4)
            elif d < 6.2:
                t.put(x, y, "cobble", 0.8 if y < cy - 1 else 0.45)
            elif d < 7.2:
                t.scale(x, y, 0.65)
    t.put(cx, cy - 1, "snow", 0.95)
    t.put(cx - 1, cy, "snow", 0.8)
    tree(t, 30, 62, 5, "foliage", seed + 1)
    tree(t, 62, 34, 4.5, "foliage", seed + 2)
    return t


def crossroads(seed):
    """Farmland where two country roads cross, at night, with a lantern on the signpost."""
    t = Tile()
    grass(t, seed, 0.5)
    for y in range(T):
        for x in range(T):
            qx, qy = x < 33, y < 33
            if qx and not qy:
                continue  # a grass corner with a tree
            if 30 <= x <= 41 or 30 <= y <= 41:
                continue
            along_rows = (y if qx == qy else x) % 4
            if along_rows == 3:
                t.put(x, y, "dirt", 0.3)
            else:
                ripe = qx != qy
                v = 0.55 + 0.2 * (along_rows == 0) + 0.2 * (fbm(x, y, seed + 3, (6, 3)) - 0.5)
                t.put(x, y, "crop" if ripe else "grass", v if ripe else v * 0.9)
    for y in range(T):
        for x in range(T):
            on_v = 33 <= x <= 38 + (1 if hash01(seed, 8, y) < 0.4 else 0)
            on_h = 33 <= y <= 38 + (1 if hash01(seed, 9, x) < 0.4 else 0)
            if on_v or on_h:
                rut = (on_v and x in (34, 37)) or (on_h and y in (34, 37))
                t.put(x, y, "dirt", 0.6 - (0.15 if rut else 0) + 0.08 * hash01(seed, 10, x, y))
    tree(t, 14, 52, 7, "foliage", seed)
    tree(t, 24, 62, 4.5, "foliage", seed + 1)
    px, py = 43, 30
    shadow(t, px + 2, py + 1, 3, 1.2)
    for y in range(py - 12, py + 1):
        t.put(px, y, "wood", 0.55)
        t.put(px + 1, y, "wood", 0.3)
    for y in range(py - 10, py - 7):
        for x in range(px - 6, px + 1):
            t.put(x, y, "wood", 0.7 if y == py - 10 else 0.45)
        t.put(px - 7, y, "wood", 0.35)
    for y in range(py - 6, py - 3):
        for x in range(px + 2, px + 8):
            t.put(x, y, "wood", 0.7 if y == py - 6 else 0.45)
        t.put(px + 8, y, "wood", 0.35)
    lx, ly = px + 1, py - 14
    for y in range(ly - 6, ly + 10):
        for x in range(lx - 8, lx + 9):
            d = math.hypot(x + .5 - lx, y + .5 - ly)
            if d < 8 and not t.is_(x, y, "wood"):
                t.scale(x, y, 1.0, 0.35 * (1 - d / 8))
    for y in range(ly - 1, ly + 2):
        for x in range(lx - 1, lx + 1):
            t.put(x, y, "light", 0.95 if (x, y) == (lx - 1, ly - 1) else 0.8)
    t.put(lx - 1, ly - 2, "rock", 0.3)
    for i in range(7):
        x, y = int(hash01(seed, 70, i) * T), int(hash01(seed, 71, i) * T)
        t.put(x, y, "light", 0.9)
    return t


# ---------------------------------------------------------------------------------------------

TILES = {
    # id: (scene, grade, seed). Ids sharing a scene, grade and seed are the same file.
    150: (river_bridge, "spring", 150),
    151: (coast, "morning", 151),
    152: (meadow, "summer", 152),
    153: (meadow, "summer", 152),
    160: (meadow, "summer", 152),
    154: (mountains, "winter", 154),
    155: (desert, "noon", 155),
    156: (forest, "autumn", 156),
    157: (forest, "autumn", 156),
    158: (town, "dusk", 158),
    159: (crossroads, "night", 159),
}

EXPECTED_LENGTHS = {146: 72758, 147: 1848, 148: 1848, **{i: 6264 for i in TILES}}


def build():
    """Every payload as (width, height, palette, rows, layout), keyed by id."""
    images = {146: (320, 224, item_palette(), draw_item_sheet(), SHEET_LAYOUT)}
    shop = shop_palette()
    images[147] = (16, 48, shop, shop_button(ARMOR_ICON), ICON_LAYOUT)
    images[148] = (16, 48, shop, shop_button(WEAPON_ICON), ICON_LAYOUT)
    drawn = {}
    for pid, (scene, grade, seed) in TILES.items():
        key = (scene.__name__, grade, seed)
        if key not in drawn:
            drawn[key] = scene(seed).rows()
        images[pid] = (T, T, tile_palette(grade), drawn[key], ICON_LAYOUT)
    return images


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=OUT_DIR, help="where the .bmp files go")
    parser.add_argument("--preview", metavar="DIR", help="also write enlarged PNGs here")
    args = parser.parse_args()

    images = build()
    files = {pid: bmp_file(*img) for pid, img in images.items()}
    for pid, data in files.items():
        assert len(data) == EXPECTED_LENGTHS[pid], (pid, len(data))
    # Palettes that must stay apart do, so a recolour can't silently merge two of them.
    palettes = {}
    for pid, img in images.items():
        palettes.setdefault(tuple(img[2]), []).append(pid)
    assert len(palettes) == 10, sorted(palettes.values())

    os.makedirs(args.out, exist_ok=True)
    for pid, data in sorted(files.items()):
        with open(os.path.join(args.out, f"{pid}.bmp"), "wb") as f:
            f.write(data)
    if args.preview:
        os.makedirs(args.preview, exist_ok=True)
        for pid, (w, h, pal, rows, _) in sorted(images.items()):
            scale = 3 if w >= 320 else 6 if w >= 72 else 10
            with open(os.path.join(args.preview, f"{pid}.png"), "wb") as f:
                f.write(png_file(pal, rows, scale))


if __name__ == "__main__":
    main()
