// Fuzz target: the update-data parse over arbitrary received bytes, held in
// a buffer of exactly that length so that any read past it is caught.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "entry/entry.h"
#include "orbi_config.h"
#include "platform/bundle.h"
#include "platform/debug.h"
#include "update/update.h"

static void CheckAlert(int type, const char* main, const char* explanation) {
    // The alerts take text of at most 255 bytes: printable ASCII, line
    // breaks and whole UTF-8 characters.
    size_t n = strlen(main);
    if (n > 255) abort();
    const unsigned char* s = reinterpret_cast<const unsigned char*>(main);
    for (size_t i = 0; i < n;) {
        if ((s[i] >= 0x20 && s[i] < 0x7F) || s[i] == '\n') {
            i++;
            continue;
        }
        size_t length = PlatformUTF8CharLength(s + i, n - i);
        if (!length) abort();
        i += length;
    }
    if (type == kAlertPlainAlert && (!explanation || strlen(explanation) != 22)) abort();
    if (type == kAlertStopAlert && explanation) abort();
}

static CFBundleRef SetUpOnce(void) {
    PlatformSetAlertCaptureForTest(CheckAlert);
    memset(&gPrefsFolderFSRef, 0, sizeof gPrefsFolderFSRef);  // notes' saves go nowhere
    char tmpl[] = "/tmp/orbi-fuzz-bundle-XXXXXX";
    const char* folder = mkdtemp(tmpl);
    if (!folder) abort();
    std::string info = std::string(folder) + "/Info.txt";
    FILE* f = fopen(info.c_str(), "w");
    if (!f) abort();
    fprintf(f, "CFBundleIdentifier=%s\nCFBundleNumericVersion=0x01230000\n", ORBI_BUNDLE_IDENTIFIER);
    fclose(f);
    PlatformSetBundlePathForTest(folder);
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(ORBI_BUNDLE_IDENTIFIER);
    remove(info.c_str());
    rmdir(folder);
    return bundle;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CFBundleRef sBundle = SetUpOnce();
    if (size > 40000) size = 40000;  // no download stores more
    uint8_t* received = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (size) memcpy(received, data, size);
    gHTTPDataPtr = received;
    gHTTPDataBufferSize = gHTTPBufferDownloadIndex = (int32_t)size;
    gHTTPDataParseIndex = 0;
    gBundle = (size & 1) ? sBundle : nullptr;
    memset(gGamePrefs.didShowNote, 0, sizeof gGamePrefs.didShowNote);

    ParseUpdateData();
    if (gHTTPDataParseIndex < 0 || gHTTPDataParseIndex > (int32_t)size) abort();

    free(received);
    gHTTPDataPtr = nullptr;
    return 0;
}
