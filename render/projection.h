// The ways of laying the sphere on the screen. The perspective view is the
// camera of gl_context.cpp with the sphere mesh; the stereographic view and
// the equisolid fisheye are drawn per pixel by a fragment program.
#pragma once

#include <stdint.h>

#include "view_state.h"  // gProjection, one of the kProjection values

enum {
    kProjectionPerspective = 0,
    kProjectionStereographic = 1,  // the little planet, looking at the nadir
    kProjectionFisheye = 2,        // equisolid: equal areas stay equal
    kProjectionCount = 3
};


// "perspective", "stereographic", "fisheye"; null for no such projection.
const char* ProjectionName(uint8_t projection);
// False when name is none of the names above.
bool ProjectionFromName(const char* name, uint8_t* projection);
// The widest vertical field of view of each: 140 for perspective (as the
// keys and the wheel keep it), 300 stereographic, 360 fisheye (the whole
// sphere in a disc as high as the view). The narrowest is 10 for all.
float ProjectionFOVMax(uint8_t projection);
// The distance from the view's centre, in units of the projection, of a
// direction theta radians off the view's axis: tan theta, 2 tan(theta / 2),
// 2 sin(theta / 2). The view's top edge lies at half the field of view.
double ProjectionRadius(uint8_t projection, double theta);

// The field of view's limit for the projection shown now.
inline float FOVMaxOfView(void) { return ProjectionFOVMax(gProjection); }

// Draws the sphere of the current view in gProjection into the current
// target, per pixel; the context must be current. False, drawing nothing,
// for the perspective view and where the GL has no fragment programs (one
// line then says so, and the view becomes perspective, its field of view
// within that projection's limits): the caller draws the perspective view.
bool OGL_DrawProjectedSphere(void);
// The direction in the sphere's frame (x east at longitude 0, y up, as the
// sections have it) that window pixel (x, y) of the current frame shows (y
// down from the top), in the projection shown; false beyond the fisheye's
// disc. The context must be current.
bool WindowPointDirection(double x, double y, double d[3]);
// Deletes the programs made on the current context.
void OGL_ReleaseProjections(void);
