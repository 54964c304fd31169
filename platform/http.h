// HTTP read streams on libcurl's multi interface, driven by the platform run
// loop. Plain HTTP to loopback and to the hosts allowed with
// PlatformHTTPAllowHost only; no proxy from the environment.
#pragma once

#include "platform_types.h"

typedef long CFIndex;
typedef unsigned long CFOptionFlags;
typedef const void* CFTypeRef;
typedef const char* CFStringRef;
typedef struct OpaqueCFURL* CFURLRef;
typedef struct OpaqueCFHTTPMessage* CFHTTPMessageRef;
typedef struct OpaqueCFReadStream* CFReadStreamRef;
typedef struct OpaqueCFRunLoop* CFRunLoopRef;
typedef uint32_t CFStringEncoding;

enum {
    kCFStreamEventNone = 0,
    kCFStreamEventOpenCompleted = 1,
    kCFStreamEventHasBytesAvailable = 2,
    kCFStreamEventCanAcceptBytes = 4,
    kCFStreamEventErrorOccurred = 8,
    kCFStreamEventEndEncountered = 16
};

typedef struct CFStreamClientContext {
    CFIndex version;
    void* info;
    void* (*retain)(void* info);
    void (*release)(void* info);
    CFStringRef (*copyDescription)(void* info);
} CFStreamClientContext;

typedef void (*CFReadStreamClientCallBack)(CFReadStreamRef stream, CFOptionFlags eventType,
                                           void* clientCallBackInfo);

extern const CFStringRef kCFHTTPVersion1_1;
extern const CFStringRef kCFStreamPropertyHTTPShouldAutoredirect;
extern const CFStringRef kCFStreamPropertyHTTPResponseHeader;
extern const CFStringRef kCFRunLoopCommonModes;
extern const CFTypeRef kCFBooleanTrue;
extern const CFTypeRef kCFBooleanFalse;

CFStringEncoding CFStringGetSystemEncoding(void);

// A URL from its bytes; null for anything but http://host[:port][/path].
CFURLRef CFURLCreateWithBytes(const uint8_t* bytes, CFIndex length, CFStringEncoding encoding,
                              CFURLRef baseURL);
// Only "GET" is supported.
CFHTTPMessageRef CFHTTPMessageCreateRequest(CFStringRef method, CFURLRef url, CFStringRef httpVersion);
CFReadStreamRef CFReadStreamCreateForHTTPRequest(CFHTTPMessageRef request);
Boolean CFReadStreamSetProperty(CFReadStreamRef stream, CFStringRef name, CFTypeRef value);
// Attaches the client for the events in mask; mask 0 and a null callback
// detach it. The context's info is handed to the callback; it is not retained.
Boolean CFReadStreamSetClient(CFReadStreamRef stream, CFOptionFlags mask,
                              CFReadStreamClientCallBack callback, CFStreamClientContext* context);
CFRunLoopRef CFRunLoopGetCurrent(void);
void CFReadStreamScheduleWithRunLoop(CFReadStreamRef stream, CFRunLoopRef runLoop, CFStringRef mode);
// Begins the request; false when the host is not allowed or it cannot start.
Boolean CFReadStreamOpen(CFReadStreamRef stream);
// > 0: bytes read (at most maxLength); 0: the body has ended; < 0: an error.
// Blocks while nothing has arrived yet, as a stream read does; the client
// callback reads only after it was told bytes are available.
CFIndex CFReadStreamRead(CFReadStreamRef stream, uint8_t* buffer, CFIndex maxLength);
// kCFStreamPropertyHTTPResponseHeader: the response of the resource (the
// last one, after redirects), to be released; null before its status line
// has arrived, and for any other property.
CFTypeRef CFReadStreamCopyProperty(CFReadStreamRef stream, CFStringRef name);
// A response's status code (200, 404, ...); 0 for a request.
CFIndex CFHTTPMessageGetResponseStatusCode(CFHTTPMessageRef response);
// Releases a URL, a request or a stream; the last release of a stream closes
// it. Safe from inside the stream's own callback.
void CFRelease(CFTypeRef object);

// Hosts (names or addresses, compared without case) that streams may reach
// besides loopback, and the one call that forgets them all.
void PlatformHTTPAllowHost(const char* host);
void PlatformHTTPClearAllowedHosts(void);
// Number of streams alive (for leak checks in tests).
int PlatformHTTPStreamCount(void);
