// Tree emission (output planes, draw nodes, leaves with their marksurfaces,
// clip nodes, model records), the start and end of the BSP file, and the
// texture lump copied from a WAD2 archive.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "bspfile.h"
#include "cmdlib.h"
#include "emit.h"
#include "feedback.h"
#include "hull.h"
#include "map.h"
#include "records.h"
#include "run.h"
#include "shared.h"


// ----------------------------------------------------------------------
// Tree emission
// ----------------------------------------------------------------------

// Node and leaf boxes are stored as 16-bit integers, each coordinate
// truncated toward zero; a coordinate beyond the 16-bit range is held at
// its end rather than wrapped.
// The BSP2 file stores the same whole numbers as floats.
static float BoxCoord(double v)
{
    if (v >= 32767.0)
        return 32767;
    if (v <= -32768.0)
        return -32768;
    return (float)(int16_t)(int)v;
}

static void WriteNodePlanes_r(Hull &h, struct node *node);

void WriteNodePlanes(Hull &h, struct node *headnode)
{
    std::vector<int> &planemapping = h.emit.planemapping;
    if (planemapping.size() != (size_t)MAX_MAP_PLANES)
        planemapping.assign(MAX_MAP_PLANES, -1);
    for (int p : h.emit.mappedplanes)
        planemapping[(size_t)p] = -1;
    h.emit.mappedplanes.clear();
    WriteNodePlanes_r(h, headnode);
}

static void WriteNodePlanes_r(Hull &h, struct node *node)
{
    std::vector<int> &planemapping = h.emit.planemapping;
    BspTables &t = *h.out;
    while (node->planenum != -1) {
        if (node->planenum < 0 || node->planenum >= MAX_MAP_PLANES)
            Error("WriteNodePlanes: bad plane number %i", node->planenum);
        if (planemapping[node->planenum] == -1) {
            if (t.numplanes == LumpLimit(t, LUMP_PLANES))
                LumpLimitError(t, LUMP_PLANES, "numplanes == MAX_MAP_PLANES");
            GrowLump(t, LUMP_PLANES, t.numplanes);
            planemapping[node->planenum] = t.numplanes;
            h.emit.mappedplanes.push_back(node->planenum);
            const struct plane *p = &h.run->planes.table[node->planenum];
            struct dplane *dp = &t.dplanes[t.numplanes];
            dp->normal[0] = (float)p->normal[0];
            dp->normal[1] = (float)p->normal[1];
            dp->normal[2] = (float)p->normal[2];
            dp->dist = (float)p->dist;
            dp->type = p->type;
            t.numplanes++;
        }
        node->outputplanenum = planemapping[node->planenum];
        WriteNodePlanes_r(h, node->children[0]);
        node = node->children[1];
    }
}

int FindFinalPlane(BspTables &t, const struct dplane *p)
{
    for (int i = 0; i < t.numplanes; i++) {
        const struct dplane *dp = &t.dplanes[i];
        if (dp->type == p->type && dp->dist == p->dist && dp->normal[0] == p->normal[0] &&
            dp->normal[1] == p->normal[1] && dp->normal[2] == p->normal[2])
            return i;
    }
    if (t.numplanes == LumpLimit(t, LUMP_PLANES))
        LumpLimitError(t, LUMP_PLANES, "numplanes == MAX_MAP_PLANES");
    GrowLump(t, LUMP_PLANES, t.numplanes);
    t.dplanes[t.numplanes] = *p;
    return t.numplanes++;
}

static int WriteClipNodes_r(Hull &h, struct node *node);

int WriteClipNodes(Hull &h, struct node *headnode)
{
    h.emit.headclipnode = h.out->numclipnodes;
    return WriteClipNodes_r(h, headnode);
}

static int WriteClipNodes_r(Hull &h, struct node *node)
{
    if (node->planenum == -1) {
        int contents = node->contents;
        FreeNode(node);
        return contents;
    }

    // Version 29 stores clip node numbers in 16-bit children.
    BspTables &t = *h.out;
    if (t.numclipnodes == LumpLimit(t, LUMP_CLIPNODES))
        LumpLimitError(t, LUMP_CLIPNODES, "numclipnodes == MAX_MAP_CLIPNODES");
    GrowLump(t, LUMP_CLIPNODES, t.numclipnodes);
    int i = t.numclipnodes++;
    t.dclipnodes[i].planenum = node->outputplanenum;
    int front = WriteClipNodes_r(h, node->children[0]);
    t.dclipnodes[i].children[0] = front;
    int back = WriteClipNodes_r(h, node->children[1]);
    t.dclipnodes[i].children[1] = back;
    FreeNode(node);
    return i;
}

void BumpModel(Hull &h)
{
    BspTables &t = *h.out;
    GrowLump(t, LUMP_MODELS, t.nummodels);
    t.dmodels[t.nummodels].headnode[h.hullnum] = h.emit.headclipnode;
    t.nummodels++;
}

static void WriteDrawNodes_r(BspTables &t, struct node *node);
static void WriteLeaf(BspTables &t, struct node *node);

void WriteDrawNodes(Hull &h, struct node *headnode)
{
    int &firstface = h.emit.firstface;
    BspTables &t = *h.out;
    GrowLump(t, LUMP_MODELS, t.nummodels);
    struct dmodel *m = &t.dmodels[t.nummodels];
    t.nummodels++;

    m->headnode[0] = t.numnodes;
    m->firstface = firstface;
    m->numfaces = t.numfaces - firstface;
    firstface = t.numfaces;

    int start = t.numleafs;
    if (headnode->contents < 0)
        WriteLeaf(t, headnode);
    else
        WriteDrawNodes_r(t, headnode);
    m->numleafs = t.numleafs - start;

    for (int i = 0; i < 3; i++) {
        m->mins[i] = (float)(headnode->mins[i] + 24 + 1);
        m->maxs[i] = (float)(headnode->maxs[i] - 24 - 1);
    }
}

static void WriteDrawNodes_r(BspTables &t, struct node *node)
{
    if (t.numnodes == LumpLimit(t, LUMP_NODES))
        LumpLimitError(t, LUMP_NODES, "numnodes == MAX_MAP_NODES");
    GrowLump(t, LUMP_NODES, t.numnodes);
    struct dnode *n = &t.dnodes[t.numnodes];
    t.numnodes++;

    for (int i = 0; i < 3; i++) {
        n->mins[i] = BoxCoord(node->mins[i]);
        n->maxs[i] = BoxCoord(node->maxs[i]);
    }
    n->planenum = node->outputplanenum;
    n->firstface = (uint32_t)node->firstface;
    n->numfaces = (uint32_t)node->numfaces;

    for (int i = 0; i < 2; i++) {
        struct node *c = node->children[i];
        if (c->planenum != -1) {
            n->children[i] = t.numnodes;
            WriteDrawNodes_r(t, c);
        } else if (c->contents == CONTENTS_SOLID) {
            n->children[i] = -1;   // the shared solid leaf 0
        } else {
            n->children[i] = -(t.numleafs + 1);
            WriteLeaf(t, c);
        }
    }
}

static void WriteLeaf(BspTables &t, struct node *node)
{
    if (t.numleafs == LumpLimit(t, LUMP_LEAFS))
        LumpLimitError(t, LUMP_LEAFS, "numleafs == MAX_MAP_LEAFS");
    GrowLump(t, LUMP_LEAFS, t.numleafs);
    struct dleaf *l = &t.dleafs[t.numleafs];
    t.numleafs++;

    l->contents = node->contents;
    for (int i = 0; i < 3; i++) {
        l->mins[i] = BoxCoord(node->mins[i]);
        l->maxs[i] = BoxCoord(node->maxs[i]);
    }
    l->visoffset = -1;
    l->firstmarksurface = (uint32_t)t.nummarksurfaces;

    // Each bounding face, followed by the pieces that T-junction repair cut
    // off it.
    if (node->markfaces) {
        for (struct face **fp = node->markfaces; *fp; fp++) {
            for (struct face *f = *fp; f; f = f->original) {
                if (t.nummarksurfaces == LumpLimit(t, LUMP_MARKSURFACES))
                    LumpLimitError(t, LUMP_MARKSURFACES, "nummarksurfaces == MAX_MAP_MARKSURFACES");
                GrowLump(t, LUMP_MARKSURFACES, t.nummarksurfaces);
                t.dmarksurfaces[t.nummarksurfaces] = (uint32_t)f->outputnumber;
                t.nummarksurfaces++;
            }
        }
    }
    l->nummarksurfaces = (uint32_t)t.nummarksurfaces - l->firstmarksurface;
}

// ----------------------------------------------------------------------
// Start and end of the BSP file
// ----------------------------------------------------------------------

void BeginBSPFile(BspFile &b)
{
    // Edge 0 is never referred to: a surfedge's sign gives the direction.
    b.numedges = 1;
    // Leaf 0 is the solid leaf that every solid child of a draw node names.
    b.numleafs = 1;
    b.dleafs[0].contents = CONTENTS_SOLID;
}

void FinishBSPFile(Compile &c)
{
    printf("--- FinishBSPFile ---\n");
    printf("WriteBSPFile: %s\n", c.bspfilename);
    WriteMiptex(c);
    // The world is model 0.
    if (c.bsp.nummodels - 1 > 255)
        fprintf(stderr, "warning: %i brush models: engines with the original network protocol load at most "
                        "256 models, the world included\n",
                c.bsp.nummodels - 1);
    PrintBSPFileSizes(c.bsp);
    WriteBSPFile(c.outputs, c.bsp, c.bspfilename);
}

// ----------------------------------------------------------------------
// Texture lump
// ----------------------------------------------------------------------

static void CloseArchives(std::vector<struct wadfile> &wadfiles)
{
    for (struct wadfile &w : wadfiles) {
        fclose(w.file);
        free(w.lumps);
    }
    wadfiles.clear();
}

TextureArchives::~TextureArchives()
{
    CloseArchives(files);
}

// Closes every open texture archive.
static void CloseWadFiles(Compile &c)
{
    CloseArchives(c.wads.files);
}

// The directory entry of the first archive holding the normalised name.
static bool FindWadLump(const std::vector<struct wadfile> &wadfiles, const char *cleanname, int *archive, int *entry)
{
    for (size_t a = 0; a < wadfiles.size(); a++) {
        const struct wadfile &w = wadfiles[a];
        for (int i = 0; i < w.header.numlumps; i++)
            if (!memcmp(w.lumps[i].name, cleanname, 16)) {
                *archive = (int)a;
                *entry = i;
                return true;
            }
    }
    return false;
}

// A directory name (16 bytes, terminated only when shorter) equals a name
// when both hold exactly the same characters.
static bool WadNameEquals(const char *dirname, const char *name)
{
    size_t dirlen = strnlen(dirname, 16);
    return strlen(name) == dirlen && !memcmp(dirname, name, dirlen);
}

// True when path names a file that can be read as an archive. A directory
// where an archive should be is an error.
static bool WadFileExists(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode))
        Error("Texture archive %s is a directory", path.c_str());
    return true;
}

static std::string FileBase(const std::string &name)
{
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Where the archive named in the "wad" key is: under the project
// directory; as written, when absolute; by its file name in each -wad
// directory; in the map's own directory. Empty when it is nowhere.
static std::string LocateWadFile(const Compile &c, const std::string &written, std::vector<std::string> &tried)
{
    std::string name = written;
    for (char &ch : name)
        if (ch == '\\')
            ch = '/';
    bool drive = name.size() >= 2 && name[1] == ':' &&
                 ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
    if (drive)
        name = name.substr(2);

    std::string path = std::string(c.projectpath) + name;
    if (tried.push_back(path), WadFileExists(path))
        return path;
    if (!drive && !name.empty() && name[0] == '/' && (tried.push_back(name), WadFileExists(name)))
        return name;

    std::string base = FileBase(name);
    for (const std::string &dir : c.waddirs) {
        path = dir;
        if (!path.empty() && path.back() != '/')
            path += '/';
        path += base;
        if (tried.push_back(path), WadFileExists(path))
            return path;
    }

    std::string mapdir = c.mapfilename;
    size_t slash = mapdir.rfind('/');
    mapdir = slash == std::string::npos ? "" : mapdir.substr(0, slash + 1);
    path = mapdir + base;
    if (tried.push_back(path), WadFileExists(path))
        return path;
    return "";
}

// A message located at the first side that uses texture i (none for a
// texture no side names, such as an added animation frame).
static void ReportTextureUse(Compile &c, int i, const char *format, const char *a, const char *b = "")
{
    if (c.map.miptexuse[i].line <= 0)
        return;
    struct mapbrush where;
    memset(&where, 0, sizeof(where));
    where.entitynum = c.map.miptexuse[i].entitynum;
    where.brushnum = c.map.miptexuse[i].brushnum;
    PrintBrushLocation(c, &where, c.map.miptexuse[i].line, format, a, b);
}

// What is wrong with the texture held by an archive entry, or nullptr when
// it holds one whole: a header whose sizes fit the entry, with its four
// mip levels inside it.
static const char *BadWadTexture(const struct wadfile &w, const struct wadlumpinfo &l)
{
    constexpr int HEADER = 40;   // name, width, height, four offsets
    if (l.length < HEADER)
        return "the entry is too short for a texture header";
    uint8_t header[HEADER];
    if (fseek(w.file, l.offset, SEEK_SET) != 0 || fread(header, 1, HEADER, w.file) != (size_t)HEADER)
        return "the texture header cannot be read";
    int32_t width, height, offsets[4];
    memcpy(&width, header + 16, 4);
    memcpy(&height, header + 20, 4);
    memcpy(offsets, header + 24, 16);
    width = LittleLong(width);
    height = LittleLong(height);
    if (width <= 0 || height <= 0 || width > 65536 || height > 65536)
        return "its width or height is not between 1 and 65536";
    for (int level = 0; level < 4; level++) {
        int64_t ofs = LittleLong(offsets[level]);
        int64_t bytes = (int64_t)(width >> level) * (height >> level);
        if (ofs < HEADER || ofs + bytes > l.length)
            return "a mip level lies outside the entry";
    }
    return nullptr;
}

static void TEX_InitFromWad(Compile &c, const char *path);
static void AddAnimatingTextures(Compile &c);
static int LoadLump(Compile &c, const char *name, uint8_t *dest);

void WriteMiptex(Compile &c)
{
    std::vector<struct wadfile> &wadfiles = c.wads.files;
    const char *wad = c.map.num_entities > 0 ? ValueForKey(&c.map.entities[0], "wad") : "";
    if (!wad[0] && c.wadarchives.empty()) {
        printf("WARNING: no wadfile specified\n");
        NoteLocatedMessage(c.feedback, c.mapfilename, c.map.num_entities > 0 ? c.map.entities[0].line : 0, 0, -1,
                           "WARNING: no wadfile specified");
        c.bsp.texdatasize = 0;
        return;
    }

    CloseWadFiles(c);
    std::string list = wad;
    size_t pos0 = 0;
    while (pos0 <= list.size()) {
        size_t semi = list.find(';', pos0);
        if (semi == std::string::npos)
            semi = list.size();
        std::string written = list.substr(pos0, semi - pos0);
        pos0 = semi + 1;
        if (written.empty())
            continue;
        std::vector<std::string> tried;
        std::string path = LocateWadFile(c, written, tried);
        if (path.empty()) {
            printf("WARNING: texture archive %s not found\n", written.c_str());
            std::string places;
            for (const std::string &t : tried)
                places += (places.empty() ? "" : ", ") + t;
            PrintEntityLocation(c, &c.map.entities[0], "WARNING: texture archive %s not found; tried %s", written.c_str(),
                                places.c_str());
        } else
            TEX_InitFromWad(c, path.c_str());
    }
    // Archives given on the command line come after the key's, so they
    // serve only the names those lack.
    for (const std::string &path : c.wadarchives)
        TEX_InitFromWad(c, path.c_str());

    AddAnimatingTextures(c);

    int32_t count = LittleLong(c.map.nummiptex);
    memcpy(c.bsp.dtexdata, &count, 4);
    int64_t pos = 4 + 4 * (int64_t)c.map.nummiptex;
    for (int i = 0; i < c.map.nummiptex; i++) {
        int32_t ofs = LittleLong((int32_t)pos);

        char clean[16];
        CleanupName(c.map.miptex[i], clean);
        if (strlen(c.map.miptex[i]) > 15)
            ReportTextureUse(c, i, "WARNING: texture name %s is longer than 15 characters; it is looked up "
                                "as %.16s",
                             c.map.miptex[i], clean);
        int archive, entry;
        int64_t size = 0;
        if (FindWadLump(wadfiles, clean, &archive, &entry) &&
            !BadWadTexture(wadfiles[archive], wadfiles[archive].lumps[entry]))
            size = wadfiles[archive].lumps[entry].length;
        if (pos + size >= MAX_MAP_MIPTEX)
            Error("Textures exceeded MAX_MAP_MIPTEX");

        int length = LoadLump(c, c.map.miptex[i], c.bsp.dtexdata + pos);
        if (length == 0) {
            ofs = LittleLong(-1);
            ReportTextureUse(c, i, "WARNING: texture %s not found", c.map.miptex[i]);
        }
        memcpy(c.bsp.dtexdata + 4 + 4 * i, &ofs, 4);
        pos += length;
    }
    c.bsp.texdatasize = (int)pos;
}

static void TEX_InitFromWad(Compile &c, const char *path)
{
    std::vector<struct wadfile> &wadfiles = c.wads.files;
    struct wadfile w;
    memset(&w.header, 0, sizeof(w.header));
    w.lumps = nullptr;
    w.file = SafeOpenRead(path);
    w.path = path;
    w.length = filelength(w.file);
    // Registered at once, so that a failure below still closes it.
    wadfiles.push_back(w);
    struct wadfile &wf = wadfiles.back();
    struct wadheader &wadinfo = wf.header;
    FILE *texfile = wf.file;
    int texfilelength = wf.length;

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
            texfilelength) {
        int numlumps = wadinfo.numlumps;
        wadinfo.numlumps = 0;
        Error("TEX_InitFromWad: %s: directory of %i entries at offset %i lies outside the file "
              "(%i bytes)",
              path, numlumps, wadinfo.dirofs, texfilelength);
    }
    int numlumps = wadinfo.numlumps;
    wadinfo.numlumps = 0;   // no entry is usable until all have been read

    if (fseek(texfile, wadinfo.dirofs, SEEK_SET) != 0)
        Error("TEX_InitFromWad: %s: seek failed: %s", path, strerror(errno));
    size_t dirsize = (size_t)numlumps * sizeof(struct wadlumpinfo);
    wf.lumps = (struct wadlumpinfo *)SafeMalloc(dirsize);
    SafeRead(texfile, wf.lumps, (int)dirsize);

    for (int i = 0; i < numlumps; i++) {
        struct wadlumpinfo *l = &wf.lumps[i];
        CleanupName(l->name, l->name);
        l->offset = LittleLong(l->offset);
        l->length = LittleLong(l->length);
        if (l->offset < 0 || l->length < 0 || (int64_t)l->offset + l->length > texfilelength)
            Error("TEX_InitFromWad: %s: entry %.16s (offset %i, length %i) lies outside the file "
                  "(%i bytes)",
                  path, l->name, l->offset, l->length, texfilelength);
    }
    wadinfo.numlumps = numlumps;
}

static void AddAnimatingTextures(Compile &c)
{
    int base = c.map.nummiptex;

    for (int i = 0; i < base; i++) {
        if (c.map.miptex[i][0] != '+')
            continue;
        // A name of a single "+" still gets its frame character.
        std::string name = c.map.miptex[i];
        if (name.size() < 2)
            name.resize(2);

        for (int j = 0; j < 20; j++) {
            name[1] = j < 10 ? (char)('0' + j) : (char)('A' + j - 10);
            bool found = false;
            for (const struct wadfile &w : c.wads.files) {
                for (int k = 0; k < w.header.numlumps && !found; k++)
                    found = WadNameEquals(w.lumps[k].name, name.c_str());
                if (found)
                    break;
            }
            if (found)
                FindMiptex(c, name.c_str());
        }
    }

    printf("added %i texture frames\n", c.map.nummiptex - base);
}

static int LoadLump(Compile &c, const char *name, uint8_t *dest)
{
    const std::vector<struct wadfile> &wadfiles = c.wads.files;
    char clean[16];
    CleanupName(name, clean);

    int archive, entry;
    if (!FindWadLump(wadfiles, clean, &archive, &entry)) {
        printf("WARNING: texture %s not found\n", name);
        return 0;
    }
    const struct wadfile &w = wadfiles[archive];
    const struct wadlumpinfo *l = &w.lumps[entry];
    if (const char *why = BadWadTexture(w, *l)) {
        // Copied, it would make a file the game cannot load.
        fflush(stdout);
        fprintf(stderr, "WARNING: texture archive %s: texture %s: %s; it is treated as missing\n",
                w.path.c_str(), name, why);
        return 0;
    }
    if (fseek(w.file, l->offset, SEEK_SET) != 0)
        Error("LoadLump: %s: seek failed: %s", w.path.c_str(), strerror(errno));
    SafeRead(w.file, dest, l->length);
    return l->length;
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
