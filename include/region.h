// Output faces (region.cpp).
#pragma once

struct Hull;

void GrowNodeRegions(Hull &h, struct node *headnode);
void GrowNodeRegion_r(Hull &h, struct node *node);
