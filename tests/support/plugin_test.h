// The common fixture of the plug-in's tests: every module as freshly loaded,
// a temporary folder of the test's own as the Preferences folder
// (XDG_CONFIG_HOME), no update check, and (where the suite has it) the built
// bundle. Everything is reset and the folder removed after the test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "entry/entry.h"
#include "platform/bundle.h"

class PluginTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ResetModuleStateForTest();
        char tmpl[] = "/tmp/orbi-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        setenv("ORBISPHERICON_UPDATE_URLS", "", 1);
#ifdef ORBI_TEST_BUNDLE_DIR
        PlatformSetBundlePathForTest(ORBI_TEST_BUNDLE_DIR);
#endif
    }
    void TearDown() override {
        ResetModuleStateForTest();
        if (!home.empty()) (void)!system(("rm -rf '" + home + "'").c_str());
    }

    std::string home;  // the test's own folder
};
