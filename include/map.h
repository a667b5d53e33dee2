// The map: its records, the tokenizer, entities, brush sides and texture
// projection (map.cpp).
#pragma once

#include <cstddef>
#include <string>

#include "bspfile.h"
#include "shared.h"

struct Compile;

// Map records (map).
struct mapface {
    struct plane plane;
    int texinfo;
    int line;   // line of the side in the map text
    // The projection as read, without its texture index; it is registered
    // in the texinfo table once the map has been merged.
    struct texinfo tex;
    char *texname;
};

struct mapbrush {
    struct mapbrush *next;
    int numfaces;
    int maxfaces;
    struct mapface *faces;
    // Where the brush stands in the map text: the line of its "{", the
    // entity and the brush within it, counted from 0 in map order.
    int line;
    int entitynum;
    int brushnum;
};

struct epair {
    struct epair *next;
    char *key;
    char *value;
};

struct entity {
    vec3 origin;
    struct mapbrush *brushes;
    struct epair *epairs;
    int line;   // line of the entity's opening brace
    int mapnum;   // number of the entity in map order
    // 0: not yet known; 1: some brush builds faces; -1: no brush does
    int buildable;
};

// The map text being read: the tokenizer's place, the token last read, and
// the entity and brush being parsed, for the location of messages.
struct MapReader {
    char *p = nullptr;         // the next character
    const char *end = nullptr; // a NUL byte before it is a character of the text
    int line = 0;
    std::string token;
    Compile *run = nullptr;    // the compile the map is read for, for messages
    struct entity *ent = nullptr;
    int entitybrushes = 0;     // brushes read so far into ent
    struct mapbrush *brush = nullptr;
};

// length: of the text, NUL bytes included; by default up to the first NUL.
void StartTokenParsing(Compile &c, MapReader &r, char *data, size_t length = (size_t)-1);
// Parses a whole map text as LoadMapFile does, without the summary.
void ParseMapText(Compile &c, char *text, size_t length = (size_t)-1);
bool GetToken(MapReader &r, bool crossline);
// A token of an optional sign, digits and at most one point, with at most
// 15 significant digits and 22 after the point, read as strtod reads it
// (the same value, made without its general search); false for any other
// token, which is left to strtod.
bool PlainDecimal(const char *token, double *v);
void LoadMapFile(Compile &c, const char *filename);
void PrintEntity(const struct entity *ent);
void PrintEntity(struct Hull &h, const struct entity *ent);
const char *ValueForKey(const struct entity *ent, const char *key);
void SetKeyValue(struct entity *ent, const char *key, const char *value);
void GetVectorForKey(const struct entity *ent, const char *key, vec3 vec);
void WriteEntitiesToString(Compile &c);

void RegisterTextures(Compile &c);
// "FILE:LINE: entity E, brush B: " for messages on standard error.
void PrintBrushLocation(Compile &c, const struct mapbrush *mb, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void PrintEntityLocation(Compile &c, const struct entity *ent, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// The same, in the log of the hull being built.
void PrintBrushLocation(struct Hull &h, const struct mapbrush *mb, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void PrintEntityLocation(struct Hull &h, const struct entity *ent, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int FindMiptex(Compile &c, const char *name);
int FindTexinfo(Compile &c, struct texinfo *t);
void TextureAxisFromPlane(const struct plane *pln, vec3 xv, vec3 yv);
