#!/usr/bin/env python3
"""Writes the example maps in examples/maps/ (run from the project root).

hall.map: a sealed hall with a pillar, a water pool, a lava pit, a sky
ceiling, a ramp and a door. leak.map: the same hall with a hole in the
east wall.
"""


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def side(p1, p2, p3, inside, tex):
    """A side line whose normal (p1 - p2) x (p3 - p2) points away from inside."""
    n = cross(sub(p1, p2), sub(p3, p2))
    if dot(n, sub(inside, p2)) > 0:
        p1, p3 = p3, p1
    pts = " ".join("( %d %d %d )" % p for p in (p1, p2, p3))
    return "%s %s 0 0 0 1 1\n" % (pts, tex)


def box(x0, y0, z0, x1, y1, z1, tex):
    c = ((x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2)
    s = "{\n"
    s += side((x0, y0, z0), (x0, y1, z0), (x0, y0, z1), c, tex)
    s += side((x1, y0, z0), (x1, y1, z0), (x1, y0, z1), c, tex)
    s += side((x0, y0, z0), (x1, y0, z0), (x0, y0, z1), c, tex)
    s += side((x0, y1, z0), (x1, y1, z0), (x0, y1, z1), c, tex)
    s += side((x0, y0, z0), (x1, y0, z0), (x0, y1, z0), c, tex)
    s += side((x0, y0, z1), (x1, y0, z1), (x0, y1, z1), c, tex)
    return s + "}\n"


def ramp(tex):
    # Rises from z 0 at y 400 to z 64 at y 512, against the north wall.
    inside = (650, 480, 10)
    s = "{\n"
    s += side((600, 400, 0), (700, 400, 0), (600, 512, 0), inside, tex)     # bottom
    s += side((600, 512, 0), (700, 512, 0), (600, 512, 64), inside, tex)    # back
    s += side((600, 400, 0), (600, 512, 0), (600, 512, 64), inside, tex)    # west
    s += side((700, 400, 0), (700, 512, 0), (700, 512, 64), inside, tex)    # east
    s += side((600, 400, 0), (700, 400, 0), (600, 512, 64), inside, tex)    # slope
    return s + "}\n"


def hall(leak):
    w = ""
    # base slab and the floor around the pool and the lava pit
    w += box(-16, -16, -80, 784, 528, -64, "floor")
    w += box(0, 0, -64, 64, 512, 0, "floor")
    w += box(64, 0, -64, 256, 64, 0, "floor")
    w += box(64, 256, -64, 256, 512, 0, "floor")
    w += box(256, 0, -64, 448, 512, 0, "floor")
    w += box(448, 0, -64, 576, 320, 0, "floor")
    w += box(448, 448, -64, 576, 512, 0, "floor")
    w += box(576, 0, -64, 768, 512, 0, "floor")
    # walls
    w += box(-16, -16, -64, 0, 528, 256, "wall")
    if leak:
        w += box(768, -16, -64, 784, 224, 256, "wall")
        w += box(768, 288, -64, 784, 528, 256, "wall")
        w += box(768, 224, -64, 784, 288, 32, "wall")
        w += box(768, 224, 128, 784, 288, 256, "wall")
    else:
        w += box(768, -16, -64, 784, 528, 256, "wall")
    w += box(0, -16, -64, 768, 0, 256, "wall")
    w += box(0, 512, -64, 768, 528, 256, "wall")
    # sky ceiling
    w += box(-16, -16, 256, 784, 528, 272, "sky1")
    # pillar, pool, lava, ramp
    w += box(352, 224, 0, 416, 288, 256, "pillar")
    w += box(64, 64, -64, 256, 256, -16, "*water0")
    w += box(448, 320, -64, 576, 448, -32, "*lava1")
    w += ramp("floor")

    text = "// torvex example: %s\n" % ("hall with a hole in the east wall" if leak else "sealed hall")
    text += '{\n"classname" "worldspawn"\n"wad" "torvex.wad"\n"message" "%s"\n' % (
        "Leaking hall" if leak else "Example hall")
    text += w + "}\n"
    text += '{\n"classname" "info_player_start"\n"origin" "160 400 40"\n"angle" "0"\n}\n'
    text += '{\n"classname" "light"\n"origin" "384 128 200"\n"light" "300"\n}\n'
    text += '{\n"classname" "func_door"\n"angle" "90"\n"speed" "100"\n'
    text += box(600, 128, 0, 616, 256, 128, "door")
    text += "}\n"
    return text


if __name__ == "__main__":
    with open("examples/maps/hall.map", "w") as f:
        f.write(hall(False))
    with open("examples/maps/leak.map", "w") as f:
        f.write(hall(True))
