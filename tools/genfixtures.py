#!/usr/bin/env python3
"""Writes the fixture maps of tests/maps/ (run from the project root).

features.map: a sealed two-room level written in the plain side format with
whole numbers, exercising texture projection (offsets, rotations, scales,
negative zeros), slanted and many-sided brushes within the plain limits,
liquids, sky, clip brushes, doors and other brush entities, warnings, and a
texture the archive lacks. Its compiled output is recorded in
tests/maps/expected.txt and must not change.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from genexamples import cross, dot, sub  # noqa: E402


def side(p1, p2, p3, inside, tex):
    n = cross(sub(p1, p2), sub(p3, p2))
    if dot(n, sub(inside, p2)) > 0:
        p1, p3 = p3, p1
    pts = " ".join("( %d %d %d )" % p for p in (p1, p2, p3))
    if " " not in tex:
        tex += " 0 0 0 1 1"
    return "%s %s\n" % (pts, tex)


def box(x0, y0, z0, x1, y1, z1, tex, texs=None):
    c = ((x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2)
    t = texs or [tex] * 6
    s = "{\n"
    s += side((x0, y0, z0), (x0, y1, z0), (x0, y0, z1), c, t[0])
    s += side((x1, y0, z0), (x1, y1, z0), (x1, y0, z1), c, t[1])
    s += side((x0, y0, z0), (x1, y0, z0), (x0, y0, z1), c, t[2])
    s += side((x0, y1, z0), (x1, y1, z0), (x0, y1, z1), c, t[3])
    s += side((x0, y0, z0), (x1, y0, z0), (x0, y1, z0), c, t[4])
    s += side((x0, y0, z1), (x1, y0, z1), (x0, y1, z1), c, t[5])
    return s + "}\n"


def prism(cx, cy, r, n, z0, z1, tex):
    """An n-sided upright prism (n + 2 sides) with whole-number corners."""
    pts = [(cx + round(r * math.cos(2 * math.pi * k / n)), cy + round(r * math.sin(2 * math.pi * k / n)))
           for k in range(n)]
    c = (cx, cy, (z0 + z1) / 2)
    s = "{\n"
    for k in range(n):
        a, b = pts[k], pts[(k + 1) % n]
        s += side((a[0], a[1], z0), (b[0], b[1], z0), (a[0], a[1], z1), c, tex)
    s += side((0, 0, z0), (1, 0, z0), (0, 1, z0), c, tex)
    s += side((0, 0, z1), (1, 0, z1), (0, 1, z1), c, tex)
    return s + "}\n"


def ramp(x0, y0, x1, y1, z0, z1, tex):
    """A wedge rising along +x from z0 at x0 to z1 at x1."""
    c = ((x0 + x1) / 2, (y0 + y1) / 2, z0 + (z1 - z0) / 4)
    s = "{\n"
    s += side((x0, y0, z0), (x1, y0, z0), (x0, y1, z0), c, tex)              # floor
    s += side((x1, y0, z0), (x1, y1, z0), (x1, y0, z1), c, tex)              # tall end
    s += side((x0, y0, z0), (x1, y0, z0), (x1, y0, z1), c, tex)              # side
    s += side((x0, y1, z0), (x1, y1, z0), (x1, y1, z1), c, tex)              # side
    s += side((x0, y0, z0), (x0, y1, z0), (x1, y0, z1), c, tex)              # slope
    return s + "}\n"


def main():
    projections = [
        "wall 0 0 0 1 1", "wall 16 -8 0 1 1", "wall 0 0 90 1 1", "wall 0 0 180 2 2",
        "wall 0 0 270 1 1", "wall 3 5 25 1 1", "wall 0 0 -90 0.5 0.5", "wall 0 0 360 1 1",
        "wall -0 -0 -0 -1 1", "wall 7 0 0 0 0", "floor 0 0 45 1.5 0.75", "ceiling 32 32 0 1 1",
    ]
    world = '{\n"classname" "worldspawn"\n"wad" "torvex.wad"\n"message" "fixture"\n'
    # room A: 0..512 x 0..512 x 0..256; room B: 640..1024 x 128..384 x 0..192,
    # joined by a corridor 512..640 x 192..320 x 0..128
    T = 16
    world += box(-T, -T, -T, 512 + T, 512 + T, 0, "floor")
    world += box(-T, -T, 256, 512 + T, 512 + T, 256 + T, "sky1")
    world += box(-T, -T, 0, 0, 512 + T, 256, "wall", projections[0:6])
    world += box(512, -T, 0, 512 + T, 192, 256, "wall", projections[6:12])
    world += box(512, 320, 0, 512 + T, 512 + T, 256, "wall")
    world += box(512, 192, 128, 512 + T, 320, 256, "wall")
    world += box(-T, -T, 0, 512 + T, 0, 256, "wall", projections[3:9])
    world += box(-T, 512, 0, 512 + T, 512 + T, 256, "wall")
    # corridor
    world += box(512 + T, 176, -T, 640, 336, 0, "floor")
    world += box(512 + T, 176, 128, 640, 336, 128 + T, "ceiling")
    world += box(512 + T, 176, 0, 640, 192, 128, "wall")
    world += box(512 + T, 320, 0, 640, 336, 128, "wall")
    # room B
    world += box(640, 128 - T, -T, 1024 + T, 384 + T, 0, "floor")
    world += box(640, 128 - T, 192, 1024 + T, 384 + T, 192 + T, "ceiling")
    world += box(640, 128 - T, 0, 640 + T, 192, 192, "wall")
    world += box(640, 320, 0, 640 + T, 384 + T, 192, "wall")
    world += box(640, 176, 128, 640 + T, 336, 192, "wall")
    world += box(1024, 128 - T, 0, 1024 + T, 384 + T, 192, "wall")
    world += box(640, 128 - T, 0, 1024 + T, 128, 192, "wall")
    world += box(640, 384, 0, 1024 + T, 384 + T, 192, "wall")
    # features of room A
    world += prism(128, 128, 40, 9, 0, 256, "pillar")
    world += prism(384, 128, 24, 8, 0, 160, "pillar")
    world += ramp(200, 300, 400, 400, 0, 96, "floor 0 0 0 1 1")
    world += box(64, 320, -T + 1, 192, 448, 8, "*water0 0 0 0 1 1")
    world += box(300, 40, 0, 400, 100, 12, "*slime0 0 0 0 1 1")
    world += box(440, 440, 0, 500, 500, 4, "*lava1 0 0 0 1 1")
    world += box(420, 260, 0, 460, 300, 64, "missingtex 0 0 0 1 1")
    world += box(40, 40, 0, 72, 72, 200, "clip 0 0 0 1 1")
    world += box(100, 460, 0, 132, 492, 32, "+0button 0 0 0 1 1")
    # a brush with a repeated side and one with collinear points (warnings)
    world += ("{\n( 700 200 0 ) ( 700 232 0 ) ( 700 200 32 ) wall 0 0 0 1 1\n"
              "( 732 200 0 ) ( 732 200 32 ) ( 732 232 0 ) wall 0 0 0 1 1\n"
              "( 700 200 0 ) ( 700 200 32 ) ( 732 200 0 ) wall 0 0 0 1 1\n"
              "( 700 232 0 ) ( 732 232 0 ) ( 700 232 32 ) wall 0 0 0 1 1\n"
              "( 700 200 0 ) ( 732 200 0 ) ( 700 232 0 ) wall 0 0 0 1 1\n"
              "( 700 200 32 ) ( 700 232 32 ) ( 732 200 32 ) wall 0 0 0 1 1\n"
              "( 732 200 0 ) ( 732 200 32 ) ( 732 232 0 ) wall 0 0 0 1 1\n"
              "( 0 0 5 ) ( 1 1 5 ) ( 2 2 5 ) wall 0 0 0 1 1\n}\n")
    world += "}\n"

    ents = '{\n"classname" "info_player_start"\n"origin" "256 256 32"\n"angle" "90"\n}\n'
    ents += '{\n"classname" "func_door"\n"angle" "-1"\n"targetname" "lift"\n'
    ents += box(560, 208, 0, 592, 304, 96, "door 0 0 0 1 1") + "}\n"
    ents += '{\n"classname" "light"\n"origin" "800 256 160"\n"light" "300"\n}\n'
    ents += '{\n"classname" "func_wall"\n' + prism(900, 256, 30, 7, 0, 64, "wall 0 0 25 1 1")
    ents += box(850, 160, 0, 870, 180, 40, "*water0 0 0 0 1 1") + "}\n"
    ents += '{\n"classname" "trigger_once"\n' + box(700, 300, 0, 760, 360, 60, "trigger 0 0 0 1 1") + "}\n"
    ents += '{\n"classname" "light"\n"origin" "100 100 200"\n}\n'
    ents += '{\n"classname" "info_null"\n}\n'
    with open("tests/maps/features.map", "w") as f:
        f.write("// fixture: plain format, whole numbers\n" + world + ents)


main()
