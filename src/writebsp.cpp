// Tree emission (output planes, draw nodes, leaves with their marksurfaces,
// clip nodes, model records), the start and end of the BSP file, and the
// texture lump copied from a WAD2 archive.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compile.h"

int planemapping[MAX_MAP_PLANES];
int headclipnode;
int firstface;

struct wadheader wadinfo;
struct wadlumpinfo *lumpinfo;
FILE *texfile;

// Name of the open archive, for messages, and its length in bytes.
static std::string texfilename;
static int texfilelength;

// ----------------------------------------------------------------------
// Tree emission
// ----------------------------------------------------------------------

// Node and leaf boxes are stored as 16-bit integers, each coordinate
// truncated toward zero; a coordinate beyond the 16-bit range is held at
// its end rather than wrapped.
static int16_t BoxCoord(double v)
{
    if (v >= 32767.0)
        return 32767;
    if (v <= -32768.0)
        return -32768;
    return (int16_t)(int)v;
}

void WriteNodePlanes(struct node *headnode)
{
    for (int i = 0; i < MAX_MAP_PLANES; i++)
        planemapping[i] = -1;
    WriteNodePlanes_r(headnode);
}

void WriteNodePlanes_r(struct node *node)
{
    while (node->planenum != -1) {
        if (node->planenum < 0 || node->planenum >= MAX_MAP_PLANES)
            Error("WriteNodePlanes: bad plane number %i", node->planenum);
        if (planemapping[node->planenum] == -1) {
            if (numplanes == MAX_MAP_PLANES)
                Error("numplanes == MAX_MAP_PLANES");
            planemapping[node->planenum] = numplanes;
            const struct plane *p = &planes[node->planenum];
            struct dplane *dp = &dplanes[numplanes];
            dp->normal[0] = (float)p->normal[0];
            dp->normal[1] = (float)p->normal[1];
            dp->normal[2] = (float)p->normal[2];
            dp->dist = (float)p->dist;
            dp->type = p->type;
            numplanes++;
        }
        node->outputplanenum = planemapping[node->planenum];
        WriteNodePlanes_r(node->children[0]);
        node = node->children[1];
    }
}

int FindFinalPlane(const struct dplane *p)
{
    for (int i = 0; i < numplanes; i++) {
        const struct dplane *dp = &dplanes[i];
        if (dp->type == p->type && dp->dist == p->dist && dp->normal[0] == p->normal[0] &&
            dp->normal[1] == p->normal[1] && dp->normal[2] == p->normal[2])
            return i;
    }
    if (numplanes == MAX_MAP_PLANES)
        Error("numplanes == MAX_MAP_PLANES");
    dplanes[numplanes] = *p;
    return numplanes++;
}

int WriteClipNodes(struct node *headnode)
{
    headclipnode = numclipnodes;
    return WriteClipNodes_r(headnode);
}

int WriteClipNodes_r(struct node *node)
{
    if (node->planenum == -1) {
        int contents = node->contents;
        SafeFree(node);
        return contents;
    }

    // Clip node numbers are stored in 16-bit children.
    if (numclipnodes == MAX_MAP_CLIPNODES)
        Error("numclipnodes == MAX_MAP_CLIPNODES");
    int i = numclipnodes++;
    dclipnodes[i].planenum = node->outputplanenum;
    int front = WriteClipNodes_r(node->children[0]);
    dclipnodes[i].children[0] = (int16_t)front;
    int back = WriteClipNodes_r(node->children[1]);
    dclipnodes[i].children[1] = (int16_t)back;
    SafeFree(node);
    return i;
}

void BumpModel(int hullnum)
{
    if (nummodels == MAX_MAP_MODELS)
        Error("nummodels == MAX_MAP_MODELS");
    dmodels[nummodels].headnode[hullnum] = headclipnode;
    nummodels++;
}

void WriteDrawNodes(struct node *headnode)
{
    if (nummodels == MAX_MAP_MODELS)
        Error("nummodels == MAX_MAP_MODELS");
    struct dmodel *m = &dmodels[nummodels];
    nummodels++;

    m->headnode[0] = numnodes;
    m->firstface = firstface;
    m->numfaces = numfaces - firstface;
    firstface = numfaces;

    int start = numleafs;
    if (headnode->contents < 0)
        WriteLeaf(headnode);
    else
        WriteDrawNodes_r(headnode);
    m->numleafs = numleafs - start;

    for (int i = 0; i < 3; i++) {
        m->mins[i] = (float)(headnode->mins[i] + 24 + 1);
        m->maxs[i] = (float)(headnode->maxs[i] - 24 - 1);
    }
}

void WriteDrawNodes_r(struct node *node)
{
    if (numnodes == MAX_MAP_NODES)
        Error("numnodes == MAX_MAP_NODES");
    struct dnode *n = &dnodes[numnodes];
    numnodes++;

    for (int i = 0; i < 3; i++) {
        n->mins[i] = BoxCoord(node->mins[i]);
        n->maxs[i] = BoxCoord(node->maxs[i]);
    }
    n->planenum = node->outputplanenum;
    n->firstface = (uint16_t)node->firstface;
    n->numfaces = (uint16_t)node->numfaces;

    for (int i = 0; i < 2; i++) {
        struct node *c = node->children[i];
        if (c->planenum != -1) {
            n->children[i] = (int16_t)numnodes;
            WriteDrawNodes_r(c);
        } else if (c->contents == CONTENTS_SOLID) {
            n->children[i] = -1;   // the shared solid leaf 0
        } else {
            n->children[i] = (int16_t)(-(numleafs + 1));
            WriteLeaf(c);
        }
    }
}

void WriteLeaf(struct node *node)
{
    if (numleafs == MAX_MAP_LEAFS)
        Error("numleafs == MAX_MAP_LEAFS");
    struct dleaf *l = &dleafs[numleafs];
    numleafs++;

    l->contents = node->contents;
    for (int i = 0; i < 3; i++) {
        l->mins[i] = BoxCoord(node->mins[i]);
        l->maxs[i] = BoxCoord(node->maxs[i]);
    }
    l->visoffset = -1;
    l->firstmarksurface = (uint16_t)nummarksurfaces;

    // Each bounding face, followed by the pieces that T-junction repair cut
    // off it.
    if (node->markfaces) {
        for (struct face **fp = node->markfaces; *fp; fp++) {
            for (struct face *f = *fp; f; f = f->original) {
                if (nummarksurfaces == MAX_MAP_MARKSURFACES)
                    Error("nummarksurfaces == MAX_MAP_MARKSURFACES");
                dmarksurfaces[nummarksurfaces] = (uint16_t)f->outputnumber;
                nummarksurfaces++;
            }
        }
    }
    l->nummarksurfaces = (uint16_t)(nummarksurfaces - l->firstmarksurface);
}

// ----------------------------------------------------------------------
// Start and end of the BSP file
// ----------------------------------------------------------------------

void BeginBSPFile()
{
    // Edge 0 is never referred to: a surfedge's sign gives the direction.
    numedges = 1;
    // Leaf 0 is the solid leaf that every solid child of a draw node names.
    numleafs = 1;
    dleafs[0].contents = CONTENTS_SOLID;
    firstface = 0;
}

void FinishBSPFile()
{
    printf("--- FinishBSPFile ---\n");
    printf("WriteBSPFile: %s\n", bspfilename);
    WriteMiptex();
    PrintBSPFileSizes();
    WriteBSPFile(bspfilename);
}

// ----------------------------------------------------------------------
// Texture lump
// ----------------------------------------------------------------------

// Index of the first directory entry whose name matches the normalised
// name, -1 when there is none.
static int FindWadLump(const char *cleanname)
{
    for (int i = 0; i < wadinfo.numlumps; i++)
        if (!memcmp(lumpinfo[i].name, cleanname, 16))
            return i;
    return -1;
}

// A directory name (16 bytes, terminated only when shorter) equals a name
// when both hold exactly the same characters.
static bool WadNameEquals(const char *dirname, const char *name)
{
    size_t dirlen = strnlen(dirname, 16);
    return strlen(name) == dirlen && !memcmp(dirname, name, dirlen);
}

void WriteMiptex()
{
    const char *wad = num_entities > 0 ? ValueForKey(&entities[0], "wad") : "";
    if (!wad[0]) {
        printf("WARNING: no wadfile specified\n");
        texdatasize = 0;
        return;
    }

    // projectpath holds under MAX_OS_PATH characters and a value under
    // MAX_VALUE, so the path always fits.
    char path[MAX_OS_PATH + MAX_VALUE];
    snprintf(path, sizeof(path), "%s%s", projectpath, wad);
    TEX_InitFromWad(path);

    AddAnimatingTextures();

    int32_t count = LittleLong(nummiptex);
    memcpy(dtexdata, &count, 4);
    int64_t pos = 4 + 4 * (int64_t)nummiptex;
    for (int i = 0; i < nummiptex; i++) {
        int32_t ofs = LittleLong((int32_t)pos);

        char clean[16];
        CleanupName(miptex[i], clean);
        int entry = FindWadLump(clean);
        int64_t size = entry >= 0 ? lumpinfo[entry].length : 0;
        if (pos + size >= MAX_MAP_MIPTEX)
            Error("Textures exceeded MAX_MAP_MIPTEX");

        int length = LoadLump(miptex[i], dtexdata + pos);
        if (length == 0)
            ofs = LittleLong(-1);
        memcpy(dtexdata + 4 + 4 * i, &ofs, 4);
        pos += length;
    }
    texdatasize = (int)pos;
}

void TEX_InitFromWad(const char *path)
{
    // A compile opens one archive; a second one replaces the first.
    if (texfile)
        fclose(texfile);
    SafeFree(lumpinfo);
    lumpinfo = nullptr;
    wadinfo.numlumps = 0;

    texfile = SafeOpenRead(path);
    texfilename = path;
    texfilelength = filelength(texfile);

    // A file shorter than the header ends in SafeRead's "File read failure".
    SafeRead(texfile, &wadinfo, sizeof(wadinfo));
    if (memcmp(wadinfo.magic, "WAD2", 4))
        Error("TEX_InitFromWad: %s isn't a wadfile", path);
    wadinfo.numlumps = LittleLong(wadinfo.numlumps);
    wadinfo.dirofs = LittleLong(wadinfo.dirofs);

    // The directory must lie inside the file; that also bounds the entry
    // count, so an absurd count never reaches the allocator.
    if (wadinfo.numlumps < 0 || wadinfo.dirofs < 0 ||
        (int64_t)wadinfo.dirofs + (int64_t)wadinfo.numlumps * (int64_t)sizeof(struct wadlumpinfo) >
            texfilelength)
        Error("TEX_InitFromWad: %s: directory of %i entries at offset %i lies outside the file "
              "(%i bytes)",
              path, wadinfo.numlumps, wadinfo.dirofs, texfilelength);

    if (fseek(texfile, wadinfo.dirofs, SEEK_SET) != 0)
        Error("TEX_InitFromWad: %s: seek failed: %s", path, strerror(errno));
    size_t dirsize = (size_t)wadinfo.numlumps * sizeof(struct wadlumpinfo);
    lumpinfo = (struct wadlumpinfo *)SafeMalloc(dirsize);
    SafeRead(texfile, lumpinfo, (int)dirsize);

    for (int i = 0; i < wadinfo.numlumps; i++) {
        struct wadlumpinfo *l = &lumpinfo[i];
        CleanupName(l->name, l->name);
        l->offset = LittleLong(l->offset);
        l->length = LittleLong(l->length);
        if (l->offset < 0 || l->length < 0 || (int64_t)l->offset + l->length > texfilelength)
            Error("TEX_InitFromWad: %s: entry %.16s (offset %i, length %i) lies outside the file "
                  "(%i bytes)",
                  path, l->name, l->offset, l->length, texfilelength);
    }
}

void AddAnimatingTextures()
{
    int base = nummiptex;

    for (int i = 0; i < base; i++) {
        if (miptex[i][0] != '+')
            continue;
        // Zero-filled, so that a name of a single "+" still ends after the
        // frame character.
        char name[MAX_TEXNAME + 1];
        memset(name, 0, sizeof(name));
        memcpy(name, miptex[i], strnlen(miptex[i], MAX_TEXNAME));

        for (int j = 0; j < 20; j++) {
            name[1] = j < 10 ? (char)('0' + j) : (char)('A' + j - 10);
            for (int k = 0; k < wadinfo.numlumps; k++) {
                if (WadNameEquals(lumpinfo[k].name, name)) {
                    FindMiptex(name);
                    break;
                }
            }
        }
    }

    printf("added %i texture frames\n", nummiptex - base);
}

int LoadLump(const char *name, uint8_t *dest)
{
    char clean[16];
    CleanupName(name, clean);

    int i = FindWadLump(clean);
    if (i < 0) {
        printf("WARNING: texture %s not found\n", name);
        return 0;
    }
    if (fseek(texfile, lumpinfo[i].offset, SEEK_SET) != 0)
        Error("LoadLump: %s: seek failed: %s", texfilename.c_str(), strerror(errno));
    SafeRead(texfile, dest, lumpinfo[i].length);
    return lumpinfo[i].length;
}

void CleanupName(const char *in, char *out)
{
    int i;
    for (i = 0; i < 16; i++) {
        char c = in[i];
        if (!c)
            break;
        if (c >= 'a' && c <= 'z')
            c -= 'a' - 'A';
        out[i] = c;
    }
    for (; i < 16; i++)
        out[i] = 0;
}
