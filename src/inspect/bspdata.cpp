// Decoding of finished BSP files: lumps, texture entries, entity text.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "bspinspect.h"

// Turns the bytes of a finished BSP into the typed vectors and texts of a BspData. ReadBspFile
// loads the file and hands it to DecodeBsp, which copies the header first, because the lump
// offsets and the version that selects the record layout come from it. A lump is checked against
// the file's size before it is read, and narrow records are widened so that both formats end up in
// one form. BspTextures and ParseEntityText then work on the decoded lumps. The table rows must
// stand at their lump numbers; a limit of 0 means none.
const BspLumpInfo bsplumps[HEADER_LUMPS] = {
    {"entities", 1, 0},
    {"planes", (int)sizeof(dplane), MAX_MAP_PLANES},
    {"textures", 1, MAX_MAP_MIPTEX},
    {"vertexes", (int)sizeof(dvertex), MAX_MAP_VERTS},
    {"visibility", 1, 0},
    {"nodes", (int)sizeof(dnode29), MAX_MAP_NODES},
    {"texinfo", (int)sizeof(struct texinfo), MAX_MAP_TEXINFO},
    {"faces", (int)sizeof(dface29), MAX_MAP_FACES},
    {"lighting", 1, 0},
    {"clipnodes", (int)sizeof(dclipnode29), MAX_MAP_CLIPNODES},
    {"leafs", (int)sizeof(dleaf29), MAX_MAP_LEAFS},
    {"marksurfaces", (int)sizeof(uint16_t), MAX_MAP_MARKSURFACES},
    {"edges", (int)sizeof(dedge29), MAX_MAP_EDGES},
    {"surfedges", (int)sizeof(int32_t), MAX_MAP_SURFEDGES},
    {"models", (int)sizeof(dmodel), 0},
};

// The records' fields are 32-bit: no limit but the lump length's.
static const BspLumpInfo bsp2lumps[HEADER_LUMPS] = {
    {"entities", 1, 0},
    {"planes", (int)sizeof(dplane), 0},
    {"textures", 1, MAX_MAP_MIPTEX},
    {"vertexes", (int)sizeof(dvertex), 0},
    {"visibility", 1, 0},
    {"nodes", (int)sizeof(dnode), 0},
    {"texinfo", (int)sizeof(struct texinfo), 0},
    {"faces", (int)sizeof(dface), 0},
    {"lighting", 1, 0},
    {"clipnodes", (int)sizeof(dclipnode), 0},
    {"leafs", (int)sizeof(dleaf), 0},
    {"marksurfaces", (int)sizeof(uint32_t), 0},
    {"edges", (int)sizeof(dedge), 0},
    {"surfedges", (int)sizeof(int32_t), 0},
    {"models", (int)sizeof(dmodel), 0},
};

bool IsBsp2(const BspData &d)
{
    return d.hdr.version == BSP2VERSION;
}

// The result is indexed by lump number and must match the version, since record sizes differ: a
// marksurface takes 2 bytes in one table and 4 in the BSP2 one.
const BspLumpInfo *BspLumps(const BspData &d)
{
    return IsBsp2(d) ? bsp2lumps : bsplumps;
}

std::string BspFormatName(const BspData &d)
{
    return IsBsp2(d) ? "BSP2" : std::to_string(d.hdr.version);
}

// The division drops a remainder, so the count is exact just for lumps that LumpFits accepts: 12
// bytes of surfedges at 4 each give 3. With a record size of 1 the result is the byte count.
int BspLumpCount(const BspData &d, int lump)
{
    return d.hdr.lumps[lump].length / BspLumps(d)[lump].size;
}

// The lump lies inside the file and holds whole records.
static bool LumpFits(const BspData &d, int num, size_t size, std::string &error)
{
    const lump &l = d.hdr.lumps[num];
    // The signs are tested first because the casts would turn a negative value into a huge one.
    // Adding as size_t keeps two large values from overflowing a signed int.
    if (l.offset < 0 || l.length < 0 || (size_t)l.offset + (size_t)l.length > d.raw.size()) {
        // Lump names are the same in both tables, so this one serves either format.
        error = std::string("lump ") + bsplumps[num].name + " lies outside the file";
        return false;
    }
    // 7 bytes of 2-byte marksurfaces leave a remainder of 1 and are refused. A length of 0 passes
    // and decodes to an empty vector.
    if (l.length % size != 0) {
        error = std::string("lump ") + bsplumps[num].name + " is " + std::to_string(l.length) +
                " bytes, not a multiple of " + std::to_string(size);
        return false;
    }
    return true;
}

// A lump whose disk records D are decoded into records T by `widen`.
template <typename D, typename T, typename F>
static bool DecodeLumpAs(const BspData &d, int num, std::vector<T> &out, F widen, std::string &error)
{
    static_assert(std::is_trivially_copyable<D>::value, "lump records are plain bytes");
    if (!LumpFits(d, num, sizeof(D), error))
        return false;
    const lump &l = d.hdr.lumps[num];
    out.assign(l.length / sizeof(D), T());
    for (size_t i = 0; i < out.size(); i++) {
        D rec;
        // Copied out rather than read through a cast pointer, because a lump's offset need not be
        // aligned for D.
        memcpy((void *)&rec, d.raw.data() + l.offset + i * sizeof(D), sizeof(D));
        widen(rec, out[i]);
    }
    return true;
}

template <typename T>
static bool DecodeLump(const BspData &d, int num, std::vector<T> &out, std::string &error)
{
    // Disk and memory records are the same type here, so widening is plain assignment.
    return DecodeLumpAs<T>(d, num, out, [](const T &a, T &b) { b = a; }, error);
}

// The records whose width differs between the formats.
static bool DecodeWide(BspData &d, std::string &error)
{
    // In either branch the first lump that fails ends the chain, and its message is the one left
    // in error.
    if (IsBsp2(d))
        return DecodeLump(d, LUMP_NODES, d.nodes, error) && DecodeLump(d, LUMP_FACES, d.faces, error) &&
               DecodeLump(d, LUMP_CLIPNODES, d.clipnodes, error) && DecodeLump(d, LUMP_LEAFS, d.leafs, error) &&
               DecodeLump(d, LUMP_MARKSURFACES, d.marksurfaces, error) &&
               DecodeLump(d, LUMP_EDGES, d.edges, error);
    // Any version other than BSP2VERSION takes this path. T is deduced from the vector, so the
    // widening function must take the named disk record and fill the vector's wide one.
    return DecodeLumpAs<dnode29>(d, LUMP_NODES, d.nodes, WidenNode, error) &&
           DecodeLumpAs<dface29>(d, LUMP_FACES, d.faces, WidenFace, error) &&
           DecodeLumpAs<dclipnode29>(d, LUMP_CLIPNODES, d.clipnodes, WidenClipnode, error) &&
           DecodeLumpAs<dleaf29>(d, LUMP_LEAFS, d.leafs, WidenLeaf, error) &&
           DecodeLumpAs<uint16_t>(d, LUMP_MARKSURFACES, d.marksurfaces, WidenMarksurface, error) &&
           DecodeLumpAs<dedge29>(d, LUMP_EDGES, d.edges, WidenEdge, error);
}

bool DecodeBsp(std::vector<uint8_t> raw, BspData &d, std::string &error)
{
    // Drops whatever an earlier decode left in d, so a failed call can't mix two files.
    d = BspData();
    d.raw = std::move(raw);
    if (d.raw.size() < sizeof(dheader)) {
        error = "shorter than a header (" + std::to_string(d.raw.size()) + " bytes)";
        return false;
    }
    // The header has to be in place before the chain below: LumpFits reads the offsets from it and
    // DecodeWide the version.
    memcpy(&d.hdr, d.raw.data(), sizeof(dheader));
    std::vector<char> ent;
    bool ok = DecodeLump(d, LUMP_ENTITIES, ent, error) && DecodeLump(d, LUMP_PLANES, d.planes, error) &&
              DecodeLump(d, LUMP_TEXTURES, d.textures, error) &&
              DecodeLump(d, LUMP_VERTEXES, d.vertexes, error) &&
              DecodeLump(d, LUMP_VISIBILITY, d.visdata, error) && DecodeLump(d, LUMP_TEXINFO, d.texinfos, error) &&
              DecodeLump(d, LUMP_LIGHTING, d.lightdata, error) && DecodeWide(d, error) &&
              DecodeLump(d, LUMP_SURFEDGES, d.surfedges, error) && DecodeLump(d, LUMP_MODELS, d.models, error);
    // Runs on failure too. d then keeps the lumps decoded before the bad one, so callers must go
    // by the result and not by what d holds.
    d.entities.assign(ent.begin(), ent.end());
    return ok;
}

bool ReadBspFile(const std::string &path, BspData &out, std::string &error)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        error = "can't open " + path + ": " + strerror(errno);
        return false;
    }
    std::vector<uint8_t> raw;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        raw.insert(raw.end(), buf, buf + n);
    // fread gives 0 both at the end of the file and on an error, and ferror tells them apart. It
    // must be asked before fclose, after which f can't be used.
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) {
        error = "error reading " + path;
        return false;
    }
    if (!DecodeBsp(std::move(raw), out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// The caller makes sure that 4 bytes from `at` on lie within the vector; memcpy allows any
// alignment.
static int32_t Int32At(const std::vector<uint8_t> &bytes, size_t at)
{
    int32_t v;
    memcpy(&v, bytes.data() + at, 4);
    return v;
}

std::vector<BspTexture> BspTextures(const BspData &d)
{
    std::vector<BspTexture> out;
    const std::vector<uint8_t> &t = d.textures;
    if (t.size() < 4)
        return out;
    int32_t n = Int32At(t, 0);
    // The count is followed by one 4-byte offset per texture. Dividing the space left bounds n
    // with no product that could overflow: a 44-byte lump has room for (44 - 4) / 4 = 10 offsets
    // at most.
    if (n < 0 || (size_t)n > (t.size() - 4) / 4)
        return out;
    // A miptex header: 16 name bytes, width, height, four data offsets.
    constexpr size_t header = 40;
    for (int32_t i = 0; i < n; i++) {
        // An entry is added even when its data is absent, so that the index in the result stays
        // the number a texinfo's miptex refers to.
        BspTexture tex{Int32At(t, 4 + 4 * (size_t)i), false, "", 0, 0};
        // A negative offset, or a header running past the lump's end, leaves the entry not
        // present, with an empty name and zero size.
        if (tex.offset >= 0 && (size_t)tex.offset + header <= t.size()) {
            tex.present = true;
            const char *name = (const char *)t.data() + tex.offset;
            // The limit of 16 is needed because a name that fills the field has no closing zero.
            tex.name.assign(name, strnlen(name, 16));
            tex.width = Int32At(t, tex.offset + 16);
            tex.height = Int32At(t, tex.offset + 20);
        }
        out.push_back(tex);
    }
    return out;
}

bool ParseEntityText(const std::string &text, std::vector<BspEntity> &out, std::string &error)
{
    out.clear();
    size_t pos = 0;
    int line = 1;
    auto skip = [&] {
        // Bytes up to 32 all count as blank, so carriage returns and a zero closing the text are
        // skipped as well.
        while (pos < text.size() && ((unsigned char)text[pos] <= 32)) {
            if (text[pos] == '\n')
                line++;
            pos++;
        }
    };
    // On failure pos and line stay put, so the message names the line reached. A string may span
    // lines, and its line feeds are counted to keep later messages right. There are no escapes:
    // the next quote ends the string.
    auto quoted = [&](std::string &s) {
        if (pos >= text.size() || text[pos] != '"')
            return false;
        size_t end = text.find('"', pos + 1);
        if (end == std::string::npos)
            return false;
        s = text.substr(pos + 1, end - pos - 1);
        for (char c : s)
            line += c == '\n';
        pos = end + 1;
        return true;
    };
    for (;;) {
        skip();
        if (pos >= text.size() || text[pos] == 0)
            return true;
        if (text[pos] != '{') {
            error = "entity text line " + std::to_string(line) + ": \"{\" expected";
            return false;
        }
        pos++;
        BspEntity e;
        for (;;) {
            skip();
            if (pos < text.size() && text[pos] == '}') {
                pos++;
                break;
            }
            std::string key, value;
            if (!quoted(key)) {
                error = "entity text line " + std::to_string(line) + ": quoted key or \"}\" expected";
                return false;
            }
            skip();
            if (!quoted(value)) {
                error = "entity text line " + std::to_string(line) + ": quoted value expected";
                return false;
            }
            // Repeated keys are all kept in text order; EntityValue returns the first of them.
            e.emplace_back(key, value);
        }
        // Reached by closed entities alone, so after an error the list holds those before the
        // faulty one.
        out.push_back(e);
    }
}

std::string EntityValue(const BspEntity &e, const std::string &key)
{
    // An absent key and a key with an empty value give the same empty string.
    for (const auto &kv : e)
        if (kv.first == key)
            return kv.second;
    return "";
}
