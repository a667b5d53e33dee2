// The fuzz targets: each input runs in this process with a Compile record
// of its own, the records the last input left released, with fatal errors thrown back to the target instead of
// ending the process. Files go to a directory of the process's own, removed
// at exit.
#include "targets.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compile.h"

namespace {

std::string sandbox;

void RemoveTree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR *d = opendir(path.c_str())) {
            while (struct dirent *e = readdir(d)) {
                if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                    RemoveTree(path + "/" + e->d_name);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

void RemoveSandbox()
{
    if (!sandbox.empty())
        RemoveTree(sandbox);
}

void WriteFile(const std::string &path, const void *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        perror(path.c_str());
        abort();
    }
    if (size && fwrite(data, 1, size, f) != size) {
        perror(path.c_str());
        abort();
    }
    fclose(f);
}

void WriteText(const std::string &path, const std::string &text)
{
    WriteFile(path, text.data(), text.size());
}

// The sandbox with its fixtures: the bundled texture archive where the
// compile target's maps look for it, and the maps of the archive and BSP
// targets.
const std::string &Sandbox()
{
    if (!sandbox.empty())
        return sandbox;
    // TMPDIR, else memory where the system offers it (every input writes
    // files), else /tmp.
    const char *tmp = getenv("TMPDIR");
    std::string dir = tmp && tmp[0] ? tmp : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = dir + "/torvex-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!mkdtemp(name.data())) {
        perror("mkdtemp");
        abort();
    }
    sandbox = name.data();
    atexit(RemoveSandbox);
    for (const char *dir : {"/maps", "/map", "/wad", "/ents", "/hull"})
        mkdir((sandbox + dir).c_str(), 0755);

    std::string wad;
    if (FILE *f = fopen(TORVEX_SOURCE_DIR "/examples/torvex.wad", "rb")) {
        char buf[8192];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
            wad.append(buf, n);
        fclose(f);
    }
    WriteText(sandbox + "/torvex.wad", wad);

    // Sides of a box from (0 0 0) to (64 64 64), each with a texture name.
    auto box = [](int x, const char *tex) {
        std::string t = std::string(tex) + " 0 0 0 1 1\n";
        auto pt = [&](int a, int b, int c) {
            return "( " + std::to_string(a + x) + " " + std::to_string(b) + " " + std::to_string(c) + " ) ";
        };
        return "{\n" + pt(0, 0, 0) + pt(0, 64, 0) + pt(0, 0, 64) + t + pt(64, 0, 0) + pt(64, 0, 64) +
               pt(64, 64, 0) + t + pt(0, 0, 0) + pt(0, 0, 64) + pt(64, 0, 0) + t + pt(0, 64, 0) +
               pt(64, 64, 0) + pt(0, 64, 64) + t + pt(0, 0, 0) + pt(64, 0, 0) + pt(0, 64, 0) + t +
               pt(0, 0, 64) + pt(0, 64, 64) + pt(64, 0, 64) + t + "}\n";
    };
    WriteText(sandbox + "/wad/x.map", "{\n\"classname\" \"worldspawn\"\n\"wad\" \"t.wad\"\n" + box(0, "wall") +
                                          box(100, "*water0") + box(200, "+0button") + box(300, "sky1") +
                                          box(400, "floor") + box(500, "missing") + "}\n");
    WriteText(sandbox + "/ents/x.map", "{\n\"classname\" \"worldspawn\"\n" + box(0, "wall") +
                                           "}\n{\n\"classname\" \"func_door\"\n" + box(100, "door") +
                                           "}\n{\n\"classname\" \"light\"\n\"origin\" \"32 32 32\"\n}\n");
    return sandbox;
}

// Fatal errors come back as exceptions, records are tracked so that the
// next reset releases what this run leaves. Each input has a Compile
// record of its own, with its tables.
void BeginRun()
{
    Sandbox();
    TrackRecords(true);
    FreeTrackedRecords();
}

void Check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "consistency check failed: %s\n", what);
        abort();
    }
}

}  // namespace

int FuzzMapParser(const uint8_t *data, size_t size)
{
    BeginRun();
    Compile c;
    std::string path = sandbox + "/map/x.map";
    WriteFile(path, data, size);
    try {
        LoadMapFile(c, path.c_str());
        MarkBuildableEntities(c);
        for (int hull = 0; hull < 3; hull++) {
            for (int i = 0; i < c.map.num_entities; i++) {
                if (!c.map.entities[i].brushes)
                    continue;
                Hull h;
                h.run = &c;
                h.out = &c.bsp;
                h.hullnum = hull;
                h.worldmodel = i == 0;
                Brush_LoadEntity(h, &c.map.entities[i]);
            }
        }
        WriteEntitiesToString(c);
        Check(c.bsp.entdatasize >= 1 && (size_t)c.bsp.entdatasize == strlen(c.bsp.dentdata) + 1, "entity text size");
    } catch (const fatalerror &) {
        AbandonOutputFiles(c.outputs);
    }
    return 0;
}

int FuzzTextureArchive(const uint8_t *data, size_t size)
{
    BeginRun();
    Compile c;
    WriteFile(sandbox + "/wad/t.wad", data, size);
    std::string map = sandbox + "/wad/x.map";
    try {
        LoadMapFile(c, map.c_str());
        strcpy(c.projectpath, (sandbox + "/wad/").c_str());
        WriteMiptex(c);
        Check(c.bsp.texdatasize >= 0 && c.bsp.texdatasize < MAX_MAP_MIPTEX, "texture lump size");
        if (c.bsp.texdatasize) {
            int32_t count;
            memcpy(&count, c.bsp.dtexdata, 4);
            Check(count == c.map.nummiptex && 4 + 4 * (int64_t)count <= c.bsp.texdatasize, "texture count");
            for (int i = 0; i < count; i++) {
                int32_t ofs;
                memcpy(&ofs, c.bsp.dtexdata + 4 + 4 * i, 4);
                Check(ofs == -1 || (ofs >= 4 + 4 * count && ofs <= c.bsp.texdatasize), "texture offset");
            }
        }
    } catch (const fatalerror &) {
        AbandonOutputFiles(c.outputs);
    }
    return 0;
}

int FuzzBspReader(const uint8_t *data, size_t size)
{
    BeginRun();
    Compile c;
    std::string bsp = sandbox + "/ents/x.bsp";
    std::string map = sandbox + "/ents/x.map";
    WriteFile(bsp, data, size);
    bool written = false;
    try {
        c.onlyents = 1;
        ProcessFile(c, map.c_str(), bsp.c_str());
        written = true;
    } catch (const fatalerror &) {
        AbandonOutputFiles(c.outputs);
    }
    if (!written) {
        // A refused file stays as it was.
        FILE *f = fopen(bsp.c_str(), "rb");
        Check(f != nullptr, "refused file still there");
        std::vector<uint8_t> now(size + 1);
        size_t n = fread(now.data(), 1, now.size(), f);
        fclose(f);
        Check(n == size && (size == 0 || !memcmp(now.data(), data, size)), "refused file unchanged");
        return 0;
    }

    // The rewritten file loads again, and every lump but the entity text is
    // the input's.
    struct dheader in;
    memcpy(&in, data, sizeof(in));
    try {
        LoadBSPFile(c.bsp, bsp.c_str());
    } catch (const fatalerror &e) {
        AbandonOutputFiles(c.outputs);
        fprintf(stderr, "%s\n", e.message.c_str());
        Check(false, "rewritten file loads");
    }
    FILE *f = fopen(bsp.c_str(), "rb");
    Check(f != nullptr, "rewritten file opens");
    std::vector<uint8_t> out;
    uint8_t buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        out.insert(out.end(), buf, buf + n);
    fclose(f);
    struct dheader hdr;
    Check(out.size() >= sizeof(hdr), "rewritten header");
    memcpy(&hdr, out.data(), sizeof(hdr));
    for (int l = 0; l < HEADER_LUMPS; l++) {
        if (l == LUMP_ENTITIES)
            continue;
        Check(hdr.lumps[l].length == in.lumps[l].length, "lump length kept");
        Check(in.lumps[l].length == 0 ||
                  !memcmp(out.data() + hdr.lumps[l].offset, data + in.lumps[l].offset, (size_t)in.lumps[l].length),
              "lump bytes kept");
    }
    return 0;
}

int FuzzClipHull(const uint8_t *data, size_t size)
{
    BeginRun();
    Compile c;
    std::string base = sandbox + "/hull/h.h0";
    WriteFile(sandbox + "/hull/h.h1", data, size);
    WriteFile(sandbox + "/hull/h.h2", data, size);
    // As many models as the file names, so that its nodes are read.
    std::string text = size ? std::string((const char *)data, size) : std::string();
    long models = strtol(text.c_str(), nullptr, 0);
    c.bsp.nummodels = models >= 0 && models <= MAX_MAP_MODELS ? (int)models : 1;
    // A plane of hull 0 that axial hull planes find again.
    c.bsp.dplanes[0].normal[0] = 1;
    c.bsp.dplanes[0].dist = 64;
    c.bsp.dplanes[0].type = 0;
    c.bsp.numplanes = 1;
    strcpy(c.hullfilename, base.c_str());
    try {
        ReadClipHull(c, 1);
        ReadClipHull(c, 2);
    } catch (const fatalerror &) {
        AbandonOutputFiles(c.outputs);
        return 0;   // the run ends here; nothing of it is used
    }
    for (int i = 0; i < c.bsp.nummodels; i++)
        for (int h = 1; h < 3; h++)
            Check(c.bsp.dmodels[i].headnode[h] >= 0 && c.bsp.dmodels[i].headnode[h] <= c.bsp.numclipnodes, "clip hull head");
    // What was accepted is a tree: children follow their parents.
    for (int i = 0; i < c.bsp.numclipnodes; i++) {
        Check(c.bsp.dclipnodes[i].planenum >= 0 && c.bsp.dclipnodes[i].planenum < c.bsp.numplanes, "clip node plane");
        for (int j = 0; j < 2; j++) {
            int child = c.bsp.dclipnodes[i].children[j];
            Check(child < 0 ? child >= CONTENTS_SKY : child > i && child < c.bsp.numclipnodes, "clip node child");
        }
    }
    return 0;
}

int FuzzCompile(const uint8_t *data, size_t size)
{
    BeginRun();
    Compile c;
    std::string path = sandbox + "/maps/fuzz.map";
    WriteFile(path, data, size);

    // Options may be given on a first line "// -nofill -notjunc ...".
    std::vector<std::string> args = {"torvex"};
    std::string first = size ? std::string((const char *)data, size) : std::string();
    first = first.substr(0, first.find('\n'));
    if (first.compare(0, 3, "// ") == 0) {
        for (const char *opt : {"-nofill", "-notjunc", "-noclip", "-verbose"})
            if (first.find(opt) != std::string::npos)
                args.push_back(opt);
    }
    args.push_back(path);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    try {
        DriverMain(c, (int)args.size(), argv.data());
    } catch (const fatalerror &) {
        AbandonOutputFiles(c.outputs);
    }
    return 0;
}
