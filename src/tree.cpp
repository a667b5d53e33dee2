// BSP tree construction: at every node one surface's plane is chosen as the
// partition, its faces are subdivided and copied onto the node, and every
// surface of the node is divided into a front and a back list that are
// partitioned in turn. A node where no unused surface remains becomes a leaf.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <deque>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "cmdlib.h"
#include "csg.h"
#include "driver.h"
#include "faces.h"
#include "hull.h"
#include "mathlib.h"
#include "pool.h"
#include "records.h"
#include "shared.h"
#include "threads.h"
#include "tree.h"
#include "winding.h"


// ======================================================================
// Partition choice
// ======================================================================

constexpr double BOUNDS_START = 99999;
constexpr double MIDSPLIT_START = 402653184.0;   // 6 * 8192 * 8192
constexpr double BESTSPLITS_START = 99999;
constexpr double BESTDIST_START = 9e30;

// 0: points in front and none behind; 1: no point in front; 2: both sides.
int FaceSide(struct face *in, const struct plane *split)
{
    bool frontcount = false;
    bool backcount = false;

    if (split->type < 3) {
        int axis = split->type;
        for (int i = 0; i < in->numpoints; i++) {
            double v = in->pts[i][axis];
            if (v > split->dist + FACESIDE_EPSILON) {
                if (backcount)
                    return 2;
                frontcount = true;
            } else if (v < split->dist - FACESIDE_EPSILON) {
                if (frontcount)
                    return 2;
                backcount = true;
            }
        }
    } else {
        for (int i = 0; i < in->numpoints; i++) {
            double d = DotProduct(in->pts[i], split->normal) - split->dist;
            if (d > FACESIDE_EPSILON) {
                if (backcount)
                    return 2;
                frontcount = true;
            } else if (d < -FACESIDE_EPSILON) {
                if (frontcount)
                    return 2;
                backcount = true;
            }
        }
    }

    if (!frontcount)
        return 1;
    return 0;
}

void CalcSurfaceInfo(struct surface *surf)
{
    if (!surf->faces)
        Error("CalcSurfaceInfo: surface without a face");

    // The bounds grow in locals and are stored at the end (or at an error):
    // the same comparisons in the same order, the same stored values.
    vec3 mins, maxs;
    for (int i = 0; i < 3; i++) {
        mins[i] = BOUNDS_START;
        maxs[i] = -BOUNDS_START;
    }

    for (struct face *f = surf->faces; f; f = f->next) {
        if (f->contents[0] >= 0 || f->contents[1] >= 0) {
            VectorCopy(mins, surf->mins);
            VectorCopy(maxs, surf->maxs);
            Error("Bad contents");
        }
        for (int i = 0; i < f->numpoints; i++) {
            for (int j = 0; j < 3; j++) {
                if (f->pts[i][j] < mins[j])
                    mins[j] = f->pts[i][j];
                if (f->pts[i][j] > maxs[j])
                    maxs[j] = f->pts[i][j];
            }
        }
    }
    VectorCopy(mins, surf->mins);
    VectorCopy(maxs, surf->maxs);
}

// Sum of the squared edge lengths of the two boxes an axial plane cuts the
// bounds into; axes the plane does not cut count twice.
static double AxialDistribution(const struct plane *p, const vec3 mins, const vec3 maxs)
{
    int axis = p->type;
    double c = p->dist * p->normal[axis];
    double distribution = 0;
    for (int i = 0; i < 3; i++) {
        double term;
        if (i == axis) {
            double front = maxs[i] - c;
            double back = c - mins[i];
            term = front * front + back * back;
        } else {
            double size = maxs[i] - mins[i];
            term = 2 * (size * size);
        }
        distribution += term;
    }
    return distribution;
}

struct surface *ChooseMidPlaneFromList(const struct plane *planes, struct surface *surfaces, const vec3 mins,
                                       const vec3 maxs)
{
    double bestdistribution = MIDSPLIT_START;
    struct surface *bestsurface = nullptr;

    for (struct surface *p = surfaces; p; p = p->next) {
        if (p->onnode)
            continue;
        const struct plane *plane = &planes[p->planenum];
        if (plane->type >= 3)
            continue;   // only axial planes are balanced
        double distribution = AxialDistribution(plane, mins, maxs);
        if (distribution <= bestdistribution) {
            bestdistribution = distribution;
            bestsurface = p;
        }
    }

    if (bestsurface)
        return bestsurface;

    // No axial candidate: take the first unused surface, whatever its plane.
    for (struct surface *p = surfaces; p; p = p->next)
        if (!p->onnode)
            return p;

    Error("ChooseMidPlaneFromList: no valid planes");
}

// ----------------------------------------------------------------------
// Split counting with boxes
//
// The split-minimising chooser tests every candidate plane against every
// face of the other surfaces. A face can only count as cut (FaceSide 2)
// when it has a point in front of the plane and a point behind it, so a
// box around a face, or around all faces of a surface, that shows one of
// the two impossible answers the question for all of them, and the count
// is the same as the literal walk's: skipped faces would have added
// nothing, and the walk's early stops are only ever taken right after a
// counted face.
//
// Axial planes: FaceSide compares the raw coordinate v with dist + 0.01
// and dist - 0.01. The largest v of the box exceeds the first bound
// exactly when some point does, and the smallest v lies below the second
// exactly when some point does; the test is the same comparison.
//
// Other planes: FaceSide computes d = x*nx + y*ny + z*nz - dist in doubles.
// Its rounding error is below 4 ulp of |x*nx| + |y*ny| + |z*nz| + |dist|,
// and so is the error of the same sum at the corner of the box that gives
// the largest (or the smallest) exact value. A margin of 1e-14 times that
// magnitude (more than 20 times both errors together) makes "largest
// corner value <= 0.01 - margin" prove that no point has d > 0.01, and
// likewise for the back side.
//
// A box with a coordinate that is not a number proves nothing and is never
// used to skip.
// ----------------------------------------------------------------------

struct SplitBox {
    vec3 lo, hi;
    bool usable;   // every coordinate a number, at least one point
};

static void BoxOfFace(const struct face *f, SplitBox &b)
{
    b.usable = f->numpoints > 0;
    for (int j = 0; j < 3; j++) {
        b.lo[j] = BOUNDS_START;
        b.hi[j] = -BOUNDS_START;
    }
    for (int i = 0; i < f->numpoints; i++) {
        for (int j = 0; j < 3; j++) {
            double v = f->pts[i][j];
            if (std::isnan(v))
                b.usable = false;
            if (v < b.lo[j])
                b.lo[j] = v;
            if (v > b.hi[j])
                b.hi[j] = v;
        }
    }
}

static void AddBox(SplitBox &to, const SplitBox &b)
{
    to.usable = to.usable && b.usable;
    for (int j = 0; j < 3; j++) {
        if (b.lo[j] < to.lo[j])
            to.lo[j] = b.lo[j];
        if (b.hi[j] > to.hi[j])
            to.hi[j] = b.hi[j];
    }
}

// True when no face inside the box can be cut by the plane.
static inline bool BoxNotCut(const SplitBox &b, const struct plane *split)
{
    if (!b.usable)
        return false;
    if (split->type < 3) {
        int axis = split->type;
        return !(b.hi[axis] > split->dist + FACESIDE_EPSILON) ||
               !(b.lo[axis] < split->dist - FACESIDE_EPSILON);
    }
    // BoxPlaneRange's sums in the same order, here where the count makes
    // most of its tests.
    double top = 0, bottom = 0, mag = fabs(split->dist) + 1;
    for (int j = 0; j < 3; j++) {
        double a = b.lo[j] * split->normal[j];
        double z = b.hi[j] * split->normal[j];
        top += a > z ? a : z;
        bottom += a < z ? a : z;
        mag += fabs(a) > fabs(z) ? fabs(a) : fabs(z);
    }
    double dmax = top - split->dist;
    double dmin = bottom - split->dist;
    double margin = mag * 1e-14;
    return dmax <= FACESIDE_EPSILON - margin || dmin >= -FACESIDE_EPSILON + margin;
}

// One surface of the list with the boxes of its faces
// (faceboxes[firstface] ..).
struct SurfaceBoxes {
    struct surface *surf;
    SplitBox box;
    int firstface, numfaces;
    bool onnode;   // the surface's, which stays as it is here
};

// ----------------------------------------------------------------------
// Counting splits in any order
//
// The count walks the other surfaces in list order. With B the best count
// so far (a whole number), a surface with c cut faces takes a running
// count s < B to min(s + c, B): its faces stop being counted at B. A
// running count at B gives up at the next cut face (s > B), and a plane
// that is not axial, which loses a tie, gives up on reaching B already.
// Surfaces with no cut face change nothing. So, with the surfaces that
// have cut faces in list order and T the number of cut faces:
//   not axial: kept, with count T, exactly when T < B;
//   axial: given up exactly when the cut faces of all but the last such
//     surface number B or more; otherwise kept with count min(T, B).
// Both answers need only which faces are cut and which surface each
// belongs to; not the order the faces are met in. Met in any order, T
// and the number of cut faces outside the latest surface in the list met
// so far only grow (a further face of that surface leaves the second as
// it is; a face of an earlier one adds one to it; a face of a later one
// makes its surface the latest and leaves all faces counted before
// outside it), so the count may give up as soon as either reaches B.
//
// For long lists the count therefore walks a tree of boxes: the faces of
// the surfaces not on a node whose box is usable and finite are split, range
// by range, along the widest axis of the range by their boxes' middles, and
// each range has the box around its faces' boxes. When BoxNotCut holds
// for the box of a range it holds for each box inside it. Axial planes:
// a box inside another has no larger hi and no smaller lo, so where
// hi > dist + 0.01 (or lo < dist - 0.01) fails for the outer box it fails
// for the inner one. Other planes: a box inside another has, on every axis, products
// lo*n and hi*n whose larger (smaller) is no larger (no smaller), and
// rounding keeps that order through the sums, while its magnitude, and so
// its margin, is no larger. So the walk passes over the range as it would
// pass over each of its faces, none of which is cut. The faces left out
// of the tree (boxes not usable, or not finite) are tested one by one.
// ----------------------------------------------------------------------

struct BoxRange {
    SplitBox box;
    int first, count;    // in PlaneChoice::order
    int child[2];        // ranges, or -1 for a range tested face by face
};

// What a count through the box tree needs of its own: marks are valid where
// they hold the candidate's number plus one.
struct ChoiceScratch {
    std::vector<int> stack;
    std::vector<int> mark, cut; // cut faces of each surface
};

// A candidate's count on several threads: the cut faces (total) and those
// outside the latest surface in the list with one (partial), when the
// count ran to the end.
struct CandidateCount {
    int total, partial;
    bool complete;
};

// The buffers of the partition choice, kept by the builder of a tree and
// refilled at every node, so that the choice allocates only when a list is
// longer than any before.
struct PlaneChoice {
    std::vector<SurfaceBoxes> list;
    std::vector<SplitBox> faceboxes;
    std::vector<struct face *> facelist;
    std::vector<int> owner;     // the surface of each face
    std::vector<int> order;     // faces of the box tree
    std::vector<int> loose;     // faces tested outside it
    std::vector<BoxRange> ranges;
    std::vector<std::pair<double, int>> keys;   // middles of a range's faces along one axis
    ChoiceScratch scratch;      // the counting's, on one thread
    std::vector<ChoiceScratch> workers;   // [worker] on several
    std::vector<CandidateCount> counts;   // [candidate] on several
};

constexpr int BOX_RANGE_LEAF = 16;   // faces a range holds before it is halved

// Ranges this long, near the top of the tree, have their two halves built
// at once when there are threads.
constexpr int PARALLEL_BOX_FACES = 2048;
constexpr int PARALLEL_BOX_DEPTH = 3;

// Builds the range first .. first+count-1 of order into ranges (its
// children after it) and returns its index there. Each range reorders
// only its own part of order, so the halves of a range may be built at
// once, each into a table of its own, appended after the range with its
// indexes moved along.
static int BuildBoxRange(const std::vector<SplitBox> &faceboxes, std::vector<int> &order,
                         std::vector<BoxRange> &ranges, std::vector<std::pair<double, int>> &keys, int first,
                         int count, WorkerPool *pool, int depth)
{
    int r = (int)ranges.size();
    ranges.push_back(BoxRange());
    BoxRange range;
    range.first = first;
    range.count = count;
    range.child[0] = range.child[1] = -1;
    range.box = faceboxes[order[first]];
    for (int k = 1; k < count; k++)
        AddBox(range.box, faceboxes[order[first + k]]);
    if (count > BOX_RANGE_LEAF) {
        int axis = 0;
        for (int j = 1; j < 3; j++)
            if (range.box.hi[j] - range.box.lo[j] > range.box.hi[axis] - range.box.lo[axis])
                axis = j;
        // The faces whose middles lie before the middle of the range's box
        // go first. Any split of the range serves the count, which does not
        // depend on the order it meets the faces in; this one takes a single
        // pass. When it leaves less than an eighth on one side, halve at the
        // median instead, which keeps the tree shallow.
        double mid = range.box.lo[axis] + range.box.hi[axis];
        int *begin = order.data() + first, *end = begin + count;
        int *split = std::partition(begin, end, [&](int fi) {
            const SplitBox &b = faceboxes[fi];
            return b.lo[axis] + b.hi[axis] < mid;
        });
        int half = (int)(split - begin);
        if (half < count / 8 || count - half < count / 8) {
            // Finite boxes give middles that are no NaN, so that the order
            // is strict and weak.
            keys.resize(count);
            for (int k = 0; k < count; k++) {
                const SplitBox &b = faceboxes[order[first + k]];
                keys[k] = {b.lo[axis] + b.hi[axis], order[first + k]};
            }
            half = count / 2;
            std::nth_element(keys.begin(), keys.begin() + half, keys.end());
            for (int k = 0; k < count; k++)
                order[first + k] = keys[k].second;
        }
        int firsts[2] = {first, first + half}, counts[2] = {half, count - half};
        if (pool && PoolThreads(*pool) > 1 && depth < PARALLEL_BOX_DEPTH && count >= PARALLEL_BOX_FACES) {
            std::vector<BoxRange> halves[2];
            std::vector<std::pair<double, int>> halfkeys[2];
            RunParallel(*pool, 2, [&](int c, int) {
                BuildBoxRange(faceboxes, order, halves[c], halfkeys[c], firsts[c], counts[c], pool, depth + 1);
            });
            for (int c = 0; c < 2; c++) {
                int offset = (int)ranges.size();
                range.child[c] = offset;
                for (BoxRange q : halves[c]) {
                    if (q.child[0] >= 0) {
                        q.child[0] += offset;
                        q.child[1] += offset;
                    }
                    ranges.push_back(q);
                }
            }
        } else {
            for (int c = 0; c < 2; c++)
                range.child[c] = BuildBoxRange(faceboxes, order, ranges, keys, firsts[c], counts[c], pool, depth + 1);
        }
    }
    ranges[r] = range;
    return r;
}

// Puts the faces of the surfaces not on a node into the box tree, or among
// the loose ones; on the pool's threads when one is given.
static void BuildBoxTree(PlaneChoice &pc, WorkerPool *pool = nullptr)
{
    pc.order.clear();
    pc.loose.clear();
    pc.ranges.clear();
    for (int fi = 0; fi < (int)pc.faceboxes.size(); fi++) {
        const SplitBox &b = pc.faceboxes[fi];
        bool finite = b.usable;
        for (int j = 0; j < 3 && finite; j++)
            finite = std::isfinite(b.lo[j]) && std::isfinite(b.hi[j]);
        if (finite)
            pc.order.push_back(fi);
        else
            pc.loose.push_back(fi);
    }
    if (!pc.order.empty())
        BuildBoxRange(pc.faceboxes, pc.order, pc.ranges, pc.keys, 0, (int)pc.order.size(), pool, 0);
}

static void ResetScratch(const PlaneChoice &pc, ChoiceScratch &sc)
{
    sc.mark.assign(pc.list.size(), 0);
    sc.cut.resize(pc.list.size());
}

// Counts the faces of the surfaces other than candidate ci that its plane
// cuts, through the box tree, in any order (see above), giving up once the
// count shows the candidate cannot beat `limit`: a plane that is not axial
// when the cut faces reach it, an axial one when those outside the latest
// surface with one do. True when it ran to the end; total and partial are
// then the two counts.
static bool CountTreeCuts(const PlaneChoice &pc, ChoiceScratch &sc, int ci, const struct plane *plane, bool axial,
                          double limit, int &total, int &partial)
{
    const std::vector<SplitBox> &faceboxes = pc.faceboxes;
    total = 0;
    int last = -1;
    int stamp = ci + 1;
    bool going = true;
    auto add = [&](int fi) {
        int oi = pc.owner[fi];
        if (oi == ci || BoxNotCut(faceboxes[fi], plane) || FaceSide(pc.facelist[fi], plane) != 2)
            return true;
        total++;
        if (sc.mark[oi] != stamp) {
            sc.mark[oi] = stamp;
            sc.cut[oi] = 0;
        }
        sc.cut[oi]++;
        if (oi > last)
            last = oi;
        return (axial ? total - sc.cut[last] : total) < limit;
    };
    for (size_t k = 0; k < pc.loose.size() && going; k++)
        going = add(pc.loose[k]);
    std::vector<int> &stack = sc.stack;
    stack.clear();
    if (!pc.ranges.empty())
        stack.push_back(0);
    while (going && !stack.empty()) {
        const BoxRange &r = pc.ranges[stack.back()];
        stack.pop_back();
        if (BoxNotCut(r.box, plane))
            continue;
        if (r.child[0] < 0) {
            for (int k = 0; k < r.count && going; k++)
                going = add(pc.order[r.first + k]);
        } else {
            stack.push_back(r.child[1]);
            stack.push_back(r.child[0]);
        }
    }
    partial = last < 0 ? 0 : total - sc.cut[last];
    return going;
}

// The box tree pays for itself on long lists only.
constexpr int LONG_LIST = 256;
// Lists this long are counted on several threads when there are.
constexpr int PARALLEL_LIST = 256;

// The end of a candidate's turn in the list walk, with its count (no more
// than the best): true, and the best count and distribution updated, when
// it is kept. A plane that is not axial must cut fewer faces than the
// best; an axial one as few, on a tie with no larger distribution.
static bool KeepsCandidate(const struct plane *plane, double splits, const vec3 mins, const vec3 maxs,
                           double &bestsplits, double &bestdistribution)
{
    if (plane->type >= 3) {
        if (splits == bestsplits)
            return false;
    } else {
        double distribution = AxialDistribution(plane, mins, maxs);
        if (distribution > bestdistribution && splits == bestsplits)
            return false;
        bestdistribution = distribution;
    }
    bestsplits = splits;
    return true;
}

// ----------------------------------------------------------------------
// Counting on several threads
//
// With B(i) the best count when the list walk comes to candidate i, and
// T(j) the cut faces of candidate j, B(i) is the lowest of the start value
// and T(j) over the candidates j before i: a candidate that does not give
// up leaves the best count at min(T, B) whether it is kept or not, and one
// that gives up has T >= B (an axial one gives up when the cut faces
// outside its latest surface, a part of T, reach B). So a count of
// candidate i may give up at any limit L >= B(i), such as the lowest
// T(j) known, of candidates j before i, when it starts: one that gives up
// at L gives up at B(i) too, and one that runs to the end has its exact
// counts, from which the walk that follows, in list order, decides as the
// single walk does. A count gives up only at a cut face, when the faces
// counted reach B (not axial) or those outside the latest surface do
// (axial), and those numbers only grow: so a candidate with no cut face
// goes on, one with some gives up exactly when their final numbers reach
// B, and an axial one that goes on has the count min(T, B).
// ----------------------------------------------------------------------

static struct surface *ChooseInParallel(const struct plane *planes, PlaneChoice &pc, WorkerPool &pool,
                                        const vec3 mins, const vec3 maxs)
{
    const std::vector<SurfaceBoxes> &list = pc.list;
    int n = (int)list.size();
    BuildBoxTree(pc, &pool);
    int threads = PoolThreads(pool);
    pc.workers.resize((size_t)threads);
    for (ChoiceScratch &sc : pc.workers)
        ResetScratch(pc, sc);
    pc.counts.resize((size_t)n);

    // Runs of candidates in list order; each publishes the lowest complete
    // count it has found so far, a limit for the runs after it.
    int runs = std::min(n, 16 * threads);
    int runlength = (n + runs - 1) / runs;
    runs = (n + runlength - 1) / runlength;
    std::vector<std::atomic<int>> lowest((size_t)runs);
    for (std::atomic<int> &l : lowest)
        l.store(INT_MAX, std::memory_order_relaxed);
    RunParallel(pool, runs, [&](int run, int worker) {
        ChoiceScratch &sc = pc.workers[(size_t)worker];
        int first = run * runlength, end = std::min(n, first + runlength);
        int mine = INT_MAX;
        for (int ci = first; ci < end; ci++) {
            CandidateCount &count = pc.counts[(size_t)ci];
            count.complete = false;
            if (list[ci].onnode)
                continue;
            int known = mine;
            for (int r = 0; r < run; r++)
                known = std::min(known, lowest[(size_t)r].load(std::memory_order_relaxed));
            double limit = known < BESTSPLITS_START ? (double)known : BESTSPLITS_START;
            const struct plane *plane = &planes[list[ci].surf->planenum];
            bool axial = plane->type < 3;
            if (!axial && limit <= 0)
                continue;
            count.complete = CountTreeCuts(pc, sc, ci, plane, axial, limit, count.total, count.partial);
            if (count.complete && count.total < mine) {
                mine = count.total;
                lowest[(size_t)run].store(mine, std::memory_order_relaxed);
            }
        }
    });

    double bestsplits = BESTSPLITS_START;
    double bestdistribution = BESTDIST_START;
    struct surface *bestsurface = nullptr;
    for (int ci = 0; ci < n; ci++) {
        if (list[ci].onnode)
            continue;
        struct surface *p = list[ci].surf;
        const struct plane *plane = &planes[p->planenum];
        bool axial = plane->type < 3;
        if (!axial && bestsplits <= 0)
            continue;
        const CandidateCount &count = pc.counts[(size_t)ci];
        // Given up at a limit no lower than the best count: given up here.
        // A count gives up only on meeting a cut face.
        if (!count.complete || (count.total > 0 && (axial ? count.partial : count.total) >= bestsplits))
            continue;
        double splits = count.total < bestsplits ? (double)count.total : bestsplits;
        if (KeepsCandidate(plane, splits, mins, maxs, bestsplits, bestdistribution))
            bestsurface = p;
    }
    return bestsurface;
}

static struct surface *ChoosePlaneWith(const struct plane *planes, PlaneChoice &pc, struct surface *surfaces,
                                       const vec3 mins, const vec3 maxs, WorkerPool *pool)
{
    double bestsplits = BESTSPLITS_START;
    double bestdistribution = BESTDIST_START;
    struct surface *bestsurface = nullptr;

    // The list's surfaces in order with the boxes of their faces.
    std::vector<SurfaceBoxes> &list = pc.list;
    std::vector<SplitBox> &faceboxes = pc.faceboxes;
    std::vector<struct face *> &facelist = pc.facelist;
    list.clear();
    faceboxes.clear();
    facelist.clear();
    pc.owner.clear();
    for (struct surface *s = surfaces; s; s = s->next) {
        SurfaceBoxes sb;
        sb.surf = s;
        sb.onnode = s->onnode;
        sb.firstface = (int)facelist.size();
        sb.box.usable = true;
        for (int j = 0; j < 3; j++) {
            sb.box.lo[j] = BOUNDS_START;
            sb.box.hi[j] = -BOUNDS_START;
        }
        if (!s->onnode) {
            for (struct face *f = s->faces; f; f = f->next) {
                SplitBox fb;
                BoxOfFace(f, fb);
                AddBox(sb.box, fb);
                faceboxes.push_back(fb);
                facelist.push_back(f);
                pc.owner.push_back((int)list.size());
            }
        }
        sb.numfaces = (int)facelist.size() - sb.firstface;
        list.push_back(sb);
    }

    bool longlist = list.size() >= (size_t)LONG_LIST;
    bool boxtree = false;
    if (longlist && pool && PoolThreads(*pool) > 1 && list.size() >= (size_t)PARALLEL_LIST)
        return ChooseInParallel(planes, pc, *pool, mins, maxs);

    for (int ci = 0; ci < (int)list.size(); ci++) {
        const SurfaceBoxes &cand = list[ci];
        struct surface *p = cand.surf;
        if (cand.onnode)
            continue;
        const struct plane *plane = &planes[p->planenum];
        bool axial = plane->type < 3;

        // A plane that is not axial must cut fewer faces than the best
        // one, which none can when that cuts none.
        if (!axial && bestsplits <= 0)
            continue;

        // The faces of another surface this plane would cut, counted up to
        // limit.
        auto cutfaces = [&](int oi, double limit) {
            const SurfaceBoxes &other = list[oi];
            int c = 0;
            if (oi == ci || other.onnode || BoxNotCut(other.box, plane))
                return c;
            // A surface of one face has that face's box: BoxOfFace and
            // AddBox into the start box give the same corners and flag.
            for (int k = 0; k < other.numfaces; k++) {
                int fi = other.firstface + k;
                if (other.numfaces > 1 && BoxNotCut(faceboxes[fi], plane))
                    continue;
                if (FaceSide(facelist[fi], plane) == 2) {
                    c++;
                    if (c >= limit)
                        break;
                }
            }
            return c;
        };

        int splits = 0;
        if (!longlist) {
            // Count the faces of the other surfaces in list order, giving
            // up as soon as the candidate cannot beat the best one.
            for (int oi = 0; oi < (int)list.size(); oi++) {
                if (splits < bestsplits) {
                    splits += cutfaces(oi, bestsplits - splits);
                    if (!axial && splits >= bestsplits)
                        break;
                } else if (cutfaces(oi, 1)) {
                    splits++;
                    break;
                }
            }
        } else {
            if (!boxtree) {
                BuildBoxTree(pc);
                ResetScratch(pc, pc.scratch);
                boxtree = true;
            }
            int total, partial;
            if (!CountTreeCuts(pc, pc.scratch, ci, plane, axial, bestsplits, total, partial))
                continue;
            splits = total;
            if (splits > bestsplits)
                splits = (int)bestsplits;
        }

        if (splits > bestsplits)
            continue;

        if (KeepsCandidate(plane, splits, mins, maxs, bestsplits, bestdistribution))
            bestsurface = p;
    }

    return bestsurface;
}

struct surface *ChoosePlaneFromList(const struct plane *planes, struct surface *surfaces, const vec3 mins,
                                    const vec3 maxs, WorkerPool *pool)
{
    PlaneChoice pc;
    return ChoosePlaneWith(planes, pc, surfaces, mins, maxs, pool);
}

static struct surface *SelectPartitionWith(const Hull &h, PlaneChoice &pc, struct surface *surfaces)
{
    // One walk of the list counts the candidates and takes the bounds of
    // all surfaces (used only when there are two candidates or more).
    int count = 0;
    struct surface *bestsurface = nullptr;
    vec3 mins, maxs;
    for (int i = 0; i < 3; i++) {
        mins[i] = BOUNDS_START;
        maxs[i] = -BOUNDS_START;
    }
    for (struct surface *p = surfaces; p; p = p->next) {
        if (!p->onnode) {
            count++;
            bestsurface = p;
        }
        for (int j = 0; j < 3; j++) {
            if (p->mins[j] < mins[j])
                mins[j] = p->mins[j];
            if (p->maxs[j] > maxs[j])
                maxs[j] = p->maxs[j];
        }
    }

    if (count == 0)
        return nullptr;
    if (count == 1)
        return bestsurface;

    const struct plane *planes = h.run->planes.table.get();
    if (h.tree.usemidsplit)
        return ChooseMidPlaneFromList(planes, surfaces, mins, maxs);
    return ChoosePlaneWith(planes, pc, surfaces, mins, maxs, h.pool);
}

struct surface *SelectPartition(const Hull &h, struct surface *surfaces)
{
    PlaneChoice pc;
    return SelectPartitionWith(h, pc, surfaces);
}

// ======================================================================
// Tree construction
// ======================================================================

// True when no point of the face lies more than ON_EPSILON on the other side
// of the plane than `side` (0 front, 1 back). The distance is the one
// SplitFace measures, so a face that passes for the front is one SplitFace
// leaves whole and in front (or wholly on the plane).
static bool FaceWithinSide(const struct face *f, const struct plane *split, int side)
{
    for (int i = 0; i < f->numpoints; i++) {
        double d = DotProduct(f->pts[i], split->normal) - split->dist;
        if (side == 0 ? d < -ON_EPSILON : d > ON_EPSILON)
            return false;
    }
    return true;
}

// The surface keeps what lies in front in `in` and gets a new surface for
// what lies behind, with bounds measured again, when both sides received
// faces; otherwise it goes whole, with its face list replaced, to the one
// side that did.
static void SurfaceOfPieces(struct surface *in, struct face *frontlist, struct face *backlist,
                            struct surface **front, struct surface **back)
{
    if (!frontlist) {
        in->faces = backlist;
        *front = nullptr;
        *back = in;
        return;
    }
    if (!backlist) {
        in->faces = frontlist;
        *front = in;
        *back = nullptr;
        return;
    }

    struct surface *newsurf = AllocSurface(RecordSetOf(in));
    *newsurf = *in;
    newsurf->faces = backlist;
    *back = newsurf;

    in->faces = frontlist;
    *front = in;

    CalcSurfaceInfo(newsurf);
    CalcSurfaceInfo(in);
}

// What SplitFace does with every face of a surface not yet on a node, told
// by the surface's bounds: 1 when no point of its faces can lie more than
// 0.01 in front of the partition, so that each face goes whole to the back;
// 0 when every point can only lie more than 0.01 in front, so that each
// face with a point in front goes whole to the front; -1 when the bounds do
// not tell.
//
// SplitFace measures d = x*nx + y*ny + z*nz - dist and looks for a point
// with d > 0.01 and one with d < -0.01. The bounds of such a surface
// (CalcSurfaceInfo, measured again whenever its faces are divided between
// both sides; faces merged before the tree or given whole to one side keep
// their points) hold every point of its faces whose coordinates are
// numbers. Only the faces of a partition are subdivided, on its node, and
// that surface, with its parts, is on the node from then on. A point with a
// coordinate that is not a number has d NaN, on neither side. The corner
// test and its margin are those of the split counting boxes above: "largest
// corner value <= 0.01 - margin" proves that no point has d > 0.01, and
// "smallest corner value >= 0.01 + margin" that every point that is a
// number has d > 0.01. Bounds with an infinite coordinate give a corner
// value or a margin that is infinite or NaN, and prove nothing.
static int SurfaceBoundsSide(const struct surface *s, const struct plane *split)
{
    double dmin, dmax;
    double margin = BoxPlaneRange(s->mins, s->maxs, split, &dmin, &dmax) * 1e-14;
    if (dmax <= ON_EPSILON - margin)
        return 1;
    if (dmin >= ON_EPSILON + margin)
        return 0;
    return -1;
}

// Splits each face of the surface by the partition and gives the pieces to
// the two sides. With byfacing, a face lying wholly on the partition goes
// down the side it faces instead of being split.
static void DivideFaces(struct surface *in, const struct plane *split, bool byfacing, struct surface **front,
                        struct surface **back)
{
    // When the bounds tell the side, a face is given to it as SplitFace
    // would give it: whole to the back, or whole to the front when its
    // first point lies in front by SplitFace's own measure (a face without
    // one, or freed, still goes to SplitFace).
    int boundsside = byfacing || in->onnode ? -1 : SurfaceBoundsSide(in, split);
    struct face *frontlist = nullptr;
    struct face *backlist = nullptr;
    struct face *next;
    for (struct face *facet = in->faces; facet; facet = next) {
        next = facet->next;
        struct face *frontfrag = nullptr, *backfrag = nullptr;
        if (byfacing && FaceWithinSide(facet, split, 0) && FaceWithinSide(facet, split, 1)) {
            if (facet->planeside)
                backfrag = facet;
            else
                frontfrag = facet;
        } else if (boundsside == 1 && facet->numpoints >= 0) {
            backfrag = facet;
        } else if (boundsside == 0 && facet->numpoints > 0 &&
                   DotProduct(facet->pts[0], split->normal) - split->dist > ON_EPSILON) {
            frontfrag = facet;
        } else {
            SplitFace(facet, split, &frontfrag, &backfrag);
        }
        if (frontfrag) {
            frontfrag->next = frontlist;
            frontlist = frontfrag;
        }
        if (backfrag) {
            backfrag->next = backlist;
            backlist = backfrag;
        }
    }
    SurfaceOfPieces(in, frontlist, backlist, front, back);
}

// A surface whose plane is parallel to the partition within the normal
// tolerance of VectorCompare, but which does not lie on the side its
// distance (or, at the same distance, its faces' facing) would send it to:
// the two planes cross inside the node. Each face is split like the faces
// of any crossing surface, except that a face lying wholly on the partition
// goes down the side it faces, as the faces of the partition's own surface
// do: what lies in front of such a face is the front child's space. The
// surface keeps its onnode flag; it does not lie on this node.
static void DivideAcrossParallel(struct surface *in, const struct plane *split, struct surface **front,
                                 struct surface **back)
{
    DivideFaces(in, split, true, front, back);
}

// VectorCompare, here where every surface of every node is divided: the
// same tests, without a call into another file.
static inline bool NearNormals(const vec3 a, const vec3 b)
{
    for (int i = 0; i < 3; i++)
        if (fabs(a[i] - b[i]) > EQUAL_EPSILON)
            return false;
    return true;
}

void DividePlane(const struct plane *planes, struct surface *in, const struct plane *split, struct surface **front,
                 struct surface **back)
{
    const struct plane *inplane = &planes[in->planenum];

    if (NearNormals(inplane->normal, split->normal)) {
        if (inplane->dist == split->dist) {
            // Another plane at the same distance counts as the partition only
            // where every face lies on the side it faces.
            if (inplane != split) {
                for (struct face *f = in->faces; f; f = f->next) {
                    if (!FaceWithinSide(f, split, f->planeside ? 1 : 0)) {
                        DivideAcrossParallel(in, split, front, back);
                        return;
                    }
                }
            }

            // On the partition plane: faces go down the side they face, and
            // neither part is a candidate again.
            struct surface *newsurf = AllocSurface(RecordSetOf(in));
            *newsurf = *in;

            struct face *facet = in->faces;
            in->faces = nullptr;
            newsurf->faces = nullptr;
            in->onnode = 1;
            newsurf->onnode = 1;

            struct face *next;
            for (struct face *f = facet; f; f = next) {
                next = f->next;
                if (f->planeside) {
                    f->next = newsurf->faces;
                    newsurf->faces = f;
                } else {
                    f->next = in->faces;
                    in->faces = f;
                }
            }

            // A part that received no faces goes nowhere; release it.
            if (in->faces) {
                *front = in;
            } else {
                *front = nullptr;
                FreeSurface(in);
            }
            if (newsurf->faces) {
                *back = newsurf;
            } else {
                *back = nullptr;
                FreeSurface(newsurf);
            }
            return;
        }

        // A parallel plane goes whole to the side its distance gives, when
        // all of it lies there.
        int side = inplane->dist > split->dist ? 0 : 1;
        for (struct face *f = in->faces; f; f = f->next) {
            if (!FaceWithinSide(f, split, side)) {
                DivideAcrossParallel(in, split, front, back);
                return;
            }
        }
        if (side == 0) {
            *front = in;
            *back = nullptr;
        } else {
            *front = nullptr;
            *back = in;
        }
        return;
    }

    DivideFaces(in, split, false, front, back);
}

void DivideNodeBounds(struct node *node, const struct plane *split)
{
    VectorCopy(node->mins, node->children[0]->mins);
    VectorCopy(node->mins, node->children[1]->mins);
    VectorCopy(node->maxs, node->children[0]->maxs);
    VectorCopy(node->maxs, node->children[1]->maxs);

    if (split->type < 3) {
        node->children[1]->maxs[split->type] = split->dist;
        node->children[0]->mins[split->type] = split->dist;
    }
}

// ----------------------------------------------------------------------
// Tree construction on several threads
//
// The two subtrees of a node share nothing: each is built from its own
// surface list, into its own nodes, and the counters are sums. A large
// back subtree is therefore handed to another thread while this one goes
// on with the front, and the tree is the same whichever thread builds
// which part. The single-threaded build meets a node's own errors before
// those of its children and those of the front subtree before the back
// one, so of the errors met by the threads the one reported is the first
// in that order: the one at the smallest path (0 front, 1 back) from the
// root, an ancestor's path counting as smaller than its descendants'.
// ----------------------------------------------------------------------

struct BspRun;

// A leaf given one of several contents, at its path in the tree.
struct MixedLeaf {
    std::vector<uint8_t> path;
    std::string line;
};

// Per thread: the counters of what it built, where it is, and the leaves
// of several contents it met.
struct BspWork {
    int splitnodes = 0, c_solid = 0, c_empty = 0, c_water = 0, leaffaces = 0, nodefaces = 0;
    BspRun *run = nullptr;       // null when building alone
    std::vector<uint8_t> path;   // of the node being built
    std::vector<MixedLeaf> mixed;
    std::vector<int> splits;     // the planes of the nodes on the path, root first
    const struct brush *solids = nullptr;   // the brushes the surfaces were cut from
    bool holdopen = false;       // list, not close, leaves opened only by small faces
    std::vector<struct node *> held;
    const Hull *hull = nullptr;  // the hull whose tree is built
    PlaneChoice choice;          // buffers of the partition choice
};

struct BspTask {
    struct surface *surfaces;
    struct node *node;
    std::vector<uint8_t> path;
    std::vector<int> splits;
};

struct BspRun {
    std::mutex lock;
    std::deque<BspTask> tasks;   // [i] the subtree of the loop's item i
    GrowingLoop loop;
    bool failed = false;
    bool stopped = false;   // the hull's build was asked to stop
    std::vector<uint8_t> errorpath;
    std::string error;
    int counts[6] = {0, 0, 0, 0, 0, 0};
    std::vector<MixedLeaf> mixed;
    const struct brush *solids = nullptr;
    bool holdopen = false;
    std::vector<struct node *> held;
    const Hull *hull = nullptr;
};

constexpr int BSP_TASK_SURFACES = 48;   // a back list this long gets a task

static struct face *LinkNodeFacesOf(BspWork &w, struct surface *surface)
{
    // Subdivide in place; pieces made by one step are visited by the next.
    struct face **prevptr = &surface->faces;
    while (*prevptr) {
        SubdivideFace(*w.hull, *prevptr, prevptr);
        prevptr = &(*prevptr)->next;
    }

    struct face *list = nullptr;
    for (struct face *f = surface->faces; f; f = f->next) {
        w.nodefaces++;
        struct face *newf = CopyFace(f);
        f->original = newf;
        newf->next = list;
        list = newf;
    }
    return list;
}

// The contents a leaf takes when its faces front on several, strongest
// first, with their names for the warning.
static const struct {
    int contents;
    const char *name;
} leafpriority[] = {
    {CONTENTS_SOLID, "solid"}, {CONTENTS_SKY, "sky"},     {CONTENTS_LAVA, "lava"},
    {CONTENTS_SLIME, "slime"}, {CONTENTS_WATER, "water"}, {CONTENTS_EMPTY, "empty"},
};

// Gives a leaf reached by faces of several front contents the strongest of
// them, and notes the leaf. A leaf can keep faces of two volumes when the
// planes that should part them do not split it: a plane registered twice
// facing opposite ways, or slivers between near-coplanar planes.
static void ResolveMixedLeaf(BspWork &w, struct node *leafnode, unsigned found)
{
    std::vector<const char *> names;
    for (const auto &p : leafpriority) {
        if (!(found & (1u << -p.contents)))
            continue;
        if (names.empty())
            leafnode->contents = p.contents;
        names.push_back(p.name);
    }
    std::string list;
    for (size_t i = 0; i < names.size(); i++) {
        if (i)
            list += i + 1 == names.size() ? " and " : ", ";
        list += names[i];
    }
    // Adding 0 prints a zero coordinate as 0, not -0.
    char line[320];
    snprintf(line, sizeof(line), "leaf (%g %g %g) - (%g %g %g) has faces of %s: made %s", leafnode->mins[0] + 0.0,
             leafnode->mins[1] + 0.0, leafnode->mins[2] + 0.0, leafnode->maxs[0] + 0.0, leafnode->maxs[1] + 0.0,
             leafnode->maxs[2] + 0.0, list.c_str(), names[0]);
    w.mixed.push_back(MixedLeaf{w.path, line});
}

// ----------------------------------------------------------------------
// Leaves opened by faces too small to bound them
//
// A leaf takes its contents from the faces that reach it. A split keeps
// the points within ON_EPSILON of its plane in both pieces, so a piece may
// reach that far beyond the plane, and a face lying within ON_EPSILON of
// a plane goes whole to one side of it. The faces left over where several
// nearly meeting planes cross are thus sent by those tolerances rather
// than by where they lie: a crumb of a face, or a fragment lying along the
// edge where its own plane meets another plane of the leaf, can land in a
// large leaf inside a brush and open all of it, while the faces that
// would have parted it from the crumb's real neighbourhood went down other
// branches (or were removed with the outside). Such a leaf is solid when
// it is thick and its middle lies inside a solid brush of the set. A thin
// leaf (a sliver between planes that nearly meet) and a leaf reached by a
// face of some size keep the contents their faces give them.
// ----------------------------------------------------------------------

// A face with an edge that has every point within this of its line is too
// small to bound a thick leaf.
constexpr double SMALL_FACE_WIDTH = 1.0;
// A leaf is thick when the mean of its corners lies at least this far
// inside every plane that bounds it.
constexpr double THICK_LEAF = 1.0;
constexpr int PLANE_NOT_AXIAL = 3;   // a plane type tested through its normal

// Whether the convex face has an edge with every point within
// SMALL_FACE_WIDTH of its line.
static bool FaceIsNarrow(const struct plane *planes, const struct face *f)
{
    if (f->numpoints < 3)
        return true;
    const double *n = planes[f->planenum].normal;
    for (int i = 0; i < f->numpoints; i++) {
        const double *a = f->pts[i];
        const double *b = f->pts[(i + 1) % f->numpoints];
        vec3 edge, across;
        VectorSubtract(b, a, edge);
        CrossProduct(edge, n, across);
        double len = VectorLength(across);
        if (len < ON_EPSILON)
            continue;   // too short to give a direction
        double widest = 0;
        for (int j = 0; j < f->numpoints; j++) {
            vec3 v;
            VectorSubtract(f->pts[j], a, v);
            widest = std::max(widest, std::fabs(DotProduct(v, across)) / len);
        }
        if (widest <= SMALL_FACE_WIDTH)
            return true;
    }
    return false;
}

// Whether the face is narrow, or lies within ON_EPSILON of a plane of the
// leaf that crosses its own.
static bool FaceTooSmallToBound(const BspWork &w, const struct face *f)
{
    const struct plane *planes = w.hull->run->planes.table.get();
    if (FaceIsNarrow(planes, f))
        return true;
    const struct plane *own = &planes[f->planenum];
    for (int planenum : w.splits) {
        const struct plane *p = &planes[planenum];
        if (planenum != f->planenum && !VectorCompare(p->normal, own->normal) && PointsOnPlane(f->pts, f->numpoints, p))
            return true;
    }
    return false;
}

// The planes bounding the leaf, each facing into it: the node planes on
// its path and the sides of its box.
static std::vector<struct plane> LeafBounds(const BspWork &w, const struct node *leafnode)
{
    std::vector<struct plane> bounds;
    const struct plane *planes = w.hull->run->planes.table.get();
    for (size_t i = 0; i < w.splits.size(); i++) {
        struct plane p = planes[w.splits[i]];
        if (w.path[i]) {
            VectorSubtract(vec3_origin, p.normal, p.normal);
            p.dist = -p.dist;
            p.type = PLANE_NOT_AXIAL;
        }
        bounds.push_back(p);
    }
    for (int axis = 0; axis < 3; axis++) {
        struct plane lo = {{0, 0, 0}, leafnode->mins[axis], PLANE_NOT_AXIAL};
        lo.normal[axis] = 1;
        struct plane hi = {{0, 0, 0}, -leafnode->maxs[axis], PLANE_NOT_AXIAL};
        hi.normal[axis] = -1;
        bounds.push_back(lo);
        bounds.push_back(hi);
    }
    return bounds;
}

// Whether the leaf is thick: the polygons of its sides are cut from each
// bounding plane, and the mean of their corners, mid, is tested against
// all.
static bool LeafIsThick(const BspWork &w, const struct node *leafnode, vec3 mid)
{
    std::vector<struct plane> bounds = LeafBounds(w, leafnode);
    vec3 sum = {0, 0, 0};
    int corners = 0;
    for (size_t i = 0; i < bounds.size(); i++) {
        struct plane out = bounds[i];
        VectorSubtract(vec3_origin, out.normal, out.normal);
        out.dist = -out.dist;
        struct winding *wd = BaseWindingForPlane(&out, LARGE_WINDING_SIZE);
        // A side lying on another bound (a node plane that is also a side
        // of the box) is kept by it.
        for (size_t j = 0; j < bounds.size() && wd; j++)
            if (j != i)
                wd = ClipWinding(wd, &bounds[j], true);
        if (!wd)
            continue;
        for (int k = 0; k < wd->numpoints; k++)
            VectorAdd(sum, wd->points[k], sum);
        corners += wd->numpoints;
        FreeWinding(wd);
    }
    if (!corners)
        return false;
    VectorScale(sum, 1.0 / corners, mid);
    for (const struct plane &p : bounds)
        if (DotProduct(mid, p.normal) - p.dist < THICK_LEAF)
            return false;
    return true;
}

// Whether the point lies more than ON_EPSILON behind every side of a
// solid brush of the list.
static bool InSolidBrush(const struct plane *planes, const struct brush *list, const vec3 p)
{
    for (const struct brush *b = list; b; b = b->next) {
        if (b->contents != CONTENTS_SOLID)
            continue;
        if (p[0] < b->mins[0] || p[0] > b->maxs[0] || p[1] < b->mins[1] || p[1] > b->maxs[1] || p[2] < b->mins[2] ||
            p[2] > b->maxs[2])
            continue;
        bool inside = b->faces != nullptr;
        for (const struct face *f = b->faces; f && inside; f = f->next) {
            const struct plane *pl = &planes[f->planenum];
            double d = DotProduct(p, pl->normal) - pl->dist;
            if (f->planeside)
                d = -d;
            inside = d < -ON_EPSILON;
        }
        if (inside)
            return true;
    }
    return false;
}

// Whether a leaf that its faces make open is solid after all: each of its
// faces is too small to bound it, and it is thick with its middle inside
// a solid brush.
static bool OpenOnlyBySmallFaces(const BspWork &w, struct surface *planelist, const struct node *leafnode)
{
    if (!w.solids)
        return false;

    for (struct surface *surf = planelist; surf; surf = surf->next)
        for (struct face *f = surf->faces; f; f = f->next)
            if (!FaceTooSmallToBound(w, f))
                return false;
    vec3 mid;
    return LeafIsThick(w, leafnode, mid) && InSolidBrush(w.hull->run->planes.table.get(), w.solids, mid);
}

static void LinkConvexFacesOf(BspWork &w, struct surface *planelist, struct node *leafnode)
{
    leafnode->faces = nullptr;
    leafnode->contents = 0;
    leafnode->planenum = -1;

    int count = 0;
    unsigned found = 0;   // bit -c for each front contents c met
    bool mixed = false, badcontents = false;
    for (struct surface *surf = planelist; surf; surf = surf->next) {
        for (struct face *f = surf->faces; f; f = f->next) {
            count++;
            int c = f->contents[0];
            if (c <= CONTENTS_EMPTY && c >= CONTENTS_SKY)
                found |= 1u << -c;
            else
                badcontents = true;
            if (!leafnode->contents)
                leafnode->contents = c;
            else if (leafnode->contents != c)
                mixed = true;
        }
    }
    if (mixed) {
        if (badcontents)
            Error("Mixed face contents in leafnode");
        ResolveMixedLeaf(w, leafnode, found);
    }

    if (!leafnode->contents)
        leafnode->contents = CONTENTS_SOLID;
    else if (leafnode->contents != CONTENTS_SOLID && OpenOnlyBySmallFaces(w, planelist, leafnode)) {
        if (w.holdopen)
            w.held.push_back(leafnode);
        else
            leafnode->contents = CONTENTS_SOLID;
    }

    switch (leafnode->contents) {
    case CONTENTS_EMPTY:
        w.c_empty++;
        break;
    case CONTENTS_SOLID:
        w.c_solid++;
        break;
    case CONTENTS_WATER:
    case CONTENTS_SLIME:
    case CONTENTS_LAVA:
    case CONTENTS_SKY:
        w.c_water++;
        break;
    default:
        Error("LinkConvexFaces: bad contents number");
    }
    w.leaffaces += count;

    leafnode->markfaces = (struct face **)AllocRecordIn(RecordSetOf(leafnode), sizeof(struct face *) * (count + 1));
    int i = 0;
    struct surface *nextsurf;
    for (struct surface *surf = planelist; surf; surf = nextsurf) {
        nextsurf = surf->next;
        struct face *next;
        for (struct face *f = surf->faces; f; f = next) {
            next = f->next;
            leafnode->markfaces[i++] = f->original;
            FreeFace(f);
        }
        FreeSurface(surf);
    }
    leafnode->markfaces[i] = nullptr;
}

static void PartitionSurfacesOf(BspWork &w, struct surface *surfaces, struct node *node)
{
    StopIfAsked(*w.hull);
    struct surface *split = SelectPartitionWith(*w.hull, w.choice, surfaces);
    if (!split) {
        node->planenum = -1;
        LinkConvexFacesOf(w, surfaces, node);
        return;
    }

    w.splitnodes++;
    node->faces = LinkNodeFacesOf(w, split);
    node->children[0] = AllocNode(RecordSetOf(node));
    node->children[1] = AllocNode(RecordSetOf(node));
    node->planenum = split->planenum;

    const struct plane *planes = w.hull->run->planes.table.get();
    const struct plane *splitplane = &planes[split->planenum];
    DivideNodeBounds(node, splitplane);

    // Each child list comes out in the reverse of this list's order.
    struct surface *frontlist = nullptr;
    struct surface *backlist = nullptr;
    int backcount = 0;
    struct surface *next;
    for (struct surface *p = surfaces; p; p = next) {
        next = p->next;
        struct surface *frontfrag, *backfrag;
        DividePlane(planes, p, splitplane, &frontfrag, &backfrag);
        if (frontfrag) {
            if (!frontfrag->faces)
                Error("surface with no faces");
            frontfrag->next = frontlist;
            frontlist = frontfrag;
        }
        if (backfrag) {
            if (!backfrag->faces)
                Error("surface with no faces");
            backfrag->next = backlist;
            backlist = backfrag;
            backcount++;
        }
    }

    if (w.run && backcount >= BSP_TASK_SURFACES) {
        BspTask t;
        t.surfaces = backlist;
        t.node = node->children[1];
        t.path = w.path;
        t.path.push_back(1);
        t.splits = w.splits;
        t.splits.push_back(node->planenum);
        std::lock_guard<std::mutex> g(w.run->lock);
        w.run->tasks.push_back(std::move(t));
        AddItem(w.run->loop);
        backlist = nullptr;
    }

    w.path.push_back(0);
    w.splits.push_back(node->planenum);
    PartitionSurfacesOf(w, frontlist, node->children[0]);
    w.path.pop_back();
    if (backlist || !w.run || backcount < BSP_TASK_SURFACES) {
        w.path.push_back(1);
        PartitionSurfacesOf(w, backlist, node->children[1]);
        w.path.pop_back();
    }
    w.splits.pop_back();
}

// True when path a comes before path b in the single-threaded build.
static bool EarlierPath(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

static void AddCounts(BspRun &run, BspWork &w)
{
    run.counts[0] += w.splitnodes;
    run.counts[1] += w.c_solid;
    run.counts[2] += w.c_empty;
    run.counts[3] += w.c_water;
    run.counts[4] += w.leaffaces;
    run.counts[5] += w.nodefaces;
    for (MixedLeaf &m : w.mixed)
        run.mixed.push_back(std::move(m));
    run.held.insert(run.held.end(), w.held.begin(), w.held.end());
}

// Builds subtree `item` of the run; the subtrees it hands out become
// further items.
static void BuildTask(BspRun &run, int item)
{
    std::unique_lock<std::mutex> held(run.lock);
    BspTask t = std::move(run.tasks[(size_t)item]);
    held.unlock();

    BspWork w = {0, 0, 0, 0, 0, 0, &run, t.path, {}, t.splits, run.solids, run.holdopen, {}, run.hull, {}};
    std::string message;
    bool failed = false;
    bool stopped = false;
    try {
        PartitionSurfacesOf(w, t.surfaces, t.node);
    } catch (const fatalerror &e) {
        failed = true;
        message = e.message;
    } catch (const HullStopped &) {
        stopped = true;
    }

    held.lock();
    if (stopped)
        run.stopped = true;
    AddCounts(run, w);
    if (failed && (!run.failed || EarlierPath(w.path, run.errorpath))) {
        run.failed = true;
        run.errorpath = w.path;
        run.error = message;
    }
}

static void BuildTree(BspWork &total, struct surface *surfaces, struct node *node)
{
    int count = 0;
    for (struct surface *s = surfaces; s && count < 2 * BSP_TASK_SURFACES; s = s->next)
        count++;
    if (HullThreads(*total.hull) <= 1 || count < 2 * BSP_TASK_SURFACES) {
        // Alone, or too small a tree to share.
        PartitionSurfacesOf(total, surfaces, node);
        return;
    }

    BspRun run;
    run.solids = total.solids;
    run.holdopen = total.holdopen;
    run.hull = total.hull;
    run.tasks.push_back(BspTask{surfaces, node, {}, {}});
    run.loop.pool = total.hull->pool;
    // Every thread of the pool may take the subtrees handed out; one that
    // finds none left goes back to the pool's other work.
    RunGrowing(run.loop, 1, [&](int item, int) { BuildTask(run, item); });
    if (run.stopped)
        throw HullStopped();
    if (run.failed)
        Error("%s", run.error.c_str());
    total.splitnodes += run.counts[0];
    total.c_solid += run.counts[1];
    total.c_empty += run.counts[2];
    total.c_water += run.counts[3];
    total.leaffaces += run.counts[4];
    total.nodefaces += run.counts[5];
    // In the order the single-threaded build meets the leaves.
    std::sort(run.mixed.begin(), run.mixed.end(),
              [](const MixedLeaf &a, const MixedLeaf &b) { return EarlierPath(a.path, b.path); });
    for (MixedLeaf &m : run.mixed)
        total.mixed.push_back(std::move(m));
    total.held.insert(total.held.end(), run.held.begin(), run.held.end());
}

static void AddToHullCounts(Hull &h, const BspWork &w)
{
    TreeState &t = h.tree;
    t.splitnodes += w.splitnodes;
    t.c_solid += w.c_solid;
    t.c_empty += w.c_empty;
    t.c_water += w.c_water;
    t.leaffaces += w.leaffaces;
    t.nodefaces += w.nodefaces;
}

static void ReportMixedLeaves(Hull &h, const BspWork &w, std::vector<std::string> *mixedleaves)
{
    for (const MixedLeaf &m : w.mixed) {
        if (mixedleaves) {
            mixedleaves->push_back(m.line);
        } else {
            fflush(stdout);
            hprintf(h, stderr, "WARNING: %s\n", m.line.c_str());
        }
    }
}

struct face *LinkNodeFaces(Hull &h, struct surface *surface)
{
    BspWork w;
    w.hull = &h;
    struct face *list = LinkNodeFacesOf(w, surface);
    AddToHullCounts(h, w);
    return list;
}

void LinkConvexFaces(Hull &h, struct surface *planelist, struct node *leafnode)
{
    BspWork w;
    w.hull = &h;
    LinkConvexFacesOf(w, planelist, leafnode);
    AddToHullCounts(h, w);
    ReportMixedLeaves(h, w, nullptr);
}

void PartitionSurfaces(Hull &h, struct surface *surfaces, struct node *node)
{
    BspWork w;
    w.hull = &h;
    PartitionSurfacesOf(w, surfaces, node);
    AddToHullCounts(h, w);
    ReportMixedLeaves(h, w, nullptr);
}

struct node *SolidBSP(Hull &h, struct surface *surfhead, bool midsplit, std::vector<std::string> *mixedleaves,
                      const struct brush *solids, std::vector<struct node *> *heldopen)
{
    qprintf(h, "----- SolidBSP -----\n");

    struct node *headnode = AllocNode(&h.records);
    TreeState &t = h.tree;
    t.usemidsplit = midsplit;

    for (int i = 0; i < 3; i++) {
        headnode->mins[i] = h.brushset->mins[i] - 24;
        headnode->maxs[i] = h.brushset->maxs[i] + 24;
    }

    t.splitnodes = 0;
    t.leaffaces = 0;
    t.nodefaces = 0;
    t.c_water = 0;
    t.c_empty = 0;
    t.c_solid = 0;

    BspWork w = {0, 0, 0, 0, 0, 0, nullptr, {}, {}, {}, solids, heldopen != nullptr, {}, &h, {}};
    BuildTree(w, surfhead, headnode);
    if (heldopen)
        *heldopen = std::move(w.held);
    AddToHullCounts(h, w);
    ReportMixedLeaves(h, w, mixedleaves);

    qprintf(h, "%5i split nodes\n", t.splitnodes);
    qprintf(h, "%5i solid leafs\n", t.c_solid);
    qprintf(h, "%5i empty leafs\n", t.c_empty);
    qprintf(h, "%5i water leafs\n", t.c_water);
    qprintf(h, "%5i leaffaces\n", t.leaffaces);
    qprintf(h, "%5i nodefaces\n", t.nodefaces);

    return headnode;
}
