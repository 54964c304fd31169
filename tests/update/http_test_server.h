// A small HTTP server on 127.0.0.1 for the download and update-check tests:
// each path gets a scripted answer, sent from a thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TestResponse {
    int status = 200;
    std::vector<std::string> headers;  // extra lines, "Name: value"
    std::vector<std::string> pieces;   // the body, sent piece by piece
    double delayBeforeFirst = 0;       // seconds before the first piece
    double delayBetween = 0;           // seconds between pieces
    bool neverAnswer = false;          // read the request, then say nothing
    bool stallAfterPieces = false;     // promise more than sent, then wait
};

class TestHttpServer {
   public:
    TestHttpServer();
    ~TestHttpServer();
    int port() const { return port_; }
    std::string Base() const;  // "http://127.0.0.1:PORT"
    void Handle(const std::string& path, const TestResponse& response);
    // Called on the server's thread when a request arrives, before answering.
    void OnRequest(std::function<void(const std::string& path)> fn);
    std::vector<std::string> Paths();         // the paths asked for, in order
    std::vector<std::string> RequestLines();  // e.g. "GET /x HTTP/1.1"

   private:
    void AcceptLoop();
    void Serve(int fd);
    bool Wait(double seconds);  // false when the server is stopping
    int listen_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::pair<std::string, TestResponse>> routes_;
    std::function<void(const std::string&)> onRequest_;
    std::vector<std::string> paths_, lines_;
    std::vector<std::thread> workers_;
    std::vector<int> connections_;
    std::thread acceptor_;
};

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class RefusingPort {
   public:
    RefusingPort();
    ~RefusingPort();
    int port() const { return port_; }
    std::string Base() const;

   private:
    int fd_ = -1, port_ = 0;
};
