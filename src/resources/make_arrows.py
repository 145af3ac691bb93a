#!/usr/bin/env python3
"""Draws the direction arrows of the liveness prompts beside this script.

Eight PNG files: up, up_fwd, down, down_fwd, left, left_fwd, right, right_fwd.
Each direction has two frames that the arrow view alternates: the plain name
shows the arrow set back, the "_fwd" one shows it moved ahead in its
direction, so the animation reads as a push towards where the head should go.

The arrows are white with a thick dark outline, so they stay readable over
any camera picture, light or dark. "left" and "right" are the sides of the
mirrored picture the camera screen shows, which are the user's own left and
right.

Only the Python standard library is used: the shape is a polygon rendered
through its signed distance (which also gives smooth, anti-aliased edges) and
written as an 8-bit RGBA PNG. Running the script again gives identical files.
"""

import math
import os
import struct
import zlib

SIZE = 160            # pixels, square
OUTLINE = 9.0         # width of the dark outline, pixels
SHIFT = 11.0          # how far each frame sits behind/ahead of the centre
FILL = (255, 255, 255)
EDGE = (20, 20, 20)

# The arrow pointing up, centred on (0, 0); y grows downwards as in images.
UP_ARROW = [
    (0.0, -57.0),    # tip
    (50.0, -3.0),    # right corner of the head
    (19.0, -3.0),
    (19.0, 57.0),    # bottom of the shaft
    (-19.0, 57.0),
    (-19.0, -3.0),
    (-50.0, -3.0),   # left corner of the head
]

# Angle that turns the up arrow into each direction (clockwise on screen).
DIRECTIONS = {"up": 0.0, "right": 90.0, "down": 180.0, "left": 270.0}


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    cx, cy = ax + t * dx, ay + t * dy
    return math.hypot(px - cx, py - cy)


def inside(px, py, polygon):
    result = False
    n = len(polygon)
    for i in range(n):
        ax, ay = polygon[i]
        bx, by = polygon[(i + 1) % n]
        if (ay > py) != (by > py):
            x = ax + (py - ay) * (bx - ax) / (by - ay)
            if px < x:
                result = not result
    return result


def signed_distance(px, py, polygon):
    n = len(polygon)
    d = min(segment_distance(px, py, *polygon[i], *polygon[(i + 1) % n]) for i in range(n))
    return -d if inside(px, py, polygon) else d


def clamp01(v):
    return max(0.0, min(1.0, v))


def render(angle_degrees, offset):
    """RGBA rows of the up arrow turned by angle and moved by offset along its
    own direction (negative = back, positive = ahead)."""
    a = math.radians(angle_degrees)
    cos_a, sin_a = math.cos(a), math.sin(a)
    polygon = [(x, y - offset) for x, y in UP_ARROW]
    half = SIZE / 2.0
    rows = []
    for j in range(SIZE):
        row = bytearray()
        for i in range(SIZE):
            # Pixel centre, turned back into the up arrow's frame.
            x, y = i + 0.5 - half, j + 0.5 - half
            ux = cos_a * x + sin_a * y
            uy = -sin_a * x + cos_a * y
            d = signed_distance(ux, uy, polygon)
            # Coverage of the whole shape (outline included), and of the fill
            # inside the outline; one pixel of smoothing at each edge.
            outer = clamp01(OUTLINE / 2.0 - d + 0.5)
            fill = clamp01(-d - OUTLINE / 2.0 + 0.5)
            rgb = [round(EDGE[k] * (1.0 - fill) + FILL[k] * fill) for k in range(3)]
            row += bytes(rgb + [round(255 * outer)])
        rows.append(bytes(row))
    return rows


def write_png(path, rows):
    """An 8-bit RGBA PNG of the rows (each row 4 bytes per pixel)."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", len(rows[0]) // 4, len(rows), 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, angle in DIRECTIONS.items():
        for suffix, offset in (("", -SHIFT), ("_fwd", SHIFT)):
            path = os.path.join(here, name + suffix + ".png")
            write_png(path, render(angle, offset))
            print("make_arrows: " + os.path.basename(path))


if __name__ == "__main__":
    main()
