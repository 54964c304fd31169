// The built-in test panorama: an equirectangular image whose orientation can
// be read at a glance from inside the sphere.
#include <stdio.h>

#include <algorithm>

#include "host/file/file_host.h"

// One colour per 45-degree sector of longitude, from longitude 0 eastward.
static const uint8_t kSectorColours[8][3] = {
    {220, 40, 40},   // red
    {235, 140, 30},  // orange
    {225, 215, 40},  // yellow
    {50, 180, 60},   // green
    {40, 200, 210},  // cyan
    {50, 80, 220},   // blue
    {140, 60, 200},  // purple
    {215, 60, 170},  // magenta
};

// 5 x 7 digits, one byte per row, bit 4 the leftmost column.
static const uint8_t kDigitFont[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};
enum { kGlyphW = 5, kGlyphH = 7 };

static void FillRect(uint8_t* rgb, int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                     uint8_t r, uint8_t g, uint8_t b) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, width), y1 = std::min(y1, height);
    for (int32_t y = y0; y < y1; y++) {
        uint8_t* p = rgb + ((size_t)y * width + x0) * 3;
        for (int32_t x = x0; x < x1; x++, p += 3) p[0] = r, p[1] = g, p[2] = b;
    }
}

// Darkens a vertical or horizontal band: minor graticule lines keep a hint
// of the colour below them, major ones are black.
static void ShadeRect(uint8_t* rgb, int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                      int keepPercent) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, width), y1 = std::min(y1, height);
    for (int32_t y = y0; y < y1; y++) {
        uint8_t* p = rgb + ((size_t)y * width + x0) * 3;
        for (int32_t x = x0; x < x1; x++, p += 3)
            for (int c = 0; c < 3; c++) p[c] = (uint8_t)(p[c] * keepPercent / 100);
    }
}

// The label "0", "45", ... in black on a white box whose lower-left corner is
// at (x, bottom).
static void DrawLabel(uint8_t* rgb, int32_t width, int32_t height, int32_t x, int32_t bottom, int degrees,
                      int32_t scale) {
    char text[8];
    int n = snprintf(text, sizeof text, "%d", degrees);
    int32_t pad = scale * 2;
    int32_t boxW = (n * (kGlyphW + 1) - 1) * scale + 2 * pad, boxH = kGlyphH * scale + 2 * pad;
    FillRect(rgb, width, height, x, bottom - boxH, x + boxW, bottom, 255, 255, 255);
    for (int i = 0; i < n; i++) {
        const uint8_t* glyph = kDigitFont[text[i] - '0'];
        int32_t gx = x + pad + i * (kGlyphW + 1) * scale, gy = bottom - boxH + pad;
        for (int row = 0; row < kGlyphH; row++)
            for (int col = 0; col < kGlyphW; col++)
                if (glyph[row] & (0x10 >> col))
                    FillRect(rgb, width, height, gx + col * scale, gy + row * scale, gx + (col + 1) * scale,
                             gy + (row + 1) * scale, 0, 0, 0);
    }
}

void FillTestCard(uint8_t* rgb, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return;

    // Sector colours, blended toward white in the north and black in the
    // south, at most three quarters of the way at the poles.
    for (int32_t y = 0; y < height; y++) {
        double lat = 1.0 - 2.0 * (y + 0.5) / height;  // +1 north pole, -1 south pole
        uint8_t* p = rgb + (size_t)y * width * 3;
        for (int32_t x = 0; x < width; x++, p += 3) {
            const uint8_t* c = kSectorColours[(int64_t)x * 8 / width];
            for (int k = 0; k < 3; k++) {
                double v = lat > 0 ? c[k] + (255 - c[k]) * 0.75 * lat : c[k] * (1.0 + 0.75 * lat);
                p[k] = (uint8_t)(v + 0.5);
            }
        }
    }

    // Graticule: 24 meridians and 11 parallels 15 degrees apart; every third
    // (45 degrees) stronger.
    const int32_t minor = std::max<int32_t>(1, width / 2048), major = 2 * minor;
    for (int k = 0; k < 24; k++) {
        int32_t x = (int32_t)((int64_t)k * width / 24);
        if (k % 3 == 0) ShadeRect(rgb, width, height, x, 0, x + major, height, 0);
        else ShadeRect(rgb, width, height, x, 0, x + minor, height, 55);
    }
    for (int k = 1; k < 12; k++) {
        int32_t y = (int32_t)((int64_t)k * height / 12);
        if (k % 3 == 0) ShadeRect(rgb, width, height, 0, y - minor, width, y + minor, 0);
        else ShadeRect(rgb, width, height, 0, y - minor / 2, width, y - minor / 2 + minor, 55);
    }

    // The equator: a thick white band.
    const int32_t equator = height / 2, half = std::max<int32_t>(2, height / 256);
    FillRect(rgb, width, height, 0, equator - half, width, equator + half, 255, 255, 255);

    // Longitude labels just north of the equator, east of each 45-degree meridian.
    const int32_t scale = std::max<int32_t>(1, width / 512);
    for (int s = 0; s < 8; s++) {
        int32_t x = (int32_t)((int64_t)s * width / 8) + major + scale;
        DrawLabel(rgb, width, height, x, equator - half - scale, s * 45, scale);
    }
}

void MakeTestCard(HostImage* image) {
    image->width = kTestCardWidth;
    image->height = kTestCardHeight;
    image->channels = 3;
    image->depth = 8;
    image->pixels.assign(HostImageRowBytes(*image) * kTestCardHeight, 0);
    FillTestCard(image->pixels.data(), kTestCardWidth, kTestCardHeight);
}
