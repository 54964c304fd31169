// The frame under X with Mesa: OGL_DrawScene at n = 12 and n = 48 into the
// 800 x 600 preview window, each frame finished with glFinish, against a
// frame that draws one textured quad over the whole window and swaps.
#include <GL/gl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "acquire/acquire.h"
#include "render/render.h"
#include "window/window.h"

static double Seconds(void) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Milliseconds per frame: frames drawn for about a second after a warm-up.
template <typename Frame>
static double MsPerFrame(Frame frame) {
    for (int i = 0; i < 10; i++) frame();
    int frames = 0;
    double t0 = Seconds(), t = t0;
    while (t - t0 < 1.0 && frames < 2000) {
        frame();
        frames++;
        t = Seconds();
    }
    return (t - t0) * 1e3 / frames;
}

static std::string CpuModel(void) {
    FILE* f = fopen("/proc/cpuinfo", "r");
    char line[512];
    std::string model = "?";
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "model name", 10) == 0) {
            const char* colon = strchr(line, ':');
            model = colon ? colon + 2 : line;
            model.erase(model.find_last_not_of("\n") + 1);
            break;
        }
    if (f) fclose(f);
    return model;
}

int main(int argc, char** argv) {
    const int side = argc > 1 ? atoi(argv[1]) : 512;  // section texture size
    if (!PlatformInitVideo()) return 1;

    Rect r = {100, 100, 700, 900};
    if (CreateNewWindow(kFloatingWindowClass, kWindowCloseBoxAttribute | kWindowResizableAttribute, &r,
                        &gPreviewWindow) != 0)
        return 1;
    ShowWindow(gPreviewWindow);
    if (OGL_InitDrawContext() != 0) return 1;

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
    ChopEquirectangularIntoTextures();
    DisposeGWorld(gCompositeImageGWorld);
    gCompositeImageGWorld = nullptr;
    free(gCompositeImageBuffer);
    gCompositeImageBuffer = nullptr;

    aglSetDrawable(gAGLContext, GetWindowPort(gPreviewWindow));
    OGL_UpdateDrawContext();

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
    auto sphere = [] {
        OGL_DrawScene();
        glFinish();
    };

    const double quadMs = MsPerFrame(quad);
    gSphereRez = 12.0;
    const double n12 = MsPerFrame(sphere);
    gSphereRez = 48.0;
    const double n48 = MsPerFrame(sphere);
    gSphereRez = 12.0;

    printf("renderer: %s (%s), %ld cores, %s\n", (const char*)glGetString(GL_RENDERER),
           (const char*)glGetString(GL_VERSION), sysconf(_SC_NPROCESSORS_ONLN), CpuModel().c_str());
    printf("800 x 600 window, 32 textures of %d x %d\n", gTextureWidth, gTextureHeight);
    printf("%-36s %9s %9s\n", "frame", "ms", "ratio");
    printf("%-36s %9.2f %9s\n", "one textured quad over the window", quadMs, "1.00");
    printf("%-36s %9.2f %9.2f\n", "sphere, n = 12 (4992 vertices)", n12, n12 / quadMs);
    printf("%-36s %9.2f %9.2f\n", "sphere, n = 48 (75264 vertices)", n48, n48 / quadMs);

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
