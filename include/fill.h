// The outside fill and the leak trail (fill.cpp).
#pragma once

#include "shared.h"

struct Hull;

bool FillOutside(Hull &h, struct node *headnode);
// planes: the plane table the nodes' numbers index (PlaneRegistry::table).
struct node *PointInLeaf(const struct plane *planes, struct node *node, const vec3 point);
bool PlaceOccupant(const struct plane *planes, int num, const vec3 point, struct node *headnode);
void MarkLeakTrail(Hull &h, struct portal *n2);
void ClearOutFaces(struct node *node);
