// Clip hull files: the text of a clip hull's file, written after its build
// and read back into the clip node lump.
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "brush.h"
#include "bspfile.h"
#include "cliphull.h"
#include "cmdlib.h"
#include "driver.h"
#include "hull.h"
#include "run.h"
#include "shared.h"

// ----------------------------------------------------------------------
// Clip hull files
// ----------------------------------------------------------------------

// Puts the hull digit into the last character of c.hullfilename.
static void SetHullFileName(Compile &c, int hull)
{
    char *hullfilename = c.hullfilename;
    size_t len = strlen(hullfilename);
    if (len == 0)
        Error("No clip hull file name");
    hullfilename[len - 1] = (char)('0' + hull);
}

// printf's "%5i" of v, appended to text.
static void AppendInt5(std::string &text, int v)
{
    char digits[16];
    int n = 0;
    long long a = v < 0 ? -(long long)v : v;
    do {
        digits[n++] = (char)('0' + a % 10);
        a /= 10;
    } while (a);
    if (v < 0)
        digits[n++] = '-';
    for (int i = n; i < 5; i++)
        text += ' ';
    while (n)
        text += digits[--n];
}

// printf's "%f" of a float, appended to text.
//
// printf writes the exact value of its argument rounded to six decimals,
// half-way cases to the even last digit (the default rounding mode, which
// the compiler never changes), with a '-' for every value whose sign bit is
// set, -0 and values that round to 0 included. A float is m * 2^e with m a
// whole number below 2^24, so the value in millionths is m * 15625 *
// 2^(e + 6): a whole number below 2^38 times a power of two. For a
// magnitude below 2^30 it fits in 64 bits when the power is positive, and
// when it is negative the whole part and the remainder of the division
// give the rounding exactly; a shift by 40 or more leaves a remainder
// below half. Other values (and infinities, NaN) are left to printf.
static void AppendFixed6(std::string &text, float f)
{
    double x = f;
    double a = std::fabs(x);
    if (!(a < 1073741824.0)) {
        char buf[64];
        snprintf(buf, sizeof(buf), "%f", x);
        text += buf;
        return;
    }
    int ex;
    double fr = std::frexp(a, &ex);   // a = fr * 2^ex, fr in [0.5, 1) or 0
    uint64_t m = (uint64_t)std::ldexp(fr, 24);   // exact: a float has 24 bits
    uint64_t big = m * 15625;
    int shift = ex - 24 + 6;
    uint64_t q;
    if (shift >= 0) {
        q = big << shift;
    } else if (-shift >= 40) {
        q = 0;
    } else {
        int k = -shift;
        q = big >> k;
        uint64_t r = big - (q << k);
        uint64_t half = (uint64_t)1 << (k - 1);
        if (r > half || (r == half && (q & 1)))
            q++;
    }
    char buf[40];
    int n = 0;
    uint64_t frac = q % 1000000, whole = q / 1000000;
    for (int i = 0; i < 6; i++) {
        buf[n++] = (char)('0' + frac % 10);
        frac /= 10;
    }
    buf[n++] = '.';
    do {
        buf[n++] = (char)('0' + whole % 10);
        whole /= 10;
    } while (whole);
    if (std::signbit(x))
        buf[n++] = '-';
    while (n)
        text += buf[--n];
}

// The name of the hull's file: c.hullfilename with the hull digit last.
static std::string HullFileName(const Compile &c, int hull)
{
    std::string name = c.hullfilename;
    if (name.empty())
        Error("No clip hull file name");
    name.back() = (char)('0' + hull);
    return name;
}

std::string ClipHullText(Hull &h)
{
    const int hullnum = h.hullnum;
    const BspTables &t = *h.out;

    qprintf(h, "---- WriteClipHull ----\n");
    qprintf(h, "Writing %s\n", HullFileName(*h.run, hullnum).c_str());

    // The text is formed in memory first: it is what the file holds, and
    // what a full compile reads its clip hull back from.
    // The counts and head nodes as "%i" writes them.
    std::string text = std::to_string(t.nummodels) + "\n";
    for (int i = 0; i < t.nummodels; i++)
        text += std::to_string(t.dmodels[i].headnode[hullnum]) + "\n";

    text += "\n" + std::to_string(t.numclipnodes) + "\n";
    for (int i = 0; i < t.numclipnodes; i++) {
        const struct dclipnode *d = &t.dclipnodes[i];
        const struct dplane *p = &t.dplanes[d->planenum];
        // add("%5i : %f %f %f %f : %5i %5i\n", ...), formed here
        AppendInt5(text, i);
        text += " : ";
        for (int j = 0; j < 3; j++) {
            AppendFixed6(text, p->normal[j]);
            text += ' ';
        }
        AppendFixed6(text, p->dist);
        text += " : ";
        AppendInt5(text, d->children[0]);
        text += ' ';
        AppendInt5(text, d->children[1]);
        text += '\n';
    }

    return text;
}

void WriteClipHullFile(Compile &c, int hull, const std::string &text)
{
    std::string name = HullFileName(c, hull);
    FILE *f = OpenOutputFile(c.outputs, name.c_str());
    if (!f)
        Error("Couldn't open %s", name.c_str());
    fwrite(text.data(), 1, text.size(), f);
    // A short write (a full disk) must not leave a hull file that a later
    // run reads back as a different hull.
    CloseOutputFile(c.outputs, f);
}

void WriteClipHull(Hull &h, std::string *keep)
{
    std::string text = ClipHullText(h);
    WriteClipHullFile(*h.run, h.hullnum, text);
    if (keep)
        *keep = std::move(text);
}

static void ReadClipHullStream(Compile &c, int hull, FILE *f);

void ReadClipHull(Compile &c, int hull)
{
    const char *hullfilename = c.hullfilename;
    SetHullFileName(c, hull);
    FILE *f = OpenInputFile(hullfilename);
    if (!f && errno == EINVAL)
        Error("Couldn't open %s: not a regular file", hullfilename);
    if (!f)
        Error("Couldn't open %s", hullfilename);
    struct fileguard guard = {f};
    ReadClipHullStream(c, hull, f);
}

// The final planes already in the lump, looked up by value, for the planes
// of one clip hull read back.
//
// FindFinalPlane returns the lowest index whose type, distance and three
// normal components each compare equal (==) to the plane's, or appends the
// plane. Two floats compare equal exactly when neither is NaN and their bits
// are the same once -0 is taken as +0; so the key of an entry is its five
// fields with -0 made +0, and two planes without NaN compare equal in all
// five exactly when their keys are the same. An entry with a NaN field never
// matches (it is not indexed), and a plane with one matches nothing and is
// appended, as by the scan. Entries are only appended and never change, and
// each key keeps the first index stored under it: the lowest matching one,
// the one the scan from 0 upward returns.
using FinalPlaneKey = FloatKey<5>;
using FinalPlaneKeyHash = FloatKeyHash<5>;
using FinalPlaneIndex = std::unordered_map<FinalPlaneKey, int, FinalPlaneKeyHash>;

// False for a plane with a NaN field.
static bool KeyOfFinalPlane(const struct dplane *p, FinalPlaneKey *key)
{
    const float v[4] = {p->normal[0], p->normal[1], p->normal[2], p->dist};
    for (int i = 0; i < 4; i++) {
        if (std::isnan(v[i]))
            return false;
        float c = v[i] == 0 ? 0.0f : v[i];
        memcpy(&key->bits[i], &c, sizeof(float));
    }
    memcpy(&key->bits[4], &p->type, sizeof(int32_t));
    return true;
}

static void IndexFinalPlanes(BspTables &b, FinalPlaneIndex &index)
{
    for (int i = 0; i < b.numplanes; i++) {
        FinalPlaneKey key;
        if (KeyOfFinalPlane(&b.dplanes[i], &key))
            index.emplace(key, i);
    }
}

// FindFinalPlane through the index, which it keeps up to date.
static int FindIndexedFinalPlane(BspTables &b, FinalPlaneIndex &index, const struct dplane *p)
{
    FinalPlaneKey key;
    bool keyed = KeyOfFinalPlane(p, &key);
    if (keyed) {
        auto it = index.find(key);
        if (it != index.end())
            return it->second;
    }
    if (b.numplanes == LumpLimit(b, LUMP_PLANES))
        LumpLimitError(b, LUMP_PLANES, "numplanes == MAX_MAP_PLANES");
    GrowLump(b, LUMP_PLANES, b.numplanes);
    b.dplanes[b.numplanes] = *p;
    if (keyed)
        index.emplace(key, b.numplanes);
    return b.numplanes++;
}

// The clip hull's numbers as fscanf reads them from a file.
struct ClipHullFile {
    FILE *f;
    bool Int(const char *format, int *v) { return fscanf(f, format, v) == 1; }
    bool Node(int *junk, float *f1, float *f2, float *f3, float *f4, int *c1, int *c2)
    {
        return fscanf(f, "%i : %f %f %f %f : %i %i\n", junk, f1, f2, f3, f4, c1, c2) == 7;
    }
};

// The numbers of a clip hull text, scanned beforehand (ScanClipHullText),
// handed out in the order the reader asks for them.
struct ClipHullNumbers {
    std::vector<int> ints;
    std::vector<float> floats;
    size_t nexti = 0, nextf = 0;
    bool Int(const char *, int *v)
    {
        *v = ints[nexti++];
        return true;
    }
    bool Node(int *junk, float *f1, float *f2, float *f3, float *f4, int *c1, int *c2)
    {
        *junk = ints[nexti++];
        *f1 = floats[nextf++];
        *f2 = floats[nextf++];
        *f3 = floats[nextf++];
        *f4 = floats[nextf++];
        *c1 = ints[nexti++];
        *c2 = ints[nexti++];
        return true;
    }
};

template <typename Reader>
static void ReadClipHullFrom(Compile &run, int hull, Reader &in)
{
    const char *hullfilename = run.hullfilename;
    int n;
    if (!in.Int("%i\n", &n))
        Error("Error parsing %s", hullfilename);
    if (n != run.bsp.nummodels)
        Error("ReadClipHull: hull had %i models, base had %i", n, run.bsp.nummodels);

    // The heads are read as they stand and checked against the node
    // count, which follows them.
    for (int i = 0; i < run.bsp.nummodels; i++) {
        if (!in.Int("%i\n", &run.bsp.dmodels[i].headnode[hull]))
            Error("Error parsing %s", hullfilename);
    }

    int numnodes_file;
    if (!in.Int("\n%i\n", &numnodes_file) || numnodes_file < 0)
        Error("Error parsing %s", hullfilename);

    // A head is the model's first node in the file; the writer names the
    // next node number (the count itself) for a tree without nodes.
    // They are moved up past the nodes already in the lump once all nodes
    // are in, when the sum is known to fit.
    int firstclipnode = run.bsp.numclipnodes;
    for (int i = 0; i < run.bsp.nummodels; i++) {
        int head = run.bsp.dmodels[i].headnode[hull];
        if (head < 0 || head > numnodes_file)
            Error("Error parsing %s", hullfilename);
    }

    FinalPlaneIndex planeindex;
    IndexFinalPlanes(run.bsp, planeindex);

    for (int i = 0; i < numnodes_file; i++) {
        if (run.bsp.numclipnodes == LumpLimit(run.bsp, LUMP_CLIPNODES))
            LumpLimitError(run.bsp, LUMP_CLIPNODES, "ReadClipHull: MAX_MAP_CLIPNODES");
        GrowLump(run.bsp, LUMP_CLIPNODES, run.bsp.numclipnodes);
        struct dclipnode *d = &run.bsp.dclipnodes[run.bsp.numclipnodes];
        run.bsp.numclipnodes++;

        int junk, c1, c2;
        float f1, f2, f3, f4;
        if (!in.Node(&junk, &f1, &f2, &f3, &f4, &c1, &c2))
            Error("Error parsing %s", hullfilename);
        if (!std::isfinite(f1) || !std::isfinite(f2) || !std::isfinite(f3) || !std::isfinite(f4))
            Error("Error parsing %s", hullfilename);
        // A plane is a unit normal (as written, to six decimals) and a
        // distance; anything else would make the collision tree wrong.
        double length = sqrt((double)f1 * f1 + (double)f2 * f2 + (double)f3 * f3);
        if (fabs(length - 1) > 1e-3)
            Error("%s: clip node %i: plane normal (%f %f %f) has length %g, not 1", hullfilename, i, f1,
                  f2, f3, length);

        // Children are node numbers of this file or contents codes. The
        // writer numbers the nodes of a tree in pre-order, so a child's
        // number is always greater than its parent's; any other number
        // would make a cycle of the collision tree.
        int children[2] = {c1, c2};
        for (int j = 0; j < 2; j++) {
            int c = children[j];
            if (c >= numnodes_file || c < CONTENTS_SKY || (c >= 0 && c <= i))
                Error("Error parsing %s", hullfilename);
            if (c >= 0) {
                if (c >= LumpLimit(run.bsp, LUMP_CLIPNODES) - firstclipnode)
                    LumpLimitError(run.bsp, LUMP_CLIPNODES, "ReadClipHull: MAX_MAP_CLIPNODES");
                c += firstclipnode;
            }
            d->children[j] = c;
        }

        struct dplane p;
        p.normal[0] = f1;
        p.normal[1] = f2;
        p.normal[2] = f3;
        p.dist = f4;
        vec3 norm = {f1, f2, f3};
        p.type = PlaneTypeForNormal(norm);
        d->planenum = FindIndexedFinalPlane(run.bsp, planeindex, &p);
    }

    for (int i = 0; i < run.bsp.nummodels; i++)
        run.bsp.dmodels[i].headnode[hull] += firstclipnode;
}

static void ReadClipHullStream(Compile &c, int hull, FILE *f)
{
    ClipHullFile in = {f};
    ReadClipHullFrom(c, hull, in);
}

// Scanning the text WriteClipHull formed, without fscanf.
//
// The text is read as fscanf reads it with the reader's formats: the
// directives skip white space, %i and %f skip it too, ':' must come next.
// Only the forms the writer makes are taken here: a whole number as an
// optional '-' and one to nine decimal digits, not a 0 that more digits
// follow (where %i would read octal or hexadecimal), and a fraction as an
// optional '-', digits, '.' and digits, converted by strtof (fscanf's %f
// converts the same characters with the same correct rounding); each ends
// where fscanf's would. Anything else, or a count out of range, makes the
// scan fail, and the text is then read through fscanf: the numbers, and so
// every check and message of the reader, are the same either way.
static void SkipSpace(const char *&p, const char *end)
{
    while (p < end && isspace((unsigned char)*p))
        p++;
}

static bool ScanInt(const char *&p, const char *end, int *v)
{
    SkipSpace(p, end);
    const char *q = p;
    bool neg = q < end && *q == '-';
    if (neg)
        q++;
    const char *digits = q;
    long long value = 0;
    while (q < end && *q >= '0' && *q <= '9' && q - digits < 10) {
        value = value * 10 + (*q - '0');
        q++;
    }
    size_t count = (size_t)(q - digits);
    if (count == 0 || count > 9)
        return false;
    if (*digits == '0' && count > 1)
        return false;
    if (q < end && (*q == 'x' || *q == 'X' || *q == '.' || (*q >= '0' && *q <= '9')))
        return false;
    *v = (int)(neg ? -value : value);
    p = q;
    return true;
}

static bool ScanFraction(const char *&p, const char *end, float *v)
{
    SkipSpace(p, end);
    const char *q = p;
    if (q < end && *q == '-')
        q++;
    const char *whole = q;
    while (q < end && *q >= '0' && *q <= '9')
        q++;
    if (q == whole || q >= end || *q != '.')
        return false;
    q++;
    const char *frac = q;
    while (q < end && *q >= '0' && *q <= '9')
        q++;
    if (q == frac || q - p > 60)
        return false;
    if (q < end && (*q == 'e' || *q == 'E' || *q == 'x' || *q == 'X' || *q == '.' || *q == 'p' || *q == 'P'))
        return false;
    char buf[64];
    memcpy(buf, p, (size_t)(q - p));
    buf[q - p] = '\0';
    *v = strtof(buf, nullptr);
    p = q;
    return true;
}

static bool ScanColon(const char *&p, const char *end)
{
    SkipSpace(p, end);
    if (p >= end || *p != ':')
        return false;
    p++;
    return true;
}

static bool ScanClipHullText(const std::string &text, int nummodels, ClipHullNumbers &out)
{
    const char *p = text.data();
    const char *end = p + text.size();
    int n, count;
    if (!ScanInt(p, end, &n) || n < 0 || n > nummodels)
        return false;
    out.ints.push_back(n);
    for (int i = 0; i < n; i++) {
        int head;
        if (!ScanInt(p, end, &head))
            return false;
        out.ints.push_back(head);
    }
    if (!ScanInt(p, end, &count) || count < 0)
        return false;
    out.ints.push_back(count);
    out.ints.reserve(out.ints.size() + 3 * (size_t)count);
    out.floats.reserve(4 * (size_t)count);
    for (int i = 0; i < count; i++) {
        int junk, c1, c2;
        float f[4];
        if (!ScanInt(p, end, &junk) || !ScanColon(p, end))
            return false;
        for (int j = 0; j < 4; j++)
            if (!ScanFraction(p, end, &f[j]))
                return false;
        if (!ScanColon(p, end) || !ScanInt(p, end, &c1) || !ScanInt(p, end, &c2))
            return false;
        out.ints.push_back(junk);
        out.ints.push_back(c1);
        out.ints.push_back(c2);
        for (int j = 0; j < 4; j++)
            out.floats.push_back(f[j]);
    }
    return true;
}

void ReadClipHullText(Compile &c, int hull, const std::string &text)
{
    SetHullFileName(c, hull);
    ClipHullNumbers numbers;
    if (ScanClipHullText(text, c.bsp.nummodels, numbers)) {
        ReadClipHullFrom(c, hull, numbers);
        return;
    }
    // The same reader as for the file, over the text kept in memory.
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (!f)
        Error("Couldn't read the clip hull of %s", c.hullfilename);
    struct fileguard guard = {f};
    ReadClipHullStream(c, hull, f);
}
