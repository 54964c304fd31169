// An image file's GPano properties, read with exiv2 as GIMP reads them: the
// file's first XMP packet, parsed as XML (a comment holds no values, a value
// is bound to GPano's namespace whatever its prefix).
#include <exiv2/exiv2.hpp>

#include <string>

#include "host/file/file_host.h"

static const char kGPanoNamespace[] = "http://ns.google.com/photos/1.0/panorama/";

// ---- State: exiv2 started (once, on the host's main thread, which alone
// reads metadata) and the first error it logged since the last packet was
// given to it. Cleared before each packet; never reset otherwise.
static bool gExiv2Started;
static std::string gExiv2Error;

// exiv2 writes its complaints on standard error; the host says in its own
// line what came of them, so they are kept, not written.
static void KeepExiv2Error(int level, const char* text) {
    if (level < Exiv2::LogMsg::error || !gExiv2Error.empty() || !text) return;
    gExiv2Error = text;
    while (!gExiv2Error.empty() && (gExiv2Error.back() == '\n' || gExiv2Error.back() == ' ')) gExiv2Error.pop_back();
    for (char& c : gExiv2Error)
        if (c == '\n' || c == '\r') c = ' ';
}

static void StartExiv2(void) {
    if (gExiv2Started) return;
    Exiv2::LogMsg::setHandler(KeepExiv2Error);
    // Not thread-safe itself; decode() would otherwise start it at first use.
    Exiv2::XmpParser::initialize();
    gExiv2Started = true;
}

bool HostGPanoOfPacket(const std::string& packet, HostGPanoValues* values, std::string* why) {
    values->clear();
    if (packet.empty()) return true;
    StartExiv2();
    gExiv2Error.clear();
    Exiv2::XmpData data;
    int failed;
    try {
        failed = Exiv2::XmpParser::decode(data, packet);
    } catch (const std::exception& e) {
        failed = -1;
        if (gExiv2Error.empty()) gExiv2Error = e.what();
    }
    if (failed) {
        *why = gExiv2Error.empty() ? "exiv2 cannot parse it" : gExiv2Error;
        return false;
    }
    for (const Exiv2::Xmpdatum& datum : data) {
        // A property of a structure ("Name/ns:Field") or an array item is none of GPano's.
        const std::string name = datum.tagName();
        if (name.find_first_of("/[") != std::string::npos) continue;
        if (Exiv2::XmpProperties::ns(datum.groupName()) == kGPanoNamespace) (*values)[name] = datum.toString();
    }
    return true;
}

std::string HostFileXMPPacket(const std::string& path) {
    StartExiv2();
    try {
        // Never fetched: a name that looked like a URL ("http://...") would
        // be, as one not starting with a slash.
        const std::string local = path.empty() || path[0] == '/' ? path : "./" + path;
        auto image = Exiv2::ImageFactory::open(local, false);
        if (!image.get()) return std::string();
        image->readMetadata();
        return image->xmpPacket();
    } catch (const std::exception&) {
        // What exiv2 cannot read, GIMP shows without metadata; the pixels'
        // reader says what is wrong with such a file, if anything.
        return std::string();
    }
}
