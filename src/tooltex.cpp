// Tool textures: texture names that say what a brush or a side is for
// rather than how it looks. Hint brushes only steer a visibility
// partition, which this compiler does not compute, so they are left out;
// skip sides bound their brush but are never drawn; an origin brush marks
// the point a brush entity turns about.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "brush.h"
#include "bspfile.h"
#include "cmdlib.h"
#include "map.h"
#include "mathlib.h"
#include "records.h"
#include "run.h"
#include "shared.h"
#include "tooltex.h"

// What a texture name means to the compiler (any letter case): hint and
// hintskip, skip, a liquid ending in skip, origin, or nothing.
enum { TOOL_NONE, TOOL_HINT, TOOL_SKIP, TOOL_LIQUIDSKIP, TOOL_ORIGIN };

static int ToolTextureKind(const char *name)
{
    if (!name)
        return TOOL_NONE;
    if (!Tv_strcasecmp(name, "hint") || !Tv_strcasecmp(name, "hintskip"))
        return TOOL_HINT;
    if (!Tv_strcasecmp(name, "skip"))
        return TOOL_SKIP;
    if (!Tv_strcasecmp(name, "origin"))
        return TOOL_ORIGIN;
    size_t len = strlen(name);
    if (name[0] == '*' && len >= 5 && !Tv_strcasecmp(name + len - 4, "skip"))
        return TOOL_LIQUIDSKIP;
    return TOOL_NONE;
}

// False for the names whose faces are never written.
static bool TextureIsDrawn(const char *name)
{
    int kind = ToolTextureKind(name);
    return kind != TOOL_HINT && kind != TOOL_SKIP && kind != TOOL_LIQUIDSKIP;
}

int ContentsSide(const Compile &c, const struct mapbrush *mb)
{
    for (int i = 0; i < mb->numfaces; i++) {
        int kind = ToolTextureKind(c.map.miptex[c.bsp.texinfo[mb->faces[i].texinfo].miptex]);
        if (kind != TOOL_HINT && kind != TOOL_SKIP)
            return i;
    }
    return 0;
}

// Every side hint, hintskip or skip, at least one of them a hint.
static bool IsHintBrush(const struct mapbrush *mb)
{
    bool hint = false;
    for (int i = 0; i < mb->numfaces; i++) {
        int kind = ToolTextureKind(mb->faces[i].texname);
        if (kind == TOOL_HINT)
            hint = true;
        else if (kind != TOOL_SKIP)
            return false;
    }
    return hint;
}

static bool IsOriginBrush(const struct mapbrush *mb)
{
    if (mb->numfaces == 0)
        return false;
    for (int i = 0; i < mb->numfaces; i++)
        if (ToolTextureKind(mb->faces[i].texname) != TOOL_ORIGIN)
            return false;
    return true;
}

// A bound as the built brush would store it: snapped to the whole number
// within a thousandth.
static double SnappedCoord(double c)
{
    double r = Tv_rint(c);
    return fabs(c - r) < 0.001 ? r : c;
}

// The "origin" value for the centre of a box: whole numbers when all
// three are whole, "%g" otherwise.
static void FormatOrigin(const vec3 centre, char *out, size_t size)
{
    vec3 c;
    bool whole = true;
    for (int i = 0; i < 3; i++) {
        c[i] = centre[i];
        if (c[i] == 0)
            c[i] = 0;   // no "-0"
        if (c[i] != floor(c[i]))
            whole = false;
    }
    if (whole)
        snprintf(out, size, "%.0f %.0f %.0f", c[0], c[1], c[2]);
    else
        snprintf(out, size, "%g %g %g", c[0], c[1], c[2]);
}

// Moves a brush by -origin: every side's plane, and its texture offsets so
// that the texture stays where it was drawn once the game puts the model
// back at the origin.
static void MoveBrush(struct mapbrush *mb, const vec3 origin)
{
    for (int i = 0; i < mb->numfaces; i++) {
        struct mapface *side = &mb->faces[i];
        side->plane.dist -= DotProduct(side->plane.normal, origin);
        for (int j = 0; j < 2; j++) {
            const float *v = side->tex.vecs[j];
            double shift = v[0] * origin[0] + v[1] * origin[1] + v[2] * origin[2];
            side->tex.vecs[j][3] = (float)(side->tex.vecs[j][3] + shift);
        }
    }
}

// The origin brushes of a brush entity: the first one sets the "origin"
// key unless the entity has one; all are removed and the other brushes
// are moved by -origin.
static void ApplyOriginBrushes(Compile &c, struct entity *ent, std::vector<struct mapbrush *> &brushes)
{
    std::vector<struct mapbrush *> kept;
    const struct mapbrush *first = nullptr;
    vec3 mins, maxs;
    for (struct mapbrush *mb : brushes) {
        if (!IsOriginBrush(mb)) {
            kept.push_back(mb);
            continue;
        }
        if (first) {
            PrintBrushLocation(c, mb, mb->line, "WARNING: another origin brush in the entity, ignored");
            continue;
        }
        if (!MapBrushBounds(mb, mins, maxs)) {
            PrintBrushLocation(c, mb, mb->line, "WARNING: origin brush without a volume, ignored");
            continue;
        }
        first = mb;
    }
    brushes = kept;
    if (!first)
        return;

    bool haskey = false;
    for (const struct epair *ep = ent->epairs; ep; ep = ep->next)
        if (!strcmp(ep->key, "origin"))
            haskey = true;
    if (!haskey) {
        vec3 centre;
        for (int i = 0; i < 3; i++)
            centre[i] = (SnappedCoord(mins[i]) + SnappedCoord(maxs[i])) * 0.5;
        char value[128];
        FormatOrigin(centre, value, sizeof(value));
        SetKeyValue(ent, "origin", value);
        // the entity's origin as the game reads it back from the text
        VectorCopy(vec3_origin, ent->origin);
        GetVectorForKey(ent, "origin", ent->origin);
    }

    for (struct mapbrush *mb : brushes)
        MoveBrush(mb, ent->origin);
}

void ApplyToolBrushes(Compile &c)
{
    bool removed = false;
    for (int e = 0; e < c.map.num_entities; e++) {
        struct entity *ent = &c.map.entities[e];
        if (!ent->brushes)
            continue;
        // the entity's brushes in map text order
        std::vector<struct mapbrush *> brushes;
        for (struct mapbrush *mb = ent->brushes; mb; mb = mb->next)
            brushes.push_back(mb);
        std::reverse(brushes.begin(), brushes.end());
        size_t before = brushes.size();

        std::vector<struct mapbrush *> kept;
        for (struct mapbrush *mb : brushes) {
            if (IsHintBrush(mb))
                continue;
            if (e == 0 && IsOriginBrush(mb)) {
                PrintBrushLocation(c, mb, mb->line, "WARNING: origin brush in the world, dropped");
                continue;
            }
            kept.push_back(mb);
        }
        if (e != 0)
            ApplyOriginBrushes(c, ent, kept);

        if (kept.size() == before)
            continue;
        removed = true;
        ent->brushes = nullptr;
        for (struct mapbrush *mb : kept) {
            mb->next = ent->brushes;
            ent->brushes = mb;
        }
    }
    if (!removed)
        return;

    // The brush table without the brushes removed, in entity order.
    int n = 0;
    for (int e = 0; e < c.map.num_entities; e++) {
        std::vector<struct mapbrush *> list;
        for (struct mapbrush *mb = c.map.entities[e].brushes; mb; mb = mb->next)
            list.push_back(mb);
        std::reverse(list.begin(), list.end());
        for (struct mapbrush *mb : list)
            c.map.mapbrushes[n++] = mb;
    }
    for (int i = n; i < c.map.nummapbrushes; i++)
        c.map.mapbrushes[i] = nullptr;
    c.map.nummapbrushes = n;
}

// ----------------------------------------------------------------------
// Faces not drawn
// ----------------------------------------------------------------------

static bool FaceIsDrawn(const Compile &c, const struct face *f)
{
    return TextureIsDrawn(c.map.miptex[c.bsp.texinfo[f->texturenum].miptex]);
}

static void UnmarkHiddenFaces_r(const Compile &c, struct node *node)
{
    while (node->planenum != -1) {
        UnmarkHiddenFaces_r(c, node->children[0]);
        node = node->children[1];
    }
    if (!node->markfaces)
        return;
    struct face **out = node->markfaces;
    for (struct face **fp = node->markfaces; *fp; fp++)
        if (FaceIsDrawn(c, *fp))
            *out++ = *fp;
    *out = nullptr;
}

static void FreeHiddenFaces_r(const Compile &c, struct node *node)
{
    while (node->planenum != -1) {
        struct face **prev = &node->faces;
        while (*prev) {
            struct face *f = *prev;
            if (FaceIsDrawn(c, f)) {
                prev = &f->next;
                continue;
            }
            *prev = f->next;
            FreeFace(f);
        }
        FreeHiddenFaces_r(c, node->children[0]);
        node = node->children[1];
    }
}

void DropHiddenFaces(const Compile &c, struct node *headnode)
{
    UnmarkHiddenFaces_r(c, headnode);
    FreeHiddenFaces_r(c, headnode);
}
