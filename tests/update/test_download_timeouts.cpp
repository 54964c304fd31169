// The two time-outs at their real lengths: 12 s to the first piece, 5 s from
// a piece to the next. The elapsed time is reported, not asserted.
#include "http_test_server.h"
#include "platform/clock.h"
#include "update_test_support.h"

namespace {

class RealTimeoutTest : public ::testing::Test {
   protected:
    void SetUp() override {
        buffer.assign(40000, 0);
        gHTTPDataPtr = buffer.data();
        gHTTPDataBufferSize = 40000;
        DownloadSetTimeoutsForTest(0, 0);
    }
    void TearDown() override { gHTTPDataPtr = nullptr; }
    int32_t Get(const std::string& path, double* seconds) {
        double start = PlatformNowSeconds();
        int32_t result = DownloadURL((server.Base() + path).c_str());
        *seconds = PlatformNowSeconds() - start;
        RecordProperty("seconds", std::to_string(*seconds));
        printf("download ended after %.2f s\n", *seconds);
        return result;
    }
    TestHttpServer server;
    std::vector<uint8_t> buffer;
};

TEST_F(RealTimeoutTest, AServerThatNeverAnswers) {
    server.Handle("/silent", {200, {}, {}, 0, 0, true});
    double seconds;
    EXPECT_EQ(Get("/silent", &seconds), 1);
    EXPECT_TRUE(gTimedOut);
    EXPECT_EQ(gHTTPBufferDownloadIndex, 0);
}

// The piece comes after 6 s, past the 5 s between pieces but within the 12 s
// to the first: it is received, then the stall ends the download.
TEST_F(RealTimeoutTest, APieceAndThenAStall) {
    TestResponse r;
    r.pieces = {"#$#$#NOTE0001"};
    r.delayBeforeFirst = 6.0;
    r.stallAfterPieces = true;
    server.Handle("/stall", r);
    double seconds;
    EXPECT_EQ(Get("/stall", &seconds), 1);
    EXPECT_TRUE(gTimedOut);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + gHTTPBufferDownloadIndex), "#$#$#NOTE0001");
}

}  // namespace
