// The build as a user meets it: the compiler builds without GoogleTest and
// libpng, and cmake --install puts the programs and the texture archive in
// place.
#include <string>
#include <vector>

#include "testutil.h"

namespace {

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

}   // namespace

// Configuring only (building would take the time of a second build): the
// tests and the picture tool drop out, the compiler and the other tools stay.
TEST(Build, ConfiguresWithoutGoogleTestAndLibpng)
{
    std::string dir = TestDir() + "/build";
    RunResult r = RunProgram(CMAKE_COMMAND_BIN,
                             {"-S", TORVEX_SOURCE_DIR, "-B", dir, "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                              "-DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON"},
                             TestDir());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "GoogleTest not found: the tests are not built")) << r.output;
    EXPECT_TRUE(Contains(r.output, "libpng not found: torvex-view is not built")) << r.output;
    r = RunProgram(CMAKE_COMMAND_BIN, {"--build", dir, "--target", "help"}, TestDir());
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char *target : {"... torvex\n", "... mkwad\n", "... torvex-info\n"})
        EXPECT_TRUE(Contains(r.output, target)) << target << r.output;
    EXPECT_FALSE(Contains(r.output, "torvex_tests")) << r.output;
    EXPECT_FALSE(Contains(r.output, "torvex-view")) << r.output;
    EXPECT_TRUE(Contains(ReadFileText(dir + "/CMakeCache.txt"), "TORVEX_VIEW:INTERNAL=OFF"));
}

TEST(Build, InstallPutsProgramsAndArchiveInPlace)
{
    std::string prefix = TestDir() + "/prefix";
    RunResult r = RunProgram(CMAKE_COMMAND_BIN, {"--install", TORVEX_BINARY_DIR, "--prefix", prefix}, TestDir());
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> programs = {"torvex", "mkwad", "torvex-info"};
    if (std::string(TORVEX_VIEW_BIN) != "")
        programs.push_back("torvex-view");
    for (const std::string &p : programs) {
        ASSERT_TRUE(FileExists(prefix + "/bin/" + p)) << p << "\n" << r.output;
        if (p != "mkwad") {
            RunResult v = RunProgram(prefix + "/bin/" + p, {"--version"}, TestDir());
            EXPECT_EQ(v.status, 0) << p << ": " << v.output;
            EXPECT_EQ(v.output.rfind(p + " ", 0), 0u) << v.output;
        }
    }
    EXPECT_EQ(ReadFileBytes(prefix + "/share/torvex/torvex.wad"),
              ReadFileBytes(std::string(TORVEX_SOURCE_DIR) + "/examples/torvex.wad"));
}
