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
void StartTokenParsing(char *data)
{
    Error("StartTokenParsing: not built yet");
}

bool GetToken(bool crossline)
{
    Error("GetToken: not built yet");
}

void ParseEpair()
{
    Error("ParseEpair: not built yet");
}

bool ParseEntity()
{
    Error("ParseEntity: not built yet");
}

void LoadMapFile(const char *filename)
{
    Error("LoadMapFile: not built yet");
}

void PrintEntity(const struct entity *ent)
{
    Error("PrintEntity: not built yet");
}

const char *ValueForKey(const struct entity *ent, const char *key)
{
    Error("ValueForKey: not built yet");
}

void SetKeyValue(struct entity *ent, const char *key, const char *value)
{
    Error("SetKeyValue: not built yet");
}

void GetVectorForKey(const struct entity *ent, const char *key, vec3 vec)
{
    Error("GetVectorForKey: not built yet");
}

void WriteEntitiesToString()
{
    Error("WriteEntitiesToString: not built yet");
}

void ParseBrush()
{
    Error("ParseBrush: not built yet");
}

int FindMiptex(const char *name)
{
    Error("FindMiptex: not built yet");
}

int FindTexinfo(struct texinfo *t)
{
    Error("FindTexinfo: not built yet");
}

void TextureAxisFromPlane(const struct plane *pln, vec3 xv, vec3 yv)
{
    Error("TextureAxisFromPlane: not built yet");
}

