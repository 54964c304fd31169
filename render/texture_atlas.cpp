// The texture limits, the cutting of the atlas into the 32 section textures,
// and the byte order of their upload.
#include <GL/gl.h>
#include <GL/glext.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "acquire/acquire.h"
#include "platform/faults.h"
#include "platform/threads.h"
#include "platform/window_system.h"
#include "render/render.h"
#include "window/window.h"

uint8_t gDisableTextureCompression = 1;
uint8_t gSupportsCompression = 0;
uint8_t gNonPower2 = 1;
int32_t gMaxTextureSizeH = 2048, gMaxTextureSizeV = 2048;
int32_t gTextureWidth = 2048, gTextureHeight = 2048;
uint32_t gTextureNames[kNumSections];

#ifndef GL_TEXTURE_STORAGE_HINT_APPLE
#define GL_TEXTURE_STORAGE_HINT_APPLE 0x85BC
#define GL_STORAGE_CACHED_APPLE 0x85BE
#endif

// The atlas is 8 sections wide inside a 16-bit Rect: 8 x 4095 <= 32767.
enum { kMaxRectangleSide = 4095, kMaxPowerOfTwoSide = 2048 };
// What the GL may add to a texture's bytes for its own layout.
enum { kStorageSlack = 64 * 1024 };

int32_t TextureSideFromVideoMemory(int32_t videoMemory, int32_t screenWidth, int32_t screenHeight) {
    int32_t available = videoMemory - screenWidth * screenHeight * 8;
    int32_t margin = (int32_t)(available * 0.25);
    if (margin < 10000000) margin = 10000000;
    int32_t texels = (available - margin) / 128;  // 32 sections of 4 bytes a texel
    if (texels <= 0) return 128;
    int32_t side = (int32_t)sqrt((double)texels) & ~31;
    return side < 128 ? 128 : side;
}

void CalcMaxTextureSizeForHardware_NonPower2(int32_t videoMemory, int32_t* width, int32_t* height) {
    Rect screen = PlatformDeviceBounds(gGDevice);
    int32_t side = TextureSideFromVideoMemory(videoMemory, screen.right - screen.left, screen.bottom - screen.top);
    *width = side;
    *height = side;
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
// from the heap (it maps them one by one otherwise; see
// PlatformPrefaultNextAllocation).
static void CopyInUploadOrderAndMapStorage(const ScaledCopy* copy, size_t storageBytes) {
    ScaledCopyPlan* plan = PlanFastScaledCopy(copy, 1);
    if (!plan) {
        ScaledCopyFastSwizzledRGBA(copy);
        PlatformPrefaultNextAllocation(storageBytes);
        return;
    }
    void* storage = PlatformReserveNextAllocation(storageBytes);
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
    const int32_t gridW = 8 * sw, gridH = 4 * sh;
    auto texel = [&](int32_t tx, int32_t ty) {
        // The atlas pixel the nearest-neighbour copy put here, and its partner
        // across the border on each side that has one (-1: none).
        int32_t x = section.left + (int32_t)(((2 * (int64_t)tx + 1) * sw) / (2 * (int64_t)tw));
        int32_t y = section.top + (int32_t)(((2 * (int64_t)ty + 1) * sh) / (2 * (int64_t)th));
        int32_t px = -1, py = -1;
        if (tx == 0) x = section.left, px = (section.left + gridW - 1) % gridW;
        if (tx == tw - 1) x = section.right - 1, px = section.right % gridW;
        if (ty == 0) y = section.top, py = section.top > 0 ? section.top - 1 : -1;
        if (ty == th - 1) y = section.bottom - 1, py = section.bottom < gridH ? section.bottom : -1;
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
    for (int32_t tx = 0; tx < tw; tx++) {
        texel(tx, 0);
        texel(tx, th - 1);
    }
    for (int32_t ty = 1; ty < th - 1; ty++) {
        texel(0, ty);
        texel(tw - 1, ty);
    }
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
