// The contents a compiled level gives a point: a walk down a model's
// drawing tree (hull 0) or one of its clip hulls (hulls 1 and 2), as the
// game does to learn what a point is in.
#pragma once

#include "bspinspect.h"

// The contents code at point p in hull 0, 1 or 2 of model `model`, taking
// the front child where the point lies on a plane or in front of it.
// Fails, with the reason in error, on a model, node, plane or leaf number
// out of range, or a walk longer than the tree.
bool BspPointContents(const BspData &d, int model, int hull, const Point3 &p, int &contents,
                      std::string &error);
