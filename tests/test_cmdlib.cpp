// Utility library and vector math.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "testutil.h"

// Only a dot in the last part of the path counts as an extension, so the one in "dir.old/hall"
// does not stop ".map" from being added. A trailing dot as in "a." does count, and the name stays
// as it is.
TEST(CmdlibNames, DefaultExtension)
{
    const struct {
        const char *in, *out;
    } cases[] = {
        {"maps/hall", "maps/hall.map"},
        {"hall.map", "hall.map"},
        {"hall.bsp", "hall.bsp"},
        {"dir.old/hall", "dir.old/hall.map"},
        {".x", ".x.map"},   // a leading dot is no extension
        {"a.", "a."},
        {"dir/", "dir/.map"},
        {"", ".map"},
    };
    for (const auto &c : cases) {
        // The function edits its argument in place and may lengthen it by the extension, so it
        // gets a writable array with room to spare.
        char path[64];
        strcpy(path, c.in);
        DefaultExtension(path, ".map");
        EXPECT_STREQ(path, c.out) << "from \"" << c.in << "\"";
    }
}

// The name is cut at its last dot if that dot comes after the last slash. A dot that opens the
// whole string is kept, so ".hidden" survives, but "x/.hidden" is cut to "x/".
TEST(CmdlibNames, StripExtension)
{
    const struct {
        const char *in, *out;
    } cases[] = {
        {"maps/hall.map", "maps/hall"},
        {"a.b.c", "a.b"},
        {"dir.old/hall", "dir.old/hall"},
        {"x/.hidden", "x/"},
        {".hidden", ".hidden"},
        {"hall", "hall"},
        {"a\\b.map", "a\\b"},   // a backslash is an ordinary character
        {"", ""},
    };
    for (const auto &c : cases) {
        char path[64];
        strcpy(path, c.in);
        StripExtension(path);
        EXPECT_STREQ(path, c.out) << "from \"" << c.in << "\"";
    }
}

// The result is 0 for equal and -1 for any difference, in whichever order the arguments come. It
// answers only whether names match and cannot be used for sorting.
TEST(CmdlibCompare, CaseInsensitiveEquality)
{
    EXPECT_EQ(Tv_strcasecmp("*LAVA1", "*lava1"), 0);
    EXPECT_EQ(Tv_strcasecmp("ab", "abc"), -1);
    EXPECT_EQ(Tv_strcasecmp("abc", "ab"), -1);
    EXPECT_EQ(Tv_strcasecmp("b", "a"), -1);   // never positive
    EXPECT_EQ(Tv_strcasecmp("", ""), 0);
    // only ASCII letters fold: '[' and '{' are 32 apart but differ
    EXPECT_EQ(Tv_strcasecmp("[", "{"), -1);
    // These two bytes are also 32 apart, like a lower and an upper case letter, but lie outside
    // ASCII and must not be folded.
    EXPECT_EQ(Tv_strcasecmp("\xe9", "\xc9"), -1);
    EXPECT_EQ(Tv_strncasecmp("skyblue", "SKY", 3), 0);
    EXPECT_EQ(Tv_strncasecmp("skyblue", "SKX", 3), -1);
    EXPECT_EQ(Tv_strncasecmp("abc", "xyz", 0), 0);
}

// The expected text is a pattern, hence the escaped asterisks. The closing $ makes sure nothing is
// printed after the message.
TEST(CmdlibError, BannerMessageAndStatus)
{
    EXPECT_FATAL(Error("Line %i is incomplete", 12), "\\*\\*\\*\\*\\*\\*\\*\\*\\*\\*\\*\\* ERROR \\*\\*\\*\\*\\*\\*\\*\\*\\*\\*\\*\\*\nLine 12 is incomplete\n$");
}

TEST(CmdlibError, ThrowsToTheCaller)
{
    // The output being written is abandoned; the message comes back to be
    // printed as the program prints it.
    std::string target = TestDir() + "/out.txt";
    WriteTestFile("out.txt", "old");
    std::string message;
    try {
        FILE *f = OpenOutputFile(TestRun().outputs, target.c_str());
        ASSERT_TRUE(f);
        fputs("half", f);
        // Pushes the text out to the temporary file, so a half-written output really exists when
        // the error strikes.
        fflush(f);
        EXPECT_EQ(TemporaryFilesIn(TestDir()).size(), 1u);
        // The 3000 characters show that a long message reaches the catcher whole and is not cut to
        // some buffer size.
        Error("Line %i is %s", 12, std::string(3000, 'x').c_str());
    } catch (const fatalerror &e) {
        // As the program does with what reaches it.
        AbandonOutputFiles(TestRun().outputs);
        message = e.message;
    }
    EXPECT_EQ(message, "Line 12 is " + std::string(3000, 'x'));
    EXPECT_EQ(ReadFileText(target), "old");
    EXPECT_TRUE(TemporaryFilesIn(TestDir()).empty());

    // The exception carries the bare message; the banner is added only when it is printed.
    std::string printed = CaptureOutput([&] { PrintFatalError("Line 12 is incomplete"); });
    EXPECT_EQ(printed, "************ ERROR ************\nLine 12 is incomplete\n");
}

TEST(CmdlibFiles, OutputFileReplacesOnlyWhenComplete)
{
    std::string target = TestDir() + "/out.txt";
    WriteTestFile("out.txt", "old");
    // An unusual mode, so the check further down can tell that the new file took over the
    // permissions of the one it replaced.
    chmod(target.c_str(), 0640);
    FILE *f = OpenOutputFile(TestRun().outputs, target.c_str());
    ASSERT_TRUE(f);
    fputs("new", f);
    // Even with the new text flushed, the target must still read "old": the writing goes to a
    // temporary file until CloseOutputFile puts it in place.
    fflush(f);
    EXPECT_EQ(ReadFileText(target), "old");
    CloseOutputFile(TestRun().outputs, f);
    EXPECT_EQ(ReadFileText(target), "new");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(TemporaryFilesIn(TestDir()).empty());

    // A device is written in place, never replaced.
    f = OpenOutputFile(TestRun().outputs, "/dev/null");
    ASSERT_TRUE(f);
    fputs("gone", f);
    CloseOutputFile(TestRun().outputs, f);
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // No directory to create the file in.
    errno = 0;
    EXPECT_EQ(OpenOutputFile(TestRun().outputs, (TestDir() + "/nodir/x").c_str()), nullptr);
    // A failed open is not fatal here: the caller gets a null pointer and finds the reason in
    // errno.
    EXPECT_EQ(errno, ENOENT);
}

TEST(CmdlibFiles, LoadFileOfEmptyFile)
{
    std::string path = WriteTestFile("empty.txt", "");
    void *buf = nullptr;
    // The length does not count the zero byte added after the data, so an empty file still gives a
    // buffer that can be read as a string. The caller frees it.
    EXPECT_EQ(LoadFile(path.c_str(), &buf), 0);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(((char *)buf)[0], 0);
    free(buf);

    // The explicit length keeps the zero byte inside the data. LoadFile must report 3, the size of
    // the file, and not stop at that byte.
    path = WriteTestFile("three.txt", std::string("a\0b", 3));
    EXPECT_EQ(LoadFile(path.c_str(), &buf), 3);
    EXPECT_EQ(memcmp(buf, "a\0b\0", 4), 0);
    free(buf);

    // filelength leaves the stream where it was
    FILE *f = SafeOpenRead(path.c_str());
    fgetc(f);
    EXPECT_EQ(filelength(f), 3);
    EXPECT_EQ(ftell(f), 1);
    fclose(f);

    EXPECT_FATAL(LoadFile((TestDir() + "/missing.map").c_str(), &buf),
                 "Error opening .*missing.map: No such file or directory");
}

// The tolerance applies to each component by its absolute difference: 0.001 either way still
// counts as equal, 0.0011 in a single component does not.
TEST(MathlibVectors, CompareTolerance)
{
    const vec3 zero = {0, 0, 0};
    const vec3 near = {0.001, -0.001, 0.001};
    const vec3 far = {0, 0, 0.01};
    const vec3 justover = {0, 0.0011, 0};
    EXPECT_TRUE(VectorCompare(zero, near));
    EXPECT_TRUE(VectorCompare(near, zero));
    EXPECT_FALSE(VectorCompare(zero, far));
    EXPECT_FALSE(VectorCompare(justover, zero));
    EXPECT_TRUE(VectorCompare(vec3_origin, zero));
}

TEST(MathlibVectors, RintNormalizeCross)
{
    const struct {
        double in, out;
    } rint[] = {{-0.5, 0}, {0.49, 0}, {1.5, 2}, {-1.5, -1}, {2.5, 3}, {-2.5, -2}, {-0.51, -1}};
    // Halves always go up, towards positive infinity: 2.5 gives 3, but -2.5 gives -2. The C
    // library's rint would by default give 2 for 2.5.
    for (const auto &c : rint)
        EXPECT_EQ(Tv_rint(c.in), c.out) << c.in;

    vec3 v = {0, 0, 0};
    // A vector of length zero has no direction and must come back unchanged, not as NaN from a
    // division by zero.
    VectorNormalize(v);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 0);
    vec3 w = {3, 0, 4};
    VectorNormalize(w);
    // The length of (3, 0, 4) is 5, so the components become 3/5 and 4/5.
    EXPECT_DOUBLE_EQ(w[0], 0.6);
    EXPECT_EQ(w[1], 0);
    EXPECT_DOUBLE_EQ(w[2], 0.8);

    const vec3 x = {1, 0, 0}, y = {0, 1, 0};
    vec3 z;
    CrossProduct(x, y, z);
    EXPECT_EQ(z[0], 0);
    EXPECT_EQ(z[1], 0);
    EXPECT_EQ(z[2], 1);
    // Swapping the operands turns the result round, so their order decides which way a normal
    // points.
    CrossProduct(y, x, z);
    EXPECT_EQ(z[2], -1);
}
