#!/usr/bin/env python3
"""Writes a larger sealed map for timing: a room with a grid of pillars,
steps and water pools. Usage: genbench.py OUT.map [GRID]"""
import sys


def box(x0, y0, z0, x1, y1, z1, tex):
    # Side points run clockwise seen from outside (normal (p1-p2)x(p3-p2)).
    t = " %s 0 0 0 1 1\n" % tex
    p = lambda x, y, z: "( %d %d %d ) " % (x, y, z)
    s = "{\n"
    s += p(x0, y0, z0) + p(x0, y1, z0) + p(x0, y0, z1) + t
    s += p(x1, y0, z0) + p(x1, y0, z1) + p(x1, y1, z0) + t
    s += p(x0, y0, z0) + p(x0, y0, z1) + p(x1, y0, z0) + t
    s += p(x0, y1, z0) + p(x1, y1, z0) + p(x0, y1, z1) + t
    s += p(x0, y0, z0) + p(x1, y0, z0) + p(x0, y1, z0) + t
    s += p(x0, y0, z1) + p(x0, y1, z1) + p(x1, y0, z1) + t
    return s + "}\n"


out = sys.argv[1]
grid = int(sys.argv[2]) if len(sys.argv) > 2 else 8
size = 256 * grid
w = box(-16, -16, -16, size + 16, size + 16, 0, "floor")
w += box(-16, -16, 512, size + 16, size + 16, 528, "ceiling")
w += box(-16, -16, 0, 0, size + 16, 512, "wall")
w += box(size, -16, 0, size + 16, size + 16, 512, "wall")
w += box(0, -16, 0, size, 0, 512, "wall")
w += box(0, size, 0, size, size + 16, 512, "wall")
for i in range(grid):
    for j in range(grid):
        x, y = i * 256 + 96, j * 256 + 96
        if (i + j) % 3 == 0:
            w += box(x, y, 0, x + 64, y + 64, 512, "pillar")
        elif (i + j) % 3 == 1:
            w += box(x - 32, y - 32, 0, x + 96, y + 96, 24, "floor")
            w += box(x, y, 24, x + 64, y + 64, 48, "floor")
        else:
            w += box(x - 32, y - 32, 0, x + 96, y + 96, 32, "*water0")
text = '{\n"classname" "worldspawn"\n"wad" "torvex.wad"\n' + w + "}\n"
text += '{\n"classname" "info_player_start"\n"origin" "32 32 64"\n}\n'
with open(out, "w") as f:
    f.write(text)
