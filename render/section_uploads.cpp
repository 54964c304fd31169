// Start's atlas kept as its 32 sections and uploaded with the help of more
// contexts.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <mutex>

#include "platform/faults.h"
#include "platform/gl_worker.h"
#include "platform/log.h"
#include "platform/pages.h"
#include "platform/threads.h"
#include "render/atlas_shared.h"
#include "render/render.h"

// ---- Start's atlas as its 32 sections ---------------------------------------
//
// Where every texture is as large as its section, Start keeps the atlas as 32
// blocks, one a section, each filled by the atlas's scaled copy straight in
// the order of the GL's texels (R, G, B, A): the cut is then only the upload.
// The GL's copy of the texels runs under a lock that all its contexts share,
// but making a texture's storage (allocation, page faults, clearing) does
// not: two more contexts, on threads of their own, make the storages while
// the main thread fills each in turn (glTexSubImage2D). A worker allocates
// the blocks of the sections it makes the storages of, so that a block freed
// once uploaded is the heap block from which that worker makes a storage a
// few sections on, its pages already mapped; the first storages come from
// spare blocks mapped by all cores. Everything is made and released within
// Start, on the main thread but for the storages.

enum { kStorageWorkers = 2 };

struct SectionUploads {
    std::mutex lock;
    std::condition_variable changed;
    int32_t workers;  // contexts making storages
    int32_t ahead;    // storages made before the uploads free their blocks
    int32_t count;    // blocks ready to upload (a failed one ends them)
    int32_t freed;    // blocks the main thread has uploaded and freed
    bool made[kNumSections];
    uint32_t names[kNumSections];
    GLenum target;
    int32_t width, height;
    bool storageHint;
    size_t blockBytes;
};

// ---- State: one Start's blocks and uploads ------------------------------------
// Made and released within Start (MakeAtlasInSections, UploadAtlasSections);
// what a Start that ended early left goes with OGL_EndSectionUploads, which
// Finish and the test reset run.
static SectionUploads gUploads;
static void* gSectionBlocks[kNumSections];
static GWorldPtr gSectionWorlds[kNumSections];
// Each worker's spares and, last, a small block that keeps them off its
// heap's end (from where the allocator would give the memory back).
static void* gSpareBlocks[kPlatformMaxGLWorkers][3];
static int32_t gWorkerIndex[kPlatformMaxGLWorkers] = {0, 1, 2, 3};
// Why the blocks end before 32, told when the upload gets there: a block that
// could not be allocated, or its wrapper's error.
static OSErr gSectionWorldError;

static uint8_t* SectionPixels(void* block) { return reinterpret_cast<uint8_t*>(((uintptr_t)block + 63) & ~(uintptr_t)63); }

static bool HasTextureStorage(void) {
    const char* ext = GLExtensions();
    return ext && strstr(ext, "GL_ARB_texture_storage");
}

void OGL_StartSectionUploads(void) {
    if (gSupportsCompression || !HasTextureStorage()) return;
    PlatformStartGLWorkers(kStorageWorkers);
}

// Whatever a cut that ended early left.
static void ReleaseSectionBlocks(void) {
    PlatformWaitForGLWorkers();
    for (int32_t i = 0; i < kNumSections; i++) {
        if (gSectionWorlds[i]) DisposeGWorld(gSectionWorlds[i]);
        gSectionWorlds[i] = nullptr;
        free(gSectionBlocks[i]);
        gSectionBlocks[i] = nullptr;
    }
    for (auto& spares : gSpareBlocks)
        for (void*& spare : spares) {
            free(spare);
            spare = nullptr;
        }
}

// The workers stay until Finish: ending them (their contexts deleted) takes
// longer than half the upload.
void OGL_EndSectionUploads(void) {
    ReleaseSectionBlocks();
    PlatformStopGLWorkers();
}

bool AtlasFitsInSectionTextures(int32_t atlasWidth, int32_t atlasHeight) {
    if (PlatformGLWorkerCount() == 0 || gSupportsCompression) return false;
    const int32_t sw = atlasWidth / 8, sh = atlasHeight / 4;
    return sw > 0 && sh > 0 && TextureSizeFor(sw, gMaxTextureSizeH) == sw &&
           TextureSizeFor(sh, gMaxTextureSizeV) == sh;
}

// On worker w: the blocks of its sections, from its own heap.
static void AllocateBlocks(void* worker) {
    const SectionUploads& u = gUploads;
    for (int32_t i = *static_cast<int32_t*>(worker); i < u.count; i += u.workers) {
        gSectionBlocks[i] = PlatformAllocReusable(u.blockBytes);
        if (!gSectionBlocks[i]) return;
        PlatformAdviseHugePages(gSectionBlocks[i], u.blockBytes);
    }
}

static void AllocateSpares(void* worker) {
    void** spares = gSpareBlocks[*static_cast<int32_t*>(worker)];
    for (int32_t k = 0; k < 2; k++) {
        spares[k] = PlatformAllocReusable(gUploads.blockBytes);
        PlatformAdviseHugePages(spares[k], gUploads.blockBytes);
    }
    spares[2] = malloc(4096);
}

// On worker w: the storages of its sections (w, w + workers, ...), at most
// `ahead` sections before the uploads, each from the block of its own that
// was freed last.
static void MakeStorages(void* worker) {
    SectionUploads& u = gUploads;
    const int32_t w = *static_cast<int32_t*>(worker);
    for (int32_t i = w, k = 0; i < u.count; i += u.workers, k++) {
        {
            std::unique_lock<std::mutex> hold(u.lock);
            u.changed.wait(hold, [&] { return i < u.freed + u.ahead; });
        }
        if (k < 2) {
            free(gSpareBlocks[w][k]);
            gSpareBlocks[w][k] = nullptr;
        }
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(u.target, name);
        glTexParameterf(u.target, GL_TEXTURE_MIN_FILTER, (GLfloat)GL_LINEAR);
        glTexParameterf(u.target, GL_TEXTURE_MAG_FILTER, (GLfloat)GL_LINEAR);
        glTexParameterf(u.target, GL_TEXTURE_WRAP_S, (GLfloat)GL_CLAMP_TO_EDGE);
        glTexParameterf(u.target, GL_TEXTURE_WRAP_T, (GLfloat)GL_CLAMP_TO_EDGE);
        if (u.storageHint) glTexParameteri(u.target, GL_TEXTURE_STORAGE_HINT_APPLE, GL_STORAGE_CACHED_APPLE);
        glTexStorage2D(u.target, 1, GL_RGBA8, u.width, u.height);
        glBindTexture(u.target, 0);
        glFinish();  // complete before the main thread's context uses it
        std::lock_guard<std::mutex> hold(u.lock);
        u.names[i] = name;
        u.made[i] = true;
        u.changed.notify_all();
    }
}

// The edges of the blocks blended across the borders as BlendSectionEdges
// blends them from the whole atlas: every edge texel the rounded mean of the
// atlas pixels that meet there, read before any is changed. The pixels any
// edge texel reads lie on the edges of one block or another, so those are
// kept first; a block that was not made has none to give.
static void BlendBlockEdges(int32_t count) {
    const int32_t sw = gUploads.width, sh = gUploads.height;
    if (sw < 2 || sh < 2 || count <= 0) return;
    const size_t perBlock = 2 * ((size_t)sw + sh);  // top, bottom, left, right
    uint32_t* edges = static_cast<uint32_t*>(malloc(perBlock * count * sizeof(uint32_t)));
    if (!edges) return;
    auto keep = [&](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; i++) {
            const uint8_t* px = SectionPixels(gSectionBlocks[i]);
            uint32_t* e = edges + perBlock * i;
            memcpy(e, px, (size_t)sw * 4);
            memcpy(e + sw, px + (size_t)(sh - 1) * sw * 4, (size_t)sw * 4);
            for (int32_t y = 0; y < sh; y++) {
                memcpy(e + 2 * sw + y, px + (size_t)y * sw * 4, 4);
                memcpy(e + 2 * sw + sh + y, px + ((size_t)y * sw + sw - 1) * 4, 4);
            }
        }
    };
    PlatformParallelRange(count, 1, keep);
    // The kept R, G, B, A word of atlas pixel (x, y), or false without one.
    auto kept = [&](int32_t x, int32_t y, uint32_t* word) {
        const int32_t b = (y / sh) * 8 + x / sw, lx = x % sw, ly = y % sh;
        if (b >= count) return false;
        const uint32_t* e = edges + perBlock * b;
        if (ly == 0) *word = e[lx];
        else if (ly == sh - 1) *word = e[sw + lx];
        else if (lx == 0) *word = e[2 * sw + ly];
        else *word = e[2 * sw + sh + ly];
        return true;
    };
    auto blend = [&](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; i++) {
            const int32_t left = (i % 8) * sw, top = (i / 8) * sh;
            uint8_t* px = SectionPixels(gSectionBlocks[i]);
            auto texel = [&](int32_t tx, int32_t ty) {
                const int32_t x = left + tx, y = top + ty;
                int32_t partnerX, partnerY;
                BorderPartners(left, top, sw, sh, tx == 0, tx == sw - 1, ty == 0, ty == sh - 1, &partnerX, &partnerY);
                const int32_t xs[2] = {x, partnerX}, ys[2] = {y, partnerY};
                int32_t sum[3] = {0, 0, 0}, n = 0;
                for (int32_t a = 0; a < 2; a++)
                    for (int32_t b = 0; b < 2; b++) {
                        uint32_t word;
                        if (xs[a] < 0 || ys[b] < 0 || !kept(xs[a], ys[b], &word)) continue;
                        for (int32_t ch = 0; ch < 3; ch++) sum[ch] += (word >> (8 * ch)) & 0xFF;
                        n++;
                    }
                uint8_t* q = px + ((size_t)ty * sw + tx) * 4;
                for (int32_t ch = 0; ch < 3; ch++) q[ch] = (uint8_t)((sum[ch] + n / 2) / n);
                q[3] = 255;
            };
            ForEachEdgeTexel(sw, sh, texel);
        }
    };
    PlatformParallelRange(count, 1, blend);
    free(edges);
}

bool MakeAtlasInSections(GWorldPtr composite, int32_t atlasWidth, int32_t atlasHeight, uint8_t smooth) {
    const int32_t sw = atlasWidth / 8, sh = atlasHeight / 4;
    SectionUploads& u = gUploads;
    u.workers = PlatformGLWorkerCount();
    u.ahead = 2 * u.workers;  // a multiple of the workers: each reuses its own blocks
    u.width = sw;
    u.height = sh;
    u.blockBytes = (size_t)sw * sh * 4 + StorageSlack(sh) + 64;
    gSectionWorldError = noErr;
    if (PlatformFaultHit(kFaultAtlasAlloc)) {
        PlatformLogLine("gCompositeImageBuffer malloc failed!");
        return false;
    }
    u.count = kNumSections;
    for (int32_t i = 0; i < kNumSections; i++)
        if (PlatformFaultHit(kFaultSectionAlloc)) {
            u.count = i;
            break;
        }
    for (int32_t w = 0; w < u.workers; w++) PlatformRunOnGLWorker(w, AllocateBlocks, &gWorkerIndex[w]);
    PlatformWaitForGLWorkers();
    if (u.count > 0 && !gSectionBlocks[0]) {  // not even one: the atlas could not be made
        PlatformLogLine("gCompositeImageBuffer malloc failed!");
        return false;
    }
    int32_t count = u.count;
    for (int32_t i = 0; i < count; i++)
        if (!gSectionBlocks[i]) count = i;

    Rect bounds = {0, 0, (int16_t)sh, (int16_t)sw};
    for (int32_t i = 0; i < count; i++) {
        OSErr err = QTNewGWorldFromPtr(&gSectionWorlds[i], k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0,
                                       SectionPixels(gSectionBlocks[i]), sw * 4);
        if (err) {
            gSectionWorldError = err;
            count = i;
        }
    }
    u.count = count;

    Rect compositeRect = {0, 0, 0, 0};
    GetPortBounds(composite, &compositeRect);
    // Each block is its section of the atlas: the atlas's own geometry moved
    // by the section's corner, so that every pixel samples as in the atlas.
    ScaledCopy copies[kNumSections];
    ScaledCopyPlan* plans[kNumSections] = {};
    int32_t chunks[kNumSections + 1] = {0};
    for (int32_t i = 0; i < count; i++) {
        const int32_t r = i / 8, c = i % 8;
        const Rect atlas = {(int16_t)(-r * sh), (int16_t)(-c * sw), (int16_t)(atlasHeight - r * sh),
                            (int16_t)(atlasWidth - c * sw)};
        chunks[i + 1] = chunks[i];
        if (!PrepareScaledCopy(composite, gSectionWorlds[i], &compositeRect, &atlas, smooth, &copies[i]))
            continue;
        plans[i] = PlanFastScaledCopy(&copies[i], 1);
        if (!plans[i]) {
            ScaledCopyFastSwizzledRGBA(&copies[i]);
            continue;
        }
        int32_t minRows = 1;
        const int32_t rows = ScaledCopyPlanRows(plans[i], &minRows);
        chunks[i + 1] += (rows + minRows - 1) / minRows;
    }
    // All the sections' rows in one loop, in parts of the plans' own size.
    auto work = [&](int32_t begin, int32_t end) {
        int32_t i = 0;
        for (int32_t k = begin; k < end; k++) {
            while (chunks[i + 1] <= k) i++;
            int32_t minRows = 1;
            const int32_t rows = ScaledCopyPlanRows(plans[i], &minRows);
            const int32_t first = (k - chunks[i]) * minRows;
            RunScaledCopyPlanRows(plans[i], first, first + minRows < rows ? first + minRows : rows);
        }
    };
    PlatformParallelRange(chunks[count], 1, work);
    for (int32_t i = 0; i < count; i++) FreeScaledCopyPlan(plans[i]);
    BlendBlockEdges(count);
    return true;
}

void UploadAtlasSections(ProgressStep stepProgress) {
    SectionUploads& u = gUploads;
    PlatformLog("section size = %d x %d\n", u.width, u.height);
    gTextureWidth = u.width;
    gTextureHeight = u.height;
    u.target = gNonPower2 ? GL_TEXTURE_RECTANGLE_EXT : GL_TEXTURE_2D;
    const char* ext = GLExtensions();
    u.storageHint = ext && strstr(ext, "GL_APPLE_texture_range");
    u.freed = 0;
    for (bool& made : u.made) made = false;

    // The first storages' memory, mapped by all cores.
    for (int32_t w = 0; w < u.workers; w++) PlatformRunOnGLWorker(w, AllocateSpares, &gWorkerIndex[w]);
    PlatformWaitForGLWorkers();
    const int32_t spans = PlatformPrefaultSpans(gSpareBlocks[0][0], u.blockBytes) + 1;
    auto map = [&](int32_t begin, int32_t end) {
        for (int32_t k = begin; k < end; k++) {
            void* spare = gSpareBlocks[k / spans / 2][k / spans % 2];
            if (spare && k % spans < PlatformPrefaultSpans(spare, u.blockBytes))
                PlatformPrefaultSpan(spare, u.blockBytes, k % spans);
        }
    };
    PlatformParallelRange(u.workers * 2 * spans, 1, map);
    for (int32_t w = 0; w < u.workers; w++) PlatformRunOnGLWorker(w, MakeStorages, &gWorkerIndex[w]);

    for (int32_t i = 0; i < kNumSections; i++) {
        if (stepProgress) stepProgress();
        if (i >= u.count) {
            if (gSectionWorldError) PlatformLog("ChopEquirectangularIntoTextures: NewGWorld failed.  %d\n", gSectionWorldError);
            else PlatformLogLine("ChopEquirectangularIntoTextures: malloc failed!");
            break;
        }
        uint32_t name;
        {
            std::unique_lock<std::mutex> hold(u.lock);
            u.changed.wait(hold, [&] { return u.made[i]; });
            name = u.names[i];
        }
        glBindTexture(u.target, name);
        glTexSubImage2D(u.target, 0, 0, 0, u.width, u.height, GL_RGBA, GL_UNSIGNED_BYTE,
                        SectionPixels(gSectionBlocks[i]));
        gTextureNames[i] = name;
        DisposeGWorld(gSectionWorlds[i]);
        gSectionWorlds[i] = nullptr;
        free(gSectionBlocks[i]);
        gSectionBlocks[i] = nullptr;
        std::lock_guard<std::mutex> hold(u.lock);
        u.freed = i + 1;
        u.changed.notify_all();
    }
    ReleaseSectionBlocks();
}
