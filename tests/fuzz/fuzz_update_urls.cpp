// Fuzz target: the update locations read from ORBISPHERICON_UPDATE_URLS. Each
// location it keeps is a plain http address the stream layer takes, of its
// place's path; the count it gives is the count kept; nothing else is let in.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "platform/http.h"
#include "update/update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool sQuiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)sQuiet;
    std::string setting(reinterpret_cast<const char*>(data), size);
    setting.resize(strnlen(setting.c_str(), setting.size()));
    setenv("ORBISPHERICON_UPDATE_URLS", setting.c_str(), 1);
    const int usable = ReadUpdateLocations();
    if (usable < 0 || usable > 3) abort();
    int kept = 0;
    for (int i = 0; i < 3; i++) {
        const char* url = UpdateLocationURL(i);
        const size_t n = strlen(url);
        if (!n) continue;
        kept++;
        if (strncasecmp(url, "http://", 7) != 0 || strpbrk(url, " \t\r\n")) abort();
        CFURLRef made = CFURLCreateWithBytes(reinterpret_cast<const uint8_t*>(url), (CFIndex)n,
                                             CFStringGetSystemEncoding(), nullptr);
        if (!made) abort();  // kept, but no stream could reach it
        CFRelease(made);
    }
    if (kept != usable) abort();
    if (strlen(UpdateLocationURL(3)) || strlen(UpdateLocationURL(-1))) abort();
    return 0;
}
