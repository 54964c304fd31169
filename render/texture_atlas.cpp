// The texture limits, the cutting of the atlas into the 32 section textures,
// and the byte order of their upload.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <mutex>

#include "acquire/acquire.h"
#include "platform/faults.h"
#include "platform/gl_worker.h"
#include "platform/pages.h"
#include "platform/threads.h"
#include "platform/window_system.h"
#include "render/render.h"
#include "window/window.h"

uint8_t gDisableTextureCompression = 1;
uint8_t gSupportsCompression = 0;
uint8_t gNonPower2 = 1;
int32_t gMaxTextureSizeH = kTextureSizeAtLoad, gMaxTextureSizeV = kTextureSizeAtLoad;
int32_t gTextureWidth = kTextureSizeAtLoad, gTextureHeight = kTextureSizeAtLoad;
uint32_t gTextureNames[kNumSections];

#ifndef GL_TEXTURE_STORAGE_HINT_APPLE
#define GL_TEXTURE_STORAGE_HINT_APPLE 0x85BC
#define GL_STORAGE_CACHED_APPLE 0x85BE
#endif

// The atlas is 8 sections wide inside a 16-bit Rect: 8 x 4095 <= 32767.
enum { kMaxRectangleSide = 4095, kMaxPowerOfTwoSide = 2048 };
// What the GL may add to a texture's bytes for its own layout.
enum { kStorageSlack = 64 * 1024 };
// Rows padded to a cache line and the height to 4 rows.
static size_t StorageSlack(int32_t height) { return (size_t)(height + 4) * 128 + kStorageSlack; }

int32_t TextureSideFromVideoMemory(int32_t videoMemory, int32_t screenWidth, int32_t screenHeight) {
    int32_t available = videoMemory - screenWidth * screenHeight * 8;
    int32_t margin = (int32_t)(available * 0.25);
    if (margin < 10000000) margin = 10000000;
    int32_t texels = (available - margin) / 128;  // 32 sections of 4 bytes a texel
    if (texels <= 0) return 128;
    int32_t side = (int32_t)sqrt((double)texels) & ~31;
    return side < 128 ? 128 : side;
}

int32_t PowerOfTwoLadder(int32_t side) {
    if (side >= 4096) return 4096;
    if (side >= 2048) return 2048;
    if (side >= 1024) return 1024;
    if (side >= 512) return 512;
    return 128;
}

void CalcMaxTextureSizeFrom(const TextureLimitSource* source) {
    const char* ext = source->extensions();
    if (!ext) ext = "";

    gSupportsCompression = 0;
    if (!gDisableTextureCompression && strstr(ext, "GL_ARB_texture_compression")) {
        int32_t n = 0;
        source->getIntegers(GL_NUM_COMPRESSED_TEXTURE_FORMATS, &n);
        if (n > 0) {
            int32_t* formats = static_cast<int32_t*>(calloc((size_t)n, sizeof(int32_t)));
            if (formats) {
                source->getIntegers(GL_COMPRESSED_TEXTURE_FORMATS, formats);
                for (int32_t i = 0; i < n; i++)
                    if (formats[i] == GL_COMPRESSED_RGBA_S3TC_DXT3_EXT) gSupportsCompression = 1;
                free(formats);
            }
        }
    }

    gNonPower2 = 0;
    if (!(gSupportsCompression && !gDisableTextureCompression) && strstr(ext, "GL_EXT_texture_rectangle")) {
        puts("GL_EXT_texture_rectangle extension found");
        gNonPower2 = 1;
    }

    int32_t limit = 0;
    source->getIntegers(gNonPower2 ? GL_MAX_RECTANGLE_TEXTURE_SIZE_EXT : GL_MAX_TEXTURE_SIZE, &limit);

    const int32_t videoMemory = source->videoMemory();
    const Rect screen = source->screenBounds();
    const int32_t side =
        TextureSideFromVideoMemory(videoMemory, screen.right - screen.left, screen.bottom - screen.top);

    // Clamped so that the atlas, 8 sections wide, fits its 16-bit bounds.
    int32_t w, v;
    if (gNonPower2) {
        w = v = side < kMaxRectangleSide ? side : kMaxRectangleSide;
    } else {
        int32_t rung = PowerOfTwoLadder(side);
        w = v = rung < kMaxPowerOfTwoSide ? rung : kMaxPowerOfTwoSide;
    }
    gMaxTextureSizeH = w < limit ? w : limit;
    gMaxTextureSizeV = v < limit ? v : limit;
    printf("Max texture size we can afford = %d x %d\n", gMaxTextureSizeH, gMaxTextureSizeV);
}

// The largest video memory of the main device's accelerated renderers.
static int32_t VideoMemoryOfAcceleratedRenderers(void) {
    int32_t best = 0;
    AGLRendererInfo head = aglQueryRendererInfo(&gGDevice, 1);
    for (AGLRendererInfo info = head; info; info = aglNextRendererInfo(info)) {
        int32_t accelerated = 0;
        aglDescribeRenderer(info, AGL_ACCELERATED, &accelerated);
        if (!accelerated) continue;
        int32_t memory = 0;
        aglDescribeRenderer(info, AGL_VIDEO_MEMORY, &memory);
        if (memory > best) best = memory;
    }
    if (head) aglDestroyRendererInfo(head);
    return best;
}

static const char* GLExtensions(void) { return reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)); }
static void GLGetIntegers(uint32_t pname, int32_t* values) { glGetIntegerv(pname, values); }
static Rect MainScreenBounds(void) { return PlatformDeviceBounds(gGDevice); }

void CalcMaxTextureSizeForHardware(void) {
    static const TextureLimitSource kGL = {GLExtensions, GLGetIntegers, VideoMemoryOfAcceleratedRenderers,
                                           MainScreenBounds};
    CalcMaxTextureSizeFrom(&kGL);
    char line[256];
    PlatformRendererLine(line, sizeof line);
    puts(line);
}

void SwizzleARGBtoBGRA(int32_t width, int32_t height, uint32_t* pixels) {
    const size_t count = (size_t)width * (size_t)height;
    for (size_t i = 0; i < count; i++) pixels[i] = __builtin_bswap32(pixels[i]);
}

// Texels of one section texture for a section of the given size.
static int32_t TextureSizeFor(int32_t section, int32_t maxSize) {
    if (section > maxSize) return maxSize;
    if (gNonPower2) return section;
    for (int32_t size = 256; size <= 2048; size *= 2)
        if (size >= section) return size;
    return 4096;
}

// How one section's buffer is filled and uploaded.
enum CutPath {
    // The scaled copy, the byte reversal in place, and an upload of B, G, R, A
    // texels: the steps as written.
    kCutPlain,
    // One pass from the atlas straight into the order in which the GL keeps
    // an RGBA8 texture (R, G, B, A bytes), uploaded as GL_RGBA bytes: the same
    // texels, but the GL copies them instead of converting each one (Mesa
    // converts B, G, R, A uploads texel by texel, five times slower).
    kCutFast
};

// The section's pixels into the buffer in R, G, B, A order and, in the same
// parallel loop, the pages of the texture storage the GL is about to take
// from the heap (it maps them one by one otherwise).
static void CopyInUploadOrderAndMapStorage(const ScaledCopy* copy, size_t storageBytes) {
    ScaledCopyPlan* plan = PlanFastScaledCopy(copy, 1);
    if (!plan) {
        ScaledCopyFastSwizzledRGBA(copy);
        PlatformPrefaultNextAllocation(storageBytes);
        return;
    }
    void* storage = PlatformAllocReusable(storageBytes);
    PlatformAdviseHugePages(storage, storageBytes);
    const int32_t spans = PlatformPrefaultSpans(storage, storageBytes);
    int32_t minRows = 1;
    const int32_t rows = ScaledCopyPlanRows(plan, &minRows);
    const int32_t chunks = (rows + minRows - 1) / minRows;
    auto work = [&](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; i++) {
            if (i < spans) {
                PlatformPrefaultSpan(storage, storageBytes, i);
            } else {
                const int32_t first = (i - spans) * minRows;
                RunScaledCopyPlanRows(plan, first, first + minRows < rows ? first + minRows : rows);
            }
        }
    };
    PlatformParallelRange(spans + chunks, 1, work);
    free(storage);
    FreeScaledCopyPlan(plan);
}

// The texels of the outermost ring of a w x h texture, each once.
template <typename Fn>
static void ForEachEdgeTexel(int32_t w, int32_t h, Fn fn) {
    for (int32_t x = 0; x < w; x++) {
        fn(x, 0);
        fn(x, h - 1);
    }
    for (int32_t y = 1; y < h - 1; y++) {
        fn(0, y);
        fn(w - 1, y);
    }
}

// The atlas column and row across the border from an edge texel of the
// section at (left, top), sw x sh atlas pixels (-1: none on that side):
// columns wrap at 0/360 degrees, rows never cross a pole.
static void BorderPartners(int32_t left, int32_t top, int32_t sw, int32_t sh, bool atLeft, bool atRight, bool atTop,
                           bool atBottom, int32_t* px, int32_t* py) {
    const int32_t gridW = 8 * sw, gridH = 4 * sh;
    *px = atLeft ? (left + gridW - 1) % gridW : atRight ? (left + sw) % gridW : -1;
    *py = atTop ? (top > 0 ? top - 1 : -1) : atBottom ? (top + sh < gridH ? top + sh : -1) : -1;
}

// Each section is a texture of its own, clamped at its edge, so filtering
// cannot reach across a border and the border would show as a step of a whole
// texel. The texels along each edge take the mean of the two atlas pixels
// that meet at the border instead (four at a corner), so that both sides show
// the same value there: wrapping at 0/360 degrees, never across a pole.
// The texels are R, G, B, A when rgba is set, else A, R, G, B.
static void BlendSectionEdges(const Rect& section, uint8_t* texels, int32_t tw, int32_t th, bool rgba) {
    const uint8_t* atlas = gCompositeImageBuffer;
    const int32_t rowBytes = PlatformGWorldRowBytes(gCompositeImageGWorld);
    const int32_t sw = section.right - section.left, sh = section.bottom - section.top;
    if (tw < 2 || th < 2 || sw < 1 || sh < 1) return;
    auto texel = [&](int32_t tx, int32_t ty) {
        // The atlas pixel the nearest-neighbour copy put here, and its partner
        // across the border on each side that has one.
        int32_t x = section.left + (int32_t)(((2 * (int64_t)tx + 1) * sw) / (2 * (int64_t)tw));
        int32_t y = section.top + (int32_t)(((2 * (int64_t)ty + 1) * sh) / (2 * (int64_t)th));
        if (tx == 0) x = section.left;
        if (tx == tw - 1) x = section.right - 1;
        if (ty == 0) y = section.top;
        if (ty == th - 1) y = section.bottom - 1;
        int32_t px, py;
        BorderPartners(section.left, section.top, sw, sh, tx == 0, tx == tw - 1, ty == 0, ty == th - 1, &px, &py);
        const int32_t xs[2] = {x, px}, ys[2] = {y, py};
        int32_t sum[3] = {0, 0, 0}, count = 0;
        for (int32_t a = 0; a < 2; a++)
            for (int32_t b = 0; b < 2; b++) {
                if (xs[a] < 0 || ys[b] < 0) continue;
                const uint8_t* p = atlas + (size_t)ys[b] * rowBytes + (size_t)xs[a] * 4;
                for (int c = 0; c < 3; c++) sum[c] += p[1 + c];
                count++;
            }
        uint8_t* q = texels + ((size_t)ty * tw + tx) * 4;
        uint8_t* rgb = rgba ? q : q + 1;
        for (int c = 0; c < 3; c++) rgb[c] = (uint8_t)((sum[c] + count / 2) / count);
        q[rgba ? 3 : 0] = 255;
    };
    ForEachEdgeTexel(tw, th, texel);
}

static void ChopAtlas(CutPath path) {
    const int32_t sectionW = (int16_t)(gCompositeImageRect.right / 8);
    const int32_t sectionH = (int16_t)(gCompositeImageRect.bottom / 4);
    printf("section size = %d x %d\n", sectionW, sectionH);

    const int32_t tw = TextureSizeFor(sectionW, gMaxTextureSizeH);
    const int32_t th = TextureSizeFor(sectionH, gMaxTextureSizeV);
    gTextureWidth = tw;
    gTextureHeight = th;

    const GLenum target = gNonPower2 ? GL_TEXTURE_RECTANGLE_EXT : GL_TEXTURE_2D;
    // The storage hint exists only with APPLE_texture_range; elsewhere it is
    // an invalid enumerant.
    const char* ext = GLExtensions();
    const bool storageHint = ext && strstr(ext, "GL_APPLE_texture_range");
    // Compressed uploads keep the written steps: the GL compresses them anyway.
    if (gSupportsCompression) path = kCutPlain;
    const size_t textureBytes = (size_t)tw * th * 4;

    for (int32_t r = 0; r < 4; r++) {
        for (int32_t c = 0; c < 8; c++) {
            const int32_t i = r * 8 + c;
            gProgress_complete++;
            AdvanceProgress();

            // The same size each time, so that the heap hands the last
            // section's block out again, its pages mapped; started on a cache
            // line inside it.
            void* block = PlatformFaultHit(kFaultSectionAlloc) ? nullptr : malloc(textureBytes + 64);
            uint8_t* buffer = reinterpret_cast<uint8_t*>(((uintptr_t)block + 63) & ~(uintptr_t)63);
            if (!block) {
                puts("ChopEquirectangularIntoTextures: malloc failed!");
                return;
            }
            Rect bounds = {0, 0, (int16_t)th, (int16_t)tw};
            GWorldPtr world = nullptr;
            OSErr err = QTNewGWorldFromPtr(&world, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0, buffer, tw * 4);
            if (err) {
                printf("ChopEquirectangularIntoTextures: NewGWorld failed.  %d\n", err);
                free(block);
                return;
            }

            Rect section = {(int16_t)(r * sectionH), (int16_t)(c * sectionW), (int16_t)(r * sectionH + sectionH),
                            (int16_t)(c * sectionW + sectionW)};
            ScaledCopy copy;
            const bool copied = PrepareScaledCopy(gCompositeImageGWorld, world, &section, &bounds, 0, &copy);
            if (path == kCutPlain && copied) {
                ScaledCopyPlain(&copy);
                BlendSectionEdges(section, buffer, tw, th, false);
            }

            GLuint name = 0;
            glGenTextures(1, &name);
            glBindTexture(target, name);
            glTexParameterf(target, GL_TEXTURE_MIN_FILTER, (GLfloat)GL_LINEAR);
            glTexParameterf(target, GL_TEXTURE_MAG_FILTER, (GLfloat)GL_LINEAR);
            glTexParameterf(target, GL_TEXTURE_WRAP_S, (GLfloat)GL_CLAMP_TO_EDGE);
            glTexParameterf(target, GL_TEXTURE_WRAP_T, (GLfloat)GL_CLAMP_TO_EDGE);
            if (storageHint) glTexParameteri(target, GL_TEXTURE_STORAGE_HINT_APPLE, GL_STORAGE_CACHED_APPLE);

            if (path == kCutPlain) {
                SwizzleARGBtoBGRA(tw, th, reinterpret_cast<uint32_t*>(buffer));
                if (gSupportsCompression)
                    glTexImage2D(target, 0, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, tw, th, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                                 buffer);
                else
                    glTexImage2D(target, 0, GL_RGBA8, tw, th, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, buffer);
            } else {
                if (copied) {
                    CopyInUploadOrderAndMapStorage(&copy, textureBytes + kStorageSlack);
                    BlendSectionEdges(section, buffer, tw, th, true);
                } else {
                    PlatformPrefaultNextAllocation(textureBytes + kStorageSlack);
                }
                glTexImage2D(target, 0, GL_RGBA8, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
            }

            gTextureNames[i] = name;
            DisposeGWorld(world);
            free(block);
        }
        // This band of the atlas is never read again (but for its last row,
        // which the next band's edges blend with): its memory goes back now
        // rather than with the atlas, so that the textures made from it (on a
        // renderer that keeps them in main memory) do not add to it.
        PlatformReleasePages(gCompositeImageBuffer + (size_t)r * sectionH * PlatformGWorldRowBytes(gCompositeImageGWorld),
                             (size_t)(sectionH > 0 ? sectionH - 1 : 0) * PlatformGWorldRowBytes(gCompositeImageGWorld));
    }
}

void ChopEquirectangularIntoTextures(void) { ChopAtlas(kCutFast); }

void ChopEquirectangularIntoTexturesPlain(void) { ChopAtlas(kCutPlain); }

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

bool MakeAtlasInSections(int32_t atlasWidth, int32_t atlasHeight, uint8_t smooth) {
    const int32_t sw = atlasWidth / 8, sh = atlasHeight / 4;
    SectionUploads& u = gUploads;
    u.workers = PlatformGLWorkerCount();
    u.ahead = 2 * u.workers;  // a multiple of the workers: each reuses its own blocks
    u.width = sw;
    u.height = sh;
    u.blockBytes = (size_t)sw * sh * 4 + StorageSlack(sh) + 64;
    gSectionWorldError = noErr;
    if (PlatformFaultHit(kFaultAtlasAlloc)) {
        puts("gCompositeImageBuffer malloc failed!");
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
        puts("gCompositeImageBuffer malloc failed!");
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
        if (!PrepareScaledCopy(gCompositeImageGWorld, gSectionWorlds[i], &gCompositeImageRect, &atlas, smooth,
                               &copies[i]))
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

void UploadAtlasSections(void) {
    SectionUploads& u = gUploads;
    printf("section size = %d x %d\n", u.width, u.height);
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
        gProgress_complete++;
        AdvanceProgress();
        if (i >= u.count) {
            if (gSectionWorldError) printf("ChopEquirectangularIntoTextures: NewGWorld failed.  %d\n", gSectionWorldError);
            else puts("ChopEquirectangularIntoTextures: malloc failed!");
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
