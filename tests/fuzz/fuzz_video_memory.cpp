// Fuzz target: the renderer's figures from what the GL and the setting say:
// ORBISPHERICON_VIDEO_MEMORY, the renderer's name, its extensions and the
// numbers its queries give. Whatever they say, the figures stay in range and
// the log line is one whole line; a setting that is a byte count wins.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/renderer_probe.h"

static const uint8_t* gNumbers;
static size_t gNumberCount;

static uint32_t NextNumber(void) {
    static size_t sAt;
    if (!gNumberCount) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v = v << 8 | gNumbers[(sAt++) % gNumberCount];
    return v;
}

static bool GetIntegers(uint32_t, int32_t* values) {
    for (int i = 0; i < 4; i++) values[i] = (int32_t)NextNumber();
    return NextNumber() & 1;
}

static bool QueryRenderer(int, unsigned int* value) {
    *value = NextNumber();
    return NextNumber() & 1;
}

// Digits with an optional K, M or G, blanks around, within 64 bits: what the
// setting takes.
static bool IsByteCount(const std::string& s) {
    size_t i = s.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string::npos || s[i] < '0' || s[i] > '9') return false;
    unsigned __int128 v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) v = v > INT64_MAX ? v : v * 10 + (unsigned)(s[i] - '0');
    if (i < s.size() && strchr("kKmMgG", s[i])) {
        v <<= strchr("kK", s[i]) ? 10 : strchr("mM", s[i]) ? 20 : 30;
        i++;
    }
    return v > 0 && v <= INT64_MAX && s.find_first_not_of(" \t\n\v\f\r", i) == std::string::npos;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool sQuiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)sQuiet;
    // setting \0 renderer \0 extensions \0 numbers
    std::string parts[3];
    size_t at = 0;
    for (int p = 0; p < 3 && at <= size; p++) {
        const uint8_t* end = static_cast<const uint8_t*>(memchr(data + at, 0, size - at));
        const size_t n = end ? (size_t)(end - (data + at)) : size - at;
        parts[p].assign(reinterpret_cast<const char*>(data + at), n);
        at += n + 1;
    }
    gNumbers = at < size ? data + at : nullptr;
    gNumberCount = at < size ? size - at : 0;
    const bool flags = gNumberCount && (gNumbers[0] & 1);
    RendererQueries queries = {};
    queries.videoMemorySetting = parts[0].empty() && flags ? nullptr : parts[0].c_str();
    queries.renderer = parts[1].c_str();
    queries.extensions = parts[2].c_str();
    queries.getIntegers = GetIntegers;
    queries.queryRendererMESA = gNumberCount && (gNumbers[0] & 2) ? QueryRenderer : nullptr;
    queries.sysfsRoot = "/nonexistent";
    RendererFigures figures;
    memset(&figures, 0xA5, sizeof figures);
    ProbeRenderer(&queries, &figures);
    if (figures.accelerated != 0 && figures.accelerated != 1) abort();
    if (figures.videoMemory < 0 || !figures.source) abort();
    if (!memchr(figures.renderer, 0, sizeof figures.renderer)) abort();
    if (queries.videoMemorySetting && IsByteCount(parts[0]) && (figures.videoMemory <= 0 || !figures.accelerated))
        abort();
    char line[512];
    memset(line, 0x5A, sizeof line);
    FormatRendererLine(&figures, line, sizeof line);
    // One line, but for what the driver's own name holds.
    if (!memchr(line, 0, sizeof line) || (strchr(line, '\n') && !strchr(figures.renderer, '\n'))) abort();
    return 0;
}
