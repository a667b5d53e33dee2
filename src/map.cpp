// Map input: the tokenizer, entities with their key/value pairs, the entity
// text writer, brush sides and texture projection records.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "bspfile.h"
#include "cmdlib.h"
#include "driver.h"
#include "feedback.h"
#include "hull.h"
#include "map.h"
#include "mathlib.h"
#include "outputlog.h"
#include "run.h"
#include "shared.h"
#include "tooltex.h"

// Point coordinates beyond this magnitude are refused: no level reaches
// that far, and the plane arithmetic would lose its precision.
constexpr double MAX_SIDE_NUMBER = 1e6;

MapTables::MapTables()
{
    // Room for the usual number of entities from the start; the table
    // grows when a map holds more.
    maxentities = 1024;
    entities = (struct entity *)calloc((size_t)maxentities, sizeof(struct entity));
    miptex = (char **)calloc(MAX_MAP_MIPTEXNAMES, sizeof(char *));
    miptexuse = (struct texuse *)calloc(MAX_MAP_MIPTEXNAMES, sizeof(struct texuse));
    if (!entities || !miptex || !miptexuse) {
        free(entities);
        free(miptex);
        free(miptexuse);
        Error("MapTables: out of memory");
    }
}

static void FreeEntityPairs(struct entity *ent);

// The entities with their pairs, the map brushes with their sides and the
// texture names of the map that was read.
MapTables::~MapTables()
{
    for (int i = 0; entities && i < num_entities; i++) {
        FreeEntityPairs(&entities[i]);
        entities[i].brushes = nullptr;
    }
    for (int i = 0; mapbrushes && i < nummapbrushes; i++) {
        struct mapbrush *mb = mapbrushes[i];
        if (!mb)
            continue;
        for (int j = 0; j < mb->numfaces; j++)
            free(mb->faces[j].texname);
        free(mb->faces);
        free(mb);
    }
    free(mapbrushes);   // grown with realloc as brushes are read
    for (int i = 0; miptex && i < nummiptex; i++)
        free(miptex[i]);
    free(entities);
    free(miptex);
    free(miptexuse);
}

static char *CopyString(const char *s)
{
    size_t len = strlen(s);
    char *copy = (char *)SafeMalloc(len + 1);
    memcpy(copy, s, len + 1);
    return copy;
}

// ======================================================================
// Tokenizer
// ======================================================================

// Stops on a byte that has no place in map text: a NUL before the end,
// or a control character other than tab, line feed, form feed and
// carriage return.
static void CheckCharacter(const MapReader &r, const char *p)
{
    unsigned char c = (unsigned char)*p;
    bool bad = c == 0 ? p < r.end : (c < 32 && c != '\t' && c != '\n' && c != '\f' && c != '\r') || c == 127;
    if (bad)
        Error("bad character on line %i", r.line);
}

void StartTokenParsing(Compile &c, MapReader &r, char *data, size_t length)
{
    r.run = &c;
    r.p = data;
    r.end = data + (length == (size_t)-1 ? strlen(data) : length);
    r.line = 1;
    r.token.clear();
}

// Reads the next token into r.token. With crossline false the token must
// stand on the current line; with crossline true line ends, blanks and
// comments before it are skipped, and the end of the text returns false.
bool GetToken(MapReader &r, bool crossline)
{
    for (;;) {
        // skip white space and control characters
        while ((unsigned char)*r.p <= 32) {
            CheckCharacter(r, r.p);
            if (!*r.p) {
                if (!crossline)
                    Error("Line %i is incomplete", r.line);
                return false;
            }
            if (*r.p++ == '\n') {
                if (!crossline)
                    Error("Line %i is incomplete", r.line);
                r.line++;
            }
        }

        if (r.p[0] != '/' || r.p[1] != '/')
            break;

        // a comment runs to the end of its line
        if (!crossline)
            Error("Line %i is incomplete\n", r.line);
        while (*r.p != '\n') {
            CheckCharacter(r, r.p);
            if (!*r.p)
                return false;
            r.p++;
        }
        r.p++;
        r.line++;
    }

    r.token.clear();
    if (*r.p == '"') {
        // quoted token: everything up to the next quote, line ends included
        r.p++;
        while (*r.p != '"') {
            CheckCharacter(r, r.p);
            if (!*r.p)
                Error("EOF inside quoted token");
            if (*r.p == '\n')
                r.line++;
            r.token.push_back(*r.p++);
        }
        r.p++;
    } else {
        while ((unsigned char)*r.p > 32) {
            CheckCharacter(r, r.p);
            r.token.push_back(*r.p++);
        }
    }
    return true;
}

// ======================================================================
// Entities
// ======================================================================

// The current token is the key; the value follows on the same line.
static void ParseEpair(MapReader &r)
{
    struct epair *e = (struct epair *)SafeMalloc(sizeof(struct epair));
    memset(e, 0, sizeof(*e));
    e->next = r.ent->epairs;
    r.ent->epairs = e;

    e->key = CopyString(r.token.c_str());
    GetToken(r, false);
    e->value = CopyString(r.token.c_str());
}

// A fresh zero-filled entity record at the end of the table.
static struct entity *NewEntity(MapTables &m)
{
    int oldmax = m.maxentities;
    GrowTable(m.entities, m.maxentities, m.num_entities + 1);
    if (m.maxentities != oldmax)
        memset(m.entities + oldmax, 0, (size_t)(m.maxentities - oldmax) * sizeof(struct entity));
    struct entity *ent = &m.entities[m.num_entities];
    memset(ent, 0, sizeof(*ent));
    ent->mapnum = m.num_entities;
    m.num_entities++;
    return ent;
}

static void ParseBrush(MapReader &r);

static bool ParseEntity(MapReader &r)
{
    if (!GetToken(r, true))
        return false;

    if (r.token != "{")
        Error("ParseEntity: { not found");

    struct entity *mapent = NewEntity(r.run->map);
    r.ent = mapent;
    mapent->line = r.line;
    r.entitybrushes = 0;

    for (;;) {
        if (!GetToken(r, true))
            Error("ParseEntity: EOF without closing brace");
        if (r.token == "}")
            break;
        if (r.token == "{")
            ParseBrush(r);
        else
            ParseEpair(r);
    }

    GetVectorForKey(mapent, "origin", mapent->origin);
    if (!std::isfinite(mapent->origin[0]) || !std::isfinite(mapent->origin[1]) ||
        !std::isfinite(mapent->origin[2])) {
        PrintEntityLocation(*r.run, mapent, "WARNING: origin \"%s\" is not a finite point, ignored",
                            ValueForKey(mapent, "origin"));
        VectorCopy(vec3_origin, mapent->origin);
    }
    return true;
}

// Every located message prints through here, so the report sees each one;
// a hull's go to its log.
static void PrintLocated(Compile &c, OutputLog &log, int line, int entity, int brush, const char *format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? (size_t)n : 0, '\0');
    if (n > 0)
        vsnprintf(&text[0], (size_t)n + 1, format, args);
    if (!log.held)
        fflush(stdout);
    if (brush >= 0)
        LogPrintf(log, stderr, "%s:%i: entity %i, brush %i: %s\n", c.mapfilename, line, entity, brush, text.c_str());
    else
        LogPrintf(log, stderr, "%s:%i: entity %i: %s\n", c.mapfilename, line, entity, text.c_str());
    LogNote(log, c.feedback, LocatedMessage{c.mapfilename, line, entity, brush, text});
}

void PrintBrushLocation(Compile &c, const struct mapbrush *mb, int line, const char *format, ...)
{
    OutputLog direct;
    va_list argptr;
    va_start(argptr, format);
    PrintLocated(c, direct, line, mb->entitynum, mb->brushnum, format, argptr);
    va_end(argptr);
}

void PrintEntityLocation(Compile &c, const struct entity *ent, const char *format, ...)
{
    OutputLog direct;
    va_list argptr;
    va_start(argptr, format);
    PrintLocated(c, direct, ent->line, ent->mapnum, -1, format, argptr);
    va_end(argptr);
}

void PrintBrushLocation(Hull &h, const struct mapbrush *mb, int line, const char *format, ...)
{
    va_list argptr;
    va_start(argptr, format);
    PrintLocated(*h.run, h.log, line, mb->entitynum, mb->brushnum, format, argptr);
    va_end(argptr);
}

void PrintEntityLocation(Hull &h, const struct entity *ent, const char *format, ...)
{
    va_list argptr;
    va_start(argptr, format);
    PrintLocated(*h.run, h.log, ent->line, ent->mapnum, -1, format, argptr);
    va_end(argptr);
}

static void MergeGroupEntities(Compile &c);

// Parses the whole map text: every entity, then the grouping entities
// merged into the world and the texture projections registered.
void ParseMapText(Compile &c, char *text, size_t length)
{
    MapTables &m = c.map;
    MapReader r;
    StartTokenParsing(c, r, text, length);
    m.num_entities = 0;
    m.nummapbrushes = 0;

    while (ParseEntity(r)) {
    }

    MergeGroupEntities(c);
    ApplyToolBrushes(c);
    RegisterTextures(c);
}

void LoadMapFile(Compile &c, const char *filename)
{
    MapTables &m = c.map;
    void *buf;

    if (strlen(filename) >= sizeof(c.mapfilename))
        Error("File name too long: %s", filename);
    strcpy(c.mapfilename, filename);

    int length = LoadFile(filename, &buf);
    ParseMapText(c, (char *)buf, (size_t)length);

    free(buf);

    qprintf(c, "--- LoadMapFile ---\n");
    qprintf(c, "%s\n", filename);
    qprintf(c, "%5i brushes\n", m.nummapbrushes);
    qprintf(c, "%5i entities\n", m.num_entities);
    qprintf(c, "%5i miptex\n", m.nummiptex);
    qprintf(c, "%5i texinfo\n", c.bsp.numtexinfo);
}

void PrintEntity(const struct entity *ent)
{
    for (const struct epair *ep = ent->epairs; ep; ep = ep->next)
        printf("%20s : %s\n", ep->key, ep->value);
}

void PrintEntity(Hull &h, const struct entity *ent)
{
    for (const struct epair *ep = ent->epairs; ep; ep = ep->next)
        hprintf(h, stdout, "%20s : %s\n", ep->key, ep->value);
}

const char *ValueForKey(const struct entity *ent, const char *key)
{
    for (const struct epair *ep = ent->epairs; ep; ep = ep->next)
        if (!strcmp(ep->key, key))
            return ep->value;
    return "";
}

static bool HasKey(const struct entity *ent, const char *key)
{
    for (const struct epair *ep = ent->epairs; ep; ep = ep->next)
        if (!strcmp(ep->key, key))
            return true;
    return false;
}

void SetKeyValue(struct entity *ent, const char *key, const char *value)
{
    for (struct epair *ep = ent->epairs; ep; ep = ep->next)
        if (!strcmp(ep->key, key)) {
            char *copy = CopyString(value);
            free(ep->value);
            ep->value = copy;
            return;
        }

    struct epair *ep = (struct epair *)SafeMalloc(sizeof(struct epair));
    memset(ep, 0, sizeof(*ep));
    ep->next = ent->epairs;
    ent->epairs = ep;
    ep->key = CopyString(key);
    ep->value = CopyString(value);
}

void GetVectorForKey(const struct entity *ent, const char *key, vec3 vec)
{
    const char *k = ValueForKey(ent, key);
    // components that cannot be read keep their values
    sscanf(k, "%lf %lf %lf", &vec[0], &vec[1], &vec[2]);
}

// Keys an editor keeps for its own grouping and layers; the game has no
// use for them.
static bool IsEditorKey(const char *key)
{
    return !strncmp(key, "_tb_", 4);
}

void WriteEntitiesToString(Compile &c)
{
    MapTables &m = c.map;
    // As long as the entities make it: the lump length is 32-bit.
    std::string text;
    for (int i = 0; i < m.num_entities; i++) {
        const struct epair *ep = m.entities[i].epairs;
        while (ep && IsEditorKey(ep->key))
            ep = ep->next;
        if (!ep)
            continue;   // ent got removed, or holds editor keys only

        text += "{\n";
        for (; ep; ep = ep->next) {
            if (IsEditorKey(ep->key))
                continue;
            text += '"';
            text += ep->key;
            text += "\" \"";
            text += ep->value;
            text += "\"\n";
        }
        text += "}\n";
    }
    SetEntityText(c.bsp, text.data(), text.size());
}

// ======================================================================
// Grouping entities
// ======================================================================

// Entities that editors use to group world brushes.
static bool IsWorldGroup(const char *classname)
{
    return !strcmp(classname, "func_group") || !strcmp(classname, "func_detail") ||
           !strcmp(classname, "func_detail_wall") || !strcmp(classname, "func_detail_fence");
}

// Releases the entity's key/value pairs.
static void FreeEntityPairs(struct entity *ent)
{
    struct epair *next;
    for (struct epair *ep = ent->epairs; ep; ep = next) {
        next = ep->next;
        free(ep->key);
        free(ep->value);
        free(ep);
    }
    ent->epairs = nullptr;
}

// The entity's brushes in map text order (its list runs the other way).
static void AppendBrushesInTextOrder(const struct entity *ent, std::vector<struct mapbrush *> &out)
{
    size_t first = out.size();
    for (struct mapbrush *mb = ent->brushes; mb; mb = mb->next)
        out.push_back(mb);
    std::reverse(out.begin() + (long)first, out.end());
}

// Links brushes given in text order into an entity's list (last first).
static void LinkBrushes(struct entity *ent, const std::vector<struct mapbrush *> &brushes)
{
    ent->brushes = nullptr;
    for (struct mapbrush *mb : brushes) {
        mb->next = ent->brushes;
        ent->brushes = mb;
    }
}

// Merges grouping entities into the world and registers every side's
// texture projection in the merged order.
static void MergeGroupEntities(Compile &c)
{
    MapTables &m = c.map;
    if (m.num_entities == 0)
        return;

    // Layers marked to be left out of the export, by their id.
    std::vector<std::string> omitted;
    for (int i = 1; i < m.num_entities; i++) {
        const struct entity *ent = &m.entities[i];
        if (!strcmp(ValueForKey(ent, "classname"), "func_group") &&
            !strcmp(ValueForKey(ent, "_tb_layer_omit_from_export"), "1") && HasKey(ent, "_tb_id"))
            omitted.push_back(ValueForKey(ent, "_tb_id"));
    }

    // Entities left out with an omitted layer: the layer itself, what its
    // _tb_layer names as one, and what sits in a group left out, groups
    // nesting to any depth.
    std::map<std::string, int> groups;   // _tb_id of a group -> entity
    for (int i = 1; i < m.num_entities; i++) {
        const struct entity *ent = &m.entities[i];
        if (!strcmp(ValueForKey(ent, "classname"), "func_group") &&
            !strcmp(ValueForKey(ent, "_tb_type"), "_tb_group") && HasKey(ent, "_tb_id"))
            groups.emplace(ValueForKey(ent, "_tb_id"), i);
    }
    auto inomitted = [&](const struct entity *ent) {
        if (!strcmp(ValueForKey(ent, "classname"), "func_group") &&
            !strcmp(ValueForKey(ent, "_tb_layer_omit_from_export"), "1"))
            return true;
        if (HasKey(ent, "_tb_layer"))
            for (const std::string &id : omitted)
                if (id == ValueForKey(ent, "_tb_layer"))
                    return true;
        return false;
    };
    // 1: left out, 0: kept, -1: not decided yet
    std::vector<signed char> leftout((size_t)m.num_entities, -1);
    for (int i = 1; i < m.num_entities; i++) {
        // Follow the chain of enclosing groups up to a decided entity, one
        // in an omitted layer, the outermost group or a loop.
        std::vector<int> chain;
        int at = i;
        signed char result = 0;
        for (;;) {
            if (leftout[(size_t)at] >= 0) {
                result = leftout[(size_t)at];
                break;
            }
            if (std::find(chain.begin(), chain.end(), at) != chain.end())
                break;   // groups in a loop: none is left out by the others
            chain.push_back(at);
            if (inomitted(&m.entities[at])) {
                result = 1;
                break;
            }
            if (!HasKey(&m.entities[at], "_tb_group"))
                break;
            auto g = groups.find(ValueForKey(&m.entities[at], "_tb_group"));
            if (g == groups.end())
                break;
            at = g->second;
        }
        for (int k : chain)
            leftout[(size_t)k] = result;
    }

    std::vector<struct entity> kept;
    std::vector<struct mapbrush *> world;
    std::vector<struct mapbrush *> illusionary;
    const struct entity *firstillusionary = nullptr;
    AppendBrushesInTextOrder(&m.entities[0], world);
    kept.push_back(m.entities[0]);

    for (int i = 1; i < m.num_entities; i++) {
        struct entity *ent = &m.entities[i];
        const char *classname = ValueForKey(ent, "classname");

        if (leftout[(size_t)i] == 1) {
            FreeEntityPairs(ent);
        } else if (IsWorldGroup(classname)) {
            AppendBrushesInTextOrder(ent, world);
            FreeEntityPairs(ent);
        } else if (!strcmp(classname, "func_detail_illusionary")) {
            if (!firstillusionary && ent->brushes)
                firstillusionary = ent;
            AppendBrushesInTextOrder(ent, illusionary);
            FreeEntityPairs(ent);
        } else {
            kept.push_back(*ent);
        }
    }

    if (kept.size() == (size_t)m.num_entities)
        return;   // nothing was grouped

    LinkBrushes(&kept[0], world);
    if (!illusionary.empty()) {
        struct entity ill;
        memset(&ill, 0, sizeof(ill));
        ill.line = firstillusionary->line;
        ill.mapnum = firstillusionary->mapnum;
        LinkBrushes(&ill, illusionary);
        kept.push_back(ill);
        SetKeyValue(&kept.back(), "classname", "func_illusionary");
    }

    for (size_t i = 0; i < kept.size(); i++)
        m.entities[i] = kept[i];
    m.num_entities = (int)kept.size();

    // The brush table in the order of the merged map, without dropped brushes.
    int n = 0;
    for (int i = 0; i < m.num_entities; i++) {
        std::vector<struct mapbrush *> list;
        AppendBrushesInTextOrder(&m.entities[i], list);
        for (struct mapbrush *mb : list)
            m.mapbrushes[n++] = mb;
    }
    for (int i = n; i < m.nummapbrushes; i++)
        m.mapbrushes[i] = nullptr;
    m.nummapbrushes = n;
}

// The texture projections of the table looked up by value while the sides
// are registered.
//
// FindTexinfo returns the lowest entry with the same texture number and
// flags and whose eight axis values each compare equal (==) to the
// projection's, or appends the projection. Two floats compare equal
// exactly when neither is NaN and their bits are the same once -0 is taken
// as +0; so the key of an entry is its ten fields with -0 made +0, and two
// projections without NaN match exactly when their keys are the same. An
// entry with a NaN value never matches (it is not indexed), and a
// projection with one matches nothing and is appended, as by the scan.
// Entries are only appended and never change, and each key keeps the first
// index stored under it: the lowest matching one, which the scan from 0
// upward returns.
using TexinfoKey = FloatKey<10>;
using TexinfoKeyHash = FloatKeyHash<10>;
using TexinfoIndex = std::unordered_map<TexinfoKey, int, TexinfoKeyHash>;

// False for a projection with a NaN value.
static bool KeyOfTexinfo(const struct texinfo *t, TexinfoKey *key)
{
    for (int j = 0; j < 8; j++) {
        float v = t->vecs[j / 4][j % 4];
        if (std::isnan(v))
            return false;
        float c = v == 0 ? 0.0f : v;
        memcpy(&key->bits[j], &c, sizeof(float));
    }
    memcpy(&key->bits[8], &t->miptex, sizeof(int32_t));
    memcpy(&key->bits[9], &t->flags, sizeof(int32_t));
    return true;
}

// FindTexinfo through the index, which it keeps up to date.
static int FindIndexedTexinfo(Compile &c, TexinfoIndex &index, struct texinfo *t)
{
    BspFile &b = c.bsp;
    const MapTables &m = c.map;
    // sky and liquid surfaces are never subdivided
    const char *name = m.miptex[t->miptex];
    if (name[0] == '*' || !Tv_strncasecmp(name, "sky", 3))
        t->flags |= TEXFLAG_SKY_LIQUID;

    TexinfoKey key;
    bool keyed = KeyOfTexinfo(t, &key);
    if (keyed) {
        auto it = index.find(key);
        if (it != index.end())
            return it->second;
    }
    int i = b.numtexinfo;
    if (b.numtexinfo == LumpLimit(b, LUMP_TEXINFO))
        LumpLimitError(b, LUMP_TEXINFO, "numtexinfo == MAX_MAP_TEXINFO");
    GrowTexinfo(b, i);
    b.texinfo[i] = *t;
    b.numtexinfo++;
    if (keyed)
        index.emplace(key, i);
    return i;
}

void RegisterTextures(Compile &c)
{
    BspFile &b = c.bsp;
    MapTables &m = c.map;
    TexinfoIndex index;
    for (int i = 0; i < b.numtexinfo; i++) {
        TexinfoKey key;
        if (KeyOfTexinfo(&b.texinfo[i], &key))
            index.emplace(key, i);
    }
    for (int i = 0; i < m.num_entities; i++) {
        std::vector<struct mapbrush *> list;
        AppendBrushesInTextOrder(&m.entities[i], list);
        for (struct mapbrush *mb : list) {
            for (int j = 0; j < mb->numfaces; j++) {
                struct mapface *side = &mb->faces[j];
                int before = m.nummiptex;
                side->tex.miptex = FindMiptex(c, side->texname);
                if (m.nummiptex != before) {
                    m.miptexuse[side->tex.miptex].line = side->line;
                    m.miptexuse[side->tex.miptex].entitynum = mb->entitynum;
                    m.miptexuse[side->tex.miptex].brushnum = mb->brushnum;
                }
                side->texinfo = FindIndexedTexinfo(c, index, &side->tex);
            }
        }
    }
}

// ======================================================================
// Brushes and texture projection
// ======================================================================

static const vec3 baseaxis[18] = {
    {0, 0, 1}, {1, 0, 0}, {0, -1, 0},    // floor
    {0, 0, -1}, {1, 0, 0}, {0, -1, 0},   // ceiling
    {1, 0, 0}, {0, 1, 0}, {0, 0, -1},    // west wall
    {-1, 0, 0}, {0, 1, 0}, {0, 0, -1},   // east wall
    {0, 1, 0}, {1, 0, 0}, {0, 0, -1},    // south wall
    {0, -1, 0}, {1, 0, 0}, {0, 0, -1},   // north wall
};

void TextureAxisFromPlane(const struct plane *pln, vec3 xv, vec3 yv)
{
    float best = 0;
    int bestaxis = 0;

    for (int i = 0; i < 6; i++) {
        double dot = DotProduct(pln->normal, baseaxis[i * 3]);
        if (dot > best) {
            best = (float)dot;
            bestaxis = i;
        }
    }

    VectorCopy(baseaxis[bestaxis * 3 + 1], xv);
    VectorCopy(baseaxis[bestaxis * 3 + 2], yv);
}

int FindMiptex(Compile &c, const char *name)
{
    MapTables &m = c.map;
    int i;
    for (i = 0; i < m.nummiptex; i++)
        if (!strcmp(name, m.miptex[i]))
            return i;
    if (m.nummiptex == MAX_MAP_MIPTEXNAMES)
        Error("nummiptex == MAX_MAP_TEXINFO");
    m.miptex[i] = CopyString(name);
    m.miptexuse[i].line = -1;
    m.nummiptex++;
    return i;
}

int FindTexinfo(Compile &c, struct texinfo *t)
{
    MapTables &m = c.map;
    BspFile &b = c.bsp;
    // sky and liquid surfaces are never subdivided
    const char *name = m.miptex[t->miptex];
    if (name[0] == '*' || !Tv_strncasecmp(name, "sky", 3))
        t->flags |= TEXFLAG_SKY_LIQUID;

    int i;
    for (i = 0; i < b.numtexinfo; i++) {
        const struct texinfo *tex = &b.texinfo[i];
        if (t->miptex != tex->miptex)
            continue;
        if (t->flags != tex->flags)
            continue;
        int j;
        for (j = 0; j < 8; j++)
            if (t->vecs[j / 4][j % 4] != tex->vecs[j / 4][j % 4])
                break;
        if (j != 8)
            continue;
        return i;
    }

    if (b.numtexinfo == LumpLimit(b, LUMP_TEXINFO))
        LumpLimitError(b, LUMP_TEXINFO, "numtexinfo == MAX_MAP_TEXINFO");
    GrowTexinfo(b, i);
    b.texinfo[i] = *t;
    b.numtexinfo++;
    return i;
}

// Refuses a projection that the file cannot hold: a scale so small that
// the divided axes overflow.
static void CheckProjection(const MapReader &r, const struct texinfo *tx)
{
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 4; j++)
            if (!std::isfinite(tx->vecs[i][j])) {
                PrintBrushLocation(*r.run, r.brush, r.line, "Bad texture scale");
                Error("Bad texture scale on line %i", r.line);
            }
}

// The texture projection of a side in the editor's convention: the axes
// of the nearest base plane, rotated, scaled and shifted. The texture
// index is left for RegisterTextures.
static void MakeSideTexinfo(const MapReader &r, const struct plane *pl, const float shift[2], float rotate, float scale[2],
                            struct texinfo *out)
{
    struct texinfo tx;
    vec3 vecs[2];
    float sinv, cosv;

    memset(&tx, 0, sizeof(tx));

    TextureAxisFromPlane(pl, vecs[0], vecs[1]);

    if (!scale[0])
        scale[0] = 1;
    if (!scale[1])
        scale[1] = 1;

    // rotate axis
    if (rotate == 0) {
        sinv = 0;
        cosv = 1;
    } else if (rotate == 90) {
        sinv = 1;
        cosv = 0;
    } else if (rotate == 180) {
        sinv = 0;
        cosv = -1;
    } else if (rotate == 270) {
        sinv = -1;
        cosv = 0;
    } else {
        double ang = rotate / 180 * 3.141592653589793;
        sinv = (float)sin(ang);
        cosv = (float)cos(ang);
    }

    int sv, tv;
    if (vecs[0][0])
        sv = 0;
    else if (vecs[0][1])
        sv = 1;
    else
        sv = 2;

    if (vecs[1][0])
        tv = 0;
    else if (vecs[1][1])
        tv = 1;
    else
        tv = 2;

    for (int i = 0; i < 2; i++) {
        float ns = (float)(cosv * vecs[i][sv] - sinv * vecs[i][tv]);
        float nt = (float)(sinv * vecs[i][sv] + cosv * vecs[i][tv]);
        vecs[i][sv] = ns;
        vecs[i][tv] = nt;
    }

    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 3; j++)
            tx.vecs[i][j] = (float)(vecs[i][j] / scale[i]);

    tx.vecs[0][3] = shift[0];
    tx.vecs[1][3] = shift[1];
    CheckProjection(r, &tx);
    *out = tx;
}

// The projection of a side written with its own texture axes: each axis
// divided by its scale, the offsets as written. The rotation is already
// in the axes.
static void MakeAxisTexinfo(const MapReader &r, const double axes[2][4], float scale[2], struct texinfo *out)
{
    struct texinfo tx;
    memset(&tx, 0, sizeof(tx));

    if (!scale[0])
        scale[0] = 1;
    if (!scale[1])
        scale[1] = 1;

    for (int i = 0; i < 2; i++) {
        for (int j = 0; j < 3; j++)
            tx.vecs[i][j] = (float)(axes[i][j] / scale[i]);
        tx.vecs[i][3] = (float)axes[i][3];
    }
    CheckProjection(r, &tx);
    *out = tx;
}

// Room for one more entry in mapbrushes; the table grows without limit.
static void GrowMapBrushes(MapTables &m)
{
    if ((size_t)m.nummapbrushes < m.mapbrushroom)
        return;

    size_t newcapacity = m.mapbrushroom ? m.mapbrushroom * 2 : 1024;
    size_t bytes = newcapacity * sizeof(struct mapbrush *);
    struct mapbrush **grown = (struct mapbrush **)realloc(m.mapbrushes, bytes);
    if (!grown)
        Error("Malloc failure for %lu bytes", (unsigned long)bytes);
    m.mapbrushes = grown;
    m.mapbrushroom = newcapacity;
}


[[noreturn]] static void ParseError(const MapReader &r, const char *message)
{
    PrintBrushLocation(*r.run, r.brush, r.line, "%s", message);
    Error("%s", message);
}

// A number of a brush side (the current token, read as v) that is not
// finite, or one so large that no map can mean it, stops the run.
static void CheckSideNumber(const MapReader &r, double v, double limit)
{
    if (!std::isfinite(v) || v > limit || v < -limit) {
        PrintBrushLocation(*r.run, r.brush, r.line, "bad number \"%s\"", r.token.c_str());
        Error("bad number on line %i", r.line);
    }
}

bool PlainDecimal(const char *token, double *v)
{
    // Powers of ten held exactly by a double.
    static const double tens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char *p = token;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    uint64_t m = 0;
    int digits = 0, fraction = 0;
    bool point = false;
    for (; *p; p++) {
        if (*p >= '0' && *p <= '9') {
            if (m || *p != '0')
                digits++;
            m = m * 10 + (uint64_t)(*p - '0');
            if (point)
                fraction++;
            if (digits > 15 || fraction > 22)
                return false;
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (p == token + (negative || *token == '+') + (point ? 1 : 0))
        return false;   // no digit
    // m < 10^15 < 2^53 and 10^fraction are exact, and one division rounds
    // once, correctly, as strtod does; the sign is exact.
    double x = (double)m / tens[fraction];
    *v = negative ? -x : x;
    return true;
}

// The current token read as a number: the whole token must be one.
static double TokenNumber(const MapReader &r)
{
    const char *token = r.token.c_str();
    double fast;
    if (PlainDecimal(token, &fast))
        return fast;
    char *end;
    double v = strtod(token, &end);
    if (end == token || *end) {
        // A bracket where a number belongs: the group is cut short.
        if (!strcmp(token, "(") || !strcmp(token, ")") || !strcmp(token, "[") || !strcmp(token, "]"))
            ParseError(r, "parsing brush");
        PrintBrushLocation(*r.run, r.brush, r.line, "bad number \"%s\"", token);
        Error("bad number on line %i", r.line);
    }
    return v;
}

// The current token as a side number; a zero is always +0.
static double SideNumber(const MapReader &r, double limit)
{
    double v = TokenNumber(r);
    CheckSideNumber(r, v, limit);
    if (v == 0)
        v = 0;
    return v;
}

// Reads the next token on the line as a side number.
static double ReadSideNumber(MapReader &r, double limit)
{
    GetToken(r, false);
    return SideNumber(r, limit);
}

// Reads "[ x y z offset ]" of a side with texture axes; the "[" is the
// current token when opened is set.
static void ReadAxisGroup(MapReader &r, double axis[4], bool opened)
{
    if (!opened)
        GetToken(r, false);
    if (r.token != "[")
        ParseError(r, "parsing brush");
    for (int i = 0; i < 3; i++) {
        GetToken(r, false);
        // components keep the sign of a zero
        axis[i] = TokenNumber(r);
        CheckSideNumber(r, axis[i], HUGE_VAL);
    }
    axis[3] = ReadSideNumber(r, HUGE_VAL);
    GetToken(r, false);
    if (r.token != "]")
        ParseError(r, "parsing brush");
}

static void AddMapFace(struct mapbrush *b)
{
    GrowTable(b->faces, b->maxfaces, b->numfaces + 1);
    memset(&b->faces[b->numfaces], 0, sizeof(struct mapface));
    b->numfaces++;
}

static void ParseBrush(MapReader &r)
{
    MapTables &m = r.run->map;
    vec3 planepts[3];
    float shift[2] = {0, 0}, rotate, scale[2];
    double axes[2][4];

    GrowMapBrushes(r.run->map);
    struct mapbrush *b = (struct mapbrush *)SafeMalloc(sizeof(struct mapbrush));
    memset(b, 0, sizeof(*b));
    m.mapbrushes[m.nummapbrushes] = b;
    m.nummapbrushes++;
    b->numfaces = 0;
    b->next = r.ent->brushes;
    r.ent->brushes = b;
    b->line = r.line;
    b->entitynum = r.ent->mapnum;
    b->brushnum = r.entitybrushes++;
    r.brush = b;

    for (;;) {
        if (!GetToken(r, true))
            break;
        if (r.token == "}")
            break;
        int parseline = r.line;

        // the three points of the plane
        for (int i = 0; i < 3; i++) {
            if (i != 0 && !GetToken(r, true))
                ParseError(r, "parsing brush");
            if (r.token != "(")
                ParseError(r, "parsing brush");
            for (int j = 0; j < 3; j++)
                planepts[i][j] = ReadSideNumber(r, MAX_SIDE_NUMBER);
            GetToken(r, false);
            if (r.token != ")")
                ParseError(r, "parsing brush");
        }

        // the texture definition: offsets, rotation and scales, or the
        // texture axes in brackets, then rotation and scales
        GetToken(r, false);
        char *texname = CopyString(r.token.c_str());
        GetToken(r, false);
        bool axisform = r.token == "[";
        if (axisform) {
            ReadAxisGroup(r, axes[0], true);
            ReadAxisGroup(r, axes[1], false);
            rotate = (float)ReadSideNumber(r, HUGE_VAL);
        } else {
            shift[0] = (float)SideNumber(r, HUGE_VAL);
            if (shift[0] == 0)
                shift[0] = 0;
            shift[1] = (float)ReadSideNumber(r, HUGE_VAL);
            rotate = (float)ReadSideNumber(r, HUGE_VAL);
        }
        for (int i = 0; i < 2; i++) {
            GetToken(r, false);
            scale[i] = (float)TokenNumber(r);
            CheckSideNumber(r, scale[i], HUGE_VAL);
        }

        // three points on a plane already kept make a duplicate plane,
        // in either orientation
        int k;
        for (k = 0; k < b->numfaces; k++) {
            const struct plane *pl = &b->faces[k].plane;
            int i;
            for (i = 0; i < 3; i++) {
                double d = DotProduct(planepts[i], pl->normal) - pl->dist;
                if (d < -ON_EPSILON || d > ON_EPSILON)
                    break;
            }
            if (i == 3)
                break;
        }
        if (k < b->numfaces) {
            printf("WARNING: brush with duplicate plane\n");
            PrintBrushLocation(*r.run, b, parseline, "WARNING: brush with duplicate plane");
            free(texname);
            continue;
        }

        // convert to a normal and distance
        vec3 t1, t2, t3;
        struct plane pl;
        memset(&pl, 0, sizeof(pl));
        for (int j = 0; j < 3; j++) {
            t1[j] = planepts[0][j] - planepts[1][j];
            t2[j] = planepts[2][j] - planepts[1][j];
            t3[j] = planepts[1][j];
        }
        CrossProduct(t1, t2, pl.normal);
        if (VectorCompare(pl.normal, vec3_origin)) {
            printf("WARNING: brush plane with no normal\n");
            PrintBrushLocation(*r.run, b, parseline, "WARNING: brush plane with no normal");
            free(texname);
            continue;
        }

        VectorNormalize(pl.normal);
        pl.dist = DotProduct(t3, pl.normal);

        AddMapFace(b);
        struct mapface *f = &b->faces[b->numfaces - 1];
        f->plane = pl;
        f->line = parseline;
        f->texname = texname;
        if (axisform)
            MakeAxisTexinfo(r, axes, scale, &f->tex);
        else
            MakeSideTexinfo(r, &f->plane, shift, rotate, scale, &f->tex);
    }

    // The sides stay with the map for the whole run: the table gives back
    // the room its doubling left over.
    if (b->numfaces > 0 && b->numfaces < b->maxfaces) {
        struct mapface *fit = (struct mapface *)realloc(b->faces, sizeof(struct mapface) * (size_t)b->numfaces);
        if (fit) {
            b->faces = fit;
            b->maxfaces = b->numfaces;
        }
    }
}
