// What torvex-info prints, as JSON (--json), and the names of textures the
// file lacks, read from the map beside it.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

#include "bspinspect.h"

namespace {

// Builds the JSON reports and works out names for textures whose data the BSP doesn't hold.
// MapTextureNames lists a map's textures in the order they are expected to be numbered in the
// file, and NameMissingTextures applies that list by index if it agrees with the textures present.
// This has to happen before InfoJson, which prints the names it is given. InfoJson parses the
// entity text once and uses the result for both the lump count and the class table. Input strings
// reach the JSON through Quote, which escapes quotes, backslashes and control bytes.
std::string Quote(const std::string &s)
{
    std::string q = "\"";
    // Unsigned, so that bytes from 0x80 up aren't taken for control bytes where char is signed;
    // they pass through unchanged. A tab becomes a backslash followed by u0009.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += (char)c;
        } else if (c == '\n') {
            q += "\\n";
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\u%04x", c);
            q += buf;
        } else {
            q += (char)c;
        }
    }
    return q + "\"";
}

std::string Number(double v)
{
    char buf[32];
    snprintf(buf, sizeof(buf), "%.9g", v);
    return buf;
}

std::string Lower(std::string s)
{
    // The cast is needed because tolower is undefined for negative values other than EOF.
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

}  // namespace

std::vector<std::string> MapTextureNames(const std::string &text)
{
    // Each entity's classname and the texture names of its brush sides in
    // text order. Tokens: quoted strings, comments to the line end, words.
    struct Ent {
        std::string classname;
        std::vector<std::string> textures;
    };
    std::vector<Ent> ents;
    // depth is 1 inside an entity and 2 inside a brush. parens counts the points closed so far on
    // the current side.
    int depth = 0, parens = 0;
    bool wantname = false;
    std::string lastquoted;
    // Quoted strings in an entity alternate between key and value, and this tells which comes
    // next. It keeps a value that happens to read \"classname\" from being taken for the key.
    bool keynext = true;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (isspace((unsigned char)c)) {
            i++;
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n')
                i++;
            continue;
        }
        if (c == '"') {
            size_t end = text.find('"', i + 1);
            // An unclosed quote ends the scan; the entities found up to there are still used.
            if (end == std::string::npos)
                break;
            std::string tok = text.substr(i + 1, end - i - 1);
            i = end + 1;
            if (depth == 1 && !ents.empty()) {
                // With \"classname\" \"func_wall\" the first string is stored in lastquoted and
                // flips keynext to false; the second then passes this test and becomes the class.
                if (!keynext && lastquoted == "classname")
                    ents.back().classname = tok;
                lastquoted = tok;
                keynext = !keynext;
            }
            continue;
        }
        std::string tok;
        while (i < text.size() && !isspace((unsigned char)text[i]))
            tok += text[i++];
        // Braces count just as whole words, so a texture called {fence doesn't open a block.
        if (tok == "{") {
            if (depth == 0) {
                ents.push_back(Ent());
                // Starts the new entity on a key even if the one before held an odd number of
                // strings.
                keynext = true;
            }
            depth++;
            parens = 0;
        } else if (tok == "}") {
            depth--;
        } else if (depth == 2 && tok == ")") {
            // A side gives three points before its texture, so the third \")\" makes the next word
            // the name: in ( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) WALL 0 0 0 1 1 it is WALL. The numbers
            // after it match no branch and are dropped.
            if (++parens == 3) {
                wantname = true;
                parens = 0;
            }
        } else if (wantname) {
            wantname = false;
            if (!ents.empty())
                ents.back().textures.push_back(tok);
        }
    }

    // The grouping entities are merged into the world first, their brushes
    // after the world's; then every other entity in order.
    auto grouping = [](const std::string &c) {
        return c == "func_group" || c == "func_detail" || c == "func_detail_wall" || c == "func_detail_fence";
    };
    // The pointers stay valid because ents no longer grows. The first entity is taken as the world
    // whatever its class, and the second loop starts at 1 so as not to add it twice. World, door,
    // func_detail come out as world, func_detail, door.
    std::vector<const Ent *> order;
    for (size_t e = 0; e < ents.size(); e++)
        if (e == 0 || grouping(ents[e].classname))
            order.push_back(&ents[e]);
    for (size_t e = 1; e < ents.size(); e++)
        if (!grouping(ents[e].classname))
            order.push_back(&ents[e]);
    std::vector<std::string> names;
    std::map<std::string, bool> seen;
    // Names are compared without case and the first spelling is kept: Wall1, wall1, SKY give
    // Wall1, SKY. The position in this list serves as the texture number, so a change of order
    // would misname textures.
    for (const Ent *e : order)
        for (const std::string &t : e->textures)
            if (!seen[Lower(t)]) {
                seen[Lower(t)] = true;
                names.push_back(t);
            }
    return names;
}

// All checks come before the first write, so a false result leaves the textures untouched. Named
// entries still have `present` false, and absent ones beyond the end of the list keep the name
// they had.
bool NameMissingTextures(std::vector<BspTexture> &textures, const std::vector<std::string> &names)
{
    // The names count only when every texture the file holds carries the
    // name at its place: then the map is the one the file was made from.
    for (size_t i = 0; i < textures.size(); i++)
        if (textures[i].present && (i >= names.size() || Lower(textures[i].name) != Lower(names[i])))
            return false;
    for (size_t i = 0; i < textures.size() && i < names.size(); i++)
        if (!textures[i].present)
            textures[i].name = names[i];
    return true;
}

// Counts faces per texture by going from face to texinfo to miptex. An index out of range at
// either step leaves the face uncounted. `count` sets the length of the result, whatever the file
// refers to.
std::vector<int> TextureUses(const BspData &d, size_t count)
{
    std::vector<int> uses(count, 0);
    for (const dface &f : d.faces)
        if (f.texinfo >= 0 && (size_t)f.texinfo < d.texinfos.size()) {
            int32_t m = d.texinfos[f.texinfo].miptex;
            if (m >= 0 && (size_t)m < uses.size())
                uses[m]++;
        }
    return uses;
}

std::string InfoJson(const std::string &path, const BspData &d, const std::vector<BspTexture> &textures)
{
    std::vector<BspEntity> ents;
    std::string enterror;
    bool entsok = ParseEntityText(d.entities, ents, enterror);

    std::string j = "{\n  \"file\": " + Quote(path) + ",\n  \"version\": " + std::to_string(d.hdr.version) +
                    ",\n  \"bytes\": " + std::to_string(d.raw.size()) + ",\n  \"lumps\": [";
    for (int l = 0; l < HEADER_LUMPS; l++) {
        const BspLumpInfo &info = bsplumps[l];
        int bytes = d.hdr.lumps[l].length;
        // Stays null for visibility and lighting, which have no records to count, and for the
        // entities when their text can't be parsed.
        std::string count = "null";
        if (info.size > 1)
            count = std::to_string(BspLumpCount(d, l));
        else if (l == LUMP_TEXTURES)
            count = std::to_string(textures.size());
        else if (l == LUMP_ENTITIES && entsok)
            count = std::to_string(ents.size());
        j += std::string(l ? ",\n" : "\n") + "    {\"name\": " + Quote(info.name) + ", \"count\": " + count +
             ", \"bytes\": " + std::to_string(bytes);
        if (info.limit) {
            // Lumps without fixed records are measured in bytes.
            int used = info.size > 1 ? BspLumpCount(d, l) : bytes;
            char share[32];
            snprintf(share, sizeof(share), "%.4f", (double)used / info.limit);
            j += ", \"limit\": " + std::to_string(info.limit) + ", \"share\": " + share;
        }
        j += "}";
    }
    j += "\n  ],\n  \"models\": [";
    for (size_t m = 0; m < d.models.size(); m++) {
        const dmodel &md = d.models[m];
        j += std::string(m ? ",\n" : "\n") + "    {\"model\": " + std::to_string(m) +
             ", \"faces\": " + std::to_string(md.numfaces) + ", \"leaves\": " + std::to_string(md.numleafs) +
             ", \"mins\": [" + Number(md.mins[0]) + ", " + Number(md.mins[1]) + ", " + Number(md.mins[2]) +
             "], \"maxs\": [" + Number(md.maxs[0]) + ", " + Number(md.maxs[1]) + ", " + Number(md.maxs[2]) + "]}";
    }
    // An empty list closes on the line it was opened on, a filled one on a line of its own.
    j += d.models.empty() ? "],\n" : "\n  ],\n";

    // Sized by the same list the loop below walks, so uses[i] is in range for each texture.
    std::vector<int> uses = TextureUses(d, textures.size());
    j += "  \"textures\": [";
    for (size_t i = 0; i < textures.size(); i++) {
        const BspTexture &t = textures[i];
        j += std::string(i ? ",\n" : "\n") + "    {\"index\": " + std::to_string(i) + ", \"name\": " +
             (t.name.empty() ? std::string("null") : Quote(t.name)) + ", \"present\": " +
             (t.present ? "true" : "false");
        // The size is left out for absent textures, whose zeros would read as real measurements.
        if (t.present)
            j += ", \"width\": " + std::to_string(t.width) + ", \"height\": " + std::to_string(t.height);
        j += ", \"faces\": " + std::to_string(uses[i]) + "}";
    }
    j += textures.empty() ? "],\n" : "\n  ],\n";

    // A parse error doesn't spoil the report: the parts above stand, and the object is closed here
    // with the reason.
    if (!entsok) {
        j += "  \"entities\": null,\n  \"entity_error\": " + Quote(enterror) + "\n}\n";
        return j;
    }
    std::map<std::string, int> counts;
    for (const BspEntity &e : ents) {
        std::string cls = EntityValue(e, "classname");
        counts[cls]++;
    }
    // The map yields the classes by name, and the stable sort keeps that order among equal counts:
    // door 2, info 2, light 5 become light, door, info. Entities without a class are counted under
    // the empty name, printed as null.
    std::vector<std::pair<std::string, int>> sorted(counts.begin(), counts.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    j += "  \"entities\": {\"count\": " + std::to_string(ents.size()) + ", \"classes\": [";
    for (size_t i = 0; i < sorted.size(); i++)
        j += std::string(i ? ", " : "") + "{\"classname\": " +
             (sorted[i].first.empty() ? std::string("null") : Quote(sorted[i].first)) +
             ", \"count\": " + std::to_string(sorted[i].second) + "}";
    j += "]}\n}\n";
    return j;
}

// `more` is passed on as given, not derived from the list. Without violations the array is written
// as [].
std::string CheckJson(const std::string &path, const std::vector<std::string> &violations, bool more)
{
    std::string j = "{\n  \"file\": " + Quote(path) + ",\n  \"violations\": [";
    for (size_t i = 0; i < violations.size(); i++)
        j += std::string(i ? ",\n    " : "\n    ") + Quote(violations[i]);
    j += violations.empty() ? "]" : "\n  ]";
    j += std::string(",\n  \"more\": ") + (more ? "true" : "false") + "\n}\n";
    return j;
}
