// PNG files of 8-bit RGB pictures, written with zlib: what the plug-in saves
// views as (it has no image library of its own).
#pragma once

#include <stdint.h>

#include <vector>

// height rows of width R, G, B pixels, rowBytes apart, as a whole PNG file.
// Empty for a picture of no pixels.
std::vector<uint8_t> PlatformEncodePNG(const uint8_t* rgb, int32_t width, int32_t height, int32_t rowBytes);
