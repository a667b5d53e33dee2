// The messages located in the map, gathered for the JSON report, and the
// report itself (-report FILE).
#include <cerrno>
#include <cmath>
#include <cstring>

#include "bspfile.h"
#include "cmdlib.h"
#include "driver.h"
#include "feedback.h"
#include "run.h"

// Gathers messages tied to a map position during a compile and writes them out at the end as one
// JSON object. NoteLocatedMessage appends to the CompileFeedback held by the Compile, and
// WriteReport later walks that list along with the options, leaks, table counts and times stored
// there. The object's punctuation is printed by hand in a fixed order, so a new key must bring its
// own comma. Free text goes through JsonString and coordinates through JsonNumber, which keep the
// output parseable.
void NoteLocatedMessage(CompileFeedback &feedback, const char *file, int line, int entity, int brush, const char *text)
{
    if (!feedback.collect)
        return;
    LocatedMessage m;
    m.file = file;
    m.line = line;
    m.entity = entity;
    m.brush = brush;
    m.text = text;
    feedback.messages.push_back(m);
}

static void JsonString(FILE *f, const std::string &s)
{
    fputc('"', f);
    // The byte is unsigned so that UTF-8 bytes from 0x80 up pass through unchanged; as a negative
    // char they would fall into the control character branch.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            fprintf(f, "\\%c", c);
        else if (c == '\n')
            fputs("\\n", f);
        else if (c == '\t')
            fputs("\\t", f);
        else if (c < 0x20)
            fprintf(f, "\\u%04x", c);
        else
            fputc(c, f);
    }
    fputc('"', f);
}

// A number as JSON has it: no infinities or NaN, shortest exact form.
static void JsonNumber(FILE *f, double v)
{
    if (!std::isfinite(v))
        fputs("null", f);
    else
        fprintf(f, "%.17g", v);
}

static void JsonPoint(FILE *f, const double p[3])
{
    fputc('[', f);
    for (int i = 0; i < 3; i++) {
        if (i)
            fputs(", ", f);
        JsonNumber(f, p[i]);
    }
    fputc(']', f);
}

// The point r.out is read only when the route reached the outside; portals and length are written
// either way.
static void JsonRoute(FILE *f, const LeakRoute &r)
{
    fprintf(f, "{\"portals\": %i, \"length\": ", r.portals);
    JsonNumber(f, r.length);
    fputs(", \"out\": ", f);
    if (r.reached)
        JsonPoint(f, r.out);
    else
        fputs("null", f);
    fputc('}', f);
}

namespace {
// One row of the "limits" array; the long fields match the %li used to print them.
struct Limit {
    const char *name;
    long count;
    long limit;
};
}  // namespace

// The limits of the format being written (version 29 or BSP2); models and
// the entity text have none but the lump's 32-bit length.
static std::vector<Limit> FormatLimits(const BspFile &b)
{
    // The order here is the order in the report. The last row counts bytes and has a fixed limit
    // that does not depend on the format.
    return {
        {"planes", b.numplanes, LumpLimit(b, LUMP_PLANES)},
        {"nodes", b.numnodes, LumpLimit(b, LUMP_NODES)},
        {"clipnodes", b.numclipnodes, LumpLimit(b, LUMP_CLIPNODES)},
        {"leafs", b.numleafs, LumpLimit(b, LUMP_LEAFS)},
        {"vertexes", b.numvertexes, LumpLimit(b, LUMP_VERTEXES)},
        {"faces", b.numfaces, LumpLimit(b, LUMP_FACES)},
        {"marksurfaces", b.nummarksurfaces, LumpLimit(b, LUMP_MARKSURFACES)},
        {"texinfo", b.numtexinfo, LumpLimit(b, LUMP_TEXINFO)},
        {"edges", b.numedges, LumpLimit(b, LUMP_EDGES)},
        {"surfedges", b.numsurfedges, LumpLimit(b, LUMP_SURFEDGES)},
        {"texture bytes", b.texdatasize, MAX_MAP_MIPTEX},
    };
}

// A null fatal is written as a JSON null. Failure to open the report goes to stderr and leaves the
// exit status alone.
void WriteReport(Compile &c, int status, const char *fatal, double totaltime)
{
    const CompileFeedback &fb = c.feedback;
    if (fb.reportfile.empty())
        return;
    FILE *f = OpenOutputFile(c.outputs, fb.reportfile.c_str());
    if (!f) {
        fprintf(stderr, "torvex: cannot write the report %s: %s\n", fb.reportfile.c_str(), strerror(errno));
        return;
    }
    fputs("{\n  \"options\": [", f);
    for (size_t i = 0; i < fb.args.size(); i++) {
        if (i)
            fputs(", ", f);
        JsonString(f, fb.args[i]);
    }
    fputs("],\n  \"bsp\": ", f);
    JsonString(f, c.bspfilename);
    fprintf(f, ",\n  \"exit_status\": %i,\n  \"error\": ", status);
    if (fatal)
        JsonString(f, fatal);
    else
        fputs("null", f);

    fputs(",\n  \"warnings\": [", f);
    for (size_t i = 0; i < fb.messages.size(); i++) {
        const LocatedMessage &m = fb.messages[i];
        // The separator is printed before an entry, never after it, because JSON allows no
        // trailing comma.
        fputs(i ? ",\n    {\"file\": " : "\n    {\"file\": ", f);
        JsonString(f, m.file);
        fputs(", \"line\": ", f);
        if (m.line > 0)
            fprintf(f, "%i", m.line);
        else
            fputs("null", f);
        fputs(", \"entity\": ", f);
        if (m.entity >= 0)
            fprintf(f, "%i", m.entity);
        else
            fputs("null", f);
        fputs(", \"brush\": ", f);
        if (m.brush >= 0)
            fprintf(f, "%i", m.brush);
        else
            fputs("null", f);
        fputs(", \"message\": ", f);
        JsonString(f, m.text);
        fputc('}', f);
    }
    // An empty list closes at once as [].
    fputs(fb.messages.empty() ? "],\n" : "\n  ],\n", f);

    fputs("  \"leaks\": [", f);
    for (size_t i = 0; i < fb.leaks.size(); i++) {
        const LeakReport &l = fb.leaks[i];
        fprintf(f, "%s    {\"hull\": %i, \"entity\": %i, \"line\": %i, \"classname\": ", i ? ",\n" : "\n", l.hull,
                l.entity, l.line);
        JsonString(f, l.classname);
        fputs(", \"origin\": ", f);
        JsonPoint(f, l.origin);
        fputs(", \"fill\": ", f);
        JsonRoute(f, l.fill);
        fputs(", \"shortest\": ", f);
        JsonRoute(f, l.shortest);
        // The key is absent for the other hulls, so a reader of the report must not expect it.
        if (l.hull == 0)
            fprintf(f, ", \"trail_points\": %i", l.trailpoints);
        fputc('}', f);
    }
    fputs(fb.leaks.empty() ? "],\n" : "\n  ],\n", f);

    fputs("  \"limits\": [", f);
    std::vector<Limit> limits = FormatLimits(c.bsp);
    for (size_t i = 0; i < limits.size(); i++) {
        const Limit &l = limits[i];
        // The cast keeps the fraction: 16384 of 65536 gives 0.2500, where integer division would
        // give 0.
        fprintf(f, "%s    {\"name\": \"%s\", \"count\": %li, \"limit\": %li, \"share\": %.4f}", i ? ",\n" : "\n",
                l.name, l.count, l.limit, (double)l.count / (double)l.limit);
    }
    fputs("\n  ],\n  \"stage_times\": {", f);
    // Shared by both loops below, so that their entries join into one comma-separated object.
    bool first = true;
    const int order[3] = {1, 2, 0};
    for (int h : order)
        for (int s = 0; s < NUM_STAGES; s++) {
            // Hull stages with no recorded time are left out; the run stages further down are
            // printed even at zero.
            if (c.stagetimes[h][s] == 0)
                continue;
            fprintf(f, "%s\"hull %i %s\": %.6f", first ? "\n    " : ",\n    ", h, stagenames[s], c.stagetimes[h][s]);
            first = false;
        }
    for (int s = 0; s < NUM_RUN_STAGES; s++) {
        fprintf(f, "%s\"%s\": %.6f", first ? "\n    " : ",\n    ", runstagenames[s], c.runstagetimes[s]);
        first = false;
    }
    // The leading comma relies on an entry before it, which the run stage loop supplies.
    fprintf(f, ",\n    \"total\": %.6f\n  }\n}\n", totaltime);
    CloseOutputFile(c.outputs, f);
}
