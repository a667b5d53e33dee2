// Output faces: every polygon on a decision node of a model's draw tree
// becomes one dface with its run of surfedges.

#include "bspfile.h"
#include "driver.h"
#include "hull.h"
#include "records.h"
#include "region.h"

static void CountRealNumbers(Hull &h);

void GrowNodeRegions(Hull &h, struct node *headnode)
{
    qprintf(h, "---- GrowRegions ----\n");
    GrowNodeRegion_r(h, headnode);
    CountRealNumbers(h);
}

// Emits the faces of a subtree in welding order: the node's own faces, then
// the front subtree, then the back subtree, so that each node's faces form a
// contiguous range.
void GrowNodeRegion_r(Hull &h, struct node *node)
{
    BspTables &t = *h.out;
    while (node->planenum != -1) {
        node->firstface = t.numfaces;
        for (struct face *f = node->faces; f; f = f->next) {
            if (t.numfaces == LumpLimit(t, LUMP_FACES))
                LumpLimitError(t, LUMP_FACES, "MAX_MAP_FACES");
            GrowLump(t, LUMP_FACES, t.numfaces);
            f->outputnumber = t.numfaces;

            struct dface *r = &t.dfaces[t.numfaces];
            r->planenum = node->outputplanenum;
            r->side = f->planeside;
            r->firstedge = t.numsurfedges;
            r->numedges = f->numpoints;
            r->texinfo = f->texturenum;
            for (int i = 0; i < 4; i++)
                r->styles[i] = 255;
            r->lightoffset = -1;

            for (int i = 0; i < f->numpoints; i++) {
                if (t.numsurfedges == LumpLimit(t, LUMP_SURFEDGES))
                    LumpLimitError(t, LUMP_SURFEDGES, "numsurfedges == MAX_MAP_SURFEDGES");
                GrowLump(t, LUMP_SURFEDGES, t.numsurfedges);
                t.dsurfedges[t.numsurfedges] = f->edges[i];
                t.numsurfedges++;
            }
            t.numfaces++;
        }
        node->numfaces = t.numfaces - node->firstface;

        GrowNodeRegion_r(h, node->children[0]);
        node = node->children[1];
    }
}

// Statistics of the model just emitted: faces, surfedges and the edges it
// created.
static void CountRealNumbers(Hull &h)
{
    const BspTables &t = *h.out;
    const int firstmodelface = h.edges.firstmodelface;
    const int firstmodeledge = h.edges.firstmodeledge;
    qprintf(h, "%5i regions\n", t.numfaces - firstmodelface);

    int c = 0;
    for (int i = firstmodelface; i < t.numfaces; i++)
        c += t.dfaces[i].numedges;
    qprintf(h, "%5i real marksurfaces\n", c);

    c = 0;
    for (int e = firstmodeledge; e < t.numedges; e++)
        if (e < (int)h.edges.edgefaces.size() && h.edges.edgefaces[e][0])
            c++;
    qprintf(h, "%5i real edges\n", c);
}
