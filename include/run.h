// One compile as a value: the options read from the command line, the
// names of the files it writes, what it tells the mapper, the time of its
// stages, the output files it has open, the map it read, its plane
// registry and the BSP file's tables. The driver makes one record
// for the run and hands it (or the member a routine needs) to the
// run-level code; every hull holds a pointer to it (Hull::run).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bspfile.h"
#include "feedback.h"
#include "planeregistry.h"
#include "shared.h"

// -time: the stages whose time is kept for each hull, and those of the
// run as a whole.
enum {
    STAGE_BRUSHES, STAGE_CSG, STAGE_BSP, STAGE_PORTALS, STAGE_FILL, STAGE_MERGE, STAGE_TJUNC,
    STAGE_EMIT, NUM_STAGES
};
enum { RUNSTAGE_LOADMAP, RUNSTAGE_READHULLS, RUNSTAGE_WRITEBSP, NUM_RUN_STAGES };

// The output files being written (cmdlib: OpenOutputFile). A run writes
// at most a couple of them at a time. Whatever is still open when the
// record goes is abandoned: its temporary file is removed.
struct OutputFile {
    FILE *f = nullptr;
    std::string target;   // the name as given, for messages
    std::string real;     // what is replaced: the target, or where its link points
    std::string temp;     // the file being written
};
constexpr int MAX_OUTPUT_FILES = 8;
struct OutputFiles {
    OutputFile files[MAX_OUTPUT_FILES];
    unsigned sequence = 0;   // numbers the temporary files of the run

    OutputFiles() = default;
    OutputFiles(const OutputFiles &) = delete;
    OutputFiles &operator=(const OutputFiles &) = delete;
    ~OutputFiles();
};

// WAD2 texture archive: header and directory entries, little-endian.
struct wadheader {
    char magic[4];   // "WAD2"
    int32_t numlumps;
    int32_t dirofs;
};
struct wadlumpinfo {
    int32_t offset;
    int32_t length;
    char unused[8];
    char name[16];   // NUL-padded, not terminated when 16 characters long
};
static_assert(sizeof(struct wadheader) == 12, "wad header size");
static_assert(sizeof(struct wadlumpinfo) == 32, "wad directory entry size");

// The open texture archives (emit: TEX_InitFromWad), in the order of the
// "wad" key; each texture comes from the first that holds it. They are
// closed when the record goes.
struct wadfile {
    std::string path;
    FILE *file;
    int length;
    struct wadheader header;
    struct wadlumpinfo *lumps;
};
struct TextureArchives {
    std::vector<struct wadfile> files;

    TextureArchives() = default;
    TextureArchives(const TextureArchives &) = delete;
    TextureArchives &operator=(const TextureArchives &) = delete;
    ~TextureArchives();
};

// Where each texture name was first used (its first side); -1 for names
// that no side registered (animation frames).
struct texuse {
    int line;
    int entitynum;
    int brushnum;
};

// The map that was read (map.cpp): its entities, its brushes in text
// order and its texture names. Made with room for the usual number of
// entities and for every texture name; the records of the map go with it.
struct MapTables {
    struct entity *entities = nullptr;   // grows as entities are read
    int num_entities = 0;
    int maxentities = 0;
    struct mapbrush **mapbrushes = nullptr;   // grows as brushes are read, text order
    int nummapbrushes = 0;
    size_t mapbrushroom = 0;   // entries mapbrushes has room for
    char **miptex = nullptr;   // MAX_MAP_MIPTEXNAMES names
    int nummiptex = 0;
    struct texuse *miptexuse = nullptr;

    MapTables();
    MapTables(const MapTables &) = delete;
    MapTables &operator=(const MapTables &) = delete;
    ~MapTables();
};

struct Compile {
    // Options (DriverMain).
    unsigned char drawflag = 0, notjunc = 0, nofill = 0, noclip = 0, onlyents = 0, allverbose = 0, usehulls = 0;
    // The stages report their counts; only the first entity of the first
    // hull does, unless -verbose.
    unsigned char verbose = 1;
    // -hullnum N: the one clip hull the run builds (0: all of them).
    int hullnum = 0;
    // -threads N: the number of threads the parallel stages use (1: all
    // work on the main thread). The output is the same for every number.
    int numthreads = 1;
    unsigned char timestages = 0;   // -time

    // File names.
    char projectpath[MAX_OS_PATH] = {};
    char bspfilename[MAX_OS_PATH] = {};
    char hullfilename[MAX_OS_PATH] = {};
    char portfilename[MAX_OS_PATH] = {};
    char pointfilename[MAX_OS_PATH] = {};
    char mapfilename[MAX_OS_PATH] = {};   // the map being compiled, for messages
    // Texture archive directories given with -wad, in command-line order.
    std::vector<std::string> waddirs;
    // Texture archives given with -wad FILE: they serve every texture name
    // the archives of the "wad" key lack, in command-line order.
    std::vector<std::string> wadarchives;

    TextureArchives wads;

    CompileFeedback feedback;

    // Stage times (-time), by hull and for the run.
    double stagetimes[3][NUM_STAGES] = {};
    double runstagetimes[NUM_RUN_STAGES] = {};
    double runstart = 0;   // when the run started (StageClock), 0 before

    OutputFiles outputs;

    MapTables map;

    // The planes of the brushes and portals of every hull (brush.cpp).
    PlaneRegistry planes;

    // The BSP file the run writes (or, with -onlyents, reads and writes
    // back).
    BspFile bsp;

    Compile() = default;
    Compile(const Compile &) = delete;
    Compile &operator=(const Compile &) = delete;
};
