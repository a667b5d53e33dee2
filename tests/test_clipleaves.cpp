// Leaves of the clip hulls inside the grown brushes: two many-sided pipes
// crossing below a slab, grown by the player's box, leave crumbs of faces
// where their sides and bevels nearly meet; a leaf inside the grown pipe
// that only such a crumb reaches must stay solid.
#include "pointcontents.h"
#include "testutil.h"

namespace {

// The sides of two pipes, written as a level editor writes rotated
// brushes: three points on each side, rounded to thousandths.
const char kPipes[] =
    "{\n"
    "( 27.273 103.439 -49.468 ) ( 27.273 48.302 -81.961 ) ( 88.795 39.347 -66.767 ) pillar 0 0 0 1 1\n"
    "( -3.8 60.336 -24.396 ) ( -3.8 6.344 9.968 ) ( 57.127 16.865 26.497 ) pillar 0 0 0 1 1\n"
    "( -3.004 96.598 -66.442 ) ( -3.004 98.202 -2.462 ) ( 60.966 100.158 -2.511 ) pillar 0 0 0 1 1\n"
    "( 20.053 -19.623 -92.757 ) ( 20.053 35.514 -60.263 ) ( 81.575 26.56 -45.068 ) pillar 0 0 0 1 1\n"
    "( -11.821 -34.254 65.375 ) ( -11.821 19.737 31.01 ) ( 49.106 30.258 47.539 ) pillar 0 0 0 1 1\n"
    "( -3.805 125.987 60.862 ) ( -3.805 124.383 -3.118 ) ( 60.165 126.338 -3.167 ) pillar 0 0 0 1 1\n"
    "( 198.552 8.694 138.629 ) ( 220.018 8.694 78.336 ) ( 217.776 72.65 77.538 ) pillar 0 0 0 1 1\n"
    "( 350.176 12.989 56.743 ) ( 328.71 12.989 117.035 ) ( 326.467 76.945 116.236 ) pillar 0 0 0 1 1\n"
    "}\n"
    "{\n"
    "( 238.666 112.277 -73.598 ) ( 238.666 117.603 -9.82 ) ( 267.033 60.432 -5.046 ) pillar 0 0 0 1 1\n"
    "( 166.974 -13.991 -126.258 ) ( 166.974 44.508 -100.3 ) ( 202.123 22.814 -51.412 ) pillar 0 0 0 1 1\n"
    "( 40.794 -67.993 -57.35 ) ( 40.794 -4.136 -61.635 ) ( 94.2 -1.775 -26.446 ) pillar 0 0 0 1 1\n"
    "( -9.19 -35.871 93.338 ) ( -9.19 24.725 72.742 ) ( 54.357 27.171 79.939 ) pillar 0 0 0 1 1\n"
    "( 73.848 52.139 204.088 ) ( 73.848 106.403 170.156 ) ( 133.911 94.685 151.416 ) pillar 0 0 0 1 1\n"
    "( 214.217 121.819 180.691 ) ( 214.217 162.038 130.908 ) ( 258.835 126.347 102.073 ) pillar 0 0 0 1 1\n"
    "( 277.428 142.028 52.363 ) ( 277.428 136.703 -11.415 ) ( 305.795 79.532 -6.641 ) pillar 0 0 0 1 1\n"
    "( 203.111 112.639 -96.048 ) ( 203.111 54.14 -122.006 ) ( 238.26 32.447 -73.119 ) pillar 0 0 0 1 1\n"
    "( 64.623 57.304 -101.923 ) ( 64.623 -6.552 -97.638 ) ( 118.028 -4.191 -62.449 ) pillar 0 0 0 1 1\n"
    "( -4.054 71.503 11.494 ) ( -4.054 10.907 32.09 ) ( 59.493 13.354 39.288 ) pillar 0 0 0 1 1\n"
    "( 58.915 139.151 101.815 ) ( 58.915 84.887 135.748 ) ( 118.978 73.168 117.008 ) pillar 0 0 0 1 1\n"
    "( 183.216 178.808 62.179 ) ( 183.216 138.588 111.963 ) ( 227.834 102.897 83.129 ) pillar 0 0 0 1 1\n"
    "( -0.058 24.101 59.289 ) ( -0.058 0.114 -0.046 ) ( 57.813 25.452 -10.289 ) pillar 0 0 0 1 1\n"
    "( 35.745 -94.16 -30.967 ) ( 35.745 -70.174 28.368 ) ( 93.617 -44.836 18.125 ) pillar 0 0 0 1 1\n"
    "}\n";

}   // namespace

TEST(ClipHullLeaves, CrumbsOfFacesLeaveTheGrownPipesSolid)
{
    std::string text = "{\n\"classname\" \"worldspawn\"\n\"wad\" \"torvex.wad\"\n";
    text += BoxBrush(-16, -16, 128, 528, 272, 144, "ceiling");
    text += kPipes;
    text += "}\n";
    std::string map = WriteTestFile("pipes.map", text);
    RunResult w = RunMkwad({TestDir() + "/torvex.wad"}, TestDir());
    ASSERT_EQ(w.status, 0) << w.output;
    RunResult r = RunTorvex({map}, TestDir());
    ASSERT_EQ(r.status, 0) << r.output;

    BspData d;
    ASSERT_TRUE(ReadBsp(TestDir() + "/pipes.bsp", d));
    ExpectSoundBsp(d);
    struct Sample {
        double x, y, z;
        int contents;
    } samples[] = {
        // Inside the second pipe grown by the player's box: a leaf reached
        // only by a crumb of a face holds these points.
        {281.81, 135.45, 70.79, CONTENTS_SOLID},
        {307.82, 131.67, 56.54, CONTENTS_SOLID},
        {307.92, 128.52, 48.92, CONTENTS_SOLID},
        {273.93, 127.72, 40.15, CONTENTS_SOLID},
        {274.33, 119.67, 55.64, CONTENTS_SOLID},
        {276.44, 96.33, 53.99, CONTENTS_SOLID},
        {268.12, 117.91, 27.86, CONTENTS_SOLID},
        {250.22, 115.76, 76.14, CONTENTS_SOLID},
        // Clear of every grown brush.
        {450, 200, 60, CONTENTS_EMPTY},
        {150, 60, 40, CONTENTS_EMPTY},
    };
    for (const Sample &s : samples) {
        int c = 0;
        std::string error;
        ASSERT_TRUE(BspPointContents(d, 0, 1, {s.x, s.y, s.z}, c, error)) << error;
        EXPECT_EQ(c, s.contents) << "hull 1 at (" << s.x << " " << s.y << " " << s.z << ")";
    }
}
