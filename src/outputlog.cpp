// A hull's printed lines, report messages and leaks, held until its turn.
#include "outputlog.h"

// Appends an entry to a held log; lines of one stream in a row share an
// entry.
static void AppendEntry(OutputLog &log, OutputLog::Entry &&e)
{
    if (e.stream && !log.entries.empty() && log.entries.back().stream == e.stream)
        log.entries.back().text += e.text;
    else
        log.entries.push_back(std::move(e));
}

void LogVPrintf(OutputLog &log, FILE *stream, const char *format, va_list args)
{
    if (!log.held) {
        vfprintf(stream, format, args);
        return;
    }
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return;
    std::string text((size_t)n, '\0');
    vsnprintf(&text[0], (size_t)n + 1, format, args);
    OutputLog::Entry e;
    e.stream = stream;
    e.text = std::move(text);
    AppendEntry(log, std::move(e));
}

void LogPrintf(OutputLog &log, FILE *stream, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    LogVPrintf(log, stream, format, args);
    va_end(args);
}

void LogNote(OutputLog &log, CompileFeedback &fb, const LocatedMessage &m)
{
    if (!fb.collect)
        return;
    if (!log.held) {
        fb.messages.push_back(m);
        return;
    }
    OutputLog::Entry e;
    e.note = m;
    log.entries.push_back(std::move(e));
}

void LogLeak(OutputLog &log, CompileFeedback &fb, LeakReport leak)
{
    if (log.held)
        log.leaks.push_back(std::move(leak));
    else
        fb.leaks.push_back(std::move(leak));
}

void ReleaseLog(OutputLog &log, CompileFeedback &fb)
{
    for (OutputLog::Entry &e : log.entries) {
        if (!e.stream) {
            fb.messages.push_back(std::move(e.note));
            continue;
        }
        // Each stream keeps its own order; standard output goes out before
        // what follows it on standard error, as a direct print would.
        if (e.stream == stderr)
            fflush(stdout);
        fwrite(e.text.data(), 1, e.text.size(), e.stream);
    }
    for (LeakReport &l : log.leaks)
        fb.leaks.push_back(std::move(l));
    log.entries.clear();
    log.leaks.clear();
    log.held = false;
}

void SpliceLog(OutputLog &log, OutputLog &part, CompileFeedback &fb)
{
    if (!log.held) {
        ReleaseLog(part, fb);
        return;
    }
    for (OutputLog::Entry &e : part.entries)
        AppendEntry(log, std::move(e));
    for (LeakReport &l : part.leaks)
        log.leaks.push_back(std::move(l));
    part.entries.clear();
    part.leaks.clear();
}
