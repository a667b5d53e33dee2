// torvex-view: a PNG picture of a level. A top view above a side view of
// every drawn face, coloured by contents, with the leak trail (.pts) beside
// the file drawn over it, and with --portals the portals (.prt).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "bspinspect.h"

#ifndef TORVEX_VERSION
// Used when the build supplies no version of its own.
#define TORVEX_VERSION "unknown"
#endif

// Goes to stdout for --help and to stderr for a wrong command line; the exit status is left to the
// caller.
static void Usage(FILE *out)
{
    fprintf(out,
            "usage: torvex-view [options] FILE.bsp\n"
            "Draws a top view (above) and a side view looking north (below) of the level\n"
            "into a PNG file, with the leak trail FILE.pts drawn over it when there is one.\n"
            "  -o FILE.png   the picture (default: FILE.png beside the level)\n"
            "  --portals     draw the portals of FILE.prt as well\n"
            "  --size N      pixels across the largest extent of the level (default 512)\n"
            "  --help        print this text\n"
            "  --version     print the version\n");
}

// The path with its extension (after the last "." of the last component)
// replaced by ext.
static std::string WithExtension(const std::string &path, const std::string &ext)
{
    size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a directory: "maps.v2/start" with ".png" becomes
    // "maps.v2/start.png", not "maps.png".
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + ext;
    return path.substr(0, dot) + ext;
}

// Writes the picture beside its final name and renames it into place, so
// that a failed run leaves no truncated picture.
static bool WritePng(const Image &img, const std::string &path, std::string &error)
{
    // The temporary file sits in the same directory as the picture, so the rename does not have to
    // cross file systems.
    std::string tmp = path + ".tmp";
    png_image out;
    // libpng's simplified API expects the structure zeroed, with version set, before the first
    // call.
    memset(&out, 0, sizeof(out));
    out.version = PNG_IMAGE_VERSION;
    out.width = img.width;
    out.height = img.height;
    out.format = PNG_FORMAT_RGB;
    // The row stride of width * 3 means the rows of img.rgb must be tightly packed, three bytes a
    // pixel. There is no colour map to pass because the format is plain RGB.
    if (!png_image_write_to_file(&out, tmp.c_str(), 0, img.rgb.data(), img.width * 3, nullptr)) {
        error = "can't write " + path + ": " + out.message;
        png_image_free(&out);
        remove(tmp.c_str());
        return false;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        // The message is built before remove is called, since that call may change errno.
        error = "can't rename " + tmp + " to " + path + ": " + strerror(errno);
        remove(tmp.c_str());
        return false;
    }
    return true;
}

// All input is read before rendering, and the result line is printed only once the picture is in
// place. Each failure returns 1.
int main(int argc, char **argv)
{
    std::string bsppath, pngpath;
    bool portals = false;
    int size = 512;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        }
        if (a == "--version") {
            printf("torvex-view %s (libpng %s)\n", TORVEX_VERSION, png_libpng_ver);
            return 0;
        }
        if (a == "--portals")
            portals = true;
        else if ((a == "-o" || a == "--size") && i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "-o")
                pngpath = v;
            else {
                char *end;
                long n = strtol(v.c_str(), &end, 10);
                // Rejects text without digits, trailing characters such as "512px", and values out
                // of range. A number too large for a long is clamped by strtol and so fails the
                // range test too; what passes fits an int.
                if (end == v.c_str() || *end || n < 16 || n > 8192) {
                    fprintf(stderr, "torvex-view: --size %s: a number from 16 to 8192 expected\n", v.c_str());
                    return 1;
                }
                size = (int)n;
            }
        } else if (a[0] == '-' || !bsppath.empty()) {
            // Besides unknown options and a second level file, this catches -o or --size as the
            // last argument, because the branch above requires a value after them.
            fprintf(stderr, "torvex-view: unexpected argument '%s'\n", a.c_str());
            Usage(stderr);
            return 1;
        } else
            bsppath = a;
    }
    if (bsppath.empty()) {
        Usage(stderr);
        return 1;
    }
    if (pngpath.empty())
        pngpath = WithExtension(bsppath, ".png");

    BspData d;
    std::string error;
    if (!ReadBspFile(bsppath, d, error)) {
        fprintf(stderr, "torvex-view: %s\n", error.c_str());
        return 1;
    }

    // The trail beside the level; an empty or missing one means no leak.
    std::vector<Point3> trail;
    // The trail and portal paths follow the level's name, not the one given with -o.
    std::string ptspath = WithExtension(bsppath, ".pts");
    // Opened once just to tell a missing trail, which is normal, from one that opens but can't be
    // read by ReadPointFile, which ends the run.
    FILE *probe = fopen(ptspath.c_str(), "r");
    if (probe) {
        fclose(probe);
        if (!ReadPointFile(ptspath, trail, error)) {
            fprintf(stderr, "torvex-view: %s\n", error.c_str());
            return 1;
        }
    }
    std::vector<std::vector<Point3>> prt;
    std::string prtpath = WithExtension(bsppath, ".prt");
    // Without --portals the file is not touched and prt stays empty. Once asked for, portals that
    // can't be read are an error, unlike a missing trail.
    if (portals && !ReadPortalFile(prtpath, prt, error)) {
        fprintf(stderr, "torvex-view: --portals: %s (a leaking level has no portal file)\n", error.c_str());
        return 1;
    }

    LevelPicture pic = RenderLevel(d, trail, prt, size);
    if (!WritePng(pic.image, pngpath, error)) {
        fprintf(stderr, "torvex-view: %s\n", error.c_str());
        return 1;
    }
    // The result is one line built in pieces, each added only when it applies; the newline comes
    // last.
    printf("%s: %i x %i, top view above, side view below", pngpath.c_str(), pic.image.width, pic.image.height);
    if (!trail.empty())
        printf("; %s of %zu points from %s", pic.trail.route ? "shortest leak route" : "leak trail", trail.size(),
               ptspath.c_str());
    if (pic.trail.leaves)
        printf("; leaves the level at (%g %g %g) (ringed)", pic.trail.exit[0], pic.trail.exit[1], pic.trail.exit[2]);
    // Tests the option rather than the list, so a portal file with no portals is still reported,
    // as 0.
    if (portals)
        printf("; %zu portals from %s", prt.size(), prtpath.c_str());
    printf("\n");
    return 0;
}
