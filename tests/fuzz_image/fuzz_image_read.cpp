// Fuzz target: the host's reading of an image file, on crafted files (built
// twice: served on demand, and with ORBI_FUZZ_DECODE_AHEAD, decoded ahead on
// the host's thread as a run that fits in memory reads it). A read
// either gives a whole image the filter record can describe (1 to 4
// channels, 8 or 16 bits, samples of the editor's range, exactly its bytes)
// or fails with a one-line reason and an empty image. The same file served
// on demand, plane by plane in strips as the plug-in asks, gives the same
// samples, or fails with a one-line reason (libvips may find damage in strips
// that a whole read lets pass, such as a bad checksum after the last row).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/file/file_host.h"

static std::string gPath;

// The folder of the input file, removed at exit.
static char sFolder[] = "/tmp/orbi-fuzz-image-XXXXXX";
static void RemoveFolder(void) { std::filesystem::remove_all(sFolder); }

static void SetUpOnce(void) {
    if (!mkdtemp(sFolder)) abort();
    atexit(RemoveFolder);
    gPath = std::string(sFolder) + "/input";
    std::string error;
    if (!HostImageInit(&error)) abort();
    // Beyond this the reader refuses, as it refuses what the machine cannot
    // hold: the fuzzer's memory is bounded.
    HostSetImageByteLimit(64u << 20);
}

// Every plane of every 64-row strip, as the plug-in asks for them.
static void ServeOnDemand(const HostImage* whole) {
    HostDocument document;
    std::string error;
    HostImageFile* file = HostOpenImageFile(gPath.c_str(), &document, &error);
    if (!file) {
        if (error.empty() || error.find('\n') != std::string::npos) abort();
        return;
    }
#ifdef ORBI_FUZZ_DECODE_AHEAD
    if (!HostDecodeImageFileAhead(file, &error)) {
        if (error.empty() || error.find('\n') != std::string::npos) abort();
        HostCloseImageFile(file);
        return;
    }
#endif
    const size_t sampleBytes = document.depth / 8;
    const size_t rowBytes = (size_t)document.width * sampleBytes;
    if (!whole && rowBytes * document.planes * (size_t)document.height > (64u << 20)) {
        HostCloseImageFile(file);  // as large as the whole read refuses
        return;
    }
    std::vector<uint8_t> tile(rowBytes * 64);
    bool failed = false;
    for (int32_t p = 0; p < document.planes && !failed; p++)
        for (int32_t top = 0; top < document.height && !failed; top += 64) {
            const VRect r = {top, 0, std::min(top + 64, document.height), document.width};
            if (document.copyRect(document.source, r, p, 1, tile.data(), rowBytes) != noErr) {
                failed = true;
                break;
            }
            if (!whole) continue;
            for (int32_t y = r.top; y < r.bottom; y++)
                for (int32_t x = 0; x < document.width; x++)
                    if (memcmp(tile.data() + (size_t)(y - top) * rowBytes + x * sampleBytes,
                               whole->pixels.data() + (((size_t)y * whole->width + x) * whole->channels + p) * sampleBytes,
                               sampleBytes))
                        abort();
        }
    const std::string& why = HostImageFileError(file);
    if (failed != !why.empty() || why.find('\n') != std::string::npos) abort();
    HostCloseImageFile(file);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool sReady = (SetUpOnce(), true);
    (void)sReady;
    FILE* f = fopen(gPath.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);

    HostImage image;
    std::string error;
    if (!ReadImageFile(gPath.c_str(), &image, &error)) {
        if (error.empty() || error.find('\n') != std::string::npos) abort();
        if (image.width || image.height || !image.pixels.empty()) abort();
        ServeOnDemand(nullptr);
        return 0;
    }
    if (!error.empty()) abort();
    if (image.width < 1 || image.height < 1 || image.channels < 1 || image.channels > 4) abort();
    if (image.depth != 8 && image.depth != 16) abort();
    if (image.pixels.size() != HostImageRowBytes(image) * (size_t)image.height) abort();
    if (image.depth == 16) {
        const uint16_t* s = reinterpret_cast<const uint16_t*>(image.pixels.data());
        for (size_t i = 0, n = image.pixels.size() / 2; i < n; i++)
            if (s[i] > 32768) abort();
    }
    ServeOnDemand(&image);
    return 0;
}
