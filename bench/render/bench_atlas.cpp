// The atlas stage's scaled copy: an 8000 x 4000 composite into an 8192 x 4096
// atlas (nearest, as for atlases of 6000 pixels and wider), a 4000 x 2000
// composite into a 5120 x 2560 atlas (bilinear), composites shrunk into
// smoothed atlases (box; against vips_shrink, or vips_reduce with its linear
// kernel where the factor is not whole), and with --large the
// 8000 x 4000 composite into the 19968 x 9984 atlas of 1 GiB of video memory,
// against libvips scaling the same pixels to the same size with the same
// interpolation, one thread against one thread and all cores against all
// cores, and against one memcpy of the atlas's bytes; all in the same run,
// the kinds taking turns, best of N each.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <vector>

#include "bench/bench_machine.h"
#include "platform/pages.h"
#include "platform/threads.h"
#include "render/render.h"

// A pixel buffer as Start allocates it, its pages mapped.
struct Buffer {
    int w, h;
    size_t bytes;
    uint8_t* px;
    GWorldPtr world = nullptr;
    Buffer(int w_, int h_) : w(w_), h(h_), bytes((size_t)w_ * h_ * 4) {
        px = static_cast<uint8_t*>(PlatformAllocPixels(bytes, true));
        Rect b = {0, 0, (int16_t)h, (int16_t)w};
        QTNewGWorldFromPtr(&world, k32ARGBPixelFormat, &b, nullptr, nullptr, 0, px, w * 4);
    }
    ~Buffer() {
        DisposeGWorld(world);
        free(px);
    }
    Rect bounds() const { return Rect{0, 0, (int16_t)h, (int16_t)w}; }
};

// libvips: an affine scale by the same factors into an output area of the
// atlas's size, written into a memory image over the atlas buffer.
static bool VipsScale(Buffer& src, Buffer& dst, bool bilinear) {
    VipsImage* in = vips_image_new_from_memory(src.px, src.bytes, src.w, src.h, 4, VIPS_FORMAT_UCHAR);
    VipsInterpolate* interp = bilinear ? vips_interpolate_bilinear_static() : vips_interpolate_nearest_static();
    VipsArrayInt* area = vips_array_int_newv(4, 0, 0, dst.w, dst.h);
    VipsImage* out = nullptr;
    int rc = vips_affine(in, &out, (double)dst.w / src.w, 0.0, 0.0, (double)dst.h / src.h, "interpolate", interp,
                         "oarea", area, NULL);
    bool ok = rc == 0;
    if (ok) {
        VipsImage* target =
            vips_image_new_from_memory(dst.px, dst.bytes, dst.w, dst.h, 4, VIPS_FORMAT_UCHAR);
        ok = vips_image_write(out, target) == 0;
        g_object_unref(target);
        g_object_unref(out);
    }
    vips_area_unref(VIPS_AREA(area));
    g_object_unref(in);
    if (!ok) fprintf(stderr, "vips: %s\n", vips_error_buffer());
    return ok;
}

// libvips's shrinking: vips_shrink (a box) for whole factors, vips_reduce
// with its linear kernel (a triangle as wide as the factor) otherwise.
static bool VipsShrink(Buffer& src, Buffer& dst) {
    VipsImage* in = vips_image_new_from_memory(src.px, src.bytes, src.w, src.h, 4, VIPS_FORMAT_UCHAR);
    const double fx = (double)src.w / dst.w, fy = (double)src.h / dst.h;
    VipsImage* out = nullptr;
    int rc = fx == (int)fx && fy == (int)fy ? vips_shrink(in, &out, fx, fy, NULL)
                                             : vips_reduce(in, &out, fx, fy, "kernel", VIPS_KERNEL_LINEAR, NULL);
    bool ok = rc == 0 && out->Xsize == dst.w && out->Ysize == dst.h;
    if (ok) {
        VipsImage* target =
            vips_image_new_from_memory(dst.px, dst.bytes, dst.w, dst.h, 4, VIPS_FORMAT_UCHAR);
        ok = vips_image_write(out, target) == 0;
        g_object_unref(target);
    }
    if (out) g_object_unref(out);
    g_object_unref(in);
    if (!ok) fprintf(stderr, "vips: %s\n", vips_error_buffer());
    return ok;
}

static double Time(const std::function<void()>& work) {
    double t0 = Seconds();
    work();
    return Seconds() - t0;
}

int main(int argc, char** argv) {
    int runs = 5;
    bool large = false;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--large")) large = true;
        else runs = atoi(argv[i]);
    }
    if (VIPS_INIT(argv[0])) return 1;
    vips_cache_set_max(0);  // every run computes
    const int cores = PlatformThreadCount();

    struct Case { const char* what; int sw, sh, dw, dh; uint8_t smooth; } cases[] = {
        {"8000x4000 -> 8192x4096 nearest", 8000, 4000, 8192, 4096, 0},
        {"4000x2000 -> 5120x2560 bilinear", 4000, 2000, 5120, 2560, 1},
        {"8192x4096 -> 4096x2048 box", 8192, 4096, 4096, 2048, 1},
        {"8192x4096 -> 1024x512 box", 8192, 4096, 1024, 512, 1},
        {"8000x4000 -> 5888x2944 box", 8000, 4000, 5888, 2944, 1},
        {"8000x4000 -> 19968x9984 nearest", 8000, 4000, 19968, 9984, 0},
    };
    BenchPrintMachine();
    printf("best of %d; ours and vips at 1 thread and at %d threads; memcpy: one memcpy of the atlas bytes\n", runs,
           cores);
    printf("%-32s %8s %8s %6s %8s %8s %6s %8s %6s %8s %8s\n", "scaled copy", "ours 1", "vips 1", "ratio",
           "ours all", "vips all", "ratio", "memcpy", "ratio", "plain", "fresh");
    for (const Case& k : cases) {
        if (k.dw > 16384 && !large) continue;
        Buffer src(k.sw, k.sh), dst(k.dw, k.dh), copy(k.dw, k.dh);
        for (size_t i = 0; i < src.bytes; i++) src.px[i] = (uint8_t)(i * 2654435761u >> 13);
        const Rect sr = src.bounds(), dr = dst.bounds();

        auto ours = [&] { CopyPixelsFromBufferToBuffer(src.world, dst.world, &sr, &dr, k.smooth); };
        const bool shrinks = k.smooth && (k.dw < k.sw || k.dh < k.sh);
        auto vips = [&] { shrinks ? VipsShrink(src, dst) : VipsScale(src, dst, k.smooth); };
        auto plain = [&] {
            ScaledCopy c;
            if (PrepareScaledCopy(src.world, dst.world, &sr, &dr, k.smooth, &c)) ScaledCopyPlain(&c);
        };
        // As Start makes it: a new atlas, whose pages the copy maps.
        auto fresh = [&] {
            uint8_t* atlas = static_cast<uint8_t*>(PlatformAllocPixels(dst.bytes, false));
            GWorldPtr world = nullptr;
            QTNewGWorldFromPtr(&world, k32ARGBPixelFormat, &dr, nullptr, nullptr, 0, atlas, k.dw * 4);
            CopyPixelsFromBufferToBuffer(src.world, world, &sr, &dr, k.smooth);
            DisposeGWorld(world);
            free(atlas);
        };
        auto memcpyAtlas = [&] { memcpy(copy.px, dst.px, dst.bytes); };

        double t[7] = {1e9, 1e9, 1e9, 1e9, 1e9, 1e9, 1e9};
        for (int r = 0; r < runs; r++) {
            PlatformSetThreadCount(1);
            vips_concurrency_set(1);
            t[0] = std::min(t[0], Time(ours));
            t[1] = std::min(t[1], Time(vips));
            PlatformSetThreadCount(0);
            vips_concurrency_set(cores);
            t[2] = std::min(t[2], Time(ours));
            t[3] = std::min(t[3], Time(vips));
            t[4] = std::min(t[4], Time(memcpyAtlas));
            t[6] = std::min(t[6], Time(fresh));
            if (r < 2 && k.dw <= 16384) t[5] = std::min(t[5], Time(plain));  // slow: twice is enough
        }
        printf("%-32s %8.1f %8.1f %6.2f %8.1f %8.1f %6.2f %8.1f %6.2f %8.1f %8.1f\n", k.what, t[0] * 1e3,
               t[1] * 1e3, t[0] / t[1], t[2] * 1e3, t[3] * 1e3, t[2] / t[3], t[4] * 1e3, t[2] / t[4],
               t[5] < 1e8 ? t[5] * 1e3 : 0.0, t[6] * 1e3);
    }
    printf("(ms; ratios: ours / vips at equal threads, ours all / memcpy; plain: the reference, 1 thread;\n"
           " fresh: ours all into a newly allocated atlas, its page faults included)\n");
    vips_shutdown();
    return 0;
}
