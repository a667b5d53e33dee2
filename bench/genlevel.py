#!/usr/bin/env python3
"""Writes a generated, sealed level for timing the compiler.

Usage: genlevel.py SIZE OUT.map
  SIZE: small (about 500 brushes), medium (about 3000), large (about
  15000), or a number of rooms.

The level is a grid of rooms on one to three stories: rooms of different
sizes and heights, walls and floors built from several brushes that touch
and overlap at the corners, doorways joined by corridors (some vaulted with
many-sided arches, some with doors), stairs and ramps where floor heights
differ, shafts with lifts between stories, pillars (square and many-sided),
slanted corner walls, rotated crates, ledges, ceiling beams, pools of water,
slime and lava, flooded rooms, sky ceilings, buttons and triggers. The same
SIZE always gives the same text: the generator has its own random numbers.

Every side is written with whole-number points, every brush has at most 16
sides, and every coordinate stays within +-4096.
"""
import sys

MASK = (1 << 64) - 1


class Rand:
    """splitmix64: the same sequence on every Python."""

    def __init__(self, seed):
        self.s = seed & MASK

    def next(self):
        self.s = (self.s + 0x9E3779B97F4A7C15) & MASK
        z = self.s
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n

    def range(self, a, b):
        """Integer in a..b inclusive."""
        return a + self.below(b - a + 1)

    def chance(self, p):
        return self.below(1000000) < p * 1000000

    def pick(self, seq):
        return seq[self.below(len(seq))]


# ----------------------------------------------------------------------
# Brushes
# ----------------------------------------------------------------------

def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


LIMIT = 4096


def side(p1, p2, p3, inside, tex, align="0 0 0 1 1"):
    """A side line whose normal (p1 - p2) x (p3 - p2) points away from inside."""
    for p in (p1, p2, p3):
        for c in p:
            assert isinstance(c, int) and -LIMIT <= c <= LIMIT, (p1, p2, p3)
    n = cross(sub(p1, p2), sub(p3, p2))
    assert n != (0, 0, 0)
    if dot(n, sub(inside, p2)) > 0:
        p1, p3 = p3, p1
    pts = " ".join("( %d %d %d )" % p for p in (p1, p2, p3))
    return "%s %s %s\n" % (pts, tex, align)


class Level:
    def __init__(self):
        self.world = []       # brush texts of the world
        self.entities = []    # entity texts after the world
        self.models = 0

    def add(self, text):
        self.world.append(text)


def box(x0, y0, z0, x1, y1, z1, tex, top=None):
    assert x0 < x1 and y0 < y1 and z0 < z1, (x0, y0, z0, x1, y1, z1)
    top = top or tex
    c = ((x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2)
    s = "{\n"
    s += side((x0, y0, z0), (x0, y1, z0), (x0, y0, z1), c, tex)
    s += side((x1, y0, z0), (x1, y1, z0), (x1, y0, z1), c, tex)
    s += side((x0, y0, z0), (x1, y0, z0), (x0, y0, z1), c, tex)
    s += side((x0, y1, z0), (x1, y1, z0), (x0, y1, z1), c, tex)
    s += side((x0, y0, z0), (x1, y0, z0), (x0, y1, z0), c, tex)
    s += side((x0, y0, z1), (x1, y0, z1), (x0, y1, z1), c, top)
    return s + "}\n"


def to3(axis, u, v, w):
    """Point with profile coordinates (u, v) and extrusion coordinate w:
    axis 'z' profiles lie in (x, y), 'x' in (y, z), 'y' in (x, z)."""
    if axis == "z":
        return (u, v, w)
    if axis == "x":
        return (w, u, v)
    return (u, w, v)


def convex(poly):
    """The polygon without repeated or collinear points, or None when it is
    not strictly convex (counter-clockwise or clockwise)."""
    pts = []
    for p in poly:
        if not pts or pts[-1] != p:
            pts.append(p)
    if len(pts) > 1 and pts[0] == pts[-1]:
        pts.pop()
    changed = True
    while changed and len(pts) >= 3:
        changed = False
        for i in range(len(pts)):
            a, b, c = pts[i - 1], pts[i], pts[(i + 1) % len(pts)]
            if (b[0] - a[0]) * (c[1] - b[1]) - (b[1] - a[1]) * (c[0] - b[0]) == 0:
                del pts[i]
                changed = True
                break
    if len(pts) < 3:
        return None
    sign = 0
    for i in range(len(pts)):
        a, b, c = pts[i - 1], pts[i], pts[(i + 1) % len(pts)]
        cr = (b[0] - a[0]) * (c[1] - b[1]) - (b[1] - a[1]) * (c[0] - b[0])
        s = 1 if cr > 0 else -1
        if sign and s != sign:
            return None
        sign = s
    # Short edges make slivers the compiler rejects.
    for i in range(len(pts)):
        a, b = pts[i - 1], pts[i]
        if (a[0] - b[0]) ** 2 + (a[1] - b[1]) ** 2 < 16:
            return None
    return pts


def prism(axis, poly, w0, w1, tex, cap=None):
    """A convex profile (integer points) extruded from w0 to w1 along axis."""
    pts = convex(poly)
    if pts is None or len(pts) > 14 or w0 >= w1:
        return None
    cap = cap or tex
    cu = sum(p[0] for p in pts) / len(pts)
    cv = sum(p[1] for p in pts) / len(pts)
    inside = to3(axis, cu, cv, (w0 + w1) / 2)
    s = "{\n"
    for i in range(len(pts)):
        a, b = pts[i - 1], pts[i]
        s += side(to3(axis, a[0], a[1], w0), to3(axis, b[0], b[1], w0), to3(axis, a[0], a[1], w1),
                  inside, tex)
    a, b, c = pts[0], pts[1], pts[2]
    s += side(to3(axis, a[0], a[1], w0), to3(axis, b[0], b[1], w0), to3(axis, c[0], c[1], w0),
              inside, cap)
    s += side(to3(axis, a[0], a[1], w1), to3(axis, b[0], b[1], w1), to3(axis, c[0], c[1], w1),
              inside, cap)
    return s + "}\n"


def rects_minus_holes(u0, u1, v0, v1, holes):
    """The rectangle [u0,u1] x [v0,v1] less the rectangular holes, as a list
    of rectangles (strips along u merged where they have the same extent)."""
    us = {u0, u1}
    for h in holes:
        for u in (h[0], h[1]):
            if u0 < u < u1:
                us.add(u)
    us = sorted(us)
    strips = []
    for a, b in zip(us, us[1:]):
        cuts = [(max(h[2], v0), min(h[3], v1)) for h in holes if h[0] <= a and h[1] >= b]
        cuts = sorted(c for c in cuts if c[0] < c[1])
        spans = []
        v = v0
        for c0, c1 in cuts:
            if c0 > v:
                spans.append((v, c0))
            v = max(v, c1)
        if v < v1:
            spans.append((v, v1))
        strips.append((a, b, spans))
    out = []
    i = 0
    while i < len(strips):
        a, b, spans = strips[i]
        j = i + 1
        while j < len(strips) and strips[j][2] == spans:
            b = strips[j][1]
            j += 1
        for s0, s1 in spans:
            out.append((a, b, s0, s1))
        i = j
    return out


def split_long(a, b, seg):
    """Cuts [a, b] into pieces of at most seg units, on multiples of 16."""
    out = []
    while b - a > seg:
        m = a + seg
        out.append((a, m))
        a = m
    out.append((a, b))
    return out


# ----------------------------------------------------------------------
# Level layout
# ----------------------------------------------------------------------

CELL = 768        # grid cell of a room
STORY = 640       # height of a story
WALL = 16
SEG = 128         # floors, ceilings and walls are tiled in brushes of this size
ROW = 64          # height of a course of wall brushes


class Room:
    pass


def plan_rooms(rnd, nrooms):
    # Grid dimensions: stories first, then a square-ish grid per story.
    stories = 1 if nrooms <= 12 else (2 if nrooms <= 60 else (3 if nrooms <= 150 else 4))
    per = (nrooms + stories - 1) // stories
    nx = 1
    while nx * nx < per:
        nx += 1
    ny = (per + nx - 1) // nx
    assert nx * CELL <= 2 * LIMIT - 256 and ny * CELL <= 2 * LIMIT - 256, "too many rooms"
    ox = -(nx * CELL) // 2
    oy = -(ny * CELL) // 2
    oz = -(stories * STORY) // 2
    rooms = {}
    count = 0
    for k in range(stories):
        for j in range(ny):
            for i in range(nx):
                if count == nrooms:
                    break
                r = Room()
                r.cell = (i, j, k)
                cx, cy, cz = ox + i * CELL, oy + j * CELL, oz + k * STORY
                w = rnd.range(20, 38) * 16
                d = rnd.range(20, 38) * 16
                r.x0 = cx + 64 + rnd.range(0, (CELL - 128 - w) // 16) * 16
                r.y0 = cy + 64 + rnd.range(0, (CELL - 128 - d) // 16) * 16
                r.x1 = r.x0 + w
                r.y1 = r.y0 + d
                r.f = cz + 112 + rnd.range(0, 4) * 16
                r.c = r.f + rnd.pick([192, 224, 256, 288, 320, 384])
                assert r.c + WALL <= cz + STORY - 16
                r.sky = k == stories - 1 and rnd.chance(0.3)
                r.pool = None
                r.flooded = False
                r.floor_holes = []
                r.ceil_holes = []
                r.wall_holes = {"-x": [], "+x": [], "-y": [], "+y": []}
                r.reserved = []       # (x0, y0, x1, y1) kept clear of features
                r.doorways = []
                rooms[(i, j, k)] = r
                count += 1
    return rooms, (nx, ny, stories)


def connect(rnd, rooms, dims):
    """A spanning tree over the rooms of each story plus a few loops, as
    (room, room, axis) pairs of neighbours along x or y."""
    nx, ny, stories = dims
    links = []
    for k in range(stories):
        cells = [c for c in rooms if c[2] == k]
        if not cells:
            continue
        seen = {cells[0]}
        stack = [cells[0]]
        while stack:
            c = stack[-1]
            nbrs = []
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                n = (c[0] + dx, c[1] + dy, k)
                if n in rooms and n not in seen:
                    nbrs.append(n)
            if not nbrs:
                stack.pop()
                continue
            n = rnd.pick(nbrs)
            seen.add(n)
            stack.append(n)
            links.append((c, n))
        for c in cells:
            for dx, dy in ((1, 0), (0, 1)):
                n = (c[0] + dx, c[1] + dy, k)
                if n in rooms and (c, n) not in links and (n, c) not in links and rnd.chance(0.2):
                    links.append((c, n))
    out = []
    for a, b in links:
        if (b[0], b[1]) < (a[0], a[1]):
            a, b = b, a
        out.append((rooms[a], rooms[b], "x" if b[0] != a[0] else "y"))
    return out


def overlaps(a, b, margin=0):
    return a[0] < b[2] + margin and b[0] < a[2] + margin and a[1] < b[3] + margin and b[1] < a[3] + margin


def free_spot(rnd, r, w, d, margin=16, tries=40):
    """A w x d rectangle inside room r clear of its reserved areas."""
    for _ in range(tries):
        if r.x1 - r.x0 - 2 * margin - w < 0 or r.y1 - r.y0 - 2 * margin - d < 0:
            return None
        x = r.x0 + margin + rnd.range(0, (r.x1 - r.x0 - 2 * margin - w) // 16) * 16
        y = r.y0 + margin + rnd.range(0, (r.y1 - r.y0 - 2 * margin - d) // 16) * 16
        rect = (x, y, x + w, y + d)
        if not any(overlaps(rect, q, 8) for q in r.reserved):
            r.reserved.append(rect)
            return rect
    return None


def make_corridor(rnd, lev, a, b, axis, stats):
    """Joins rooms a (lower coordinate) and b along axis with a corridor,
    cutting doorways into both walls."""
    # Cross-axis extent: inside both rooms, away from their corners.
    if axis == "x":
        lo, hi = max(a.y0, b.y0) + 48, min(a.y1, b.y1) - 48
    else:
        lo, hi = max(a.x0, b.x0) + 48, min(a.x1, b.x1) - 48
    width = rnd.pick([96, 128, 128, 160])
    if hi - lo < width:
        return False
    c0 = lo + rnd.range(0, (hi - lo - width) // 16) * 16
    c1 = c0 + width
    f = max(a.f, b.f)
    h = rnd.pick([128, 144, 160])
    if f + h > min(a.c, b.c) - 16:
        h = min(a.c, b.c) - 16 - f
    if h < 112:
        return False
    t = f + h
    if axis == "x":
        s0, s1 = a.x1, b.x0
    else:
        s0, s1 = a.y1, b.y0

    def cbox(u0, u1, v0, v1, z0, z1, tex):
        # u along the corridor, v across it
        if axis == "x":
            return box(u0, v0, z0, u1, v1, z1, tex)
        return box(v0, u0, z0, v1, u1, z1, tex)

    # Floor, ceiling and side walls, cut into pieces along the corridor.
    for u0, u1 in split_long(s0, s1, SEG):
        lev.add(cbox(u0, u1, c0 - WALL, c1 + WALL, f - WALL, f, "floor"))
        lev.add(cbox(u0, u1, c0 - WALL, c1 + WALL, t, t + WALL, "ceiling"))
        lev.add(cbox(u0, u1, c0 - WALL, c0, f - WALL, t + WALL, "wall"))
        lev.add(cbox(u0, u1, c1, c1 + WALL, f - WALL, t + WALL, "wall"))

    # Doorways in both rooms' walls.
    wa, wb = ("+x", "-x") if axis == "x" else ("+y", "-y")
    a.wall_holes[wa].append((c0, c1, f, t))
    b.wall_holes[wb].append((c0, c1, f, t))
    for r, side_name, zf in ((a, wa, a.f), (b, wb, b.f)):
        # Keep the approach to the doorway clear.
        if axis == "x":
            if side_name == "+x":
                rect = (r.x1 - 128, c0 - 16, r.x1, c1 + 16)
            else:
                rect = (r.x0, c0 - 16, r.x0 + 128, c1 + 16)
        else:
            if side_name == "+y":
                rect = (c0 - 16, r.y1 - 128, c1 + 16, r.y1)
            else:
                rect = (c0 - 16, r.y0, c1 + 16, r.y0 + 128)
        r.reserved.append(rect)
        r.doorways.append((side_name, c0, c1, f))

    # Vaulted: arches of quarter-circle segments in the upper corners.
    if rnd.chance(0.35) and s1 - s0 >= 96:
        rad = width // 2
        if h - rad >= 64:
            arch(lev, axis, c0, c1, t - rad, t, s0 + 16, s0 + 48, rnd.pick([3, 4]))
            arch(lev, axis, c0, c1, t - rad, t, s1 - 48, s1 - 16, rnd.pick([3, 4]))
            stats["arches"] += 2
    # A door or a trigger in some corridors.
    mid = (s0 + s1) // 2 // 8 * 8
    roll = rnd.below(10)
    if roll < 2 and s1 - s0 >= 64:
        text = cbox(mid - 4, mid + 4, c0, c1, f, t, "door")
        lev.entities.append('{\n"classname" "func_door"\n"angle" "-1"\n"speed" "100"\n'
                            '"lip" "8"\n' + text + "}\n")
        lev.models += 1
    elif roll < 3 and s1 - s0 >= 64:
        text = cbox(mid - 8, mid + 8, c0 + 8, c1 - 8, f + 8, t - 8, "trigger")
        lev.entities.append('{\n"classname" "trigger_multiple"\n"target" "t%d"\n' % lev.models +
                            text + "}\n")
        lev.models += 1
    return True


def arch(lev, axis, c0, c1, zc, zt, w0, w1, segs):
    """Fills the two upper corners of a corridor cross-section [c0, c1] x
    [.., zt] above a half circle of radius (c1 - c0) / 2 centred at
    ((c0 + c1) / 2, zc), extruded from w0 to w1 along the corridor: each
    quarter is cut into segs wedges, each wedge the part of the corner
    square between two rays from the centre and outside the circle."""
    import math
    rad = (c1 - c0) // 2
    uc = (c0 + c1) // 2
    for sgn in (1, -1):
        corner = (uc + sgn * rad, zt)

        def on_circle(a):
            return (uc + sgn * int(round(rad * math.cos(a))), zc + int(round(rad * math.sin(a))))

        def on_square(a):
            ca, sa = math.cos(a), math.sin(a)
            if ca >= sa:
                return (uc + sgn * rad, zc + int(round(rad * sa / ca)))
            return (uc + sgn * int(round(rad * ca / sa)), zt)

        for k in range(segs):
            a0 = math.pi / 2 * k / segs
            a1 = math.pi / 2 * (k + 1) / segs
            q0, q1 = on_square(a0), on_square(a1)
            poly = [on_circle(a0), q0]
            if q0[1] != zt and q1[0] != uc + sgn * rad:
                poly.append(corner)
            poly += [q1, on_circle(a1)]
            if sgn < 0:
                poly.reverse()
            t = prism(axis, poly, w0, w1, "wall")
            if t:
                lev.add(t)


def make_shaft(rnd, lev, low, up):
    """A vertical shaft with a lift from room low up into room up."""
    x0 = max(low.x0, up.x0) + 64
    x1 = min(low.x1, up.x1) - 64
    y0 = max(low.y0, up.y0) + 64
    y1 = min(low.y1, up.y1) - 64
    if x1 - x0 < 128 or y1 - y0 < 128 or low.sky or up.pool:
        return False
    sx = x0 + rnd.range(0, (x1 - x0 - 128) // 16) * 16
    sy = y0 + rnd.range(0, (y1 - y0 - 128) // 16) * 16
    rect = (sx, sy, sx + 128, sy + 128)
    if any(overlaps(rect, q, 32) for q in low.reserved + up.reserved):
        return False
    low.reserved.append((sx - 32, sy - 32, sx + 160, sy + 160))
    up.reserved.append((sx - 32, sy - 32, sx + 160, sy + 160))
    low.ceil_holes.append((sx, sx + 128, sy, sy + 128))
    up.floor_holes.append((sx, sx + 128, sy, sy + 128))
    z0, z1 = low.c, up.f
    lev.add(box(sx - WALL, sy - WALL, z0, sx, sy + 128 + WALL, z1, "wall"))
    lev.add(box(sx + 128, sy - WALL, z0, sx + 128 + WALL, sy + 128 + WALL, z1, "wall"))
    lev.add(box(sx, sy - WALL, z0, sx + 128, sy, z1, "wall"))
    lev.add(box(sx, sy + 128, z0, sx + 128, sy + 128 + WALL, z1, "wall"))
    # The lift rests on the lower floor and rises to the upper one.
    lev.entities.append('{\n"classname" "func_plat"\n"height" "%d"\n' % (up.f - low.f) +
                        box(sx + 8, sy + 8, low.f, sx + 120, sy + 120, low.f + 8, "floor") + "}\n")
    lev.models += 1
    return True


def build_room(rnd, lev, r, stats):
    zb = r.f - WALL
    if r.pool:
        zb = r.f - 96
    top = r.c + WALL
    ceiltex = "sky1" if r.sky else "ceiling"

    # Floor: one slab with holes (pool, shaft), tiled.
    floor_holes = list(r.floor_holes)
    if r.pool:
        px0, py0, px1, py1, liquid = r.pool
        floor_holes.append((px0, px1, py0, py1))
        lev.add(box(r.x0, r.y0, zb, r.x1, r.y1, r.f - 80, "floor"))
        fz0 = r.f - 80
    else:
        fz0 = zb
    for u0, u1, v0, v1 in rects_minus_holes(r.x0, r.x1, r.y0, r.y1, floor_holes):
        for a0, a1 in split_long(u0, u1, SEG):
            for b0, b1 in split_long(v0, v1, SEG):
                lev.add(box(a0, b0, fz0, a1, b1, r.f, "floor"))
    if r.pool:
        px0, py0, px1, py1, liquid = r.pool
        lev.add(box(px0, py0, r.f - 80, px1, py1, r.f - 8, liquid))
        stats["liquids"] += 1
    # Ceiling.
    for u0, u1, v0, v1 in rects_minus_holes(r.x0, r.x1, r.y0, r.y1, r.ceil_holes):
        for a0, a1 in split_long(u0, u1, SEG):
            for b0, b1 in split_long(v0, v1, SEG):
                lev.add(box(a0, b0, r.c, a1, b1, top, ceiltex))
    # Walls: the x walls run the whole length, the y walls overlap them at
    # the corners.
    for name in ("-x", "+x", "-y", "+y"):
        holes = r.wall_holes[name]
        if name in ("-x", "+x"):
            u0, u1 = r.y0 - WALL, r.y1 + WALL
            w0, w1 = (r.x0 - WALL, r.x0) if name == "-x" else (r.x1, r.x1 + WALL)
        else:
            u0, u1 = r.x0 - WALL, r.x1 + WALL
            w0, w1 = (r.y0 - WALL, r.y0) if name == "-y" else (r.y1, r.y1 + WALL)
        for a0, a1, z0, z1 in rects_minus_holes(u0, u1, zb, top, holes):
            for b0, b1 in split_long(a0, a1, SEG):
                for y0, y1 in split_long(z0, z1, ROW):
                    if name in ("-x", "+x"):
                        lev.add(box(w0, b0, y0, w1, b1, y1, "wall"))
                    else:
                        lev.add(box(b0, w0, y0, b1, w1, y1, "wall"))

    # Stairs or a ramp up to doorways above this room's floor.
    for name, c0, c1, f in r.doorways:
        rise = f - r.f
        if rise <= 0:
            continue
        steps = rise // 16
        useramp = rnd.chance(0.4)
        depth = 24 * steps if not useramp else 32 * steps
        if name == "+x":
            edge, sgn = r.x1, -1
        elif name == "-x":
            edge, sgn = r.x0, 1
        elif name == "+y":
            edge, sgn = r.y1, -1
        else:
            edge, sgn = r.y0, 1
        axis = "y" if name in ("+x", "-x") else "x"   # profile plane axis
        if useramp:
            # Profile (along, z) extruded across the doorway.
            far = edge + sgn * depth
            poly = [(edge, r.f - 8), (edge, f), (far, r.f)]
            if axis == "y":
                t = prism("y", [(p[0], p[1]) for p in poly], c0, c1, "floor")
            else:
                t = prism("x", [(p[0], p[1]) for p in poly], c0, c1, "floor")
            if t:
                lev.add(t)
                stats["ramps"] += 1
        else:
            for k in range(steps):
                near = edge + sgn * (steps - k) * 24
                za = r.f - 8
                zt = r.f + (k + 1) * 16
                a0, a1 = sorted((edge, near))
                if name in ("+x", "-x"):
                    lev.add(box(a0, c0, za, a1, c1, zt, "floor"))
                else:
                    lev.add(box(c0, a0, za, c1, a1, zt, "floor"))
                stats["steps"] += 1

    # Slanted corner walls: triangular prisms in some corners.
    if rnd.chance(0.5):
        cut = rnd.pick([48, 64, 96])
        corners = [(r.x0, r.y0, 1, 1), (r.x1, r.y0, -1, 1), (r.x0, r.y1, 1, -1), (r.x1, r.y1, -1, -1)]
        for cx, cy, sx, sy in corners:
            rect = (min(cx, cx + sx * cut), min(cy, cy + sy * cut), max(cx, cx + sx * cut),
                    max(cy, cy + sy * cut))
            if any(overlaps(rect, q) for q in r.reserved):
                continue
            poly = [(cx - sx * 8, cy - sy * 8), (cx + sx * cut, cy - sy * 8), (cx - sx * 8, cy + sy * cut)]
            t = prism("z", poly, r.f - 8, r.c + 8, "wall")
            if t:
                lev.add(t)
                stats["slants"] += 1
            r.reserved.append(rect)

    # Ledges along the walls and beams across the ceiling.
    if rnd.chance(0.6):
        z = r.f + rnd.pick([64, 96])
        if z + 16 < r.c:
            for name in ("-x", "+x", "-y", "+y"):
                if r.wall_holes[name]:
                    continue
                if name == "-x":
                    lev.add(box(r.x0 - 8, r.y0 - 8, z, r.x0 + 16, r.y1 + 8, z + 16, "wall"))
                elif name == "+x":
                    lev.add(box(r.x1 - 16, r.y0 - 8, z, r.x1 + 8, r.y1 + 8, z + 16, "wall"))
                elif name == "-y":
                    lev.add(box(r.x0 - 8, r.y0 - 8, z, r.x1 + 8, r.y0 + 16, z + 16, "wall"))
                else:
                    lev.add(box(r.x0 - 8, r.y1 - 16, z, r.x1 + 8, r.y1 + 8, z + 16, "wall"))
    if not r.sky and rnd.chance(0.6):
        step = rnd.pick([128, 192])
        x = r.x0 + step
        while x < r.x1 - 32:
            if not any(h[0] - 32 < x < h[1] + 32 for h in r.ceil_holes):
                lev.add(box(x, r.y0 - 8, r.c - 24, x + 16, r.y1 + 8, r.c + 8, "ceiling"))
            x += step

    # Pillars, square and many-sided, set into floor and ceiling.
    import math
    for _ in range(rnd.range(0, 3)):
        if rnd.chance(0.3):
            rad = rnd.pick([24, 32, 40])
            spot = free_spot(rnd, r, 2 * rad + 16, 2 * rad + 16, 48)
            if not spot:
                continue
            cx, cy = (spot[0] + spot[2]) // 2, (spot[1] + spot[3]) // 2
            n = rnd.pick([6, 8, 8, 10])   # with the 4 bevels of the clip hulls: at most 16 sides
            poly = [(cx + int(round(rad * math.cos(2 * math.pi * k / n))),
                     cy + int(round(rad * math.sin(2 * math.pi * k / n)))) for k in range(n)]
            t = prism("z", poly, r.f - 8, r.c + 8, "pillar")
            if t:
                lev.add(t)
                stats["pillars"] += 1
        else:
            s = rnd.pick([32, 48, 64])
            spot = free_spot(rnd, r, s + 16, s + 16, 48)
            if not spot:
                continue
            x, y = spot[0] + 8, spot[1] + 8
            lev.add(box(x, y, r.f - 8, x + s, y + s, r.c + 8, "pillar"))
            # a base and a cap around it
            lev.add(box(x - 8, y - 8, r.f, x + s + 8, y + s + 8, r.f + 16, "pillar"))
            lev.add(box(x - 8, y - 8, r.c - 16, x + s + 8, y + s + 8, r.c, "pillar"))
            stats["pillars"] += 1

    # Crates: stacks of boxes, some turned.
    dirs = [(3, 1), (2, 1), (4, 1), (3, 2), (1, 1)]
    for _ in range(rnd.range(0, 3)):
        spot = free_spot(rnd, r, 80, 80, 32)
        if not spot:
            continue
        x, y = spot[0] + 8, spot[1] + 8
        if rnd.chance(0.25):
            a, b = rnd.pick(dirs)
            n = int(round(28 / math.hypot(a, b)))
            cx, cy = x + 32, y + 32
            poly = [(cx + n * a - n * b, cy + n * b + n * a), (cx - n * a - n * b, cy - n * b + n * a),
                    (cx - n * a + n * b, cy - n * b - n * a), (cx + n * a + n * b, cy + n * b - n * a)]
            t = prism("z", poly, r.f, r.f + 48, "door", "floor")
            if t:
                lev.add(t)
                stats["crates"] += 1
        else:
            lev.add(box(x, y, r.f, x + 64, y + 64, r.f + 64, "door", "floor"))
            stats["crates"] += 1
            if rnd.chance(0.5) and r.f + 96 < r.c:
                lev.add(box(x + 16, y + 8, r.f + 64, x + 48, y + 40, r.f + 96, "door", "floor"))
                stats["crates"] += 1

    # Pilasters along the plain walls and a trim under the ceiling.
    if rnd.chance(0.5):
        for name in ("-x", "+x", "-y", "+y"):
            if r.wall_holes[name]:
                continue
            lo, hi = (r.y0, r.y1) if name in ("-x", "+x") else (r.x0, r.x1)
            u = lo + 64
            while u + 32 <= hi - 64:
                if name == "-x":
                    lev.add(box(r.x0 - 8, u, r.f - 8, r.x0 + 16, u + 32, r.c + 8, "pillar"))
                elif name == "+x":
                    lev.add(box(r.x1 - 16, u, r.f - 8, r.x1 + 8, u + 32, r.c + 8, "pillar"))
                elif name == "-y":
                    lev.add(box(u, r.y0 - 8, r.f - 8, u + 32, r.y0 + 16, r.c + 8, "pillar"))
                else:
                    lev.add(box(u, r.y1 - 16, r.f - 8, u + 32, r.y1 + 8, r.c + 8, "pillar"))
                u += 128
    if rnd.chance(0.5):
        lev.add(box(r.x0 - 8, r.y0 - 8, r.c - 16, r.x0 + 8, r.y1 + 8, r.c + 8, "ceiling"))
        lev.add(box(r.x1 - 8, r.y0 - 8, r.c - 16, r.x1 + 8, r.y1 + 8, r.c + 8, "ceiling"))
        lev.add(box(r.x0 - 8, r.y0 - 8, r.c - 16, r.x1 + 8, r.y0 + 8, r.c + 8, "ceiling"))
        lev.add(box(r.x0 - 8, r.y1 - 8, r.c - 16, r.x1 + 8, r.y1 + 8, r.c + 8, "ceiling"))

    # A balcony with stairs and a railing along a plain wall of a tall room.
    if r.c - r.f >= 288 and rnd.chance(0.6):
        for name in ("-y", "+y"):
            if r.wall_holes[name] or r.x1 - r.x0 < 448:
                continue
            zp = r.f + 128
            if name == "-y":
                yb0, yb1 = r.y0 - 8, r.y0 + 96
                rail = (r.y0 + 88, r.y0 + 96)
                rect = (r.x0, r.y0, r.x1, r.y0 + 96)
            else:
                yb0, yb1 = r.y1 - 96, r.y1 + 8
                rail = (r.y1 - 96, r.y1 - 88)
                rect = (r.x0, r.y1 - 96, r.x1, r.y1)
            if any(overlaps(rect, q) for q in r.reserved):
                continue
            r.reserved.append(rect)
            bx0, bx1 = r.x0 + 160, r.x1 - 8
            for a0, a1 in split_long(bx0, bx1, SEG):
                lev.add(box(a0, yb0, zp - 16, a1, yb1, zp, "floor"))
            # stairs from the floor at the low-x end, against the wall
            for k in range(8):
                xs = r.x0 + 16 + k * 18
                lev.add(box(xs, yb0, r.f - 8, bx0 + 8, yb1 - 48 if name == "-y" else yb1,
                            r.f + (k + 1) * 16, "floor") if name == "-y" else
                        box(xs, yb0 + 48, r.f - 8, bx0 + 8, yb1, r.f + (k + 1) * 16, "floor"))
            # posts and a rail
            x = bx0 + 32
            while x + 8 <= bx1:
                lev.add(box(x, rail[0], zp, x + 8, rail[1], zp + 40, "wall"))
                x += 64
            lev.add(box(bx0, rail[0] - 4, zp + 40, bx1, rail[1] + 4, zp + 48, "wall"))
            stats["balconies"] += 1
            break

    # Tables: a top on four legs.
    for _ in range(rnd.range(0, 1)):
        spot = free_spot(rnd, r, 96, 64, 48)
        if not spot:
            continue
        x0, y0, x1, y1 = spot[0] + 8, spot[1] + 8, spot[2] - 8, spot[3] - 8
        lev.add(box(x0, y0, r.f + 32, x1, y1, r.f + 40, "door"))
        for lx, ly in ((x0, y0), (x1 - 8, y0), (x0, y1 - 8), (x1 - 8, y1 - 8)):
            lev.add(box(lx, ly, r.f - 4, lx + 8, ly + 8, r.f + 32, "door"))
        stats["tables"] += 1

    # Light fittings under the ceiling.
    if not r.sky:
        for _ in range(rnd.range(1, 3)):
            spot = free_spot(rnd, r, 32, 32, 64)
            if spot:
                lev.add(box(spot[0] + 8, spot[1] + 8, r.c - 8, spot[2] - 8, spot[3] - 8, r.c + 4, "ceiling"))

    # A flooded room: one big water brush over the floor and everything on it.
    if r.flooded:
        lev.add(box(r.x0, r.y0, r.f - 8, r.x1, r.y1, r.f + 40, "*water0"))
        stats["liquids"] += 1

    # A button on a free wall.
    if rnd.chance(0.25):
        for name in ("-x", "+x", "-y", "+y"):
            if r.wall_holes[name]:
                continue
            z = r.f + 48
            mid = ((r.x0 + r.x1) // 2 // 16) * 16
            midy = ((r.y0 + r.y1) // 2 // 16) * 16
            if name == "-x":
                t = box(r.x0, midy - 16, z, r.x0 + 8, midy + 16, z + 16, "+0button")
            elif name == "+x":
                t = box(r.x1 - 8, midy - 16, z, r.x1, midy + 16, z + 16, "+0button")
            elif name == "-y":
                t = box(mid - 16, r.y0, z, mid + 16, r.y0 + 8, z + 16, "+0button")
            else:
                t = box(mid - 16, r.y1 - 8, z, mid + 16, r.y1, z + 16, "+0button")
            lev.entities.append('{\n"classname" "func_button"\n"angle" "0"\n' + t + "}\n")
            lev.models += 1
            break


def generate(nrooms, seed):
    rnd = Rand(seed)
    lev = Level()
    stats = {k: 0 for k in ("arches", "steps", "ramps", "slants", "pillars", "crates", "liquids", "balconies", "tables")}
    rooms, dims = plan_rooms(rnd, nrooms)
    order = sorted(rooms)   # (i, j, k): the same order every run
    first = rooms[order[0]]
    # The player starts in the middle of the first room: keep it clear.
    mx, my = (first.x0 + first.x1) // 2, (first.y0 + first.y1) // 2
    first.reserved.append((mx - 48, my - 48, mx + 48, my + 48))

    for a, b, axis in connect(rnd, rooms, dims):
        make_corridor(rnd, lev, a, b, axis, stats)
    # Shafts between stories.
    for c in order:
        up = (c[0], c[1], c[2] + 1)
        if up in rooms and rnd.chance(0.35):
            make_shaft(rnd, lev, rooms[c], rooms[up])
    # Pools and flooded rooms.
    for c in order:
        r = rooms[c]
        if r.floor_holes or r is first:
            continue
        roll = rnd.below(10)
        if roll < 3:
            w = rnd.range(6, 12) * 16
            d = rnd.range(6, 12) * 16
            spot = free_spot(rnd, r, w, d, 64)
            if spot:
                r.pool = spot + (rnd.pick(["*water0", "*water0", "*slime0", "*lava1"]),)
        elif roll < 4:
            r.flooded = True
    for c in order:
        build_room(rnd, lev, rooms[c], stats)

    ents = ['{\n"classname" "info_player_start"\n"origin" "%d %d %d"\n}\n' % (mx, my, first.f + 40)]
    for c in order:
        r = rooms[c]
        x, y = (r.x0 + r.x1) // 2, (r.y0 + r.y1) // 2
        ents.append('{\n"classname" "light"\n"origin" "%d %d %d"\n"light" "300"\n}\n'
                    % (x + 8, y + 8, r.c - 40))
        if rnd.chance(0.5):
            spot = free_spot(rnd, r, 32, 32, 48)
            if spot:
                ents.append('{\n"classname" "monster_army"\n"origin" "%d %d %d"\n}\n'
                            % (spot[0] + 16, spot[1] + 16, r.f + 32))
    text = '{\n"classname" "worldspawn"\n"wad" "torvex.wad"\n' + "".join(lev.world) + "}\n"
    text += "".join(ents) + "".join(lev.entities)
    nbrushes = len(lev.world) + sum(e.count("\n{\n") for e in lev.entities)
    return text, nbrushes, lev.models, stats


SIZES = {"small": (3, 1001), "medium": (18, 2002), "large": (88, 3003)}


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    if sys.argv[1] in SIZES:
        nrooms, seed = SIZES[sys.argv[1]]
    else:
        nrooms, seed = int(sys.argv[1]), 4004
    text, nbrushes, models, stats = generate(nrooms, seed)
    with open(sys.argv[2], "w") as f:
        f.write(text)
    extra = " ".join("%s %d" % kv for kv in sorted(stats.items()))
    print("%s: %d rooms, %d brushes, %d brush models (%s)" % (sys.argv[2], nrooms, nbrushes, models, extra))


if __name__ == "__main__":
    main()
