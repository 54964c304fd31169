// The scaled copy of 32-bit pixels from a rectangle of one offscreen into a
// rectangle of another. This is the plain reference: every faster path must
// give the same bytes.
//
// Geometry: the whole source buffer is the image, scaled by dst w / src w
// across and dst h / src h down and placed so that the source rectangle falls
// on the destination rectangle. Destination pixel x (counted from the
// destination rectangle's left, k = x - left) has its centre over source
// position  srcLeft + (2k + 1) sw / (2 dw); positions are kept as exact
// fractions, so that a copy at scale 1 is exact.
#include <stdio.h>

#include "platform/faults.h"
#include "render/render.h"

// Floor of a / b for b > 0.
static int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The source index under the centre of destination step k.
static int32_t NearestIndex(int32_t k, int32_t srcStart, int32_t srcSize, int32_t dstSize) {
    return srcStart + (int32_t)FloorDiv((2 * (int64_t)k + 1) * srcSize, 2 * (int64_t)dstSize);
}

// The two source indices around the centre of destination step k, measured
// between source pixel centres, and the weight of the second in 1/256.
static void BilinearTaps(int32_t k, int32_t srcStart, int32_t srcSize, int32_t dstSize, int32_t limit,
                         int32_t* i0, int32_t* i1, int32_t* weight) {
    const int64_t num = (2 * (int64_t)k + 1) * srcSize - dstSize;
    const int64_t den = 2 * (int64_t)dstSize;
    int64_t q = FloorDiv(num, den);
    int64_t rem = num - q * den;
    int32_t w = (int32_t)((rem * 512 + den) / (2 * den));  // rem / den rounded to 1/256
    if (w == 256) {
        q++;
        w = 0;
    }
    int32_t a = srcStart + (int32_t)q, b = a + 1;
    // Clamped at the source buffer's edges.
    if (a < 0) a = 0;
    if (a > limit - 1) a = limit - 1;
    if (b < 0) b = 0;
    if (b > limit - 1) b = limit - 1;
    *i0 = a;
    *i1 = b;
    *weight = w;
}

bool PrepareScaledCopy(GWorldPtr src, GWorldPtr dst, const Rect* srcRect, const Rect* dstRect, uint8_t smooth,
                       ScaledCopy* c) {
    if (PlatformFaultHit(kFaultColorSpace)) {
        puts("CopyPixelsFromBufferToBuffer_Mac2:  CGColorSpaceCreateDeviceRGB() failed!");
        return false;
    }
    const void* srcBase = src ? GetPixBaseAddr(GetGWorldPixMap(src)) : nullptr;
    if (PlatformFaultHit(kFaultDataProvider) || !srcBase) {
        puts("CopyPixelsFromBufferToBuffer_Mac:  CGDataProviderCreateWithData() failed!");
        return false;
    }
    Rect sb = {0, 0, 0, 0};
    GetPortBounds(src, &sb);
    if (PlatformFaultHit(kFaultImage) || sb.right - sb.left <= 0 || sb.bottom - sb.top <= 0 || !srcRect) {
        puts("CopyPixelsFromBufferToBuffer_Mac:  CGImageCreate() failed!");
        return false;
    }
    void* dstBase = dst ? GetPixBaseAddr(GetGWorldPixMap(dst)) : nullptr;
    Rect db = {0, 0, 0, 0};
    if (dst) GetPortBounds(dst, &db);
    if (PlatformFaultHit(kFaultBitmapContext) || !dstBase || db.right - db.left <= 0 || db.bottom - db.top <= 0 ||
        !dstRect) {
        puts("CopyPixelsFromBufferToBuffer_Mac2:  CGBitmapContextCreate() failed!");
        return false;
    }

    c->src = static_cast<const uint8_t*>(srcBase);
    c->srcRowBytes = PlatformGWorldRowBytes(src);
    c->srcWidth = sb.right - sb.left;
    c->srcHeight = sb.bottom - sb.top;
    c->dst = static_cast<uint8_t*>(dstBase);
    c->dstRowBytes = PlatformGWorldRowBytes(dst);
    c->srcRect = *srcRect;
    c->dstRect = *dstRect;
    c->smooth = smooth;

    // Written: the destination rectangle within the destination buffer, and
    // nothing when either rectangle is empty.
    c->x0 = dstRect->left > db.left ? dstRect->left : db.left;
    c->x1 = dstRect->right < db.right ? dstRect->right : db.right;
    c->y0 = dstRect->top > db.top ? dstRect->top : db.top;
    c->y1 = dstRect->bottom < db.bottom ? dstRect->bottom : db.bottom;
    if (srcRect->right <= srcRect->left || srcRect->bottom <= srcRect->top || c->x1 <= c->x0 || c->y1 <= c->y0) {
        c->x1 = c->x0;
        c->y1 = c->y0;
    }
    return true;
}

void ScaledCopyRowPlain(const ScaledCopy* c, int32_t y) {
    const int32_t sw = c->srcRect.right - c->srcRect.left, sh = c->srcRect.bottom - c->srcRect.top;
    const int32_t dw = c->dstRect.right - c->dstRect.left, dh = c->dstRect.bottom - c->dstRect.top;
    const int32_t ky = y - c->dstRect.top;

    // Only pixels whose centre lies over the image are drawn.
    const int32_t sy = NearestIndex(ky, c->srcRect.top, sh, dh);
    if (sy < 0 || sy >= c->srcHeight) return;

    uint8_t* out = c->dst + (size_t)y * c->dstRowBytes;
    if (!c->smooth) {
        const uint8_t* row = c->src + (size_t)sy * c->srcRowBytes;
        for (int32_t x = c->x0; x < c->x1; x++) {
            const int32_t sx = NearestIndex(x - c->dstRect.left, c->srcRect.left, sw, dw);
            if (sx < 0 || sx >= c->srcWidth) continue;
            const uint8_t* p = row + (size_t)sx * 4;
            uint8_t* q = out + (size_t)x * 4;
            q[0] = 255;
            q[1] = p[1];
            q[2] = p[2];
            q[3] = p[3];
        }
        return;
    }

    int32_t y0, y1, wy;
    BilinearTaps(ky, c->srcRect.top, sh, dh, c->srcHeight, &y0, &y1, &wy);
    const uint8_t* row0 = c->src + (size_t)y0 * c->srcRowBytes;
    const uint8_t* row1 = c->src + (size_t)y1 * c->srcRowBytes;
    for (int32_t x = c->x0; x < c->x1; x++) {
        const int32_t kx = x - c->dstRect.left;
        const int32_t sx = NearestIndex(kx, c->srcRect.left, sw, dw);
        if (sx < 0 || sx >= c->srcWidth) continue;
        int32_t x0, x1, wx;
        BilinearTaps(kx, c->srcRect.left, sw, dw, c->srcWidth, &x0, &x1, &wx);
        const uint8_t* p00 = row0 + (size_t)x0 * 4;
        const uint8_t* p01 = row0 + (size_t)x1 * 4;
        const uint8_t* p10 = row1 + (size_t)x0 * 4;
        const uint8_t* p11 = row1 + (size_t)x1 * 4;
        const int32_t w00 = (256 - wx) * (256 - wy), w01 = wx * (256 - wy);
        const int32_t w10 = (256 - wx) * wy, w11 = wx * wy;
        uint8_t* q = out + (size_t)x * 4;
        q[0] = 255;
        for (int ch = 1; ch < 4; ch++)
            q[ch] = (uint8_t)((p00[ch] * w00 + p01[ch] * w01 + p10[ch] * w10 + p11[ch] * w11 + 32768) >> 16);
    }
}

void ScaledCopyPlain(const ScaledCopy* c) {
    for (int32_t y = c->y0; y < c->y1; y++) ScaledCopyRowPlain(c, y);
}

void CopyPixelsFromBufferToBuffer(GWorldPtr src, GWorldPtr dst, const Rect* srcRect, const Rect* dstRect,
                                  uint8_t smooth) {
    ScaledCopy c;
    if (!PrepareScaledCopy(src, dst, srcRect, dstRect, smooth, &c)) return;
    ScaledCopyPlain(&c);
}
