// What the preferences, download and update-check tests share: a fresh
// Preferences folder, captured alerts, a bundle of a chosen version, a clock.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "entry/entry.h"
#include "orbi_config.h"
#include "platform/bundle.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/netif.h"
#include "update/update.h"

// Gives each preferences, download and update-check test a private world under a new temporary
// directory. SetUp points the home and config variables there, clears the module's globals, then
// installs the alert hook, network state, clock and bundle that the update code will consult.
// Alerts and the time live in function-local statics, so a test reads or changes them through
// references while the hooks reach the same objects. TearDown resets the module before its
// directory is deleted.
struct CapturedAlert {
    int type;
    std::string main;
    std::string explanation;
    bool hasExplanation;
};

inline std::vector<CapturedAlert>& Alerts() {
    static std::vector<CapturedAlert> alerts;
    return alerts;
}

// A null explanation is stored as empty text with the flag false, so a test can tell it from an
// explanation that really was empty. The main text must not be null.
inline void CaptureAlert(int type, const char* main, const char* explanation) {
    Alerts().push_back({type, main, explanation ? explanation : "", explanation != nullptr});
}

inline CFAbsoluteTime& TestNow() {
    static CFAbsoluteTime now;
    return now;
}
// The hook needs a plain function returning a value; a test moves time by assigning to TestNow().
inline CFAbsoluteTime TestClock(void) { return TestNow(); }

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The 248 bytes of a record, little-endian.
inline std::string RecordBytes(int32_t version, double time, const std::vector<int>& shownNotes = {},
                               const std::vector<int32_t>& reserved = {}) {
    std::string b(kPrefsFileSize, '\0');
    // Shifting through uint32_t makes the layout independent of the host's byte order: 0x01230000
    // is stored as 00 00 23 01.
    for (int i = 0; i < 4; i++) b[i] = (char)((uint32_t)version >> (8 * i));
    uint64_t bits;
    memcpy(&bits, &time, 8);
    for (int i = 0; i < 8; i++) b[4 + i] = (char)(bits >> (8 * i));
    // Nothing checks n. It must be 0 to 199, since byte 212 already belongs to the reserved words.
    for (int n : shownNotes) b[12 + n] = (char)0xFF;
    // Nine words of 4 bytes fill 212 to 247, the end of the record; further entries are ignored.
    for (size_t w = 0; w < reserved.size() && w < 9; w++)
        for (int i = 0; i < 4; i++) b[212 + 4 * w + i] = (char)((uint32_t)reserved[w] >> (8 * i));
    return b;
}

class UpdateTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/orbi-update-XXXXXX";
        root = mkdtemp(tmpl);
        config = root + "/config";
        mkdir(config.c_str(), 0700);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("HOME", root.c_str(), 1);
        unsetenv("ORBISPHERICON_UPDATE_URLS");
        folder = config + "/Orbisphericon";
        prefsFile = folder + "/Orbisphericon Preferences-Intel";
        memset(&gPrefsFolderFSRef, 0, sizeof gPrefsFolderFSRef);
        memset(&gGamePrefs, 0, sizeof gGamePrefs);
        Alerts().clear();
        PlatformSetAlertCaptureForTest(CaptureAlert);
        PlatformSetNetworkForTest(1);
        TestNow() = 800000000.0;
        PlatformSetAbsoluteTimeForTest(TestClock);
        SetOwnVersion(0x01230000);  // 1.2.3
    }
    void TearDown() override {
        ResetModuleStateForTest();
        // Permissions come back first, because rm cannot empty a directory that a test has made
        // unreadable or read-only.
        std::string cmd = "chmod -R u+rwx '" + root + "' 2>/dev/null; rm -rf '" + root + "'";
        (void)!system(cmd.c_str());
    }

    // A bundle folder whose info file names our identifier and this version.
    void SetOwnVersion(uint32_t packed) {
        // Can be called again within a test: an existing folder is kept, the info file is
        // overwritten and gBundle is looked up anew.
        std::string bundle = root + "/Orbisphericon.plugin";
        mkdir(bundle.c_str(), 0700);
        char line[64];
        snprintf(line, sizeof line, "CFBundleNumericVersion=0x%08X\n", packed);
        WriteFile(bundle + "/Info.txt", std::string("CFBundleIdentifier=") + ORBI_BUNDLE_IDENTIFIER + "\n" + line);
        PlatformSetBundlePathForTest(bundle.c_str());
        gBundle = CFBundleGetBundleWithIdentifier(ORBI_BUNDLE_IDENTIFIER);
        ASSERT_NE(gBundle, nullptr);
    }

    // The two steps Prepare takes before the trigger.
    void FindFolderAndLoad() {
        GetGamePrefsFolderFSRef();
        LoadPrefs();
    }

    std::string root, config, folder, prefsFile;
};

// Standard output of fn.
template <typename F>
std::string Stdout(F fn) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}
