// The entry point: the selector table, the settings of every filter call, and
// the About box.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/bundle.h"
#include "platform/debug.h"
#include "render/render.h"
#include "tests/support/test_document.h"
#include "window/window.h"

namespace {

// The alert hook is a plain function pointer, so what it captures goes into globals. The type
// starts at -99, which differs from the -1 the About test expects, so that test fails if no alert
// came.
std::string gAlertText;
int gAlertType = -99;
void CaptureAlert(int type, const char* main, const char*) {
    gAlertType = type;
    gAlertText = main;
}

class PluginMainTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // mkdtemp rewrites the X's in place, so the template must be a writable array and not a
        // literal.
        char tmpl[] = "/tmp/orbi-entry-XXXXXX";
        home = mkdtemp(tmpl);
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        setenv("ORBISPHERICON_UPDATE_URLS", "", 1);
        PlatformSetAlertCaptureForTest(CaptureAlert);
        doc.width = 8;
        doc.height = 4;
        doc.Setup();
    }
    void TearDown() override {
        // Module globals outlive a test, so they are reset here, before the next fixture is built.
        ResetModuleStateForTest();
        std::string cmd = "rm -rf '" + home + "'";
        (void)!system(cmd.c_str());
    }
    // Captures standard output around this one call. Googletest allows one stdout capture at a
    // time, so a test must not call this while its own capture is open.
    std::string Call(int16_t selector, int16_t* result) {
        testing::internal::CaptureStdout();
        *result = doc.Call(selector);
        return testing::internal::GetCapturedStdout();
    }
    std::string home;
    TestDocument doc;
};

TEST_F(PluginMainTest, EachSelectorLogsItsLine) {
    // -1 and 6 lie just outside the valid selectors 0 to 5, and -32768 is the lowest int16_t.
    struct Case { int16_t selector; const char* line; int16_t result; } cases[] = {
        {filterSelectorParameters, "PluginMain - filterSelectorParameters\n", 0},
        {filterSelectorPrepare, "PluginMain - filterSelectorPrepare\n", 0},
        {filterSelectorFinish, "PluginMain - filterSelectorFinish\n", 0},
        {-1, "PluginMain - default\n", filterBadParameters},
        {6, "PluginMain - default\n", filterBadParameters},
        {-32768, "PluginMain - default\n", filterBadParameters},
    };
    for (const Case& k : cases) {
        // Both fields are cleared on every pass, so a 1 found afterwards was written by this call
        // and not by an earlier one.
        doc.record.cannotUndo = 0;
        doc.big.PluginUsing32BitCoordinates = 0;
        int16_t result = -7;
        std::string out = Call(k.selector, &result);
        // rfind from position 0 is a prefix test: the line must come first, but more output may
        // follow it.
        EXPECT_EQ(out.rfind(k.line, 0), 0u) << out;
        EXPECT_EQ(result, k.result);
        // Every filter call, unknown ones included, makes the settings first.
        EXPECT_EQ(doc.record.cannotUndo, 1);
        EXPECT_EQ(doc.big.PluginUsing32BitCoordinates, 1);
    }
}

// SetUp has already built the document with its defaults, so Setup runs again after useBig
// changes. PluginMain is called directly to watch the caller's own result and data words, which
// must keep 1234 and 99.
TEST_F(PluginMainTest, ParametersTouchesNothingElse) {
    doc.useBig = false;
    doc.Setup();
    FilterRecord before = doc.record;
    int16_t result = 0;
    int16_t kept = 1234;
    intptr_t data = 99;
    testing::internal::CaptureStdout();
    PluginMain(filterSelectorParameters, &doc.record, &data, &kept);
    std::string out = testing::internal::GetCapturedStdout();
    (void)result;
    EXPECT_EQ(out, "PluginMain - filterSelectorParameters\n");
    EXPECT_EQ(kept, 1234);
    EXPECT_EQ(data, 99);
    // The one expected change is made in the saved copy too, so memcmp then demands that all the
    // rest is unchanged.
    before.cannotUndo = 1;
    EXPECT_EQ(memcmp(&before, &doc.record, sizeof before), 0);
}

TEST_F(PluginMainTest, PrepareClearsBufferFieldsAndFindsTheBundle) {
    doc.record.bufferSpace = 5000;
    doc.record.maxSpace = 7000;
    PlatformSetBundlePathForTest(ORBI_TEST_BUNDLE_DIR);
    int16_t result = 0;
    std::string out = Call(filterSelectorPrepare, &result);
    EXPECT_EQ(doc.record.bufferSpace, 0);
    EXPECT_EQ(doc.record.maxSpace, 0);
    EXPECT_NE(out.find("found Bundle!\n"), std::string::npos) << out;
    EXPECT_EQ(CFBundleGetVersionNumber(gBundle), 0x02218000u);

    // The second Prepare starts with gBundle set by the first. A failed lookup must replace it
    // with null, yet the result stays 0, so a missing bundle does not stop the run.
    PlatformSetBundlePathForTest("/nonexistent");
    out = Call(filterSelectorPrepare, &result);
    EXPECT_NE(out.find("CFBundleGetBundleWithIdentifier() failed!\n"), std::string::npos) << out;
    EXPECT_EQ(gBundle, nullptr);
    EXPECT_EQ(result, 0);
}

TEST_F(PluginMainTest, AboutShowsTheTextAndLeavesTheRecordAlone) {
    PlatformSetBundlePathForTest(ORBI_TEST_BUNDLE_DIR);
    SPBasicSuite basic{};
    AboutRecord about;
    // A nonzero fill makes even a stray write of zero show up in the memcmp. The suite pointer is
    // set after the fill and before the copy is taken, so the plug-in gets a real address.
    memset(&about, 0xA5, sizeof about);
    about.sSPBasic = &basic;
    AboutRecord before = about;
    int16_t result = 77;
    intptr_t data = 0;
    testing::internal::CaptureStdout();
    PluginMain(filterSelectorAbout, &about, &data, &result);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "PluginMain - filterSelectorAbout\n");
    EXPECT_EQ(memcmp(&before, &about, sizeof about), 0);
    EXPECT_EQ(result, 77);
    EXPECT_EQ(sSPBasic, &basic);
    EXPECT_EQ(gAlertType, -1);
    EXPECT_NE(gAlertText.find("Drag"), std::string::npos) << gAlertText;
    // Walks the key table itself, so a row added there must also appear in the About text, as its
    // keys, a colon and its help.
    for (const KeyHelp& k : kKeyHelp)
        EXPECT_NE(gAlertText.find(std::string(k.keys) + ": " + k.help), std::string::npos) << gAlertText;
}

// With no Start before it, Finish meets null window, context and timer pointers, and the second
// call meets them again.
TEST_F(PluginMainTest, FinishWithoutStartOrTwiceDoesNothing) {
    int16_t result = 0;
    Call(filterSelectorFinish, &result);
    Call(filterSelectorFinish, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(gPreviewWindow, nullptr);
    EXPECT_EQ(gAGLContext, nullptr);
    EXPECT_EQ(gTimer, nullptr);
}

}  // namespace
