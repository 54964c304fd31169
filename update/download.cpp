// One HTTP GET into the receive buffer, waiting in the application event loop
// until the body has ended, an error occurred or the time-out fired.
#include <stdio.h>
#include <string.h>

#include "platform/clock.h"
#include "platform/http.h"
#include "platform/log.h"
#include "update/update.h"

// ---- State: the download under way -------------------------------------------
// The receive buffer is lent by the update check and lives as long as the
// plug-in; the rest is rewritten by every DownloadURL. ResetDownloadState
// (the test reset) leaves the buffer, which a test may have lent.
uint8_t* gHTTPDataPtr;
int32_t gHTTPDataBufferSize;
int32_t gHTTPBufferDownloadIndex;
uint8_t gSuccessfulHTTPDownload;
uint8_t gTimedOut;
EventLoopTimerRef gNetworkTimeoutTimerRef;
static EventLoopTimerUPP networkTimeoutTimerUPP;  // made once
static CFURLRef urlRef;                           // the last address asked for

static const double kFirstPieceTimeout = 12.0;
static const double kNextPieceTimeout = 5.0;
// However the pieces come, a location has this long in all: a server that
// sends a byte every few seconds must not hold Prepare for hours.
static const double kWholeDownloadTimeout = 20.0;
enum { kMaxPieceSize = 8192 };

static double gFirstPieceTimeout = kFirstPieceTimeout;
static double gNextPieceTimeout = kNextPieceTimeout;
static double gWholeDownloadTimeout = kWholeDownloadTimeout;
static double gDownloadDeadline;  // on PlatformNowSeconds()'s clock

void ResetDownloadState(void) {
    gHTTPBufferDownloadIndex = 0;
    gSuccessfulHTTPDownload = gTimedOut = 0;
    if (gNetworkTimeoutTimerRef) {
        RemoveEventLoopTimer(gNetworkTimeoutTimerRef);
        gNetworkTimeoutTimerRef = nullptr;
    }
    if (urlRef) {
        CFRelease(urlRef);
        urlRef = nullptr;
    }
    DownloadSetTimeoutsForTest(0, 0);
}

void DownloadSetTimeoutsForTest(double firstPiece, double nextPiece, double whole) {
    gFirstPieceTimeout = firstPiece > 0 ? firstPiece : kFirstPieceTimeout;
    gNextPieceTimeout = nextPiece > 0 ? nextPiece : kNextPieceTimeout;
    gWholeDownloadTimeout = whole > 0 ? whole : kWholeDownloadTimeout;
}

// A piece's time-out, cut short where the download's deadline comes first.
static double TimeoutWithinDeadline(double timeout) {
    const double left = gDownloadDeadline - PlatformNowSeconds();
    return left < timeout ? (left > 0 ? left : 0.0) : timeout;
}

// Only a success is the resource: an error page (a 500 with a body, say) is
// no update data.
static bool ResponseSucceeded(CFReadStreamRef stream) {
    CFHTTPMessageRef response =
        (CFHTTPMessageRef)CFReadStreamCopyProperty(stream, kCFStreamPropertyHTTPResponseHeader);
    const CFIndex status = CFHTTPMessageGetResponseStatusCode(response);
    CFRelease(response);
    return status >= 200 && status <= 299;
}

// The body has ended: a success when the status said so.
static void EndOfBody(CFReadStreamRef stream) {
    const bool succeeded = ResponseSucceeded(stream);
    TerminateDownload(stream);
    gSuccessfulHTTPDownload = succeeded;
}

void TerminateDownload(CFReadStreamRef stream) {
    if (gNetworkTimeoutTimerRef) SetEventLoopTimerNextFireTime(gNetworkTimeoutTimerRef, kEventDurationForever);
    CFReadStreamSetClient(stream, kCFStreamEventNone, nullptr, nullptr);
    CFRelease(stream);
    QuitApplicationEventLoop();
}

void NetworkTimeoutTimerProc(EventLoopTimerRef /*timer*/, void* userData) {
    gTimedOut = true;
    TerminateDownload(static_cast<CFReadStreamRef>(userData));
}

void ReadStreamClientCallBack(CFReadStreamRef stream, CFOptionFlags eventType, void* /*info*/) {
    switch (eventType) {
        case kCFStreamEventHasBytesAvailable: {
            if (!ResponseSucceeded(stream)) {  // not worth reading
                TerminateDownload(stream);
                break;
            }
            // A body longer than the buffer is cut where the buffer is full.
            int32_t room = gHTTPDataBufferSize - gHTTPBufferDownloadIndex;
            if (room <= 0) {
                EndOfBody(stream);
                break;
            }
            uint8_t piece[kMaxPieceSize];
            CFIndex n = CFReadStreamRead(stream, piece, room < kMaxPieceSize ? room : kMaxPieceSize);
            if (n > 0) {
                memcpy(gHTTPDataPtr + gHTTPBufferDownloadIndex, piece, (size_t)n);
                gHTTPBufferDownloadIndex += (int32_t)n;
                if (gHTTPBufferDownloadIndex >= gHTTPDataBufferSize) {
                    EndOfBody(stream);
                } else {
                    SetEventLoopTimerNextFireTime(gNetworkTimeoutTimerRef, TimeoutWithinDeadline(gNextPieceTimeout));
                }
            } else if (n == 0) {
                EndOfBody(stream);
            } else {
                TerminateDownload(stream);
            }
            break;
        }
        case kCFStreamEventEndEncountered:
            EndOfBody(stream);
            break;
        case kCFStreamEventErrorOccurred:
            TerminateDownload(stream);
            gSuccessfulHTTPDownload = false;
            break;
        default:
            break;
    }
}

int32_t DownloadURL(const char* url) {
    CFStreamClientContext context = {0, nullptr, nullptr, nullptr, nullptr};

    gTimedOut = false;
    gSuccessfulHTTPDownload = false;
    gHTTPBufferDownloadIndex = 0;

    if (!gHTTPDataPtr) {
        PlatformLogLine("DownloadURL: gHTTPDataHandle == nil");
        return 1;
    }

    if (urlRef) {
        CFRelease(urlRef);
        urlRef = nullptr;
    }
    urlRef = CFURLCreateWithBytes(reinterpret_cast<const uint8_t*>(url), (CFIndex)strlen(url),
                                  CFStringGetSystemEncoding(), nullptr);
    if (!urlRef) return 1;

    CFHTTPMessageRef request = CFHTTPMessageCreateRequest("GET", urlRef, kCFHTTPVersion1_1);
    if (!request) return 1;

    CFReadStreamRef stream = CFReadStreamCreateForHTTPRequest(request);
    if (!stream) {
        CFRelease(request);
        return 1;
    }

    CFReadStreamSetProperty(stream, kCFStreamPropertyHTTPShouldAutoredirect, kCFBooleanTrue);

    CFOptionFlags events = kCFStreamEventOpenCompleted | kCFStreamEventHasBytesAvailable |
                           kCFStreamEventErrorOccurred | kCFStreamEventEndEncountered;
    if (!CFReadStreamSetClient(stream, events, ReadStreamClientCallBack, &context)) {
        CFRelease(request);
        CFReadStreamSetClient(stream, kCFStreamEventNone, nullptr, nullptr);
        CFRelease(stream);
        return 1;
    }

    CFReadStreamScheduleWithRunLoop(stream, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);

    if (!CFReadStreamOpen(stream)) {
        CFRelease(request);
        CFReadStreamSetClient(stream, kCFStreamEventNone, nullptr, nullptr);
        CFRelease(stream);
        return 1;
    }

    if (!networkTimeoutTimerUPP) networkTimeoutTimerUPP = NewEventLoopTimerUPP(NetworkTimeoutTimerProc);
    if (gNetworkTimeoutTimerRef) {
        RemoveEventLoopTimer(gNetworkTimeoutTimerRef);
        gNetworkTimeoutTimerRef = nullptr;
    }
    CFRelease(request);  // the stream holds it

    // Without its time-out a silent server would hold the host for ever.
    gDownloadDeadline = PlatformNowSeconds() + gWholeDownloadTimeout;
    if (InstallEventLoopTimer(GetCurrentEventLoop(), TimeoutWithinDeadline(gFirstPieceTimeout), 0.0,
                              networkTimeoutTimerUPP, stream,
                              &gNetworkTimeoutTimerRef) != noErr) {
        gNetworkTimeoutTimerRef = nullptr;
        CFReadStreamSetClient(stream, kCFStreamEventNone, nullptr, nullptr);
        CFRelease(stream);
        return 1;
    }

    RunApplicationEventLoop();

    if (gNetworkTimeoutTimerRef) RemoveEventLoopTimer(gNetworkTimeoutTimerRef);
    gNetworkTimeoutTimerRef = nullptr;

    return gSuccessfulHTTPDownload ? 0 : 1;
}
