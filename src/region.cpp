#include "compile.h"

void GrowNodeRegions(struct node *headnode)
{
    Error("GrowNodeRegions: not built yet");
}

void GrowNodeRegion_r(struct node *node)
{
    Error("GrowNodeRegion_r: not built yet");
}

void CountRealNumbers()
{
    Error("CountRealNumbers: not built yet");
}

