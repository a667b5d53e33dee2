// torvex-info: what a BSP file holds. The version, the lumps against the
// format's limits, the models, the textures, the entities; the entity text
// with --entities; a structural check with --check; with --against, the
// contents of the hulls at points the level's source fixes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bspinspect.h"
#include "levelcheck.h"

#ifndef TORVEX_VERSION
// Stands in when the build does not define TORVEX_VERSION, so the file still compiles and
// --version prints "unknown".
#define TORVEX_VERSION "unknown"
#endif

// The caller picks the stream: stdout when the text was asked for, stderr when the command line
// was wrong. It only prints, so the caller still has to return the exit status.
static void Usage(FILE *out)
{
    fprintf(out,
            "usage: torvex-info [--entities] [--check] [--json] FILE.bsp\n"
            "       torvex-info --against MAP FILE.bsp\n"
            "  (no option)   version, lumps against their limits, models, textures, entities\n"
            "                (a missing texture is named from FILE.map beside the file)\n"
            "  --json        the summary, or with --check the violations, as JSON\n"
            "  --entities    print the entity text\n"
            "  --check       check every structural invariant; exit status 1 listing the\n"
            "                first violations when there are any\n"
            "  --against MAP check the hulls' contents at points sampled inside the\n"
            "                brushes of the source MAP and where its entities stand;\n"
            "                exit status 1 listing the first violations when there are any\n"
            "  --help        print this text\n"
            "  --version     print the version\n");
}

// The texture entries, the missing ones named from the map beside the
// file when it is the map the file was made from.
static std::vector<BspTexture> NamedTextures(const std::string &path, const BspData &d)
{
    std::vector<BspTexture> textures = BspTextures(d);
    std::string map = path;
    size_t dot = map.rfind('.'), slash = map.rfind('/');
    // Only a dot after the last slash starts an extension. "maps/start.bsp" gives
    // "maps/start.map", while "maps.old/start" keeps its directory name and gives
    // "maps.old/start.map".
    map = (dot == std::string::npos || (slash != std::string::npos && dot < slash) ? map : map.substr(0, dot)) + ".map";
    // The map is optional: when it can't be opened, the textures are returned as BspTextures
    // listed them and no error is reported.
    if (FILE *f = fopen(map.c_str(), "rb")) {
        std::string text;
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
            text.append(buf, n);
        fclose(f);
        NameMissingTextures(textures, MapTextureNames(text));
    }
    return textures;
}

// The entity text is parsed before anything but the title is printed, because its count belongs in
// the lump table and its classes in the last section. A parse failure does not stop the lumps,
// models and textures from being listed; the count stays "-" and the reason is printed at the end.
static void PrintSummary(const std::string &path, const BspData &d)
{
    printf("%s: BSP version %s, %zu bytes\n\n", path.c_str(), BspFormatName(d).c_str(), d.raw.size());

    std::vector<BspTexture> textures = NamedTextures(path, d);
    std::vector<BspEntity> ents;
    std::string enterror;
    bool entsok = ParseEntityText(d.entities, ents, enterror);

    // Records, or for the byte lumps what they hold where that is a count;
    // the limits of the byte lumps count bytes.
    printf("lump           count     bytes      limit   used\n");
    for (int l = 0; l < HEADER_LUMPS; l++) {
        const BspLumpInfo &info = BspLumps(d)[l];
        int bytes = d.hdr.lumps[l].length;
        char count[16] = "-";
        // A record size above 1 marks a lump of fixed-size records, whose count comes from
        // BspLumpCount. Of the other lumps only textures and readable entities get a count; the
        // rest keep the "-".
        if (info.size > 1)
            snprintf(count, sizeof(count), "%d", BspLumpCount(d, l));
        else if (l == LUMP_TEXTURES)
            snprintf(count, sizeof(count), "%zu", textures.size());
        else if (l == LUMP_ENTITIES && entsok)
            snprintf(count, sizeof(count), "%zu", ents.size());
        printf("%-12s %7s %9d", info.name, count, bytes);
        // A limit of 0 leaves both columns blank, which also keeps it out of the division below.
        if (info.limit) {
            int used = info.size > 1 ? BspLumpCount(d, l) : bytes;
            // The 100.0 makes this floating-point arithmetic, so fractions survive and a large
            // count can't overflow an int: 8192 of 32768 prints 25.0%.
            printf(" %10d %5.1f%%", info.limit, 100.0 * used / info.limit);
        }
        printf("\n");
    }

    printf("\nmodels: %zu\n", d.models.size());
    if (!d.models.empty())
        printf("  model  faces  leaves  mins                      maxs\n");
    for (size_t m = 0; m < d.models.size(); m++) {
        const dmodel &md = d.models[m];
        char mins[64], maxs[64];
        // Each corner is formatted into one string first so that it can be padded as a single
        // column. Three %g numbers of at most 13 characters, two spaces and the parentheses make
        // 43, which fits the 64.
        snprintf(mins, sizeof(mins), "(%g %g %g)", md.mins[0], md.mins[1], md.mins[2]);
        snprintf(maxs, sizeof(maxs), "(%g %g %g)", md.maxs[0], md.maxs[1], md.maxs[2]);
        printf("  *%-5zu %5d  %6d  %-25s %s\n", m, md.numfaces, md.numleafs, mins, maxs);
    }

    // Indexed in step with textures, hence the count passed in; the loop below reads uses[i] for
    // each entry.
    std::vector<int> uses = TextureUses(d, textures.size());
    int missing = 0;
    for (const BspTexture &t : textures)
        missing += !t.present;
    printf("\ntextures: %zu (%d missing from the file)\n", textures.size(), missing);
    for (size_t i = 0; i < textures.size(); i++) {
        const BspTexture &t = textures[i];
        if (t.present)
            printf("  %3zu  %-16s %4d x %-4d  %5d faces\n", i, t.name.c_str(), t.width, t.height, uses[i]);
        else
            printf("  %3zu  %-16s missing      %5d faces\n", i, t.name.empty() ? "(no name)" : t.name.c_str(),
                   uses[i]);
    }

    if (!entsok) {
        printf("\nentities: unreadable (%s)\n", enterror.c_str());
        return;
    }
    // The map keeps the class names in alphabetical order, and the stable sort below keeps that
    // order among equal counts. With door 3, light 5 and wall 3 the list reads light, door, wall.
    std::map<std::string, int> counts;
    for (const BspEntity &e : ents) {
        std::string cls = EntityValue(e, "classname");
        counts[cls.empty() ? "(no classname)" : cls]++;
    }
    std::vector<std::pair<std::string, int>> sorted(counts.begin(), counts.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    printf("\nentities: %zu\n", ents.size());
    for (const auto &c : sorted)
        printf("  %5d  %s\n", c.second, c.first.c_str());
}

// Returns the exit status of the program: 0 only when the map was read and no point failed, 1 for
// an unreadable map as well as for violations.
static int Against(const std::string &mappath, const std::string &path, const BspData &d)
{
    std::vector<MapEntity> map;
    std::string error;
    if (!ReadMapFile(mappath, map, error)) {
        fprintf(stderr, "torvex-info: %s\n", error.c_str());
        return 1;
    }
    constexpr size_t shown = 20;
    // The loop below prints everything in r.violations, so passing shown here is what has to keep
    // the list short; the number in the heading comes from Violations() instead. The "first 20" in
    // that heading is a literal and must change together with shown.
    AgainstResult r = CheckAgainstMap(map, d, shown);
    // The points checked in the five groups. Those counted in r.outside are reported separately
    // and not added here.
    size_t total = r.solid + r.clip + r.liquid + r.hint + r.entity;
    printf("%s: %zu points against %s (solid %zu/%zu, clip %zu/%zu, liquid %zu/%zu, hint %zu/%zu, "
           "entities %zu/%zu failed/checked, %zu open points filled as outside): ",
           path.c_str(), total, mappath.c_str(), r.badsolid, r.solid, r.badclip, r.clip, r.badliquid, r.liquid,
           r.badhint, r.hint, r.badentity, r.entity, r.outside);
    if (!r.Violations()) {
        printf("no violations\n");
        return 0;
    }
    printf("%zu violations%s:\n", r.Violations(), r.Violations() > shown ? " (the first 20)" : "");
    for (const std::string &v : r.violations)
        printf("  %s\n", v.c_str());
    return 1;
}

// Arguments are handled from left to right, and --help and --version end the run as soon as they
// are met, before any file is opened.
int main(int argc, char **argv)
{
    bool entities = false, check = false, json = false;
    std::string path, against;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        }
        if (a == "--version") {
            printf("torvex-info %s\n", TORVEX_VERSION);
            return 0;
        }
        if (a == "--entities")
            entities = true;
        else if (a == "--check")
            check = true;
        else if (a == "--against") {
            // The next argument is taken as the map whatever it looks like, even if it starts with
            // "-", so only the end of the command line counts as missing.
            if (i + 1 >= argc) {
                fprintf(stderr, "torvex-info: --against needs the map file\n");
                Usage(stderr);
                return 1;
            }
            against = argv[++i];
        }
        else if (a == "--json")
            json = true;
        else if (a[0] == '-' || !path.empty()) {
            // Known options were matched above, so this catches unknown ones and a second file
            // name.
            fprintf(stderr, "torvex-info: unexpected argument '%s'\n", a.c_str());
            Usage(stderr);
            return 1;
        } else
            path = a;
    }
    if (path.empty() || (!against.empty() && (entities || check))) {
        // Two mistakes share this branch. A missing file gets the usage text alone; the extra
        // message appears only when a file was given and --against was combined with --entities or
        // --check.
        if (!path.empty())
            fprintf(stderr, "torvex-info: --against is used on its own\n");
        Usage(stderr);
        return 1;
    }

    BspData d;
    std::string error;
    if (!ReadBspFile(path, d, error)) {
        fprintf(stderr, "torvex-info: %s\n", error.c_str());
        return 1;
    }
    if (!against.empty())
        return Against(against, path, d);
    // The summary is the default and always exits with 0, even when the entities can't be parsed:
    // that is part of the report, not a failure of the run.
    if (!entities && !check) {
        if (json)
            fputs(InfoJson(path, d, NamedTextures(path, d)).c_str(), stdout);
        else
            PrintSummary(path, d);
        return 0;
    }
    // With both options the entity text comes first and the check follows on the same stream.
    if (entities) {
        // The text without its terminating NUL.
        std::string text = d.entities;
        if (!text.empty() && text.back() == '\0')
            text.pop_back();
        // Written by length rather than as a C string, so a NUL inside the text does not cut it
        // short.
        fwrite(text.data(), 1, text.size(), stdout);
    }
    if (check) {
        constexpr size_t shown = 20;
        // One more than is shown is asked for, to learn whether the list goes on. With 21 found,
        // 20 are printed and marked as the first 20; with exactly 20 there is no such mark.
        std::vector<std::string> found = CheckBspStructure(d, CheckOptions(), shown + 1);
        if (json) {
            bool more = found.size() > shown;
            // Drops the extra entry, whose only use was to set more. At least 20 remain, so the
            // empty() test for the exit status still holds.
            if (more)
                found.resize(shown);
            fputs(CheckJson(path, found, more).c_str(), stdout);
            return found.empty() ? 0 : 1;
        }
        if (found.empty()) {
            printf("%s: no structural violations\n", path.c_str());
            return 0;
        }
        printf("%s: structural violations%s:\n", path.c_str(), found.size() > shown ? " (the first 20)" : "");
        // Both bounds are needed: found may be shorter than shown, or hold the one extra entry
        // that must not be printed.
        for (size_t i = 0; i < found.size() && i < shown; i++)
            printf("  %s\n", found[i].c_str());
        return 1;
    }
    // Reached with --entities alone, since each path through the check returns its own status.
    return 0;
}
