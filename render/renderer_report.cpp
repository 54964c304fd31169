// The renderer report for a host that asks for it: the texture limits a
// Start would choose, worked out by the same code on a context of the same
// kind, without a window.
#include <GL/gl.h>
#include <stdio.h>
#include <string.h>

#include "hostcalls/hostcalls.h"
#include "platform/log.h"
#include "platform/window_system.h"
#include "render/render.h"

// As the preview's context asks.
static const int32_t kReportAttribs[] = {AGL_RGBA, AGL_DOUBLEBUFFER, AGL_ALL_RENDERERS, AGL_ACCELERATED, AGL_NONE};

// Makes a context, has the limits worked out in it and fills the report;
// false (with its line) when no context can be made.
static bool OGL_FillRendererReport(OrbiRendererReport* report) {
    gGDevice = GetMainDevice();
    if (!gGDevice) {
        PlatformLog("OGL_FillRendererReport: %s\n", PlatformVideoProblem());
        return false;
    }
    AGLPixelFormat fmt = aglChoosePixelFormat(&gGDevice, 1, kReportAttribs);
    if (!fmt || aglGetError() != AGL_NO_ERROR) {
        PlatformLogLine("OGL_FillRendererReport: aglChoosePixelFormat failed!");
        return false;
    }
    AGLContext ctx = aglCreateContext(fmt, nullptr);
    aglDestroyPixelFormat(fmt);
    if (!ctx || aglGetError() != AGL_NO_ERROR) {
        PlatformLogLine("OGL_FillRendererReport: aglCreateContext failed!");
        return false;
    }
    if (!aglSetCurrentContext(ctx) || aglGetError() != AGL_NO_ERROR) {
        PlatformLogLine("OGL_FillRendererReport: aglSetCurrentContext failed!");
        aglDestroyContext(ctx);
        return false;
    }

    CalcMaxTextureSizeForHardware();

    PlatformRendererLine(report->rendererLine, sizeof report->rendererLine);
    int32_t accelerated = 0, memory = 0;
    PlatformLastRendererFigures(&accelerated, &memory);
    report->accelerated = accelerated;
    report->videoMemory = accelerated ? memory : 0;
    const Rect screen = PlatformDeviceBounds(gGDevice);
    report->screenWidth = (int16_t)(screen.right - screen.left);
    report->screenHeight = (int16_t)(screen.bottom - screen.top);
    report->sideFromMemory = TextureSideFromVideoMemory(report->videoMemory, report->screenWidth, report->screenHeight);
    report->powerOfTwoSide = PowerOfTwoLadder(report->sideFromMemory);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &report->maxTextureSize);
    const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (ext && strstr(ext, "GL_EXT_texture_rectangle"))
        glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE_EXT, &report->maxRectangleTextureSize);
    report->rectangleTextures = gNonPower2;
    report->compression = gSupportsCompression;
    report->sectionWidth = gMaxTextureSizeH;
    report->sectionHeight = gMaxTextureSizeV;

    // The preview's context, if a run has one, is current again.
    aglSetCurrentContext(gAGLContext);
    aglDestroyContext(ctx);
    return true;
}

void ReportRendererToHost(void) {
    const OrbiRendererReportSuite1* suite = static_cast<const OrbiRendererReportSuite1*>(
        AcquireHostSuite(kOrbiRendererReportSuiteName, kOrbiRendererReportSuiteVersion1));
    if (!suite) return;
    OrbiRendererReport report;
    memset(&report, 0, sizeof report);
    if (OGL_FillRendererReport(&report) && suite->report) suite->report(&report);
    ReleaseHostSuite(kOrbiRendererReportSuiteName, kOrbiRendererReportSuiteVersion1);
}
