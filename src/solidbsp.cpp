#include "compile.h"

unsigned char usemidsplit;
int splitnodes, c_solid, c_empty, c_water, leaffaces, nodefaces;
int FaceSide(struct face *in, const struct plane *split)
{
    Error("FaceSide: not built yet");
}

void CalcSurfaceInfo(struct surface *surf)
{
    Error("CalcSurfaceInfo: not built yet");
}

struct surface *ChooseMidPlaneFromList(struct surface *surfaces, const vec3 mins, const vec3 maxs)
{
    Error("ChooseMidPlaneFromList: not built yet");
}

struct surface *ChoosePlaneFromList(struct surface *surfaces, const vec3 mins, const vec3 maxs)
{
    Error("ChoosePlaneFromList: not built yet");
}

struct surface *SelectPartition(struct surface *surfaces)
{
    Error("SelectPartition: not built yet");
}

struct node *SolidBSP(struct surface *surfhead, bool midsplit)
{
    Error("SolidBSP: not built yet");
}

void PartitionSurfaces(struct surface *surfaces, struct node *node)
{
    Error("PartitionSurfaces: not built yet");
}

void DividePlane(struct surface *in, const struct plane *split, struct surface **front, struct surface **back)
{
    Error("DividePlane: not built yet");
}

void DivideNodeBounds(struct node *node, const struct plane *split)
{
    Error("DivideNodeBounds: not built yet");
}

struct face *LinkNodeFaces(struct surface *surface)
{
    Error("LinkNodeFaces: not built yet");
}

void LinkConvexFaces(struct surface *planelist, struct node *leafnode)
{
    Error("LinkConvexFaces: not built yet");
}

