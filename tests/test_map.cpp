// Map input: tokenizer, entities and pairs, entity text, brush sides,
// texture projection.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

// The tokenizer reads a mutable, zero-terminated buffer that must outlive
// the parse.
std::vector<char> scriptbuf;

// All tests share the one buffer, and assign() refills it. A reader started earlier still points
// into that storage, so finish with one reader before starting the next, and do not mix this with
// ParseText while a reader is in use.
void StartText(MapReader &r, const std::string &text)
{
    scriptbuf.assign(text.begin(), text.end());
    // The vector holds only the characters of the text, so the end mark has to be added by hand.
    // An empty text becomes a buffer of one zero, which is how the tests feed empty input.
    scriptbuf.push_back(0);
    StartTokenParsing(TestRun(), r, scriptbuf.data());
}

// Parses every entity of the text the way LoadMapFile does, without a file.
void ParseText(const std::string &text)
{
    scriptbuf.assign(text.begin(), text.end());
    scriptbuf.push_back(0);
    ParseMapText(TestRun(), scriptbuf.data());
}

// Writes one side line of a brush: three points, then the texture name, the s and t offsets, the
// rotation and the s and t scales. The blanks around the parentheses are needed, because a
// parenthesis glued to a number, as in "(1 0 0)", is read as part of that token and stops the
// parse.
std::string Side(const std::string &p1, const std::string &p2, const std::string &p3,
                 const std::string &tail = "wall 0 0 0 1 1")
{
    return "( " + p1 + " ) ( " + p2 + " ) ( " + p3 + " ) " + tail + "\n";
}

// The floor side of a brush lying below z = 0: normal (0, 0, 1).
std::string FloorSide(const std::string &tail = "wall 0 0 0 1 1")
{
    // The order of the points decides which way the side faces: the normal runs along (p1 - p2) x
    // (p3 - p2). Here that is (1, 0, 0) x (0, 1, 0) = (0, 0, 1). Swapping the first and last point
    // gives (0, 0, -1).
    return Side("1 0 0", "0 0 0", "0 1 0", tail);
}

// One world entity holding one brush with the given side lines.
std::string WorldBrush(const std::string &sides)
{
    return "{\n\"classname\" \"worldspawn\"\n{\n" + sides + "}\n}\n";
}

// Goes from the brush number, in text order, to the side's texinfo index and on to the record. The
// side number counts the sides that were kept: a side dropped with a warning shifts the later ones
// down by one.
const struct texinfo &SideTexinfo(int brush, int side)
{
    return TestRun().bsp.texinfo[TestRun().map.mapbrushes[brush]->faces[side].texinfo];
}

std::string CaptureParse(const std::string &text)
{
    return CaptureOutput([&] { ParseText(text); });
}

// The message is matched as a pattern, not as plain text, which is why a brace in it is written
// with a backslash.
struct ParseErrorCase {
    std::string text;
    const char *message;
};

// Each text, parsed from fresh tables, stops with the fatal message.
void ExpectParseErrors(const std::vector<ParseErrorCase> &cases)
{
    for (const ParseErrorCase &c : cases) {
        SCOPED_TRACE(c.text);
        // The reset is part of the statement under test, so entities or brushes left by the case
        // before cannot change what this text does.
        EXPECT_FATAL(
            {
                ResetCompile();
                ParseText(c.text);
            },
            c.message);
    }
}

}  // namespace

// ----------------------------------------------------------------------
// Tokenizer
// ----------------------------------------------------------------------

TEST(MapTokenizer, TokensCommentsQuotesAndLineCounting)
{
    ResetCompile();
    MapReader r;
    StartText(r, "first\tsecond\r\n\n// a comment line\n  third//not{a}comment \"quoted one\nmore\" \"\""
              " {x} \xe9t\xe9\n// comment at the very end");
    EXPECT_EQ(r.line, 1);

    ASSERT_TRUE(GetToken(r, true));
    EXPECT_EQ(r.token, "first");
    // With false the token has to stand on the current line; with true the reader may cross line
    // ends to find it.
    ASSERT_TRUE(GetToken(r, false));
    EXPECT_EQ(r.token, "second");
    EXPECT_EQ(r.line, 1);

    // two line ends and a comment line are crossed
    ASSERT_TRUE(GetToken(r, true));
    // Two slashes start a comment only where a token could start. Inside a word they are ordinary
    // characters, and so are braces, so the whole run up to the blank is one token.
    EXPECT_EQ(r.token, "third//not{a}comment");
    EXPECT_EQ(r.line, 4);

    // a quoted token keeps blanks and line ends and counts the lines
    ASSERT_TRUE(GetToken(r, false));
    EXPECT_EQ(r.token, "quoted one\nmore");
    EXPECT_EQ(r.line, 5);

    // An empty pair of quotes is a token of length zero. The return value, not an empty r.token,
    // is what tells it from the end of the input.
    ASSERT_TRUE(GetToken(r, false));
    EXPECT_EQ(r.token, "");
    ASSERT_TRUE(GetToken(r, false));
    EXPECT_EQ(r.token, "{x}");
    ASSERT_TRUE(GetToken(r, false));
    EXPECT_EQ(r.token, "\xe9t\xe9");

    // a comment that runs into the end of the text ends the input
    EXPECT_FALSE(GetToken(r, true));
    // Asking again after the end gives the same answer, so a caller may test for the end more than
    // once.
    EXPECT_FALSE(GetToken(r, true));
}

TEST(MapTokenizer, TokensOfAnyLength)
{
    ResetCompile();
    std::string t127(127, 'x');
    std::string t5000(5000, 'y');
    MapReader r;
    // The quoted tokens each end in a line end inside the quotes: 126 + 1 = 127 and 3000 + 1 =
    // 3001 characters. Those two line ends are the only ones in the text, so the count goes from 1
    // to 2 to 3.
    StartText(r, t127 + " \"" + std::string(126, 'q') + "\n\" " + t5000 + " \"" + std::string(3000, 'z') +
              "\n\" end");
    ASSERT_TRUE(GetToken(r, true));
    EXPECT_EQ(r.token, t127);
    ASSERT_TRUE(GetToken(r, true));
    EXPECT_EQ(r.token.size(), 127u);
    EXPECT_EQ(r.line, 2);
    ASSERT_TRUE(GetToken(r, false));
    EXPECT_EQ(r.token, t5000);
    ASSERT_TRUE(GetToken(r, false));
    EXPECT_EQ(r.token.size(), 3001u);
    ASSERT_TRUE(GetToken(r, false));
    EXPECT_EQ(r.token, "end");
    EXPECT_EQ(r.line, 3);
}

TEST(MapTokenizer, Errors)
{
    struct Case {
        std::string text;
        std::string calls;   // 't' GetToken(r, true), 'f' GetToken(r, false)
        const char *message;
    };
    const std::vector<Case> cases = {
        {"key\nvalue", "tf", "Line 1 is incomplete"},
        {"\n\nkey", "tf", "Line 3 is incomplete"},
        {"key   \t", "tf", "Line 1 is incomplete"},
        // a comment where a token must follow: the message ends with an
        // empty line of its own
        {"key // value\n", "tf", "Line 1 is incomplete\n\n"},
        {"\n\"open\nquote", "t", "EOF inside quoted token"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FATAL(
            {
                MapReader r;
                StartText(r, c.text);
                for (char k : c.calls)
                    GetToken(r, k == 't');
            },
            c.message);
    }
}

// ----------------------------------------------------------------------
// Entities and pairs
// ----------------------------------------------------------------------

// Plain decimals read directly give strtod's value to the bit; everything
// else is left to strtod.
TEST(MapTokenizer, PlainDecimalsAreReadAsStrtodReadsThem)
{
    // The comparison is by bytes because == takes 0 and -0 as equal, and "-0" has to keep its
    // sign. The odd starting value makes an output that was never written show up. ASSERT_TRUE
    // leaves only this lambda, so the loops calling it go on with the next text.
    auto same = [](const char *t) {
        double v = 12345, want = strtod(t, nullptr);
        ASSERT_TRUE(PlainDecimal(t, &v)) << t;
        EXPECT_EQ(memcmp(&v, &want, sizeof v), 0) << t << ": " << v << " against " << want;
    };
    for (const char *t : {"0", "-0", "+0", "12", "-128", "0.5", "-0.125", "1.", ".5", "-.5", "003.1400",
                          "0.1", "0.3", "-4095.9999", "123456789012345", "0.000000000000000000001",
                          "999999999999999.", "0.0000000000000000001234", "1.23456789012345"})
        same(t);
    // PlainDecimal takes the whole string or refuses it: a blank, an exponent, a second point or a
    // trailing letter is enough. Length counts too: the 15 digits of 123456789012345 are taken and
    // the 16 of 1234567890123456 are not. An integer of 15 digits is below 2^53 and so exact in a
    // double.
    for (const char *t : {"", "-", "+", ".", "-.", "1e5", "1.5e-3", "inf", "nan", "0x10", " 5", "5 ", "1.2.3",
                          "--1", "1234567890123456", "0.00000000000000000000001", "(", "12a"}) {
        double v = 0;
        EXPECT_FALSE(PlainDecimal(t, &v)) << t;
    }
    // Random decimals of every length the direct reading takes.
    unsigned seed = 12345;
    // The seed is fixed and unsigned arithmetic wraps by definition, so each run tests the same
    // 20000 texts and a failure can be repeated.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < 20000; i++) {
        std::string t = next() % 2 ? "-" : "";
        // Up to 8 digits before the point and up to 7 after it make 15 at most, the longest number
        // that the direct reading is shown to take above.
        int whole = (int)(next() % 9), frac = (int)(next() % 8);
        for (int k = 0; k < whole; k++)
            t += (char)('0' + next() % 10);
        if (frac || !whole)
            t += '.';
        // With no digits on either side the loop still runs once, giving for example ".7" in place
        // of a lone ".", which is no number and would be refused.
        for (int k = 0; k < frac || (!whole && k == 0); k++)
            t += (char)('0' + next() % 10);
        same(t.c_str());
    }
}

TEST(MapEntities, EmptyTextsHaveNoEntities)
{
    // Blanks and comments alone are valid input: the parse ends without an error and without an
    // entity.
    for (const char *text : {"", " \n\t\r\n", "// only comments\n\n   // and more\n// end"}) {
        ResetCompile();
        ParseText(text);
        EXPECT_EQ(TestRun().map.num_entities, 0) << text;
    }
}

TEST(MapEntities, ParseErrors)
{
    const std::string comments5 = "// 1\n// 2\n// 3\n// 4\n// 5\n";
    // A brace counts only as a token by itself. "{key" is a single token, so the entity has no
    // opening brace even though the text starts with one. In the last case the first entity closes
    // properly and the second runs into the end of the text.
    const std::vector<ParseErrorCase> cases = {
        // the key's line is named when its value is on the next line
        {"{\n\"classname\"\n\"worldspawn\"\n}\n", "Line 2 is incomplete"},
        {comments5 + "{ \"key\"\n\"value\" }", "Line 6 is incomplete"},
        {"\"key\" \"value\"", "ParseEntity: \\{ not found"},
        {"{key \"value\" }", "ParseEntity: \\{ not found"},
        {"{ \"a\" \"b\"\n", "ParseEntity: EOF without closing brace"},
        {"{ }\n{\n// nothing after this\n", "ParseEntity: EOF without closing brace"},
    };
    ExpectParseErrors(cases);
}

TEST(MapEntities, PairsRunInReverseOrderAndLaterKeyWins)
{
    ResetCompile();
    std::string key30(30, 'k');
    ParseText("{\n\"classname\" \"worldspawn\"\n\"dup\" \"first\"\n\"" + key30 +
              "\" \"long key\"\n\"dup\" \"second\"\n}\n"
              "{ }\n"
              "{ \"classname\" \"light\" }\n");
    ASSERT_EQ(TestRun().map.num_entities, 3);

    std::vector<std::string> keys, values;
    // Each pair read is put at the head of the list, so walking it gives the last pair of the text
    // first. Both "dup" pairs stay in the list; the later one does not replace the earlier.
    for (const struct epair *ep = TestRun().map.entities[0].epairs; ep; ep = ep->next) {
        keys.push_back(ep->key);
        values.push_back(ep->value);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"dup", key30, "dup", "classname"}));
    EXPECT_EQ(values, (std::vector<std::string>{"second", "long key", "first", "worldspawn"}));

    // The lookup takes the first match from the head of the list, which is the pair read last.
    // Letter case matters, and a key that is absent gives an empty string, not a null pointer.
    EXPECT_STREQ(ValueForKey(&TestRun().map.entities[0], "dup"), "second");
    EXPECT_STREQ(ValueForKey(&TestRun().map.entities[0], "DUP"), "");
    EXPECT_STREQ(ValueForKey(&TestRun().map.entities[0], "missing"), "");

    // the empty entity is stored but has nothing
    EXPECT_EQ(TestRun().map.entities[1].epairs, nullptr);
    EXPECT_EQ(TestRun().map.entities[1].brushes, nullptr);
    EXPECT_STREQ(ValueForKey(&TestRun().map.entities[2], "classname"), "light");
}

TEST(MapEntities, SetKeyValueKeepsPlaceOrAddsInFront)
{
    ResetCompile();
    ParseText("{ \"a\" \"1\" \"b\" \"2\" }");
    // After the parse the list is b, a. Setting "a" changes its value where it stands, while
    // "model" is new and goes to the head, which gives model, b, a.
    SetKeyValue(&TestRun().map.entities[0], "a", "changed");
    SetKeyValue(&TestRun().map.entities[0], "model", "*3");
    std::vector<std::string> pairs;
    for (const struct epair *ep = TestRun().map.entities[0].epairs; ep; ep = ep->next)
        pairs.push_back(std::string(ep->key) + "=" + ep->value);
    EXPECT_EQ(pairs, (std::vector<std::string>{"model=*3", "b=2", "a=changed"}));
}

TEST(MapEntities, OriginFromKey)
{
    struct Case {
        const char *pair;
        double x, y, z;
    };
    // Numbers are read from the left until one fails; whatever is left stays 0. In "12 junk 7" the
    // reading stops at "junk", so the 7 is not used for any coordinate. The first case has no
    // origin key at all.
    const Case cases[] = {
        {"", 0, 0, 0},
        {"\"origin\" \"8 16\"", 8, 16, 0},
        {"\"origin\" \"-1.5 2 3e1\"", -1.5, 2, 30},
        {"\"origin\" \"12 junk 7\"", 12, 0, 0},
        {"\"origin\" \"\"", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pair);
        ResetCompile();
        ParseText(std::string("{ \"classname\" \"info_player_start\" ") + c.pair + " }");
        ASSERT_EQ(TestRun().map.num_entities, 1);
        EXPECT_EQ(TestRun().map.entities[0].origin[0], c.x);
        EXPECT_EQ(TestRun().map.entities[0].origin[1], c.y);
        EXPECT_EQ(TestRun().map.entities[0].origin[2], c.z);
    }
}

TEST(MapEntities, AnyNumberOfEntities)
{
    std::string text;
    for (int i = 0; i < 5000; i++)
        text += "{ \"classname\" \"info_null\" \"n\" \"" + std::to_string(i) + "\" }\n";
    ResetCompile();
    ParseText(text);
    ASSERT_EQ(TestRun().map.num_entities, 5000);
    // Entities are numbered in text order, unlike pairs, so the value of "n" must equal the index,
    // at the end of the table and in the middle.
    EXPECT_STREQ(ValueForKey(&TestRun().map.entities[4999], "n"), "4999");
    EXPECT_STREQ(ValueForKey(&TestRun().map.entities[1234], "n"), "1234");
}

TEST(MapEntities, PrintEntityAlignsKeys)
{
    ResetCompile();
    ParseText("{ \"classname\" \"worldspawn\" \"wad\" \"gfx/base.wad\" }");
    testing::internal::CaptureStdout();
    PrintEntity(&TestRun().map.entities[0]);
    fflush(stdout);
    // The keys are padded on the left so that the colons stand in one column, and the pairs come
    // out in list order, last read first.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "                 wad : gfx/base.wad\n"
              "           classname : worldspawn\n");
}

// ----------------------------------------------------------------------
// Entity text
// ----------------------------------------------------------------------

TEST(MapEntityText, PairOrderAndEmptyEntitiesLeftOut)
{
    ResetCompile();
    ParseText("{\n\"A\" \"a value\"\n\"wad\" \"base.wad\"\n" + BoxBrush(0, 0, 0, 64, 64, 64) +
              "}\n{ }\n{\n\"B\" \"b\"\n" + BoxBrush(0, 0, 0, 8, 8, 8) + "}\n");
    ASSERT_EQ(TestRun().map.num_entities, 3);
    SetKeyValue(&TestRun().map.entities[2], "model", "*1");
    // The text follows the pair lists, so "wad", read after "A", is written before it, and the
    // added "model" comes first of all. Brushes leave no trace in the text, and the entity without
    // pairs is skipped though it still counts in num_entities.
    WriteEntitiesToString(TestRun());
    const std::string expected =
        "{\n\"wad\" \"base.wad\"\n\"A\" \"a value\"\n}\n"
        "{\n\"model\" \"*1\"\n\"B\" \"b\"\n}\n";
    EXPECT_EQ(std::string(TestRun().bsp.dentdata), expected);
    // The stored size includes the terminating zero, so it is one more than the length of the
    // text.
    EXPECT_EQ(TestRun().bsp.entdatasize, (int)expected.size() + 1);
    EXPECT_EQ(TestRun().bsp.dentdata[TestRun().bsp.entdatasize - 1], 0);
}

TEST(MapEntityText, NoEntitiesGiveTheZeroOnly)
{
    ResetCompile();
    ParseText("{ }\n");
    // The byte is spoiled first, so the zero found afterwards must have been written by
    // WriteEntitiesToString and cannot be left from the reset.
    TestRun().bsp.dentdata[0] = 'x';
    WriteEntitiesToString(TestRun());
    EXPECT_EQ(TestRun().bsp.dentdata[0], 0);
    EXPECT_EQ(TestRun().bsp.entdatasize, 1);
}

namespace {

// Gives entity 0 pairs whose entity text is exactly `length` characters:
// "{\n" + pairs + "}\n", each pair "\"kNNNN\" \"value\"\n".
void FillEntityText(int length)
{
    ResetCompile();
    TestRun().map.num_entities = 1;
    // The 4 covers the two braces and their line ends. The length must be 4, which gives no pairs,
    // or at least 15, since one pair with an empty value already takes 11 characters; anything
    // between would ask for a value of negative length.
    int remaining = length - 4;
    for (int n = 0; remaining > 0; n++) {
        char key[16];
        snprintf(key, sizeof(key), "k%04d", n);
        // Besides its value a pair takes 11 characters: four quotes, a blank, a line end and the
        // five of the key. Example: with 1016 left, a value of 1000 would leave 5, too few for
        // another pair, so it is cut to 989. That leaves 16, and the last pair gets a value of 5.
        int valuelen = remaining - 11 > 1000 ? 1000 : remaining - 11;
        if (remaining - 11 - valuelen > 0 && remaining - 11 - valuelen < 11)
            valuelen -= 11;   // keep room for one last whole pair
        SetKeyValue(&TestRun().map.entities[0], key, std::string(valuelen, 'v').c_str());
        remaining -= 11 + valuelen;
    }
}

}  // namespace

TEST(MapEntityText, AsLongAsTheEntitiesMakeIt)
{
    // Beyond the 65536 characters that the game's oldest engines read:
    // the lump length is 32-bit.
    for (int length : {MAX_MAP_ENTSTRING, MAX_MAP_ENTSTRING + 1, 5 * MAX_MAP_ENTSTRING + 3}) {
        SCOPED_TRACE(length);
        FillEntityText(length);
        WriteEntitiesToString(TestRun());
        // strlen stops at the first zero, so this also shows that no zero stands inside the text;
        // the last two characters below show that the closing brace was not cut off.
        EXPECT_EQ(strlen(TestRun().bsp.dentdata), (size_t)length);
        EXPECT_EQ(TestRun().bsp.entdatasize, length + 1);
        EXPECT_EQ(std::string(TestRun().bsp.dentdata + length - 2), "}\n");
    }
}

// ----------------------------------------------------------------------
// Brush sides
// ----------------------------------------------------------------------

TEST(MapBrush, SidePlanes)
{
    ResetCompile();
    ParseText(WorldBrush(FloorSide() +                                    // +z through 0
                         Side("0 0 1", "0 0 0", "1 -1 0") +               // diagonal wall
                         Side("1 0 10.5", "0 0 10.5", "-3.7 1 10.5") +    // fractions kept
                         Side("0 1 64", "0 0 64", "1 0 64")) +            // -z through 64
              "{\n{\n" + Side("0 1 0", "0 0 0", "1 0 0") + "}\n}\n");   // the floor's points reversed
    ASSERT_EQ(TestRun().map.nummapbrushes, 2);
    ASSERT_EQ(TestRun().map.mapbrushes[0]->numfaces, 4);
    ASSERT_EQ(TestRun().map.mapbrushes[1]->numfaces, 1);

    struct Expect {
        const struct mapface *side;
        double n[3];
        double dist;
    };
    const double r = 1 / sqrt(2.0);
    const struct mapface *f = TestRun().map.mapbrushes[0]->faces;
    // The distance is the normal times a point of the side, so a side facing down at z = 64 has
    // -64, not 64. The diagonal wall comes from (0, 0, 1) x (1, -1, 0) = (1, 1, 0), scaled to
    // length 1.
    const Expect expect[] = {
        {&f[0], {0, 0, 1}, 0},   {&f[1], {r, r, 0}, 0},
        {&f[2], {0, 0, 1}, 10.5},  {&f[3], {0, 0, -1}, -64},
        {&TestRun().map.mapbrushes[1]->faces[0], {0, 0, -1}, 0},
    };
    for (const Expect &e : expect) {
        SCOPED_TRACE(&e - expect);
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(e.side->plane.normal[j], e.n[j], 1e-15);
        EXPECT_DOUBLE_EQ(e.side->plane.dist, e.dist);
    }
}

TEST(MapBrush, BrushListsAndTableGrowth)
{
    ResetCompile();
    std::string world = "{\n\"classname\" \"worldspawn\"\n";
    const int count = 3000;   // beyond any first allocation of the table
    for (int i = 0; i < count; i++)
        world += "{\n}\n";
    world += BoxBrush(0, 0, 0, 16, 16, 16) + "}\n";
    ParseText(world + "{ \"classname\" \"func_door\"\n" + BoxBrush(0, 0, 0, 8, 8, 8) + "}\n");

    // A brush without sides is still stored and takes a number. The 3000 empty ones are followed
    // by the world's box at index 3000 and the door's box at 3001.
    ASSERT_EQ(TestRun().map.nummapbrushes, count + 2);
    for (int i = 0; i < count; i++)
        ASSERT_EQ(TestRun().map.mapbrushes[i]->numfaces, 0);
    EXPECT_EQ(TestRun().map.mapbrushes[count]->numfaces, 6);
    EXPECT_EQ(TestRun().map.mapbrushes[count + 1]->numfaces, 6);
    EXPECT_EQ(TestRun().map.mapbrushes[count + 1]->maxfaces, 6);

    // each entity's list runs backwards through the text
    EXPECT_EQ(TestRun().map.entities[0].brushes, TestRun().map.mapbrushes[count]);
    // Brushes are put at the head of their entity's list. At n = 0 the list is at index 3000, the
    // box, and at n = 3000 it reaches index 0, so n ends at 3001. The door's brush belongs to its
    // own entity and must not appear here.
    int n = 0;
    for (const struct mapbrush *b = TestRun().map.entities[0].brushes; b; b = b->next, n++)
        ASSERT_EQ(b, TestRun().map.mapbrushes[count - n]);
    EXPECT_EQ(n, count + 1);
    EXPECT_EQ(TestRun().map.entities[1].brushes, TestRun().map.mapbrushes[count + 1]);
    EXPECT_EQ(TestRun().map.entities[1].brushes->next, nullptr);
}

TEST(MapBrush, DuplicatePlaneWarning)
{
    ResetCompile();
    // The third side lies in the same plane as the first but faces the other way, normal (0, 0,
    // -1) and distance 0, and is dropped as well. The fourth also faces down but at distance -64,
    // so it stays and becomes side 1.
    std::string out = CaptureParse(WorldBrush(FloorSide("first 0 0 0 1 1") + FloorSide("second 0 0 0 1 1") +
                                              Side("0 1 0", "0 0 0", "1 0 0", "third 0 0 0 1 1") +
                                              Side("0 1 64", "0 0 64", "1 0 64")));
    EXPECT_EQ(out, "WARNING: brush with duplicate plane\nWARNING: brush with duplicate plane\n");
    const struct mapbrush *b = TestRun().map.mapbrushes[0];
    ASSERT_EQ(b->numfaces, 2);
    EXPECT_EQ(b->faces[0].plane.normal[2], 1);
    EXPECT_EQ(b->faces[1].plane.normal[2], -1);
    EXPECT_STREQ(TestRun().map.miptex[SideTexinfo(0, 0).miptex], "first");
    // dropped sides register no texture
    EXPECT_EQ(TestRun().map.nummiptex, 2);
}

TEST(MapBrush, NoNormalWarningKeepsReading)
{
    ResetCompile();
    // The three points of the middle side lie on one line, so their cross product is zero and no
    // normal can be made. Only that side is lost; the ceiling after it is still read and becomes
    // side 1.
    std::string out = CaptureParse(WorldBrush(FloorSide() + Side("0 0 8", "1 1 8", "2 2 8") +
                                              Side("0 1 64", "0 0 64", "1 0 64")));
    EXPECT_EQ(out, "WARNING: brush plane with no normal\n");
    ASSERT_EQ(TestRun().map.mapbrushes[0]->numfaces, 2);
    EXPECT_EQ(TestRun().map.mapbrushes[0]->faces[1].plane.dist, -64);
}

namespace {

// Side k of a stack of distinct horizontal planes z = k.
std::string StackSide(int k)
{
    std::string z = std::to_string(k);
    return Side("1 0 " + z, "0 0 " + z, "0 1 " + z);
}

}  // namespace

TEST(MapBrush, AnyNumberOfSides)
{
    std::string sides;
    for (int k = 0; k < 40; k++)
        sides += StackSide(k);

    // dropped sides do not count
    ResetCompile();
    // Both extra sides are dropped for different reasons: the first repeats the plane z = 3, the
    // second has three points on one line, each step being (1, 0, -50).
    std::string out = CaptureParse(WorldBrush(sides + StackSide(3) + Side("0 0 100", "1 0 50", "2 0 0")));
    EXPECT_EQ(out, "WARNING: brush with duplicate plane\nWARNING: brush plane with no normal\n");
    EXPECT_EQ(TestRun().map.mapbrushes[0]->numfaces, 40);
    // The table keeps every side read, in order, and no room beyond them.
    EXPECT_EQ(TestRun().map.mapbrushes[0]->maxfaces, 40);
    for (int k = 0; k < 40; k++)
        EXPECT_EQ(TestRun().map.mapbrushes[0]->faces[k].plane.dist, k) << "side " << k;
}

TEST(MapBrush, ParseErrors)
{
    const std::string open = "{\n\"classname\" \"worldspawn\"\n{\n";
    const std::vector<ParseErrorCase> cases = {
        {open + "wall ( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) wall 0 0 0 1 1\n}\n}\n", "parsing brush"},
        {open + "( 1 0 0 ( 0 0 0 ) ( 0 1 0 ) wall 0 0 0 1 1\n}\n}\n", "parsing brush"},
        {open + "( 1 0 0 ) 0 0 0 ) ( 0 1 0 ) wall 0 0 0 1 1\n}\n}\n", "parsing brush"},
        {open + "(1 0 0) ( 0 0 0 ) ( 0 1 0 ) wall 0 0 0 1 1\n}\n}\n", "parsing brush"},
        // end of the text where the second point group should begin
        {open + "( 1 0 0 )", "parsing brush"},
        {open + "( 1 0\n0 ) ( 0 0 0 ) ( 0 1 0 ) wall 0 0 0 1 1\n}\n}\n", "Line 4 is incomplete"},
        {open + "( 1 0 0 ) ( 0 0 0 ) ( 0 1 0 )\nwall 0 0 0 1 1\n}\n}\n", "Line 4 is incomplete"},
        {open + "( 1 0 0 ) ( 0 0 0 ) ( 0 1 0 ) wall 0 0 0 1", "Line 4 is incomplete"},
        // the text ends where a side may begin: the entity is unclosed
        {open, "ParseEntity: EOF without closing brace"},
        {open + FloorSide(), "ParseEntity: EOF without closing brace"},
    };
    ExpectParseErrors(cases);
}

TEST(MapBrush, PointGroupsMayCrossLines)
{
    ResetCompile();
    // Only the opening parenthesis of a point may be looked for on a later line, with empty lines
    // between; what follows it stays on its line.
    ParseText(WorldBrush("( 1 0 0 )\n( 0 0 0 )\n\n( 0 1 0 ) wall 0 0 0 1 1\n"));
    ASSERT_EQ(TestRun().map.mapbrushes[0]->numfaces, 1);
    EXPECT_EQ(TestRun().map.mapbrushes[0]->faces[0].plane.normal[2], 1);
}

// ----------------------------------------------------------------------
// Texture projection
// ----------------------------------------------------------------------

TEST(MapTexture, FloorProjection)
{
    // floor side, normal (0, 0, 1): s axis (1, 0, 0), t axis (0, -1, 0)
    const float s25 = 0.42261827f, c25 = 0.906307757f;   // rotation 25 in single precision
    const float c90n = 6.12323426e-17f;                  // cosine of -90 degrees, not a table value
    const float s360 = -2.44929371e-16f;                 // sine of 360 degrees, not a table value
    struct Case {
        const char *tail;
        float s[4], t[4];
    };
    // Each axis is turned by the rotation and divided by its scale, and the offset goes into the
    // fourth place. A t scale of -4 turns -1 into 0.25. A scale of zero in any spelling counts as
    // 1. At 25 degrees s becomes (c, s) and t, starting from (0, -1), becomes (s, -c).
    const Case cases[] = {
        {"wall 0 0 0 1 1", {1, 0, 0, 0}, {0, -1, 0, 0}},
        {"wall 16 -8 0 1 1", {1, 0, 0, 16}, {0, -1, 0, -8}},
        {"wall 0 0 0 2 2", {0.5f, 0, 0, 0}, {0, -0.5f, 0, 0}},
        {"wall 0 0 0 0 0", {1, 0, 0, 0}, {0, -1, 0, 0}},
        {"wall 0 0 0 -0 0.0", {1, 0, 0, 0}, {0, -1, 0, 0}},
        {"wall 0 0 0 0.5 -4", {2, 0, 0, 0}, {0, 0.25f, 0, 0}},
        {"wall 0 0 90 1 1", {0, 1, 0, 0}, {1, 0, 0, 0}},
        {"wall 0 0 180 1 1", {-1, 0, 0, 0}, {0, 1, 0, 0}},
        {"wall 0 0 270 1 1", {0, -1, 0, 0}, {-1, 0, 0, 0}},
        {"wall 0 0 25 1 1", {c25, s25, 0, 0}, {s25, -c25, 0, 0}},
        {"wall 0 0 25 2 1", {c25 / 2, s25 / 2, 0, 0}, {s25, -c25, 0, 0}},
        {"wall 0 0 -90 1 1", {c90n, -1, 0, 0}, {-1, -c90n, 0, 0}},
        // 360 is computed like any other angle, not taken as 0
        {"wall 0 0 360 1 1", {1, s360, 0, 0}, {s360, -1, 0, 0}},
        // offsets keep their fractions as 4-byte floats
        {"wall 3.9 -2.5 90 1 1", {0, 1, 0, 3.9f}, {1, 0, 0, -2.5f}},
        {"wall 0 0 90.0 1 1", {0, 1, 0, 0}, {1, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tail);
        ResetCompile();
        ParseText(WorldBrush(FloorSide(c.tail)));
        const struct texinfo &tx = SideTexinfo(0, 0);
        for (int j = 0; j < 4; j++) {
            // The comparison is exact, since the expected numbers are floats like the stored ones;
            // a tolerance would hide the tiny cosine and sine terms of -90 and 360 degrees. Zeros
            // of either sign compare equal here.
            EXPECT_EQ(tx.vecs[0][j], c.s[j]) << "s " << j;
            EXPECT_EQ(tx.vecs[1][j], c.t[j]) << "t " << j;
        }
        EXPECT_EQ(tx.flags, 0);
    }
}

TEST(MapTexture, AxisChoice)
{
    const double r = 1 / sqrt(2.0);
    struct Case {
        double n[3];
        double s[3], t[3];
    };
    // The axes depend on the nearest main direction, and opposite normals share them. For (0.6, 0,
    // 0.8) the floor wins with 0.8 against 0.6. In the ties the order is floor, x walls, y walls:
    // (r, 0, r) ends with the x wall's axes, and (0, r, r) with the y wall's.
    const Case cases[] = {
        {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},
        {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
        {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
        {{0.6, 0, 0.8}, {1, 0, 0}, {0, -1, 0}},
        // equal dot products: the rounded best value lets the later row win
        {{r, r, 0}, {1, 0, 0}, {0, 0, -1}},
        {{0, r, r}, {1, 0, 0}, {0, 0, -1}},
        {{r, 0, r}, {0, 1, 0}, {0, 0, -1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.n[0] << " " << c.n[1] << " " << c.n[2]);
        struct plane pl = {};
        VectorCopy(c.n, pl.normal);
        vec3 s, t;
        TextureAxisFromPlane(&pl, s, t);
        for (int j = 0; j < 3; j++) {
            EXPECT_EQ(s[j], c.s[j]);
            EXPECT_EQ(t[j], c.t[j]);
        }
    }

    // a diagonal wall read from the map takes row 4 too
    ResetCompile();
    ParseText(WorldBrush(Side("0 0 1", "0 0 0", "1 -1 0")));
    const struct texinfo &tx = SideTexinfo(0, 0);
    EXPECT_EQ(tx.vecs[0][0], 1);
    EXPECT_EQ(tx.vecs[0][1], 0);
    EXPECT_EQ(tx.vecs[1][2], -1);
}

TEST(MapTexture, SkyAndLiquidFlag)
{
    // The name must begin with "sky" in any letter case or with "*". "skull" and "sk" match only
    // in part, and in "wall*" and "+0sky" the mark does not stand at the start.
    const struct {
        const char *name;
        int flags;
    } cases[] = {
        {"SKY4", TEXFLAG_SKY_LIQUID}, {"Sky", TEXFLAG_SKY_LIQUID}, {"sky1", TEXFLAG_SKY_LIQUID},
        {"*lava1", TEXFLAG_SKY_LIQUID}, {"*04water", TEXFLAG_SKY_LIQUID}, {"skull", 0},
        {"sk", 0}, {"wall*", 0}, {"+0sky", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetCompile();
        ParseText(WorldBrush(FloorSide(std::string(c.name) + " 0 0 0 1 1")));
        EXPECT_EQ(SideTexinfo(0, 0).flags, c.flags);
    }
}

TEST(MapTexture, TexinfoAndMiptexSharing)
{
    ResetCompile();
    // Records are numbered in order of first use: 0 is "wall" on floor and ceiling, 1 "Wall" on an
    // x wall, 2 "wall" on an x wall, 3 "wall" on a y wall with offset 4, and 4 "Wall" on a floor.
    // A record is shared only if both the name and the projection agree.
    ParseText(WorldBrush(FloorSide("wall 0 0 0 1 1") + Side("0 1 64", "0 0 64", "1 0 64", "wall 0 0 0 1 1") +
                         Side("0 0 0", "0 1 0", "0 0 1", "Wall 0 0 0 1 1") +
                         Side("64 0 0", "64 0 1", "64 1 0", "wall 0 0 0 1 1") +
                         Side("0 0 0", "0 0 1", "1 0 0", "wall 4 0 0 1 1")) +
              "{ \"classname\" \"func_wall\"\n{\n" + FloorSide("Wall 0 0 0 1 1") + "}\n}\n");
    const struct mapbrush *b = TestRun().map.mapbrushes[0];
    ASSERT_EQ(b->numfaces, 5);
    // floor and ceiling project alike
    EXPECT_EQ(b->faces[0].texinfo, 0);
    EXPECT_EQ(b->faces[1].texinfo, 0);
    // the name differs in letter case only: a second name and record
    EXPECT_EQ(b->faces[2].texinfo, 1);
    EXPECT_EQ(TestRun().bsp.texinfo[1].miptex, 1);
    // a wall projects differently
    EXPECT_EQ(b->faces[3].texinfo, 2);
    // another offset
    EXPECT_EQ(b->faces[4].texinfo, 3);
    EXPECT_EQ(TestRun().bsp.texinfo[3].miptex, 0);
    // a floor with the other name is a record of its own
    EXPECT_EQ(TestRun().map.mapbrushes[1]->faces[0].texinfo, 4);
    EXPECT_EQ(TestRun().map.nummiptex, 2);
    EXPECT_STREQ(TestRun().map.miptex[0], "wall");
    EXPECT_STREQ(TestRun().map.miptex[1], "Wall");
    EXPECT_EQ(TestRun().bsp.numtexinfo, 5);
}

TEST(MapTexture, SameNameAndAlignmentShareAcrossBrushes)
{
    ResetCompile();
    ParseText(WorldBrush(FloorSide("Wall 0 0 0 1 1")) + "{ \"classname\" \"func_wall\"\n{\n" +
              FloorSide("Wall 0 0 0 1 1") + "}\n}\n");
    // Sharing does not stop at the entity: the door-like second entity's side uses the world's
    // record, and nothing is added to either table.
    EXPECT_EQ(TestRun().map.mapbrushes[0]->faces[0].texinfo, TestRun().map.mapbrushes[1]->faces[0].texinfo);
    EXPECT_EQ(TestRun().bsp.numtexinfo, 1);
    EXPECT_EQ(TestRun().map.nummiptex, 1);
}

TEST(MapTexture, EverySideGetsTheRecordTheTableScanFinds)
{
    // Registered through a lookup by value, each side's record is the first
    // one FindTexinfo's scan of the table finds for its projection: zero
    // offsets of either sign alike, sky and liquid names flagged, other
    // alignments apart.
    ResetCompile();
    // The first brush's sides 0 and 1 share record 0, since offsets of -0 equal 0, and so does the
    // last side of the second brush. The others each differ in name, axes, rotation, offset or
    // scale, which makes six records in all.
    ParseText(WorldBrush(FloorSide("wall 0 0 0 1 1") + Side("0 0 64", "1 0 64", "0 1 64", "wall -0 -0 0 1 1") +
                         Side("0 0 0", "0 1 0", "0 0 1", "sky1 0 0 0 1 1") +
                         Side("64 0 0", "64 0 1", "64 1 0", "*water 0 0 45 1 1") +
                         Side("0 0 0", "0 0 1", "1 0 0", "wall 0.5 0 0 1 -1") +
                         Side("0 64 0", "1 64 0", "0 64 1", "wall 0 0 0 1 1")) +
              "{ \"classname\" \"func_wall\"\n{\n" + FloorSide("sky1 0 0 0 1 1") +
              Side("0 0 64", "1 0 64", "0 1 64", "wall 0 -0 0 1 1") + "}\n}\n");
    int before = TestRun().bsp.numtexinfo;
    for (int b = 0; b < TestRun().map.nummapbrushes; b++) {
        for (int i = 0; i < TestRun().map.mapbrushes[b]->numfaces; i++) {
            // FindTexinfo is given a copy, so that the side's own projection stays as the parse
            // left it for the second registration further down.
            struct texinfo tx = TestRun().map.mapbrushes[b]->faces[i].tex;
            EXPECT_EQ(FindTexinfo(TestRun(), &tx), TestRun().map.mapbrushes[b]->faces[i].texinfo) << b << " " << i;
        }
    }
    EXPECT_EQ(TestRun().bsp.numtexinfo, before);
    EXPECT_EQ(TestRun().map.mapbrushes[0]->faces[0].texinfo, TestRun().map.mapbrushes[0]->faces[1].texinfo);
    EXPECT_EQ(TestRun().map.mapbrushes[1]->faces[1].texinfo, TestRun().map.mapbrushes[0]->faces[0].texinfo);
    EXPECT_NE(SideTexinfo(0, 2).flags & TEXFLAG_SKY_LIQUID, 0);
    EXPECT_NE(SideTexinfo(0, 3).flags & TEXFLAG_SKY_LIQUID, 0);
    EXPECT_EQ(SideTexinfo(0, 4).flags & TEXFLAG_SKY_LIQUID, 0);

    // Registered again with negative zeros where the record has positive
    // ones, and with a value that is not a number: the same record, and a
    // new one that nothing matches.
    struct mapface *side = &TestRun().map.mapbrushes[0]->faces[1];
    // The index j runs over both rows of four: j / 4 picks s or t, j % 4 the place in it. Since -0
    // == 0, zeros of both signs pass the test and all end up negative.
    for (int j = 0; j < 8; j++)
        if (side->tex.vecs[j / 4][j % 4] == 0)
            side->tex.vecs[j / 4][j % 4] = -0.0f;
    // A NaN equals nothing, not even another NaN, so neither of these two sides can find a record.
    TestRun().map.mapbrushes[0]->faces[4].tex.vecs[1][3] = NAN;
    TestRun().map.mapbrushes[1]->faces[0].tex.vecs[1][3] = NAN;
    // Registering again keeps the table and adds to it. Sides are taken brush by brush, so the
    // world's side gets the first new index and the second brush's side the next one.
    RegisterTextures(TestRun());
    EXPECT_EQ(side->texinfo, TestRun().map.mapbrushes[0]->faces[0].texinfo);
    EXPECT_EQ(TestRun().map.mapbrushes[0]->faces[4].texinfo, before);
    EXPECT_EQ(TestRun().map.mapbrushes[1]->faces[0].texinfo, before + 1);
    EXPECT_EQ(TestRun().bsp.numtexinfo, before + 2);
}

TEST(MapTexture, TableLimits)
{
    EXPECT_FATAL(
        {
            ResetCompile();
            for (int i = 0; i < MAX_MAP_MIPTEXNAMES; i++)
                TestRun().map.miptex[i] = strdup("used");   // the table frees its names
            TestRun().map.nummiptex = MAX_MAP_MIPTEXNAMES;
            FindMiptex(TestRun(), "new");
        },
        "nummiptex == MAX_MAP_TEXINFO");
    // All the records are zero, so the 1 in tx matches none of them and a new one would be needed.
    // The limit is met only at that point, after the search.
    EXPECT_FATAL(
        {
            ResetCompile();
            FindMiptex(TestRun(), "wall");
            TestRun().bsp.numtexinfo = MAX_MAP_TEXINFO;   // all zero records
            struct texinfo tx = {};
            tx.vecs[0][0] = 1;
            FindTexinfo(TestRun(), &tx);
        },
        "numtexinfo == MAX_MAP_TEXINFO");

    // a full table still finds what it holds
    ResetCompile();
    // The zero miptex field of tx refers to name 0, so that name has to exist. "wall" carries no
    // flag, so the zero record still matches, and the search ends at index 0 before the limit
    // matters.
    FindMiptex(TestRun(), "wall");
    TestRun().bsp.numtexinfo = MAX_MAP_TEXINFO;
    struct texinfo tx = {};
    EXPECT_EQ(FindTexinfo(TestRun(), &tx), 0);
}

// ----------------------------------------------------------------------
// Loading a file
// ----------------------------------------------------------------------

TEST(MapLoad, SummaryFollowsWarnings)
{
    ResetCompile();
    // Both sides lie in one plane, so one is dropped with a warning, printed while the text is
    // read and so ahead of the summary. The brush still counts, and the empty second entity counts
    // too.
    std::string path = WriteTestFile("summary.map", WorldBrush(FloorSide() + FloorSide()) + "{ }\n");
    TestRun().verbose = 1;
    testing::internal::CaptureStdout();
    LoadMapFile(TestRun(), path.c_str());
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // The same TestRun() serves the other tests, and some of them compare the whole output, so
    // verbose is put back at once.
    TestRun().verbose = 0;
    EXPECT_EQ(out, "WARNING: brush with duplicate plane\n"
                   "--- LoadMapFile ---\n" +
                       path +
                       "\n"
                       "    1 brushes\n"
                       "    2 entities\n"
                       "    1 miptex\n"
                       "    1 texinfo\n");
}

TEST(MapLoad, QuietWithoutVerboseAndEmptyFile)
{
    ResetCompile();
    testing::internal::CaptureStdout();
    LoadMapText("");
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(TestRun().map.num_entities, 0);

    LoadMapText("{ \"classname\" \"worldspawn\" }\n");
    // The empty load before left no entities, so this one belongs to the second text alone.
    EXPECT_EQ(TestRun().map.num_entities, 1);
    EXPECT_STREQ(ValueForKey(&TestRun().map.entities[0], "classname"), "worldspawn");
}
