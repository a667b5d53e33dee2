// Mistakes the game punishes, found at compile time: items the game
// removes because they start in walls or over nothing, monsters and
// player starts in solid, entities that stop the game server.
#pragma once
#include "bspfile.h"

struct Compile;

// One compiled clip hull: its nodes and planes and the head node of the
// model looked at.
struct ClipHull {
    const struct dclipnode *nodes;
    int numnodes;
    const struct dplane *planes;
    int numplanes;
    int head;
};

int ClipPointContents(const ClipHull &h, const double p[3]);

enum { DROP_LANDS, DROP_IN_SOLID, DROP_NO_FLOOR };
// Drops a point straight down from start by depth units: it lands when it
// passes from open space into solid; it stays in solid when the whole drop
// is solid; it meets no floor when it is in open space at the end without
// having landed.
int DropOnFloor(const ClipHull &h, const double start[3], double depth);

// Counts of each kind of warning, for the closing summary and the tests.
struct GameRuleCounts {
    int itemsolid = 0, itemnofloor = 0, monstersolid = 0, startsolid = 0;
    int teleport = 0, changelevel = 0, target = 0, nostart = 0, noclassname = 0;
};
// The checks of the entity keys alone (no hull needed).
void CheckEntityKeys(Compile &c, GameRuleCounts &counts);
// The checks in the world's compiled clip hulls (model 0 of the lumps).
void CheckEntitiesInHulls(Compile &c, GameRuleCounts &counts);
