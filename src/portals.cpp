#include "compile.h"

struct node outside_node;
int num_visleafs, num_visportals;
void AddPortalToNodes(struct portal *p, struct node *front, struct node *back)
{
    Error("AddPortalToNodes: not built yet");
}

void RemovePortalFromNode(struct portal *portal, struct node *l)
{
    Error("RemovePortalFromNode: not built yet");
}

void MakeHeadnodePortals(struct node *node)
{
    Error("MakeHeadnodePortals: not built yet");
}

void CutNodePortals_r(struct node *node)
{
    Error("CutNodePortals_r: not built yet");
}

void PortalizeWorld(struct node *headnode)
{
    Error("PortalizeWorld: not built yet");
}

void FreeAllPortals(struct node *node)
{
    Error("FreeAllPortals: not built yet");
}

void WritePortalfile(struct node *headnode)
{
    Error("WritePortalfile: not built yet");
}

void NumberLeafs_r(struct node *node)
{
    Error("NumberLeafs_r: not built yet");
}

void WritePortalFile_r(struct node *node)
{
    Error("WritePortalFile_r: not built yet");
}

void WriteFloat(FILE *f, double v)
{
    Error("WriteFloat: not built yet");
}

void PlaneFromWinding(const struct winding *w, struct plane *pl)
{
    Error("PlaneFromWinding: not built yet");
}

