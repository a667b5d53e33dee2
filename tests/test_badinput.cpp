// Broken maps: numeric extremes in brush sides and entity keys end the run
// with a clear fatal message or compile, and never reach the output file as
// numbers that are not numbers.
#include <algorithm>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

int CountOf(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// A box brush whose bounds are given as written in the map (so that values
// beyond what a double prints exactly stay as typed), with one side tail.
std::string BoxText(const std::string &x0, const std::string &y0, const std::string &z0,
                    const std::string &x1, const std::string &y1, const std::string &z1,
                    const std::string &tail)
{
    auto pt = [](const std::string &x, const std::string &y, const std::string &z) {
        return "( " + x + " " + y + " " + z + " ) ";
    };
    std::string t = tail + "\n";
    return "{\n" + pt(x0, y0, z0) + pt(x0, y1, z0) + pt(x0, y0, z1) + t +   // -x
           pt(x1, y0, z0) + pt(x1, y0, z1) + pt(x1, y1, z0) + t +            // +x
           pt(x0, y0, z0) + pt(x0, y0, z1) + pt(x1, y0, z0) + t +            // -y
           pt(x0, y1, z0) + pt(x1, y1, z0) + pt(x0, y1, z1) + t +            // +y
           pt(x0, y0, z0) + pt(x1, y0, z0) + pt(x0, y1, z0) + t +            // -z
           pt(x0, y0, z1) + pt(x0, y1, z1) + pt(x1, y0, z1) + t + "}\n";     // +z
}

// The sealed room of RoomWorld with one more world brush inside it and a
// player start with the given origin.
std::string RoomWith(const std::string &brush, const std::string &origin = "128 128 64")
{
    std::string world = RoomWorld();
    world.erase(world.size() - 2);   // reopen the world entity
    return world + brush + "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"" + origin +
           "\"\n}\n";
}

}   // namespace

TEST(BadInput, NonFiniteTextureScaleIsFatal)
{
    // The side stands on line 4.
    auto map = [](const std::string &tail) {
        return "{\n\"classname\" \"worldspawn\"\n{\n( 1 0 0 ) ( 0 0 0 ) ( 0 1 0 ) " + tail + "\n}\n}\n";
    };
    const struct {
        const char *tail;
        const char *message;
    } cases[] = {
        {"wall 0 0 0 nan 1", "bad number on line 4"},   // not a number
        {"wall 0 0 0 1 -nan", "bad number on line 4"},
        {"wall 0 0 0 inf 1", "bad number on line 4"},   // infinite
        {"wall 0 0 0 1 -inf", "bad number on line 4"},
        {"wall 0 0 0 1 1e300", "bad number on line 4"},   // beyond the range of a 4-byte float
        {"wall 0 0 0 1e-40 1", "Bad texture scale on line 4"},   // so small that the axes overflow
        {"wall nan 0 0 1 1", "bad number on line 4"},
        {"wall 0 0 inf 1 1", "bad number on line 4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tail);
        ResetCompile();
        EXPECT_FATAL(LoadMapText(map(c.tail)), c.message);
    }

    // A tiny scale whose axes still fit is a texture projection like any other.
    ResetCompile();
    LoadMapText(map("wall 0 0 0 1e-30 0.001"));
    ASSERT_EQ(TestRun().bsp.numtexinfo, 1);
    EXPECT_FLOAT_EQ(TestRun().bsp.texinfo[0].vecs[0][0], 1e30f);
    EXPECT_FLOAT_EQ(TestRun().bsp.texinfo[0].vecs[1][1], -1000.0f);
}

TEST(BadInput, NumericExtremesEndCleanly)
{
    struct Case {
        const char *what;
        std::string map;
        int status;
        const char *message;   // the last line of a fatal run
    };
    const std::vector<Case> cases = {
        {"offsets and rotation at the ends of int",
         RoomWith(BoxText("64", "64", "0", "192", "192", "32",
                          "wall 2147483647 -2147483648 -2147483648 1 1")),
         0, nullptr},
        {"coordinate at the end of int",
         RoomWith(BoxText("64", "64", "0", "2147483647", "192", "32", "wall 0 0 0 1 1")), 1,
         "bad number on line"},
        {"coordinate beyond int",
         RoomWith(BoxText("-99999999999", "64", "0", "192", "192", "32", "wall 0 0 0 1 1")), 1,
         "bad number on line"},
        {"coordinate just beyond the range of points",
         RoomWith(BoxText("-1000001", "64", "0", "192", "192", "32", "wall 0 0 0 1 1")), 1,
         "bad number on line"},
        {"coordinate that is not a number",
         RoomWith(BoxText("nan", "64", "0", "192", "192", "32", "wall 0 0 0 1 1")), 1,
         "bad number on line"},
        {"coordinate far out but within range",
         RoomWith(BoxText("64", "64", "0", "1000000", "192", "32", "wall 0 0 0 1 1")), 1,
         "CheckFace: BUGUS_RANGE"},
        {"scale that is not a number",
         RoomWith(BoxText("64", "64", "0", "192", "192", "32", "wall 0 0 0 nan nan")), 1,
         "bad number on line"},
        {"origin that is not a number",
         RoomWith(BoxText("64", "64", "0", "192", "192", "32", "wall 0 0 0 1 1"), "nan nan nan"), 0,
         nullptr},
        {"origin beyond a double",
         RoomWith(BoxText("64", "64", "0", "192", "192", "32", "wall 0 0 0 1 1"), "1e400 -1e400 0"),
         0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteTestFile("x.map", c.map);
        RunResult r = RunTorvex({"x.map"}, TestDir());
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_FALSE(Contains(r.output, "runtime error")) << r.output;
        EXPECT_FALSE(Contains(r.output, "Sanitizer")) << r.output;
        if (c.message) {
            EXPECT_TRUE(Contains(r.output, "************ ERROR ************\n")) << r.output;
            EXPECT_TRUE(Contains(r.output, c.message)) << r.output;
        }
    }
}

TEST(BadInput, OpenBrushIsDroppedWithItsLocation)
{
    // Three sides of a box (+x, +y, +z): a corner reaching out without end.
    std::string box = BoxBrush(64, 64, 0, 192, 192, 32);
    std::vector<std::string> lines;
    for (size_t at = 0, next; at < box.size(); at = next + 1) {
        next = box.find('\n', at);
        lines.push_back(box.substr(at, next - at + 1));
    }
    ASSERT_EQ(lines.size(), 8u);
    std::string corner = "{\n" + lines[2] + lines[4] + lines[6] + "}\n";

    WriteTestFile("room.map", RoomWith(""));
    RunResult plain = RunTorvex({"room.map"}, TestDir());
    ASSERT_EQ(plain.status, 0) << plain.output;
    BspData room;
    ASSERT_TRUE(ReadBsp(TestDir() + "/room.bsp", room));

    std::string map = RoomWith(corner);
    WriteTestFile("x.map", map);
    int line = 1 + (int)std::count(map.begin(), map.begin() + (long)map.find(corner), '\n');
    RunResult r = RunTorvex({"x.map"}, TestDir());
    ASSERT_EQ(r.status, 0) << r.output;
    // Once for each hull; the world's brushes count from 0 in map order.
    EXPECT_EQ(CountOf(r.output, "WARNING: brush does not close a volume, dropped\n"), 6) << r.output;
    EXPECT_EQ(CountOf(r.output, "x.map:" + std::to_string(line) +
                                    ": entity 0, brush 6: WARNING: brush does not close a volume, dropped\n"),
              3)
        << r.output;
    BspData d;
    ASSERT_TRUE(ReadBsp(TestDir() + "/x.bsp", d));
    EXPECT_EQ(d.faces.size(), room.faces.size());
    EXPECT_EQ(d.models.size(), 1u);
}
