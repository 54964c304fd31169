// The atlas cut into the 32 section textures, and the byte order of their
// upload.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/faults.h"
#include "platform/log.h"
#include "platform/pages.h"
#include "platform/threads.h"
#include "render/atlas_shared.h"
#include "render/render.h"

// ---- State: the section textures ---------------------------------------------
// Made by Start's cut (here or in section_uploads.cpp), deleted by Finish
// (OGL_ReleaseRunObjects); a re-read takes them and puts them back
// (SectionTextures). ResetSectionTexturesState puts the load size back; the
// names are cleared by the release.
int32_t gTextureWidth = kTextureSizeAtLoad, gTextureHeight = kTextureSizeAtLoad;
uint32_t gTextureNames[kNumSections];

void ResetSectionTexturesState(void) { gTextureWidth = gTextureHeight = kTextureSizeAtLoad; }

SectionTextures TakeSectionTextures(void) {
    SectionTextures t;
    t.width = gTextureWidth;
    t.height = gTextureHeight;
    memcpy(t.names, gTextureNames, sizeof t.names);
    return t;
}

void PutSectionTextures(const SectionTextures& t) {
    gTextureWidth = t.width;
    gTextureHeight = t.height;
    memcpy(gTextureNames, t.names, sizeof gTextureNames);
}

void ForgetSectionTextures(void) { memset(gTextureNames, 0, sizeof gTextureNames); }

void OGL_DeleteSectionTextures(void) {
    for (int i = 0; i < kNumSections; i++) {
        if (gTextureNames[i]) {
            glDeleteTextures(1, &gTextureNames[i]);
            gTextureNames[i] = 0;
        }
    }
}

void SwizzleARGBtoBGRA(int32_t width, int32_t height, uint32_t* pixels) {
    const size_t count = (size_t)width * (size_t)height;
    for (size_t i = 0; i < count; i++) pixels[i] = __builtin_bswap32(pixels[i]);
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

// Each section is a texture of its own, clamped at its edge, so filtering
// cannot reach across a border and the border would show as a step of a whole
// texel. The texels along each edge take the mean of the two atlas pixels
// that meet at the border instead (four at a corner), so that both sides show
// the same value there: wrapping at 0/360 degrees, never across a pole.
// The texels are R, G, B, A when rgba is set, else A, R, G, B.
static void BlendSectionEdges(GWorldPtr atlasWorld, const Rect& section, uint8_t* texels, int32_t tw, int32_t th,
                              bool rgba) {
    const uint8_t* atlas = static_cast<const uint8_t*>(GetPixBaseAddr(GetGWorldPixMap(atlasWorld)));
    const int32_t rowBytes = PlatformGWorldRowBytes(atlasWorld);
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

static void ChopAtlas(GWorldPtr atlas, ProgressStep stepProgress, CutPath path) {
    Rect atlasRect = {0, 0, 0, 0};
    GetPortBounds(atlas, &atlasRect);
    uint8_t* const atlasPixels = static_cast<uint8_t*>(GetPixBaseAddr(GetGWorldPixMap(atlas)));
    const int32_t atlasRowBytes = PlatformGWorldRowBytes(atlas);
    const int32_t sectionW = (int16_t)(atlasRect.right / 8);
    const int32_t sectionH = (int16_t)(atlasRect.bottom / 4);
    PlatformLog("section size = %d x %d\n", sectionW, sectionH);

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
            if (stepProgress) stepProgress();

            // The same size each time, so that the heap hands the last
            // section's block out again, its pages mapped; started on a cache
            // line inside it.
            void* block = PlatformFaultHit(kFaultSectionAlloc) ? nullptr : malloc(textureBytes + 64);
            uint8_t* buffer = reinterpret_cast<uint8_t*>(((uintptr_t)block + 63) & ~(uintptr_t)63);
            if (!block) {
                PlatformLogLine("ChopEquirectangularIntoTextures: malloc failed!");
                return;
            }
            Rect bounds = {0, 0, (int16_t)th, (int16_t)tw};
            GWorldPtr world = nullptr;
            OSErr err = QTNewGWorldFromPtr(&world, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0, buffer, tw * 4);
            if (err) {
                PlatformLog("ChopEquirectangularIntoTextures: NewGWorld failed.  %d\n", err);
                free(block);
                return;
            }

            Rect section = {(int16_t)(r * sectionH), (int16_t)(c * sectionW), (int16_t)(r * sectionH + sectionH),
                            (int16_t)(c * sectionW + sectionW)};
            ScaledCopy copy;
            const bool copied = PrepareScaledCopy(atlas, world, &section, &bounds, 0, &copy);
            if (path == kCutPlain && copied) {
                ScaledCopyPlain(&copy);
                BlendSectionEdges(atlas, section, buffer, tw, th, false);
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
                    BlendSectionEdges(atlas, section, buffer, tw, th, true);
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
        PlatformReleasePages(atlasPixels + (size_t)r * sectionH * atlasRowBytes,
                             (size_t)(sectionH > 0 ? sectionH - 1 : 0) * atlasRowBytes);
    }
}

void ChopEquirectangularIntoTextures(GWorldPtr atlas, ProgressStep stepProgress) {
    ChopAtlas(atlas, stepProgress, kCutFast);
}

void ChopEquirectangularIntoTexturesPlain(GWorldPtr atlas, ProgressStep stepProgress) {
    ChopAtlas(atlas, stepProgress, kCutPlain);
}

