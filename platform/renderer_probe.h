// The renderer's figures for the current GL context (GLX or EGL): whether it
// is accelerated and how much video memory it has, from the first probe of a
// table that answers.
#pragma once

#include <stddef.h>
#include <stdint.h>

// What the probes read. RendererQueriesOfCurrentContext fills it from the
// current context, the environment and /sys; tests fill it from a table.
struct RendererQueries {
    const char* videoMemorySetting;  // ORBISPHERICON_VIDEO_MEMORY; null when unset
    const char* extensions;          // GL_EXTENSIONS
    const char* renderer;            // GL_RENDERER
    // glGetIntegerv; false when the query raised a GL error.
    bool (*getIntegers)(uint32_t pname, int32_t* values);
    // glXQueryCurrentRendererIntegerMESA; null when the context lacks
    // GLX_MESA_query_renderer.
    bool (*queryRendererMESA)(int attribute, unsigned int* value);
    const char* sysfsRoot;  // "/sys"
};

enum { kRendererNameSize = 160 };

struct RendererFigures {
    int32_t accelerated;    // 0 or 1
    int32_t videoMemory;    // bytes, at most INT32_MAX
    int64_t reportedBytes;  // the figure before that clamp
    const char* source;     // the probe that answered, or kRendererSourceNone
    char renderer[kRendererNameSize];
};

extern const char* const kRendererSourceNone;

// Fills queries from the current context; false when there is none.
bool RendererQueriesOfCurrentContext(RendererQueries* queries);
// Runs the probes in order. A setting that is not a byte count is ignored,
// with one line on standard output saying why.
void ProbeRenderer(const RendererQueries* queries, RendererFigures* figures);
// True for the names of Mesa's and others' software rasterisers.
bool RendererNameIsSoftware(const char* renderer);
// The log line, without its newline: "Renderer: NAME, video memory N MiB
// (SOURCE)", or, not accelerated, how to get larger textures anyway.
void FormatRendererLine(const RendererFigures* figures, char* line, size_t size);
