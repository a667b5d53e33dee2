/*
 * Each function passes a message carrying its own name to Error and does nothing else, reading
 * neither its arguments nor the globals. Those globals have static storage, so they start as zero,
 * false or null.
 */
#include "compile.h"

int valid;
int outleafs;
int hit_occupied;
int backdraw;
struct portal *prevleaknode;
FILE *leakfile;
bool FillOutside(struct node *headnode)
{
    Error("FillOutside: not built yet");
}

struct node *PointInLeaf(struct node *node, const vec3 point)
{
    Error("PointInLeaf: not built yet");
}

bool PlaceOccupant(int num, const vec3 point, struct node *headnode)
{
    Error("PlaceOccupant: not built yet");
}

bool RecursiveFillOutside(struct node *l, bool fill)
{
    Error("RecursiveFillOutside: not built yet");
}

void MarkLeakTrail(struct portal *n2)
{
    Error("MarkLeakTrail: not built yet");
}

void ClearOutFaces(struct node *node)
{
    Error("ClearOutFaces: not built yet");
}

