// What a compile tells the mapper beyond its output files: the messages
// located in the map, the leaks with their routes, the game-rule checks
// and the JSON report for build scripts.
#pragma once
#include <array>
#include <cstdio>
#include <string>
#include <vector>

struct node;
struct portal;
struct entity;
struct Hull;
struct Compile;

// A message on standard error that names a place in the map; brush is -1
// for a message about a whole entity.
struct LocatedMessage {
    std::string file;
    int line;
    int entity;
    int brush;
    std::string text;
};

// One route of a leak from the entity's leaf out of the level.
struct LeakRoute {
    int portals = 0;
    double length = 0;
    bool reached = false;   // the point where it leaves the level is known
    double out[3] = {0, 0, 0};
};

struct LeakReport {
    int hull = 0;
    int entity = 0;   // map number of the entity reached
    int line = 0;
    std::string classname;
    double origin[3] = {0, 0, 0};
    LeakRoute fill;       // the route the outside fill took
    LeakRoute shortest;   // the shortest route through the portals
    int trailpoints = 0;  // points written to the trail (hull 0)
    std::vector<std::array<double, 3>> route;   // the origin and the shortest route's portal centres
};

enum { LEAKPATH_FILL, LEAKPATH_SHORTEST };

// Options of these checks and what the run has gathered so far. One
// record for the run (Compile::feedback).
struct CompileFeedback {
    int leakpath = LEAKPATH_FILL;   // -leakpath fill|shortest
    bool leakfail = false;          // -leakfail: exit status 2 after a leak
    std::string reportfile;         // -report FILE
    std::vector<std::string> args;  // the command line, for the report
    std::vector<LocatedMessage> messages;
    std::vector<LeakReport> leaks;
    bool collect = false;           // messages are kept (a report is asked for)
    bool filled[3] = {false, false, false};   // the hull's outside fill found no leak and filled
};

// Shortest route (by length from the entity's origin through the portal
// centres) from the leaf start to a leaf that borders the outside node,
// through leaves the outside fill could enter. The portals of the route
// come in order from the entity outward; returns false when there is none.
bool ShortestLeakRoute(const Hull &h, struct node *start, const double origin[3], std::vector<const struct portal *> &route,
                       LeakRoute &summary);
// True when the leaf borders the outside node: it lies on the box around
// every brush, beyond the level.
bool LeafOnWorldBox(const Hull &h, const struct node *l);
// The centre of a portal: the average of its winding's points.
void PortalCentre(const struct portal *p, double centre[3]);
// Writes the route as a trail: points every 2 units from the origin
// through the portal centres, then the last centre; returns the points.
int WriteRouteTrail(FILE *f, const double origin[3], const std::vector<const struct portal *> &route);
// The closing note on standard error about the clip hulls of a run whose
// hull 0 leaks, once the clip hulls are in the lumps (their head nodes in
// model 0): a clip hull leak goes through the same holes; a clip hull that
// filled its outside although its part of the route is solid there took
// the rooms for outside.
void PrintLeakNotes(const CompileFeedback &fb, const struct BspTables &t, bool cliphulls);
// Keeps a message for the report (while feedback.collect is set); a line
// of 0 and an entity of -1 stand for a message with no place in the map.
void NoteLocatedMessage(CompileFeedback &fb, const char *file, int line, int entity, int brush, const char *text);
// Writes the JSON report of the run to c.feedback.reportfile, when one is
// asked for; fatal is the message of the error that ended the run, or null.
void WriteReport(Compile &c, int status, const char *fatal, double totaltime);
// The report of a run that a fatal error ended (exit status 1).
void ReportFatalError(Compile &c, const char *message);
