// libvips started once for the host, its errors in one line, and the most
// memory one picture may take.
#include <stdint.h>
#include <unistd.h>
#include <vips/vips.h>

#include <string>

#include "host/file/image_file.h"

// ---- State: libvips started (once, for the process), and the byte limit
// tests set (0: the machine's memory) ----------------------------------------
static bool gVipsStarted;
static size_t gImageByteLimit;

void HostSetImageByteLimit(size_t bytes) { gImageByteLimit = bytes; }

// A file of a few bytes can claim any size: what the machine cannot hold is
// refused before its pages are touched.
size_t ImageByteLimit(void) {
    if (gImageByteLimit) return gImageByteLimit;
    long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? (size_t)pages * (size_t)pageSize : SIZE_MAX;
}

std::string TakeVipsError(void) {
    std::string text = vips_error_buffer();
    vips_error_clear();
    size_t end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    return text.empty() ? std::string("unknown libvips error") : text;
}

// A failed read says why in one line of our own; libvips's warnings about the
// same damage would only repeat it.
static void DropVipsWarning(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

bool HostImageInit(std::string* error) {
    if (gVipsStarted) return true;
    if (VIPS_INIT("orbisphericon") != 0) {
        *error = "libvips could not start: " + TakeVipsError();
        return false;
    }
    // Only the six loaders of pipeline.cpp are ever called; this keeps every other one
    // (scripted, network or rarely fuzzed formats) shut as well.
    vips_block_untrusted_set(TRUE);
    // libvips counts these two among the untrusted; we read them from files
    // only (the fuzz targets cover them), never from buffers or sources.
    vips_operation_block_set("VipsForeignLoadRadFile", FALSE);
    vips_operation_block_set("VipsForeignLoadOpenexr", FALSE);
    // One file is read once: a cache would only hold its pixels twice.
    vips_cache_set_max(0);
    g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, DropVipsWarning, nullptr);
    gVipsStarted = true;
    return true;
}
