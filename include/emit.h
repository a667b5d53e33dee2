// Tree emission, the texture lump, the start and end of the BSP file
// (emit.cpp).
#pragma once

#include "bspfile.h"

struct Compile;
struct Hull;

void WriteNodePlanes(Hull &h, struct node *headnode);
int FindFinalPlane(BspTables &t, const struct dplane *p);
int WriteClipNodes(Hull &h, struct node *headnode);
void BumpModel(Hull &h);
void WriteDrawNodes(Hull &h, struct node *headnode);

void BeginBSPFile(BspFile &b);
void FinishBSPFile(Compile &c);

void WriteMiptex(Compile &c);
void CleanupName(const char *in, char *out);
