// The atlas stage's scaled copy: an 8000 x 4000 composite into an 8192 x 4096
// atlas (nearest, as for atlases of 6000 pixels and wider) and a 4000 x 2000
// composite into a 5120 x 2560 atlas (bilinear), against libvips scaling the
// same pixels to the same size with the same interpolation, in the same run.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "render/render.h"

static double Seconds(void) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <typename Work>
static double BestOf(int runs, Work work) {
    double best = 1e9;
    for (int i = 0; i < runs; i++) {
        double t0 = Seconds();
        work();
        best = std::min(best, Seconds() - t0);
    }
    return best;
}

struct Buffer {
    int w, h;
    std::vector<uint8_t> px;
    GWorldPtr world = nullptr;
    Buffer(int w_, int h_) : w(w_), h(h_), px((size_t)w_ * h_ * 4) {
        Rect b = {0, 0, (int16_t)h, (int16_t)w};
        QTNewGWorldFromPtr(&world, k32ARGBPixelFormat, &b, nullptr, nullptr, 0, px.data(), w * 4);
    }
    ~Buffer() { DisposeGWorld(world); }
    Rect bounds() const { return Rect{0, 0, (int16_t)h, (int16_t)w}; }
};

// libvips: an affine scale by the same factors into an output area of the
// atlas's size, written into a memory image over the atlas buffer.
static bool VipsScale(Buffer& src, Buffer& dst, bool bilinear) {
    VipsImage* in = vips_image_new_from_memory(src.px.data(), src.px.size(), src.w, src.h, 4, VIPS_FORMAT_UCHAR);
    VipsInterpolate* interp = bilinear ? vips_interpolate_bilinear_static() : vips_interpolate_nearest_static();
    VipsArrayInt* area = vips_array_int_newv(4, 0, 0, dst.w, dst.h);
    VipsImage* out = nullptr;
    int rc = vips_affine(in, &out, (double)dst.w / src.w, 0.0, 0.0, (double)dst.h / src.h, "interpolate", interp,
                         "oarea", area, NULL);
    bool ok = rc == 0;
    if (ok) {
        VipsImage* target =
            vips_image_new_from_memory(dst.px.data(), dst.px.size(), dst.w, dst.h, 4, VIPS_FORMAT_UCHAR);
        ok = vips_image_write(out, target) == 0;
        g_object_unref(target);
        g_object_unref(out);
    }
    vips_area_unref(VIPS_AREA(area));
    g_object_unref(in);
    if (!ok) fprintf(stderr, "vips: %s\n", vips_error_buffer());
    return ok;
}

int main(int argc, char** argv) {
    const int runs = argc > 1 ? atoi(argv[1]) : 3;
    if (VIPS_INIT(argv[0])) return 1;
    vips_cache_set_max(0);  // every run computes
    const int cores = (int)sysconf(_SC_NPROCESSORS_ONLN);

    struct Case { const char* what; int sw, sh, dw, dh; uint8_t smooth; } cases[] = {
        {"8000x4000 -> 8192x4096 nearest", 8000, 4000, 8192, 4096, 0},
        {"4000x2000 -> 5120x2560 bilinear", 4000, 2000, 5120, 2560, 1},
    };
    printf("%-34s %9s %13s %9s %13s %9s\n", "scaled copy", "ours ms", "vips 1 thr ms", "ratio", "vips all ms",
           "ratio");
    for (const Case& k : cases) {
        Buffer src(k.sw, k.sh), dst(k.dw, k.dh);
        for (size_t i = 0; i < src.px.size(); i++) src.px[i] = (uint8_t)(i * 2654435761u >> 13);
        memset(dst.px.data(), 0, dst.px.size());
        const Rect sr = src.bounds(), dr = dst.bounds();

        double ours = BestOf(runs, [&] { CopyPixelsFromBufferToBuffer(src.world, dst.world, &sr, &dr, k.smooth); });
        vips_concurrency_set(1);
        double vips1 = BestOf(runs, [&] { VipsScale(src, dst, k.smooth); });
        vips_concurrency_set(cores);
        double vipsAll = BestOf(runs, [&] { VipsScale(src, dst, k.smooth); });
        printf("%-34s %9.1f %13.1f %9.2f %13.1f %9.2f\n", k.what, ours * 1e3, vips1 * 1e3, ours / vips1,
               vipsAll * 1e3, ours / vipsAll);
    }
    printf("(ours: one thread; vips all: %d threads; best of %d)\n", cores, runs);
    vips_shutdown();
    return 0;
}
