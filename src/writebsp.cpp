#include "compile.h"

int planemapping[MAX_MAP_PLANES];
int headclipnode;
int firstface;
void WriteNodePlanes(struct node *headnode)
{
    Error("WriteNodePlanes: not built yet");
}

void WriteNodePlanes_r(struct node *node)
{
    Error("WriteNodePlanes_r: not built yet");
}

int FindFinalPlane(const struct dplane *p)
{
    Error("FindFinalPlane: not built yet");
}

int WriteClipNodes(struct node *headnode)
{
    Error("WriteClipNodes: not built yet");
}

int WriteClipNodes_r(struct node *node)
{
    Error("WriteClipNodes_r: not built yet");
}

void BumpModel(int hullnum)
{
    Error("BumpModel: not built yet");
}

void WriteDrawNodes(struct node *headnode)
{
    Error("WriteDrawNodes: not built yet");
}

void WriteDrawNodes_r(struct node *node)
{
    Error("WriteDrawNodes_r: not built yet");
}

void WriteLeaf(struct node *node)
{
    Error("WriteLeaf: not built yet");
}

void BeginBSPFile()
{
    Error("BeginBSPFile: not built yet");
}

void FinishBSPFile()
{
    Error("FinishBSPFile: not built yet");
}

void WriteMiptex()
{
    Error("WriteMiptex: not built yet");
}

void TEX_InitFromWad(const char *path)
{
    Error("TEX_InitFromWad: not built yet");
}

void AddAnimatingTextures()
{
    Error("AddAnimatingTextures: not built yet");
}

int LoadLump(const char *name, uint8_t *dest)
{
    Error("LoadLump: not built yet");
}

void CleanupName(const char *in, char *out)
{
    Error("CleanupName: not built yet");
}

