// The view the preview asks a host for, drawn into 8-bit RGB from a whole
// panorama in memory: what the file host's --render and both hosts' picture
// at rest share.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/remap/projected.h"
#include "sdk/orbi_filter.h"

// The view the preview would draw for request: brought within the preview's
// limits (field of view, pitch, projection) as the plug-in brings a view it
// is asked for.
RemapProjectedView RemapViewOfRequest(const OrbiViewRequest& request);

// The view p into rgb (rows rgbRowBytes apart) from an 8 or 16-bit panorama
// (1 to 4 bands interleaved, rows rowBytes apart), whose 16-bit samples come
// down to 8 bits by shift (7: the editor's range, to 32768; 8: to 65535);
// gray repeated, alpha left out. filtered: averaged over each pixel's
// footprint (the preview at rest), else one cubic sample a pixel (--render).
// False, nothing drawn, where memory is short.
bool RemapDrawViewRGB(const void* panorama, int32_t width, int32_t height, int32_t bands, int32_t depth,
                      size_t rowBytes, int shift, const RemapProjection& p, bool filtered, uint8_t* rgb,
                      size_t rgbRowBytes);
