// Output faces: every polygon on a decision node of a model's draw tree
// becomes one dface with its run of surfedges.

#include "compile.h"

void GrowNodeRegions(Hull &h, struct node *headnode)
{
    qprintf(h, "---- GrowRegions ----\n");
    GrowNodeRegion_r(headnode);
    CountRealNumbers(h);
}

// Emits the faces of a subtree in welding order: the node's own faces, then
// the front subtree, then the back subtree, so that each node's faces form a
// contiguous range.
void GrowNodeRegion_r(struct node *node)
{
    while (node->planenum != -1) {
        node->firstface = numfaces;
        for (struct face *f = node->faces; f; f = f->next) {
            if (numfaces == LumpLimit(LUMP_FACES))
                LumpLimitError(LUMP_FACES, "MAX_MAP_FACES");
            GrowLump(LUMP_FACES, numfaces);
            f->outputnumber = numfaces;

            struct dface *r = &dfaces[numfaces];
            r->planenum = node->outputplanenum;
            r->side = f->planeside;
            r->firstedge = numsurfedges;
            r->numedges = f->numpoints;
            r->texinfo = f->texturenum;
            for (int i = 0; i < 4; i++)
                r->styles[i] = 255;
            r->lightoffset = -1;

            for (int i = 0; i < f->numpoints; i++) {
                if (numsurfedges == LumpLimit(LUMP_SURFEDGES))
                    LumpLimitError(LUMP_SURFEDGES, "numsurfedges == MAX_MAP_SURFEDGES");
                GrowLump(LUMP_SURFEDGES, numsurfedges);
                dsurfedges[numsurfedges] = f->edges[i];
                numsurfedges++;
            }
            numfaces++;
        }
        node->numfaces = numfaces - node->firstface;

        GrowNodeRegion_r(node->children[0]);
        node = node->children[1];
    }
}

// Statistics of the model just emitted: faces, surfedges and the edges it
// created.
void CountRealNumbers(Hull &h)
{
    const int firstmodelface = h.edges.firstmodelface;
    const int firstmodeledge = h.edges.firstmodeledge;
    qprintf(h, "%5i regions\n", numfaces - firstmodelface);

    int c = 0;
    for (int i = firstmodelface; i < numfaces; i++)
        c += dfaces[i].numedges;
    qprintf(h, "%5i real marksurfaces\n", c);

    c = 0;
    for (int e = firstmodeledge; e < numedges; e++)
        if (e < (int)h.edges.edgefaces.size() && h.edges.edgefaces[e][0])
            c++;
    qprintf(h, "%5i real edges\n", c);
}
