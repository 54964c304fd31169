// An image file decoded ahead, whole, on a thread of the host's while the
// plug-in reads the rows decoded so far.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <vips/vips.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/file/image_file.h"

// Rows top .. bottom of the strip into the picture, in the editor's range.
static void KeepStripRows(HostImageFile* f, int32_t top, int32_t bottom) {
    const size_t rowBytes = FileRowBytes(f);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(VIPS_REGION_ADDR(f->strip, 0, top));
    const size_t lskip = VIPS_REGION_LSKIP(f->strip);
    for (int32_t y = top; y < bottom; y++) {
        uint8_t* row = f->pixels.get() + (size_t)y * rowBytes;
        memcpy(row, src + (size_t)(y - top) * lskip, rowBytes);
        if (f->depth == 16) MapSamplesToEditor(reinterpret_cast<uint16_t*>(row), rowBytes / 2);
    }
}

// The trace mark of the whole picture decoded (what start-up benchmarks read).
static void TraceDecoded(void) {
    if (!getenv("ORBISPHERICON_TRACE")) return;
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    fprintf(stderr, "orbi-trace file-decoded %lld -1 -1\n", (long long)t.tv_sec * 1000000000LL + t.tv_nsec);
}

// Rows of the picture from a region libvips computed, in the editor's range;
// made known to the copies waiting for them. False stops the reading.
static int KeepDecodedRows(VipsRegion* region, VipsRect* area, void* a) {
    HostImageFile* f = static_cast<HostImageFile*>(a);
    const size_t rowBytes = FileRowBytes(f);
    const int32_t skipped = f->height - region->im->Ysize;  // the rows read at opening
    for (int32_t y = area->top; y < VIPS_RECT_BOTTOM(area); y++) {
        uint8_t* row = f->pixels.get() + (size_t)(skipped + y) * rowBytes;
        memcpy(row, VIPS_REGION_ADDR(region, 0, y), rowBytes);
        if (f->depth == 16) MapSamplesToEditor(reinterpret_cast<uint16_t*>(row), rowBytes / 2);
    }
    std::lock_guard<std::mutex> hold(f->lock);
    f->rowsDecoded = skipped + VIPS_RECT_BOTTOM(area);
    f->changed.notify_all();
    return f->stopping ? -1 : 0;
}

// The decoder's end made known: the whole picture, or the failure (why, or
// a stop) that the copies waiting for later rows fail with.
static void EndDecoding(HostImageFile* f, const std::string& why) {
    std::lock_guard<std::mutex> hold(f->lock);
    if (f->rowsDecoded >= f->height) {
        TraceDecoded();
    } else {
        f->failed = true;
        f->decodeError = f->stopping || why.empty() ? f->path + ": the reading was stopped" : why;
    }
    f->changed.notify_all();
}

// On the decoder's thread: the rows below the strip read at opening, in
// order from the top. libvips's workers run the steps after the decoder (a
// colour transform above all) on all cores, each band beside the decoding of
// the next. A failure is made known too; the copies then fail with its reason.
static void DecodeAhead(HostImageFile* f) {
    std::string why;
    const int32_t top = f->rowsDecoded;  // no other thread writes it while this one runs
    VipsImage* rest = nullptr;
    if (top < f->height) {
        bool failed = vips_extract_area(f->image.image, &rest, 0, top, f->width, f->height - top, NULL) != 0 ||
                      vips_sink_disc(rest, KeepDecodedRows, f) != 0;
        if (!failed) {
            // A loader's failure lost by libvips 8.14's workers (see
            // ReadImageFile): rows short of the end, and its message kept.
            std::lock_guard<std::mutex> hold(f->lock);
            failed = f->rowsDecoded < f->height && !f->stopping && vips_error_buffer()[0];
        }
        if (failed) why = f->path + ": " + FailureReason(f->file, f->path);
        if (rest) g_object_unref(rest);
    }
    // A thread of ours that used libvips gives back its buffers as it ends.
    vips_thread_shutdown();
    EndDecoding(f, why);
}

// On the decoder's thread: a plain JPEG decoded in bands on all cores, each
// band put through the profile's transform (where there is one) on the
// thread that decoded it, by the same libvips step as the pipeline's.
static void DecodeJpegAhead(HostImageFile* f) {
    VipsRef transformed;
    std::string why;
    const size_t rowBytes = FileRowBytes(f);
    if (!f->jpeg.profile.empty()) {
        VipsImage* memory = vips_image_new_from_memory(f->pixels.get(), rowBytes * (size_t)f->height, f->width,
                                                       f->height, f->bands, VIPS_FORMAT_UCHAR);
        if (memory) {
            memory->Type = VIPS_INTERPRETATION_sRGB;
            vips_image_set_blob_copy(memory, VIPS_META_ICC_NAME, f->jpeg.profile.data(), f->jpeg.profile.size());
            if (vips_icc_transform(memory, &transformed.image, "srgb", "embedded", TRUE, "depth", 8, "intent",
                                   VIPS_INTENT_RELATIVE, NULL) != 0)
                transformed.image = nullptr;
            g_object_unref(memory);
        }
        if (!transformed.image) why = f->path + ": " + TakeVipsError();
    }
    std::vector<VipsRegion*> regions(kHostJpegMaxThreads, nullptr);  // each used by its worker alone
    HostJpegBandCalls calls;
    calls.decoded = [&](int worker, int32_t top, int32_t bottom, std::string* failed) {
        if (!transformed.image) return true;
        VipsRegion*& region = regions[worker];
        if (!region) region = vips_region_new(transformed.image);
        VipsRect rect = {0, top, f->width, bottom - top};
        if (!region || vips_region_prepare(region, &rect) != 0) {
            *failed = TakeVipsError();
            return false;
        }
        for (int32_t y = top; y < bottom; y++)
            memcpy(f->pixels.get() + (size_t)y * rowBytes, VIPS_REGION_ADDR(region, 0, y), rowBytes);
        return true;
    };
    calls.published = [f](int32_t rows) {
        std::lock_guard<std::mutex> hold(f->lock);
        f->rowsDecoded = rows;
        f->changed.notify_all();
        return !f->stopping;
    };
    calls.finished = [&](int worker) {
        if (regions[worker]) g_object_unref(regions[worker]);
        regions[worker] = nullptr;
        vips_thread_shutdown();
    };
    calls.unchanged = [f] { return FileUnchanged(f->file); };
    std::string bandWhy;
    if (why.empty() &&
        !HostDecodeJpegInBands(f->file.fd, (size_t)f->file.st.st_size, f->pixels.get(), rowBytes, f->height, calls, &bandWhy))
        why = f->path + ": " + bandWhy;
    transformed.Set(nullptr);
    vips_thread_shutdown();
    EndDecoding(f, why);
}

static void AdviseHugePages(void* base, size_t bytes) {
    const uintptr_t huge = 2 << 20;
    const uintptr_t first = ((uintptr_t)base + huge - 1) & ~(huge - 1), end = ((uintptr_t)base + bytes) & ~(huge - 1);
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

bool HostDecodeImageFileAhead(HostImageFile* f, std::string* error) {
    if (f->whole || f->ahead) return true;  // a turned picture is decoded whole when first asked
    if (f->jpeg.plain && !HostJpegDecodesInBands(f->file.fd)) f->jpeg = PlainJpeg();
    const size_t bytes = FileRowBytes(f) * (size_t)f->height;
    if (bytes > ImageByteLimit()) return Fail(error, f->path.c_str(), "not enough memory for a " + std::to_string(f->width) + " x " + std::to_string(f->height) + " image");
    try {
        // Not cleared: every row is written before it is served, its pages
        // mapped by the decoder's thread as it goes, two megabytes a fault
        // where the system has huge pages.
        f->pixels.reset(new uint8_t[bytes]);
        AdviseHugePages(f->pixels.get(), bytes);
        // The rows read at opening, with the region of this thread that
        // holds them; decoded in bands, the JPEG's are decoded again with the rest.
        if (f->strip) {
            if (!f->jpeg.plain) KeepStripRows(f, f->stripTop, f->stripBottom);
            f->rowsDecoded = f->jpeg.plain ? 0 : f->stripBottom;
            DropStrip(f);
        }
        f->ahead = true;
        f->decoder = std::thread(f->jpeg.plain ? DecodeJpegAhead : DecodeAhead, f);
    } catch (const std::exception&) {
        f->ahead = false;
        f->pixels.reset();
        return Fail(error, f->path.c_str(), "not enough memory for a " + std::to_string(f->width) + " x " + std::to_string(f->height) + " image");
    }
    return true;
}
