// The texture lump copied from WAD2 archives made by mkwad, and mkwad itself.
#include <cstring>
#include <functional>
#include <map>

#include "testutil.h"

namespace {

// One 32-byte directory record: offset at byte 0, disksize at 4, size at 8, type at 12 and the
// name at 16. Bytes 13 to 15 are not read.
struct wadentry {
    std::string name;   // as stored, up to 16 characters
    int offset, disksize, size;
    char type;
};

// Reads the entry count at byte 4 and the directory offset at byte 8, then steps 32 bytes per
// record. Neither number is checked against the size, so the bytes passed in must be a whole
// archive.
std::vector<wadentry> WadDirectory(const std::vector<uint8_t> &wad)
{
    std::vector<wadentry> dir;
    int n = Int32At(wad, 4), ofs = Int32At(wad, 8);
    for (int i = 0; i < n; i++) {
        size_t at = (size_t)ofs + 32 * (size_t)i;
        wadentry e;
        e.offset = Int32At(wad, at);
        e.disksize = Int32At(wad, at + 4);
        e.size = Int32At(wad, at + 8);
        e.type = (char)wad[at + 12];
        const char *name = (const char *)wad.data() + at + 16;
        // A name of exactly 16 characters has no terminator in the record, so the length is capped
        // instead of relying on a zero byte.
        e.name.assign(name, strnlen(name, 16));
        dir.push_back(e);
    }
    return dir;
}

// The bytes of the first directory entry whose name equals the given one
// ignoring case.
std::vector<uint8_t> WadEntryBytes(const std::vector<uint8_t> &wad, const std::string &name)
{
    for (const wadentry &e : WadDirectory(wad))
        if (!Tv_strcasecmp(e.name.c_str(), name.c_str()))
            return std::vector<uint8_t>(wad.begin() + e.offset, wad.begin() + e.offset + e.size);
    // This failure does not stop the test: the caller goes on with an empty vector, and its size
    // comparisons then fail too.
    ADD_FAILURE() << "no entry " << name;
    return {};
}

// Makes TestDir()/name with mkwad from NAME SIZE pairs; returns its bytes.
std::vector<uint8_t> MakeWad(const std::string &name, const std::vector<std::string> &textures)
{
    // The archive name comes first on the command line; with no textures after it, mkwad writes
    // its standard set.
    std::vector<std::string> args = {name};
    args.insert(args.end(), textures.begin(), textures.end());
    RunResult r = RunMkwad(args, TestDir());
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed run is
    // recorded here and the read below still takes place.
    EXPECT_EQ(r.status, 0) << r.output;
    return ReadFileBytes(TestDir() + "/" + name);
}

// Fresh tables, a world entity naming the archive (or none when wad is
// empty), the project directory at the test directory, and the map's
// texture names.
void SetupMap(const std::string &wad, const std::vector<std::string> &names)
{
    // The reset must come first, since the entity, path and texture names set below would
    // otherwise be added to those of the previous case.
    ResetCompile();
    TestRun().map.num_entities = 1;
    SetKeyValue(&TestRun().map.entities[0], "classname", "worldspawn");
    if (!wad.empty())
        SetKeyValue(&TestRun().map.entities[0], "wad", wad.c_str());
    // The trailing slash is part of the value, so that an archive name can be appended directly.
    snprintf(TestRun().projectpath, sizeof(TestRun().projectpath), "%s/", TestDir().c_str());
    for (const std::string &n : names)
        FindMiptex(TestRun(), n.c_str());
}

// Returns what WriteMiptex printed. The lump itself stays in TestRun().bsp, so a test calls this
// before TexLump().
std::string RunWriteMiptex()
{
    return CaptureOutput([] { WriteMiptex(TestRun()); });
}

// Returns a copy, which stays valid when a later SetupMap() resets the tables.
std::vector<uint8_t> TexLump()
{
    return std::vector<uint8_t>(TestRun().bsp.dtexdata, TestRun().bsp.dtexdata + TestRun().bsp.texdatasize);
}

// The lump starts with a count, then one 4-byte offset per texture, measured from the start of the
// lump; entry 1 thus has its offset at byte 8. No length is stored there, so the caller supplies
// it. A missing texture has offset -1 and must not be asked for.
std::vector<uint8_t> TexLumpEntry(const std::vector<uint8_t> &lump, int i, int length)
{
    int ofs = Int32At(lump, 4 + 4 * (size_t)i);
    return std::vector<uint8_t>(lump.begin() + ofs, lump.begin() + ofs + length);
}

// Index order matters: the position of a name here is also the position of its offset in the lump.
std::vector<std::string> MiptexNames()
{
    std::vector<std::string> v;
    for (int i = 0; i < TestRun().map.nummiptex; i++)
        v.push_back(TestRun().map.miptex[i]);
    return v;
}

}  // namespace

TEST(TextureLump, CleanupNameUpperCasesAndPadsToSixteen)
{
    // Exactly 16 bytes, with no room for a terminator after a full name; hence memcmp over 16
    // bytes instead of a string comparison.
    char out[16];
    CleanupName("wall5", out);
    EXPECT_EQ(memcmp(out, "WALL5\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
    CleanupName("abcdefghijklmnopqrst", out);
    EXPECT_EQ(memcmp(out, "ABCDEFGHIJKLMNOP", 16), 0);
    char same[17] = "*water0";
    memset(same + 8, 'z', 8);   // bytes after the terminator are cleared too
    // Input and output are the same buffer, so the conversion has to work in place. The
    // seven-letter name must be followed by nine zero bytes, replacing the z's set above.
    CleanupName(same, same);
    EXPECT_EQ(memcmp(same, "*WATER0\0\0\0\0\0\0\0\0\0", 16), 0);
}

TEST(TextureLump, NamesMatchIgnoringCaseAndBeyondSixteenCharacters)
{
    std::vector<uint8_t> wad =
        MakeWad("tex.wad", {"WALL", "16x16", "floor", "32x16", "ABCDEFGHIJKLMNOP", "8x8"});
    // The third name has 20 characters and must find the 16-character entry, because only its
    // first 16 count.
    SetupMap("tex.wad", {"wall", "FLOOR", "abcdefghijklmnopqrst"});
    std::string out = RunWriteMiptex();
    // Comparing the whole output also proves that no texture was reported missing.
    EXPECT_EQ(out, "added 0 texture frames\n");

    std::vector<uint8_t> lump = TexLump();
    std::vector<uint8_t> wall = WadEntryBytes(wad, "WALL");
    std::vector<uint8_t> floor = WadEntryBytes(wad, "floor");
    std::vector<uint8_t> longname = WadEntryBytes(wad, "ABCDEFGHIJKLMNOP");
    // The 16 bytes are the count and three offsets, 4 + 3 * 4. The entries are 380, 720 and 125
    // bytes long, so they start at 16, 396 and 1116 and the lump ends at 1241.
    ASSERT_EQ(TestRun().bsp.texdatasize, 16 + (int)(wall.size() + floor.size() + longname.size()));
    EXPECT_EQ(Int32At(lump, 0), 3);
    EXPECT_EQ(Int32At(lump, 4), 16);
    EXPECT_EQ(Int32At(lump, 8), 16 + (int)wall.size());
    EXPECT_EQ(Int32At(lump, 12), 16 + (int)(wall.size() + floor.size()));
    EXPECT_EQ(TexLumpEntry(lump, 0, (int)wall.size()), wall);
    EXPECT_EQ(TexLumpEntry(lump, 1, (int)floor.size()), floor);
    EXPECT_EQ(TexLumpEntry(lump, 2, (int)longname.size()), longname);
}

TEST(TextureLump, AnimationFramesAreAddedAfterTheMapsNames)
{
    const std::vector<std::string> lava = {"+0LAVA", "16x16", "+1LAVA", "16x16", "+2LAVA", "8x8",
                                           "wall",   "8x8"};
    // An archive, the names the map uses, how many frames get added, and the full name list
    // expected afterwards, in order.
    struct framecase {
        std::vector<std::string> archive;
        std::vector<std::string> map;
        int added;
        std::vector<std::string> names;
    };
    // In the +0SKY case the archive also holds +KSKY, which is not expected: the letter frames
    // searched end before K.
    const framecase cases[] = {
        {lava, {"+0LAVA"}, 2, {"+0LAVA", "+1LAVA", "+2LAVA"}},
        {lava, {"+0LAVA", "wall"}, 2, {"+0LAVA", "wall", "+1LAVA", "+2LAVA"}},
        // Frames are looked up as the map spells the name.
        {lava, {"+0lava"}, 0, {"+0lava"}},
        // The search goes on past a gap and through the letter frames.
        {{"+0SKY", "8x8", "+5SKY", "8x8", "+BSKY", "8x8", "+KSKY", "8x8"},
         {"+0SKY"},
         2,
         {"+0SKY", "+5SKY", "+BSKY"}},
        // Any frame of the set finds the others.
        {lava, {"+2LAVA"}, 2, {"+2LAVA", "+0LAVA", "+1LAVA"}},
    };
    for (const framecase &c : cases) {
        SCOPED_TRACE(c.map[0]);
        std::vector<uint8_t> wad = MakeWad("anim.wad", c.archive);
        SetupMap("anim.wad", c.map);
        std::string out = RunWriteMiptex();
        EXPECT_NE(out.find("added " + std::to_string(c.added) + " texture frames\n"), std::string::npos)
            << out;
        EXPECT_EQ(MiptexNames(), c.names);
        std::vector<uint8_t> lump = TexLump();
        // Fatal on purpose: the loop below reads one offset per expected name and would run past a
        // shorter table.
        ASSERT_EQ(Int32At(lump, 0), (int)c.names.size());
        for (size_t i = 0; i < c.names.size(); i++) {
            // This lookup ignores case, so the map's +0lava is compared with the archive's +0LAVA:
            // the copy succeeds although the search for further frames found none.
            std::vector<uint8_t> want = WadEntryBytes(wad, c.names[i]);
            EXPECT_EQ(TexLumpEntry(lump, (int)i, (int)want.size()), want) << c.names[i];
        }
    }
}

TEST(TextureLump, MissingTextureTakesNoBytes)
{
    std::vector<uint8_t> wad = MakeWad("tex.wad", {"wall", "16x16", "floor", "8x8"});
    SetupMap("tex.wad", {"wall", "nosuch", "floor"});
    std::string out = RunWriteMiptex();
    EXPECT_NE(out.find("WARNING: texture nosuch not found\n"), std::string::npos) << out;

    std::vector<uint8_t> lump = TexLump();
    int walllen = (int)WadEntryBytes(wad, "wall").size();
    EXPECT_EQ(Int32At(lump, 4), 16);
    // A missing texture keeps its slot in the offset table, marked -1, so the indices of the
    // textures after it do not shift.
    EXPECT_EQ(Int32At(lump, 8), -1);
    // Floor follows wall directly: 16 + 380 = 396, as if the missing name were not there.
    EXPECT_EQ(Int32At(lump, 12), 16 + walllen);
    EXPECT_EQ(TestRun().bsp.texdatasize, 16 + walllen + (int)WadEntryBytes(wad, "floor").size());
}

TEST(TextureLump, FirstOfTwoEqualNamesIsCopied)
{
    std::vector<uint8_t> wad = MakeWad("dup.wad", {"dup", "16x16", "DUP", "32x32"});
    SetupMap("dup.wad", {"Dup"});
    RunWriteMiptex();
    std::vector<uint8_t> first = WadEntryBytes(wad, "dup");
    // The size tells the two entries apart: 16x16 gives 40 + 340 = 380 bytes, while 32x32 would
    // give 1400. The factor 85/64 is the sum 1 + 1/4 + 1/16 + 1/64 of the four mip levels.
    ASSERT_EQ(first.size(), 40u + 16 * 16 * 85 / 64);
    ASSERT_EQ(TestRun().bsp.texdatasize, 8 + (int)first.size());
    EXPECT_EQ(TexLumpEntry(TexLump(), 0, (int)first.size()), first);
}

TEST(TextureLump, NoWadKeyGivesAnEmptyLump)
{
    // The empty string sets a "wad" key with no value; the null pointer leaves the key out
    // altogether. Both must give the same warning.
    for (const char *value : {(const char *)"", (const char *)nullptr}) {
        SetupMap("", {"wall"});
        if (value)
            SetKeyValue(&TestRun().map.entities[0], "wad", value);
        // A stale nonzero size shows that WriteMiptex itself sets it to 0, even when it has no
        // archive to read.
        TestRun().bsp.texdatasize = 99;
        EXPECT_EQ(RunWriteMiptex(), "WARNING: no wadfile specified\n");
        EXPECT_EQ(TestRun().bsp.texdatasize, 0);
    }
}

TEST(TextureLump, LumpMustStayBelowTwoMebibytes)
{
    // Each entry is 40 + 1024 * 1024 * 85 / 64 bytes; two do not fit.
    MakeWad("big.wad", {"big1", "1024x1024", "big2", "1024x1024"});
    SetupMap("big.wad", {"big1"});
    RunWriteMiptex();
    // One texture gives 1392688 bytes, below 2097152. With both, the lump would need 12 + 2 *
    // 1392680 = 2785372.
    EXPECT_EQ(TestRun().bsp.texdatasize, 8 + 40 + 1024 * 1024 * 85 / 64);

    SetupMap("big.wad", {"big1", "big2"});
    EXPECT_FATAL(WriteMiptex(TestRun()), "Textures exceeded MAX_MAP_MIPTEX");
}

TEST(TextureLump, DamagedArchivesStopWithTheArchiveNamed)
{
    const std::vector<uint8_t> good = MakeWad("good.wad", {"wall", "16x16", "floor", "8x8"});
    const int size = (int)good.size();
    // Start of the first directory record, wall; the record of floor begins at dir + 32.
    const size_t dir = (size_t)Int32At(good, 8);
    // A label for the trace, a change made to a copy of the good archive, and a regular expression
    // for the fatal message.
    struct damage {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> edit;
        const char *message;
    };
    // Apart from the cut header and the changed magic, each case overwrites one integer: byte 4 is
    // the count, byte 8 the directory offset, dir and dir + 4 an entry's offset and disk size. A
    // directory at size - 32 has room for one record but claims two. A count of 100000000 would
    // need 3200000000 bytes, more than a signed 32-bit integer holds. Names appear in upper case
    // in the messages though stored in lower case.
    const damage cases[] = {
        {"short header", [](std::vector<uint8_t> &w) { w.resize(8); }, "\\*\nFile read failure\n"},
        {"wrong magic", [](std::vector<uint8_t> &w) { w[3] = '3'; },
         "TEX_InitFromWad: .*bad\\.wad isn't a wadfile"},
        {"negative count", [](std::vector<uint8_t> &w) { SetInt32At(w, 4, -1); },
         "TEX_InitFromWad: .*bad\\.wad: directory of -1 entries at offset"},
        {"absurd count", [](std::vector<uint8_t> &w) { SetInt32At(w, 4, 100000000); },
         "TEX_InitFromWad: .*bad\\.wad: directory of 100000000 entries at offset [0-9]+ lies outside"},
        {"directory past the end", [size](std::vector<uint8_t> &w) { SetInt32At(w, 8, size - 32); },
         "TEX_InitFromWad: .*bad\\.wad: directory of 2 entries at offset [0-9]+ lies outside"},
        {"negative directory offset", [](std::vector<uint8_t> &w) { SetInt32At(w, 8, -64); },
         "TEX_InitFromWad: .*bad\\.wad: directory of 2 entries at offset -64 lies outside"},
        {"entry past the end", [dir, size](std::vector<uint8_t> &w) { SetInt32At(w, dir + 32, size); },
         "TEX_InitFromWad: .*bad\\.wad: entry FLOOR \\(offset [0-9]+, length [0-9]+\\) lies outside"},
        {"entry too long", [dir](std::vector<uint8_t> &w) { SetInt32At(w, dir + 4, 0x7ffffff0); },
         "TEX_InitFromWad: .*bad\\.wad: entry WALL \\(offset 12, length 2147483632\\) lies outside"},
        {"negative entry offset", [dir](std::vector<uint8_t> &w) { SetInt32At(w, dir, -12); },
         "TEX_InitFromWad: .*bad\\.wad: entry WALL \\(offset -12, length [0-9]+\\) lies outside"},
        {"negative entry length", [dir](std::vector<uint8_t> &w) { SetInt32At(w, dir + 4, -5); },
         "TEX_InitFromWad: .*bad\\.wad: entry WALL \\(offset 12, length -5\\) lies outside"},
    };
    std::string path = TestDir() + "/bad.wad";
    for (const damage &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the intact bytes, so the damage never adds up and the message
        // belongs to one change.
        std::vector<uint8_t> w = good;
        c.edit(w);
        WriteFileBytes(path, w);
        SetupMap("bad.wad", {"wall"});
        EXPECT_FATAL(WriteMiptex(TestRun()), c.message);
    }
}

TEST(TextureLump, MissingArchiveAndLongestPath)
{
    // An archive found nowhere is a warning; its textures are missing.
    SetupMap("none.wad", {"wall"});
    EXPECT_EQ(RunWriteMiptex(),
              "WARNING: texture archive none.wad not found\nadded 0 texture frames\n"
              "WARNING: texture wall not found\n");
    // The count and one offset are still written, 4 + 4 bytes, with the offset -1.
    EXPECT_EQ(TestRun().bsp.texdatasize, 8);
    EXPECT_EQ(Int32At(std::vector<uint8_t>(TestRun().bsp.dtexdata, TestRun().bsp.dtexdata + 8), 4), -1);

    // The longest project directory and "wad" value still form a path.
    SetupMap(std::string(1022, 'w'), {"wall"});
    // Builds a directory of MAX_OS_PATH - 1 characters, a slash at both ends and the terminator in
    // the last byte. With the 1022-character archive name appended, the joined path is far longer
    // than MAX_OS_PATH.
    memset(TestRun().projectpath, 'p', MAX_OS_PATH - 1);
    TestRun().projectpath[0] = '/';
    TestRun().projectpath[MAX_OS_PATH - 2] = '/';
    TestRun().projectpath[MAX_OS_PATH - 1] = 0;
    EXPECT_NE(RunWriteMiptex().find("WARNING: texture archive " + std::string(1022, 'w') + " not found\n"), std::string::npos);
    // Clears the made-up directory from the shared run state.
    TestRun().projectpath[0] = 0;
}

TEST(TextureLump, FinishBSPFileWritesTheTexturesLast)
{
    std::vector<uint8_t> wad = MakeWad("gfx.wad", {"wall", "16x16"});
    SetupMap("gfx.wad", {"wall"});
    BeginBSPFile(TestRun().bsp);
    strcpy(TestRun().bsp.dentdata, "{\n}\n");
    // Four characters and the terminating zero, which counts as part of the entity data.
    TestRun().bsp.entdatasize = 5;
    std::string path = TestDir() + "/level.bsp";
    snprintf(TestRun().bspfilename, sizeof(TestRun().bspfilename), "%s", path.c_str());

    testing::internal::CaptureStdout();
    FinishBSPFile(TestRun());
    // Text still held in the stdio buffer has to reach the redirected stream before the capture is
    // read.
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the output and leaves the rest free.
    EXPECT_EQ(out.rfind("--- FinishBSPFile ---\nWriteBSPFile: " + path + "\nadded 0 texture frames\n", 0),
              0u)
        << out;
    EXPECT_NE(out.find("    1 leafs            28\n"), std::string::npos) << out;
    // One 16x16 texture: 8 bytes of count and offset plus the 380-byte entry.
    EXPECT_NE(out.find("    1 textures        388\n"), std::string::npos) << out;

    BspData bsp;
    ASSERT_TRUE(ReadBsp(path, bsp));
    EXPECT_EQ(bsp.textures, TexLump());
    EXPECT_EQ(bsp.leafs.size(), 1u);
    EXPECT_EQ(bsp.leafs[0].contents, CONTENTS_SOLID);
    EXPECT_EQ(bsp.edges.size(), 1u);
    // The texture lump's offset plus its 388 bytes is the file size, so nothing follows it.
    EXPECT_EQ((size_t)bsp.hdr.lumps[LUMP_TEXTURES].offset + 388 + 0, bsp.raw.size());
}

TEST(Mkwad, StandardSetLayout)
{
    std::vector<uint8_t> wad = MakeWad("std.wad", {});
    ASSERT_GE(wad.size(), 12u);
    EXPECT_EQ(memcmp(wad.data(), "WAD2", 4), 0);
    // Width and height expected for each name; the order in the archive is not checked.
    const std::map<std::string, std::pair<int, int>> want = {
        {"wall", {64, 64}},    {"floor", {64, 64}},    {"ceiling", {64, 64}},  {"pillar", {32, 64}},
        {"door", {64, 128}},   {"*water0", {64, 64}},  {"*lava1", {64, 64}},   {"*slime0", {64, 64}},
        {"sky1", {128, 128}},  {"+0button", {32, 32}}, {"+1button", {32, 32}}, {"clip", {16, 16}},
        {"trigger", {16, 16}},
    };
    std::vector<wadentry> dir = WadDirectory(wad);
    ASSERT_EQ(dir.size(), want.size());
    for (const wadentry &e : dir) {
        SCOPED_TRACE(e.name);
        // Must be fatal, since at() below throws for a name that is not in the table.
        ASSERT_TRUE(want.count(e.name));
        int w = want.at(e.name).first, h = want.at(e.name).second;
        EXPECT_EQ(e.type, 'D');
        EXPECT_EQ(e.disksize, e.size);
        EXPECT_EQ(e.size, 40 + w * h * 85 / 64);
        // Checked before the copy below, which would otherwise read past the end of the archive.
        ASSERT_LE((size_t)e.offset + (size_t)e.size, wad.size());
        std::vector<uint8_t> b(wad.begin() + e.offset, wad.begin() + e.offset + e.size);
        EXPECT_EQ(std::string((const char *)b.data(), strnlen((const char *)b.data(), 16)), e.name);
        EXPECT_EQ(Int32At(b, 16), w);
        EXPECT_EQ(Int32At(b, 20), h);
        EXPECT_EQ(Int32At(b, 24), 40);
        // The four levels follow one another, each a quarter of the one before. For 64x64 they
        // start at 40, 4136, 5160 and 5416, and the last 64 bytes end at 5480, the entry's size.
        EXPECT_EQ(Int32At(b, 28), 40 + w * h);
        EXPECT_EQ(Int32At(b, 32), 40 + w * h + w * h / 4);
        EXPECT_EQ(Int32At(b, 36), 40 + w * h + w * h / 4 + w * h / 16);
    }
    // The directory ends the file.
    EXPECT_EQ((size_t)Int32At(wad, 8) + 32 * dir.size(), wad.size());
}

TEST(Mkwad, BadArgumentsGiveUsage)
{
    // These cover no arguments, a name without a size, sizes that are refused or malformed, a
    // 17-character name, one more than an entry can store, and an empty name.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"out.wad", "wall"},
        {"out.wad", "wall", "12x8"},
        {"out.wad", "wall", "0x8"},
        {"out.wad", "wall", "8x"},
        {"out.wad", "wall", "x8"},
        {"out.wad", "wall", "8y8"},
        {"out.wad", "wall", "-8x8"},
        {"out.wad", "abcdefghijklmnopq", "8x8"},
        {"out.wad", "", "8x8"},
    };
    for (const std::vector<std::string> &args : cases) {
        RunResult r = RunMkwad(args, TestDir());
        EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
        EXPECT_NE(r.output.find("usage: mkwad"), std::string::npos) << r.output;
    }
    // A refused command must leave no archive behind, whichever argument was wrong.
    EXPECT_FALSE(FileExists(TestDir() + "/out.wad"));
}
