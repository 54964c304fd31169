/*
 * Downloads resources over plain http with libcurl, behind calls shaped like CoreFoundation's. A
 * URL goes into a request and a request into a stream, each holding a reference on the one before.
 * Opening a stream checks its host and prepares curl; after that the transfer moves only inside
 * Advance, reached from the run loop's StreamSource or from a blocking CFReadStreamRead. Body
 * bytes wait in the stream one curl piece at a time, and curl is paused while they are unread.
 * Nothing here locks the shared host list and stream set, so all calls belong on one thread.
 */
#include <arpa/inet.h>
#include <ctype.h>
#include <stdlib.h>
#include <curl/curl.h>
#include <string.h>
#include <strings.h>

#include <set>
#include <string>
#include <vector>

#include "http.h"
#include "orbi_config.h"
#include "runloop.h"

const CFStringRef kCFHTTPVersion1_1 = "HTTP/1.1";
const CFStringRef kCFStreamPropertyHTTPShouldAutoredirect = "kCFStreamPropertyHTTPShouldAutoredirect";
const CFStringRef kCFStreamPropertyHTTPResponseHeader = "kCFStreamPropertyHTTPResponseHeader";
const CFStringRef kCFRunLoopCommonModes = "kCFRunLoopCommonModes";
// The two booleans are told apart by address, not by content: a caller's own pointer to a 1 is
// refused by CFReadStreamSetProperty.
static const Boolean sTrue = 1, sFalse = 0;
const CFTypeRef kCFBooleanTrue = &sTrue;
const CFTypeRef kCFBooleanFalse = &sFalse;

// The count is raised before it is compared, so the tenth redirect is still followed and the
// eleventh fails the stream.
enum { kMaxRedirects = 10 };

enum ObjectKind { kKindURL = 1, kKindRequest, kKindStream };

// There is no virtual destructor, so kind must name the real type for CFRelease to delete it
// properly. This part must also stay at the start of each object, because CFRelease gets a bare
// void pointer.
struct CFObject {
    ObjectKind kind;
    int refs;
};

struct OpaqueCFURL : CFObject {
    std::string text;
};

struct OpaqueCFHTTPMessage : CFObject {
    OpaqueCFURL* url;  // held
    int status;        // a response's; 0 for a request
};

// kNotOpen must stay zero, since a new stream is zero-filled. A stream only moves forward, from
// running to ended or failed; an open that fails leaves it at kNotOpen.
enum StreamState { kNotOpen, kRunning, kEnded, kFailed };

struct OpaqueCFReadStream : CFObject {
    OpaqueCFHTTPMessage* request;  // held
    bool autoredirect;
    CFOptionFlags mask;
    CFReadStreamClientCallBack callback;
    void* info;
    // finalReported covers both ways of learning the outcome, the callback and the result of a
    // read, so that the end or error event isn't sent after either.
    bool scheduled, openReported, finalReported, sourceAdded;
    StreamState state;
    CURLM* multi;
    CURL* easy;
    int redirects;
    // The unread part runs from pendingOffset to the end. It is refilled only once it has been
    // read whole.
    std::vector<uint8_t> pending;  // body bytes not read yet
    size_t pendingOffset;
    int status;         // of the response being received
    bool redirecting;   // it is a redirect with a Location: its body is not ours
    bool paused;      // curl holds a piece until pending is read
    int dispatching;  // inside its own callback
    bool closed;      // released while dispatching: freed afterwards
};

// ---- State: the hosts a stream may reach and the live streams -------------
// The hosts are set by the update check before its downloads
// (PlatformHTTPAllowHost, cleared by PlatformHTTPClearAllowedHosts). A stream
// is added when made and taken out when released, so that a stream released
// is known as gone; the set empties as the streams go: no reset. curl's global
// start (sCurlReady, in CFReadStreamOpen) lives for the process.
static std::vector<std::string> gAllowedHosts;
static std::set<OpaqueCFReadStream*> gLiveStreams;

void PlatformHTTPAllowHost(const char* host) {
    if (!host || !*host) return;
    std::string h = host;
    // HttpHost returns lower case and HostAllowed compares whole strings, so entries are lowered
    // here. A subdomain needs an entry of its own, and a port must not be part of the name.
    for (char& c : h) c = (char)tolower((unsigned char)c);
    gAllowedHosts.push_back(h);
}

void PlatformHTTPClearAllowedHosts(void) { gAllowedHosts.clear(); }

int PlatformHTTPStreamCount(void) { return (int)gLiveStreams.size(); }

CFStringEncoding CFStringGetSystemEncoding(void) { return 0x08000100; }  // UTF-8

static bool IsLoopbackHost(const std::string& host) {
    // curl gives an IPv6 host with its brackets, hence the form compared here.
    if (host == "localhost" || host == "[::1]") return true;
    struct in_addr a;
    // The whole 127 block counts: 0x7F000001 shifted right by 24 is 127. A host name makes
    // inet_pton return 0, and the address is then not looked at.
    return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// The lower-case host of an http URL; empty when it is no plain http URL.
static std::string HttpHost(const std::string& text) {
    std::string host;
    CURLU* u = curl_url();
    if (!u) return host;
    char *scheme = nullptr, *h = nullptr;
    // With no flags curl refuses text without a scheme, so a bare host name gives the empty
    // result, as does any scheme but http.
    if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && !strcasecmp(scheme, "http") &&
        curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h[0]) {
        host = h;
        for (char& c : host) c = (char)tolower((unsigned char)c);
    }
    // Both pointers start null and curl_free accepts null, so this cleanup serves every outcome of
    // the chain above.
    curl_free(scheme);
    curl_free(h);
    curl_url_cleanup(u);
    return host;
}

static bool HostAllowed(const std::string& url) {
    std::string host = HttpHost(url);
    if (host.empty()) return false;
    // Loopback needs no entry in the list. The same test is applied to each redirect target, so a
    // redirect to loopback passes too.
    if (IsLoopbackHost(host)) return true;
    for (const std::string& h : gAllowedHosts)
        if (h == host) return true;
    return false;
}

CFURLRef CFURLCreateWithBytes(const uint8_t* bytes, CFIndex length, CFStringEncoding /*encoding*/,
                              CFURLRef /*baseURL*/) {
    if (!bytes || length <= 0) return nullptr;
    std::string text(reinterpret_cast<const char*>(bytes), (size_t)length);
    // An embedded NUL is refused because curl takes the text as a C string and would see only the
    // part before it. Whether the host is allowed is not asked until the stream is opened.
    if (text.find('\0') != std::string::npos || HttpHost(text).empty()) return nullptr;
    return new OpaqueCFURL{{kKindURL, 1}, text};
}

CFHTTPMessageRef CFHTTPMessageCreateRequest(CFStringRef method, CFURLRef url, CFStringRef httpVersion) {
    if (!method || strcmp(method, "GET") || !url || !httpVersion || strcmp(httpVersion, kCFHTTPVersion1_1))
        return nullptr;
    // The message keeps its own reference, so the caller may release the URL right after this
    // call.
    url->refs++;
    return new OpaqueCFHTTPMessage{{kKindRequest, 1}, url, 0};
}

CFReadStreamRef CFReadStreamCreateForHTTPRequest(CFHTTPMessageRef request) {
    if (!request) return nullptr;
    request->refs++;
    // The empty parentheses matter: they zero the flags, pointers and counters that the struct
    // leaves without initial values.
    auto* s = new OpaqueCFReadStream();
    s->kind = kKindStream;
    s->refs = 1;
    s->request = request;
    gLiveStreams.insert(s);
    return s;
}

Boolean CFReadStreamSetProperty(CFReadStreamRef stream, CFStringRef name, CFTypeRef value) {
    if (!stream || !name || strcmp(name, kCFStreamPropertyHTTPShouldAutoredirect)) return 0;
    if (value != kCFBooleanTrue && value != kCFBooleanFalse) return 0;
    stream->autoredirect = value == kCFBooleanTrue;
    return 1;
}

Boolean CFReadStreamSetClient(CFReadStreamRef stream, CFOptionFlags mask,
                              CFReadStreamClientCallBack callback, CFStreamClientContext* context) {
    if (!stream) return 0;
    if (mask && !callback) return 0;
    // An event that the mask leaves out still counts as reported in StreamSource, so a client set
    // later does not get it after the fact.
    stream->mask = callback ? mask : 0;
    stream->callback = callback;
    // Only the info pointer is taken from the context; what it points to must last until the
    // client is replaced or the stream released.
    stream->info = (callback && context) ? context->info : nullptr;
    return 1;
}

CFRunLoopRef CFRunLoopGetCurrent(void) {
    static int sRunLoop;
    // The address merely serves as a non-null token; scheduling checks it for null and does not
    // use it further.
    return reinterpret_cast<CFRunLoopRef>(&sRunLoop);
}

static void StreamSource(void* info, double maxWait);

static void AddSourceIfReady(OpaqueCFReadStream* s) {
    // Scheduling and opening may come in either order: both call this, and whichever comes second
    // adds the source. sourceAdded keeps it from being added twice.
    if (s->scheduled && s->state != kNotOpen && !s->sourceAdded) {
        RunLoopAddSource(StreamSource, s);
        s->sourceAdded = true;
    }
}

void CFReadStreamScheduleWithRunLoop(CFReadStreamRef stream, CFRunLoopRef runLoop, CFStringRef /*mode*/) {
    if (!stream || !runLoop) return;
    stream->scheduled = true;
    AddSourceIfReady(stream);
}

static size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<OpaqueCFReadStream*>(user);
    size_t n = size * count;
    // Claiming all bytes as written lets curl finish the response; a smaller count would abort the
    // transfer.
    if (s->redirecting) return n;  // a redirect's own body is not the resource's
    if (s->pendingOffset < s->pending.size()) {
        s->paused = true;  // curl keeps this piece until the client has read
        return CURL_WRITEFUNC_PAUSE;
    }
    s->pending.assign(data, data + n);
    s->pendingOffset = 0;
    return n;
}

// "HTTP/1.1 200 OK": the three digits after the first blank, and a blank or
// the line's end after them; 0 for a line without.
static int StatusOfLine(const std::string& line) {
    // In "HTTP/1.1 200 OK" the blank is at 8, the digits at 9 to 11 and the next blank at 12,
    // giving 200. "HTTP/1.1 20" is too short and "HTTP/1.1 2000" has a digit at 12, so both give
    // 0.
    const size_t blank = line.find(' ');
    if (blank == std::string::npos || blank + 4 > line.size()) return 0;
    for (size_t i = blank + 1; i < blank + 4; i++)
        if (!isdigit((unsigned char)line[i])) return 0;
    if (blank + 4 < line.size() && !strchr(" \r\n", line[blank + 4])) return 0;
    return atoi(line.c_str() + blank + 1);
}

// Header lines, to know a redirect before its body arrives.
static size_t ReadHeader(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<OpaqueCFReadStream*>(user);
    size_t n = size * count;
    // curl's header data is not NUL-terminated, so it is copied before the string functions see
    // it.
    std::string line(data, n);
    if (line.compare(0, 5, "HTTP/") == 0) {
        s->status = StatusOfLine(line);
        // Each response starts with a status line, so what was learned from an interim or redirect
        // response is dropped here.
        s->redirecting = false;
    } else if (s->autoredirect && s->status / 100 == 3 && !strncasecmp(line.c_str(), "Location:", 9)) {
        s->redirecting = true;
    }
    return n;
}

static void CloseTransfer(OpaqueCFReadStream* s) {
    if (s->easy) {
        // curl wants the easy handle out of the multi handle before either is cleaned up. Nulling
        // the pointers makes a second call harmless and lets a half-finished open use this too.
        if (s->multi) curl_multi_remove_handle(s->multi, s->easy);
        curl_easy_cleanup(s->easy);
        s->easy = nullptr;
    }
    if (s->multi) {
        curl_multi_cleanup(s->multi);
        s->multi = nullptr;
    }
    if (s->sourceAdded) {
        RunLoopRemoveSource(StreamSource, s);
        s->sourceAdded = false;
    }
}

Boolean CFReadStreamOpen(CFReadStreamRef s) {
    if (!s || s->state != kNotOpen || s->closed) return 0;
    const std::string& url = s->request->url->text;
    if (!HostAllowed(url)) return 0;
    static bool sCurlReady;
    // Only a success is remembered, so after a failed start the next open tries again.
    if (!sCurlReady) sCurlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!sCurlReady) return 0;
    s->multi = curl_multi_init();
    s->easy = curl_easy_init();
    if (!s->multi || !s->easy) {
        CloseTransfer(s);
        return 0;
    }
    curl_easy_setopt(s->easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(s->easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(s->easy, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(s->easy, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(s->easy, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, host by host
    curl_easy_setopt(s->easy, CURLOPT_PROXY, "");            // none from the environment
    curl_easy_setopt(s->easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(s->easy, CURLOPT_USERAGENT, "Orbisphericon/" ORBI_VERSION_STRING);
    curl_easy_setopt(s->easy, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(s->easy, CURLOPT_WRITEDATA, s);
    curl_easy_setopt(s->easy, CURLOPT_HEADERFUNCTION, ReadHeader);
    curl_easy_setopt(s->easy, CURLOPT_HEADERDATA, s);
    if (curl_multi_add_handle(s->multi, s->easy) != CURLM_OK) {
        CloseTransfer(s);
        return 0;
    }
    // The state must be set first, as AddSourceIfReady ignores a stream that is not open. No
    // request has been sent yet; that begins with the first Advance.
    s->state = kRunning;
    AddSourceIfReady(s);
    return 1;
}

// A finished response: the body's end, an error, or a redirect to follow.
static void FinishResponse(OpaqueCFReadStream* s, CURLcode result) {
    if (result != CURLE_OK) {
        // Bytes already in pending stay readable: both StreamSource and CFReadStreamRead hand them
        // out before they look at the state.
        s->state = kFailed;
        return;
    }
    if (!s->redirecting) {
        s->state = kEnded;
        return;
    }
    char* location = nullptr;
    curl_easy_getinfo(s->easy, CURLINFO_REDIRECT_URL, &location);
    // The string belongs to the easy handle, so it is copied before the handle is changed. curl
    // has already made a relative Location absolute, and a missing one becomes empty and is
    // refused by HostAllowed.
    std::string next = location ? location : "";
    s->redirecting = false;
    if (++s->redirects > kMaxRedirects || !HostAllowed(next)) {
        s->state = kFailed;
        return;
    }
    // A finished handle starts a new transfer only after being removed and added again. The state
    // stays kRunning, so the client sees nothing of the hop.
    curl_multi_remove_handle(s->multi, s->easy);
    curl_easy_setopt(s->easy, CURLOPT_URL, next.c_str());
    if (curl_multi_add_handle(s->multi, s->easy) != CURLM_OK) s->state = kFailed;
}

// Moves the transfer on, waiting at most waitMs for the socket.
static void Advance(OpaqueCFReadStream* s, int waitMs) {
    if (s->state != kRunning) return;
    if (s->paused && s->pendingOffset >= s->pending.size()) {
        // Cleared before the call, because curl may run WriteBody inside it and that may set the
        // flag anew.
        s->paused = false;
        curl_easy_pause(s->easy, CURLPAUSE_CONT);  // may hand over the held piece at once
    }
    // The first pass does what can be done at once, then waits if there is still nothing to read;
    // the second picks up what the wait brought. With waitMs 0 there is one pass.
    for (int pass = 0; pass < 2 && s->state == kRunning; pass++) {
        int running = 0;
        curl_multi_perform(s->multi, &running);
        CURLMsg* msg;
        int left;
        while ((msg = curl_multi_info_read(s->multi, &left)))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == s->easy) FinishResponse(s, msg->data.result);
        if (pass == 0 && waitMs > 0 && s->state == kRunning && s->pendingOffset >= s->pending.size())
            curl_multi_poll(s->multi, nullptr, 0, waitMs, nullptr);
        else
            break;
    }
}

static bool HasPending(const OpaqueCFReadStream* s) { return s->pendingOffset < s->pending.size(); }

static void Deliver(OpaqueCFReadStream* s, CFOptionFlags event) {
    if (s->callback && (s->mask & event)) s->callback(s, event, s->info);
}

static void DestroyStream(OpaqueCFReadStream* s) {
    CloseTransfer(s);
    gLiveStreams.erase(s);
    CFRelease(s->request);
    delete s;
}

// One pass of the run loop: at most one event for the client.
static void StreamSource(void* info, double maxWait) {
    auto* s = static_cast<OpaqueCFReadStream*>(info);
    // The set is searched first, so a pointer to a freed stream is never dereferenced.
    if (!gLiveStreams.count(s) || s->closed) return;
    s->dispatching++;
    if (!s->openReported) {
        s->openReported = true;
        Deliver(s, kCFStreamEventOpenCompleted);
    } else {
        // The wait comes in seconds and curl wants milliseconds: 0.05 becomes 50. Unread bytes
        // skip this step, and their event is repeated on each pass until the client has read them.
        if (!HasPending(s)) Advance(s, (int)(maxWait * 1000.0));
        if (HasPending(s)) {
            Deliver(s, kCFStreamEventHasBytesAvailable);
        } else if (s->state == kEnded && !s->finalReported) {
            s->finalReported = true;
            Deliver(s, kCFStreamEventEndEncountered);
        } else if (s->state == kFailed && !s->finalReported) {
            s->finalReported = true;
            Deliver(s, kCFStreamEventErrorOccurred);
        }
    }
    s->dispatching--;
    // Still valid after the callback: a release in there only marks the stream closed, and it is
    // freed here.
    if (s->closed && !s->dispatching) DestroyStream(s);
}

CFIndex CFReadStreamRead(CFReadStreamRef s, uint8_t* buffer, CFIndex maxLength) {
    // Past this check the call blocks, in waits of up to 100 ms, until there are bytes or the
    // transfer is over.
    if (!s || !buffer || maxLength < 0 || s->closed || s->state == kNotOpen) return -1;
    while (!HasPending(s) && s->state == kRunning) Advance(s, 100);
    if (HasPending(s)) {
        // With 16384 bytes pending and room for 10000, one read returns 10000 and the next 6384;
        // pieces are not joined. A maxLength of 0 also returns 0 here, which then does not mean
        // the end.
        size_t n = std::min((size_t)maxLength, s->pending.size() - s->pendingOffset);
        memcpy(buffer, s->pending.data() + s->pendingOffset, n);
        s->pendingOffset += n;
        if (!HasPending(s)) {
            s->pending.clear();
            s->pendingOffset = 0;
        }
        return (CFIndex)n;
    }
    s->finalReported = true;
    return s->state == kEnded ? 0 : -1;
}

CFTypeRef CFReadStreamCopyProperty(CFReadStreamRef stream, CFStringRef name) {
    if (!stream || !name || strcmp(name, kCFStreamPropertyHTTPResponseHeader) || stream->status <= 0) return nullptr;
    // The response carries the URL of the original request, even after redirects, along with the
    // latest status received. The caller owns the new object and must release it.
    OpaqueCFURL* url = stream->request->url;
    url->refs++;
    return new OpaqueCFHTTPMessage{{kKindRequest, 1}, url, stream->status};
}

CFIndex CFHTTPMessageGetResponseStatusCode(CFHTTPMessageRef response) { return response ? response->status : 0; }

void CFRelease(CFTypeRef object) {
    if (!object) return;
    // Every object handed out starts with its CFObject part.
    auto* o = static_cast<CFObject*>(const_cast<void*>(object));
    if (--o->refs > 0) return;
    switch (o->kind) {
        case kKindURL:
            delete static_cast<OpaqueCFURL*>(o);
            break;
        case kKindRequest: {
            auto* r = static_cast<OpaqueCFHTTPMessage*>(o);
            CFRelease(r->url);
            delete r;
            break;
        }
        case kKindStream: {
            auto* s = static_cast<OpaqueCFReadStream*>(o);
            // Cleared before anything else, so no event reaches the client once it has let go of
            // the stream.
            s->callback = nullptr;
            s->mask = 0;
            if (s->dispatching) {
                // StreamSource is still on the stack and will touch the stream again, so only the
                // transfer and the source go now.
                CloseTransfer(s);  // the source pass frees it once the callback returns
                s->closed = true;
            } else {
                DestroyStream(s);
            }
            break;
        }
    }
}
