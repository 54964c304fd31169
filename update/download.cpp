// One HTTP GET into the receive buffer, waiting in the application event loop
// until the body has ended, an error occurred or the time-out fired.
#include <stdio.h>
#include <string.h>

#include "platform/http.h"
#include "update/update.h"

uint8_t* gHTTPDataPtr;
int32_t gHTTPDataBufferSize;
int32_t gHTTPBufferDownloadIndex;
uint8_t gSuccessfulHTTPDownload;
uint8_t gTimedOut;
EventLoopTimerRef gNetworkTimeoutTimerRef;

static const double kFirstPieceTimeout = 12.0;
static const double kNextPieceTimeout = 5.0;
enum { kMaxPieceSize = 8192 };

static double gFirstPieceTimeout = kFirstPieceTimeout;
static double gNextPieceTimeout = kNextPieceTimeout;

void DownloadSetTimeoutsForTest(double firstPiece, double nextPiece) {
    gFirstPieceTimeout = firstPiece > 0 ? firstPiece : kFirstPieceTimeout;
    gNextPieceTimeout = nextPiece > 0 ? nextPiece : kNextPieceTimeout;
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
            // A body longer than the buffer is cut where the buffer is full.
            int32_t room = gHTTPDataBufferSize - gHTTPBufferDownloadIndex;
            if (room <= 0) {
                TerminateDownload(stream);
                gSuccessfulHTTPDownload = true;
                break;
            }
            uint8_t piece[kMaxPieceSize];
            CFIndex n = CFReadStreamRead(stream, piece, room < kMaxPieceSize ? room : kMaxPieceSize);
            if (n > 0) {
                memcpy(gHTTPDataPtr + gHTTPBufferDownloadIndex, piece, (size_t)n);
                gHTTPBufferDownloadIndex += (int32_t)n;
                if (gHTTPBufferDownloadIndex >= gHTTPDataBufferSize) {
                    TerminateDownload(stream);
                    gSuccessfulHTTPDownload = true;
                } else {
                    SetEventLoopTimerNextFireTime(gNetworkTimeoutTimerRef, gNextPieceTimeout);
                }
            } else if (n == 0) {
                TerminateDownload(stream);
                gSuccessfulHTTPDownload = true;
            } else {
                TerminateDownload(stream);
            }
            break;
        }
        case kCFStreamEventEndEncountered:
            TerminateDownload(stream);
            gSuccessfulHTTPDownload = true;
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
    static EventLoopTimerUPP networkTimeoutTimerUPP;
    static CFURLRef urlRef;
    CFStreamClientContext context = {0, nullptr, nullptr, nullptr, nullptr};

    gTimedOut = false;
    gSuccessfulHTTPDownload = false;
    gHTTPBufferDownloadIndex = 0;

    if (!gHTTPDataPtr) {
        puts("DownloadURL: gHTTPDataHandle == nil");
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
    if (InstallEventLoopTimer(GetCurrentEventLoop(), gFirstPieceTimeout, 0.0, networkTimeoutTimerUPP, stream,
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
