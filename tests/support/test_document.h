// A small document served to the plug-in through the filter protocol, for
// tests of the entry point and of Start. Each request is recorded.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include "entry/entry.h"
#include "sdk/orbi_filter.h"

struct TestRequest {
    int plane;
    VRect rect;
};

struct TestDocument {
    int width = 0, height = 0, planes = 1, depth = 8;
    std::vector<std::vector<uint16_t>> samples;  // per plane, row-major
    std::vector<TestRequest> requests;
    std::vector<uint8_t> tile;
    int failAt = 0;          // 1-based delivery that fails, 0 for none
    OSErr failCode = userCanceledErr;

    FilterRecord record{};
    BigDocumentStruct big{};
    bool useBig = true;

    // Advance takes no argument, so it finds its document through this one pointer. Setup and Call
    // both set it, which lets several documents take turns.
    static TestDocument*& Current() {
        static TestDocument* sCurrent;
        return sCurrent;
    }

    // Sample of plane p at (x, y): a pattern unless set explicitly.
    void Fill(int w, int h, int np, int d) {
        width = w;
        height = h;
        planes = np;
        depth = d;
        samples.assign(np, std::vector<uint16_t>(w * h));
        // Values wrap inside the sample range: in 8 bits, sample 30 of plane 1 is 210 + 50 = 260,
        // stored as 4; in 16 bits, sample 100 of plane 0 is 33100 % 32769 = 331, and 32768 is the
        // largest possible.
        for (int p = 0; p < np; p++)
            for (int i = 0; i < w * h; i++)
                samples[p][i] = (uint16_t)(d == 8 ? (i * 7 + p * 50) & 0xFF : (i * 331 + p * 7000) % 32769);
        Setup();
    }

    // Clears the record, so changes made to it earlier are lost, while useBig must be set before
    // this call to have an effect. Clearing the requests also restarts the count that failAt
    // refers to.
    void Setup() {
        Current() = this;
        requests.clear();
        memset(&record, 0, sizeof record);
        memset(&big, 0, sizeof big);
        record.imageSize = Point16{(int16_t)height, (int16_t)width};
        record.planes = (int16_t)planes;
        record.filterCase = 1;
        record.depth = depth;
        record.outTileWidth = 4;
        record.outTileHeight = 3;
        record.advanceState = &Advance;
        SetFilterRect(VRect{0, 0, height, width});
        record.bigDocumentData = useBig ? &big : nullptr;
    }

    void SetFilterRect(VRect r) {
        big.filterRect32 = r;
        big.imageSize32 = VPoint{height, width};
        record.filterRect = Rect{(int16_t)r.top, (int16_t)r.left, (int16_t)r.bottom, (int16_t)r.right};
    }

    VRect OutRect() const {
        if (record.bigDocumentData && big.PluginUsing32BitCoordinates) return big.outRect32;
        const Rect& o = record.outRect;
        return VRect{o.top, o.left, o.bottom, o.right};
    }

    static OSErr Advance(void) {
        TestDocument* d = Current();
        VRect r = d->OutRect();
        int plane = d->record.outLoPlane;
        d->requests.push_back(TestRequest{plane, r});
        // The request is already recorded here, so failAt = 1 fails the first delivery, and
        // outData keeps its earlier value.
        if (d->failAt && (int)d->requests.size() == d->failAt) return d->failCode;
        if (plane < 0 || plane >= d->planes || r.top < 0 || r.left < 0 || r.bottom > d->height ||
            r.right > d->width || r.top > r.bottom || r.left > r.right)
            return filterBadParameters;
        int bytes = d->depth == 16 ? 2 : 1;
        int cols = r.right - r.left, rows = r.bottom - r.top;
        d->record.outRowBytes = cols * bytes + 3;  // a stride wider than the row
        // The extra byte keeps the tile non-empty for an empty rectangle. Refilling may move the
        // storage, so an earlier outData is good only until the next delivery.
        d->tile.assign((size_t)d->record.outRowBytes * rows + 1, 0xEE);
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < cols; x++) {
                uint16_t s = d->samples[plane][(r.top + y) * d->width + r.left + x];
                uint8_t* p = &d->tile[(size_t)y * d->record.outRowBytes + x * bytes];
                // The stride is odd for 16-bit samples (4 columns give 11 bytes), so rows can
                // start at odd addresses and the sample is copied bytewise.
                if (bytes == 1) *p = (uint8_t)s;
                else memcpy(p, &s, 2);
            }
        d->record.outData = d->tile.data();
        return noErr;
    }

    // The data word starts at zero on each call, so what the plug-in stores there does not reach
    // the next selector.
    int16_t Call(int16_t selector) {
        Current() = this;
        int16_t result = 0;
        intptr_t data = 0;
        PluginMain(selector, &record, &data, &result);
        return result;
    }
};
