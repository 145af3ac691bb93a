#!/usr/bin/env python3
"""Draws the pictures of the introduction, error and success screens, the
no-connection icon and the back-button icon beside this script.

  onboardingPicture.png  a face within the corners of a camera frame
  errorPicture.png       an exclamation mark in a circle
  successPicture.png     a check mark in a circle
  noInternetIcon.png     a struck-out wireless signal
  backIcon.png           a chevron pointing left
  backIconLight.png      the same chevron in white, for the camera screen,
                         whose back button sits over the camera picture

Every picture is line art in one colour on a transparent background: the
screens tint the introduction, error and success pictures and the back icon
with the configured font colour, which keeps each pixel's coverage and
replaces its colour. The no-connection icon is shown as stored, so it is a
mid grey that reads on light and on dark backgrounds.

Shapes are described by signed distance functions in a 100 x 100 design
space (circles, rings, arcs and round-capped strokes) and rendered with one
pixel of smoothing, so edges are anti-aliased at any output size. Only the
Python standard library is used; running the script again gives identical
files.
"""

import math
import os

from make_arrows import write_png

INK = (31, 41, 51)        # dark slate, the untinted colour of the line art
SIGNAL = (123, 135, 148)  # mid grey of the no-connection icon
LIGHT = (255, 255, 255)


# ---- signed distances (negative inside), design units ----------------------

def segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def stroke(points, width):
    """A polyline with round caps and joins."""
    def d(px, py):
        return min(segment(px, py, *points[i], *points[i + 1]) for i in range(len(points) - 1)) - width / 2.0
    return d


def disc(cx, cy, r):
    return lambda px, py: math.hypot(px - cx, py - cy) - r


def ring(cx, cy, r, width):
    return lambda px, py: abs(math.hypot(px - cx, py - cy) - r) - width / 2.0


def arc(cx, cy, r, width, start_deg, end_deg):
    """Part of a ring from start to end (degrees, clockwise on screen since y
    grows downwards), with round caps."""
    a0, a1 = math.radians(start_deg), math.radians(end_deg)
    ends = [(cx + r * math.cos(a), cy + r * math.sin(a)) for a in (a0, a1)]

    def d(px, py):
        angle = math.atan2(py - cy, px - cx) % (2 * math.pi)
        lo, hi = a0 % (2 * math.pi), a1 % (2 * math.pi)
        within = lo <= angle <= hi if lo <= hi else (angle >= lo or angle <= hi)
        if within:
            return abs(math.hypot(px - cx, py - cy) - r) - width / 2.0
        return min(math.hypot(px - ex, py - ey) for ex, ey in ends) - width / 2.0
    return d


def union(*shapes):
    return lambda px, py: min(s(px, py) for s in shapes)


def minus(shape, cut):
    return lambda px, py: max(shape(px, py), -cut(px, py))


# ---- the pictures -----------------------------------------------------------

def onboarding():
    corners = [
        stroke([(10, 28), (10, 10), (28, 10)], 4),
        stroke([(72, 10), (90, 10), (90, 28)], 4),
        stroke([(10, 72), (10, 90), (28, 90)], 4),
        stroke([(72, 90), (90, 90), (90, 72)], 4),
    ]
    head = ring(50, 40, 15, 4)
    shoulders = arc(50, 86, 27, 4, 200, 340)
    return union(head, shoulders, *corners)


def error():
    return union(ring(50, 50, 42, 6), stroke([(50, 27), (50, 57)], 9), disc(50, 72, 5.5))


def success():
    return union(ring(50, 50, 42, 6), stroke([(31, 52), (45, 66), (70, 37)], 8))


def no_internet():
    waves = union(arc(50, 74, 16, 7, 225, 315), arc(50, 74, 31, 7, 225, 315), arc(50, 74, 46, 7, 225, 315),
                  disc(50, 74, 6))
    slash = stroke([(18, 16), (84, 88)], 7)
    # A clear band either side of the slash keeps it apart from the waves.
    return union(minus(waves, stroke([(18, 16), (84, 88)], 17)), slash)


def back():
    return stroke([(64, 18), (32, 50), (64, 82)], 11)


PICTURES = {
    "onboardingPicture.png": (onboarding, 440, INK),
    "errorPicture.png": (error, 360, INK),
    "successPicture.png": (success, 360, INK),
    "noInternetIcon.png": (no_internet, 360, SIGNAL),
    "backIcon.png": (back, 96, INK),
    "backIconLight.png": (back, 96, LIGHT),
}


def render(shape, size, colour):
    scale = size / 100.0
    rows = []
    for j in range(size):
        row = bytearray()
        for i in range(size):
            d = shape((i + 0.5) / scale, (j + 0.5) / scale) * scale  # in pixels
            alpha = max(0.0, min(1.0, 0.5 - d))
            row += bytes(list(colour) + [round(255 * alpha)])
        rows.append(bytes(row))
    return rows


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, (shape, size, colour) in PICTURES.items():
        write_png(os.path.join(here, name), render(shape(), size, colour))
        print("make_screen_pictures: " + name)


if __name__ == "__main__":
    main()
