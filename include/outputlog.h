// What one hull's build prints. While the hulls are built at once, a hull
// whose turn has not come keeps its lines, its messages for the report and
// its leaks in order, and they go out when the hulls before it are done;
// a log that is not held prints at once, as a single hull does.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "feedback.h"

struct OutputLog {
    bool held = false;
    struct Entry {
        FILE *stream = nullptr;   // stdout or stderr; null for a note
        std::string text;
        LocatedMessage note;      // a message kept for the report
    };
    std::vector<Entry> entries;
    std::vector<LeakReport> leaks;
};

void LogPrintf(OutputLog &log, FILE *stream, const char *format, ...) __attribute__((format(printf, 3, 4)));
void LogVPrintf(OutputLog &log, FILE *stream, const char *format, va_list args);
// A message for the report (while the feedback collects them).
void LogNote(OutputLog &log, CompileFeedback &fb, const LocatedMessage &m);
// A leak found by the hull.
void LogLeak(OutputLog &log, CompileFeedback &fb, LeakReport leak);
// Writes and hands on what the log holds, in order; what is printed to it
// later goes out at once.
void ReleaseLog(OutputLog &log, CompileFeedback &fb);
// Moves what part holds to the end of log (printing it when log is not
// held), as if it had been printed to log.
void SpliceLog(OutputLog &log, OutputLog &part, CompileFeedback &fb);
