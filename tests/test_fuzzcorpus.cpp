// The seed corpus of the fuzz targets, replayed through the same entry
// points: every input must run to its end (a fatal error of the compiler
// counts as an end) without a crash, a sanitizer report or a failed
// consistency check, so that a fixed fault stays fixed.
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "targets.h"
#include "testutil.h"

namespace {

std::vector<std::string> CorpusFiles(const std::string &target)
{
    std::string dir = std::string(TORVEX_SOURCE_DIR) + "/fuzz/corpus/" + target;
    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                files.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

void Replay(const std::string &target, int (*entry)(const uint8_t *, size_t))
{
    std::vector<std::string> files = CorpusFiles(target);
    ASSERT_FALSE(files.empty()) << "no corpus for " << target;
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        std::vector<uint8_t> input = ReadFileBytes(file);
        // FUZZ_REPLAY_OUTPUT=1 shows what the compiler prints (and what a
        // sanitizer reports) instead of discarding it.
        bool show = getenv("FUZZ_REPLAY_OUTPUT") != nullptr;
        if (!show) {
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
        }
        int r = entry(input.data(), input.size());
        if (!show) {
            testing::internal::GetCapturedStderr();
            testing::internal::GetCapturedStdout();
        }
        EXPECT_EQ(r, 0);
    }
    // The next test of this process starts from a plain state.
    FreeTrackedRecords();
    TrackRecords(false);
}

}  // namespace

TEST(FuzzCorpus, MapParser) { Replay("map", FuzzMapParser); }
TEST(FuzzCorpus, TextureArchive) { Replay("wad", FuzzTextureArchive); }
TEST(FuzzCorpus, BspReader) { Replay("bsp", FuzzBspReader); }
TEST(FuzzCorpus, ClipHull) { Replay("cliphull", FuzzClipHull); }
TEST(FuzzCorpus, Compile) { Replay("compile", FuzzCompile); }
