// Output files under faults: writes that fail (a file-size limit, a full
// small filesystem, a read-only directory, a name that cannot be replaced)
// and runs killed half way never leave a truncated file under a final
// name; -onlyents keeps the file it updates whole, follows a symbolic link
// and keeps the file's permissions.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

const char *const kOutputs[] = {".h1", ".h2", ".pts", ".prt", ".bsp"};   // in write order

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::string PlayerStart() { return "{\n\"classname\" \"info_player_start\"\n\"origin\" \"128 128 32\"\n}\n"; }

std::string SealedMap() { return RoomWorld() + PlayerStart(); }
std::string LeakMap() { return RoomWorld(true) + PlayerStart(); }

struct ChildLimits {
    long long filesize = -1;    // RLIMIT_FSIZE in bytes, -1 for none
    bool killonlimit = false;   // SIGXFSZ left at its default: the write kills the run
    bool unprivileged = false;  // run as an ordinary user, so that permissions hold
};

// Runs the built torvex in dir with the limits; status is the exit status,
// or -(signal number) when a signal ended it, or 127 when it could not be
// started.
RunResult RunChild(const std::vector<std::string> &args, const std::string &dir, const ChildLimits &lim)
{
    int fds[2];
    RunResult r{-1, ""};
    if (pipe(fds) != 0)
        return r;
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        signal(SIGXFSZ, lim.killonlimit ? SIG_DFL : SIG_IGN);
        if (lim.filesize >= 0) {
            struct rlimit rl;
            getrlimit(RLIMIT_FSIZE, &rl);
            rl.rlim_cur = (rlim_t)lim.filesize;
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
                _exit(127);
        }
        if (lim.unprivileged && geteuid() == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(127);
        }
        std::vector<char *> argv;
        argv.push_back((char *)TORVEX_BIN);
        for (const std::string &a : args)
            argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execv(TORVEX_BIN, argv.data());
        _exit(127);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0)
        r.output.append(buf, (size_t)n);
    close(fds[0]);
    int st;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? -WTERMSIG(st) : -1;
    return r;
}

// A fresh directory dir/name holding the map as x.map and the given files.
std::string FreshDir(const std::string &name, const std::string &map,
                     const std::map<std::string, std::string> &files = {})
{
    std::string dir = TestDir() + "/" + name;
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) {
    }
    mkdir(dir.c_str(), 0755);
    WriteFileBytes(dir + "/x.map", std::vector<uint8_t>(map.begin(), map.end()));
    for (const auto &f : files)
        WriteFileBytes(dir + "/" + f.first, std::vector<uint8_t>(f.second.begin(), f.second.end()));
    return dir;
}

// The outputs x.EXT present in dir, by extension.
std::map<std::string, std::string> Outputs(const std::string &dir)
{
    std::map<std::string, std::string> out;
    struct stat st;
    for (const char *ext : kOutputs)
        if (stat((dir + "/x" + ext).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            out[ext] = ReadFileText(dir + "/x" + ext);
    return out;
}

// After a failed run every output under its final name is the complete
// file of a good run or the file that was there before (by file name).
void ExpectNoTruncatedOutput(const std::string &dir, const std::map<std::string, std::string> &good,
                             const std::map<std::string, std::string> &before)
{
    for (const auto &o : Outputs(dir)) {
        auto g = good.find(o.first);
        auto b = before.find("x" + o.first);
        bool whole = (g != good.end() && g->second == o.second) || (b != before.end() && b->second == o.second);
        EXPECT_TRUE(whole) << "x" << o.first << " is " << o.second.size() << " bytes, neither the old nor the new file";
    }
}

void ExpectNoTemporaryFile(const std::string &dir)
{
    std::vector<std::string> left = TemporaryFilesIn(dir);
    EXPECT_TRUE(left.empty()) << left[0];
}

struct Scenario {
    const char *what;
    std::string map;
    std::vector<std::string> args;              // x.map is the last argument
    std::map<std::string, std::string> before;  // files in place before the run
    std::vector<std::string> writes;            // outputs the run writes, in order
};

std::vector<Scenario> Scenarios()
{
    // Hull files of good separate runs, for the runs that read them.
    std::string dir = FreshDir("hulls", SealedMap());
    RunChild({"x.map"}, dir, {});
    std::map<std::string, std::string> sealedhulls = {{"x.h1", ReadFileText(dir + "/x.h1")},
                                                      {"x.h2", ReadFileText(dir + "/x.h2")}};
    dir = FreshDir("leakhulls", LeakMap());
    RunChild({"x.map"}, dir, {});
    std::map<std::string, std::string> leakhulls = {{"x.h1", ReadFileText(dir + "/x.h1")},
                                                    {"x.h2", ReadFileText(dir + "/x.h2")}};

    return {
        {"sealed", SealedMap(), {"x.map"}, {}, {".h1", ".h2", ".pts", ".prt", ".bsp"}},
        {"leaking", LeakMap(), {"x.map"}, {}, {".h1", ".h2", ".pts", ".bsp"}},
        {"sealed, hulls from files", SealedMap(), {"-usehulls", "x.map"}, sealedhulls, {".pts", ".prt", ".bsp"}},
        {"leaking, hulls from files", LeakMap(), {"-usehulls", "x.map"}, leakhulls, {".pts", ".bsp"}},
        {"hull 1 alone over an old one", SealedMap(), {"-usehulls", "-hullnum", "1", "x.map"}, {{"x.h1", "old\n"}},
         {".h1"}},
        {"hull 2 alone", SealedMap(), {"-hullnum", "2", "x.map"}, {}, {".h2"}},
    };
}

}  // namespace

TEST(SafeWrite, FileSizeLimitLeavesNoTruncatedOutput)
{
    std::set<std::string> failed;   // outputs that were the first to fail in some run
    for (const Scenario &s : Scenarios()) {
        SCOPED_TRACE(s.what);
        std::string dir = FreshDir("good", s.map, s.before);
        RunResult r = RunChild(s.args, dir, {});
        ASSERT_EQ(r.status, 0) << r.output;
        std::map<std::string, std::string> good = Outputs(dir);

        std::vector<long long> limits = {0};
        for (const std::string &ext : s.writes)
            if (!good[ext].empty())
                limits.push_back((long long)good[ext].size() - 1);
        for (long long limit : limits) {
            SCOPED_TRACE(limit);
            dir = FreshDir("limited", s.map, s.before);
            ChildLimits lim;
            lim.filesize = limit;
            r = RunChild(s.args, dir, lim);
            // The first output in write order that does not fit fails.
            std::string first;
            for (const std::string &ext : s.writes)
                if ((long long)good[ext].size() > limit) {
                    first = ext;
                    break;
                }
            ASSERT_FALSE(first.empty());
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_TRUE(Contains(r.output, "************ ERROR ************\n")) << r.output;
            if (first == ".bsp") {
                EXPECT_TRUE(Contains(r.output, "File write failure") || Contains(r.output, "x.bsp: File too large"))
                    << r.output;
            } else {
                EXPECT_TRUE(Contains(r.output, "Error writing x" + first + ": File too large")) << r.output;
            }
            failed.insert(first);
            ExpectNoTruncatedOutput(dir, good, s.before);
            ExpectNoTemporaryFile(dir);
            if (!s.before.count("x" + first)) {
                EXPECT_FALSE(FileExists(dir + "/x" + first));
            }
            // What the run was not to write is there as it was.
            for (const auto &b : s.before)
                EXPECT_EQ(ReadFileText(dir + "/" + b.first), b.second) << b.first;
        }
    }
    EXPECT_EQ(failed, std::set<std::string>(std::begin(kOutputs), std::end(kOutputs)));
}

// Started with the file-size signal at its default (as a shell starts a
// command under ulimit -f), the run still ends with its message.
TEST(SafeWrite, FileSizeLimitSignalIsIgnored)
{
    for (const char *option : {"", "-onlyents"}) {
        SCOPED_TRACE(option);
        std::string dir = FreshDir("signal", SealedMap());
        if (option[0]) {
            ASSERT_EQ(RunChild({"x.map"}, dir, {}).status, 0);
        }
        std::string old = option[0] ? ReadFileText(dir + "/x.bsp") : "";
        ChildLimits lim;
        lim.filesize = 100;
        lim.killonlimit = true;
        std::vector<std::string> args = {"x.map"};
        if (option[0])
            args.insert(args.begin(), option);
        RunResult r = RunChild(args, dir, lim);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(Contains(r.output, "File too large") || Contains(r.output, "File write failure")) << r.output;
        ExpectNoTemporaryFile(dir);
        if (option[0]) {
            EXPECT_EQ(ReadFileText(dir + "/x.bsp"), old);
        }
    }
}

// A destination whose name fits but whose temporary name beside it does
// not: the message says so.
TEST(SafeWrite, TemporaryNameTooLongIsExplained)
{
    long namemax = pathconf(TestDir().c_str(), _PC_NAME_MAX);
    if (namemax <= 0 || namemax > 1000)
        GTEST_SKIP() << "no file name limit here";
    std::string dir = FreshDir("longname", SealedMap());
    std::string dest = std::string((size_t)namemax - 4, 'n') + ".bsp";
    RunResult r = RunChild({"x.map", dest}, dir, {});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "is longer than the file system allows; use a shorter output name")) << r.output;
    ExpectNoTemporaryFile(dir);
}

TEST(SafeWrite, OnlyentsFailureKeepsTheOldFile)
{
    std::string dir = FreshDir("ents", SealedMap());
    ASSERT_EQ(RunChild({"x.map"}, dir, {}).status, 0);
    std::string old = ReadFileText(dir + "/x.bsp");
    for (long long limit : {0LL, 124LL, (long long)old.size() - 1}) {
        SCOPED_TRACE(limit);
        ChildLimits lim;
        lim.filesize = limit;
        RunResult r = RunChild({"-onlyents", "x.map"}, dir, lim);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_EQ(ReadFileText(dir + "/x.bsp"), old);
        EXPECT_TRUE(TemporaryFilesIn(dir).empty());
    }
}

TEST(SafeWrite, KilledRunLeavesOnlyATemporaryFileThatTheNextRunRemoves)
{
    std::string dir = FreshDir("good", SealedMap());
    ASSERT_EQ(RunChild({"x.map"}, dir, {}).status, 0);
    std::map<std::string, std::string> good = Outputs(dir);

    // A process killed in the middle of the first hull file: it ends
    // without closing its output.
    dir = FreshDir("killed", SealedMap());
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        FILE *f = OpenOutputFile(TestRun().outputs, (dir + "/x.h1").c_str());
        if (!f)
            _exit(2);
        fwrite(good[".h1"].data(), 1, good[".h1"].size() / 2, f);
        fflush(f);
        kill(getpid(), SIGKILL);
    }
    int childstatus;
    ASSERT_EQ(waitpid(child, &childstatus, 0), child);
    ASSERT_TRUE(WIFSIGNALED(childstatus));
    ExpectNoTruncatedOutput(dir, good, {});
    std::vector<std::string> left = TemporaryFilesIn(dir);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(::testing::internal::RE::FullMatch(left[0], "x\\.h1\\.[0-9]+\\.[0-9]+\\.tmp")) << left[0];

    // A file of the same pattern that belongs to a run still going is kept;
    // other names are not the compiler's to remove.
    std::string live = "x.bsp." + std::to_string(getpid()) + ".0.tmp";
    WriteTestFile("killed/" + live, "busy");
    WriteTestFile("killed/x.bsp.tmp", "not ours");
    WriteTestFile("killed/x.bsp.12x.0.tmp", "not ours");

    // The next run removes the leftover even when it fails at once.
    WriteTestFile("killed/bad.map", "{\n");
    RunResult r = RunChild({"bad.map", "x"}, dir, {});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_FALSE(FileExists(dir + "/" + left[0]));
    EXPECT_TRUE(FileExists(dir + "/" + live));
    EXPECT_TRUE(FileExists(dir + "/x.bsp.tmp"));
    EXPECT_TRUE(FileExists(dir + "/x.bsp.12x.0.tmp"));
}

TEST(SafeWrite, FullSmallFilesystem)
{
    // A filesystem of a few pages, mounted in a namespace of its own where
    // the system allows it without privileges beyond the test's.
    if (system("unshare -Urm true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no user and mount namespaces here";
    std::string dir = FreshDir("good", SealedMap());
    ASSERT_EQ(RunChild({"x.map"}, dir, {}).status, 0);
    std::map<std::string, std::string> good = Outputs(dir);

    int failures = 0, successes = 0;
    for (int kib : {4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 64, 96, 128}) {
        SCOPED_TRACE(kib);
        std::string mnt = TestDir() + "/mnt";
        std::string out = FreshDir("full", SealedMap());
        unlink((out + "/x.map").c_str());
        mkdir(mnt.c_str(), 0755);
        // The map lies outside; only the outputs go to the small filesystem.
        // The log and the exit status are written outside it as well.
        std::string script = "mount -t tmpfs -o size=" + std::to_string(kib) + "k tmpfs '" + mnt + "' && cd '" +
                             mnt + "' && { '" + TORVEX_BIN + "' '" + dir + "/x.map' x > '" + out +
                             "/log' 2>&1; echo \\$? > '" + out + "/status'; cp -a . '" + out + "/'; }";
        std::string cmd = "unshare -Urm sh -c \"" + script + "\"";
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        std::string status = ReadFileText(out + "/status");
        std::string log = ReadFileText(out + "/log");
        if (status == "0\n") {
            successes++;
            EXPECT_EQ(Outputs(out), good);
        } else {
            failures++;
            EXPECT_EQ(status, "1\n") << log;
            EXPECT_TRUE(Contains(log, "************ ERROR ************\n")) << log;
            EXPECT_FALSE(FileExists(out + "/x.bsp"));
        }
        ExpectNoTruncatedOutput(out, good, {});
        ExpectNoTemporaryFile(out);
    }
    EXPECT_GT(failures, 0);
    EXPECT_GT(successes, 0);
}

TEST(SafeWrite, ReadOnlyDirectory)
{
    std::string dir = FreshDir("good", SealedMap());
    ASSERT_EQ(RunChild({"x.map"}, dir, {}).status, 0);
    std::map<std::string, std::string> good = Outputs(dir);
    std::map<std::string, std::string> hulls = {{"x.h1", good[".h1"]}, {"x.h2", good[".h2"]}};

    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> before;
        const char *message;
    };
    const Case cases[] = {
        {{"x.map"}, {}, "Couldn't open x.h1"},
        {{"-usehulls", "-hullnum", "2", "x.map"}, {}, "Couldn't open x.h2"},
        {{"-usehulls", "x.map"}, hulls, "Couldn't open x.pts"},
        {{"-onlyents", "x.map"}, {{"x.bsp", good[".bsp"]}}, "Error opening x.bsp: Permission denied"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        std::string ro = FreshDir("readonly", SealedMap(), c.before);
        chmod(ro.c_str(), 0555);
        ChildLimits lim;
        lim.unprivileged = true;
        RunResult r = RunChild(c.args, ro, lim);
        chmod(ro.c_str(), 0755);
        if (r.status == 127)
            GTEST_SKIP() << "cannot run the compiler as an ordinary user here";
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(Contains(r.output, c.message)) << r.output;
        std::map<std::string, std::string> left = Outputs(ro);
        std::map<std::string, std::string> expected;
        for (const auto &b : c.before)
            expected[b.first.substr(1)] = b.second;
        EXPECT_EQ(left, expected);
        EXPECT_TRUE(TemporaryFilesIn(ro).empty());
    }
}

TEST(SafeWrite, NameThatCannotBeReplaced)
{
    std::string dir = FreshDir("good", SealedMap());
    ASSERT_EQ(RunChild({"x.map"}, dir, {}).status, 0);
    std::map<std::string, std::string> good = Outputs(dir);
    // A directory stands where the portal file or the BSP file goes.
    for (const char *ext : {".prt", ".bsp"}) {
        SCOPED_TRACE(ext);
        std::string d = FreshDir("taken", SealedMap(), {});
        mkdir((d + "/x" + ext).c_str(), 0755);
        WriteTestFile(std::string("taken/x") + ext + "/keep", "a directory that is not empty");
        RunResult r = RunChild({"x.map"}, d, {});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(Contains(r.output, std::string("Error writing x") + ext + ": can't rename")) << r.output;
        ExpectNoTruncatedOutput(d, good, {});
        ExpectNoTemporaryFile(d);
    }
}

TEST(SafeWrite, OnlyentsUpdatesTheLinkedFileAndKeepsItsMode)
{
    std::string dir = FreshDir("link", SealedMap());
    ASSERT_EQ(RunChild({"x.map"}, dir, {}).status, 0);
    ASSERT_EQ(rename((dir + "/x.bsp").c_str(), (dir + "/real.bsp").c_str()), 0);
    ASSERT_EQ(symlink("real.bsp", (dir + "/x.bsp").c_str()), 0);
    ASSERT_EQ(chmod((dir + "/real.bsp").c_str(), 0600), 0);
    BspData before;
    ASSERT_TRUE(ReadBsp(dir + "/real.bsp", before));

    std::string map = SealedMap();
    map.replace(map.find("info_player_start"), 17, "info_player_deathmatch");
    WriteTestFile("link/x.map", map);
    RunResult r = RunChild({"-onlyents", "x.map"}, dir, {});
    ASSERT_EQ(r.status, 0) << r.output;

    struct stat st;
    ASSERT_EQ(lstat((dir + "/x.bsp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat((dir + "/real.bsp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    BspData after;
    ASSERT_TRUE(ReadBsp(dir + "/real.bsp", after));
    EXPECT_TRUE(Contains(after.entities, "info_player_deathmatch")) << after.entities;
    EXPECT_EQ(after.faces.size(), before.faces.size());
    EXPECT_TRUE(TemporaryFilesIn(dir).empty());

    // A full compile writes the same way: through the link, keeping the
    // file's mode.
    ASSERT_EQ(RunChild({"x.map"}, dir, {}).status, 0);
    ASSERT_EQ(lstat((dir + "/x.bsp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat((dir + "/real.bsp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    BspData full;
    ASSERT_TRUE(ReadBsp(dir + "/real.bsp", full));
    EXPECT_EQ(full.faces.size(), before.faces.size());
}
