// Maps in the plain format (whole numbers, no grouping entities, within the
// old table sizes) compile to exactly the recorded bytes and standard output:
// every extension of the map format leaves them alone.
//
// tests/maps/expected.txt holds, per case, a digest of each output file and
// of standard output (without the elapsed-time line). To record it anew from
// a compiler build, run this test with TORVEX_RECORD set to that binary.
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "testutil.h"

namespace {

struct Case {
    const char *name;
    const char *map;   // relative to the project root
    std::vector<std::string> options;
};

const Case cases[] = {
    {"hall", "examples/maps/hall.map", {}},
    {"hall-notjunc", "examples/maps/hall.map", {"-notjunc"}},
    {"hall-nofill", "examples/maps/hall.map", {"-nofill"}},
    {"hall-noclip", "examples/maps/hall.map", {"-noclip"}},
    {"hall-verbose", "examples/maps/hall.map", {"-verbose"}},
    {"leak", "examples/maps/leak.map", {}},
    {"features", "tests/maps/features.map", {}},
    {"features-verbose", "tests/maps/features.map", {"-verbose"}},
};

const char *outputs[] = {"stdout", "x.bsp", "x.prt", "x.pts", "x.h1", "x.h2"};

// 64-bit FNV-1a of the bytes and their count, as text.
std::string Digest(const std::string &bytes)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[64];
    snprintf(buf, sizeof(buf), "%016llx:%zu", (unsigned long long)h, bytes.size());
    return buf;
}

// Compiles the case with the binary in a fresh directory; returns the digest
// of each output ("-" for a file not written).
std::map<std::string, std::string> CompileCase(const std::string &bin, const Case &c)
{
    std::string dir = TestDir() + "/" + c.name;
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "' && cp '" TORVEX_SOURCE_DIR "/" +
                      std::string(c.map) + "' '" + dir + "/x.map' && cp '" TORVEX_SOURCE_DIR
                      "/examples/torvex.wad' '" + dir + "/' && cd '" + dir + "' && '" + bin + "'";
    for (const std::string &o : c.options)
        cmd += " " + o;
    cmd += " -proj . x.map >stdout 2>stderr";
    int status = system(cmd.c_str());
    (void)status;
    std::map<std::string, std::string> d;
    for (const char *o : outputs) {
        std::string path = dir + "/" + o;
        if (!FileExists(path)) {
            d[o] = "-";
            continue;
        }
        std::string bytes = ReadFileText(path);
        if (std::string(o) == "stdout")
            bytes = WithoutElapsed(bytes);
        d[o] = Digest(bytes);
    }
    return d;
}

}   // namespace

TEST(UnchangedOutput, PlainMapsKeepEveryByte)
{
    const std::string expectedpath = TORVEX_SOURCE_DIR "/tests/maps/expected.txt";
    const char *record = getenv("TORVEX_RECORD");
    if (record) {
        std::ofstream f(expectedpath);
        for (const Case &c : cases)
            for (const auto &kv : CompileCase(record, c))
                f << c.name << " " << kv.first << " " << kv.second << "\n";
        GTEST_SKIP() << "recorded " << expectedpath;
    }

    std::map<std::string, std::string> expected;
    std::ifstream f(expectedpath);
    std::string name, file, digest;
    while (f >> name >> file >> digest)
        expected[name + " " + file] = digest;
    ASSERT_FALSE(expected.empty()) << expectedpath;

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &kv : CompileCase(TORVEX_BIN, c)) {
            auto it = expected.find(std::string(c.name) + " " + kv.first);
            ASSERT_NE(it, expected.end()) << kv.first;
            EXPECT_EQ(kv.second, it->second) << c.name << " " << kv.first << " differs (see "
                                             << TestDir() << "/" << c.name << ")";
        }
    }
}

TEST(UnchangedOutput, SameBytesOnAnyNumberOfThreads)
{
    std::map<std::string, std::string> expected;
    std::ifstream f(TORVEX_SOURCE_DIR "/tests/maps/expected.txt");
    std::string name, file, digest;
    while (f >> name >> file >> digest)
        expected[name + " " + file] = digest;
    ASSERT_FALSE(expected.empty());

    for (const Case &c : cases) {
        for (const char *threads : {"1", "2", "4", "8"}) {
            Case t = c;
            t.options.insert(t.options.begin(), {"-threads", threads});
            SCOPED_TRACE(std::string(c.name) + " -threads " + threads);
            for (const auto &kv : CompileCase(TORVEX_BIN, t)) {
                auto it = expected.find(std::string(c.name) + " " + kv.first);
                ASSERT_NE(it, expected.end()) << kv.first;
                EXPECT_EQ(kv.second, it->second) << kv.first << " differs";
            }
        }
    }
}
