// A reader of level source text of the inspection library's own: entities,
// their key/value pairs and brushes as side planes with texture names.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "levelcheck.h"

namespace {

// Reads level text into entities with their key/value pairs and brushes. ReadMapText drives a
// Tokens reader, whose current token is shared state: ReadSide, Expect and the number readers
// advance it or judge it in place, so each must leave it where the next one expects it. Errors at
// any depth are thrown as Failure and caught in ReadMapText, which turns them into a false result
// and a message with the line.
struct Failure {
    std::string message;
};

// Must be called from within ReadMapText's try block, the one place where a Failure is caught.
[[noreturn]] void Fail(int line, const std::string &message)
{
    throw Failure{"line " + std::to_string(line) + ": " + message};
}

// Holds a reference to the text, which must outlive the reader. tokenline is where the current
// token began and line is where reading has got to; they differ after a quoted string that spans
// lines.
struct Tokens {
    const std::string &text;
    size_t pos = 0;
    int line = 1;
    std::string token;
    int tokenline = 1;

    explicit Tokens(const std::string &t) : text(t) {}

    // The next token; with crossline false it must be on the current line.
    // Returns false at the end of the text, or (crossline false) at the end
    // of the line.
    bool Next(bool crossline)
    {
        for (;;) {
            while (pos < text.size() && (unsigned char)text[pos] <= 32) {
                if (text[pos] == '\n') {
                    // The line feed isn't consumed, so calls with crossline false keep failing
                    // here until one with crossline true moves on.
                    if (!crossline)
                        return false;
                    line++;
                }
                pos++;
            }
            if (pos >= text.size())
                return false;
            if (text.compare(pos, 2, "//") == 0) {
                // A comment counts as the end of the line, as nothing but the line feed can follow
                // it.
                if (!crossline)
                    return false;
                while (pos < text.size() && text[pos] != '\n')
                    pos++;
                continue;
            }
            break;
        }
        tokenline = line;
        token.clear();
        if (text[pos] == '"') {
            size_t end = text.find('"', pos + 1);
            if (end == std::string::npos)
                Fail(line, "end of text inside a quoted string");
            token = text.substr(pos + 1, end - pos - 1);
            for (char c : token)
                line += c == '\n';
            pos = end + 1;
            return true;
        }
        // Words end at blanks alone, so brackets need spaces around them: \"(0\" is a single token
        // and ReadSide refuses it.
        while (pos < text.size() && (unsigned char)text[pos] > 32)
            token += text[pos++];
        return true;
    }
};

double Number(const Tokens &t)
{
    const char *s = t.token.c_str();
    char *end = nullptr;
    errno = 0;
    double v = strtod(s, &end);
    // The whole token must be a finite number: \"12abc\" stops at the a, an empty string converts
    // nothing, and 1e999 overflows to infinity.
    if (end == s || *end || !std::isfinite(v))
        Fail(t.tokenline, "number expected, found \"" + t.token + "\"");
    return v;
}

void Expect(Tokens &t, const char *what)
{
    if (!t.Next(false) || t.token != what)
        Fail(t.line, std::string("\"") + what + "\" expected");
}

double NumberOnLine(Tokens &t)
{
    if (!t.Next(false))
        Fail(t.line, "number expected");
    return Number(t);
}

// One side; the current token is its first "(".
void ReadSide(Tokens &t, MapBrush &b)
{
    MapSide s;
    s.line = t.tokenline;
    for (int i = 0; i < 3; i++) {
        // The caller has read the first \"(\" already. The later points may start on a new line,
        // but the numbers and the \")\" of a point must share its line.
        if (i && (!t.Next(true)))
            Fail(t.line, "\"(\" expected");
        if (t.token != "(")
            Fail(t.tokenline, "\"(\" expected, found \"" + t.token + "\"");
        for (int j = 0; j < 3; j++)
            s.points[i][j] = NumberOnLine(t);
        Expect(t, ")");
    }
    if (!t.Next(false))
        Fail(t.line, "texture name expected");
    s.texture = t.token;
    if (!t.Next(false))
        Fail(t.line, "texture alignment expected");
    // A bracket means two groups of four numbers, then three more. The numbers are checked and
    // dropped, as the brush keeps just the texture name.
    if (t.token == "[") {
        for (int axis = 0; axis < 2; axis++) {
            if (axis)
                Expect(t, "[");
            for (int k = 0; k < 4; k++)
                NumberOnLine(t);
            Expect(t, "]");
        }
        for (int k = 0; k < 3; k++)
            NumberOnLine(t);
    } else {
        // The first of the five numbers is already the current token, so it is checked in place;
        // NumberOnLine would skip it.
        Number(t);
        for (int k = 0; k < 4; k++)
            NumberOnLine(t);
    }

    // A side on a plane the brush has already (either way round) adds
    // nothing; collinear points make no plane.
    for (const MapSide &o : b.sides) {
        int on = 0;
        for (int i = 0; i < 3; i++) {
            // Signed distance of the point from the earlier plane. With normal (0, 0, 1) and dist
            // 64, a point at z = 64.005 gives 0.005 and counts as on it; one at 64.02 doesn't.
            double dd = o.normal[0] * s.points[i][0] + o.normal[1] * s.points[i][1] +
                        o.normal[2] * s.points[i][2] - o.dist;
            on += dd >= -0.01 && dd <= 0.01;
        }
        if (on == 3)
            return;
    }
    double a[3], c[3];
    for (int j = 0; j < 3; j++) {
        a[j] = s.points[0][j] - s.points[1][j];
        c[j] = s.points[2][j] - s.points[1][j];
    }
    // Cross product of the edges from the middle point. Points (1,0,64), (0,0,64), (0,1,64) give a
    // = (1,0,0), c = (0,1,0), a normal of (0,0,1) and a dist of 64; the reverse order flips both
    // signs.
    double n[3] = {a[1] * c[2] - a[2] * c[1], a[2] * c[0] - a[0] * c[2], a[0] * c[1] - a[1] * c[0]};
    double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Has to come before the division by len. The side's text is fully read by now, so dropping it
    // leaves the reader in step.
    if (len < 1e-9)
        return;
    for (int j = 0; j < 3; j++)
        s.normal[j] = n[j] / len;
    s.dist = s.points[1][0] * s.normal[0] + s.points[1][1] * s.normal[1] + s.points[1][2] * s.normal[2];
    b.sides.push_back(s);
}

}   // namespace

bool ReadMapText(const std::string &text, std::vector<MapEntity> &out, std::string &error)
{
    out.clear();
    Tokens t(text);
    try {
        while (t.Next(true)) {
            if (t.token != "{")
                Fail(t.tokenline, "\"{\" expected, found \"" + t.token + "\"");
            MapEntity e;
            e.line = t.tokenline;
            // Taken before the entity is added, so it equals its index in out.
            e.number = (int)out.size();
            for (;;) {
                if (!t.Next(true))
                    Fail(t.line, "end of text inside an entity");
                if (t.token == "}")
                    break;
                if (t.token == "{") {
                    MapBrush b;
                    b.line = t.tokenline;
                    b.number = (int)e.brushes.size();
                    for (;;) {
                        if (!t.Next(true))
                            Fail(t.line, "end of text inside a brush");
                        if (t.token == "}")
                            break;
                        ReadSide(t, b);
                    }
                    // Added even if no side was kept, so that brush numbers follow the text.
                    e.brushes.push_back(std::move(b));
                    continue;
                }
                // Anything but a brace is taken as a key, quoted or not.
                std::string key = t.token;
                if (!t.Next(false))
                    Fail(t.line, "value of \"" + key + "\" expected on the line");
                e.pairs.emplace_back(key, t.token);
            }
            out.push_back(std::move(e));
        }
    } catch (const Failure &f) {
        // out keeps the entities completed before the error.
        error = f.message;
        return false;
    }
    return true;
}

bool ReadMapFile(const std::string &path, std::vector<MapEntity> &out, std::string &error)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        error = "can't open " + path + ": " + strerror(errno);
        return false;
    }
    std::string text;
    char buf[65536];
    size_t n;
    // Binary mode leaves carriage returns in the text; Tokens skips them as blanks.
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        text.append(buf, n);
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) {
        error = "error reading " + path;
        return false;
    }
    if (!ReadMapText(text, out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

std::string MapValue(const MapEntity &e, const std::string &key)
{
    // Searches from the end, so the last of repeated keys wins: \"angle\" 90 followed by \"angle\"
    // 180 gives 180. The decrement inside the test lets the unsigned index reach 0 without
    // wrapping in the body.
    for (size_t i = e.pairs.size(); i-- > 0;)
        if (e.pairs[i].first == key)
            return e.pairs[i].second;
    return "";
}

// Tells an absent key from one with an empty value, which MapValue can't.
bool MapHasKey(const MapEntity &e, const std::string &key)
{
    for (const auto &kv : e.pairs)
        if (kv.first == key)
            return true;
    return false;
}
