// Point contents of a decoded level.
#include "pointcontents.h"

// Finds what a point lies in by walking one of a model's trees down from its head node, where each
// plane sends the walk to the front or back child until a negative number ends it. Hull 0 walks
// the nodes and looks the contents up in a leaf, while hulls 1 and 2 walk the clip nodes. Model,
// hull, node, plane and leaf numbers are checked on the way, so a damaged level gives an error
// text.
static double PlaneDistance(const dplane &pl, const Point3 &p)
{
    return (double)pl.normal[0] * p[0] + (double)pl.normal[1] * p[1] + (double)pl.normal[2] * p[2] -
           (double)pl.dist;
}

bool BspPointContents(const BspData &d, int model, int hull, const Point3 &p, int &contents,
                      std::string &error)
{
    if (model < 0 || model >= (int)d.models.size()) {
        error = "no model " + std::to_string(model);
        return false;
    }
    if (hull < 0 || hull > 2) {
        error = "no hull " + std::to_string(hull);
        return false;
    }
    int num = d.models[model].headnode[hull];
    // A sound tree reaches a leaf in fewer steps than it has nodes.
    size_t steps = hull == 0 ? d.nodes.size() : d.clipnodes.size();
    for (size_t step = 0; num >= 0; step++) {
        if (step > steps) {
            error = "the tree of hull " + std::to_string(hull) + " loops";
            return false;
        }
        int planenum;
        int front, back;
        if (hull == 0) {
            if (num >= (int)d.nodes.size()) {
                error = "node " + std::to_string(num) + " out of range";
                return false;
            }
            planenum = d.nodes[num].planenum;
            front = d.nodes[num].children[0];
            back = d.nodes[num].children[1];
        } else {
            if (num >= (int)d.clipnodes.size()) {
                error = "clip node " + std::to_string(num) + " out of range";
                return false;
            }
            planenum = d.clipnodes[num].planenum;
            front = d.clipnodes[num].children[0];
            back = d.clipnodes[num].children[1];
        }
        if (planenum < 0 || planenum >= (int)d.planes.size()) {
            error = "plane " + std::to_string(planenum) + " out of range";
            return false;
        }
        // A point exactly on the plane goes to the front child.
        num = PlaneDistance(d.planes[planenum], p) >= 0 ? front : back;
    }
    if (hull != 0) {
        contents = num;   // a clip hull stores the contents in the child
        return true;
    }
    // Child -1 is leaf 0 and child -6 is leaf 5.
    int leaf = -num - 1;
    if (leaf >= (int)d.leafs.size()) {
        error = "leaf " + std::to_string(leaf) + " out of range";
        return false;
    }
    contents = d.leafs[leaf].contents;
    return true;
}

// Gives 0 on failure and drops the error text; a caller that needs the reason has to use
// BspPointContents.
int BspHullContents(const BspData &d, int model, int hull, const Point3 &p)
{
    int contents;
    std::string error;
    return BspPointContents(d, model, hull, p, contents, error) ? contents : 0;
}
