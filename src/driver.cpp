#include <cstdlib>

#include "compile.h"

unsigned char drawflag, notjunc, nofill, noclip, onlyents, allverbose, usehulls;
unsigned char verbose;
int hullnum;
unsigned char worldmodel;
struct brushset *brushset;
char projectpath[MAX_OS_PATH];
char bspfilename[MAX_OS_PATH];
char hullfilename[MAX_OS_PATH];
char portfilename[MAX_OS_PATH];
char pointfilename[MAX_OS_PATH];
void qprintf(const char *format, ...)
{
    Error("qprintf: not built yet");
}

void AllocGlobalTables()
{
    AllocLumpArrays();
    entities = (struct entity *)calloc(MAX_MAP_ENTITIES, sizeof(struct entity));
    miptex = (char(*)[MAX_TEXNAME])calloc(MAX_MAP_MIPTEXNAMES, MAX_TEXNAME);
    planes = (struct plane *)calloc(MAX_MAP_PLANES, sizeof(struct plane));
    validfaces = (struct face **)calloc(MAX_MAP_PLANES, sizeof(struct face *));
    edgefaces = (struct face *(*)[2])calloc(MAX_MAP_EDGES, sizeof(*edgefaces));
    if (!entities || !miptex || !planes || !validfaces || !edgefaces)
        Error("AllocGlobalTables: out of memory");
    num_entities = 0;
    nummapbrushes = 0;
    nummiptex = 0;
    numbrushplanes = 0;
}

int DriverMain(int argc, char **argv)
{
    Error("DriverMain: not built yet");
}

void MakeProjectPath(const char *source)
{
    Error("MakeProjectPath: not built yet");
}

void ProcessFile(const char *sourcebase, const char *destname)
{
    Error("ProcessFile: not built yet");
}

void CreateHulls()
{
    Error("CreateHulls: not built yet");
}

void CreateSingleHull()
{
    Error("CreateSingleHull: not built yet");
}

void ProcessEntity(int entnum)
{
    Error("ProcessEntity: not built yet");
}

void UpdateEntLump()
{
    Error("UpdateEntLump: not built yet");
}

void WriteClipHull()
{
    Error("WriteClipHull: not built yet");
}

void ReadClipHull(int hull)
{
    Error("ReadClipHull: not built yet");
}

int c_activefaces, c_peakfaces;
int c_activesurfaces, c_peaksurfaces;
int c_activewindings, c_peakwindings;
int c_activeportals, c_peakportals;
struct face *AllocFace()
{
    Error("AllocFace: not built yet");
}

void FreeFace(struct face *f)
{
    Error("FreeFace: not built yet");
}

struct surface *AllocSurface()
{
    Error("AllocSurface: not built yet");
}

void FreeSurface(struct surface *s)
{
    Error("FreeSurface: not built yet");
}

struct portal *AllocPortal()
{
    Error("AllocPortal: not built yet");
}

void FreePortal(struct portal *p)
{
    Error("FreePortal: not built yet");
}

struct node *AllocNode()
{
    Error("AllocNode: not built yet");
}

struct brush *AllocBrush()
{
    Error("AllocBrush: not built yet");
}

void PrintMemory()
{
    Error("PrintMemory: not built yet");
}

struct winding *NewWinding(int points)
{
    Error("NewWinding: not built yet");
}

void FreeWinding(struct winding *w)
{
    Error("FreeWinding: not built yet");
}

struct winding *BaseWindingForPlane(const struct plane *p)
{
    Error("BaseWindingForPlane: not built yet");
}

struct winding *ClipWinding(struct winding *in, const struct plane *split, bool keepon)
{
    Error("ClipWinding: not built yet");
}

void DivideWinding(struct winding *in, const struct plane *split, struct winding **front, struct winding **back)
{
    Error("DivideWinding: not built yet");
}


#ifndef TORVEX_NO_MAIN
int main(int argc, char **argv)
{
    return DriverMain(argc, argv);
}
#endif
