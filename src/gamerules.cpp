// Warnings about what the game will punish: checked on the entity keys
// and, for where things stand, in the world's compiled clip hulls.
#include <cstring>
#include <set>
#include <string>

#include "bspfile.h"
#include "gamerules.h"
#include "map.h"
#include "run.h"
#include "shared.h"

// Warns about entities the running game would stop on, remove or start stuck in a wall, and adds
// each finding to the caller's counters, which are never reset here. CheckEntityKeys works from
// key values alone. CheckEntitiesInHulls needs the compiled clip hulls in c.bsp: the classname
// selects a box, HullPoint turns the entity's origin and that box into one point, and the contents
// around that point in a world hull decide whether to warn.
static bool StartsWith(const char *s, const char *prefix)
{
    return !strncmp(s, prefix, strlen(prefix));
}

void CheckEntityKeys(Compile &c, GameRuleCounts &counts)
{
    // Gathered in a pass of its own before any target is looked up, since an entity may target one
    // that comes later in the map. Duplicate names collapse into one entry.
    std::set<std::string> names;
    for (int i = 0; i < c.map.num_entities; i++) {
        const char *name = ValueForKey(&c.map.entities[i], "targetname");
        if (name[0])
            names.insert(name);
    }
    bool start = false;
    for (int i = 0; i < c.map.num_entities; i++) {
        const struct entity *ent = &c.map.entities[i];
        const char *classname = ValueForKey(ent, "classname");
        if (!classname[0]) {
            PrintEntityLocation(c, ent, "WARNING: entity without \"classname\"");
            counts.noclassname++;
            // Without a classname the remaining rules have nothing to go by, so this entity's
            // targets go unchecked, though its targetname still counts for others.
            continue;
        }
        if (!strcmp(classname, "info_player_start") || !strcmp(classname, "info_player_deathmatch"))
            start = true;
        // A key with an empty value is treated like an absent one. The target loop below skips
        // empty values, so this case is not warned about twice.
        if (!strcmp(classname, "trigger_teleport") && !ValueForKey(ent, "target")[0]) {
            PrintEntityLocation(c, ent, "WARNING: trigger_teleport without \"target\": the game server stops on it");
            counts.teleport++;
        }
        if (!strcmp(classname, "trigger_changelevel") && !ValueForKey(ent, "map")[0]) {
            PrintEntityLocation(c, ent, "WARNING: trigger_changelevel without \"map\": the game server stops on it");
            counts.changelevel++;
        }
        for (const char *key : {"target", "killtarget"}) {
            const char *value = ValueForKey(ent, key);
            // The match is exact, including case, and an entity's own targetname satisfies it.
            // With both keys dangling, an entity gives two warnings.
            if (value[0] && !names.count(value)) {
                PrintEntityLocation(c, ent, "WARNING: %s \"%s\" \"%s\" names no entity's \"targetname\"", classname, key,
                                    value);
                counts.target++;
            }
        }
    }
    // The warning needs an entity to be located by, so it borrows entity 0, and a map with no
    // entities stays silent.
    if (c.map.num_entities > 0 && !start) {
        PrintEntityLocation(c, &c.map.entities[0], "WARNING: no info_player_start and no info_player_deathmatch: the game "
                                          "has nowhere to put the player");
        counts.nostart++;
    }
}

namespace {
// Corners relative to the entity's origin, not map coordinates.
struct Box {
    double mins[3], maxs[3];
};

// The boxes the game gives items, by classname; false for no item.
bool ItemBox(const char *classname, Box &box)
{
    // Exact names come first because the "item_" prefix below would match them too. For the same
    // reason "item_armor" is tested before "item_": it gets a box from 0 to 56 in height, not from
    // -24 to 32.
    static const char *const small[] = {"item_health", "item_shells", "item_spikes", "item_rockets", "item_cells"};
    for (const char *name : small)
        if (!strcmp(classname, name)) {
            box = {{0, 0, 0}, {32, 32, 56}};
            return true;
        }
    if (StartsWith(classname, "weapon_") || StartsWith(classname, "item_armor")) {
        box = {{-16, -16, 0}, {16, 16, 56}};
        return true;
    }
    if (StartsWith(classname, "item_")) {
        box = {{-16, -16, -24}, {16, 16, 32}};
        return true;
    }
    return false;
}

// The boxes of monsters and player starts; false for anything else (and
// for the two bosses, which the game places without a check).
bool StandingBox(const char *classname, Box &box)
{
    if (StartsWith(classname, "info_player_")) {
        box = {{-16, -16, -24}, {16, 16, 32}};
        return true;
    }
    if (!StartsWith(classname, "monster_") || !strcmp(classname, "monster_boss") ||
        !strcmp(classname, "monster_oldone"))
        return false;
    struct Size {
        const char *name;
        Box box;
    };
    // Only sizes that differ from the default at the end need a row. The name must match in full,
    // so an unlisted monster_ classname falls through to the default box.
    static const Size sizes[] = {
        {"monster_dog", {{-32, -32, -24}, {32, 32, 40}}},
        {"monster_ogre", {{-32, -32, -24}, {32, 32, 64}}},
        {"monster_demon1", {{-32, -32, -24}, {32, 32, 64}}},
        {"monster_shambler", {{-32, -32, -24}, {32, 32, 64}}},
        {"monster_shalrath", {{-32, -32, -24}, {32, 32, 48}}},
        {"monster_fish", {{-16, -16, -24}, {16, 16, 24}}},
    };
    for (const Size &s : sizes)
        if (!strcmp(classname, s.name)) {
            box = s.box;
            return true;
        }
    box = {{-16, -16, -24}, {16, 16, 40}};   // the player-sized monsters
    return true;
}
}  // namespace

// The hull of the lumps that the game traces a box in, with the box
// corner that hull's point stands for.
static const double hullmins[3][3] = {{0, 0, 0}, {-16, -16, -24}, {-32, -32, -24}};

// View of the world model's tree for one hull. It reads dmodels[0], so the caller must first make
// sure a model exists.
static ClipHull WorldHull(const BspTables &b, int hull)
{
    ClipHull h;
    h.nodes = b.dclipnodes;
    h.numnodes = b.numclipnodes;
    h.planes = b.dplanes;
    h.numplanes = b.numplanes;
    h.head = b.dmodels[0].headnode[hull];
    return h;
}

// Finds the point that puts the hull's lowest corner on the box's lowest corner. For item_health
// at (100 200 0) in hull 1, x is 100 + (0 - -16) = 116, y is 216 and z is 24. The box's maxs play
// no part: the extent tested is the hull's own.
static void HullPoint(const struct entity *ent, const Box &box, int hull, double p[3])
{
    for (int i = 0; i < 3; i++)
        p[i] = ent->origin[i] + (box.mins[i] - hullmins[hull][i]);
}

void CheckEntitiesInHulls(Compile &c, GameRuleCounts &counts)
{
    if (c.bsp.nummodels < 1 || c.bsp.numclipnodes < 1)
        return;
    ClipHull hull1 = WorldHull(c.bsp, 1);
    for (int i = 1; i < c.map.num_entities; i++) {
        const struct entity *ent = &c.map.entities[i];
        // Entities with brushes are left out, as the boxes here are for those placed by origin
        // alone.
        if (ent->brushes)
            continue;
        const char *classname = ValueForKey(ent, "classname");
        const double *o = ent->origin;
        Box box;
        if (ItemBox(classname, box)) {
            // Lifted 6 units, then dropped up to 256 units onto the floor.
            double start[3];
            HullPoint(ent, box, 1, start);
            // Applied to the hull point, not the origin: a weapon at height 0 starts at 0 + 24 + 6
            // = 30.
            start[2] += 6;
            int drop = DropOnFloor(hull1, start, 256);
            if (drop == DROP_IN_SOLID) {
                PrintEntityLocation(c, ent, "WARNING: %s at (%g %g %g) is removed by the game: its box stays in solid "
                                         "over the whole drop to the floor",
                                    classname, o[0], o[1], o[2]);
                counts.itemsolid++;
            } else if (drop == DROP_NO_FLOOR) {
                PrintEntityLocation(c, ent, "WARNING: %s at (%g %g %g) is removed by the game: its box meets no floor "
                                         "within 256 units below",
                                    classname, o[0], o[1], o[2]);
                counts.itemnofloor++;
            }
        } else if (StandingBox(classname, box)) {
            // Chosen by width alone, not height: a monster_fish is 32 wide and uses hull 1, a
            // monster_dog is 64 wide and uses hull 2.
            int hull = box.maxs[0] - box.mins[0] <= 32 && box.maxs[1] - box.mins[1] <= 32 ? 1 : 2;
            double p[3];
            HullPoint(ent, box, hull, p);
            // Tested where it stands, with no lift or drop as for items. Only solid counts, so a
            // start in water or another liquid passes.
            if (ClipPointContents(WorldHull(c.bsp, hull), p) == CONTENTS_SOLID) {
                PrintEntityLocation(c, ent, "WARNING: %s at (%g %g %g) starts in solid: its box is inside a wall "
                                         "(hull %i)",
                                    classname, o[0], o[1], o[2], hull);
                (StartsWith(classname, "info_player_") ? counts.startsolid : counts.monstersolid)++;
            }
        }
    }
}
