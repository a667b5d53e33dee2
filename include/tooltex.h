// Tool textures (tooltex.cpp).
#pragma once

struct Compile;

// The side whose texture decides the brush's contents: the first that is
// neither hint nor skip (0 when there is none). Reads the registered
// textures of the sides.
int ContentsSide(const Compile &c, const struct mapbrush *mb);
// Removes hint brushes and origin brushes from the entities, sets the
// "origin" key of brush entities from their origin brush and moves their
// other brushes by -origin. Runs on the merged map, before its textures
// are registered.
void ApplyToolBrushes(Compile &c);
// Removes the faces that are not drawn from a finished drawing tree: from
// the nodes and from the leaves' face lists.
void DropHiddenFaces(const Compile &c, struct node *headnode);
