#include "compile.h"

void SubdivideFace(struct face *f, struct face **prevptr)
{
    Error("SubdivideFace: not built yet");
}

struct surface *GatherNodeFaces(struct node *headnode)
{
    Error("GatherNodeFaces: not built yet");
}

void GatherNodeFaces_r(struct node *node)
{
    Error("GatherNodeFaces_r: not built yet");
}

int firstmodeledge;
int firstmodelface;
struct face *(*edgefaces)[2]; // MAX_MAP_EDGES rows void MakeFaceEdges(struct node *headnode);
void MakeFaceEdges_r(struct node *node)
{
    Error("MakeFaceEdges_r: not built yet");
}

void FindFaceEdges(struct face *face)
{
    Error("FindFaceEdges: not built yet");
}

int GetEdge(const vec3 p1, const vec3 p2, struct face *f)
{
    Error("GetEdge: not built yet");
}

int GetVertex(const vec3 in)
{
    Error("GetVertex: not built yet");
}

