// The fixture of the suites that preview the dots panorama beside what the
// file host renders of it: the panorama made once for the suite, and written
// as dots.png into a folder of the suite's own, removed after the suite.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "host/file/file_host.h"
#include "tests/support/plugin_test.h"
#include "tests/support/test_images.h"

class DotsSuite : public PluginTest {
   protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/orbi-dots-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        sTmp = tmpl;
        sDots = MakeDotsPanorama();
        std::string error;
        ASSERT_TRUE(WritePNGFile((sTmp + "/dots.png").c_str(), sDots, &error)) << error;
    }
    static void TearDownTestSuite() { (void)!system(("rm -rf '" + sTmp + "'").c_str()); }

    static std::string sTmp;  // the folder of dots.png
    static HostImage sDots;
};

inline std::string DotsSuite::sTmp;
inline HostImage DotsSuite::sDots;
