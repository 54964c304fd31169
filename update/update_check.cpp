// The update check: every three days, the update data from the three update
// locations, a notice of a newer version and each of the maker's notes once.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "hostcalls/hostcalls.h"
#include "orbi_config.h"
#include "platform/bundle.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/log.h"
#include "platform/netif.h"
#include "update/update.h"

// ---- State: the check under way --------------------------------------------
// The parse position in the received bytes and the locations' addresses,
// rewritten by every check. ResetUpdateCheckState for tests.
int32_t gHTTPDataParseIndex;

static const double kUpdateCheckInterval = 259200.0;  // three days
enum { kHTTPDataBufferSize = 40000, kNumUpdateLocations = 3, kURLSize = 256 };

static char urlString[kNumUpdateLocations][kURLSize];
void ResetUpdateCheckState(void) {
    gHTTPDataParseIndex = 0;
    memset(urlString, 0, sizeof urlString);
}

static const char* const kLocationPaths[kNumUpdateLocations] = {
    "/orbi/plugin/files/updatedata",
    "/updatedata/orbisphericon/updatedata",
    "/zorvek/updatedata/orbisphericon/updatedata",
};

// http://host[:port] with an optional closing "/"; the host in lower case.
static bool ParseBaseAddress(const std::string& word, std::string* host) {
    static const char kScheme[] = "http://";
    const size_t schemeLength = sizeof kScheme - 1;
    if (word.size() <= schemeLength || strncasecmp(word.c_str(), kScheme, schemeLength)) return false;
    std::string rest = word.substr(schemeLength);
    if (rest.back() == '/') rest.pop_back();
    size_t hostEnd;
    if (!rest.empty() && rest[0] == '[') {  // an IPv6 address
        hostEnd = rest.find(']');
        if (hostEnd == std::string::npos || hostEnd < 3) return false;
        for (size_t i = 1; i < hostEnd; i++)
            if (!isxdigit((unsigned char)rest[i]) && rest[i] != ':' && rest[i] != '.') return false;
        hostEnd++;
    } else {
        hostEnd = 0;
        while (hostEnd < rest.size() && (isalnum((unsigned char)rest[hostEnd]) || rest[hostEnd] == '-' ||
                                         rest[hostEnd] == '.'))
            hostEnd++;
        if (hostEnd == 0 || rest[0] == '.' || rest[0] == '-') return false;
    }
    if (hostEnd < rest.size()) {
        if (rest[hostEnd] != ':' || rest.size() - hostEnd - 1 < 1 || rest.size() - hostEnd - 1 > 5) return false;
        long port = 0;
        for (size_t i = hostEnd + 1; i < rest.size(); i++) {
            if (!isdigit((unsigned char)rest[i])) return false;
            port = port * 10 + (rest[i] - '0');
        }
        if (port < 1 || port > 65535) return false;
    }
    *host = rest.substr(0, hostEnd);
    for (char& c : *host) c = (char)tolower((unsigned char)c);
    return true;
}

// Whether the stream layer can make its URL of the address: one this parse
// lets through but the stream refuses (an IPv6 address of no valid form)
// would count as a location and fail unsaid.
static bool StreamTakesAddress(const std::string& url) {
    CFURLRef made = CFURLCreateWithBytes(reinterpret_cast<const uint8_t*>(url.data()), (CFIndex)url.size(),
                                         CFStringGetSystemEncoding(), nullptr);
    if (made) CFRelease(made);
    return made != nullptr;
}

int ReadUpdateLocations(void) {
    const char* setting = getenv("ORBISPHERICON_UPDATE_URLS");
    if (!setting) setting = ORBI_UPDATE_URLS;
    memset(urlString, 0, sizeof urlString);
    PlatformHTTPClearAllowedHosts();
    int entry = 0, usable = 0;
    const char* p = setting;
    for (;;) {
        while (*p == ' ' || *p == '\t') p++;
        if (!*p) break;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t') p++;
        std::string word(start, (size_t)(p - start));
        if (entry >= kNumUpdateLocations) {
            PlatformLog("ReadUpdateLocations: more than three update locations, ignored: %s\n", word.c_str());
            continue;
        }
        std::string host;
        std::string base = word;
        if (!base.empty() && base.back() == '/') base.pop_back();
        if (!ParseBaseAddress(word, &host) || base.size() + strlen(kLocationPaths[entry]) >= kURLSize ||
            !StreamTakesAddress(base + kLocationPaths[entry])) {
            PlatformLog("ReadUpdateLocations: bad update location ignored: %s\n", word.c_str());
        } else {
            snprintf(urlString[entry], kURLSize, "%s%s", base.c_str(), kLocationPaths[entry]);
            PlatformHTTPAllowHost(host.c_str());
            usable++;
        }
        entry++;  // a bad address leaves its own place empty
    }
    return usable;
}

const char* UpdateLocationURL(int entry) {
    return entry >= 0 && entry < kNumUpdateLocations ? urlString[entry] : "";
}

void UpdateCheckTrigger(void) {
    // No locations (the setting set empty): no check, and no stamp either.
    if (ReadUpdateLocations() == 0) return;
    CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
    if (!(now - gGamePrefs.lastUpdateCheckTime > kUpdateCheckInterval)) return;
    gGamePrefs.lastUpdateCheckTime = now;
    SavePrefs();  // before the check: a failed check waits three days too
    ReadHTTPData_VersionInfo();
}

// The alert takes text: a CR of a note breaks its line, a UTF-8 character
// stays as it is, any other byte outside printable ASCII is shown as "?".
static unsigned char AlertChar(uint8_t c, bool crBreaksLine) {
    if (c == '\r' && crBreaksLine) return '\n';
    return (c >= 0x20 && c < 0x7F) ? c : '?';
}

// At most 255 bytes, ending on a character's boundary.
static void TextToAlertString(const uint8_t* text, int32_t length, Str255 out) {
    int32_t used = 0;
    for (int32_t i = 0; i < length;) {
        size_t n = text[i] >= 0x80 ? PlatformUTF8CharLength(text + i, (size_t)(length - i)) : 0;
        if (used + (int32_t)(n ? n : 1) > 255) break;
        if (n) {
            memcpy(out + 1 + used, text + i, n);
        } else {
            out[1 + used] = AlertChar(text[i], true);
            n = 1;
        }
        used += (int32_t)n;
        i += (int32_t)n;
    }
    out[0] = (unsigned char)used;
}

// Newer than our own packed version: major byte, then minor and third nibbles.
static bool IsNewerVersion(const uint8_t* token, int32_t length) {
    if (length < 5 || !gBundle) return false;
    uint32_t own = CFBundleGetVersionNumber(gBundle);
    uint8_t major = (uint8_t)(own >> 24), minorAndThird = (uint8_t)(own >> 16);
    uint8_t a = (uint8_t)(token[0] - '0');
    uint8_t b = (uint8_t)((uint8_t)(token[2] - '0') * 16 + (uint8_t)(token[4] - '0'));
    return a > major || (a == major && b > minorAndThird);
}

static void ShowUpdateNotice(const uint8_t* token, int32_t length) {
    char text[512];
    snprintf(text, sizeof text, "There is a Orbisphericon update available at %s/orbi :", ORBI_WEB_ADDRESS);
    Str255 mainText;
    PlatformCToPStr(text, mainText);

    // Exactly 22 characters: "Version ", up to 14 of the token, blanks.
    Str255 explanation;
    explanation[0] = 22;
    memcpy(explanation + 1, "Version ", 8);
    for (int32_t i = 0; i < 14; i++) explanation[9 + i] = i < length ? AlertChar(token[i], false) : ' ';

    int16_t itemHit;
    StandardAlert(kAlertPlainAlert, mainText, explanation, nullptr, &itemHit);
}

static void ShowNote(const uint8_t* text, int32_t length) {
    Str255 noteText;
    TextToAlertString(text, length, noteText);
    int16_t itemHit;
    StandardAlert(kAlertStopAlert, noteText, nullptr, nullptr, &itemHit);
}

static bool IsTag(const uint8_t* tag, const char* name) { return memcmp(tag, name, 4) == 0; }

// Never looks at a byte at or beyond the received count: a record that the
// end cuts off is dropped.
bool ParseUpdateData(void) {
    const uint8_t* d = gHTTPDataPtr;
    int32_t end = gHTTPBufferDownloadIndex;
    if (end > gHTTPDataBufferSize) end = gHTTPDataBufferSize;
    if (!d || end <= 0) return false;
    int32_t& p = gHTTPDataParseIndex;
    if (p < 0) p = 0;

    for (;; p++) {
        if (p >= end) return false;
        if (d[p] == '#' && end - p > 3 && d[p + 1] == '$' && d[p + 2] == '#' && d[p + 3] == '$') {
            p += 3;
            break;
        }
    }

    for (;;) {
        while (p < end && d[p] != '#') p++;
        if (end - p < 5) return false;  // no further record, or its tag is cut off
        const uint8_t* tag = d + p + 1;
        p += 5;

        if (IsTag(tag, "BVER")) {
            while (p < end && (d[p] == ' ' || d[p] == '\r')) p++;
            int32_t start = p;
            while (p < end && d[p] != ' ' && d[p] != '\r') p++;
            if (p >= end) return false;  // the token runs into the end
            if (IsNewerVersion(d + start, p - start)) ShowUpdateNotice(d + start, p - start);
        } else if (IsTag(tag, "NOTE")) {
            if (end - p < 4) return false;
            int number = 0;
            bool digits = true;
            for (int i = 0; i < 4; i++) {
                uint8_t c = d[p + i];
                if (c < '0' || c > '9') digits = false;
                number = number * 10 + (c - '0');
            }
            if (!digits) continue;  // no note number: the scan goes on after the tag
            p += 4;
            if (number >= kNumNotes || gGamePrefs.didShowNote[number]) continue;
            int32_t start = p;
            while (p < end && d[p] != '#') p++;
            if (p >= end) return false;  // the text has no closing "#"
            ShowNote(d + start, p - start);
            gGamePrefs.didShowNote[number] = 0xFF;
            SavePrefs();
        } else if (IsTag(tag, "TEND")) {
            return true;
        }
    }
}

void ReadHTTPData_VersionInfo(void) {
    InetInterfaceInfo info;
    if (OTInetGetInterfaceInfo(&info, kDefaultInetInterface) != noErr) return;

    if (!gHTTPDataPtr) {
        gHTTPDataBufferSize = kHTTPDataBufferSize;
        gHTTPDataPtr = static_cast<uint8_t*>(malloc(gHTTPDataBufferSize));
    }

    for (int i = 0; i < kNumUpdateLocations; i++) {
        if (!urlString[i][0]) continue;  // a bad address in the setting
        gHTTPDataParseIndex = 0;
        int32_t failed = DownloadURL(urlString[i]);
        if (gTimedOut) return;
        if (failed) continue;
        if (ParseUpdateData()) return;
    }
}
