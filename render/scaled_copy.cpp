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
//
// Smoothing, along each axis on its own: where the axis shrinks, each
// destination pixel is the area-weighted mean of the source pixels its
// footprint covers (a box), so that thin lines keep their weight; where it
// enlarges or keeps its size, bilinear between the two source pixels around
// its centre (at scale 1 that is the source pixel itself).
//
// CopyPixelsFromBufferToBuffer runs the fast path (scaled_copy_fast.cpp).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "platform/faults.h"
#include "platform/log.h"
#include "render/render.h"
#include "render/scaled_copy_taps.h"

bool PrepareScaledCopy(GWorldPtr src, GWorldPtr dst, const Rect* srcRect, const Rect* dstRect, uint8_t smooth,
                       ScaledCopy* c) {
    if (PlatformFaultHit(kFaultColorSpace)) {
        PlatformLogLine("CopyPixelsFromBufferToBuffer_Mac2:  CGColorSpaceCreateDeviceRGB() failed!");
        return false;
    }
    const void* srcBase = src ? GetPixBaseAddr(GetGWorldPixMap(src)) : nullptr;
    if (PlatformFaultHit(kFaultDataProvider) || !srcBase) {
        PlatformLogLine("CopyPixelsFromBufferToBuffer_Mac:  CGDataProviderCreateWithData() failed!");
        return false;
    }
    Rect sb = {0, 0, 0, 0};
    GetPortBounds(src, &sb);
    if (PlatformFaultHit(kFaultImage) || sb.right - sb.left <= 0 || sb.bottom - sb.top <= 0 || !srcRect) {
        PlatformLogLine("CopyPixelsFromBufferToBuffer_Mac:  CGImageCreate() failed!");
        return false;
    }
    void* dstBase = dst ? GetPixBaseAddr(GetGWorldPixMap(dst)) : nullptr;
    Rect db = {0, 0, 0, 0};
    if (dst) GetPortBounds(dst, &db);
    if (PlatformFaultHit(kFaultBitmapContext) || !dstBase || db.right - db.left <= 0 || db.bottom - db.top <= 0 ||
        !dstRect) {
        PlatformLogLine("CopyPixelsFromBufferToBuffer_Mac2:  CGBitmapContextCreate() failed!");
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

    AxisTaps ty, tx;
    AxisTapsOf(ky, c->srcRect.top, sh, dh, c->srcHeight, &ty);
    const int32_t bits = ty.bits + (dw >= sw ? kBilinearBits : kBoxBits);
    for (int32_t x = c->x0; x < c->x1; x++) {
        const int32_t kx = x - c->dstRect.left;
        const int32_t sx = NearestIndex(kx, c->srcRect.left, sw, dw);
        if (sx < 0 || sx >= c->srcWidth) continue;
        AxisTapsOf(kx, c->srcRect.left, sw, dw, c->srcWidth, &tx);
        uint32_t sum[4] = {0, 0, 0, 0};
        for (size_t j = 0; j < ty.index.size(); j++) {
            const uint8_t* row = c->src + (size_t)ty.index[j] * c->srcRowBytes;
            for (size_t i = 0; i < tx.index.size(); i++) {
                const uint8_t* p = row + (size_t)tx.index[i] * 4;
                const uint32_t w = (uint32_t)(ty.weight[j] * tx.weight[i]);
                for (int ch = 1; ch < 4; ch++) sum[ch] += p[ch] * w;
            }
        }
        uint8_t* q = out + (size_t)x * 4;
        q[0] = 255;
        for (int ch = 1; ch < 4; ch++) q[ch] = (uint8_t)((sum[ch] + (1u << (bits - 1))) >> bits);
    }
}

void ScaledCopyPlain(const ScaledCopy* c) {
    for (int32_t y = c->y0; y < c->y1; y++) ScaledCopyRowPlain(c, y);
}

void CopyPixelsFromBufferToBuffer(GWorldPtr src, GWorldPtr dst, const Rect* srcRect, const Rect* dstRect,
                                  uint8_t smooth) {
    ScaledCopy c;
    if (!PrepareScaledCopy(src, dst, srcRect, dstRect, smooth, &c)) return;
    ScaledCopyFast(&c);
}
