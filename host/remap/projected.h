// The views of the preview's three projections as pixel mappings: the
// perspective view of remap.h, the stereographic little planet and the
// equisolid fisheye, laid out as the preview lays them (the view's top edge
// at half the field of view from its centre, in units of the projection).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/remap/remap.h"

// The projections, numbered as the plug-in's --projection names them.
enum { kRemapPerspective = 0, kRemapStereographic = 1, kRemapFisheye = 2 };

struct RemapProjectedView {
    RemapView view;  // yaw, pitch, roll, vertical field of view, size
    int projection = kRemapPerspective;
};

// What the mapping needs of a view, made once.
struct RemapProjection {
    RemapProjectedView v;
    double matrix[9];
    double k;  // pixels per unit of the projection
};
RemapProjection RemapProjectionOf(const RemapProjectedView& view);
// The direction through the view's point (x, y), pixels from its top left;
// false beyond the fisheye's disc of the whole sphere (d is then the point
// behind the eye).
bool RemapProjectedDirection(const RemapProjection& p, double x, double y, double d[3]);

// Rows [top, bottom) of the view from an 8 or 16-bit panorama in memory
// (bands interleaved, rows rowBytes apart), one cubic sample (Keys, a = -0.75,
// the panorama tools' poly3, as Hugin's nona takes by default) at each
// pixel's centre, across the 0/360 seam and over the poles; into out, rows
// outRowBytes apart, in the panorama's format and bands; beyond the
// fisheye's disc zero. On all cores.
void RemapSampleProjectedRows(const void* panorama, int32_t width, int32_t height, int32_t bands, int32_t depth,
                              size_t rowBytes, const RemapProjection& p, int32_t top, int32_t bottom, void* out,
                              size_t outRowBytes);

// The same rows filtered, for a picture looked at as it is (the preview at
// rest): each pixel the mean of n x n bilinear samples over its footprint on
// the panorama, n from the panorama pixels it spans (1 where the view enlarges,
// up to 4), so that a view that shrinks the panorama shows no aliasing of its
// finest detail.
void RemapFilterProjectedRows(const void* panorama, int32_t width, int32_t height, int32_t bands, int32_t depth,
                              size_t rowBytes, const RemapProjection& p, int32_t top, int32_t bottom, void* out,
                              size_t outRowBytes);
