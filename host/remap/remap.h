// The sphere's pixel mappings for the hosts: the direction of every pixel of
// a perspective view and of an equirectangular panorama, in double precision,
// and the resampling between them (libvips's mapim over an index of our own).
//
// Directions: x towards longitude 0 on the equator, y up to the north pole,
// z towards longitude 90; longitude atan2(z, x) from 0 to 360 degrees across
// the panorama from its left edge, latitude from +90 at its top row to -90
// at its bottom. Pixel (i, j) covers [i, i+1) x [j, j+1): its centre is at
// (i + 0.5, j + 0.5).
//
// A view as the file host's --view and the preview have it: yaw 0, pitch 0
// looks at longitude 270 on the horizon, yaw turns the centre east (towards
// larger longitudes), pitch down (the centre at latitude -pitch), roll turns
// the picture's content counter-clockwise on screen (the camera rolls
// clockwise about its axis), fov is the vertical field of view.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <vips/vips.h>

struct RemapView {
    double yaw = 0.0, pitch = 0.0, roll = 0.0, fov = 85.0;  // degrees
    int32_t width = 0, height = 0;
};

// Eye to sphere for the view (rows of a 3x3 matrix): the eye looks down -z,
// x to the right of the picture, y up.
void RemapViewMatrix(const RemapView& view, double m[9]);
// The direction (a unit vector) through the view's point (x, y), pixels from
// its top left corner.
void RemapViewDirection(const RemapView& view, const double m[9], double x, double y, double d[3]);
// The view's point a direction meets: false for a direction at or behind the
// eye's plane.
bool RemapViewPoint(const RemapView& view, const double m[9], const double d[3], double* x, double* y);

// The direction through a panorama's point (x, y), pixels from its top left.
void RemapPanoramaDirection(int32_t width, int32_t height, double x, double y, double d[3]);
// The panorama's point of a direction: x in [0, width), y in [0, height].
void RemapPanoramaPoint(int32_t width, int32_t height, const double d[3], double* x, double* y);

// The size a view of vertical field of view fov (degrees) takes at the
// panorama's own resolution at its centre (a panorama pixel's height of
// latitude gives at least one view pixel there), 4:3 as --render's default.
void RemapViewSizeForPanorama(int32_t panoramaHeight, double fov, int32_t* width, int32_t* height);

// Runs work(top, bottom) on bands of rows [0, rows) on all cores.
void RemapInBands(int32_t rows, void (*work)(void* user, int32_t top, int32_t bottom), void* user);

// The panorama (any bands, 8/16-bit or float) padded so that any kernel
// within kRemapMargin pixels of an edge reads the pixels across it: across
// the 0/360 seam the other side, over a pole the rows beyond it, half a turn
// round. In memory, the panorama read once (it may be a file's lazy image,
// released after): the one copy of the document the mappings below need,
// whose pixel (x, y) is the panorama's (x - kRemapMargin, y - kRemapMargin).
// Null with vips's reason.
enum { kRemapMargin = 8 };
VipsImage* RemapPadPanorama(VipsImage* panorama, std::string* error);

// A view of the padded panorama, in its format and bands and with its
// fields (profile, XMP), resampled with libvips's bicubic where it enlarges
// and averaged over up to 2 x 2 samples a pixel where it shrinks. In memory;
// null with vips's reason.
VipsImage* RemapExtractView(VipsImage* padded, const RemapView& view, std::string* error);
// The padded panorama turned: the direction d of the result shows what the
// source shows at R d, with R the rotation of yaw (about the vertical),
// pitch and roll as a view's (a view of yaw, pitch, roll of the source at
// 0,0,0 of the result). Its size, format and bands, in memory.
VipsImage* RemapRotatePanorama(VipsImage* padded, double yaw, double pitch, double roll, std::string* error);
