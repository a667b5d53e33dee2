// The plane registry of one compile: every plane its brushes and portals
// stand on, numbered in the order they were first registered (FindPlane,
// brush.cpp). Faces, surfaces, nodes and portals name their plane by its
// number. The hulls of a compile share its registry, and the order in
// which they register planes decides which entry a later face matches, so
// the numbering is part of the output.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "shared.h"

struct PlaneRegistry {
    // Entries by distance, so that FindPlane need not scan them all
    // (brush.cpp). It follows the table by itself: entries appended since
    // it was brought up to date are indexed at the next lookup, and a
    // table with fewer entries than indexed rebuilds it.
    struct Index {
        int count = 0;   // entries indexed: 0 .. count-1
        std::unordered_map<long long, std::vector<int>> buckets;
        std::vector<int> aside;   // distances not bucketed
    };

    // Room for MAX_MAP_PLANES records, allocated with the registry and not
    // filled: its pages are only touched as entries are written, and only
    // the first count are ever read.
    std::unique_ptr<struct plane[]> table;
    int count = 0;   // entries registered
    Index index;

    PlaneRegistry();
    PlaneRegistry(const PlaneRegistry &) = delete;
    PlaneRegistry &operator=(const PlaneRegistry &) = delete;
};
