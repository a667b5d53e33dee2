// Entry points of the fuzz targets. Each takes one input, runs the part of
// the compiler it exercises in this process and returns 0; a fatal error
// of the compiler is an ordinary outcome. A crash, a sanitizer report or a
// failed consistency check (abort) is a finding. The libFuzzer drivers
// (libfuzzer.cpp) and the corpus replay of the test suite call them.
#pragma once

#include <cstddef>
#include <cstdint>

// The map parser, then brush construction of every entity in all three hulls.
int FuzzMapParser(const uint8_t *data, size_t size);
// The texture archive reader and the texture lump, for a map naming the archive.
int FuzzTextureArchive(const uint8_t *data, size_t size);
// The BSP reader with the -onlyents rewrite of a small map's entities.
int FuzzBspReader(const uint8_t *data, size_t size);
// The clip hull reader, the input read as both hull files.
int FuzzClipHull(const uint8_t *data, size_t size);
// A whole compile of the input as a map, as the command line runs it.
int FuzzCompile(const uint8_t *data, size_t size);
