// BSP file I/O: the lump arrays of the compile, writing them as a version 29
// file, loading an existing file back into them, and the size report.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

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
    // A loaded file may have replaced any of them by an array of its own size.
    free(dmodels);
    free(dplanes);
    free(dnodes);
    free(dleafs);
    free(dvertexes);
    free(dfaces);
    free(dclipnodes);
    free(dedges);
    free(dmarksurfaces);
    free(dsurfedges);
    free(texinfo);
    free(dtexdata);
    free(dentdata);
    free(dvisdata);
    free(dlightdata);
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
    header = nullptr;
    memset(&outheader, 0, sizeof(outheader));
}

// Whether LoadBSPFile replaced the arrays by arrays of a file's sizes.
static bool lumpsloaded;

// Clears the first count + 1 records of an array (the one past the count
// may have been filled by a run that a fatal error cut short).
template <typename T>
static void ClearUsed(T *array, int count, int capacity)
{
    int n = count < 0 ? capacity : count + 1 < capacity ? count + 1 : capacity;
    memset(array, 0, (size_t)n * sizeof(T));
}

void ClearLumpArrays()
{
    if (lumpsloaded || !dmodels) {
        AllocLumpArrays();
        lumpsloaded = false;
        return;
    }
    // Only what a compile filled. The hull passes set the model, plane and
    // clip node counts back; planes and clip nodes are written whole when
    // they are added, so records beyond the count are never read, but a
    // model record keeps fields of earlier passes and is cleared whole.
    ClearUsed(dmodels, -1, MAX_MAP_MODELS);
    ClearUsed(dplanes, numplanes, MAX_MAP_PLANES);
    ClearUsed(dclipnodes, numclipnodes, MAX_MAP_CLIPNODES);
    ClearUsed(dnodes, numnodes, MAX_MAP_NODES);
    ClearUsed(dleafs, numleafs, MAX_MAP_LEAFS);
    ClearUsed(dvertexes, numvertexes, MAX_MAP_VERTS);
    ClearUsed(dfaces, numfaces, MAX_MAP_FACES);
    ClearUsed(dedges, numedges, MAX_MAP_EDGES);
    ClearUsed(dmarksurfaces, nummarksurfaces, MAX_MAP_MARKSURFACES);
    ClearUsed(dsurfedges, numsurfedges, MAX_MAP_SURFEDGES);
    ClearUsed(texinfo, numtexinfo, MAX_MAP_TEXINFO);
    // The byte lumps are written from their start before they are read.
    ClearUsed(dtexdata, texdatasize, MAX_MAP_MIPTEX);
    ClearUsed(dentdata, entdatasize, MAX_MAP_ENTSTRING + 1);
    nummodels = numplanes = numnodes = numleafs = numvertexes = numfaces = 0;
    numclipnodes = numedges = nummarksurfaces = numsurfedges = numtexinfo = 0;
    texdatasize = visdatasize = lightdatasize = entdatasize = 0;
    header = nullptr;
    memset(&outheader, 0, sizeof(outheader));
}

// ----------------------------------------------------------------------
// Lump table
// ----------------------------------------------------------------------

namespace {

// What the loader needs to know about each lump: its name in messages, the
// record size and the most records the compile tables can hold (0 for the
// byte lumps, whose size is not bounded by a record limit).
struct lumpdesc {
    const char *name;
    int elementsize;
    int limit;
    const char *limitname;
};

lumpdesc LumpDesc(int number)
{
    switch (number) {
    case LUMP_ENTITIES: return {"entdata", 1, 0, nullptr};
    case LUMP_PLANES: return {"planes", 20, MAX_MAP_PLANES, "MAX_MAP_PLANES"};
    case LUMP_TEXTURES: return {"textures", 1, 0, nullptr};
    case LUMP_VERTEXES: return {"vertexes", 12, MAX_MAP_VERTS, "MAX_MAP_VERTS"};
    case LUMP_VISIBILITY: return {"visdata", 1, 0, nullptr};
    case LUMP_NODES: return {"nodes", 24, MAX_MAP_NODES, "MAX_MAP_NODES"};
    case LUMP_TEXINFO: return {"texinfo", 40, MAX_MAP_TEXINFO, "MAX_MAP_TEXINFO"};
    case LUMP_FACES: return {"faces", 20, MAX_MAP_FACES, "MAX_MAP_FACES"};
    case LUMP_LIGHTING: return {"lightdata", 1, 0, nullptr};
    case LUMP_CLIPNODES: return {"clipnodes", 8, MAX_MAP_CLIPNODES, "MAX_MAP_CLIPNODES"};
    case LUMP_LEAFS: return {"leafs", 28, MAX_MAP_LEAFS, "MAX_MAP_LEAFS"};
    case LUMP_MARKSURFACES:
        return {"marksurfaces", 2, MAX_MAP_MARKSURFACES, "MAX_MAP_MARKSURFACES"};
    case LUMP_EDGES: return {"edges", 4, MAX_MAP_EDGES, "MAX_MAP_EDGES"};
    case LUMP_SURFEDGES: return {"surfedges", 4, MAX_MAP_SURFEDGES, "MAX_MAP_SURFEDGES"};
    case LUMP_MODELS: return {"models", 64, MAX_MAP_MODELS, "MAX_MAP_MODELS"};
    }
    Error("bad lump number %i", number);
}

// ----------------------------------------------------------------------
// Writing
// ----------------------------------------------------------------------

// The file being written and its name.
FILE *bspout;
std::string bspoutname;

void CheckedWrite(const void *data, size_t length)
{
    if (length == 0)
        return;
    // A short write is the utility library's write failure; Error then
    // abandons the output file.
    if (fwrite(data, 1, length, bspout) != length)
        Error("File write failure");
}

// ----------------------------------------------------------------------
// Loading
// ----------------------------------------------------------------------

// The whole file while LoadBSPFile works on it.
uint8_t *loadbuffer;
int loadlength;

// Replaces one lump global by a copy of the loaded lump.
template <typename T>
void ReplaceLump(int number, T *&array, int &count)
{
    free(array);
    count = BSP_LumpSize(number) / LumpDesc(number).elementsize;
    array = (T *)BSP_CopyLump(number);
}

}  // namespace

void WriteBSPFile(const char *filename)
{
    header = &outheader;
    memset(&outheader, 0, sizeof(outheader));
    outheader.version = LittleLong(BSPVERSION);

    // Everything goes to a temporary file first: a run that fails half way
    // must not leave a truncated file in place of a good one.
    bspoutname = filename;
    bspout = OpenOutputFile(filename);
    if (!bspout)
        Error("Error opening %s: %s", filename, strerror(errno));
    // An error below abandons the file; the stream must not outlive it.
    struct streamguard {
        ~streamguard() { bspout = nullptr; }
    } guard;

    CheckedWrite(&outheader, sizeof(outheader));   // placeholder, rewritten below

    // The fixed order of the lumps in the file.
    AddLump(LUMP_PLANES, dplanes, numplanes * (int)sizeof(struct dplane));
    AddLump(LUMP_LEAFS, dleafs, numleafs * (int)sizeof(struct dleaf));
    AddLump(LUMP_VERTEXES, dvertexes, numvertexes * (int)sizeof(struct dvertex));
    AddLump(LUMP_NODES, dnodes, numnodes * (int)sizeof(struct dnode));
    AddLump(LUMP_TEXINFO, texinfo, numtexinfo * (int)sizeof(struct texinfo));
    AddLump(LUMP_FACES, dfaces, numfaces * (int)sizeof(struct dface));
    AddLump(LUMP_CLIPNODES, dclipnodes, numclipnodes * (int)sizeof(struct dclipnode));
    AddLump(LUMP_MARKSURFACES, dmarksurfaces, nummarksurfaces * (int)sizeof(uint16_t));
    AddLump(LUMP_SURFEDGES, dsurfedges, numsurfedges * (int)sizeof(int32_t));
    AddLump(LUMP_EDGES, dedges, numedges * (int)sizeof(struct dedge));
    AddLump(LUMP_MODELS, dmodels, nummodels * (int)sizeof(struct dmodel));
    AddLump(LUMP_LIGHTING, dlightdata, lightdatasize);
    AddLump(LUMP_VISIBILITY, dvisdata, visdatasize);
    AddLump(LUMP_ENTITIES, dentdata, entdatasize);
    AddLump(LUMP_TEXTURES, dtexdata, texdatasize);

    if (fseek(bspout, 0, SEEK_SET) != 0)
        Error("WriteBSPFile: error writing %s: %s", filename, strerror(errno));
    CheckedWrite(&outheader, sizeof(outheader));
    FILE *f = bspout;
    bspout = nullptr;
    CloseOutputFile(f);
}

void AddLump(int number, const void *data, int length)
{
    if (!bspout)
        Error("AddLump: no BSP file is being written");
    if (number < 0 || number >= HEADER_LUMPS || length < 0)
        Error("AddLump: bad lump %i (length %i)", number, length);

    long pos = ftell(bspout);
    if (pos < 0 || pos > 0x7fffffffL - length)
        Error("WriteBSPFile: error writing %s: file too large", bspoutname.c_str());
    struct lump *l = &header->lumps[number];
    l->offset = LittleLong((int)pos);
    l->length = LittleLong(length);

    CheckedWrite(data, (size_t)length);
    static const uint8_t zeros[3] = {0, 0, 0};
    CheckedWrite(zeros, (size_t)(((length + 3) & ~3) - length));
}

bool BSPVersionWritable(int version)
{
    return version == BSPVERSION;
}

void LoadBSPFile(const char *filename)
{
    // The buffer of a load that a fatal error cut short.
    free(loadbuffer);
    loadbuffer = nullptr;

    void *buffer;
    int length = LoadFile(filename, &buffer);
    loadbuffer = (uint8_t *)buffer;
    loadlength = length;

    if (length < (int)sizeof(struct dheader))
        Error("LoadBSPFile: %s is %i bytes long, too short for a BSP header", filename, length);
    header = (struct dheader *)loadbuffer;

    header->version = LittleLong(header->version);
    for (int i = 0; i < HEADER_LUMPS; i++) {
        header->lumps[i].offset = LittleLong(header->lumps[i].offset);
        header->lumps[i].length = LittleLong(header->lumps[i].length);
    }
    // A file is rewritten in its own format: one this compiler cannot
    // write is refused, before anything is replaced.
    if (!BSPVersionWritable(header->version))
        Error("LoadBSPFile: %s is version %i, which cannot be written back (version %i can)", filename,
              header->version, BSPVERSION);

    // Check the whole directory before anything is replaced, so that a
    // damaged file changes nothing and is never read out of range.
    for (int i = 0; i < HEADER_LUMPS; i++) {
        const lumpdesc d = LumpDesc(i);
        int ofs = header->lumps[i].offset;
        int len = header->lumps[i].length;
        if (ofs < 0 || len < 0)
            Error("LoadBSPFile: %s: %s lump has a negative offset or length (offset %i, length %i)",
                  filename, d.name, ofs, len);
        if ((int64_t)ofs + len > length)
            Error("LoadBSPFile: %s: %s lump (offset %i, length %i) lies outside the file (%i bytes)",
                  filename, d.name, ofs, len, length);
        if (len % d.elementsize != 0)
            Error("LoadBSPFile: %s: %s lump length %i is not a multiple of %i", filename, d.name,
                  len, d.elementsize);
        if (d.limit && len / d.elementsize > d.limit)
            Error("LoadBSPFile: %s: %s lump holds %i records, more than %s (%i)", filename, d.name,
                  len / d.elementsize, d.limitname, d.limit);
        if (i == LUMP_ENTITIES && len > MAX_MAP_ENTSTRING + 1)
            Error("LoadBSPFile: %s: entdata lump length %i is more than MAX_MAP_ENTSTRING + 1 (%i)",
                  filename, len, MAX_MAP_ENTSTRING + 1);
    }

    lumpsloaded = true;
    ReplaceLump(LUMP_MODELS, dmodels, nummodels);
    ReplaceLump(LUMP_PLANES, dplanes, numplanes);
    ReplaceLump(LUMP_NODES, dnodes, numnodes);
    ReplaceLump(LUMP_LEAFS, dleafs, numleafs);
    ReplaceLump(LUMP_VERTEXES, dvertexes, numvertexes);
    ReplaceLump(LUMP_FACES, dfaces, numfaces);
    ReplaceLump(LUMP_CLIPNODES, dclipnodes, numclipnodes);
    ReplaceLump(LUMP_EDGES, dedges, numedges);
    ReplaceLump(LUMP_MARKSURFACES, dmarksurfaces, nummarksurfaces);
    ReplaceLump(LUMP_SURFEDGES, dsurfedges, numsurfedges);
    ReplaceLump(LUMP_TEXINFO, texinfo, numtexinfo);
    ReplaceLump(LUMP_TEXTURES, dtexdata, texdatasize);
    ReplaceLump(LUMP_VISIBILITY, dvisdata, visdatasize);
    ReplaceLump(LUMP_LIGHTING, dlightdata, lightdatasize);

    // The entity text is rebuilt next and may grow: the buffer keeps the
    // full capacity of the entity text.
    free(dentdata);
    entdatasize = BSP_LumpSize(LUMP_ENTITIES);
    dentdata = (char *)SafeMalloc(MAX_MAP_ENTSTRING + 1);
    memset(dentdata, 0, MAX_MAP_ENTSTRING + 1);
    if (entdatasize)
        memcpy(dentdata, loadbuffer + header->lumps[LUMP_ENTITIES].offset, (size_t)entdatasize);

    free(loadbuffer);
    loadbuffer = nullptr;
    loadlength = 0;
    header = nullptr;
}

int BSP_LumpSize(int number)
{
    if (!loadbuffer || !header)
        Error("BSP_LumpSize: no BSP file loaded");
    if (number < 0 || number >= HEADER_LUMPS)
        Error("BSP_LumpSize: bad lump number %i", number);
    return header->lumps[number].length;
}

void *BSP_CopyLump(int number)
{
    int length = BSP_LumpSize(number);
    if (length == 0)
        return nullptr;
    int ofs = header->lumps[number].offset;
    if (ofs < 0 || length < 0 || (int64_t)ofs + length > loadlength)
        Error("BSP_CopyLump: lump %i lies outside the file", number);
    void *p = SafeMalloc((size_t)length);
    memcpy(p, loadbuffer + ofs, (size_t)length);
    return p;
}

void PrintBSPFileSizes()
{
    printf("%5i planes       %6i\n", numplanes, numplanes * (int)sizeof(struct dplane));
    printf("%5i vertexes     %6i\n", numvertexes, numvertexes * (int)sizeof(struct dvertex));
    printf("%5i nodes        %6i\n", numnodes, numnodes * (int)sizeof(struct dnode));
    printf("%5i texinfo      %6i\n", numtexinfo, numtexinfo * (int)sizeof(struct texinfo));
    printf("%5i faces        %6i\n", numfaces, numfaces * (int)sizeof(struct dface));
    printf("%5i clipnodes    %6i\n", numclipnodes, numclipnodes * (int)sizeof(struct dclipnode));
    printf("%5i leafs        %6i\n", numleafs, numleafs * (int)sizeof(struct dleaf));
    printf("%5i marksurfaces %6i\n", nummarksurfaces, nummarksurfaces * (int)sizeof(uint16_t));
    printf("%5i surfedges    %6i\n", numsurfedges, numsurfedges * (int)sizeof(int32_t));
    printf("%5i edges        %6i\n", numedges, numedges * (int)sizeof(struct dedge));
    if (texdatasize == 0) {
        printf("    0 textures          0\n");
    } else {
        int32_t count = 0;
        if (dtexdata && texdatasize >= 4)
            memcpy(&count, dtexdata, sizeof(count));
        printf("%5i textures     %6i\n", LittleLong(count), texdatasize);
    }
    printf("      lightdata    %6i\n", lightdatasize);
    printf("      visdata      %6i\n", visdatasize);
    printf("      entdata      %6i\n", entdatasize);
}
