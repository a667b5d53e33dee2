// Every header of the compiler, one per stage or utility, for the tests
// and the fuzz targets. The compiler's own files include the headers they
// use instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "bspfile.h"
#include "shared.h"
#include "records.h"
#include "map.h"
#include "planeregistry.h"
#include "run.h"
#include "hull.h"

#include "cmdlib.h"
#include "mathlib.h"
#include "driver.h"
#include "cliphull.h"
#include "winding.h"
#include "threads.h"
#include "tooltex.h"
#include "brush.h"
#include "csg.h"
#include "merge.h"
#include "tree.h"
#include "faces.h"
#include "region.h"
#include "portals.h"
#include "fill.h"
#include "tjunc.h"
#include "emit.h"
