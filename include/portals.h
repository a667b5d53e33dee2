// Portal generation and the portal file (portals.cpp).
#pragma once

#include <cstdio>
#include <vector>

#include "winding.h"

struct Hull;

void AddPortalToNodes(struct portal *p, struct node *front, struct node *back);
void RemovePortalFromNode(struct portal *portal, struct node *l);
void MakeHeadnodePortals(Hull &h, struct node *node);
// Registers the planes of the box MakeHeadnodePortals puts around the
// brushes of h.brushset, as it registers them, and keeps their numbers
// and sides for it.
void RegisterHeadnodePlanes(Hull &h);
// The node's portals cut from squares of the given half-size (PortalizeWorld
// takes the large square when the world's box leaves +-8192).
void CutNodePortals_r(Hull &h, struct node *node, double halfsize = BASE_WINDING_SIZE);
void PortalizeWorld(Hull &h, struct node *headnode);
void FreeAllPortals(struct node *node);
// FreeAllPortals in two steps: the first empties every portal list under
// node and returns the portals, the second unlinks them from the lists
// elsewhere (the outside node's) and frees them, touching no node under
// node.
std::vector<struct portal *> TakeTreePortals(struct node *node);
void FreeTakenPortals(std::vector<struct portal *> &taken);

void WritePortalfile(Hull &h, struct node *headnode);
void WritePortalFile_r(Hull &h, struct node *node);
void WriteFloat(FILE *f, double v);
void PlaneFromWinding(const struct winding *w, struct plane *pl);
