// Partition choice and tree construction (tree.cpp).
#pragma once

#include <string>
#include <vector>

#include "shared.h"

struct Hull;
struct WorkerPool;

int FaceSide(struct face *in, const struct plane *split);
void CalcSurfaceInfo(struct surface *surf);
// planes: the plane table the surfaces' numbers index (PlaneRegistry::table).
struct surface *ChooseMidPlaneFromList(const struct plane *planes, struct surface *surfaces, const vec3 mins,
                                       const vec3 maxs);
// pool: counts long lists on its threads (same choice), or null.
struct surface *ChoosePlaneFromList(const struct plane *planes, struct surface *surfaces, const vec3 mins,
                                    const vec3 maxs, WorkerPool *pool = nullptr);
struct surface *SelectPartition(const Hull &h, struct surface *surfaces);

// A leaf whose faces front on different contents takes the strongest of
// them (solid > sky > lava > slime > water > empty); each such leaf adds a
// line naming its box and the contents found to mixedleaves, in the order
// of a single-threaded build, or to standard error when that is null.
// solids, when given, are the brushes the surfaces were cut from: a thick
// leaf that only faces too small to bound it would make open is solid when
// its middle lies inside a solid one. When heldopen is given, such leaves
// keep the contents their faces give them and are listed there instead,
// for the caller to close once it knows the tree is kept (the outside fill
// must see the tree its faces make).
struct node *SolidBSP(Hull &h, struct surface *surfhead, bool midsplit,
                      std::vector<std::string> *mixedleaves = nullptr, const struct brush *solids = nullptr,
                      std::vector<struct node *> *heldopen = nullptr);
void PartitionSurfaces(Hull &h, struct surface *surfaces, struct node *node);
void DividePlane(const struct plane *planes, struct surface *in, const struct plane *split, struct surface **front,
                 struct surface **back);
void DivideNodeBounds(struct node *node, const struct plane *split);
struct face *LinkNodeFaces(Hull &h, struct surface *surface);
void LinkConvexFaces(Hull &h, struct surface *planelist, struct node *leafnode);
