// Fuzz target: the host's reading of an image file, on crafted files. A read
// either gives a whole image the filter record can describe (1 to 4
// channels, 8 or 16 bits, samples of the editor's range, exactly its bytes)
// or fails with a one-line reason and an empty image.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "host/host.h"

static std::string gPath;

static void SetUpOnce(void) {
    char tmpl[] = "/tmp/orbi-fuzz-image-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    gPath = std::string(tmpl) + "/input";
    std::string error;
    if (!HostImageInit(&error)) abort();
    // Beyond this the reader refuses, as it refuses what the machine cannot
    // hold: the fuzzer's memory is bounded.
    HostSetImageByteLimit(64u << 20);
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
    return 0;
}
