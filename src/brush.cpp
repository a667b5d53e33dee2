#include "compile.h"

struct plane *planes;   // MAX_MAP_PLANES records
int numbrushplanes;
int FindPlane(const struct plane *dplane, int *side)
{
    Error("FindPlane: not built yet");
}

void NormalizePlane(struct plane *dp)
{
    Error("NormalizePlane: not built yet");
}

int PlaneTypeForNormal(const vec3 normal)
{
    Error("PlaneTypeForNormal: not built yet");
}

struct mapface faces[MAX_FACES];
int numbrushfaces;
struct face *brush_faces;
vec3 brush_mins, brush_maxs;
struct brushset *Brush_LoadEntity(struct entity *ent, int hullnum)
{
    Error("Brush_LoadEntity: not built yet");
}

struct brush *LoadBrush(struct mapbrush *mb, int hullnum)
{
    Error("LoadBrush: not built yet");
}

void CreateBrushFaces()
{
    Error("CreateBrushFaces: not built yet");
}

void CheckFace(struct face *f)
{
    Error("CheckFace: not built yet");
}

void ClearBounds(vec3 mins, vec3 maxs)
{
    Error("ClearBounds: not built yet");
}

void AddToBounds(vec3 mins, vec3 maxs, const vec3 v)
{
    Error("AddToBounds: not built yet");
}

void Brush_DrawAll(struct brushset *bs)
{
    Error("Brush_DrawAll: not built yet");
}

const vec3 hull_size[3][2] = {
    {{0, 0, 0}, {0, 0, 0}},
    {{-16, -16, -32}, {16, 16, 24}},
    {{-32, -32, -64}, {32, 32, 24}},
};
vec3 hull_points[MAX_HULL_POINTS];
vec3 hull_corners[MAX_HULL_POINTS * 8];
int num_hull_points;
int hull_edges[MAX_HULL_EDGES][2];
int num_hull_edges;
void ExpandBrush(int hullnum)
{
    Error("ExpandBrush: not built yet");
}

void AddBrushPlane(struct plane *pl)
{
    Error("AddBrushPlane: not built yet");
}

void TestAddPlane(struct plane *pl)
{
    Error("TestAddPlane: not built yet");
}

int AddHullPoint(const vec3 p, int hullnum)
{
    Error("AddHullPoint: not built yet");
}

void AddHullEdge(const vec3 p1, const vec3 p2, int hullnum)
{
    Error("AddHullEdge: not built yet");
}

