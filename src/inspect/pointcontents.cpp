// Contents of a point in a compiled hull, found the way the game finds it:
// from the model's head node down the side of each plane the point lies on
// (on the plane counts as front), to a leaf in hull 0 or to a contents code
// in the clip hulls.
#include "bspinspect.h"

int BspHullContents(const BspData &d, int model, int hull, const Point3 &p)
{
    if (model < 0 || model >= (int)d.models.size() || hull < 0 || hull > 2)
        return 0;
    int num = d.models[model].headnode[hull];
    size_t count = hull == 0 ? d.nodes.size() : d.clipnodes.size();
    // A sound tree reaches a leaf in fewer steps than it has nodes; a
    // longer walk is a loop in a broken file.
    for (size_t steps = 0; steps <= count; steps++) {
        if (num < 0) {
            if (hull != 0)
                return num;
            size_t leaf = (size_t)(-(num + 1));
            return leaf < d.leafs.size() ? d.leafs[leaf].contents : 0;
        }
        if ((size_t)num >= count)
            return 0;
        int planenum = hull == 0 ? d.nodes[num].planenum : d.clipnodes[num].planenum;
        if (planenum < 0 || (size_t)planenum >= d.planes.size())
            return 0;
        const dplane &pl = d.planes[planenum];
        double dist = (double)pl.normal[0] * p[0] + (double)pl.normal[1] * p[1] +
                      (double)pl.normal[2] * p[2] - (double)pl.dist;
        int side = dist < 0 ? 1 : 0;
        num = hull == 0 ? d.nodes[num].children[side] : d.clipnodes[num].children[side];
    }
    return 0;
}
