// Generated test images, shared by the suites that need a panorama of known
// content.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "host/file/file_host.h"

// A document with a pattern in every sample: 8-bit samples step by 29, 16-bit
// ones run through the whole editor range, 32768 included.
inline HostImage MakePatternImage(int32_t width, int32_t height, int32_t channels, int32_t depth = 8) {
    HostImage image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.depth = depth;
    image.pixels.resize(HostImageRowBytes(image) * height);
    for (size_t i = 0, n = (size_t)width * height * channels; i < n; i++) {
        if (depth == 8) {
            image.pixels[i] = (uint8_t)(i * 29 + 7);
        } else {
            uint16_t s = (uint16_t)((i * 2711 + 300) % 32769);
            memcpy(&image.pixels[i * 2], &s, 2);
        }
    }
    return image;
}

// An equirectangular panorama of width x width/2 RGB pixels: on a grey
// ground, a dot every 15 degrees of longitude and latitude, 3 degrees across,
// its red telling the longitude (0 at 0 degrees, 240 at 345) and its green the
// latitude (0 at the north pole, 240 at the south). Whichever way a view
// looks, what it shows tells where it looks.
inline HostImage MakeDotsPanorama(int32_t width = 2048) {
    HostImage image;
    image.width = width;
    image.height = width / 2;
    image.channels = 3;
    image.depth = 8;
    image.pixels.assign((size_t)image.width * image.height * 3, 90);
    const double degreesAPixel = 360.0 / width;
    for (int32_t y = 0; y < image.height; y++) {
        const double lat = 90.0 - (y + 0.5) * degreesAPixel;
        const int band = (int)lround((90.0 - lat) / 15.0);  // 0 .. 12
        for (int32_t x = 0; x < image.width; x++) {
            const double lon = (x + 0.5) * degreesAPixel;
            const int sector = (int)lround(lon / 15.0) % 24;
            // Distance on the sphere from the nearest dot's centre, in degrees.
            const double dlat = lat - (90.0 - band * 15.0);
            double dlon = lon - sector * 15.0;
            if (dlon > 180.0) dlon -= 360.0;
            dlon *= cos(lat * M_PI / 180.0);
            if (dlat * dlat + dlon * dlon > 1.5 * 1.5) continue;
            uint8_t* p = &image.pixels[((size_t)y * image.width + x) * 3];
            p[0] = (uint8_t)(sector * 10);
            p[1] = (uint8_t)(band * 20);
            p[2] = 220;
        }
    }
    return image;
}
