// mkwad: writes a WAD2 texture archive of procedurally patterned textures.
//
//   mkwad out.wad [NAME WIDTHxHEIGHT]...
//
// Without texture arguments it writes the standard set used by the test
// maps. Each entry is a texture in the archive's own layout: a 16-byte name,
// width and height, the offsets of four mip levels from the start of the
// entry, then the pixels of the four levels.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct texdef {
    std::string name;
    int width, height;
};

const texdef standardset[] = {
    {"wall", 64, 64},      {"floor", 64, 64},     {"ceiling", 64, 64},  {"pillar", 32, 64},
    {"door", 64, 128},     {"*water0", 64, 64},   {"*lava1", 64, 64},   {"*slime0", 64, 64},
    {"sky1", 128, 128},    {"+0button", 32, 32},  {"+1button", 32, 32}, {"clip", 16, 16},
    {"trigger", 16, 16},
};

constexpr int MAX_SIZE = 4096;

void Usage()
{
    fprintf(stderr,
            "usage: mkwad out.wad [NAME WIDTHxHEIGHT]...\n"
            "  NAME: 1 to 16 characters; WIDTH, HEIGHT: multiples of 8 from 8 to %d\n"
            "  without textures the standard set is written\n",
            MAX_SIZE);
    exit(1);
}

void PutLong(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back((uint8_t)(v & 0xff));
    out.push_back((uint8_t)((v >> 8) & 0xff));
    out.push_back((uint8_t)((v >> 16) & 0xff));
    out.push_back((uint8_t)((v >> 24) & 0xff));
}

void PutName(std::vector<uint8_t> &out, const std::string &name)
{
    for (int i = 0; i < 16; i++)
        out.push_back(i < (int)name.size() ? (uint8_t)name[i] : 0);
}

// A decimal number of 1 to 5 digits filling the whole of [s, end).
bool ParseNumber(const char *s, const char *end, int &value)
{
    if (s == end || end - s > 5)
        return false;
    value = 0;
    for (; s < end; s++) {
        if (*s < '0' || *s > '9')
            return false;
        value = value * 10 + (*s - '0');
    }
    return true;
}

bool ParseSize(const char *arg, int &width, int &height)
{
    const char *x = strchr(arg, 'x');
    if (!x)
        return false;
    if (!ParseNumber(arg, x, width) || !ParseNumber(x + 1, x + strlen(x), height))
        return false;
    return width >= 8 && height >= 8 && width <= MAX_SIZE && height <= MAX_SIZE &&
           width % 8 == 0 && height % 8 == 0;
}

uint32_t NameHash(const std::string &name)
{
    uint32_t h = 2166136261u;   // FNV-1a
    for (char c : name) {
        h ^= (uint8_t)c;
        h *= 16777619u;
    }
    return h;
}

// Palette index of the level 0 texel (x, y): a pattern and two colours
// chosen by the name.
uint8_t Texel(uint32_t hash, int x, int y)
{
    uint8_t a = (uint8_t)(16 + (hash >> 8) % 200);
    uint8_t b = (uint8_t)(a + 8 + (hash >> 16) % 32);
    switch (hash % 3) {
    case 0:   // checker of 8x8 squares
        return ((x / 8 + y / 8) % 2) ? a : b;
    case 1: {   // bricks 16x8, mortar lines one texel wide
        int row = y / 8;
        int bx = (x + (row % 2) * 8) % 16;
        return (y % 8 == 0 || bx == 0) ? b : a;
    }
    default:   // diagonal stripes
        return ((x + y) / 4 % 2) ? a : b;
    }
}

std::vector<uint8_t> MakeEntry(const texdef &t)
{
    std::vector<uint8_t> out;
    PutName(out, t.name);
    PutLong(out, (uint32_t)t.width);
    PutLong(out, (uint32_t)t.height);
    uint32_t ofs = 16 + 4 + 4 + 4 * 4;
    for (int m = 0; m < 4; m++) {
        PutLong(out, ofs);
        ofs += (uint32_t)((t.width >> m) * (t.height >> m));
    }
    uint32_t hash = NameHash(t.name);
    for (int m = 0; m < 4; m++)
        for (int y = 0; y < (t.height >> m); y++)
            for (int x = 0; x < (t.width >> m); x++)
                out.push_back(Texel(hash, x << m, y << m));
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || (argc - 2) % 2 != 0 || !argv[1][0])
        Usage();

    std::vector<texdef> textures;
    if (argc == 2) {
        textures.assign(std::begin(standardset), std::end(standardset));
    } else {
        for (int i = 2; i < argc; i += 2) {
            texdef t;
            t.name = argv[i];
            if (t.name.empty() || t.name.size() > 16 || !ParseSize(argv[i + 1], t.width, t.height))
                Usage();
            textures.push_back(t);
        }
    }

    // Header, the entries back to back, then the directory.
    std::vector<uint8_t> file(12, 0);
    std::vector<uint8_t> dir;
    for (const texdef &t : textures) {
        std::vector<uint8_t> entry = MakeEntry(t);
        PutLong(dir, (uint32_t)file.size());    // offset
        PutLong(dir, (uint32_t)entry.size());   // size on disk
        PutLong(dir, (uint32_t)entry.size());   // size
        dir.push_back('D');                     // type: mip texture
        dir.push_back(0);                       // no compression
        dir.push_back(0);
        dir.push_back(0);
        PutName(dir, t.name);
        file.insert(file.end(), entry.begin(), entry.end());
    }
    uint32_t dirofs = (uint32_t)file.size();
    file.insert(file.end(), dir.begin(), dir.end());

    std::vector<uint8_t> head;
    head.push_back('W');
    head.push_back('A');
    head.push_back('D');
    head.push_back('2');
    PutLong(head, (uint32_t)textures.size());
    PutLong(head, dirofs);
    memcpy(file.data(), head.data(), 12);

    FILE *f = fopen(argv[1], "wb");
    if (!f) {
        fprintf(stderr, "mkwad: can't create %s\n", argv[1]);
        return 1;
    }
    bool ok = fwrite(file.data(), 1, file.size(), f) == file.size();
    if (fclose(f) != 0)
        ok = false;
    if (!ok) {
        fprintf(stderr, "mkwad: error writing %s\n", argv[1]);
        remove(argv[1]);
        return 1;
    }
    printf("%s: %d textures, %u bytes\n", argv[1], (int)textures.size(), (unsigned)file.size());
    return 0;
}
