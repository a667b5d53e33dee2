// Reading finished BSP files from outside the compiler: the decoded lumps,
// the structural checker, the texture and entity views, and the renderer
// of level pictures. Used by torvex-info, torvex-view and the tests; the
// compiler itself does not link it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bspfile.h"

// A BSP file decoded into one array per lump, in host order. The records
// are the wide in-memory records of bspfile.h whichever the file's format
// (version 29 or BSP2); hdr.version tells which it was.
struct BspData {
    dheader hdr;
    std::vector<uint8_t> raw;   // the whole file
    std::string entities;       // the entity lump as stored, its NUL included
    std::vector<dplane> planes;
    std::vector<uint8_t> textures;
    std::vector<dvertex> vertexes;
    std::vector<uint8_t> visdata;
    std::vector<dnode> nodes;
    std::vector<struct texinfo> texinfos;
    std::vector<dface> faces;
    std::vector<uint8_t> lightdata;
    std::vector<dclipnode> clipnodes;
    std::vector<dleaf> leafs;
    std::vector<uint32_t> marksurfaces;
    std::vector<dedge> edges;
    std::vector<int32_t> surfedges;
    std::vector<dmodel> models;
};

// Decodes a file's bytes. Fails, with the reason in error, when the file is
// shorter than a header or a lump lies outside it or is not a whole number
// of records. A BSP2 file is decoded as BSP2, any other version as version
// 29; the checker reports a version that is neither.
bool DecodeBsp(std::vector<uint8_t> raw, BspData &out, std::string &error);
bool ReadBspFile(const std::string &path, BspData &out, std::string &error);

// Name, record size (1 for the byte lumps) and limit of each lump, by lump
// number. The limit counts records, or bytes for the byte lumps; 0 when
// the format sets none.
struct BspLumpInfo {
    const char *name;
    int size;
    int limit;
};
extern const BspLumpInfo bsplumps[HEADER_LUMPS];   // version 29
bool IsBsp2(const BspData &d);
// The table of the file's format.
const BspLumpInfo *BspLumps(const BspData &d);
// "29" or "BSP2".
std::string BspFormatName(const BspData &d);
int BspLumpCount(const BspData &d, int lump);

// One entry of the texture lump. A texture missing from the archive at
// compile time has offset -1 and no data, so no name either.
struct BspTexture {
    int offset;       // from the start of the lump, -1 when missing
    bool present;     // data with a whole miptex header inside the lump
    std::string name;
    int width, height;
};
// The entries of the texture lump; empty when the lump is too short to
// hold its count.
std::vector<BspTexture> BspTextures(const BspData &d);

// The entity text as a list of entities, each a list of key/value pairs in
// text order. Fails, with the reason in error, on text that is not braces
// around quoted pairs.
typedef std::vector<std::pair<std::string, std::string>> BspEntity;
bool ParseEntityText(const std::string &text, std::vector<BspEntity> &out, std::string &error);
std::string EntityValue(const BspEntity &e, const std::string &key);

// The texture names of a map text, in the order the compiler numbers
// them (first use in the text, case ignored).
std::vector<std::string> MapTextureNames(const std::string &maptext);
// Names the missing textures from the map's names, when the names fit
// every texture the file holds; false (and nothing named) when they do not.
bool NameMissingTextures(std::vector<BspTexture> &textures, const std::vector<std::string> &names);
// torvex-info's summary (--json) and its structural check (--check --json).
std::string InfoJson(const std::string &path, const BspData &d, const std::vector<BspTexture> &textures);
// The number of faces that use each of the texture lump's `count` entries.
std::vector<int> TextureUses(const BspData &d, size_t count);
std::string CheckJson(const std::string &path, const std::vector<std::string> &violations, bool more);

// ----------------------------------------------------------------------
// Structural checker
// ----------------------------------------------------------------------

struct CheckOptions {
    bool sealedworld = false;   // world faces have at most 28 edges (after T-junction repair)
};

// Checks every structural invariant of a file this compiler writes: every
// index of every lump in range, model, node and leaf ranges consistent and
// numbered in pre-order, faces planar, convex and within 256 texels,
// surfedges chained, every edge used once each way, clip node children
// valid. Returns the violations found, stopping after `limit` of them;
// none on a sound file. Never reads outside the decoded arrays.
std::vector<std::string> CheckBspStructure(const BspData &d, const CheckOptions &opt, size_t limit = 50);

// ----------------------------------------------------------------------
// Level pictures
// ----------------------------------------------------------------------

typedef std::array<double, 3> Point3;

// The leak trail (.pts) and the portal polygons (.prt) beside a BSP file.
bool ReadPointFile(const std::string &path, std::vector<Point3> &out, std::string &error);
bool ReadPortalFile(const std::string &path, std::vector<std::vector<Point3>> &out, std::string &error);

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;   // rows top to bottom, 3 bytes a pixel
};

// The colours of a picture.
namespace levelcolors {
constexpr uint8_t background[3] = {24, 24, 28};
constexpr uint8_t solid[3] = {190, 178, 156};
constexpr uint8_t water[3] = {50, 100, 230};
constexpr uint8_t slime[3] = {80, 200, 50};
constexpr uint8_t lava[3] = {240, 100, 10};
constexpr uint8_t sky[3] = {120, 210, 250};
constexpr uint8_t trail[3] = {255, 0, 255};
constexpr uint8_t trailstart[3] = {255, 255, 255};
constexpr uint8_t portal[3] = {255, 220, 0};
}   // namespace levelcolors

// Where a view puts world points: pixel column from world x, pixel row
// from world y (top view) or z (side view), both growing upward.
struct ViewMapping {
    double scale;        // pixels per unit
    double x0, v0;       // world x and y (or z) at the panel's lower left
    int left, top;       // the panel's position in the image
    int width, height;   // the panel's size
    int vaxis;           // 1: top view (y up), 2: side view (z up)
    void Map(const Point3 &p, double &px, double &py) const;
};

// The trail's end next to the entity. The trail file holds one run of
// points 2 units apart for each pair of portals on the path, the runs in
// order from the entity outward, each run pointing back toward the entity;
// the first run therefore ends next to the entity.
size_t TrailStart(const std::vector<Point3> &trail);

// How a leak trail runs. The shortest route (torvex -leakpath shortest)
// is one run of points from an entity's origin to where it leaves the
// level, its last point; the fill's trail is the runs TrailStart reads,
// and it leaves the level at its first point (in file order) outside the
// world model's box.
struct TrailShape {
    bool route = false;      // the trail is a shortest route
    size_t start = 0;        // the point next to the entity
    bool leaves = false;     // where it leaves the level is known
    Point3 exit = {0, 0, 0};
};
TrailShape ShapeOfTrail(const BspData &d, const std::vector<Point3> &trail);

struct LevelPicture {
    Image image;
    ViewMapping top, side;   // top view above, side view below
    TrailShape trail;
};

// An orthographic top view (looking down) above a side view (looking
// north, along +y) of every drawn face, shaded by its normal and coloured
// by contents, with the portals and the leak trail drawn over them. With a
// trail the level leaks and still has its outer faces: those are left out
// so that the inside shows. The largest of the level's extents spans
// `size` pixels.
LevelPicture RenderLevel(const BspData &d, const std::vector<Point3> &trail,
                         const std::vector<std::vector<Point3>> &portals, int size = 512);

// ----------------------------------------------------------------------
// Point contents
// ----------------------------------------------------------------------

// The contents (CONTENTS_*) at point p in hull 0, 1 or 2 of a model, found
// as the game does (a point on a plane goes to its front); 0 when the
// model or hull does not exist or the walk leaves the file's arrays.
int BspHullContents(const BspData &d, int model, int hull, const Point3 &p);
