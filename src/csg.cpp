// Brush CSG: every brush face is clipped against every other overlapping
// brush of the entity, the pieces that end up inside another brush are
// dropped (or relabelled when a solid brush sits inside a liquid or sky),
// and the survivors are merged per plane and grouped into surfaces.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "brush.h"
#include "cmdlib.h"
#include "csg.h"
#include "driver.h"
#include "hull.h"
#include "mathlib.h"
#include "merge.h"
#include "planeregistry.h"
#include "records.h"
#include "shared.h"
#include "threads.h"
#include "tree.h"
#include "winding.h"


struct face *NewFaceFromFace(const struct face *in, int maxpoints, RecordSet *set)
{
    struct face *newf = AllocFace(maxpoints, set);
    newf->planenum = in->planenum;
    newf->planeside = in->planeside;
    newf->texturenum = in->texturenum;
    newf->contents[0] = in->contents[0];
    newf->contents[1] = in->contents[1];
    newf->original = in->original;
    return newf;
}

bool SplitFace(struct face *in, const struct plane *split, struct face **front, struct face **back)
{
    enum { SIDE_FRONT = 0, SIDE_BACK = 1, SIDE_ON = 2 };

    if (in->numpoints < 0)
        Error("SplitFace: freed face");
    int n = in->numpoints;

    // Most faces lie on one side: find that out with the classification's
    // own distance and tests, and stop at the first point on each side.
    bool anyfront = false, anyback = false;
    for (int i = 0; i < n && !(anyfront && anyback); i++) {
        double d = DotProduct(in->pts[i], split->normal) - split->dist;
        if (d > ON_EPSILON)
            anyfront = true;
        else if (d < -ON_EPSILON)
            anyback = true;
    }
    if (!anyfront) {
        *front = nullptr;
        *back = in;
        return false;
    }
    if (!anyback) {
        *front = in;
        *back = nullptr;
        return false;
    }

    struct PointSides ps;
    ClassifyPoints(in->pts, n, split, ps);
    const int *sides = ps.sides;
    const int *counts = ps.counts;

    // A face lying wholly on the plane goes to the back.
    if (!counts[SIDE_FRONT]) {
        *front = nullptr;
        *back = in;
        return false;
    }
    if (!counts[SIDE_BACK]) {
        *front = in;
        *back = nullptr;
        return false;
    }

    // Each crossing of the plane adds a point to both pieces.
    int crossings = 0;
    for (int i = 0; i < n; i++)
        if (sides[i] != SIDE_ON && sides[i + 1] != SIDE_ON && sides[i + 1] != sides[i])
            crossings++;
    int backroom = counts[SIDE_BACK] + counts[SIDE_ON] + crossings;
    int frontroom = counts[SIDE_FRONT] + counts[SIDE_ON] + crossings;
    // The input's record takes the back piece when it has the room for it
    // (else the front one), as a new record would have it: no edges, no
    // output number, no link. The cut reads a copy of its points.
    int reuse = backroom <= in->maxpoints ? SIDE_BACK : frontroom <= in->maxpoints ? SIDE_FRONT : -1;
    RecordSet *set = RecordSetOf(in);
    struct face *newback = reuse == SIDE_BACK ? in : NewFaceFromFace(in, backroom, set);
    struct face *newfront = reuse == SIDE_FRONT ? in : NewFaceFromFace(in, frontroom, set);
    PointCopy copy;
    const vec3 *pts = in->pts;
    if (reuse >= 0) {
        pts = copy.Of(in->pts, n);
        memset(in->edges, 0, sizeof(int) * (size_t)in->maxpoints);
        in->numpoints = 0;
        in->outputnumber = 0;
        in->next = nullptr;
    }
    PointList fl = {newfront->pts, &newfront->numpoints, newfront->maxpoints, "SplitFace: numpoints > maxpoints"};
    PointList bl = {newback->pts, &newback->numpoints, newback->maxpoints, "SplitFace: numpoints > maxpoints"};
    CutPolygon(pts, n, ps, split, &fl, &bl);

    if (reuse < 0)
        FreeFace(in);
    *front = newfront;
    *back = newback;
    return true;
}

// Water, slime, lava and sky: the contents a solid face inside them faces.
static bool IsLiquid(int contents)
{
    return contents <= CONTENTS_WATER;
}

// Of the open contents, sky > lava > slime > water > empty (solid is not
// one of them).
static bool StrongerContents(int a, int b)
{
    return a < b;
}

// The pieces of one brush while it is clipped against the others; each
// thread clipping a brush has its own.
struct CsgClip {
    struct face *outside;
    struct face *inside;
    int brushfaces;
};

static void CopyFacesToOutsideOf(CsgClip &c, struct brush *b)
{
    c.outside = nullptr;
    for (struct face *f = b->faces; f; f = f->next) {
        c.brushfaces++;
        struct face *newf = CopyFace(f);
        newf->contents[0] = CONTENTS_EMPTY;
        newf->contents[1] = b->contents;
        newf->next = c.outside;
        c.outside = newf;
    }
}

// Where the pieces of a brush can lie against a plane, judged from the
// brush's box. Every point of a piece is a corner of one of the brush's
// faces or a point where SplitFace cut an edge between two earlier points:
// an interpolation between them, or the plane's own coordinate on an axis
// the plane is perpendicular to, which lies between the two points' (one
// is more than 0.01 in front and the other more than 0.01 behind). Each
// lies in the box up to the rounding of the few operations that made it, a
// few units in the last place per cut. A margin of 1e-9 times the size of
// the numbers involved exceeds that drift for any number of cuts a brush
// sees, and the rounding of SplitFace's own distance, by many orders.
enum { PIECES_UNKNOWN, PIECES_NOFRONT, PIECES_ALLFRONT };

static int PiecesSide(const struct brush *b, const struct plane *split)
{
    double dmin, dmax;
    double margin = BoxPlaneRange(b->mins, b->maxs, split, &dmin, &dmax) * 1e-9;
    // SplitFace's tests: in front when d > ON_EPSILON. NaN proves nothing.
    if (dmax <= ON_EPSILON - margin)
        return PIECES_NOFRONT;
    if (dmin > ON_EPSILON + margin)
        return PIECES_ALLFRONT;
    return PIECES_UNKNOWN;
}

// ClipInside for the pieces of one brush. With the pieces' side known from
// the brush's box, SplitFace's answer is known too: no point in front
// leaves the piece whole on the back, every point in front leaves it whole
// on the front (for a piece with points; SplitFace tests the front count
// first), and the piece goes where SplitFace would send it. keepsame: a
// piece on the clipping face's plane, facing the same way, stays out.
static void ClipInsideOf(const struct plane *planes, CsgClip &c, int splitplane, int frontside, bool keepsame,
                         int known)
{
    const struct plane *split = &planes[splitplane];
    struct face *insidelist = nullptr;
    struct face *next;

    for (struct face *f = c.inside; f; f = next) {
        next = f->next;
        struct face *outpiece;
        struct face *inpiece;

        if (f->planenum == splitplane) {
            // Coplanar with the clipping face: a face of the same facing
            // stays out when its brush wins the plane, everything else
            // counts as inside.
            if (f->planeside == frontside && keepsame) {
                outpiece = f;
                inpiece = nullptr;
            } else {
                outpiece = nullptr;
                inpiece = f;
            }
        } else {
            struct face *frags[2];
            if (known == PIECES_NOFRONT && f->numpoints >= 0) {
                frags[0] = nullptr;
                frags[1] = f;
            } else if (known == PIECES_ALLFRONT && f->numpoints > 0) {
                frags[0] = f;
                frags[1] = nullptr;
            } else {
                SplitFace(f, split, &frags[0], &frags[1]);
            }
            outpiece = frags[frontside];
            inpiece = frags[!frontside];
        }

        if (outpiece) {
            outpiece->next = c.outside;
            c.outside = outpiece;
        }
        if (inpiece) {
            inpiece->next = insidelist;
            insidelist = inpiece;
        }
    }

    c.inside = insidelist;
}

// True when every point of the piece lies within ON_EPSILON of the plane of
// the brush face, as SplitFace measures it.
static bool PieceOnFacePlane(const struct plane *planes, const struct face *f, const struct face *bf)
{
    return PointsOnPlane(f->pts, f->numpoints, &planes[bf->planenum]);
}

// True when the piece looks into the brush through the brush face (on
// plane bplanenum, side bside): its normal and the face's outward normal
// point against each other. The same plane registered a second time facing
// the other way counts as the face's own plane and is left to the usual
// rule.
static bool PieceLooksInto(const struct plane *planes, const struct face *f, int bplanenum, int bside)
{
    const struct plane *fp = &planes[f->planenum];
    const struct plane *bp = &planes[bplanenum];
    struct plane flipped = *bp;
    VectorSubtract(vec3_origin, bp->normal, flipped.normal);
    flipped.dist = -bp->dist;
    if (PlanesMatch(fp, &flipped))
        return false;
    double dot = DotProduct(fp->normal, bp->normal);
    if (f->planeside != bside)
        dot = -dot;
    return dot < 0;
}

static bool PieceLooksInto(const struct plane *planes, const struct face *f, const struct face *bf)
{
    return PieceLooksInto(planes, f, bf->planenum, bf->planeside);
}

// A face of b2 a piece may be pressed against, as PiecePressedInto reads
// it.
struct PressFace {
    int planenum;
    int planeside;
    const struct plane *plane;
};

// What PiecePressedInto reads of b2, made once for all the pieces of b1
// met with it: the plane numbers of b2's faces that pieces of b1 may have
// (a piece's plane is that of the face of b1 it was cut from), and the
// faces a piece may lie on, those looking the opposite way to their plane
// and in the band, in b2's order.
struct PressFaces {
    std::vector<int> shared;
    std::vector<PressFace> faces;
};

// band: the faces of b2 (bit i for face i, and every face from the 64th on
// by the top bit) on whose plane a piece may lie; a face left out has
// PieceOnFacePlane false for the piece, and is passed over as that would.
// b1planes: the planes of the faces of the brush whose pieces are met;
// null when they may come from any brush.
static void PressFacesOf(const struct plane *planes, const std::vector<int> *b1planes, const struct brush *b2,
                         unsigned long long band, PressFaces &out)
{
    out.shared.clear();
    out.faces.clear();
    int i = 0;
    for (const struct face *bf = b2->faces; bf; bf = bf->next, i++) {
        bool mine = !b1planes || std::find(b1planes->begin(), b1planes->end(), bf->planenum) != b1planes->end();
        if (mine)
            out.shared.push_back(bf->planenum);
        if (bf->planeside && (band >> (i < 63 ? i : 63) & 1))
            out.faces.push_back({bf->planenum, bf->planeside, &planes[bf->planenum]});
    }
}

// SplitFace sends a piece lying on the plane of a clipping face to the back
// of the plane, and the back is outside the clipping brush when the face
// looks the opposite way to its stored plane. A piece of another plane
// that lies on such a face looking into a solid brush is pressed against
// it: what of it lies within the brush's other faces looks into solid and
// counts as inside. Two brushes meeting on planes that are
// close but not the same leave such pieces along the line where the planes
// cross; kept outside, each was a face looking into solid, and the leaf in
// front of it was made empty though it lies within the brush. A piece that
// lies on a face of its own plane is decided by the precedence of the
// coplanar faces, and one lying on such a face looking out stays out.
//
// A piece is pressed when no face of b2 is on its own plane, it lies on
// none of b2's faces looking out and on one looking in: an answer that
// does not depend on the order the faces are looked at. So the faces of
// the piece's plane are looked for first, among those the pieces of b1 can
// have, and then only the faces a piece may lie on are measured.
static bool PiecePressedInto(const struct plane *planes, const struct face *f, const PressFaces &b2faces)
{
    if (f->numpoints <= 0)
        return false;
    for (int planenum : b2faces.shared)
        if (planenum == f->planenum)
            return false;
    bool pressed = false;
    for (const PressFace &bf : b2faces.faces) {
        // PointsOnPlane's first test, here: most pieces fail it.
        double d = DotProduct(f->pts[0], bf.plane->normal) - bf.plane->dist;
        if (d < -ON_EPSILON || d > ON_EPSILON)
            continue;
        if (PointsOnPlane(f->pts + 1, f->numpoints - 1, bf.plane)) {
            if (!PieceLooksInto(planes, f, bf.planenum, bf.planeside))
                return false;
            pressed = true;
        }
    }
    return pressed;
}

// Clips a copy of a pressed piece against every face of the brush, a piece
// on a face's plane counting as inside. Returns the part inside the brush,
// with the parts outside in *outs (in the order they were cut off), or null
// when no part lies inside.
static struct face *PressedInside(const struct plane *planes, const struct face *f, const struct brush *b2,
                                  std::vector<struct face *> *outs)
{
    struct face *work = CopyFace(f);
    for (const struct face *bf = b2->faces; bf && work; bf = bf->next) {
        if (PieceOnFacePlane(planes, work, bf)) {
            if (bf->planeside && !PieceLooksInto(planes, work, bf)) {
                outs->push_back(work);
                work = nullptr;
            }
            continue;
        }
        struct face *frags[2];
        SplitFace(work, &planes[bf->planenum], &frags[0], &frags[1]);
        if (frags[bf->planeside])
            outs->push_back(frags[bf->planeside]);
        work = frags[!bf->planeside];
    }
    if (!work) {
        for (struct face *o : *outs)
            FreeFace(o);
        outs->clear();
    }
    return work;
}

// The faces of b2 looking the opposite way to their stored plane (the only
// ones a piece can be pressed against) on whose plane a point of b1's
// pieces may lie within ON_EPSILON, as a band for PiecePressedInto; zero
// when there is none, and no piece is pressed. The box of b1 holds every
// point of its pieces up to the drift bounded by the margin of PiecesSide
// (see there), and PointsOnPlane measures with SplitFace's distance: a box
// wholly more than ON_EPSILON and the margin on one side of the plane has
// every point of every piece outside the band, and PieceOnFacePlane fails
// at the first point. NaN proves nothing and keeps the face.
static unsigned long long PressBand(const struct plane *planes, const struct brush *b1, const struct brush *b2)
{
    unsigned long long band = 0;
    int i = 0;
    for (const struct face *bf = b2->faces; bf; bf = bf->next, i++) {
        if (!bf->planeside)
            continue;
        double dmin, dmax;
        double margin = BoxPlaneRange(b1->mins, b1->maxs, &planes[bf->planenum], &dmin, &dmax) * 1e-9;
        if (dmax < -ON_EPSILON - margin || dmin > ON_EPSILON + margin)
            continue;
        band |= 1ull << (i < 63 ? i : 63);
    }
    return band;
}

// Puts the parts of the pieces left outside the brush that are pressed
// into it back among the inside ones; the parts outside take the piece's
// place. Pieces with no part inside are left as they are.
static void ReclaimPressedOf(const struct plane *planes, CsgClip &c, const std::vector<int> *b1planes,
                             const struct brush *b2, unsigned long long band, PressFaces &b2faces)
{
    std::vector<struct face *> outs;
    PressFacesOf(planes, b1planes, b2, band, b2faces);
    struct face **link = &c.outside;
    while (*link) {
        struct face *f = *link;
        struct face *in = nullptr;
        outs.clear();
        if (PiecePressedInto(planes, f, b2faces))
            in = PressedInside(planes, f, b2, &outs);
        if (!in) {
            link = &f->next;
            continue;
        }
        struct face *next = f->next;
        FreeFace(f);
        for (struct face *o : outs) {
            *link = o;
            link = &o->next;
        }
        *link = next;
        in->next = c.inside;
        c.inside = in;
    }
}

// A piece kept keeps the stronger of its front contents and the given one:
// a piece inside several liquids faces the strongest.
static void FreeInsideOf(CsgClip &c, int contents)
{
    struct face *next;
    for (struct face *f = c.inside; f; f = next) {
        next = f->next;
        if (contents == CONTENTS_SOLID) {
            FreeFace(f);
        } else {
            if (StrongerContents(contents, f->contents[0]))
                f->contents[0] = contents;
            f->next = c.outside;
            c.outside = f;
        }
    }
    c.inside = nullptr;
}

void CopyFacesToOutside(Hull &h, struct brush *b)
{
    CsgState &cs = h.csg;
    CsgClip c = {nullptr, cs.inside, 0};
    CopyFacesToOutsideOf(c, b);
    cs.outside = c.outside;
    cs.brushfaces += c.brushfaces;
}

void ClipInside(Hull &h, int splitplane, int frontside, bool precedence)
{
    CsgState &cs = h.csg;
    CsgClip c = {cs.outside, cs.inside, 0};
    ClipInsideOf(h.run->planes.table.get(), c, splitplane, frontside, !precedence, PIECES_UNKNOWN);
    cs.outside = c.outside;
    cs.inside = c.inside;
}

void ReclaimPressed(Hull &h, const struct brush *b2)
{
    CsgState &cs = h.csg;
    CsgClip c = {cs.outside, cs.inside, 0};
    PressFaces b2faces;
    ReclaimPressedOf(h.run->planes.table.get(), c, nullptr, b2, ~0ull, b2faces);
    cs.outside = c.outside;
    cs.inside = c.inside;
}

void FreeInside(Hull &h, int contents)
{
    CsgState &cs = h.csg;
    CsgClip c = {cs.outside, cs.inside, 0};
    FreeInsideOf(c, contents);
    cs.outside = c.outside;
    cs.inside = c.inside;
}

// The twin of a piece of a non-solid brush: the same polygon turned round,
// facing into the brush.
static struct face *MirrorTwin(const struct face *f)
{
    struct face *twin = NewFaceFromFace(f, f->numpoints, RecordSetOf(f));
    twin->numpoints = f->numpoints;
    twin->planeside = f->planeside ^ 1;
    twin->contents[0] = f->contents[1];
    twin->contents[1] = f->contents[0];
    for (int i = 0; i < f->numpoints; i++)
        VectorCopy(f->pts[f->numpoints - 1 - i], twin->pts[i]);
    return twin;
}

// Files one piece (and its mirrored twin) into its plane's list.
static void SavePiece(CsgState &cs, const struct plane *planes, struct face *f, bool mirror)
{
    std::vector<struct face *> &validfaces = cs.validfaces;
    int planenum = f->planenum;

    struct face *twin = mirror ? MirrorTwin(f) : nullptr;

    validfaces[planenum] = MergeFaceToList(planes, f, validfaces[planenum]);
    if (twin)
        validfaces[planenum] = MergeFaceToList(planes, twin, validfaces[planenum]);
    validfaces[planenum] = FreeMergeListScraps(validfaces[planenum]);
}

// ----------------------------------------------------------------------
// Plane lists for CSGFaces
//
// CSGFaces files the pieces into their plane's list as SavePiece does,
// with the list kept as an array of entries that hold each listed face's
// attributes and box. The box is MergeFaceToList's own (the same
// computation on the same points, so the same numbers), taken once when
// the face enters the list: a listed face is not changed while it is
// listed, other than being marked merged away. The scan below then tries
// TryMerge on exactly the entries MergeFaceToList tries, in the same
// order, restarting from the head after every merge as it does, without
// reading the faces it passes over.
//
// The order of the list: MergeFaceToList puts the new face at the head and
// FreeMergeListScraps then reverses the list while it drops the faces
// merged away, so after each filing the list is the old one reversed with
// the piece and its twin at the tail. The array holds the list in one of
// its two directions: front (from its back) followed by back (from its
// front) is the list itself, or the list reversed when reversed is set.
// Filing a piece adds the new faces at the end that becomes the tail and
// flips the direction. Entries merged away stay, marked, until the next
// compaction; the list steps skip such faces too.
// ----------------------------------------------------------------------

struct ListEntry {
    struct face *f;   // null once merged away and freed
    // f is set and f->numpoints is not -1: the merge scan's first test,
    // read here without touching the face. A listed face's numpoints is
    // written only where it is marked merged away, and live is cleared
    // there with it.
    bool live;
    int planeside, texturenum, contents[2];
    bool boxed;
    vec3 lo, hi;
};

struct PlaneFiling {
    std::vector<ListEntry> front, back;
    bool reversed = false;
    size_t dead = 0;
    std::vector<ListEntry *> order;    // scratch: the list from its head
    std::vector<ListEntry *> merged;   // scratch: the entries merged away by one filing
};

// The entry of a face whose box (when it has points) is lo, hi.
static ListEntry ListEntryWithBox(struct face *f, const vec3 lo, const vec3 hi)
{
    ListEntry e;
    e.f = f;
    e.live = f->numpoints != -1;
    e.planeside = f->planeside;
    e.texturenum = f->texturenum;
    e.contents[0] = f->contents[0];
    e.contents[1] = f->contents[1];
    e.boxed = f->numpoints > 0;
    for (int k = 0; k < 3; k++) {
        e.lo[k] = e.boxed ? lo[k] : 0;
        e.hi[k] = e.boxed ? hi[k] : 0;
    }
    return e;
}

static ListEntry ListEntryOf(struct face *f)
{
    vec3 lo = {0, 0, 0}, hi = {0, 0, 0};
    if (f->numpoints > 0)
        FaceBox(f, lo, hi);
    return ListEntryWithBox(f, lo, hi);
}

// The entries from the head of the list.
static void ListOrder(PlaneFiling &pf)
{
    pf.order.clear();
    // The list is front backwards then back, or its reverse: back
    // backwards then front.
    std::vector<ListEntry> &first = pf.reversed ? pf.back : pf.front;
    std::vector<ListEntry> &second = pf.reversed ? pf.front : pf.back;
    for (size_t i = first.size(); i-- > 0;)
        pf.order.push_back(&first[i]);
    for (size_t i = 0; i < second.size(); i++)
        pf.order.push_back(&second[i]);
}

// MergeFaceToList over the listed entries, after the one entry that heads
// the list when the twin is filed (the piece just filed). A merged-away
// entry keeps its face until the filing ends, as in the list, and is
// marked by merged. The entries are read from the head of the list as
// ListOrder gives them (first backwards, then second), straight from the
// two arrays, which do not change during the scan. The box of the face
// handed back (when it has points) is left in lo, hi.
static struct face *MergeIntoEntries(const struct plane *planes, struct face *face, ListEntry *head, PlaneFiling &pf,
                                     std::vector<ListEntry *> &merged, vec3 lo, vec3 hi)
{
    bool boxed = face->numpoints > 0;
    if (boxed)
        FaceBox(face, lo, hi);

    std::vector<ListEntry> &first = pf.reversed ? pf.back : pf.front;
    std::vector<ListEntry> &second = pf.reversed ? pf.front : pf.back;
    size_t nhead = head ? 1 : 0;
    size_t nfirst = first.size();
    size_t count = nhead + nfirst + second.size();
    size_t at = 0;
    while (at < count) {
        ListEntry *e;
        if (at < nhead)
            e = head;
        else if (at < nhead + nfirst)
            e = &first[nfirst - 1 - (at - nhead)];
        else
            e = &second[at - nhead - nfirst];
        at++;
        // MergeFaceToList's tests: the attributes, then BoxesApart (an
        // entry without points is never apart).
        if (!e->live || face->planeside != e->planeside || face->texturenum != e->texturenum ||
            face->contents[0] != e->contents[0] || face->contents[1] != e->contents[1])
            continue;
        if (boxed && e->boxed && BoxesApartOf(lo, hi, e->lo, e->hi))
            continue;
        struct face *newf = TryMerge(planes, face, e->f);
        if (!newf)
            continue;
        FreeFace(face);
        e->f->numpoints = -1;
        e->live = false;
        merged.push_back(e);
        face = newf;
        at = 0;
        boxed = face->numpoints > 0;
        if (boxed)
            FaceBox(face, lo, hi);
    }
    return face;
}

static void CompactEntries(std::vector<ListEntry> &v)
{
    size_t out = 0;
    for (size_t i = 0; i < v.size(); i++)
        if (v[i].f)
            v[out++] = v[i];
    v.resize(out);
}

// SavePiece for CSGFaces, into the plane's filing.
static void FilePiece(const struct plane *planes, PlaneFiling &pf, struct face *f, bool mirror)
{
    struct face *twin = mirror ? MirrorTwin(f) : nullptr;

    // The boxes MergeIntoEntries leaves are FaceBox's of the faces it
    // hands back, which are not changed afterwards: TryMerge only reads
    // its faces, and a filed piece merged into by its twin is not listed.
    std::vector<ListEntry *> &merged = pf.merged;
    merged.clear();
    vec3 lo = {0, 0, 0}, hi = {0, 0, 0}, twinlo = {0, 0, 0}, twinhi = {0, 0, 0};
    struct face *filed = MergeIntoEntries(planes, f, nullptr, pf, merged, lo, hi);
    struct face *filedtwin = nullptr;
    if (twin) {
        ListEntry first = ListEntryWithBox(filed, lo, hi);
        filedtwin = MergeIntoEntries(planes, twin, &first, pf, merged, twinlo, twinhi);
        // The piece just filed heads the list here; it is not listed yet,
        // so a merge into it would have to be carried over.
        if (first.f && first.f->numpoints == -1)
            filed = nullptr;
    }

    // FreeMergeListScraps: the faces merged away go, the list turns round
    // and the new faces end it.
    for (ListEntry *e : merged) {
        if (e->f) {
            FreeFace(e->f);
            e->f = nullptr;
            pf.dead++;
        }
    }
    std::vector<ListEntry> &tail = pf.reversed ? pf.back : pf.front;
    if (filed)
        tail.push_back(ListEntryWithBox(filed, lo, hi));
    if (filedtwin)
        tail.push_back(ListEntryWithBox(filedtwin, twinlo, twinhi));
    merged.clear();
    pf.reversed = !pf.reversed;

    if (pf.dead > 64 && pf.dead * 2 > pf.front.size() + pf.back.size()) {
        CompactEntries(pf.front);
        CompactEntries(pf.back);
        pf.dead = 0;
    }
}

// The filed list, head first, into validfaces.
static void ListFromFiling(CsgState &cs, PlaneFiling &pf, int planenum)
{
    ListOrder(pf);
    struct face *head = nullptr;
    for (size_t i = pf.order.size(); i-- > 0;) {
        struct face *f = pf.order[i]->f;
        if (!f)
            continue;
        f->next = head;
        head = f;
    }
    cs.validfaces[planenum] = head;
}

int HullPlaneCount(const Hull &h)
{
    return h.planecount >= 0 ? h.planecount : h.run->planes.count;
}

// Room in the plane lists for the first `planes` planes.
static void ReserveValidFaces(CsgState &cs, int planes)
{
    if (cs.validfaces.size() < (size_t)planes)
        cs.validfaces.resize((size_t)planes, nullptr);
}

void ClearValidFaces(CsgState &cs, int planes)
{
    ReserveValidFaces(cs, planes);
    std::fill(cs.validfaces.begin(), cs.validfaces.end(), nullptr);
}

void SaveOutside(Hull &h, bool mirror)
{
    CsgState &cs = h.csg;
    ReserveValidFaces(cs, HullPlaneCount(h));
    const struct plane *planes = h.run->planes.table.get();
    struct face *next;
    for (struct face *f = cs.outside; f; f = next) {
        next = f->next;
        cs.csgfaces++;
        SavePiece(cs, planes, f, mirror);
    }
    cs.outside = nullptr;
}

struct surface *BuildSurfaces(Hull &h)
{
    CsgState &cs = h.csg;
    ReserveValidFaces(cs, HullPlaneCount(h));
    struct surface *surfhead = nullptr;

    for (int i = 0, n = HullPlaneCount(h); i < n; i++) {
        if (!cs.validfaces[i])
            continue;
        struct surface *s = AllocSurface(&h.records);
        s->planenum = i;
        s->next = surfhead;
        surfhead = s;
        s->faces = cs.validfaces[i];
        for (struct face *f = s->faces; f; f = f->next)
            cs.csgmergefaces++;
        CalcSurfaceInfo(s);
    }

    return surfhead;
}

// ----------------------------------------------------------------------
// Brush grid
//
// Every brush is compared with every other brush of the set, and all but
// the few whose boxes meet are skipped by the box test. The grid finds
// those few without walking the whole list: it gives for a brush b1 a
// list of brush numbers, in list order, that holds every brush whose box
// is not disjoint from b1's by the box test of CSGFaces. The clipping loop
// applies that same box test to each of them, so it clips against exactly
// the brushes, in exactly the order, that a walk of the whole list would.
//
// Why the list holds them all: the cell of a coordinate, CellOf below, is
// a non-decreasing function of the coordinate (a subtraction and a
// multiplication by a positive number round monotonically, and the
// truncation and the clamping to the grid keep the order). Boxes that are
// not disjoint on x have b1.mins <= b2.maxs and b2.mins <= b1.maxs, so
// their cell ranges [CellOf(mins), CellOf(maxs)] overlap, and likewise on
// y: b2 is filed in a cell that b1's query visits. A bound that is not a
// number (NaN) compares false both ways, so a brush with one is never
// disjoint from anything: such brushes are on every list, and a b1 with
// one gets every brush.
// ----------------------------------------------------------------------

struct BrushGrid {
    std::vector<struct brush *> list;      // the set in list order
    int size[2];                           // cells along x and y
    double origin[2], scale[2];
    std::vector<std::vector<int>> cells;   // brush numbers, ascending
    std::vector<int> always;               // brushes with a NaN bound
    std::vector<unsigned char> hasnan;
    // The bounds of each brush, mins then maxs, copied beside one another
    // for the box test of the clipping loop: the same numbers as the
    // brushes', and so the same answers.
    std::vector<std::array<double, 6>> bounds;
};

static bool HasNaNBound(const struct brush *b)
{
    for (int i = 0; i < 3; i++)
        if (std::isnan(b->mins[i]) || std::isnan(b->maxs[i]))
            return true;
    return false;
}

static int CellOf(const BrushGrid &g, int axis, double v)
{
    double t = (v - g.origin[axis]) * g.scale[axis];
    if (!(t >= 0))
        return 0;
    if (t >= g.size[axis])
        return g.size[axis] - 1;
    return (int)t;
}

static void BuildBrushGrid(BrushGrid &g, struct brushset *bs)
{
    for (struct brush *b = bs->brushes; b; b = b->next)
        g.list.push_back(b);
    int n = (int)g.list.size();

    // The grid spans the finite bounds; anything beyond is clamped into
    // the border cells.
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    bool any[2] = {false, false};
    for (struct brush *b : g.list) {
        for (int i = 0; i < 2; i++) {
            double a = b->mins[i], z = b->maxs[i];
            if (!std::isfinite(a) || !std::isfinite(z))
                continue;
            if (!any[i] || a < lo[i])
                lo[i] = a;
            if (!any[i] || z > hi[i])
                hi[i] = z;
            any[i] = true;
        }
    }
    // Cells about as wide as a typical brush, so that most brushes lie in
    // one to four of them; at most 512 along an axis.
    std::vector<double> widths;
    for (struct brush *b : g.list) {
        double w = b->maxs[0] - b->mins[0], d = b->maxs[1] - b->mins[1];
        double m = w > d ? w : d;
        if (std::isfinite(m) && m > 0)
            widths.push_back(m);
    }
    double cell = 0;
    if (!widths.empty()) {
        std::nth_element(widths.begin(), widths.begin() + widths.size() / 2, widths.end());
        cell = widths[widths.size() / 2];
    }
    for (int i = 0; i < 2; i++) {
        double extent = hi[i] - lo[i];
        int cells = 1;
        if (cell > 0 && extent > 0) {
            double c = extent / cell;
            cells = c < 1 ? 1 : (c > 512 ? 512 : (int)c);
        }
        g.size[i] = cells;
        g.origin[i] = lo[i];
        g.scale[i] = extent > 0 ? cells / extent : 1;
    }

    g.cells.resize((size_t)g.size[0] * g.size[1]);
    g.hasnan.assign(n, 0);
    g.bounds.resize((size_t)n);
    for (int k = 0; k < n; k++)
        for (int i = 0; i < 3; i++) {
            g.bounds[(size_t)k][i] = g.list[k]->mins[i];
            g.bounds[(size_t)k][3 + i] = g.list[k]->maxs[i];
        }
    for (int k = 0; k < n; k++) {
        const struct brush *b = g.list[k];
        if (HasNaNBound(b)) {
            g.hasnan[k] = 1;
            g.always.push_back(k);
            continue;
        }
        int x0 = CellOf(g, 0, b->mins[0]), x1 = CellOf(g, 0, b->maxs[0]);
        int y0 = CellOf(g, 1, b->mins[1]), y1 = CellOf(g, 1, b->maxs[1]);
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++)
                g.cells[(size_t)y * g.size[0] + x].push_back(k);
    }
}

// Per thread: the list being gathered and which brushes are on it.
struct NearList {
    std::vector<int> list;
    std::vector<unsigned> mark;   // by brush: the query that listed it
    unsigned query = 0;
};

// The brushes that may meet brush k, in list order (k itself included).
static void BrushesNear(const BrushGrid &g, int k, NearList &near)
{
    std::vector<int> &out = near.list;
    out.clear();
    int n = (int)g.list.size();
    if (g.hasnan[k]) {
        for (int j = 0; j < n; j++)
            out.push_back(j);
        return;
    }
    const struct brush *b = g.list[k];
    int x0 = CellOf(g, 0, b->mins[0]), x1 = CellOf(g, 0, b->maxs[0]);
    int y0 = CellOf(g, 1, b->mins[1]), y1 = CellOf(g, 1, b->maxs[1]);
    if (x0 == x1 && y0 == y1 && g.always.empty()) {
        // One cell: its list is already in order.
        const std::vector<int> &c = g.cells[(size_t)y0 * g.size[0] + x0];
        out.assign(c.begin(), c.end());
        return;
    }
    if ((int)near.mark.size() != n || ++near.query == 0) {
        near.mark.assign(n, 0);
        near.query = 1;
    }
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++)
            for (int j : g.cells[(size_t)y * g.size[0] + x])
                if (near.mark[j] != near.query) {
                    near.mark[j] = near.query;
                    out.push_back(j);
                }
    for (int j : g.always)
        if (near.mark[j] != near.query) {
            near.mark[j] = near.query;
            out.push_back(j);
        }
    std::sort(out.begin(), out.end());
}

// ----------------------------------------------------------------------
// The pieces of one brush as arrays
//
// ClipBrush keeps the pieces of its brush in two arrays instead of the
// linked lists of CsgClip, each entry with the piece's plane, facing,
// point count and box, so that the many passes over the pieces (one per
// face of every brush met) read the arrays and touch a piece's points only
// when its box cannot tell where SplitFace or PointsOnPlane would send it.
// Each array stands for a list with its head at the back: prepending to
// the list is push_back, and walking the list from its head walks the
// array from the back. Every step below moves the entries exactly as the
// list steps above move the pieces, so the lists rebuilt at the end are
// the lists the list steps produce.
//
// Why the box tells: a piece's distance to a plane is computed as
// ((p0*n0 + p1*n1) + p2*n2) - dist. Rounding to nearest is monotone, so a
// product p*n is monotone in p (increasing for n >= 0, decreasing for
// n < 0), and so are the sums and the subtraction in each of their
// operands. Taking on each axis the larger (smaller) of lo*n and hi*n and
// combining them in the same order therefore gives a number no smaller
// (no larger) than the distance of every point of the piece, with no
// margin needed. The boxes are used only when every coordinate, the
// normal and the distance are finite and bounded well below overflow, so
// no product or sum is infinite or not a number; otherwise the piece takes
// the list steps' own path.
// ----------------------------------------------------------------------

// What the passes read of a piece, kept apart from the rest so that a
// pass over thousands of pieces reads little: the box in floats rounded
// outwards (so it holds the exact box; by the monotony above, bounds from
// it bound the distances too, only less tightly), the plane and facing.
struct PieceHot {
    float lo[3], hi[3];
    int planenum;
    unsigned char planeside;
    unsigned char haspoints;   // numpoints > 0
    unsigned char nonneg;      // numpoints >= 0
    unsigned char boxed;       // the boxes hold the points
};

// The rest: the face and its exact box.
struct PieceCold {
    struct face *f;
    vec3 lo, hi;
};

// One face of the brush the pieces are clipped against.
struct ClipPlane {
    const struct plane *plane;
    int planenum, frontside, known;
    bool boxable;
    int axis;   // the axis of a normal that is exactly that unit axis, or -1
    unsigned long long slot;
};

// A group of pieces near each other: a box holding every member's float
// box, the faces of b1 (by slot) whose plane a member lies on, and whether
// every member is boxed (and so has points).
struct PieceCluster {
    float lo[3], hi[3];
    unsigned long long slots;
    bool boxed;
    bool small;   // every member's exact box within +-SMALL_COORD
    // On each axis, the range of the exact boxes of the members thin on
    // that axis (extent at most 0.03).
    double thinlo[3], thinhi[3];
};

constexpr double SMALL_COORD = 1e6;

// A piece made in a part of a walk that runs beside other parts carries
// this bit and its number within the part until the parts are joined.
constexpr unsigned LOCAL_PIECE = 0x80000000u;

// A reclaimed piece of the outside array at idx: its parts, parts[first]
// to parts[first + count - 1], take its place in that order.
struct PieceReplace {
    size_t idx, first, count;
};

// One part of a walk over the outside array (see ClipAgainst): the lists
// it makes and, when it runs beside other parts, the pieces it makes.
struct PieceWalk {
    bool local = false;   // new pieces are numbered within the part
    unsigned base = 0;    // their first number once the parts are joined
    std::vector<PieceHot> hot;
    std::vector<PieceCold> cold;
    std::vector<unsigned> cluster;
    std::vector<std::vector<unsigned>> leaving;   // by face: the pieces put out there
    std::vector<unsigned> staying;
    std::vector<PieceReplace> replaced;   // in the order of the walk
    std::vector<unsigned> parts;
    std::vector<unsigned> reclaimed;      // the parts inside, in the order of the walk
    std::vector<struct face *> outs;
};

// The pieces of one brush by number, and its lists as arrays of numbers.
struct PieceSet {
    std::vector<PieceHot> hot;
    std::vector<PieceCold> cold;
    std::vector<unsigned> cluster;   // by piece
    std::vector<PieceCluster> clusters;
    std::vector<int> cexit, cfrom;   // by cluster, for the brush being met
    std::vector<int> slotplanes;     // the plane of each slot: b1's planes
    size_t clustered = 0;            // pieces when the clusters were last made
    std::vector<unsigned> outside, inside, next;
    NearList near;   // the brushes near the one being clipped
    std::vector<PieceWalk> walks;   // the parts of a walk
    std::vector<ClipPlane> clips, pressplanes;
    PressFaces pressfaces;   // the faces of the brush met, for PiecePressedInto
    std::vector<int> b1planes;   // the planes of the faces of the brush clipped
    std::vector<struct face *> outs;
    int brushfaces = 0;
};

constexpr double BOX_LIMIT = 1e30;

static float FloatBelow(double v)
{
    float f = (float)v;
    if ((double)f > v)
        f = std::nextafter(f, -HUGE_VALF);
    return f;
}

static float FloatAbove(double v)
{
    float f = (float)v;
    if ((double)f < v)
        f = std::nextafter(f, HUGE_VALF);
    return f;
}

// The slot of a piece's plane among b1's planes; a plane not seen yet is
// added, so every piece's plane has a slot.
static unsigned long long PieceSlot(PieceSet &s, int planenum)
{
    size_t i = 0;
    while (i < s.slotplanes.size() && s.slotplanes[i] != planenum)
        i++;
    if (i == s.slotplanes.size())
        s.slotplanes.push_back(planenum);
    return i < 64 ? 1ull << i : ~0ull;
}

// The slot of a clipping face's plane: none when no piece lies on it.
static unsigned long long FaceSlot(const PieceSet &s, int planenum)
{
    for (size_t i = 0; i < s.slotplanes.size(); i++)
        if (s.slotplanes[i] == planenum)
            return i < 64 ? 1ull << i : ~0ull;
    return 0;
}

static void GrowCluster(PieceCluster &c, const PieceHot &h, const PieceCold &pc)
{
    if (!h.boxed) {
        c.boxed = false;
        return;
    }
    for (int k = 0; k < 3; k++) {
        if (!(pc.lo[k] >= -SMALL_COORD && pc.hi[k] <= SMALL_COORD))
            c.small = false;
        if (pc.hi[k] - pc.lo[k] <= 0.03) {
            if (pc.lo[k] < c.thinlo[k])
                c.thinlo[k] = pc.lo[k];
            if (pc.hi[k] > c.thinhi[k])
                c.thinhi[k] = pc.hi[k];
        }
        if (h.lo[k] < c.lo[k])
            c.lo[k] = h.lo[k];
        if (h.hi[k] > c.hi[k])
            c.hi[k] = h.hi[k];
    }
}

// The hot and cold entries of a piece.
static void PieceOf(struct face *f, PieceHot &h, PieceCold &c)
{
    c.f = f;
    h.planenum = f->planenum;
    h.planeside = (unsigned char)f->planeside;
    h.haspoints = f->numpoints > 0;
    h.nonneg = f->numpoints >= 0;
    bool boxed = f->numpoints > 0;
    for (int k = 0; k < 3; k++) {
        c.lo[k] = 0;
        c.hi[k] = 0;
    }
    if (boxed) {
        for (int k = 0; k < 3; k++) {
            c.lo[k] = f->pts[0][k];
            c.hi[k] = f->pts[0][k];
        }
        for (int i = 0; i < f->numpoints; i++) {
            for (int k = 0; k < 3; k++) {
                double v = f->pts[i][k];
                if (!(v >= -BOX_LIMIT && v <= BOX_LIMIT))
                    boxed = false;
                if (v < c.lo[k])
                    c.lo[k] = v;
                if (v > c.hi[k])
                    c.hi[k] = v;
            }
        }
    }
    h.boxed = boxed;
    for (int k = 0; k < 3; k++) {
        h.lo[k] = boxed ? FloatBelow(c.lo[k]) : 0;
        h.hi[k] = boxed ? FloatAbove(c.hi[k]) : 0;
    }
}

// Gives a piece the next number, as a member of cluster cl.
static unsigned EnterPiece(PieceSet &s, const PieceHot &h, const PieceCold &c, unsigned cl)
{
    s.hot.push_back(h);
    s.cold.push_back(c);
    s.cluster.push_back(cl);
    PieceCluster &pc = s.clusters[cl];
    pc.slots |= PieceSlot(s, h.planenum);
    GrowCluster(pc, h, c);
    return (unsigned)s.hot.size() - 1;
}

// Numbers a new piece, a member of cluster cl.
static unsigned AddPiece(PieceSet &s, struct face *f, unsigned cl)
{
    PieceHot h;
    PieceCold c;
    PieceOf(f, h, c);
    return EnterPiece(s, h, c, cl);
}

static PieceCluster EmptyCluster()
{
    PieceCluster c;
    for (int k = 0; k < 3; k++) {
        c.lo[k] = HUGE_VALF;
        c.hi[k] = -HUGE_VALF;
    }
    c.slots = 0;
    c.boxed = true;
    c.small = true;
    for (int k = 0; k < 3; k++) {
        c.thinlo[k] = HUGE_VAL;
        c.thinhi[k] = -HUGE_VAL;
    }
    return c;
}

// Groups the pieces of the outside list anew, sixteen at a time in the
// order of a key that keeps nearby box centres together. Only which
// pieces pass the box tests together changes; the lists stay as they are.
static void MakeClusters(PieceSet &s)
{
    size_t n = s.outside.size();
    s.clustered = n;
    float lo[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF}, hi[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    for (unsigned num : s.outside) {
        const PieceHot &h = s.hot[num];
        if (!h.boxed)
            continue;
        for (int k = 0; k < 3; k++) {
            lo[k] = std::min(lo[k], h.lo[k]);
            hi[k] = std::max(hi[k], h.hi[k]);
        }
    }
    std::vector<std::pair<unsigned long long, unsigned>> keys;
    keys.reserve(n);
    for (unsigned num : s.outside) {
        const PieceHot &h = s.hot[num];
        unsigned long long key = ~0ull;   // the unboxed last
        if (h.boxed) {
            unsigned q[3];
            for (int k = 0; k < 3; k++) {
                double ext = (double)hi[k] - (double)lo[k];
                double c = 0.5 * ((double)h.lo[k] + (double)h.hi[k]) - (double)lo[k];
                double t = ext > 0 ? c / ext * 1023 : 0;
                q[k] = t >= 0 ? (t <= 1023 ? (unsigned)t : 1023u) : 0u;
            }
            key = 0;
            for (int b = 9; b >= 0; b--)
                for (int k = 0; k < 3; k++)
                    key = (key << 1) | ((q[k] >> b) & 1u);
        }
        keys.push_back({key, num});
    }
    std::sort(keys.begin(), keys.end());
    s.clusters.clear();
    for (size_t i = 0; i < keys.size(); i++) {
        if (i % 16 == 0)
            s.clusters.push_back(EmptyCluster());
        unsigned cl = (unsigned)s.clusters.size() - 1;
        unsigned num = keys[i].second;
        s.cluster[num] = cl;
        PieceCluster &pc = s.clusters[cl];
        pc.slots |= PieceSlot(s, s.hot[num].planenum);
        GrowCluster(pc, s.hot[num], s.cold[num]);
    }
}

// Whether the plane's numbers are fit for the box bounds.
static bool PlaneBoxable(const struct plane *p)
{
    for (int k = 0; k < 3; k++)
        if (!(p->normal[k] >= -2 && p->normal[k] <= 2))
            return false;
    return p->dist >= -BOX_LIMIT && p->dist <= BOX_LIMIT;
}

// Bounds on the distance of every point in the box to the plane, combined
// in DotProduct's order (see above). For a normal that is exactly a unit
// axis the products with the other, zero, components are zeros: adding
// them leaves the sum as it is, or changes only the sign of a zero, which
// none of the tests made with the bounds sees.
template <typename T>
static void BoxDistances(const T *lo, const T *hi, const ClipPlane &cp, double *dmin, double *dmax)
{
    const struct plane *p = cp.plane;
    if (cp.axis >= 0) {
        *dmax = (double)hi[cp.axis] - p->dist;
        *dmin = (double)lo[cp.axis] - p->dist;
        return;
    }
    double a0 = (double)lo[0] * p->normal[0], z0 = (double)hi[0] * p->normal[0];
    double a1 = (double)lo[1] * p->normal[1], z1 = (double)hi[1] * p->normal[1];
    double a2 = (double)lo[2] * p->normal[2], z2 = (double)hi[2] * p->normal[2];
    double x0 = a0 > z0 ? a0 : z0, n0 = a0 < z0 ? a0 : z0;
    double x1 = a1 > z1 ? a1 : z1, n1 = a1 < z1 ? a1 : z1;
    double x2 = a2 > z2 ? a2 : z2, n2 = a2 < z2 ? a2 : z2;
    *dmax = x0 + x1 + x2 - p->dist;
    *dmin = n0 + n1 + n2 - p->dist;
}

// SplitFace's answer for a piece when its box settles it: no point more
// than 0.01 in front sends the piece whole to the back (SplitFace's first
// test), and every point more than 0.01 in front sends it whole to the
// front (for a piece with points). Otherwise PIECES_UNKNOWN. The float box
// is tried first, then the exact one.
static int PieceSide(const PieceHot &h, const PieceCold &c, const ClipPlane &cp)
{
    if (!h.boxed || !cp.boxable)
        return PIECES_UNKNOWN;
    double dmin, dmax;
    BoxDistances(h.lo, h.hi, cp, &dmin, &dmax);
    if (dmax <= ON_EPSILON)
        return PIECES_NOFRONT;
    if (dmin > ON_EPSILON)
        return PIECES_ALLFRONT;
    BoxDistances(c.lo, c.hi, cp, &dmin, &dmax);
    if (dmax <= ON_EPSILON)
        return PIECES_NOFRONT;
    if (dmin > ON_EPSILON)
        return PIECES_ALLFRONT;
    return PIECES_UNKNOWN;
}

// Whether PiecePressedInto could hold the piece pressed into b2, whose
// faces with planeside set are the press planes: a piece with points none
// of which lies within ON_EPSILON of such a plane is pressed into none of
// them, and PiecePressedInto returns false for it whatever else it finds
// (each of its early returns is false too; PointsOnPlane fails at the
// first point outside the band). On a plane whose normal is exactly a
// unit axis, PointsOnPlane's distance of a point is its coordinate minus
// dist (the other products are zeros), and the points with the smallest
// and the largest coordinate are among the piece's: both must lie in the
// band. The float box holds the exact one, and the subtraction rounds
// monotonically, so a float bound already outside the band puts the exact
// one there too.
//
// A piece on the plane of one of b2's faces is not pressed either:
// PiecePressedInto walks b2's faces in order, and each face before that
// one returns false or goes on, and that one returns false.
static bool PieceMayBePressed(const PieceSet &s, unsigned num)
{
    const PieceHot &h = s.hot[num];
    if (!h.haspoints)
        return false;
    for (const ClipPlane &cp : s.clips)
        if (cp.planenum == h.planenum)
            return false;
    if (!h.boxed)
        return true;
    for (const ClipPlane &cp : s.pressplanes) {
        if (!cp.boxable)
            return true;
        if (cp.axis >= 0) {
            if ((double)h.hi[cp.axis] - cp.plane->dist < -ON_EPSILON ||
                (double)h.lo[cp.axis] - cp.plane->dist > ON_EPSILON)
                continue;
            const PieceCold &c = s.cold[num];
            double dlo = c.lo[cp.axis] - cp.plane->dist, dhi = c.hi[cp.axis] - cp.plane->dist;
            if (dlo < -ON_EPSILON || dlo > ON_EPSILON || dhi < -ON_EPSILON || dhi > ON_EPSILON)
                continue;
            return true;
        }
        double dmin, dmax;
        BoxDistances(h.lo, h.hi, cp, &dmin, &dmax);
        if (dmin > ON_EPSILON || dmax < -ON_EPSILON)
            continue;
        const PieceCold &c = s.cold[num];
        BoxDistances(c.lo, c.hi, cp, &dmin, &dmax);
        if (!(dmin > ON_EPSILON || dmax < -ON_EPSILON))
            return true;
    }
    return false;
}

// ----------------------------------------------------------------------
// The walks of ClipAgainst in parts
//
// Each walk of ClipAgainst over the outside array (the clipping by b2's
// faces and the reclaiming) follows every piece on its own: what happens
// to a piece and to the parts cut from it depends on the piece, the pass's
// planes and the clusters' answers made before the walk, and on no other
// piece, and the walk reads nothing it writes but its own lists. So the
// walk can be cut into consecutive parts run at the same time, each
// writing lists of its own: each list of the walk in one go is its parts'
// lists one after the other, in the order of the walk.
//
// The pieces a part makes are numbered within it (LOCAL_PIECE) and
// entered once every part is done, part after part in the order of the
// walk, each part's in the order it made them: that is the order in which
// the walk in one go enters them, so every piece gets the same number and
// every cluster and slot grows the same way as in one go, and the piece
// set is the same whatever the parts. The parts join their lists with the
// numbers mapped; in one part (the walk in one go) the pieces are entered
// as they are made and no number is mapped.
// ----------------------------------------------------------------------

// A walk is split once it has this many pieces for each part.
constexpr size_t PIECES_PER_PART = 2048;

static const PieceHot &HotOf(const PieceSet &s, const PieceWalk &w, unsigned num)
{
    return num & LOCAL_PIECE ? w.hot[num & ~LOCAL_PIECE] : s.hot[num];
}

static const PieceCold &ColdOf(const PieceSet &s, const PieceWalk &w, unsigned num)
{
    return num & LOCAL_PIECE ? w.cold[num & ~LOCAL_PIECE] : s.cold[num];
}

// AddPiece for a part of a walk.
static unsigned WalkPiece(PieceSet &s, PieceWalk &w, struct face *f, unsigned cl)
{
    if (!w.local)
        return AddPiece(s, f, cl);
    PieceHot h;
    PieceCold c;
    PieceOf(f, h, c);
    w.hot.push_back(h);
    w.cold.push_back(c);
    w.cluster.push_back(cl);
    return LOCAL_PIECE | (unsigned)(w.hot.size() - 1);
}

// Runs walk(part, from, to) over the outside array cut into parts, the
// first part the back of the array (where the walks start).
template <typename Walk>
static void WalkParts(const Hull &h, PieceSet &s, Walk &&walk)
{
    size_t n = s.outside.size();
    size_t threads = (size_t)HullThreads(h);
    size_t nparts = threads > 1 ? n / PIECES_PER_PART : 1;
    if (nparts > 2 * threads)
        nparts = 2 * threads;
    if (nparts < 1)
        nparts = 1;
    if (s.walks.size() < nparts)
        s.walks.resize(nparts);
    s.walks.resize(nparts);
    for (PieceWalk &w : s.walks) {
        w.local = nparts > 1;
        w.hot.clear();
        w.cold.clear();
        w.cluster.clear();
    }
    if (nparts == 1) {
        walk(s.walks[0], (size_t)0, n);
        return;
    }
    RunParallel(h, (int)nparts, [&](int p, int) {
        size_t to = n - n * (size_t)p / nparts;
        size_t from = n - n * ((size_t)p + 1) / nparts;
        walk(s.walks[p], from, to);
    });
}

// Enters the pieces the parts made, part after part.
static void JoinWalkPieces(PieceSet &s)
{
    for (PieceWalk &w : s.walks) {
        w.base = (unsigned)s.hot.size();
        for (size_t i = 0; i < w.hot.size(); i++)
            EnterPiece(s, w.hot[i], w.cold[i], w.cluster[i]);
    }
}

template <typename It>
static void AppendJoined(std::vector<unsigned> &out, const PieceWalk &w, It begin, It end)
{
    if (!w.local) {
        out.insert(out.end(), begin, end);
        return;
    }
    for (It i = begin; i != end; ++i)
        out.push_back(*i & LOCAL_PIECE ? w.base + (*i & ~LOCAL_PIECE) : *i);
}

// The clipping walk over the entries from to - 1 down to from: ClipInsideOf
// for every face of b2 (see ClipAgainst).
static void WalkClips(PieceSet &s, PieceWalk &w, size_t from, size_t to, bool keepsame)
{
    size_t nclips = s.clips.size();
    if (w.leaving.size() < nclips)
        w.leaving.resize(nclips);
    for (size_t i = 0; i < nclips; i++)
        w.leaving[i].clear();
    w.staying.clear();

    for (size_t idx = to; idx-- > from;) {
        unsigned cur = s.outside[idx];
        unsigned cl = s.cluster[cur];
        int ce = s.cexit[cl];
        if (ce >= 0) {
            if (ce < (int)nclips)
                w.leaving[ce].push_back(cur);
            else
                w.staying.push_back(cur);
            continue;
        }
        bool alive = true;
        for (size_t i = (size_t)s.cfrom[cl]; i < nclips && alive; i++) {
            const ClipPlane &cp = s.clips[i];
            const PieceHot &h = HotOf(s, w, cur);
            bool out;
            if (h.planenum == cp.planenum) {
                // Coplanar with the clipping face (as ClipInsideOf).
                out = h.planeside == cp.frontside && keepsame;
            } else {
                int side;
                if (cp.known == PIECES_NOFRONT && h.nonneg)
                    side = PIECES_NOFRONT;
                else if (cp.known == PIECES_ALLFRONT && h.haspoints)
                    side = PIECES_ALLFRONT;
                else
                    side = PieceSide(h, ColdOf(s, w, cur), cp);
                if (side == PIECES_UNKNOWN) {
                    struct face *f = ColdOf(s, w, cur).f;
                    struct face *frags[2];
                    bool cut = SplitFace(f, cp.plane, &frags[0], &frags[1]);
                    struct face *outpiece = frags[cp.frontside];
                    struct face *inpiece = frags[!cp.frontside];
                    // A piece not cut keeps its entry; the pieces of a cut
                    // are entered afresh (one of them in the old record).
                    if (outpiece)
                        w.leaving[i].push_back(cut ? WalkPiece(s, w, outpiece, cl) : cur);
                    if (inpiece) {
                        if (cut)
                            cur = WalkPiece(s, w, inpiece, cl);
                    } else {
                        alive = false;
                    }
                    continue;
                }
                // Whole on the back (frags[1]) or whole on the front.
                int whole = side == PIECES_NOFRONT ? 1 : 0;
                out = whole == cp.frontside;
            }
            if (out) {
                w.leaving[i].push_back(cur);
                alive = false;
            }
        }
        if (alive)
            w.staying.push_back(cur);
    }
}

// The reclaiming walk over the entries from to - 1 down to from (see
// ClipAgainst): each reclaimed piece is noted with its parts outside, in
// the order they take its place, and its part inside is kept.
static void WalkReclaim(const struct plane *planes, PieceSet &s, PieceWalk &w, size_t from, size_t to,
                        const struct brush *b2)
{
    w.replaced.clear();
    w.parts.clear();
    w.reclaimed.clear();
    for (size_t idx = to; idx-- > from;) {
        unsigned num = s.outside[idx];
        unsigned cl = s.cluster[num];
        if (!s.cexit[cl] || !PieceMayBePressed(s, num))
            continue;
        struct face *f = s.cold[num].f;
        if (!PiecePressedInto(planes, f, s.pressfaces))
            continue;
        w.outs.clear();
        struct face *in = PressedInside(planes, f, b2, &w.outs);
        if (!in)
            continue;
        FreeFace(f);
        PieceReplace rep = {idx, w.parts.size(), w.outs.size()};
        for (size_t k = w.outs.size(); k-- > 0;)
            w.parts.push_back(WalkPiece(s, w, w.outs[k], cl));
        w.replaced.push_back(rep);
        w.reclaimed.push_back(WalkPiece(s, w, in, cl));
    }
}

// ClipInsideOf for every face of b2 in turn, then ReclaimPressedOf when
// reclaim is set, on the arrays.
//
// ClipInsideOf walks the inside list from its head, puts the part of each
// piece outside the face at the head of the outside list and builds the
// next inside list from the parts inside, each at the head. So the inside
// list of each pass holds, for each piece of the first list that still
// has a part inside, that part, in the first list's order on every second
// pass and reversed on the others; and the parts put out on a pass join
// the outside list in that pass's order. What happens to a piece and its
// parts depends on no other piece, so each piece is followed through all
// faces at once, the parts put out are kept by face, and the lists are
// put together afterwards in the order the passes would have made them.
static void ClipAgainst(const Hull &h, PieceSet &s, const struct brush *b1, const struct brush *b2,
                        bool keepsame, bool reclaim)
{
    if (s.outside.size() >= 128 && s.outside.size() >= 2 * s.clustered)
        MakeClusters(s);
    s.clips.clear();
    s.pressplanes.clear();
    const struct plane *planes = h.run->planes.table.get();
    for (const struct face *f = b2->faces; f; f = f->next) {
        ClipPlane cp;
        cp.plane = &planes[f->planenum];
        cp.planenum = f->planenum;
        cp.frontside = f->planeside;
        cp.known = PiecesSide(b1, cp.plane);
        cp.boxable = PlaneBoxable(cp.plane);
        cp.slot = FaceSlot(s, f->planenum);
        cp.axis = -1;
        for (int k = 0; k < 3; k++)
            if (cp.plane->normal[k] == 1 && cp.plane->normal[(k + 1) % 3] == 0 &&
                cp.plane->normal[(k + 2) % 3] == 0)
                cp.axis = k;
        s.clips.push_back(cp);
        if (f->planeside)
            s.pressplanes.push_back(cp);
    }
    size_t nclips = s.clips.size();

    // Where each cluster's box settles all its members at once: cexit is
    // the face where they all go out whole (nclips when they all stay
    // inside), or -1 when from face cfrom on each member is followed on
    // its own. The members pass the faces before as the box does: a box
    // holding the member's box bounds its distances (the monotony above),
    // so a box with no point more than 0.01 in front (or all of them) has
    // members that are the same, and the tests are made in the member's
    // order: the coplanar faces (which the slots rule out), the answer from
    // b1's box, then the box.
    size_t ncl = s.clusters.size();
    s.cexit.assign(ncl, -1);
    s.cfrom.assign(ncl, 0);
    for (size_t c = 0; c < ncl; c++) {
        const PieceCluster &pc = s.clusters[c];
        if (!pc.boxed)
            continue;
        size_t i;
        for (i = 0; i < nclips; i++) {
            const ClipPlane &cp = s.clips[i];
            if (pc.slots & cp.slot)
                break;
            int side = cp.known;
            if (side == PIECES_UNKNOWN && cp.boxable) {
                double dmin, dmax;
                BoxDistances(pc.lo, pc.hi, cp, &dmin, &dmax);
                if (dmax <= ON_EPSILON)
                    side = PIECES_NOFRONT;
                else if (dmin > ON_EPSILON)
                    side = PIECES_ALLFRONT;
            }
            if (side == PIECES_UNKNOWN)
                break;
            int whole = side == PIECES_NOFRONT ? 1 : 0;
            if (whole == cp.frontside) {
                s.cexit[c] = (int)i;
                break;
            }
        }
        if (i == nclips)
            s.cexit[c] = (int)nclips;
        else if (s.cexit[c] < 0)
            s.cfrom[c] = (int)i;
    }

    WalkParts(h, s, [&](PieceWalk &w, size_t from, size_t to) { WalkClips(s, w, from, to, keepsame); });
    JoinWalkPieces(s);

    // The outside list (back = head) receives each pass's pieces in that
    // pass's order: the first list's order on even passes, reversed on odd.
    // The walk's list for a face is its parts' lists one after the other,
    // so reversed it is the parts from the last, each reversed.
    s.next.clear();
    size_t nparts = s.walks.size();
    for (size_t i = 0; i < nclips; i++) {
        if (i % 2 == 0) {
            for (size_t p = 0; p < nparts; p++)
                AppendJoined(s.next, s.walks[p], s.walks[p].leaving[i].begin(), s.walks[p].leaving[i].end());
        } else {
            for (size_t p = nparts; p-- > 0;)
                AppendJoined(s.next, s.walks[p], s.walks[p].leaving[i].rbegin(), s.walks[p].leaving[i].rend());
        }
    }
    // The last inside list from its head is staying in order after an
    // even number of passes, reversed after an odd number.
    s.inside.clear();
    if (nclips % 2 == 0) {
        for (size_t p = nparts; p-- > 0;)
            AppendJoined(s.inside, s.walks[p], s.walks[p].staying.rbegin(), s.walks[p].staying.rend());
    } else {
        for (size_t p = 0; p < nparts; p++)
            AppendJoined(s.inside, s.walks[p], s.walks[p].staying.begin(), s.walks[p].staying.end());
    }
    s.outside.swap(s.next);
    if (!reclaim)
        return;

    // ReclaimPressedOf: the outside list from its head; a reclaimed
    // piece's entry is replaced by the entries of its parts outside, the
    // first of them nearest the head, and the walk goes on after them.
    // A cluster whose box lies off the band of every press plane has no
    // member that may be pressed (each member's box lies in it). On a press
    // plane on a unit axis, a member on the plane has its smallest and
    // largest coordinate within ON_EPSILON of dist (see PieceMayBePressed);
    // with every number within SMALL_COORD the roundings are below 1e-9,
    // so it is thin on that axis, and its smallest coordinate is no
    // smaller than thinlo and its largest no larger than thinhi: when
    // thinhi lies below the band or thinlo above it, so does one of the
    // member's two points, by the monotony of the subtraction.
    for (size_t c = 0; c < ncl; c++) {
        const PieceCluster &pc = s.clusters[c];
        bool maybe = !pc.boxed;
        for (size_t i = 0; i < s.pressplanes.size() && !maybe; i++) {
            const ClipPlane &cp = s.pressplanes[i];
            if (!cp.boxable) {
                maybe = true;
                break;
            }
            if (cp.axis >= 0 && pc.small && cp.plane->dist >= -SMALL_COORD && cp.plane->dist <= SMALL_COORD) {
                int k = cp.axis;
                if (!(pc.thinlo[k] <= pc.thinhi[k]) || pc.thinhi[k] - cp.plane->dist < -ON_EPSILON ||
                    pc.thinlo[k] - cp.plane->dist > ON_EPSILON)
                    continue;
            }
            double dmin, dmax;
            BoxDistances(pc.lo, pc.hi, cp, &dmin, &dmax);
            if (!(dmin > ON_EPSILON || dmax < -ON_EPSILON))
                maybe = true;
        }
        s.cexit[c] = maybe;
    }
    PressFacesOf(planes, &s.b1planes, b2, ~0ull, s.pressfaces);
    WalkParts(h, s, [&](PieceWalk &w, size_t from, size_t to) { WalkReclaim(planes, s, w, from, to, b2); });
    JoinWalkPieces(s);

    // The walk runs from the back of the array and a reclaimed piece's
    // parts take its place, so the array is its entries in order with
    // each replaced one's parts in its place: the replacements from the
    // front are the parts' from the last, each from its last.
    bool any = false;
    for (const PieceWalk &w : s.walks)
        any = any || !w.replaced.empty();
    if (any) {
        s.next.clear();
        size_t at = 0;
        for (size_t p = nparts; p-- > 0;) {
            const PieceWalk &w = s.walks[p];
            for (size_t r = w.replaced.size(); r-- > 0;) {
                const PieceReplace &rep = w.replaced[r];
                s.next.insert(s.next.end(), s.outside.begin() + (long)at, s.outside.begin() + (long)rep.idx);
                AppendJoined(s.next, w, w.parts.begin() + (long)rep.first,
                             w.parts.begin() + (long)(rep.first + rep.count));
                at = rep.idx + 1;
            }
        }
        s.next.insert(s.next.end(), s.outside.begin() + (long)at, s.outside.end());
        s.outside.swap(s.next);
    }
    for (const PieceWalk &w : s.walks)
        AppendJoined(s.inside, w, w.reclaimed.begin(), w.reclaimed.end());
}

// FreeInsideOf on the arrays.
static void FreePieces(PieceSet &s, int contents)
{
    for (size_t idx = s.inside.size(); idx-- > 0;) {
        unsigned num = s.inside[idx];
        struct face *f = s.cold[num].f;
        if (contents == CONTENTS_SOLID) {
            FreeFace(f);
        } else {
            if (StrongerContents(contents, f->contents[0]))
                f->contents[0] = contents;
            s.outside.push_back(num);
        }
    }
    s.inside.clear();
}

// A brush's entries are compacted once it has numbered this many pieces
// and most of them are dead.
constexpr size_t COMPACT_PIECES = 4096;

// Gives back the entries of dead pieces. Between two brushes met (after
// FreePieces) the live pieces are exactly those on the outside list: every
// other number is a piece split into parts, freed inside a solid brush or
// replaced by its reclaimed parts, whose entry nothing reads again. The
// live entries move down, in the order of their numbers, so each piece's
// new number is the count of live numbers below its old one: a strictly
// increasing map. Every entry is read through the number the lists hold,
// mapped with them, so it reads the same piece, cluster and box; the one
// place numbers are compared, the tie-break of MakeClusters's sort, sees
// the same order; and the pieces numbered later take numbers above every
// live one, as before. So the piece set behaves as the uncompacted one,
// and the clusters (which keep the boxes of their dead members too) are
// left as they are. The sorted copy of the list lives in s.next, which is
// free here and already has room for the list.
static void CompactPieces(PieceSet &s)
{
    size_t n = s.hot.size();
    if (n < COMPACT_PIECES || n < 2 * s.outside.size())
        return;
    std::vector<unsigned> &live = s.next;
    live.assign(s.outside.begin(), s.outside.end());
    std::sort(live.begin(), live.end());
    live.erase(std::unique(live.begin(), live.end()), live.end());
    for (size_t m = 0; m < live.size(); m++) {
        unsigned old = live[m];
        s.hot[m] = s.hot[old];
        s.cold[m] = s.cold[old];
        s.cluster[m] = s.cluster[old];
    }
    s.hot.resize(live.size());
    s.cold.resize(live.size());
    s.cluster.resize(live.size());
    for (unsigned &num : s.outside)
        num = (unsigned)(std::lower_bound(live.begin(), live.end(), num) - live.begin());
    live.clear();
}

// Clips the faces of brush k against every other brush whose box meets
// its own; the pieces left outside all of them end in c.outside.
// Empties a piece set for the next brush, keeping its storage.
static void ResetPieceSet(PieceSet &s)
{
    s.hot.clear();
    s.cold.clear();
    s.cluster.clear();
    s.clusters.clear();
    s.slotplanes.clear();
    s.clustered = 0;
    s.outside.clear();
    s.inside.clear();
    s.brushfaces = 0;
}

// Piece sets for the brushes being clipped at the same time: each clipping
// takes one and gives it back, so their storage is used again.
struct PieceSetPool {
    std::mutex lock;
    std::vector<std::unique_ptr<PieceSet>> spare;
};

// The arrays of a set keep their room from brush to brush, except after a
// brush with very many pieces: that room goes back, so that the few huge
// brushes of a level do not hold it for the rest of the build (and for the
// other hulls built meanwhile).
constexpr size_t KEPT_PIECE_ROOM = 8192;

template <typename T>
static void ReleaseIfLarge(std::vector<T> &v)
{
    if (v.capacity() > KEPT_PIECE_ROOM)
        std::vector<T>().swap(v);
}

static void TrimPieceSet(PieceSet &s)
{
    ReleaseIfLarge(s.hot);
    ReleaseIfLarge(s.cold);
    ReleaseIfLarge(s.cluster);
    ReleaseIfLarge(s.clusters);
    ReleaseIfLarge(s.cexit);
    ReleaseIfLarge(s.cfrom);
    ReleaseIfLarge(s.outside);
    ReleaseIfLarge(s.inside);
    ReleaseIfLarge(s.next);
    for (PieceWalk &w : s.walks) {
        ReleaseIfLarge(w.hot);
        ReleaseIfLarge(w.cold);
        ReleaseIfLarge(w.cluster);
        ReleaseIfLarge(w.staying);
        ReleaseIfLarge(w.parts);
        ReleaseIfLarge(w.reclaimed);
        ReleaseIfLarge(w.replaced);
        for (std::vector<unsigned> &l : w.leaving)
            ReleaseIfLarge(l);
    }
}

static std::unique_ptr<PieceSet> TakePieceSet(PieceSetPool &pool)
{
    std::lock_guard<std::mutex> hold(pool.lock);
    if (pool.spare.empty())
        return std::unique_ptr<PieceSet>(new PieceSet);
    std::unique_ptr<PieceSet> s = std::move(pool.spare.back());
    pool.spare.pop_back();
    return s;
}

static void GivePieceSet(PieceSetPool &pool, std::unique_ptr<PieceSet> s)
{
    TrimPieceSet(*s);
    std::lock_guard<std::mutex> hold(pool.lock);
    pool.spare.push_back(std::move(s));
}

// A brush keeps its pieces in the lists while they are few, where the
// list steps cost least, and moves them to the arrays once they are many.
constexpr int FEW_PIECES = 200;

static bool MorePiecesThan(const struct face *list, int n)
{
    for (; list; list = list->next)
        if (--n < 0)
            return true;
    return false;
}

// Moves the pieces of the outside list into the (empty) arrays.
static void PiecesToArrays(CsgClip &lc, const struct brush *b1, PieceSet &s)
{
    ResetPieceSet(s);
    for (struct face *f = b1->faces; f; f = f->next)
        s.slotplanes.push_back(f->planenum);
    s.clusters.push_back(EmptyCluster());
    std::vector<struct face *> &order = s.outs;
    order.clear();
    for (struct face *f = lc.outside; f; f = f->next)
        order.push_back(f);
    for (size_t i = order.size(); i-- > 0;)
        s.outside.push_back(AddPiece(s, order[i], 0));
    order.clear();
    lc.outside = nullptr;
}

static void ClipBrush(const Hull &h, const BrushGrid &g, int k, CsgClip &c, NearList &near, PieceSet &s)
{
    struct brush *b1 = g.list[k];
    c = {nullptr, nullptr, 0};
    CsgClip lc = {nullptr, nullptr, 0};
    CopyFacesToOutsideOf(lc, b1);
    s.b1planes.clear();
    for (const struct face *f = b1->faces; f; f = f->next)
        s.b1planes.push_back(f->planenum);
    const struct plane *planes = h.run->planes.table.get();
    bool arrays = false;

    BrushesNear(g, k, near);
    const std::array<double, 6> &box1 = g.bounds[(size_t)k];
    for (int j : near.list) {
        if (j == k)
            continue;
        const std::array<double, 6> &box2 = g.bounds[(size_t)j];
        int i;
        for (i = 0; i < 3; i++)
            if (box1[i] > box2[3 + i] || box1[3 + i] < box2[i])
                break;
        if (i < 3)
            continue;   // disjoint boxes
        struct brush *b2 = g.list[j];
        // Brushes after b1 in the list win coplanar faces facing the same
        // way; between two different liquids (sky counted as one) the
        // stronger wins them.
        bool precedence = j > k;
        bool rival = IsLiquid(b1->contents) && IsLiquid(b2->contents) && b1->contents != b2->contents;
        bool keepsame = rival ? StrongerContents(b1->contents, b2->contents) : !precedence;

        // What is left lies inside b2: a solid brush face inside a liquid
        // or sky, and a face of a liquid inside a weaker one, keep the
        // strongest they lie in as their front contents, so that a face
        // parts the two volumes; the rest is dropped, with the pieces
        // pressed against b2.
        bool keepinside = (b1->contents == CONTENTS_SOLID && IsLiquid(b2->contents)) ||
                          (rival && StrongerContents(b1->contents, b2->contents));
        if (!arrays && MorePiecesThan(lc.outside, FEW_PIECES)) {
            PiecesToArrays(lc, b1, s);
            arrays = true;
        }
        if (arrays) {
            ClipAgainst(h, s, b1, b2, keepsame, !keepinside);
            FreePieces(s, keepinside ? b2->contents : CONTENTS_SOLID);
            CompactPieces(s);
            continue;
        }
        lc.inside = lc.outside;
        lc.outside = nullptr;
        // Once no piece is left inside, the later faces have nothing to
        // clip: ClipInsideOf of an empty inside list does nothing.
        for (struct face *f = b2->faces; f && lc.inside; f = f->next)
            ClipInsideOf(planes, lc, f->planenum, f->planeside, keepsame, PiecesSide(b1, &planes[f->planenum]));
        if (keepinside) {
            FreeInsideOf(lc, b2->contents);
        } else {
            unsigned long long band = PressBand(planes, b1, b2);
            if (band)
                ReclaimPressedOf(planes, lc, &s.b1planes, b2, band, s.pressfaces);
            FreeInsideOf(lc, CONTENTS_SOLID);
        }
    }

    c.brushfaces = lc.brushfaces;
    if (!arrays) {
        c.outside = lc.outside;
        return;
    }
    // The list with its head at the back of the array.
    for (unsigned num : s.outside) {
        struct face *f = s.cold[num].f;
        f->next = c.outside;
        c.outside = f;
    }
}

// A plane's list is kept as a list while it is short, where SavePiece
// costs least, and moves to a filing once it is long.
constexpr int LONG_LIST = 32;

static void FileIntoPlane(CsgState &cs, const struct plane *planes, std::unique_ptr<PlaneFiling> &filing, struct face *f,
                          bool mirror)
{
    if (filing) {
        FilePiece(planes, *filing, f, mirror);
        return;
    }
    int planenum = f->planenum;
    SavePiece(cs, planes, f, mirror);
    if (!MorePiecesThan(cs.validfaces[planenum], LONG_LIST))
        return;
    // The list as it stands, from its head, not reversed.
    filing.reset(new PlaneFiling);
    for (struct face *e = cs.validfaces[planenum]; e; e = e->next)
        filing->back.push_back(ListEntryOf(e));
    cs.validfaces[planenum] = nullptr;
}

// Counts brush k's pieces left outside the others and hands each, with
// whether it gets a twin (a non-solid brush's), to file in list order; the
// brush's list is emptied.
template <typename File>
static void TakeBrushPieces(CsgState &cs, int numplanes, const BrushGrid &grid, CsgClip &c, int k, File &&file)
{
    cs.brushfaces += c.brushfaces;
    bool mirror = grid.list[k]->contents != CONTENTS_SOLID;
    struct face *next;
    for (struct face *f = c.outside; f; f = next) {
        next = f->next;
        cs.csgfaces++;
        if (f->planenum < 0 || f->planenum >= numplanes)
            Error("CSGFaces: bad plane number %i", f->planenum);
        file(f, mirror);
    }
    c.outside = nullptr;
}

struct surface *CSGFaces(Hull &h, struct brushset *bs)
{
    qprintf(h, "---- CSGFaces ----\n");

    CsgState &cs = h.csg;
    const struct plane *planes = h.run->planes.table.get();
    int numplanes = HullPlaneCount(h);
    ClearValidFaces(cs, numplanes);
    cs.csgmergefaces = 0;
    cs.brushfaces = 0;
    cs.csgfaces = 0;

    BrushGrid grid;
    BuildBrushGrid(grid, bs);
    int n = (int)grid.list.size();

    std::vector<CsgClip> clipped(n);
    std::vector<std::unique_ptr<PlaneFiling>> filings(numplanes);
    // Two threads do not win back what the batches cost in locality.
    int threads = HullThreads(h);
    if (threads <= 2) {
        PieceSet pieces;
        for (int k = 0; k < n; k++) {
            ClipBrush(h, grid, k, clipped[k], pieces.near, pieces);
            TrimPieceSet(pieces);
            TakeBrushPieces(cs, numplanes, grid, clipped[k], k, [&](struct face *f, bool mirror) {
                FileIntoPlane(cs, planes, filings[f->planenum], f, mirror);
            });
        }
    } else {
        // On several threads, a batch of brushes at a time: the brushes of
        // a batch are clipped in parallel, then their pieces are filed
        // plane by plane in parallel. Filing touches only the piece's own
        // plane list, so each list receives its pieces in the same order
        // as when the brushes are filed one after another: brush by brush,
        // and within a brush in the order of its outside list.
        struct Piece {
            struct face *f;
            bool mirror;
        };
        std::vector<std::vector<Piece>> perplane(numplanes);
        PieceSetPool pool;
        std::vector<int> planesused;
        int batch = 64 * threads;
        for (int start = 0; start < n; start += batch) {
            StopIfAsked(h);
            int count = n - start < batch ? n - start : batch;
            RunParallel(h, count, [&](int i, int) {
                std::unique_ptr<PieceSet> ps = TakePieceSet(pool);
                ClipBrush(h, grid, start + i, clipped[start + i], ps->near, *ps);
                GivePieceSet(pool, std::move(ps));
            });

            planesused.clear();
            for (int k = start; k < start + count; k++) {
                TakeBrushPieces(cs, numplanes, grid, clipped[k], k, [&](struct face *f, bool mirror) {
                    std::vector<Piece> &v = perplane[f->planenum];
                    if (v.empty())
                        planesused.push_back(f->planenum);
                    v.push_back(Piece{f, mirror});
                });
            }
            RunParallel(h, (int)planesused.size(), [&](int i, int) {
                std::vector<Piece> &v = perplane[planesused[i]];
                for (const Piece &p : v)
                    FileIntoPlane(cs, planes, filings[planesused[i]], p.f, p.mirror);
                v.clear();
            });
        }
    }

    for (int p = 0; p < numplanes; p++)
        if (filings[p])
            ListFromFiling(cs, *filings[p], p);
    filings.clear();

    struct surface *surfaces = BuildSurfaces(h);

    qprintf(h, "%5i brushfaces\n", cs.brushfaces);
    qprintf(h, "%5i csgfaces\n", cs.csgfaces);
    qprintf(h, "%5i mergedfaces\n", cs.csgmergefaces);

    return surfaces;
}
