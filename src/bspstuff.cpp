#include <cstdlib>

#include "compile.h"

int nummodels;
struct dmodel *dmodels;
int numplanes;
struct dplane *dplanes;
int numnodes;
struct dnode *dnodes;
int numleafs;
struct dleaf *dleafs;
int numvertexes;
struct dvertex *dvertexes;
int numfaces;
struct dface *dfaces;
int numclipnodes;
struct dclipnode *dclipnodes;
int numedges;
struct dedge *dedges;
int nummarksurfaces;
uint16_t *dmarksurfaces;
int numsurfedges;
int32_t *dsurfedges;
int numtexinfo;
struct texinfo *texinfo;
int texdatasize;
uint8_t *dtexdata;
int visdatasize;
uint8_t *dvisdata;
int lightdatasize;
uint8_t *dlightdata;
int entdatasize;
char *dentdata;
struct dheader *header;
struct dheader outheader;
void AllocLumpArrays()
{
    dmodels = (struct dmodel *)calloc(MAX_MAP_MODELS, sizeof(struct dmodel));
    dplanes = (struct dplane *)calloc(MAX_MAP_PLANES, sizeof(struct dplane));
    dnodes = (struct dnode *)calloc(MAX_MAP_NODES, sizeof(struct dnode));
    dleafs = (struct dleaf *)calloc(MAX_MAP_LEAFS, sizeof(struct dleaf));
    dvertexes = (struct dvertex *)calloc(MAX_MAP_VERTS, sizeof(struct dvertex));
    dfaces = (struct dface *)calloc(MAX_MAP_FACES, sizeof(struct dface));
    dclipnodes = (struct dclipnode *)calloc(MAX_MAP_CLIPNODES, sizeof(struct dclipnode));
    dedges = (struct dedge *)calloc(MAX_MAP_EDGES, sizeof(struct dedge));
    dmarksurfaces = (uint16_t *)calloc(MAX_MAP_MARKSURFACES, sizeof(uint16_t));
    dsurfedges = (int32_t *)calloc(MAX_MAP_SURFEDGES, sizeof(int32_t));
    texinfo = (struct texinfo *)calloc(MAX_MAP_TEXINFO, sizeof(struct texinfo));
    dtexdata = (uint8_t *)calloc(MAX_MAP_MIPTEX, 1);
    dentdata = (char *)calloc(MAX_MAP_ENTSTRING + 1, 1);
    dvisdata = nullptr;
    dlightdata = nullptr;
    if (!dmodels || !dplanes || !dnodes || !dleafs || !dvertexes || !dfaces || !dclipnodes ||
        !dedges || !dmarksurfaces || !dsurfedges || !texinfo || !dtexdata || !dentdata)
        Error("AllocLumpArrays: out of memory");
    nummodels = numplanes = numnodes = numleafs = numvertexes = numfaces = 0;
    numclipnodes = numedges = nummarksurfaces = numsurfedges = numtexinfo = 0;
    texdatasize = visdatasize = lightdatasize = entdatasize = 0;
}

void WriteBSPFile(const char *filename)
{
    Error("WriteBSPFile: not built yet");
}

void AddLump(int number, const void *data, int length)
{
    Error("AddLump: not built yet");
}

void LoadBSPFile(const char *filename)
{
    Error("LoadBSPFile: not built yet");
}

int BSP_LumpSize(int number)
{
    Error("BSP_LumpSize: not built yet");
}

void *BSP_CopyLump(int number)
{
    Error("BSP_CopyLump: not built yet");
}

void PrintBSPFileSizes()
{
    Error("PrintBSPFileSizes: not built yet");
}

