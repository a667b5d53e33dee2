#include "compile.h"

struct face **validfaces;   // MAX_MAP_PLANES list heads
struct face *outside;
struct face *inside;
int brushfaces, csgfaces, csgmergefaces;
struct face *NewFaceFromFace(const struct face *in)
{
    Error("NewFaceFromFace: not built yet");
}

struct surface *CSGFaces(struct brushset *bs)
{
    Error("CSGFaces: not built yet");
}

void SplitFace(struct face *in, const struct plane *split, struct face **front, struct face **back)
{
    Error("SplitFace: not built yet");
}

struct surface *BuildSurfaces()
{
    Error("BuildSurfaces: not built yet");
}

void CopyFacesToOutside(struct brush *b)
{
    Error("CopyFacesToOutside: not built yet");
}

void ClipInside(int splitplane, int frontside, bool precedence)
{
    Error("ClipInside: not built yet");
}

void FreeInside(int contents)
{
    Error("FreeInside: not built yet");
}

void SaveOutside(bool mirror)
{
    Error("SaveOutside: not built yet");
}

