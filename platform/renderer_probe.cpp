// The renderer's acceleration and video memory: the setting, then each
// driver's own query, first answer wins; a software renderer's name wins over
// what any query says of its acceleration. Every probe but GLX_MESA_query_renderer
// works on any current context, GLX or EGL.
#include "renderer_probe.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "log.h"

#ifndef GLX_RENDERER_ACCELERATED_MESA
#define GLX_RENDERER_ACCELERATED_MESA 0x8186
#define GLX_RENDERER_VIDEO_MEMORY_MESA 0x8187
#endif
enum {
    kGPUMemoryInfoDedicatedVidmemNVX = 0x9047,  // KiB
    kTextureFreeMemoryATI = 0x87FC              // four values, the first KiB free
};
enum { kAMDVendorID = 0x1002 };

const char* const kRendererSourceNone = "no query answered";
static const char kSetting[] = "ORBISPHERICON_VIDEO_MEMORY";

// ---- Parsing -------------------------------------------------------------

// Bytes, with an optional K, M or G suffix (powers of 1024), above 0 and
// within 64 bits. On a bad text, false with the reason.
static bool ParseByteCount(const char* s, int64_t* out, const char** reason) {
    *reason = "not a byte count (digits with an optional K, M or G suffix)";
    while (isspace((unsigned char)*s)) s++;
    if (!isdigit((unsigned char)*s)) return false;
    int64_t v = 0;
    bool tooLarge = false;  // the digits read on, so that junk after them still says so
    for (; isdigit((unsigned char)*s); s++) {
        const int digit = *s - '0';
        if (tooLarge || v > (INT64_MAX - digit) / 10)
            tooLarge = true;
        else
            v = v * 10 + digit;
    }
    int shift = 0;
    switch (toupper((unsigned char)*s)) {
        case 'K': shift = 10; s++; break;
        case 'M': shift = 20; s++; break;
        case 'G': shift = 30; s++; break;
        default: break;
    }
    while (isspace((unsigned char)*s)) s++;
    if (*s) return false;
    if (tooLarge || v > (INT64_MAX >> shift)) {
        *reason = "more than 9223372036854775807 bytes, the largest byte count";
        return false;
    }
    if (v == 0) {
        *reason = "no video memory at all";
        return false;
    }
    *out = v << shift;
    return true;
}

static int32_t ClampToInt32(int64_t v) { return v > INT32_MAX ? INT32_MAX : (int32_t)v; }

// Whole-word match in a blank-separated extension list.
static bool HasExtension(const char* list, const char* name) {
    if (!list) return false;
    const size_t n = strlen(name);
    for (const char* p = list; (p = strstr(p, name)) != nullptr; p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

static bool ContainsNoCase(const char* text, const char* word) {
    const size_t n = strlen(word);
    for (const char* p = text; *p; p++)
        if (strncasecmp(p, word, n) == 0) return true;
    return false;
}

// llvmpipe, softpipe and swrast are Mesa's; "Software Rasterizer" is the old
// swrast name and the word VMware's SVGA3D uses for its software paths.
bool RendererNameIsSoftware(const char* renderer) {
    if (!renderer) return false;
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "software"})
        if (ContainsNoCase(renderer, name)) return true;
    return false;
}

static bool ReadFileText(const std::string& path, char* text, size_t size) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return false;
    size_t n = fread(text, 1, size - 1, f);
    fclose(f);
    text[n] = '\0';
    return n > 0;
}

// A file holding one unsigned decimal (or 0x hexadecimal) number.
static bool ReadFileNumber(const std::string& path, int64_t* value) {
    char text[64];
    if (!ReadFileText(path, text, sizeof text)) return false;
    char* end = nullptr;
    unsigned long long v = strtoull(text, &end, 0);
    if (end == text || !isdigit((unsigned char)text[0])) return false;
    while (isspace((unsigned char)*end)) end++;
    if (*end) return false;
    *value = v > (unsigned long long)INT64_MAX ? INT64_MAX : (int64_t)v;
    return true;
}

// ---- The probes ------------------------------------------------------------

// Each sets accelerated (-1: the probe cannot tell) and the byte figure, and
// answers only with a figure above 0.
typedef bool (*RendererProbeProc)(const RendererQueries* q, int32_t* accelerated, int64_t* bytes);

// A setting that is not a byte count is ignored, with one line saying so.
static bool ProbeSetting(const RendererQueries* q, int32_t* accelerated, int64_t* bytes) {
    const char* s = q->videoMemorySetting;
    if (!s || !*s) return false;
    const char* reason = nullptr;
    if (!ParseByteCount(s, bytes, &reason)) {
        // The value as printable text, cut short.
        std::string shown;
        for (const char* p = s; *p && shown.size() < 40; p++) shown += isprint((unsigned char)*p) ? *p : '?';
        if (strlen(s) > 40) shown += "...";
        PlatformLog("%s=%s ignored: %s\n", kSetting, shown.c_str(), reason);
        return false;
    }
    *accelerated = 1;  // what the user asks for, on any renderer
    return true;
}

static bool ProbeMesaQueryRenderer(const RendererQueries* q, int32_t* accelerated, int64_t* bytes) {
    if (!q->queryRendererMESA) return false;
    unsigned int value[3] = {0, 0, 0};
    if (!q->queryRendererMESA(GLX_RENDERER_VIDEO_MEMORY_MESA, value) || value[0] == 0) return false;
    *bytes = (int64_t)value[0] << 20;  // MiB
    value[0] = 0;
    if (q->queryRendererMESA(GLX_RENDERER_ACCELERATED_MESA, value)) *accelerated = value[0] ? 1 : 0;
    return true;
}

// An integer query in KiB behind an extension.
static bool ProbeKiBQuery(const RendererQueries* q, const char* extension, uint32_t pname, int64_t* bytes) {
    if (!q->getIntegers || !HasExtension(q->extensions, extension)) return false;
    int32_t values[4] = {0, 0, 0, 0};
    if (!q->getIntegers(pname, values) || values[0] <= 0) return false;
    *bytes = (int64_t)values[0] << 10;
    return true;
}

static bool ProbeNVXMemoryInfo(const RendererQueries* q, int32_t*, int64_t* bytes) {
    return ProbeKiBQuery(q, "GL_NVX_gpu_memory_info", kGPUMemoryInfoDedicatedVidmemNVX, bytes);
}

// The free texture memory, the nearest this extension has to a total.
static bool ProbeATIMeminfo(const RendererQueries* q, int32_t*, int64_t* bytes) {
    return ProbeKiBQuery(q, "GL_ATI_meminfo", kTextureFreeMemoryATI, bytes);
}

// amdgpu's VRAM total of the DRM card that renders: an AMD card, for a
// renderer that names AMD. With several such cards of different sizes the
// one that renders cannot be told, and the probe does not answer.
static bool ProbeAmdgpuSysfs(const RendererQueries* q, int32_t*, int64_t* bytes) {
    if (!q->sysfsRoot || !q->renderer || RendererNameIsSoftware(q->renderer)) return false;
    if (!ContainsNoCase(q->renderer, "amd") && !ContainsNoCase(q->renderer, "radeon")) return false;
    const std::string drm = std::string(q->sysfsRoot) + "/class/drm";
    DIR* dir = opendir(drm.c_str());
    if (!dir) return false;
    std::vector<int64_t> found;
    while (dirent* e = readdir(dir)) {
        // card0, card1, ...: not their connectors (card0-DP-1).
        if (strncmp(e->d_name, "card", 4) != 0 || !e->d_name[4]) continue;
        if (strspn(e->d_name + 4, "0123456789") != strlen(e->d_name + 4)) continue;
        const std::string device = drm + "/" + e->d_name + "/device/";
        int64_t vendor = 0, total = 0;
        if (!ReadFileNumber(device + "vendor", &vendor) || vendor != kAMDVendorID) continue;
        if (ReadFileNumber(device + "mem_info_vram_total", &total) && total > 0) found.push_back(total);
    }
    closedir(dir);
    if (found.empty()) return false;
    for (int64_t total : found)
        if (total != found[0]) return false;
    *bytes = found[0];
    return true;
}

static const struct {
    const char* source;
    RendererProbeProc probe;
} kRendererProbes[] = {
    {kSetting, ProbeSetting},
    {"GLX_MESA_query_renderer", ProbeMesaQueryRenderer},
    {"GL_NVX_gpu_memory_info", ProbeNVXMemoryInfo},
    {"GL_ATI_meminfo", ProbeATIMeminfo},
    {"amdgpu sysfs", ProbeAmdgpuSysfs},
};

void ProbeRenderer(const RendererQueries* q, RendererFigures* figures) {
    memset(figures, 0, sizeof *figures);
    snprintf(figures->renderer, sizeof figures->renderer, "%s", q->renderer ? q->renderer : "unknown renderer");
    figures->source = kRendererSourceNone;
    int32_t accelerated = -1;
    int64_t bytes = 0;
    for (const auto& p : kRendererProbes) {
        accelerated = -1;
        bytes = 0;
        if (p.probe(q, &accelerated, &bytes)) {
            figures->source = p.source;
            break;
        }
        bytes = 0;
    }
    // A software renderer is never taken for an accelerated one, whatever a
    // memory query answers (Mesa 25's llvmpipe answers GL_NVX_gpu_memory_info);
    // only the setting, the user's own word, overrides it.
    if (figures->source != kSetting && RendererNameIsSoftware(q->renderer))
        accelerated = 0;
    else if (accelerated < 0)
        accelerated = 1;
    figures->accelerated = accelerated;
    figures->reportedBytes = bytes;
    figures->videoMemory = ClampToInt32(bytes);
}

void FormatRendererLine(const RendererFigures* figures, char* line, size_t size) {
    RendererFigures f = *figures;  // one never read says so
    if (!f.source) f.source = kRendererSourceNone;
    if (!f.renderer[0]) snprintf(f.renderer, sizeof f.renderer, "unknown renderer");
    static const char kLarger[] = "the smallest textures; set ORBISPHERICON_VIDEO_MEMORY (bytes, K, M or G) for larger ones";
    if (!f.accelerated)
        snprintf(line, size, "Renderer: %s, not accelerated (%s): %s", f.renderer, f.source, kLarger);
    else if (f.reportedBytes <= 0)
        snprintf(line, size, "Renderer: %s, video memory unknown (%s): %s", f.renderer, f.source, kLarger);
    else
        snprintf(line, size, "Renderer: %s, video memory %lld MiB (%s)", f.renderer,
                 (long long)(f.reportedBytes >> 20), f.source);
}

// ---- The current context -----------------------------------------------------

static bool GetIntegersChecked(uint32_t pname, int32_t* values) {
    // An error left by earlier calls must not fail this query.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; i++) {
    }
    glGetIntegerv(pname, values);
    return glGetError() == GL_NO_ERROR;
}

typedef Bool (*QueryCurrentRendererIntegerProc)(int attribute, unsigned int* value);
static QueryCurrentRendererIntegerProc gQueryRendererMESA;

static bool QueryRendererMESA(int attribute, unsigned int* value) {
    return gQueryRendererMESA && gQueryRendererMESA(attribute, value);
}

// Only a GLX context has GLX_MESA_query_renderer; under EGL there is no
// current GLX context and the probe is left out.
static bool CurrentGLXHasQueryRenderer(void) {
    GLXContext context = glXGetCurrentContext();
    Display* display = glXGetCurrentDisplay();
    int screen = 0;
    if (!context || !display || glXQueryContext(display, context, GLX_SCREEN, &screen) != Success) return false;
    if (!HasExtension(glXQueryExtensionsString(display, screen), "GLX_MESA_query_renderer")) return false;
    gQueryRendererMESA = reinterpret_cast<QueryCurrentRendererIntegerProc>(
        glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXQueryCurrentRendererIntegerMESA")));
    return gQueryRendererMESA != nullptr;
}

bool RendererQueriesOfCurrentContext(RendererQueries* q) {
    memset(q, 0, sizeof *q);
    q->videoMemorySetting = getenv(kSetting);
    q->sysfsRoot = "/sys";
    q->renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (!q->renderer) return false;  // no current context
    q->extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    q->getIntegers = GetIntegersChecked;
    q->queryRendererMESA = CurrentGLXHasQueryRenderer() ? QueryRendererMESA : nullptr;
    return true;
}
