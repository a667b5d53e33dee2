// Map input: the tokenizer, entities with their key/value pairs, the entity
// text writer, brush sides and texture projection records.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "compile.h"

char *script_p;
int scriptline;
char token[MAX_TEXNAME];

struct entity *entities;   // MAX_MAP_ENTITIES records
int num_entities;
struct entity *mapent;

struct mapbrush **mapbrushes;   // grows as brushes are read, text order
int nummapbrushes;

char (*miptex)[MAX_TEXNAME];   // MAX_MAP_MIPTEXNAMES names
int nummiptex;

// Distance within which a point counts as lying on a plane.
constexpr double ON_EPSILON = 0.01;

// ======================================================================
// Tokenizer
// ======================================================================

void StartTokenParsing(char *data)
{
    script_p = data;
    scriptline = 1;
}

// Reads the next token into `token`. With crossline false the token must
// stand on the current line; with crossline true line ends, blanks and
// comments before it are skipped, and the end of the text returns false.
bool GetToken(bool crossline)
{
    for (;;) {
        // skip white space and control characters
        while ((unsigned char)*script_p <= 32) {
            if (!*script_p) {
                if (!crossline)
                    Error("Line %i is incomplete", scriptline);
                return false;
            }
            if (*script_p++ == '\n') {
                if (!crossline)
                    Error("Line %i is incomplete", scriptline);
                scriptline++;
            }
        }

        if (script_p[0] != '/' || script_p[1] != '/')
            break;

        // a comment runs to the end of its line
        if (!crossline)
            Error("Line %i is incomplete\n", scriptline);
        while (*script_p != '\n') {
            if (!*script_p)
                return false;
            script_p++;
        }
        script_p++;
        scriptline++;
    }

    int length = 0;
    if (*script_p == '"') {
        // quoted token: everything up to the next quote, line ends included
        script_p++;
        while (*script_p != '"') {
            if (!*script_p)
                Error("EOF inside quoted token");
            if (*script_p == '\n')
                scriptline++;
            token[length++] = *script_p++;
            if (length == MAX_TEXNAME)
                Error("Token too large on line %i", scriptline);
        }
        script_p++;
    } else {
        while ((unsigned char)*script_p > 32) {
            token[length++] = *script_p++;
            if (length == MAX_TEXNAME)
                Error("Token too large on line %i", scriptline);
        }
    }

    token[length] = 0;
    return true;
}

// ======================================================================
// Entities
// ======================================================================

// The current token is the key; the value follows on the same line.
void ParseEpair()
{
    struct epair *e = (struct epair *)SafeMalloc(sizeof(struct epair));
    memset(e, 0, sizeof(*e));
    e->next = mapent->epairs;
    mapent->epairs = e;

    if (strlen(token) >= MAX_KEY - 1)
        Error("ParseEpar: token too long");
    strcpy(e->key, token);
    GetToken(false);
    if (strlen(token) >= MAX_VALUE - 1)
        Error("ParseEpar: token too long");
    strcpy(e->value, token);
}

bool ParseEntity()
{
    if (!GetToken(true))
        return false;

    if (strcmp(token, "{"))
        Error("ParseEntity: { not found");

    if (num_entities == MAX_MAP_ENTITIES)
        Error("num_entities == MAX_MAP_ENTITIES");
    mapent = &entities[num_entities];
    num_entities++;

    for (;;) {
        if (!GetToken(true))
            Error("ParseEntity: EOF without closing brace");
        if (!strcmp(token, "}"))
            break;
        if (!strcmp(token, "{"))
            ParseBrush();
        else
            ParseEpair();
    }

    GetVectorForKey(mapent, "origin", mapent->origin);
    return true;
}

void LoadMapFile(const char *filename)
{
    void *buf;

    LoadFile(filename, &buf);
    StartTokenParsing((char *)buf);
    num_entities = 0;

    while (ParseEntity()) {
    }

    SafeFree(buf);

    qprintf("--- LoadMapFile ---\n");
    qprintf("%s\n", filename);
    qprintf("%5i brushes\n", nummapbrushes);
    qprintf("%5i entities\n", num_entities);
    qprintf("%5i miptex\n", nummiptex);
    qprintf("%5i texinfo\n", numtexinfo);
}

void PrintEntity(const struct entity *ent)
{
    for (const struct epair *ep = ent->epairs; ep; ep = ep->next)
        printf("%20s : %s\n", ep->key, ep->value);
}

const char *ValueForKey(const struct entity *ent, const char *key)
{
    for (const struct epair *ep = ent->epairs; ep; ep = ep->next)
        if (!strcmp(ep->key, key))
            return ep->value;
    return "";
}

void SetKeyValue(struct entity *ent, const char *key, const char *value)
{
    // the fixed buffers of a pair must hold both strings
    if (strlen(key) >= MAX_KEY || strlen(value) >= MAX_VALUE)
        Error("SetKeyValue: key or value too long");

    for (struct epair *ep = ent->epairs; ep; ep = ep->next)
        if (!strcmp(ep->key, key)) {
            strcpy(ep->value, value);
            return;
        }

    struct epair *ep = (struct epair *)SafeMalloc(sizeof(struct epair));
    memset(ep, 0, sizeof(*ep));
    ep->next = ent->epairs;
    ent->epairs = ep;
    strcpy(ep->key, key);
    strcpy(ep->value, value);
}

void GetVectorForKey(const struct entity *ent, const char *key, vec3 vec)
{
    const char *k = ValueForKey(ent, key);
    // components that cannot be read keep their values
    sscanf(k, "%lf %lf %lf", &vec[0], &vec[1], &vec[2]);
}

// Appends len bytes to the entity text at *end. The text may hold at most
// MAX_MAP_ENTSTRING characters; the buffer has one more byte for the zero.
static void AppendEntityText(char **end, const char *text, size_t len)
{
    if ((size_t)(*end - dentdata) + len > (size_t)MAX_MAP_ENTSTRING)
        Error("Entity text too long");
    memcpy(*end, text, len);
    *end += len;
    **end = 0;
}

void WriteEntitiesToString()
{
    char *end = dentdata;
    *end = 0;

    for (int i = 0; i < num_entities; i++) {
        const struct epair *ep = entities[i].epairs;
        if (!ep)
            continue;   // ent got removed

        AppendEntityText(&end, "{\n", 2);
        for (; ep; ep = ep->next) {
            char line[MAX_KEY + MAX_VALUE + 8];
            int len = snprintf(line, sizeof(line), "\"%s\" \"%s\"\n", ep->key, ep->value);
            AppendEntityText(&end, line, (size_t)len);
        }
        AppendEntityText(&end, "}\n", 2);
    }

    entdatasize = (int)(end - dentdata) + 1;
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

int FindMiptex(const char *name)
{
    int i;
    for (i = 0; i < nummiptex; i++)
        if (!strcmp(name, miptex[i]))
            return i;
    if (nummiptex == MAX_MAP_MIPTEXNAMES)
        Error("nummiptex == MAX_MAP_TEXINFO");
    if (strlen(name) >= (size_t)MAX_TEXNAME)
        Error("FindMiptex: texture name too long");
    strcpy(miptex[i], name);
    nummiptex++;
    return i;
}

int FindTexinfo(struct texinfo *t)
{
    // sky and liquid surfaces are never subdivided
    const char *name = miptex[t->miptex];
    if (name[0] == '*' || !Tv_strncasecmp(name, "sky", 3))
        t->flags |= TEXFLAG_SKY_LIQUID;

    int i;
    for (i = 0; i < numtexinfo; i++) {
        const struct texinfo *tex = &texinfo[i];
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

    if (numtexinfo == MAX_MAP_TEXINFO)
        Error("numtexinfo == MAX_MAP_TEXINFO");
    texinfo[i] = *t;
    numtexinfo++;
    return i;
}

// Builds the texture projection of a side in the editor's convention: the
// axes of the nearest base plane, rotated, scaled and shifted.
static int MakeSideTexinfo(const struct plane *pl, const char *texname, const float shift[2],
                           float rotate, float scale[2])
{
    struct texinfo tx;
    vec3 vecs[2];
    float sinv, cosv;

    memset(&tx, 0, sizeof(tx));
    tx.miptex = FindMiptex(texname);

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

    // A scale that is not a number or is infinite, or one so small that the
    // divided axes overflow, leaves no usable projection for the file.
    bool finite = std::isfinite(scale[0]) && std::isfinite(scale[1]);
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 3; j++)
            finite = finite && std::isfinite(tx.vecs[i][j]);
    if (!finite)
        Error("Bad texture scale on line %i", scriptline);

    tx.vecs[0][3] = shift[0];
    tx.vecs[1][3] = shift[1];

    return FindTexinfo(&tx);
}

// Room for one more entry in mapbrushes; the table grows without limit.
static void GrowMapBrushes()
{
    static struct mapbrush **table;   // the array the capacity below belongs to
    static size_t capacity;

    if (mapbrushes != table)
        capacity = 0;   // a fresh table was installed
    if ((size_t)nummapbrushes < capacity)
        return;

    size_t newcapacity = capacity ? capacity * 2 : 1024;
    size_t bytes = newcapacity * sizeof(struct mapbrush *);
    struct mapbrush **grown = (struct mapbrush **)realloc(capacity ? mapbrushes : nullptr, bytes);
    if (!grown)
        Error("Malloc failure for %lu bytes", (unsigned long)bytes);
    mapbrushes = table = grown;
    capacity = newcapacity;
}

void ParseBrush()
{
    vec3 planepts[3];
    char texname[MAX_TEXNAME];
    float shift[2], rotate, scale[2];

    GrowMapBrushes();
    struct mapbrush *b = (struct mapbrush *)SafeMalloc(sizeof(struct mapbrush));
    memset(b, 0, sizeof(*b));
    mapbrushes[nummapbrushes] = b;
    nummapbrushes++;
    b->numfaces = 0;
    b->next = mapent->brushes;
    mapent->brushes = b;

    for (;;) {
        if (!GetToken(true))
            break;
        if (!strcmp(token, "}"))
            break;

        // the three points of the plane
        for (int i = 0; i < 3; i++) {
            if (i != 0 && !GetToken(true))
                Error("parsing brush");
            if (strcmp(token, "("))
                Error("parsing brush");
            for (int j = 0; j < 3; j++) {
                GetToken(false);
                planepts[i][j] = atoi(token);
            }
            GetToken(false);
            if (strcmp(token, ")"))
                Error("parsing brush");
        }

        // the texture definition
        GetToken(false);
        strcpy(texname, token);
        GetToken(false);
        shift[0] = atoi(token);
        GetToken(false);
        shift[1] = atoi(token);
        GetToken(false);
        rotate = atoi(token);
        GetToken(false);
        scale[0] = strtod(token, nullptr);
        GetToken(false);
        scale[1] = strtod(token, nullptr);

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
            continue;
        }

        if (b->numfaces == MAX_FACES)
            Error("numfaces == MAX_FACES");

        VectorNormalize(pl.normal);
        pl.dist = DotProduct(t3, pl.normal);

        struct mapface *f = &b->faces[b->numfaces];
        b->numfaces++;
        f->plane = pl;
        f->texinfo = MakeSideTexinfo(&f->plane, texname, shift, rotate, scale);
    }
}
