// BSP tree construction: at every node one surface's plane is chosen as the
// partition, its faces are subdivided and copied onto the node, and every
// surface of the node is divided into a front and a back list that are
// partitioned in turn. A node where no unused surface remains becomes a leaf.
#include <cstring>

#include "compile.h"

// Turns a list of surfaces, each holding faces on one plane, into a tree of nodes and leaves.
// SolidBSP resets the counters, stores the choice of method in usemidsplit and starts
// PartitionSurfaces, which recurses until SelectPartition finds no unused surface. A used surface
// is marked onnode but stays in the lists, because its faces must still travel down to the leaves.
// LinkNodeFaces leaves a copy of each face on the node and records it in original; LinkConvexFaces
// follows that pointer to fill the leaf's markfaces, then frees the travelling faces and surfaces.
unsigned char usemidsplit;
// Totals for one tree, zeroed by SolidBSP and printed at its end.
int splitnodes, c_solid, c_empty, c_water, leaffaces, nodefaces;

// ======================================================================
// Partition choice
// ======================================================================

constexpr double FACESIDE_EPSILON = 0.01;
// Coordinates must stay within this magnitude, or a box would keep its start value instead of a
// real bound.
constexpr double BOUNDS_START = 99999;
// A cube 8192 units wide that the plane leaves uncut scores exactly this. On much larger bounds
// all axial candidates can score higher, and ChooseMidPlaneFromList then falls back to the first
// unused surface.
constexpr double MIDSPLIT_START = 402653184.0;   // 6 * 8192 * 8192
constexpr double BESTSPLITS_START = 99999;
constexpr double BESTDIST_START = 9e30;

// 0: points in front and none behind; 1: no point in front; 2: both sides.
int FaceSide(struct face *in, const struct plane *split)
{
    bool frontcount = false;
    bool backcount = false;

    // For types 0 to 2 the type is also the axis number, so one coordinate replaces the dot
    // product.
    if (split->type < 3) {
        int axis = split->type;
        for (int i = 0; i < in->numpoints; i++) {
            double v = in->pts[i][axis];
            // Points within the epsilon count for neither side, so a face that merely touches the
            // plane is not reported as cut.
            if (v > split->dist + FACESIDE_EPSILON) {
                if (backcount)
                    return 2;
                frontcount = true;
            } else if (v < split->dist - FACESIDE_EPSILON) {
                if (frontcount)
                    return 2;
                backcount = true;
            }
        }
    } else {
        for (int i = 0; i < in->numpoints; i++) {
            double d = DotProduct(in->pts[i], split->normal) - split->dist;
            if (d > FACESIDE_EPSILON) {
                if (backcount)
                    return 2;
                frontcount = true;
            } else if (d < -FACESIDE_EPSILON) {
                if (frontcount)
                    return 2;
                backcount = true;
            }
        }
    }

    // This also covers a face lying wholly on the plane. Distances of 0, 0.005 and -5 give 1;
    // distances of 0, 0.005 and 5 give 0.
    if (!frontcount)
        return 1;
    return 0;
}

// Recomputes the bounds that SelectPartition reads, so it must run again whenever a surface loses
// faces to a cut. The surface must have at least one face.
void CalcSurfaceInfo(struct surface *surf)
{
    if (!surf->faces)
        Error("CalcSurfaceInfo: surface without a face");

    for (int i = 0; i < 3; i++) {
        surf->mins[i] = BOUNDS_START;
        surf->maxs[i] = -BOUNDS_START;
    }

    for (struct face *f = surf->faces; f; f = f->next) {
        // Valid contents are negative. LinkConvexFaces relies on this, since it uses 0 to mean
        // that no contents have been seen yet.
        if (f->contents[0] >= 0 || f->contents[1] >= 0)
            Error("Bad contents");
        for (int i = 0; i < f->numpoints; i++) {
            for (int j = 0; j < 3; j++) {
                if (f->pts[i][j] < surf->mins[j])
                    surf->mins[j] = f->pts[i][j];
                if (f->pts[i][j] > surf->maxs[j])
                    surf->maxs[j] = f->pts[i][j];
            }
        }
    }
}

// Sum of the squared edge lengths of the two boxes an axial plane cuts the
// bounds into; axes the plane does not cut count twice.
static double AxialDistribution(const struct plane *p, const vec3 mins, const vec3 maxs)
{
    int axis = p->type;
    // Multiplying by the normal's component gives the coordinate even for a negative normal: dist
    // -64 with component -1 is position 64.
    double c = p->dist * p->normal[axis];
    double distribution = 0;
    for (int i = 0; i < 3; i++) {
        double term;
        if (i == axis) {
            double front = maxs[i] - c;
            double back = c - mins[i];
            term = front * front + back * back;
        } else {
            double size = maxs[i] - mins[i];
            term = 2 * (size * size);
        }
        distribution += term;
    }
    // Lower is better balanced. For a box from 0 to 100 on each axis, a cut at x = 50 scores 5000
    // + 40000 = 45000, and one at x = 10 scores 8200 + 40000 = 48200.
    return distribution;
}

// Judges axial planes by balance alone and ignores how many faces they cut, which needs just one
// pass over the list. At least one surface must be unused, or it stops with an error.
struct surface *ChooseMidPlaneFromList(struct surface *surfaces, const vec3 mins, const vec3 maxs)
{
    double bestdistribution = MIDSPLIT_START;
    struct surface *bestsurface = nullptr;

    for (struct surface *p = surfaces; p; p = p->next) {
        if (p->onnode)
            continue;
        const struct plane *plane = &planes[p->planenum];
        if (plane->type >= 3)
            continue;   // only axial planes are balanced
        double distribution = AxialDistribution(plane, mins, maxs);
        // On equal scores the later surface in the list wins, so list order affects the tree.
        if (distribution <= bestdistribution) {
            bestdistribution = distribution;
            bestsurface = p;
        }
    }

    if (bestsurface)
        return bestsurface;

    // No axial candidate: take the first unused surface, whatever its plane.
    for (struct surface *p = surfaces; p; p = p->next)
        if (!p->onnode)
            return p;

    Error("ChooseMidPlaneFromList: no valid planes");
}

// Prefers the plane that cuts the fewest faces and settles ties between axial planes by balance.
// Each candidate may be tested against all faces of the other unused surfaces, so the cost grows
// with the square of the list.
struct surface *ChoosePlaneFromList(struct surface *surfaces, const vec3 mins, const vec3 maxs)
{
    double bestsplits = BESTSPLITS_START;
    double bestdistribution = BESTDIST_START;
    struct surface *bestsurface = nullptr;

    for (struct surface *p = surfaces; p; p = p->next) {
        if (p->onnode)
            continue;
        const struct plane *plane = &planes[p->planenum];

        // Count the faces of the other surfaces this plane would cut, giving
        // up as soon as the candidate cannot beat the best one.
        int splits = 0;
        for (struct surface *p2 = surfaces; p2; p2 = p2->next) {
            // Surfaces already used are not counted here, although DividePlane will still cut
            // their faces.
            if (p2 == p || p2->onnode)
                continue;
            for (struct face *f = p2->faces; f; f = f->next) {
                if (FaceSide(f, plane) == 2) {
                    splits++;
                    // Reaching the best count ends this surface's faces, but the outer loop goes
                    // on, since a tie can still win. With a best of 3, the third cut stops here;
                    // one more cut in a later surface makes 4, and the outer test drops the
                    // candidate.
                    if (splits >= bestsplits)
                        break;
                }
            }
            if (splits > bestsplits)
                break;
        }

        if (splits > bestsplits)
            continue;

        if (plane->type >= 3) {
            // Non-axial planes must cut strictly fewer faces.
            if (splits == bestsplits)
                continue;
        } else {
            double distribution = AxialDistribution(plane, mins, maxs);
            // Balance matters only on a tie; an axial plane with fewer cuts is taken whatever its
            // distribution.
            if (distribution > bestdistribution && splits == bestsplits)
                continue;
            // A non-axial winner leaves this value alone, so a later axial plane that ties with it
            // is measured against the last accepted axial one, or against the start value if there
            // was none.
            bestdistribution = distribution;
        }

        bestsplits = splits;
        bestsurface = p;
    }

    return bestsurface;
}

// Returns null when all surfaces are used, which tells PartitionSurfaces to make a leaf. A single
// unused surface is returned without scoring.
struct surface *SelectPartition(struct surface *surfaces)
{
    int count = 0;
    struct surface *bestsurface = nullptr;
    for (struct surface *p = surfaces; p; p = p->next) {
        if (!p->onnode) {
            count++;
            bestsurface = p;
        }
    }

    if (count == 0)
        return nullptr;
    if (count == 1)
        return bestsurface;

    vec3 mins, maxs;
    for (int i = 0; i < 3; i++) {
        mins[i] = BOUNDS_START;
        maxs[i] = -BOUNDS_START;
    }
    // Used surfaces widen the box too, since their faces still lie in this region.
    for (struct surface *p = surfaces; p; p = p->next) {
        for (int j = 0; j < 3; j++) {
            if (p->mins[j] < mins[j])
                mins[j] = p->mins[j];
            if (p->maxs[j] > maxs[j])
                maxs[j] = p->maxs[j];
        }
    }

    if (usemidsplit)
        return ChooseMidPlaneFromList(surfaces, mins, maxs);
    return ChoosePlaneFromList(surfaces, mins, maxs);
}

// ======================================================================
// Tree construction
// ======================================================================

void DividePlane(struct surface *in, const struct plane *split, struct surface **front,
                 struct surface **back)
{
    // The surface passed in is consumed: it becomes one of the two parts or is freed. The caller
    // must therefore read its next pointer beforehand and be ready for a null part.
    const struct plane *inplane = &planes[in->planenum];

    // With equal normals no face can be cut, so the distances decide: a surface at 128 lies in
    // front of a split at 64.
    if (VectorCompare(inplane->normal, split->normal)) {
        if (inplane->dist == split->dist) {
            // On the partition plane: faces go down the side they face, and
            // neither part is a candidate again.
            struct surface *newsurf = AllocSurface();
            *newsurf = *in;

            struct face *facet = in->faces;
            in->faces = nullptr;
            newsurf->faces = nullptr;
            in->onnode = 1;
            // Marking both parts is what ends the recursion, as this plane's surface can no longer
            // be chosen below.
            newsurf->onnode = 1;

            struct face *next;
            for (struct face *f = facet; f; f = next) {
                // Read before f is relinked, which overwrites its next pointer.
                next = f->next;
                if (f->planeside) {
                    f->next = newsurf->faces;
                    newsurf->faces = f;
                } else {
                    f->next = in->faces;
                    in->faces = f;
                }
            }

            // A part that received no faces goes nowhere; release it.
            if (in->faces) {
                *front = in;
            } else {
                *front = nullptr;
                FreeSurface(in);
            }
            if (newsurf->faces) {
                *back = newsurf;
            } else {
                *back = nullptr;
                FreeSurface(newsurf);
            }
            // Both parts keep the bounds of the undivided surface, because CalcSurfaceInfo is not
            // run on this path.
            return;
        }

        // A parallel plane goes whole to one side.
        if (inplane->dist > split->dist) {
            *front = in;
            *back = nullptr;
        } else {
            *front = nullptr;
            *back = in;
        }
        return;
    }

    struct face *frontlist = nullptr;
    struct face *backlist = nullptr;
    struct face *next;
    for (struct face *facet = in->faces; facet; facet = next) {
        next = facet->next;
        struct face *frontfrag, *backfrag;
        SplitFace(facet, split, &frontfrag, &backfrag);
        if (frontfrag) {
            frontfrag->next = frontlist;
            frontlist = frontfrag;
        }
        if (backfrag) {
            backfrag->next = backlist;
            backlist = backfrag;
        }
    }

    // All faces went to one side, so the surface moves whole and its bounds still hold. Its list
    // must be stored again because the loop relinked the faces.
    if (!frontlist) {
        in->faces = backlist;
        *front = nullptr;
        *back = in;
        return;
    }
    if (!backlist) {
        in->faces = frontlist;
        *front = in;
        *back = nullptr;
        return;
    }

    // The copy carries over the plane number and the onnode flag, so an unused surface that is cut
    // remains a candidate on both sides.
    struct surface *newsurf = AllocSurface();
    *newsurf = *in;
    newsurf->faces = backlist;
    *back = newsurf;

    in->faces = frontlist;
    *front = in;

    // Each part now covers less than the old box. Both lists are known to be non-empty here, as
    // CalcSurfaceInfo requires.
    CalcSurfaceInfo(newsurf);
    CalcSurfaceInfo(in);
}

// Both children must already be allocated; child 0 is the front. With x from 0 to 256 and a split
// at x = 64, the front gets 64 to 256 and the back 0 to 64. A sloping plane trims nothing, so the
// children keep the parent's whole box.
void DivideNodeBounds(struct node *node, const struct plane *split)
{
    VectorCopy(node->mins, node->children[0]->mins);
    VectorCopy(node->mins, node->children[1]->mins);
    VectorCopy(node->maxs, node->children[0]->maxs);
    VectorCopy(node->maxs, node->children[1]->maxs);

    if (split->type < 3) {
        node->children[1]->maxs[split->type] = split->dist;
        node->children[0]->mins[split->type] = split->dist;
    }
}

struct face *LinkNodeFaces(struct surface *surface)
{
    // Subdivide in place; pieces made by one step are visited by the next.
    struct face **prevptr = &surface->faces;
    while (*prevptr) {
        // SubdivideFace may put a new piece into *prevptr and link the rest behind it, so the face
        // has to be read again through the pointer.
        SubdivideFace(*prevptr, prevptr);
        prevptr = &(*prevptr)->next;
    }

    struct face *list = nullptr;
    for (struct face *f = surface->faces; f; f = f->next) {
        nodefaces++;
        struct face *newf = CopyFace(f);
        // Set before the surface is divided, so that a leaf can later name the node's copy instead
        // of its own fragment.
        f->original = newf;
        newf->next = list;
        list = newf;
    }
    return list;
}

// Takes over the whole list and frees it. An empty list is valid and gives a solid leaf whose
// markfaces holds just the terminator.
void LinkConvexFaces(struct surface *planelist, struct node *leafnode)
{
    leafnode->faces = nullptr;
    leafnode->contents = 0;
    leafnode->planenum = -1;

    int count = 0;
    for (struct surface *surf = planelist; surf; surf = surf->next) {
        for (struct face *f = surf->faces; f; f = f->next) {
            count++;
            // The first face sets the contents of the leaf and all others must agree, since one
            // leaf can hold only one kind.
            if (!leafnode->contents)
                leafnode->contents = f->contents[0];
            else if (leafnode->contents != f->contents[0])
                Error("Mixed face contents in leafnode");
        }
    }

    if (!leafnode->contents)
        leafnode->contents = CONTENTS_SOLID;

    switch (leafnode->contents) {
    case CONTENTS_EMPTY:
        c_empty++;
        break;
    case CONTENTS_SOLID:
        c_solid++;
        break;
    case CONTENTS_WATER:
    case CONTENTS_SLIME:
    case CONTENTS_LAVA:
    case CONTENTS_SKY:
        // This counter takes in slime, lava and sky as well as water.
        c_water++;
        break;
    default:
        Error("LinkConvexFaces: bad contents number");
    }
    leaffaces += count;

    // The extra slot is for the null that ends the array.
    leafnode->markfaces = (struct face **)AllocRecord(sizeof(struct face *) * (count + 1));
    int i = 0;
    struct surface *nextsurf;
    for (struct surface *surf = planelist; surf; surf = nextsurf) {
        nextsurf = surf->next;
        struct face *next;
        for (struct face *f = surf->faces; f; f = next) {
            next = f->next;
            // The node's copy must be stored before the travelling face is freed on the next line.
            leafnode->markfaces[i++] = f->original;
            FreeFace(f);
        }
        FreeSurface(surf);
    }
    leafnode->markfaces[i] = nullptr;
}

// Consumes the list and fills in the given node, which the caller has allocated with its bounds
// set.
void PartitionSurfaces(struct surface *surfaces, struct node *node)
{
    struct surface *split = SelectPartition(surfaces);
    if (!split) {
        node->planenum = -1;
        LinkConvexFaces(surfaces, node);
        return;
    }

    splitnodes++;
    // Must come before the dividing loop: the children should receive the subdivided faces, with
    // original already set.
    node->faces = LinkNodeFaces(split);
    node->children[0] = AllocNode();
    node->children[1] = AllocNode();
    node->planenum = split->planenum;

    // Points into the plane table, not into the surface, because DividePlane may free the split
    // surface during the loop.
    const struct plane *splitplane = &planes[split->planenum];
    DivideNodeBounds(node, splitplane);

    // Each child list comes out in the reverse of this list's order.
    struct surface *frontlist = nullptr;
    struct surface *backlist = nullptr;
    struct surface *next;
    for (struct surface *p = surfaces; p; p = next) {
        next = p->next;
        struct surface *frontfrag, *backfrag;
        // The split surface goes through here as well and takes the coplanar path, which marks it
        // as used.
        DividePlane(p, splitplane, &frontfrag, &backfrag);
        if (frontfrag) {
            if (!frontfrag->faces)
                Error("surface with no faces");
            frontfrag->next = frontlist;
            frontlist = frontfrag;
        }
        if (backfrag) {
            if (!backfrag->faces)
                Error("surface with no faces");
            backfrag->next = backlist;
            backlist = backfrag;
        }
    }

    // Either list may be empty; that child then becomes a solid leaf.
    PartitionSurfaces(frontlist, node->children[0]);
    PartitionSurfaces(backlist, node->children[1]);
}

// The surfaces need valid bounds on entry, and the list must not be used afterwards, as it is
// freed leaf by leaf.
struct node *SolidBSP(struct surface *surfhead, bool midsplit)
{
    qprintf("----- SolidBSP -----\n");

    struct node *headnode = AllocNode();
    usemidsplit = midsplit;

    for (int i = 0; i < 3; i++) {
        // The head node reaches 24 units past the brushes on each side: brushes from 0 to 128 give
        // -24 to 152.
        headnode->mins[i] = brushset->mins[i] - 24;
        headnode->maxs[i] = brushset->maxs[i] + 24;
    }

    Draw_ClearWindow();
    splitnodes = 0;
    leaffaces = 0;
    nodefaces = 0;
    c_water = 0;
    c_empty = 0;
    c_solid = 0;

    PartitionSurfaces(surfhead, headnode);

    qprintf("%5i split nodes\n", splitnodes);
    qprintf("%5i solid leafs\n", c_solid);
    qprintf("%5i empty leafs\n", c_empty);
    qprintf("%5i water leafs\n", c_water);
    qprintf("%5i leaffaces\n", leaffaces);
    qprintf("%5i nodefaces\n", nodefaces);

    return headnode;
}
