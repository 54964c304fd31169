/*
 * Answers HTTP requests from a table of scripted responses, on a loopback port the kernel picks.
 * One thread accepts connections and gives each a worker, which reads the request, looks up its
 * path, runs the hook and sends the answer with its delays. The mutex guards the routes, logs,
 * hook and socket list; the stop flag ends the accept loop and the scripted waits. RefusingPort
 * shares the socket setup but skips listen, so connecting to it fails.
 */
#include "http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

static int BoundSocket(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (fd < 0 || bind(fd, (sockaddr*)&a, sizeof a) != 0) abort();
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr*)&a, &len);
    *port = ntohs(a.sin_port);
    return fd;
}

TestHttpServer::TestHttpServer() {
    listen_ = BoundSocket(&port_);
    if (listen(listen_, 16) != 0) abort();
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

// The acceptor is joined first so that no worker or connection can be added afterwards. Shutting
// the sockets down then ends workers blocked in recv or send, and the joins run without the mutex
// because Serve takes it before returning.
TestHttpServer::~TestHttpServer() {
    stop_ = true;
    wake_.notify_all();
    acceptor_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : connections_) shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    close(listen_);
}

std::string TestHttpServer::Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void TestHttpServer::Handle(const std::string& path, const TestResponse& response) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_.emplace_back(path, response);
}

void TestHttpServer::OnRequest(std::function<void(const std::string&)> fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    onRequest_ = std::move(fn);
}

std::vector<std::string> TestHttpServer::Paths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
}

std::vector<std::string> TestHttpServer::RequestLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void TestHttpServer::AcceptLoop() {
    while (!stop_) {
        pollfd p{listen_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.push_back(fd);
        workers_.emplace_back([this, fd] { Serve(fd); });
    }
}

bool TestHttpServer::Wait(double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for yields the predicate's value, so a full wait without a stop gives true.
    return !wake_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stop_.load(); });
}

static bool SendAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        // MSG_NOSIGNAL makes a client that has hung up an error return instead of a SIGPIPE, which
        // would end the process by default.
        ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

void TestHttpServer::Serve(int fd) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, (size_t)n);
    }
    std::string line = request.substr(0, request.find("\r\n"));
    // For "GET /x HTTP/1.1" the spaces are at 3 and 6, which gives "/x"; a line without two spaces
    // gives an empty path.
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    std::string path = sp1 != std::string::npos && sp2 > sp1 ? line.substr(sp1 + 1, sp2 - sp1 - 1) : "";

    TestResponse r;
    bool found = false;
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paths_.push_back(path);
        lines_.push_back(line);
        // The search runs to the end, so when a path was registered twice the later answer wins.
        for (auto& route : routes_)
            if (route.first == path) {
                r = route.second;
                found = true;
            }
        hook = onRequest_;
    }
    // Runs on a copy outside the lock, so the hook may itself call Handle or Paths; the answer to
    // this request is already chosen.
    if (hook) hook(path);
    if (!found) {
        r.status = 404;
        r.pieces = {"<html><body>not here</body></html>"};
    }

    if (r.neverAnswer) {
        Wait(3600);
    } else {
        size_t total = 0;
        for (auto& p : r.pieces) total += p.size();
        std::string head = "HTTP/1.1 " + std::to_string(r.status) + " Scripted\r\n";
        for (auto& h : r.headers) head += h + "\r\n";
        // A stalling answer declares 1000 bytes beyond its pieces, so the client keeps waiting for
        // the rest.
        head += "Content-Length: " + std::to_string(total + (r.stallAfterPieces ? 1000 : 0)) + "\r\n";
        head += "Connection: close\r\n\r\n";
        bool ok = SendAll(fd, head) && (r.delayBeforeFirst <= 0 || Wait(r.delayBeforeFirst));
        for (size_t i = 0; ok && i < r.pieces.size(); i++) {
            if (i > 0 && r.delayBetween > 0) ok = Wait(r.delayBetween);
            ok = ok && SendAll(fd, r.pieces[i]);
        }
        if (ok && r.stallAfterPieces) Wait(3600);
    }
    shutdown(fd, SHUT_WR);
    // Let the client read to the end before the socket goes.
    pollfd p{fd, POLLIN, 0};
    while (!stop_ && poll(&p, 1, 20) >= 0) {
        if (p.revents && recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The entry becomes -1 under the lock before close: the number may be reused, and the
    // destructor must not shut down another socket.
    for (auto& c : connections_)
        if (c == fd) c = -1;
    close(fd);
}

RefusingPort::RefusingPort() { fd_ = BoundSocket(&port_); }
RefusingPort::~RefusingPort() { close(fd_); }
std::string RefusingPort::Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
