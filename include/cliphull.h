// The clip hull files (cliphull.cpp).
#pragma once

#include <string>

struct Compile;
struct Hull;

// keep (or nullptr) receives the text written to the file.
void WriteClipHull(Hull &h, std::string *keep = nullptr);
// The text of the clip hull's file, and the file written from such a text.
std::string ClipHullText(Hull &h);
void WriteClipHullFile(Compile &c, int hull, const std::string &text);
void ReadClipHull(Compile &c, int hull);
// The same, from the text WriteClipHull kept instead of the file.
void ReadClipHullText(Compile &c, int hull, const std::string &text);
