// The download against a real server on 127.0.0.1: bodies in pieces, error
// pages, redirects, refusals, cut bodies and the two time-outs (shortened).
#include "http_test_server.h"
#include "platform/http.h"
#include "platform/runloop.h"
#include "update_test_support.h"

namespace {

class DownloadTest : public ::testing::Test {
   protected:
    void SetUp() override {
        buffer.assign(40000, 0xEE);
        gHTTPDataPtr = buffer.data();
        gHTTPDataBufferSize = 40000;
        PlatformHTTPClearAllowedHosts();
        timersBefore = RunLoopTimerCount();
    }
    void TearDown() override {
        gHTTPDataPtr = nullptr;
        DownloadSetTimeoutsForTest(0, 0);
        // Every download leaves no timer and no stream behind.
        EXPECT_EQ(RunLoopTimerCount(), timersBefore);
        EXPECT_EQ(gNetworkTimeoutTimerRef, nullptr);
        EXPECT_EQ(PlatformHTTPStreamCount(), 0);
    }
    int32_t Get(const std::string& url) { return DownloadURL(url.c_str()); }
    std::string Received() const { return std::string(buffer.begin(), buffer.begin() + gHTTPBufferDownloadIndex); }

    TestHttpServer server;
    std::vector<uint8_t> buffer;
    int timersBefore = 0;
};

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (char)('a' + (i * 7 + i / 251) % 26);
    return s;
}

TEST_F(DownloadTest, BodiesOfASuccessEndAsSuccess) {
    struct Case {
        const char* path;
        TestResponse response;
        std::string body;
    } cases[] = {
        {"/pieces", {200, {}, {Pattern(3000), Pattern(9000), std::string(1, '\0'), Pattern(5000)}, 0, 0.05},
         Pattern(3000) + Pattern(9000) + std::string(1, '\0') + Pattern(5000)},
        {"/big-piece", {200, {}, {Pattern(30000)}}, Pattern(30000)},
        {"/empty", {200, {}, {}}, ""},
        {"/exactly-full", {200, {}, {Pattern(40000)}}, Pattern(40000)},
    };
    for (const Case& c : cases) server.Handle(c.path, c.response);
    for (const Case& c : cases) {
        EXPECT_EQ(Get(server.Base() + c.path), 0) << c.path;
        EXPECT_FALSE(gTimedOut) << c.path;
        EXPECT_EQ((size_t)gHTTPBufferDownloadIndex, c.body.size()) << c.path;
        EXPECT_TRUE(Received() == c.body) << c.path;
    }
    for (const std::string& line : server.RequestLines()) EXPECT_EQ(line.substr(0, 4), "GET ") << line;
    EXPECT_EQ(server.RequestLines()[0], "GET /pieces HTTP/1.1");
}

// An error page is no resource, whatever its body: a failed download, and
// not a time-out.
TEST_F(DownloadTest, AnyOtherStatusFails) {
    const std::string updateData = "#$#$\r#BVER 9.0.0\r#NOTE0001Hello\r#TEND";
    const int statuses[] = {404, 500, 503, 304, 418};
    for (int status : statuses) {
        const std::string path = "/status-" + std::to_string(status);
        server.Handle(path, {status, {"Content-Type: text/plain"}, {updateData}});
        EXPECT_EQ(Get(server.Base() + path), 1) << status;
        EXPECT_FALSE(gTimedOut) << status;
        EXPECT_FALSE(gSuccessfulHTTPDownload) << status;
    }
}

// Nothing beyond the 40000 bytes is stored: the body is cut there.
TEST_F(DownloadTest, ALongerBodyIsCutAtTheBuffersEnd) {
    buffer.resize(40100, 0xEE);  // bytes after the receive buffer must stay untouched
    gHTTPDataPtr = buffer.data();
    server.Handle("/long", {200, {}, {Pattern(25000), Pattern(25000)}, 0, 0.05});
    EXPECT_EQ(Get(server.Base() + "/long"), 0);
    EXPECT_EQ(gHTTPBufferDownloadIndex, 40000);
    EXPECT_TRUE(Received() == (Pattern(25000) + Pattern(25000)).substr(0, 40000));
    for (size_t i = 40000; i < buffer.size(); i++) ASSERT_EQ(buffer[i], 0xEE) << i;
}

TEST_F(DownloadTest, RedirectsAreFollowedToTheFinalBody) {
    server.Handle("/old", {301, {"Location: /middle"}, {"<p>moved</p>"}});
    server.Handle("/middle", {302, {"Location: " + server.Base() + "/final"}, {}});
    server.Handle("/final", {200, {}, {"#$#$#TEND"}});
    EXPECT_EQ(Get(server.Base() + "/old"), 0);
    EXPECT_EQ(Received(), "#$#$#TEND");
    EXPECT_EQ(server.Paths(), (std::vector<std::string>{"/old", "/middle", "/final"}));

    server.Handle("/loop", {302, {"Location: /loop"}, {}});
    EXPECT_EQ(Get(server.Base() + "/loop"), 1);
    EXPECT_FALSE(gTimedOut);
    EXPECT_EQ(server.Paths().size(), 3u + 11u);  // the first request and ten redirects
}

// Only loopback and the hosts of the update locations may be reached, also
// through a redirect, and only over plain HTTP.
TEST_F(DownloadTest, OtherHostsAndSchemesAreRefused) {
    server.Handle("/away", {302, {"Location: http://elsewhere.invalid/x"}, {}});
    server.Handle("/tls", {302, {"Location: https://127.0.0.1/x"}, {}});
    for (const char* path : {"/away", "/tls"}) {
        EXPECT_EQ(Get(server.Base() + path), 1) << path;
        EXPECT_FALSE(gTimedOut);
    }
    for (const char* url : {"http://elsewhere.invalid/x", "https://127.0.0.1/x", "ftp://127.0.0.1/x", "",
                            "not a url"}) {
        EXPECT_EQ(Get(url), 1) << url;
        EXPECT_FALSE(gTimedOut);
    }
    EXPECT_EQ(server.Paths(), (std::vector<std::string>{"/away", "/tls"}));
}

TEST_F(DownloadTest, ARefusedConnectionFailsWithoutTimeOut) {
    RefusingPort refusing;
    EXPECT_EQ(Get(refusing.Base() + "/x"), 1);
    EXPECT_FALSE(gTimedOut);
    EXPECT_EQ(gHTTPBufferDownloadIndex, 0);
}

TEST_F(DownloadTest, NoBufferIsReported) {
    gHTTPDataPtr = nullptr;
    int32_t result = -1;
    std::string out = Stdout([&] { result = Get(server.Base() + "/x"); });
    EXPECT_EQ(out, "DownloadURL: gHTTPDataHandle == nil\n");
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(gTimedOut);
    EXPECT_TRUE(server.Paths().empty());
}

// The time-outs, shortened; their real lengths have tests of their own.
TEST_F(DownloadTest, ASilentServerTimesOut) {
    DownloadSetTimeoutsForTest(0.3, 60);
    server.Handle("/silent", {200, {}, {}, 0, 0, true});
    EXPECT_EQ(Get(server.Base() + "/silent"), 1);
    EXPECT_TRUE(gTimedOut);
    EXPECT_EQ(gHTTPBufferDownloadIndex, 0);
}

// The first piece may take longer than the time between pieces; after it,
// the shorter time-out ends a stalled body, and the piece stays.
TEST_F(DownloadTest, AStallAfterAPieceTimesOutAndKeepsThePiece) {
    DownloadSetTimeoutsForTest(60, 0.3);
    TestResponse r;
    r.pieces = {"first piece"};
    r.delayBeforeFirst = 0.8;
    r.stallAfterPieces = true;
    server.Handle("/stall", r);
    EXPECT_EQ(Get(server.Base() + "/stall"), 1);
    EXPECT_TRUE(gTimedOut);
    EXPECT_EQ(Received(), "first piece");
}

// Each piece re-arms the time-out: a body that takes longer than the first
// time-out in all still ends as a success.
TEST_F(DownloadTest, EachPieceRestartsTheTimeOut) {
    DownloadSetTimeoutsForTest(1.2, 4.0);
    TestResponse r;
    for (int i = 0; i < 12; i++) r.pieces.push_back("piece " + std::to_string(i) + ";");
    r.delayBetween = 0.15;
    server.Handle("/slow", r);
    EXPECT_EQ(Get(server.Base() + "/slow"), 0);
    EXPECT_FALSE(gTimedOut);
    EXPECT_EQ(Received().substr(0, 8), "piece 0;");
    EXPECT_EQ(Received().size(), 12 * 8u + 2);
}

// However quickly each piece follows the last, the whole download has a
// deadline, and passing it is a time-out.
TEST_F(DownloadTest, ATrickleEndsAtTheDeadline) {
    DownloadSetTimeoutsForTest(5.0, 5.0, 1.0);
    TestResponse r;
    for (int i = 0; i < 40; i++) r.pieces.push_back("x");
    r.delayBetween = 0.1;
    server.Handle("/trickle", r);
    EXPECT_EQ(Get(server.Base() + "/trickle"), 1);
    EXPECT_TRUE(gTimedOut);
    // The 4 s the pieces take, cut at about 1 s.
    EXPECT_GT(gHTTPBufferDownloadIndex, 0);
    EXPECT_LT(gHTTPBufferDownloadIndex, 30);
}

}  // namespace
