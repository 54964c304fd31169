// The texture limits: the section size the video memory, the screen and the
// GL allow, and the texture size of a section.
#include <GL/gl.h>
#include <GL/glext.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/log.h"
#include "platform/window_system.h"
#include "render/atlas_shared.h"
#include "render/render.h"

// ---- State: the texture limits -----------------------------------------------
// Worked out by every context made (CalcMaxTextureSizeForHardware) and read by
// the atlas and its cut; they live as long as the plug-in.
// ResetTextureLimitsState puts the load values back.
uint8_t gDisableTextureCompression = 1;
uint8_t gSupportsCompression = 0;
uint8_t gNonPower2 = 1;
int32_t gMaxTextureSizeH = kTextureSizeAtLoad, gMaxTextureSizeV = kTextureSizeAtLoad;

void ResetTextureLimitsState(void) {
    gDisableTextureCompression = 1;
    gSupportsCompression = 0;
    gNonPower2 = 1;
    gMaxTextureSizeH = gMaxTextureSizeV = kTextureSizeAtLoad;
}

// The atlas is 8 sections wide inside a 16-bit Rect: 8 x 4095 <= 32767.
enum { kMaxRectangleSide = 4095, kMaxPowerOfTwoSide = 2048 };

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
        PlatformLogLine("GL_EXT_texture_rectangle extension found");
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
    PlatformLog("Max texture size we can afford = %d x %d\n", gMaxTextureSizeH, gMaxTextureSizeV);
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

const char* GLExtensions(void) { return reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)); }
static void GLGetIntegers(uint32_t pname, int32_t* values) { glGetIntegerv(pname, values); }
static Rect MainScreenBounds(void) { return PlatformDeviceBounds(gGDevice); }

void CalcMaxTextureSizeForHardware(void) {
    static const TextureLimitSource kGL = {GLExtensions, GLGetIntegers, VideoMemoryOfAcceleratedRenderers,
                                           MainScreenBounds};
    CalcMaxTextureSizeFrom(&kGL);
    char line[256];
    PlatformRendererLine(line, sizeof line);
    PlatformLogLine(line);
}

// Texels of one section texture for a section of the given size.
int32_t TextureSizeFor(int32_t section, int32_t maxSize) {
    if (section > maxSize) return maxSize;
    if (gNonPower2) return section;
    for (int32_t size = 256; size <= 2048; size *= 2)
        if (size >= section) return size;
    return 4096;
}

