#include <cerrno>
#include <chrono>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "brush.h"
#include "bspfile.h"
#include "cliphull.h"
#include "cmdlib.h"
#include "csg.h"
#include "driver.h"
#include "emit.h"
#include "faces.h"
#include "feedback.h"
#include "fill.h"
#include "gamerules.h"
#include "hull.h"
#include "map.h"
#include "merge.h"
#include "outputlog.h"
#include "pool.h"
#include "portals.h"
#include "records.h"
#include "run.h"
#include "shared.h"
#include "threads.h"
#include "tjunc.h"
#include "tooltex.h"
#include "tree.h"

#include <thread>

// Below this many map brushes a run uses no worker threads.
constexpr int FEW_BRUSHES_FOR_THREADS = 64;

// ----------------------------------------------------------------------
// Stage times (-time)
// ----------------------------------------------------------------------

const char *const stagenames[NUM_STAGES] = {
    "brushes", "csg", "bsp", "portals", "fill", "merge", "tjunc", "emit",
};
const char *const runstagenames[NUM_RUN_STAGES] = {
    "load map", "read clip hulls", "write bsp file",
};

// Seconds on a steady clock.
static double StageClock()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

static void AddStageTime(Compile &c, int hull, int stage, double start)
{
    if (hull >= 0 && hull < 3)
        c.stagetimes[hull][stage] += StageClock() - start;
}

static void AddRunStageTime(Compile &c, int stage, double start)
{
    c.runstagetimes[stage] += StageClock() - start;
}

static void PrintStageTimes(const Compile &c)
{
    if (!c.timestages)
        return;
    const int numthreads = c.numthreads;
    const double(&stagetimes)[3][NUM_STAGES] = c.stagetimes;
    const double(&runstagetimes)[NUM_RUN_STAGES] = c.runstagetimes;
    fflush(stdout);
    fprintf(stderr, "---- stage times (%i thread%s) ----\n", numthreads, numthreads == 1 ? "" : "s");
    fprintf(stderr, "%-22s %9.3f s\n", runstagenames[RUNSTAGE_LOADMAP], runstagetimes[RUNSTAGE_LOADMAP]);
    const int order[3] = {1, 2, 0};   // the order the hulls are built in
    for (int h : order) {
        double sum = 0;
        for (int s = 0; s < NUM_STAGES; s++)
            sum += stagetimes[h][s];
        if (sum == 0)
            continue;
        for (int s = 0; s < NUM_STAGES; s++) {
            char name[64];
            snprintf(name, sizeof(name), "hull %i %s", h, stagenames[s]);
            fprintf(stderr, "%-22s %9.3f s\n", name, stagetimes[h][s]);
        }
        char name[64];
        snprintf(name, sizeof(name), "hull %i", h);
        fprintf(stderr, "%-22s %9.3f s\n", name, sum);
    }
    for (int s = RUNSTAGE_LOADMAP + 1; s < NUM_RUN_STAGES; s++)
        fprintf(stderr, "%-22s %9.3f s\n", runstagenames[s], runstagetimes[s]);
    fprintf(stderr, "%-22s %9.3f s\n", "total", StageClock() - c.runstart);
}

void qprintf(const Compile &c, const char *format, ...)
{
    if (!c.verbose)
        return;
    va_list argptr;
    va_start(argptr, format);
    vprintf(format, argptr);
    va_end(argptr);
}

void qprintf(Hull &h, const char *format, ...)
{
    if (!h.verbose)
        return;
    va_list argptr;
    va_start(argptr, format);
    LogVPrintf(h.log, stdout, format, argptr);
    va_end(argptr);
}

void hprintf(Hull &h, FILE *stream, const char *format, ...)
{
    va_list argptr;
    va_start(argptr, format);
    LogVPrintf(h.log, stream, format, argptr);
    va_end(argptr);
}

// ----------------------------------------------------------------------
// Command line and compile driver
// ----------------------------------------------------------------------


#ifndef TORVEX_VERSION
#define TORVEX_VERSION "unknown"
#endif

// The options, one line each in --help. An argument beginning with "-" is
// an option only when it is listed here; a flag option names the flag it
// sets, the others (flag nullptr) are handled by name in DriverMain.
struct OptionInfo {
    const char *name;
    const char *value;   // name of the value that follows, "" for none
    const char *help;
    unsigned char Compile::*flag;
};

static const OptionInfo options[] = {
    {"-notjunc", "", "no T-junction repair", &Compile::notjunc},
    {"-nofill", "", "no portals and no outside fill: the outside stays, no .prt file", &Compile::nofill},
    {"-noclip", "", "build the drawing hull only (a file for looking, not for playing)", &Compile::noclip},
    {"-onlyents", "", "only replace the entity text of an existing .bsp file", &Compile::onlyents},
    {"-verbose", "", "stage messages for every entity and every hull", &Compile::allverbose},
    {"-hullnum", "N", "build only clip hull N (1 or 2) and write its hull file; 0: normal build", nullptr},
    {"-usehulls", "", "build hull 0 and read the clip hulls from earlier -hullnum runs", &Compile::usehulls},
    {"-proj", "DIR", "project directory, where the world's \"wad\" key is looked up", nullptr},
    {"-wad", "DIR|FILE", "a directory of texture archives, or an archive for the names the map's lack (repeatable)", nullptr},
    {"-leakpath", "fill|shortest", "the .pts trail: the outside fill's route (default) or the shortest route out", nullptr},
    {"-leakfail", "", "exit status 2 when any hull leaks (after every file is written)", nullptr},
    {"-report", "FILE", "a JSON report: options, warnings, leaks, limits, stage times, exit status", nullptr},
    {"-bsp2", "", "write the BSP2 format, which holds levels too large for version 29", nullptr},
    {"-threads", "N", "use N threads (default: one per core); the output is the same for any N", nullptr},
    {"-time", "", "print the time of each stage and hull on standard error at the end", &Compile::timestages},
    {"-draw", "", "accepted, no effect", &Compile::drawflag},
    {"--help", "", "print this list and exit (also -help and -h)", nullptr},
    {"--version", "", "print the version and exit", nullptr},
};

// The usage text of a wrong command line: the options of the table.
static std::string UsageText()
{
    std::string text = "usage: torvex [options] sourcefile [destfile]\noptions:";
    for (const OptionInfo &o : options) {
        text += " ";
        text += o.name;
        if (o.value[0]) {
            text += " ";
            text += o.value;
        }
    }
    return text;
}

static const OptionInfo *FindOption(const char *arg)
{
    if (!strcmp(arg, "-help") || !strcmp(arg, "-h"))
        arg = "--help";
    for (const OptionInfo &o : options)
        if (!strcmp(arg, o.name))
            return &o;
    return nullptr;
}

static void PrintHelp()
{
    printf("usage: torvex [options] sourcefile [destfile]\n"
           "Compiles sourcefile (.map is added when it has no extension) into destfile\n"
           "(default: the source name with .bsp), with .prt, .pts, .h1 and .h2 files beside it.\n"
           "Options go before the source file:\n");
    for (const OptionInfo &o : options) {
        char left[32];
        snprintf(left, sizeof(left), "%s%s%s", o.name, o.value[0] ? " " : "", o.value);
        printf("  %-24s %s\n", left, o.help);
    }
    printf("The project directory is the part of the source path before its \"maps\"\n"
           "directory, or -proj DIR.\n");
}

// A fatal command-line error: the message on standard output like every
// error, with a pointer to the option list on standard error.
[[noreturn]] static void CommandLineError(const char *message, const char *arg)
{
    fprintf(stderr, "Run 'torvex --help' for the list of options.\n");
    Error(message, arg);
}

// Copies name followed by suffix into a MAX_OS_PATH buffer; a result that
// does not fit is fatal rather than cut short.
static void CopyFileName(char *out, const char *name, const char *suffix)
{
    size_t len = strlen(name);
    size_t slen = strlen(suffix);
    if (len + slen >= MAX_OS_PATH)
        Error("File name too long: %s%s", name, suffix);
    memcpy(out, name, len);
    memcpy(out + len, suffix, slen + 1);
}

static int FinishRun(Compile &c);

int DriverMain(Compile &c, int argc, char **argv)
{
    char sourcename[MAX_OS_PATH];
    char destname[MAX_OS_PATH];

    // A file-size limit makes the failing write report its reason
    // ("File too large") instead of killing the run without a word.
    signal(SIGXFSZ, SIG_IGN);

    bool threadsgiven = false;
    c.feedback.args.assign(argv + 1, argv + argc);
    bool writebsp2 = false;
    int i;
    for (i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] != '-')
            break;
        const OptionInfo *o = FindOption(arg);
        if (!o)
            CommandLineError("torvex: Unknown option '%s'", arg);
        if (o->flag) {
            c.*o->flag = 1;
            continue;
        }
        if (!strcmp(o->name, "--help")) {
            PrintHelp();
            fflush(stdout);
            exit(0);
        }
        if (!strcmp(o->name, "-bsp2")) {
            writebsp2 = true;
            continue;
        }
        if (!strcmp(o->name, "--version")) {
            printf("torvex %s (BSP version %i)\n", TORVEX_VERSION, BSPVERSION);
            fflush(stdout);
            exit(0);
        }
        // An option with a value name in the table takes the next argument.
        const char *value = "";
        if (o->value[0]) {
            if (i + 1 >= argc)
                CommandLineError("%s", UsageText().c_str());
            i++;
            value = argv[i];
        }
        if (!strcmp(o->name, "-hullnum")) {
            // A whole number: a value that is not one (often
            // the map name, when the number was forgotten) is an error.
            char *end;
            errno = 0;
            long v = strtol(value, &end, 10);
            if (end == value || *end)
                CommandLineError("-hullnum %s: not a number; the hull must be 0, 1 or 2", value);
            if (errno == ERANGE || v < 0 || v > 2)
                CommandLineError("-hullnum %s: hull must be 0, 1 or 2", value);
            c.hullnum = (int)v;
        } else if (!strcmp(o->name, "-threads")) {
            char *end;
            long v = strtol(value, &end, 10);
            if (end == value || *end || v < 1 || v > MAX_THREADS)
                CommandLineError("-threads %s: the number of threads must be 1 to 256", value);
            c.numthreads = (int)v;
            threadsgiven = true;
        } else if (!strcmp(o->name, "-wad")) {
            struct stat st;
            if (stat(value, &st) != 0)
                CommandLineError("-wad %s: no such directory or archive", value);
            if (S_ISDIR(st.st_mode))
                c.waddirs.push_back(value);
            else
                c.wadarchives.push_back(value);
        } else if (!strcmp(o->name, "-leakpath")) {
            if (!strcmp(value, "fill"))
                c.feedback.leakpath = LEAKPATH_FILL;
            else if (!strcmp(value, "shortest"))
                c.feedback.leakpath = LEAKPATH_SHORTEST;
            else
                CommandLineError("-leakpath %s: the trail is fill or shortest", value);
        } else if (!strcmp(o->name, "-leakfail")) {
            c.feedback.leakfail = true;
        } else if (!strcmp(o->name, "-report")) {
            c.feedback.reportfile = value;
            c.feedback.collect = true;
        } else if (!strcmp(o->name, "-proj")) {
            if (strlen(value) >= MAX_OS_PATH)
                Error("Project directory too long: %s", value);
            strcpy(c.projectpath, value);
        }
    }

    if (argc - i != 1 && argc - i != 2)
        CommandLineError("%s", UsageText().c_str());
    const char *sourcearg = argv[i];
    // Options after the source file are not options: one in the place of
    // the destination would become the output name.
    if (argc - i == 2 && argv[i + 1][0] == '-')
        CommandLineError("Destination '%s' begins with '-': options go before the source file",
                         argv[i + 1]);

    if (!threadsgiven) {
        // Every core this process may run on by default (a CPU set given
        // with taskset or by a container counts, not the whole machine).
        unsigned cores = std::thread::hardware_concurrency();
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
            cores = (unsigned)CPU_COUNT(&set);
        c.numthreads = cores < 1 ? 1 : (cores > (unsigned)MAX_THREADS ? MAX_THREADS : (int)cores);
    }
    c.runstart = StageClock();

    MakeProjectPath(c, sourcearg);

    // A work buffer with room for an appended extension, so that the
    // length check sees the whole name.
    char work[MAX_OS_PATH + 8];
    CopyFileName(work, sourcearg, "");
    DefaultExtension(work, ".map");
    CopyFileName(sourcename, work, "");

    if (argc - i == 2)
        CopyFileName(destname, argv[i + 1], "");
    else {
        CopyFileName(work, sourcearg, "");
        StripExtension(work);
        CopyFileName(destname, work, ".bsp");
        printf("outputfile: %s\n", destname);
    }

    // -onlyents writes the file back in the format it has.
    if (writebsp2)
        c.bsp.version = BSP2VERSION;

    // One set of worker threads for the whole run, started once the map is
    // read.
    WorkerPool pool;
    double start = I_FloatTime();
    ProcessFile(c, sourcename, destname, &pool, !threadsgiven);
    double end = I_FloatTime();
    printf("%5.1f seconds elapsed\n", end - start);
    PrintStageTimes(c);
    return FinishRun(c);
}

// The end of a run that went through: the exit status (2 under -leakfail
// after a leak, else 0), with the report written.
static int FinishRun(Compile &c)
{
    int status = c.feedback.leakfail && !c.feedback.leaks.empty() ? 2 : 0;
    WriteReport(c, status, nullptr, StageClock() - c.runstart);
    return status;
}

void ReportFatalError(Compile &c, const char *message)
{
    if (c.feedback.reportfile.empty())
        return;
    WriteReport(c, 1, message, c.runstart > 0 ? StageClock() - c.runstart : 0);
}

void MakeProjectPath(Compile &c, const char *source)
{
    if (c.projectpath[0]) {
        size_t len = strlen(c.projectpath);
        if (c.projectpath[len - 1] != '/') {
            if (len + 1 >= MAX_OS_PATH)
                Error("Project directory too long: %s", c.projectpath);
            c.projectpath[len] = '/';
            c.projectpath[len + 1] = 0;
        }
    } else {
        // A relative source is taken from the current directory; the
        // project directory is everything before the first directory
        // named exactly "maps". Run from "/", a relative path gives what
        // it always gave.
        std::string path;
        if (source[0] != '/') {
            std::error_code ec;
            path = std::filesystem::current_path(ec).string();
            if (ec || path.empty() || path.back() != '/')
                path += '/';
        }
        path += source;
        size_t maps = path.find("/maps/");
        if (maps != std::string::npos) {
            path.resize(maps + 1);
            if (path.size() >= MAX_OS_PATH)
                Error("Project directory too long: %s", path.c_str());
            strcpy(c.projectpath, path.c_str());
        }
    }
    printf("Project directory: %s\n", c.projectpath);
}

static void CreateHulls(Compile &c, WorkerPool *pool, std::string *hulltexts);
static void UpdateEntLump(Compile &c);

void ProcessFile(Compile &c, const char *sourcebase, const char *destname, WorkerPool *pool, bool fewerforsmallmaps)
{
    char base[MAX_OS_PATH];
    CopyFileName(base, destname, "");
    StripExtension(base);
    CopyFileName(c.bspfilename, base, ".bsp");
    CopyFileName(c.hullfilename, base, ".h0");
    CopyFileName(c.portfilename, base, ".prt");
    CopyFileName(c.pointfilename, base, ".pts");

    char hullname[2][MAX_OS_PATH];
    for (int i = 0; i < 2; i++) {
        strcpy(hullname[i], c.hullfilename);
        hullname[i][strlen(hullname[i]) - 1] = (char)('1' + i);
    }

    // The source must not be one of the outputs: they are replaced or
    // removed below, and the source would be lost before it is read.
    const char *outputs[] = {c.bspfilename, hullname[0], hullname[1], c.portfilename, c.pointfilename};
    for (const char *out : outputs)
        if (IsSameFile(sourcebase, out))
            Error("Source %s is also an output of this run (%s); give a .map source or another "
                  "destination",
                  sourcebase, out);

    // Temporary files that a killed run left beside any of the outputs.
    RemoveStaleTemporaryFiles(c.bspfilename);
    RemoveStaleTemporaryFiles(hullname[0]);
    RemoveStaleTemporaryFiles(hullname[1]);
    RemoveStaleTemporaryFiles(c.portfilename);
    RemoveStaleTemporaryFiles(c.pointfilename);

    if (!c.onlyents) {
        // Side files of an earlier run that must not be taken for this
        // run's; a missing file is fine. The old .bsp stays until the new
        // one replaces it.
        if (!c.usehulls) {
            RemoveStaleOutput(hullname[0]);
            RemoveStaleOutput(hullname[1]);
        }
        RemoveStaleOutput(c.portfilename);
        RemoveStaleOutput(c.pointfilename);
    }

    double t = StageClock();
    LoadMapFile(c, sourcebase);
    AddRunStageTime(c, RUNSTAGE_LOADMAP, t);
    // By default a map of a few brushes is built on this thread alone,
    // sooner than workers start and hand its few items around; the output
    // is the same either way.
    if (pool)
        StartPool(*pool, fewerforsmallmaps && c.map.nummapbrushes < FEW_BRUSHES_FOR_THREADS ? 1 : c.numthreads);
    // A file without models is no level the game can load.
    if (c.map.num_entities == 0)
        Error("%s: the map has no entities", sourcebase);
    // The game refuses a file whose first entity is not the world.
    const char *firstclass = ValueForKey(&c.map.entities[0], "classname");
    if (strcmp(firstclass, "worldspawn")) {
        PrintEntityLocation(c, &c.map.entities[0], "the first entity is \"%s\", not \"worldspawn\"", firstclass);
        Error("%s: the first entity must be the world: its classname is \"%s\", not \"worldspawn\"",
              sourcebase, firstclass);
    }
    if (!c.onlyents && !c.map.entities[0].brushes)
        Error("%s: the world entity has no brushes", sourcebase);
    MarkBuildableEntities(c);
    GameRuleCounts gamerules;
    CheckEntityKeys(c, gamerules);
    if (c.onlyents) {
        UpdateEntLump(c);
        return;
    }

    BeginBSPFile(c.bsp);
    // The clip hulls this run builds are read back from the text it wrote,
    // never from the files, which another run may have replaced meanwhile.
    std::string hulltexts[3];
    CreateHulls(c, pool, hulltexts);
    // Under -noclip no clip hull is built in this run and the hull files
    // were removed above: the models keep hull 1 and 2 head nodes of 0
    // and the clipnodes lump stays empty. With -usehulls the files of
    // earlier runs are read as usual.
    t = StageClock();
    if (c.usehulls) {
        ReadClipHull(c, 1);
        ReadClipHull(c, 2);
    } else if (!c.noclip) {
        ReadClipHullText(c, 1, hulltexts[1]);
        ReadClipHullText(c, 2, hulltexts[2]);
    }
    AddRunStageTime(c, RUNSTAGE_READHULLS, t);
    PrintLeakNotes(c.feedback, c.bsp, !c.noclip || c.usehulls);
    if (!c.noclip || c.usehulls)
        CheckEntitiesInHulls(c, gamerules);
    t = StageClock();
    WriteEntitiesToString(c);
    FinishBSPFile(c);
    AddRunStageTime(c, RUNSTAGE_WRITEBSP, t);
}

static bool PrepareBrushes(Hull &h);
static void CreateSingleHull(Hull &h, std::string *hulltext);
static void ProcessEntity(Hull &h, int entnum);

void StopIfAsked(const Hull &h)
{
    if (h.stop && h.stop->load(std::memory_order_relaxed))
        throw HullStopped();
}

// A build on one thread takes its records from the hull's set. With
// worker threads they come from the heap: the sets of the hulls built at
// once cannot pass storage between them, nor a set between the sizes of
// records, and at four threads the peak grew by up to a third.
static void BeginHullRecords(Hull &h)
{
    if (h.pool && PoolThreads(*h.pool) == 1)
        RecordSetBegin(h.records, *h.pool);
}

// A portal stage takes its portals and their windings from the hull's
// portal set, whose storage goes back once they are freed: they are made
// and freed within the stage, so the set holds no storage beyond it.
static void BeginPortalRecords(Hull &h)
{
    if (h.pool)
        RecordSetBegin(h.portalrecords, *h.pool);
}

// Builds the hulls of the run in its order: hull 1, hull 2, then the
// drawing hull, each from the map's entities. With worker threads (and
// without -verbose, whose entity printouts show what the hulls before set)
// the three are built at once on the run's pool: hull 1 prints as it goes,
// the others keep what they print until the hulls before them are done,
// the hull files are written in that order, and the first hull in that
// order to fail ends the run as it would have alone, with nothing printed
// or kept of the hulls after it.
// hulltexts (or nullptr): the text of clip hulls 1 and 2 as written, at [1], [2].
static void CreateHulls(Compile &c, WorkerPool *pool, std::string *hulltexts)
{
    // A single clip hull run ends with its hull file.
    if (c.hullnum) {
        Hull h;
        h.run = &c;
        h.out = &c.bsp;
        h.hullnum = c.hullnum;
        h.pool = pool;
        BeginHullRecords(h);
        h.verbose = c.verbose != 0;
        std::string text;
        CreateSingleHull(h, &text);
        WriteClipHullFile(c, h.hullnum, text);
        PrintStageTimes(c);
        int status = FinishRun(c);
        fflush(stdout);
        exit(status);
    }

    if (c.usehulls || c.noclip) {
        Hull h;
        h.run = &c;
        h.out = &c.bsp;
        h.pool = pool;
        BeginHullRecords(h);
        h.verbose = c.verbose != 0;
        CreateSingleHull(h, nullptr);
        return;
    }

    printf("building hulls sequentially...\n");
    // A clip hull's models go to tables of its own: all the run keeps of
    // them is the text of its hull file.
    BspTables tables[2];
    Hull hulls[3];   // in the run's order: hull 1, hull 2, the drawing hull
    std::string texts[2];
    for (int k = 0; k < 3; k++) {
        hulls[k].run = &c;
        hulls[k].out = &c.bsp;
        hulls[k].hullnum = k < 2 ? k + 1 : 0;
        if (k < 2) {
            hulls[k].out = &tables[k];
            tables[k].version = c.bsp.version;
        }
        hulls[k].pool = pool;
        BeginHullRecords(hulls[k]);
    }

    // A finished clip hull's file is written, and its text kept for the
    // read back.
    auto keephull = [&](int k) {
        WriteClipHullFile(c, hulls[k].hullnum, texts[k]);
        hulltexts[k + 1] = std::move(texts[k]);
    };

    bool together = pool && PoolThreads(*pool) > 1 && !c.allverbose;
    if (!together) {
        for (int k = 0; k < 3; k++) {
            hulls[k].verbose = c.verbose != 0;
            CreateSingleHull(hulls[k], k < 2 ? &texts[k] : nullptr);
            if (!c.allverbose)
                c.verbose = 0;   // only the first entity reports by default
            if (k < 2)
                keephull(k);
        }
        return;
    }

    // Only the first entity of the first hull reports by default.
    hulls[0].verbose = c.verbose != 0;
    c.verbose = 0;
    for (int k = 1; k < 3; k++)
        hulls[k].log.held = true;
    // The entity text is the drawing hull's to fill in.
    hulls[0].setsmodels = hulls[1].setsmodels = false;

    std::exception_ptr failed[3];
    std::atomic<bool> stops[3] = {{false}, {false}, {false}};
    for (int k = 0; k < 3; k++)
        hulls[k].stop = &stops[k];
    // Item 0 prepares the brushes, hull after hull, so that the plane
    // registry is numbered as the hulls in turn number it, and adds each
    // hull's build once its brushes are ready (hull k is item k + 1); a
    // hull whose brushes fail is the last one built. A hull built while
    // later hulls register their planes names only those registered
    // before its build began (Hull::planecount), and it looks none up.
    // Ranked in that order: a thread with nothing to do helps the
    // preparation first, then the earliest hull, whose output comes first
    // and whose failure makes the later hulls' work useless.
    int count = 0;
    GrowingLoop loop{pool};
    RunGrowing(
        loop, 1,
        [&](int item, int) {
            if (item == 0) {
                // Past a hull that failed nothing more is built.
                while (count < 3 && !stops[count].load(std::memory_order_relaxed)) {
                    bool ok = PrepareBrushes(hulls[count]);
                    hulls[count].planecount = c.planes.count;
                    count++;
                    AddItem(loop);
                    if (!ok)
                        break;
                }
                FinishPlaneRegistry(c.planes);
                return;
            }
            int k = item - 1;
            try {
                CreateSingleHull(hulls[k], k < 2 ? &texts[k] : nullptr);
            } catch (...) {
                failed[k] = std::current_exception();
                // The hulls after it would not have been built.
                for (int j = k + 1; j < 3; j++)
                    stops[j].store(true, std::memory_order_relaxed);
            }
        },
        true);

    for (int k = 0; k < count; k++) {
        try {
            ReleaseLog(hulls[k].log, c.feedback);
            if (failed[k])
                std::rethrow_exception(failed[k]);
            if (k < 2)
                keephull(k);
        } catch (...) {
            // The drawing hull's files would not have been written.
            if (k < 2) {
                RemoveStaleOutput(c.portfilename);
                RemoveStaleOutput(c.pointfilename);
            }
            throw;
        }
    }
}

// Builds the brushes of every entity the hull's build would build, in its
// order, each entity's messages kept for its turn in the hull's log; the
// box planes of the world's portals are registered after the world's
// brushes, where its portals would register them. The plane registry thus
// grows exactly as the build in turn would grow it, and the build itself
// registers nothing more. Stops at the first failing entity (its error is
// kept for its turn) and returns false.
static bool PrepareBrushes(Hull &h)
{
    h.prepared.clear();
    h.prepared.resize((size_t)h.run->map.num_entities);
    bool firstverbose = h.verbose;
    OutputLog hulllog = std::move(h.log);
    bool ok = true;
    for (int entnum = 0; entnum < h.run->map.num_entities && ok; entnum++) {
        struct entity *ent = &h.run->map.entities[entnum];
        if (!ent->brushes || (entnum != 0 && ent->buildable < 0))
            continue;
        PreparedBrushes &p = h.prepared[(size_t)entnum];
        h.log = OutputLog();
        h.log.held = true;
        h.worldmodel = entnum == 0;
        h.verbose = entnum == 0 ? firstverbose : h.run->allverbose != 0;
        double t = StageClock();
        try {
            p.bs = Brush_LoadEntity(h, ent);
            if (entnum == 0 && !h.run->nofill && p.bs->brushes)
                RegisterHeadnodePlanes(h);
        } catch (...) {
            p.error = std::current_exception();
            ok = false;
        }
        AddStageTime(*h.run, h.hullnum, STAGE_BRUSHES, t);
        p.log = std::move(h.log);
    }
    h.log = std::move(hulllog);
    h.verbose = firstverbose;
    h.brushset = nullptr;
    return ok;
}

// The models of every entity in the hull; a clip hull's file text in
// *hulltext.
static void CreateSingleHull(Hull &h, std::string *hulltext)
{
    for (int entity_num = 0; entity_num < h.run->map.num_entities; entity_num++) {
        ProcessEntity(h, entity_num);
        if (!h.run->allverbose)
            h.verbose = false;   // only the first entity reports by default
    }
    if (h.hullnum && hulltext)
        *hulltext = ClipHullText(h);
    RecordSetEnd(h.records);
}

void MarkBuildableEntities(Compile &c)
{
    for (int i = 1; i < c.map.num_entities; i++) {
        struct entity *ent = &c.map.entities[i];
        if (!ent->brushes)
            continue;
        ent->buildable = -1;
        for (struct mapbrush *mb = ent->brushes; mb; mb = mb->next) {
            vec3 mins, maxs;
            if (MapBrushBounds(mb, mins, maxs)) {
                ent->buildable = 1;
                break;
            }
        }
    }
}

// The drawing hull of an entity whose brushes are all clip brushes: one
// empty leaf with the box its brushes would have as solid brushes.
static struct node *EmptyLeafForEntity(struct entity *ent)
{
    vec3 mins, maxs;
    ClearBounds(mins, maxs);
    for (struct mapbrush *mb = ent->brushes; mb; mb = mb->next) {
        vec3 bmins, bmaxs;
        if (MapBrushBounds(mb, bmins, bmaxs)) {
            AddToBounds(mins, maxs, bmins);
            AddToBounds(mins, maxs, bmaxs);
        }
    }
    struct node *leaf = AllocNode();
    leaf->planenum = -1;
    leaf->contents = CONTENTS_EMPTY;
    for (int i = 0; i < 3; i++) {
        leaf->mins[i] = mins[i] - 24;
        leaf->maxs[i] = maxs[i] + 24;
    }
    return leaf;
}

static void ReportMixedLeaves(Hull &h, const struct entity *ent, const std::vector<std::string> &mixed)
{
    for (const std::string &line : mixed)
        PrintEntityLocation(h, ent, "WARNING: hull %i: %s", h.hullnum, line.c_str());
}

// After CSG the trees still look the middle of a leaf up in the solid
// brushes (InSolidBrush), which reads a brush's contents and box, and of a
// solid brush the plane and side of each of its faces, and nothing else:
// not the faces' points, not the faces of a brush of other contents. Those
// go now, while the trees and portals are built, rather than with the
// brushes after them. Every brush stays in the list in its place (the list
// is as empty or not as before) and a solid brush keeps a face for each of
// its faces, in their order, so the lookup reads the same planes in the
// same order and answers the same.
static void KeepSolidBrushPlanes(struct brushset *bs)
{
    for (struct brush *b = bs->brushes; b; b = b->next) {
        if (b->contents != CONTENTS_SOLID) {
            for (struct face *f = b->faces, *next; f; f = next) {
                next = f->next;
                FreeFace(f);
            }
            b->faces = nullptr;
            continue;
        }
        struct face **fl = &b->faces;
        while (struct face *f = *fl) {
            struct face *plane = AllocFace(0, RecordSetOf(f));
            plane->planenum = f->planenum;
            plane->planeside = f->planeside;
            plane->next = f->next;
            FreeFace(f);
            *fl = plane;
            fl = &plane->next;
        }
    }
}

static void ProcessEntity(Hull &h, int entnum)
{
    const int hullnum = h.hullnum;
    struct entity *ent = &h.run->map.entities[entnum];
    if (!ent->brushes)
        return;   // a point entity

    if (entnum != 0 && ent->buildable < 0) {
        // Nothing of it can be built: it stays in the entity text without
        // a model.
        PrintEntity(h, ent);
        hprintf(h, stdout, "WARNING: Entity with no valid brushes\n");
        PrintEntityLocation(h, ent, "WARNING: Entity with no valid brushes");
        return;
    }

    h.worldmodel = entnum == 0;
    if (entnum != 0) {
        if (entnum == 1)
            qprintf(h, "--- Internal Entities ---\n");
        char mod[32];
        snprintf(mod, sizeof(mod), "*%i", h.out->nummodels);
        if (h.verbose)
            PrintEntity(h, ent);
        if (h.hullnum == 0)
            hprintf(h, stdout, "MODEL: %s\n", mod);
        if (h.setsmodels)
            SetKeyValue(ent, "model", mod);
    }

    double t = StageClock();
    struct brushset *bs;
    if (!h.prepared.empty()) {
        // Built before the hulls started: what the build printed comes
        // here, and so does its error.
        PreparedBrushes &p = h.prepared[entnum];
        SpliceLog(h.log, p.log, h.run->feedback);
        if (p.error)
            std::rethrow_exception(p.error);
        bs = p.bs;
        h.brushset = bs;
    } else {
        bs = Brush_LoadEntity(h, ent);
    }
    AddStageTime(*h.run, hullnum, STAGE_BRUSHES, t);
    StopIfAsked(h);
    if (!bs->brushes && entnum != 0 && hullnum == 0) {
        // Only clip brushes: nothing to draw, but the game still needs the
        // model's box and its collision hulls.
        struct node *leaf = EmptyLeafForEntity(ent);
        WriteNodePlanes(h, leaf);
        MakeFaceEdges(h, leaf);
        WriteDrawNodes(h, leaf);
        return;
    }
    if (!bs->brushes) {
        PrintEntity(h, ent);
        PrintEntityLocation(h, ent, "Entity with no valid brushes");
        Error("Entity with no valid brushes");
    }

    t = StageClock();
    struct surface *surfs = CSGFaces(h, bs);
    KeepSolidBrushPlanes(bs);
    AddStageTime(*h.run, hullnum, STAGE_CSG, t);
    StopIfAsked(h);

    // Leaves given one of several contents are reported for the tree that
    // is kept: the second one when the world is sealed and built again.
    std::vector<std::string> mixed;
    struct node *nodes;
    // A leaf that only crumbs of faces would open is looked up in the
    // brushes (grown ones in the clip hulls). The drawing hull's world tree
    // that the outside fill will flood keeps the contents its faces give
    // until the fill is done: closing such a leaf before would end the
    // flood there, and an open leaf behind it that the flood used to empty
    // would keep its crumbs of faces for the rebuilt tree, where they open
    // a leaf the lookup cannot close. The held leaves are closed when this
    // tree is kept (a leak, or no fill); the rebuilt tree closes its own.
    const struct brush *solids = bs->brushes;
    std::vector<struct node *> heldopen;
    std::vector<struct portal *> portals;
    bool filling = hullnum == 0 && entnum == 0 && !h.run->nofill;
    t = StageClock();
    CheckSubdivisionSizes(h, surfs);
    nodes = SolidBSP(h, surfs, hullnum != 0 || entnum == 0, &mixed, solids, filling ? &heldopen : nullptr);
    AddStageTime(*h.run, hullnum, STAGE_BSP, t);
    StopIfAsked(h);
    bool sealed = false;
    if (entnum != 0 || h.run->nofill)
        ReportMixedLeaves(h, ent, mixed);
    if (entnum == 0 && !h.run->nofill) {
        t = StageClock();
        BeginPortalRecords(h);
        PortalizeWorld(h, nodes);
        AddStageTime(*h.run, hullnum, STAGE_PORTALS, t);
        StopIfAsked(h);
        t = StageClock();
        sealed = FillOutside(h, nodes);
        AddStageTime(*h.run, hullnum, STAGE_FILL, t);
        StopIfAsked(h);
        if (!sealed)
            ReportMixedLeaves(h, ent, mixed);
        t = StageClock();
        portals = TakeTreePortals(nodes);
        if (!sealed) {
            FreeTakenPortals(portals);
            RecordSetEnd(h.portalrecords);
        }
        AddStageTime(*h.run, hullnum, STAGE_PORTALS, t);
        StopIfAsked(h);
    }
    if (!sealed)
        for (struct node *leaf : heldopen)
            leaf->contents = CONTENTS_SOLID;
    if (sealed) {
        // Sealed: rebuild the world from its surviving faces (merged first
        // in hull 0), then in hull 0 the portal file and T-junction repair.
        // The old tree's portals, off its nodes already, are freed beside
        // the gathering and merging, which do not touch them.
        RunParallel(h, 2, [&](int item, int) {
            if (item == 0) {
                double tf = StageClock();
                FreeTakenPortals(portals);
                AddStageTime(*h.run, hullnum, STAGE_PORTALS, tf);
                return;
            }
            double tg = StageClock();
            surfs = GatherNodeFaces(h, nodes);
            AddStageTime(*h.run, hullnum, STAGE_BSP, tg);
            StopIfAsked(h);
            if (hullnum == 0) {
                tg = StageClock();
                MergeAll(h, surfs);
                AddStageTime(*h.run, hullnum, STAGE_MERGE, tg);
                StopIfAsked(h);
            }
        });
        RecordSetEnd(h.portalrecords);
        t = StageClock();
        mixed.clear();
        CheckSubdivisionSizes(h, surfs);
        nodes = SolidBSP(h, surfs, false, &mixed, solids);
        AddStageTime(*h.run, hullnum, STAGE_BSP, t);
        StopIfAsked(h);
        ReportMixedLeaves(h, ent, mixed);
        if (hullnum == 0) {
            DropHiddenFaces(*h.run, nodes);
            t = StageClock();
            BeginPortalRecords(h);
            PortalizeWorld(h, nodes);
            WritePortalfile(h, nodes);
            AddStageTime(*h.run, hullnum, STAGE_PORTALS, t);
            StopIfAsked(h);
            t = StageClock();
            tjunc(h, nodes);
            AddStageTime(*h.run, hullnum, STAGE_TJUNC, t);
            StopIfAsked(h);
            t = StageClock();
            FreeAllPortals(nodes);
            RecordSetEnd(h.portalrecords);
            AddStageTime(*h.run, hullnum, STAGE_PORTALS, t);
            StopIfAsked(h);
        }
    }

    // CSG worked on copies; the trees needed the brushes only to look up
    // the middle of a leaf.
    FreeBrushes(bs);

    t = StageClock();
    WriteNodePlanes(h, nodes);
    if (hullnum != 0) {
        WriteClipNodes(h, nodes);
        BumpModel(h);
    } else {
        if (!sealed)
            DropHiddenFaces(*h.run, nodes);
        MakeFaceEdges(h, nodes);
        WriteDrawNodes(h, nodes);
    }
    AddStageTime(*h.run, hullnum, STAGE_EMIT, t);
    StopIfAsked(h);
}

// Every "model" "*N" of the entity text must name a model of the loaded
// file: a brush entity added since the full compile has no model there,
// and the game would stop on it.
static void CheckModelReferences(Compile &c)
{
    for (int entnum = 0; entnum < c.map.num_entities; entnum++) {
        const char *model = ValueForKey(&c.map.entities[entnum], "model");
        if (model[0] != '*' || model[1] < '0' || model[1] > '9')
            continue;
        char *end;
        long n = strtol(model + 1, &end, 10);
        if (*end || n < c.bsp.nummodels)
            continue;
        const struct entity *ent = &c.map.entities[entnum];
        const char *classname = ValueForKey(ent, "classname");
        PrintEntityLocation(c, ent, "names model \"%s\", which %s does not have", model, c.bspfilename);
        Error("-onlyents: entity %i (%s, line %i) names model \"%s\", but %s holds %i model%s: "
              "the map has brush entities the file does not have; compile it in full",
              ent->mapnum, classname[0] ? classname : "no classname", ent->line, model, c.bspfilename, c.bsp.nummodels,
              c.bsp.nummodels == 1 ? "" : "s");
    }
}

static void UpdateEntLump(Compile &c)
{
    int m = 1;
    for (int entnum = 1; entnum < c.map.num_entities; entnum++) {
        if (!c.map.entities[entnum].brushes || c.map.entities[entnum].buildable < 0)
            continue;
        char mod[32];
        snprintf(mod, sizeof(mod), "*%i", m);
        SetKeyValue(&c.map.entities[entnum], "model", mod);
        m++;
    }

    printf("Updating entities lump...\n");
    LoadBSPFile(c.bsp, c.bspfilename);
    CheckModelReferences(c);
    WriteEntitiesToString(c);
    WriteBSPFile(c.outputs, c.bsp, c.bspfilename);
}
