// orbisphericon-gimp: the GIMP 2.10 plug-in program that runs the filter on
// the active drawable, a second user of the protocol library.
#pragma once

#include <libgimp/gimp.h>

#include <vector>

#include "host/protocol/protocol.h"

// ---- drawable_source.cpp: the drawable served tile by tile -------------------

struct GimpDrawableSource {
    GeglBuffer* buffer = nullptr;
    const Babl* format = nullptr;  // whole pixels, as read from the buffer
    int32_t planes = 0, depth = 8;
    std::vector<uint8_t> scratch;  // one tile's whole pixels, when fewer planes are asked for
    int64_t deliveries = 0, expectedDeliveries = 0;  // for GIMP's progress bar
    double shownFraction = 0;
};

// Describes the drawable in document and makes s its source; false when GIMP
// gives no buffer for it.
bool GimpOpenDrawableSource(gint32 image, gint32 drawable, GimpDrawableSource* s, HostDocument* document);
void GimpCloseDrawableSource(GimpDrawableSource* s);
