// An image file served to the plug-in on demand: opened from its header, its
// rows decoded strip by strip as they are asked for.
#include <string.h>
#include <vips/vips.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <thread>
#include <vector>
#include <string>

#include "host/file/image_file.h"

void DropStrip(HostImageFile* f) {
    if (f->strip) g_object_unref(f->strip);
    f->strip = nullptr;
    f->stripTop = f->stripBottom = 0;
}

static bool StripFailed(HostImageFile* f, const std::string& why) {
    f->error = f->path + ": " + ShownAs(why, f->file, f->path);
    DropStrip(f);
    return false;
}

// Decodes rows top .. at least bottom into the strip. A pipeline read
// sequentially cannot go back: rows above the last strip (the next plane's
// pass starts at the top again) are read by a new one from the file.
bool ReadStrip(HostImageFile* f, int32_t top, int32_t bottom) {
    // A picture turned upright is held whole: read again from the top as it is.
    if (top < f->nextRow && !f->whole) {
        DropStrip(f);
        // The same file, but written to since it was opened: its rows would
        // not match the ones already served.
        if (!FileUnchanged(f->file)) return StripFailed(f, "the file changed while it was read");
        VipsRef fresh;
        std::string why;
        if (!OpenPipelineShown(f->path.c_str(), f->file, &fresh, &why)) {
            f->error = why;
            return false;
        }
        if (fresh.image->Xsize != f->width || fresh.image->Ysize != f->height || fresh.image->Bands != f->bands ||
            SampleDepthOf(fresh.image->BandFmt) != f->depth)
            return StripFailed(f, "the file changed while it was read");
        f->image.Set(fresh.image);
        fresh.image = nullptr;
        f->nextRow = 0;
    }
    if (!f->strip) f->strip = vips_region_new(f->image.image);
    if (!f->strip) return StripFailed(f, TakeVipsError());
    const int32_t end = std::min(f->height, std::max(bottom, top + (int32_t)kMinStripRows));
    VipsRect rect = {0, top, f->width, end - top};
    if (vips_region_prepare(f->strip, &rect) != 0) return StripFailed(f, FailureReason(f->file, f->path));
    f->stripTop = top;
    f->stripBottom = end;
    f->nextRow = end;
    return true;
}

// The whole float picture at the exposure now, in 8-bit samples, each core
// a band of rows, a plane a channel: the plug-in asks for one plane at a
// time, and a plane's tile rows are then copied whole rather than gathered
// from interleaved samples. Null when it cannot be held (the samples are
// then exposed tile by tile).
static void ExposeWhole(HostImageFile* f, unsigned generation) {
    const size_t planeBytes = (size_t)f->width * f->height;
    if (!f->exposed) {
        f->exposed.reset(new (std::nothrow) uint8_t[planeBytes * f->bands]);
        if (!f->exposed) return;
    }
    const int threads = (int)std::max(1u, std::min(12u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([=] {
            const int32_t top = (int32_t)((int64_t)f->height * t / threads),
                          bottom = (int32_t)((int64_t)f->height * (t + 1) / threads);
            uint8_t* planes[4];
            for (int32_t b = 0; b < f->bands && b < 4; b++)
                planes[b] = f->exposed.get() + b * planeBytes + (size_t)top * f->width;
            HostExposeFloatToPlanes(f->pixels.get() + (size_t)top * FileRowBytes(f), FileRowBytes(f), f->bands,
                                    f->width, bottom - top, planes, f->width);
        });
    for (std::thread& w : workers) w.join();
    f->exposedGeneration = generation;
}

void HostSettleImageFileExposure(HostImageFile* f) {
    if (f && f->exposer.joinable()) f->exposer.join();
}

void HostExposeImageFileAhead(HostImageFile* f) {
    if (!f || f->depth != 32 || !f->ahead) return;
    HostSettleImageFileExposure(f);
    {
        std::lock_guard<std::mutex> hold(f->lock);
        if (f->rowsDecoded < f->height) return;  // still decoding: exposed tile by tile
    }
    HostPrepareExposure();  // its table, before the workers read it
    const unsigned generation = HostExposureGeneration();
    f->exposer = std::thread([f, generation] { ExposeWhole(f, generation); });
}

const uint8_t* FileExposedPicture(HostImageFile* f) {
    HostSettleImageFileExposure(f);
    if (f->exposed && f->exposedGeneration == HostExposureGeneration()) return f->exposed.get();
    HostPrepareExposure();  // its table, before the workers read it
    ExposeWhole(f, HostExposureGeneration());
    return f->exposed && f->exposedGeneration == HostExposureGeneration() ? f->exposed.get() : nullptr;
}

const uint8_t* FileExposedPixels(HostImageFile* f) {
    const uint8_t* planes = FileExposedPicture(f);
    if (!planes) return nullptr;
    if (f->exposedPixels && f->exposedPixelsGeneration == f->exposedGeneration) return f->exposedPixels.get();
    const size_t planeBytes = (size_t)f->width * f->height;
    if (!f->exposedPixels) {
        f->exposedPixels.reset(new (std::nothrow) uint8_t[planeBytes * f->bands]);
        if (!f->exposedPixels) return nullptr;
    }
    const int threads = (int)std::max(1u, std::min(12u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([=] {
            const size_t first = planeBytes * t / threads, last = planeBytes * (t + 1) / threads;
            uint8_t* out = f->exposedPixels.get() + first * f->bands;
            for (size_t i = first; i < last; i++)
                for (int32_t b = 0; b < f->bands; b++) *out++ = planes[b * planeBytes + i];
        });
    for (std::thread& w : workers) w.join();
    f->exposedPixelsGeneration = f->exposedGeneration;
    return f->exposedPixels.get();
}

// Waits for the rows of r and copies them from the picture decoded ahead.
static OSErr CopyDecodedRect(HostImageFile* f, const VRect& r, int32_t lo, int32_t n, uint8_t* dst, size_t rowBytes) {
    bool whole;
    {
        std::unique_lock<std::mutex> hold(f->lock);
        f->changed.wait(hold, [&] { return f->rowsDecoded >= r.bottom || f->failed; });
        if (f->rowsDecoded < r.bottom) {
            f->error = f->decodeError;
            return kHostIOErr;
        }
        whole = f->rowsDecoded >= f->height;
    }
    // Float rows are exposed tile by tile as they come; once all are there,
    // the whole picture at once.
    const uint8_t* exposed = f->depth == 32 && whole ? FileExposedPicture(f) : nullptr;
    if (exposed) {
        const size_t planeBytes = (size_t)f->width * f->height;
        const int32_t cols = r.right - r.left;
        for (int32_t y = r.top; y < r.bottom; y++) {
            uint8_t* out = dst + (size_t)(y - r.top) * rowBytes;
            const uint8_t* in = exposed + (size_t)y * f->width + r.left;
            if (n == 1) {
                memcpy(out, in + lo * planeBytes, cols);
                continue;
            }
            for (int32_t x = 0; x < cols; x++)
                for (int32_t p = 0; p < n; p++) *out++ = in[(lo + p) * planeBytes + x];
        }
        return noErr;
    }
    const size_t srcRowBytes = FileRowBytes(f);
    const uint8_t* src = f->pixels.get() + (size_t)r.top * srcRowBytes + (size_t)r.left * f->bands * (f->depth / 8);
    ServePlanes(src, srcRowBytes, f->bands, f->depth, r.right - r.left, r.bottom - r.top, lo, n, dst, rowBytes);
    return noErr;
}

static OSErr CopyFileRect(void* source, const VRect& r, int32_t lo, int32_t n, uint8_t* dst, size_t rowBytes) {
    HostImageFile* f = static_cast<HostImageFile*>(source);
    if (!f->error.empty()) return kHostIOErr;  // damaged: nothing further is served
    if (f->ahead) return CopyDecodedRect(f, r, lo, n, dst, rowBytes);
    if (!(f->strip && r.top >= f->stripTop && r.bottom <= f->stripBottom) && !ReadStrip(f, r.top, r.bottom))
        return kHostIOErr;
    const uint8_t* src = reinterpret_cast<const uint8_t*>(VIPS_REGION_ADDR(f->strip, 0, r.top));
    const size_t srcRowBytes = VIPS_REGION_LSKIP(f->strip);
    const int32_t cols = r.right - r.left, rows = r.bottom - r.top;
    ServePlanes(src + (size_t)r.left * f->bands * (f->depth / 8), srcRowBytes, f->bands, f->depth, cols, rows, lo, n,
                dst, rowBytes);
    if (f->depth == 16)
        for (int32_t y = 0; y < rows; y++)
            MapSamplesToEditor(reinterpret_cast<uint16_t*>(dst + (size_t)y * rowBytes), (size_t)cols * n);
    return noErr;
}

HostImageFile* HostOpenImageFile(const char* path, HostDocument* document, std::string* error) {
    HostImageFile* f = new HostImageFile;
    f->path = path;
    std::string note;
    if (!OpenRegularFile(path, &f->file, error) ||
        !OpenPipelineShown(path, f->file, &f->image, error, &f->whole, &note, &f->jpeg)) {
        delete f;
        return nullptr;
    }
    NoteLine(note);
    f->width = f->image.image->Xsize;
    f->height = f->image.image->Ysize;
    f->bands = f->image.image->Bands;
    f->depth = SampleDepthOf(f->image.image->BandFmt);
    // A header can claim any size: the first rows show whether the data
    // behind it is there, before anything the size calls for is allocated.
    // (A picture to be turned is decoded whole, later, once its memory is
    // known to be there.)
    if (!f->whole && !ReadStrip(f, 0, 1)) {
        *error = f->error;
        HostCloseImageFile(f);
        return nullptr;
    }
    *document = HostDocument();
    document->width = f->width;
    document->height = f->height;
    document->planes = f->bands;
    document->depth = ServedDepth(f->depth);
    document->alpha = f->bands == 2 || f->bands == 4;
    document->copyRect = CopyFileRect;
    document->source = f;
    return f;
}

void HostCloseImageFile(HostImageFile* file) {
    if (!file) return;
    HostSettleImageFileExposure(file);
    if (file->decoder.joinable()) {
        {
            std::lock_guard<std::mutex> hold(file->lock);
            file->stopping = true;
        }
        file->decoder.join();
    }
    DropStrip(file);
    delete file;
}
const std::string& HostImageFileError(const HostImageFile* file) { return file->error; }

uint64_t HostImageFileHeldBytes(const HostImageFile* f, int32_t tileHeight) {
    const uint64_t row = (uint64_t)f->width * f->bands * (f->depth / 8);
    // Decoded in bands, the file's own bytes are held as well.
    const uint64_t file = f->jpeg.plain && f->ahead ? (uint64_t)f->file.st.st_size : 0;
    // Float samples decoded ahead are held exposed at 8 bits as well, in planes and as pixels.
    if (f->depth == 32 && f->ahead) return (uint64_t)f->width * f->height * f->bands * 6;
    return file + row * (f->whole || f->ahead ? (uint64_t)f->height : (uint64_t)std::max<int32_t>(tileHeight, kMinStripRows));
}

bool HostImageFileIsFloat(const HostImageFile* f) { return f && f->depth == 32; }

static float FloatLuminance(void* info, int32_t x, int32_t y) {
    const HostImageFile* f = static_cast<const HostImageFile*>(info);
    const float* s = reinterpret_cast<const float*>(f->pixels.get() + (size_t)y * FileRowBytes(f)) + (size_t)x * f->bands;
    // Rec. 709 weights: the samples are linear.
    return f->bands >= 3 ? 0.2126f * s[0] + 0.7152f * s[1] + 0.0722f * s[2] : s[0];
}

bool HostMeterImageFile(HostImageFile* f, const HostExposureView& view, float* ev) {
    if (!HostImageFileIsFloat(f) || !f->ahead) return false;
    {
        std::unique_lock<std::mutex> hold(f->lock);
        f->changed.wait(hold, [&] { return f->rowsDecoded >= f->height || f->failed; });
        if (f->rowsDecoded < f->height) return false;
    }
    *ev = HostMeterExposure(view, FloatLuminance, f, f->width, f->height);
    return true;
}
