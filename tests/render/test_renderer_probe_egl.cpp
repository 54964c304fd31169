// The probes on an EGL context (SDL's offscreen driver on Mesa): no GLX
// context, so GLX_MESA_query_renderer is left out and the GL queries are
// asked through the same calls as under GLX. Its own process, since SDL
// keeps one video driver a process.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/renderer_probe.h"

namespace {

TEST(RendererProbeOnEGL, OffscreenContext) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_GLContext gl = SDL_GL_CreateContext(window);
    ASSERT_NE(gl, nullptr) << SDL_GetError();

    RendererQueries q;
    ASSERT_TRUE(RendererQueriesOfCurrentContext(&q));
    EXPECT_EQ(q.queryRendererMESA, nullptr);
    ASSERT_NE(q.extensions, nullptr);
    EXPECT_NE(std::string(q.extensions).find("GL_EXT_texture_rectangle"), std::string::npos);
    int32_t limit[4] = {0, 0, 0, 0};
    EXPECT_TRUE(q.getIntegers(0x0D33, limit));  // GL_MAX_TEXTURE_SIZE
    EXPECT_GT(limit[0], 0);

    // llvmpipe: not accelerated, whether a memory query answers (Mesa 25
    // answers GL_NVX_gpu_memory_info or GL_ATI_meminfo) or none does (Mesa 22).
    RendererFigures f;
    ProbeRenderer(&q, &f);
    EXPECT_NE(std::string(f.renderer).find("llvmpipe"), std::string::npos) << f.renderer;
    EXPECT_EQ(f.accelerated, 0);
    if (std::string(f.source) == kRendererSourceNone) EXPECT_EQ(f.videoMemory, 0);
    else EXPECT_TRUE(std::string(f.source) == "GL_NVX_gpu_memory_info" ||
                     std::string(f.source) == "GL_ATI_meminfo") << f.source;

    q.videoMemorySetting = "2G";
    ProbeRenderer(&q, &f);
    EXPECT_STREQ(f.source, "ORBISPHERICON_VIDEO_MEMORY");
    EXPECT_EQ(f.accelerated, 1);
    EXPECT_EQ(f.videoMemory, INT32_MAX);

    // The context and its window stay to the end of the process: with the
    // last GL window SDL unloads Mesa's EGL driver, whose own allocations
    // would then count as leaks.
}

}  // namespace
