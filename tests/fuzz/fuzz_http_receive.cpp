// Fuzz target: the HTTP receive path, from the socket to the receive buffer.
// A server on loopback answers every request with the input's bytes and
// closes; the download ends, never stores past the buffer, leaves no stream
// behind, and succeeds only for a response whose status line says success.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

#include "platform/http.h"
#include "update/update.h"

static std::mutex gLock;
static std::string gResponse;
static int gPort;

static void Serve(int listener) {
    for (;;) {
        const int c = accept(listener, nullptr, nullptr);
        if (c < 0) continue;
        // The request, up to its blank line (or what comes in a moment).
        std::string request;
        char buf[2048];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, (size_t)n);
        }
        std::string response;
        {
            std::lock_guard<std::mutex> hold(gLock);
            response = gResponse;
        }
        for (size_t done = 0; done < response.size();) {
            const ssize_t n = send(c, response.data() + done, response.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += (size_t)n;
        }
        shutdown(c, SHUT_RDWR);
        close(c);
    }
}

static void SetUpOnce(void) {
    if (!freopen("/dev/null", "w", stdout)) abort();
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        abort();
    gPort = ntohs(a.sin_port);
    std::thread(Serve, listener).detach();
    // Short: a response that stops short of its length ends at the close,
    // and one that never does must not hold the fuzzer for long.
    DownloadSetTimeoutsForTest(2.0, 1.0, 3.0);
    gHTTPDataBufferSize = 40000;
    gHTTPDataPtr = static_cast<uint8_t*>(malloc((size_t)gHTTPDataBufferSize));  // exactly: any overrun is caught
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool sReady = (SetUpOnce(), true);
    (void)sReady;
    {
        std::lock_guard<std::mutex> hold(gLock);
        gResponse.assign(reinterpret_cast<const char*>(data), size);
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(gPort) + "/orbi/updatedata";
    const int32_t result = DownloadURL(url.c_str());
    if (result != 0 && result != 1) abort();
    if (gHTTPBufferDownloadIndex < 0 || gHTTPBufferDownloadIndex > gHTTPDataBufferSize) abort();
    if (result == 0 && gTimedOut) abort();
    if (PlatformHTTPStreamCount() != 0) abort();
    // A success only where some status line said so; redirects are the
    // client's to follow, to this very server.
    if (result == 0) {
        const std::string head(reinterpret_cast<const char*>(data), size);
        bool anySuccess = false;
        for (size_t at = 0; (at = head.find("HTTP/", at)) != std::string::npos; at++) {
            const size_t blank = head.find(' ', at);
            if (blank != std::string::npos && head.compare(blank + 1, 1, "2") == 0) anySuccess = true;
        }
        if (!anySuccess) abort();
    }
    return 0;
}
