// The frame under X with Mesa: OGL_DrawScene at n = 12 and n = 48 into the
// 800 x 600 preview window, each frame finished with glFinish, against a
// frame that draws one textured quad over the whole window and swaps; the
// sphere drawn from its vertex buffer (as the plug-in draws it) and sent
// vertex by vertex (the plain reference). A second reference samples as many
// texels a pixel as the sphere does in the middle of the view: the window
// tiled with whole section textures, each as large as a section's 45 degrees
// at the view's field of view (so 6 textures, each minified as the sphere's
// are). The stereographic and fisheye views, drawn per pixel, beside them.
// The kinds take turns in rounds, so that the machine's load changes
// all alike; best round of each, in wall time and in the CPU time of all the
// process's threads (llvmpipe rasterises on several).
//   bench_frame [SIDE] [ROUNDS] [WIDTHxHEIGHT]
#include <GL/gl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "acquire/acquire.h"
#include "bench/bench_machine.h"
#include "render/projection.h"
#include "render/render.h"
#include "window/window.h"

static double CpuSeconds(void) {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

struct FrameCost {
    double ms, cpuMs;
};

// Wall and CPU milliseconds per frame: frames drawn for a while after a warm-up.
template <typename Frame>
static FrameCost MsPerFrame(Frame frame, double seconds) {
    for (int i = 0; i < 3; i++) frame();
    int frames = 0;
    double t0 = Seconds(), t = t0, c0 = CpuSeconds();
    while (t - t0 < seconds && frames < 2000) {
        frame();
        frames++;
        t = Seconds();
    }
    return {(t - t0) * 1e3 / frames, (CpuSeconds() - c0) * 1e3 / frames};
}

int main(int argc, char** argv) {
    const int side = argc > 1 ? atoi(argv[1]) : 512;  // section texture size
    const int rounds = argc > 2 ? atoi(argv[2]) : 7;
    int width = 800, height = 600;
    if (argc > 3 && (sscanf(argv[3], "%dx%d", &width, &height) != 2 || width < 64 || height < 64)) return 2;
    if (!PlatformInitVideo()) return 1;

    Rect r = {100, 100, (int16_t)(100 + height), (int16_t)(100 + width)};
    if (CreateNewWindow(kFloatingWindowClass, kWindowCloseBoxAttribute | kWindowResizableAttribute, &r,
                        &gPreviewWindow) != 0)
        return 1;
    ShowWindow(gPreviewWindow);
    if (OGL_InitDrawContext(gPreviewWindow) != 0) return 1;

    // A 4096 x 2048 panorama cut into sections of side x side.
    const int w = 8 * side, h = 4 * side;
    gCompositeImageBuffer = static_cast<uint8_t*>(malloc((size_t)w * h * 4));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* p = gCompositeImageBuffer + ((size_t)y * w + x) * 4;
            p[0] = 255;
            p[1] = (uint8_t)(x * 255 / w);
            p[2] = (uint8_t)(y * 255 / h);
            p[3] = (uint8_t)((x ^ y) & 0xFF);
        }
    gCompositeImageRect = Rect{0, 0, (int16_t)h, (int16_t)w};
    QTNewGWorldFromPtr(&gCompositeImageGWorld, k32ARGBPixelFormat, &gCompositeImageRect, nullptr, nullptr, 0,
                       gCompositeImageBuffer, w * 4);
    gMaxTextureSizeH = gMaxTextureSizeV = side;
    ChopEquirectangularIntoTextures(gCompositeImageGWorld, StepProgress);
    DisposeGWorld(gCompositeImageGWorld);
    gCompositeImageGWorld = nullptr;
    free(gCompositeImageBuffer);
    gCompositeImageBuffer = nullptr;

    aglSetDrawable(gAGLContext, GetWindowPort(gPreviewWindow));
    OGL_UpdateDrawContext(gPreviewWindow);

    const GLenum target = gNonPower2 ? GL_TEXTURE_RECTANGLE_EXT : GL_TEXTURE_2D;
    const float s1 = gNonPower2 ? (float)gTextureWidth : 1.0f, t1 = gNonPower2 ? (float)gTextureHeight : 1.0f;
    auto quad = [&] {
        aglSetCurrentContext(gAGLContext);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glEnable(target);
        glBindTexture(target, gTextureNames[13]);
        glBegin(GL_QUADS);
        glTexCoord2f(0, t1);
        glVertex2f(-1, -1);
        glTexCoord2f(s1, t1);
        glVertex2f(1, -1);
        glTexCoord2f(s1, 0);
        glVertex2f(1, 1);
        glTexCoord2f(0, 0);
        glVertex2f(-1, 1);
        glEnd();
        aglSwapBuffers(gAGLContext);
        glFinish();
    };
    // A section's 45 degrees in pixels at the view's vertical field of view.
    const float sectionPixels = 45.0f * (float)height / gFOV;
    auto denseQuads = [&] {
        aglSetCurrentContext(gAGLContext);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glEnable(target);
        const float dx = 2.0f * sectionPixels / (float)width, dy = 2.0f * sectionPixels / (float)height;
        int i = 8;
        for (float y = 1.0f; y > -1.0f; y -= dy)
            for (float x = -1.0f; x < 1.0f; x += dx) {
                glBindTexture(target, gTextureNames[i++ % kNumSections]);
                glBegin(GL_QUADS);
                glTexCoord2f(0, t1);
                glVertex2f(x, y - dy);
                glTexCoord2f(s1, t1);
                glVertex2f(x + dx, y - dy);
                glTexCoord2f(s1, 0);
                glVertex2f(x + dx, y);
                glTexCoord2f(0, 0);
                glVertex2f(x, y);
                glEnd();
            }
        aglSwapBuffers(gAGLContext);
        glFinish();
    };
    auto sphere = [] {
        OGL_DrawScene();
        glFinish();
    };
    // OGL_DrawScene with the sphere sent vertex by vertex.
    auto plainSphere = [] {
        CalcFramesPerSecond();
        aglSetCurrentContext(gAGLContext);
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        OGL_CheckError();
        OGL_Camera_SetPlacementAndUpdateMatrices();
        DrawTheSpherePlain();
        OGL_CheckError();
        aglSwapBuffers(gAGLContext);
        glFinish();
    };

    struct Kind {
        const char* what;
        double n;
        bool plain, quad, dense;
        double best, bestCpu;
        uint8_t projection;
        float fov, pitch;
    } kinds[] = {
        {"one textured quad over the window", 0, false, true, false, 1e9, 1e9, kProjectionPerspective, 85, 0},
        {"quads at the sphere's texel density", 0, false, true, true, 1e9, 1e9, kProjectionPerspective, 85, 0},
        {"sphere, n = 12 (4992 vertices)", 12, false, false, false, 1e9, 1e9, kProjectionPerspective, 85, 0},
        {"sphere, n = 48 (75264 vertices)", 48, false, false, false, 1e9, 1e9, kProjectionPerspective, 85, 0},
        {"  plain, n = 12 (immediate mode)", 12, true, false, false, 1e9, 1e9, kProjectionPerspective, 85, 0},
        {"  plain, n = 48 (immediate mode)", 48, true, false, false, 1e9, 1e9, kProjectionPerspective, 85, 0},
        {"stereographic, 85 degrees", 12, false, false, false, 1e9, 1e9, kProjectionStereographic, 85, 0},
        {"little planet (stereographic, 280)", 12, false, false, false, 1e9, 1e9, kProjectionStereographic, 280, 90},
        {"little planet (stereographic, 300)", 12, false, false, false, 1e9, 1e9, kProjectionStereographic, 300, 90},
        {"fisheye, 180 degrees", 12, false, false, false, 1e9, 1e9, kProjectionFisheye, 180, 0},
        {"fisheye, 360 degrees", 12, false, false, false, 1e9, 1e9, kProjectionFisheye, 360, 0},
    };
    for (int r = 0; r < rounds; r++)
        for (Kind& k : kinds) {
            gSphereRez = k.n;
            gProjection = k.projection;
            gFOV = k.fov;
            gCubeRotX = k.pitch;
            const FrameCost cost = k.dense  ? MsPerFrame(denseQuads, 0.25)
                                   : k.quad ? MsPerFrame(quad, 0.25)
                                            : MsPerFrame(k.plain ? +plainSphere : +sphere, 0.25);
            k.best = std::min(k.best, cost.ms);
            k.bestCpu = std::min(k.bestCpu, cost.cpuMs);
        }
    gSphereRez = 12.0;
    gProjection = kProjectionPerspective;
    gFOV = 85.0f;
    gCubeRotX = 0.0f;

    BenchPrintMachine();
    printf("renderer: %s (%s)\n", (const char*)glGetString(GL_RENDERER), (const char*)glGetString(GL_VERSION));
    printf("%d x %d window, 32 textures of %d x %d, best of %d rounds\n", width, height, gTextureWidth, gTextureHeight,
           rounds);
    printf("dense quads: %.0f pixels a texture (%.2f texels a pixel)\n", sectionPixels, gTextureHeight / sectionPixels);
    printf("%-36s %9s %9s %11s %11s\n", "frame", "ms", "/ quad", "/ dense", "CPU ms");
    for (const Kind& k : kinds)
        printf("%-36s %9.2f %9.2f %11.2f %11.2f\n", k.what, k.best, k.best / kinds[0].best, k.best / kinds[1].best,
               k.bestCpu);

    for (uint32_t& name : gTextureNames)
        if (name) {
            glDeleteTextures(1, &name);
            name = 0;
        }
    OGL_DisposeDrawContext();
    DisposeWindow(gPreviewWindow);
    gPreviewWindow = nullptr;
    return 0;
}
