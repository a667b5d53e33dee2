// Face subdivision, regathering, vertex and edge welding (faces.cpp).
#pragma once

#include <cstdint>

#include "shared.h"

struct Hull;

// No fewer pieces than the subdivision of the face would make.
int64_t SubdivisionPieces(const struct face *f, const struct texinfo *tex);
// Stops with a message naming the first face of the surfaces whose
// subdivision alone would make more faces than the file can hold.
void CheckSubdivisionSizes(Hull &h, const struct surface *surfaces);
void SubdivideFace(const Hull &h, struct face *f, struct face **prevptr);
struct surface *GatherNodeFaces(Hull &h, struct node *headnode);

void MakeFaceEdges(Hull &h, struct node *headnode);
void FindFaceEdges(Hull &h, struct face *face);
int GetEdge(Hull &h, const vec3 p1, const vec3 p2, struct face *f);
int GetVertex(Hull &h, const vec3 in);
// Starts the vertex hash of a model.
void InitVertexHash(Hull &h);
int VertexHash(const Hull &h, const vec3 point);
