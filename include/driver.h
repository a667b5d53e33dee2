// The command line and the compile driver (driver.cpp).
#pragma once

#include <cstdio>

#include "run.h"

struct Hull;

// The run's report lines, printed when its verbose flag is set.
void qprintf(const Compile &c, const char *format, ...) __attribute__((format(printf, 2, 3)));
// A hull's report lines, printed when its verbose flag is set.
void qprintf(struct Hull &h, const char *format, ...) __attribute__((format(printf, 2, 3)));
// A hull's line on standard output or error, in its log.
void hprintf(struct Hull &h, FILE *stream, const char *format, ...) __attribute__((format(printf, 3, 4)));

// The most threads -threads takes.
constexpr int MAX_THREADS = 256;

// -time: the time of each stage and hull, printed on standard error at the
// end of the run.
extern const char *const stagenames[NUM_STAGES];
extern const char *const runstagenames[NUM_RUN_STAGES];

// The run of the command line in c.
int DriverMain(Compile &c, int argc, char **argv);
void MakeProjectPath(Compile &c, const char *source);
struct WorkerPool;
// Compiles the map file to the destination. A pool given is started for
// c.numthreads threads once the map is read (for one, with fewerforsmallmaps,
// when the map has only a few brushes), and the hulls' loops run on it.
void ProcessFile(Compile &c, const char *sourcebase, const char *destname, WorkerPool *pool = nullptr,
                 bool fewerforsmallmaps = false);
// Ends the hull's build (throws HullStopped) when it is asked to stop.
void StopIfAsked(const Hull &h);
// Finds the brush entities none of whose brushes can be built.
void MarkBuildableEntities(Compile &c);
