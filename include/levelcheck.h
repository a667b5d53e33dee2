// Checking a compiled level against its source, from outside the compiler:
// a reader of .map text of its own, and a check that samples points inside
// the level's brushes and where its entities stand and looks up the
// contents the compiled hulls give them. Part of the inspection library
// (torvex-info --against, the tests); the compiler does not link it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bspinspect.h"

// One side of a brush: the plane through its three points, facing out of
// the brush, and its texture name.
struct MapSide {
    double normal[3];
    double dist;
    double points[3][3];
    std::string texture;
    int line;
};

struct MapBrush {
    int line;     // line of the brush's opening brace
    int number;   // brush number within its entity, from 0
    std::vector<MapSide> sides;
};

struct MapEntity {
    int line;     // line of the entity's opening brace
    int number;   // entity number in the file, from 0
    std::vector<std::pair<std::string, std::string>> pairs;   // file order
    std::vector<MapBrush> brushes;                             // file order
};

// Reads map text: entities of quoted key/value pairs and brushes, sides
// written as "( p1 ) ( p2 ) ( p3 ) NAME xoff yoff rot xscale yscale" or
// with texture axes "( p1 ) ( p2 ) ( p3 ) NAME [ ux uy uz uoff ]
// [ vx vy vz voff ] rot xscale yscale"; "//" comments. Sides with
// collinear points and sides repeating a plane already in the brush (in
// either orientation) are left out, as the compiler leaves them out.
// Fails, with the line and the reason in error, on text of another form.
bool ReadMapText(const std::string &text, std::vector<MapEntity> &out, std::string &error);
bool ReadMapFile(const std::string &path, std::vector<MapEntity> &out, std::string &error);
// The value of a key (the last in the file when it is repeated), or "".
std::string MapValue(const MapEntity &e, const std::string &key);
bool MapHasKey(const MapEntity &e, const std::string &key);

// What the check found.
struct AgainstResult {
    // Points looked up, by check: solid brushes in hull 0, their grown
    // copies in hulls 1 and 2, liquid and sky brushes, hint brushes, point
    // entities in open space.
    size_t solid = 0, clip = 0, liquid = 0, hint = 0, entity = 0;
    // Violations by the same checks, and the first of them described.
    size_t badsolid = 0, badclip = 0, badliquid = 0, badhint = 0, badentity = 0;
    size_t badmodels = 0;   // model count of the file differs from the map's brush entities
    // Points expected to be open but found solid where the outside fill of
    // a sealed level may have put them (no clear line to an entity).
    size_t outside = 0;
    std::vector<std::string> violations;
    size_t Violations() const { return badsolid + badclip + badliquid + badhint + badentity + badmodels; }
};

// Samples points of every brush of the map (a fixed-seed generator, a
// bounded number per brush) and every point entity in open space, and
// checks the contents the file's hulls give them. Keeps the first `shown`
// violations described; counts all.
AgainstResult CheckAgainstMap(const std::vector<MapEntity> &map, const BspData &d, size_t shown = 20);
