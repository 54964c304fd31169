// The update check's own costs: the parse of a full receive buffer, the
// preferences load and save (with its flush to disk), and a 40000-byte
// download and a whole check against a server on 127.0.0.1.
//   bench_update [RUNS]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "entry/entry.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/netif.h"
#include "tests/update/http_test_server.h"
#include "update/update.h"

static void NoAlert(int, const char*, const char*) {}

int main(int argc, char** argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 9;
    char tmpl[] = "/tmp/orbi-bench-update-XXXXXX";
    std::string root = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    PlatformSetAlertCaptureForTest(NoAlert);
    PlatformSetNetworkForTest(1);

    // A full buffer of records the check acts on without alerts: other tags,
    // old versions and notes shown already.
    std::string doc = "<html>#$#$\r";
    for (int i = 0; doc.size() < 39990; i++) {
        switch (i % 3) {
            case 0: doc += "#BVER 0.9.9\r"; break;
            case 1: doc += "#NOTE0" + std::to_string(100 + i % 100) + "an old note of some length\r"; break;
            default: doc += "#XXXXother record\r"; break;
        }
    }
    doc.resize(39995);
    doc += "#TEND";
    memset(gGamePrefs.didShowNote, 0xFF, sizeof gGamePrefs.didShowNote);
    std::vector<uint8_t> buffer(doc.begin(), doc.end());
    gHTTPDataPtr = buffer.data();
    gHTTPDataBufferSize = gHTTPBufferDownloadIndex = (int32_t)buffer.size();
    double tParse = BestOf(runs * 20, [] {
        gHTTPDataParseIndex = 0;
        ParseUpdateData();
    });
    printf("parse of a %zu-byte document: %.1f us (%.0f MB/s)\n", doc.size(), tParse * 1e6,
           doc.size() / tParse / 1e6);

    GetGamePrefsFolderFSRef();
    SavePrefs();
    double tLoad = BestOf(runs * 20, [] { LoadPrefs(); });
    double tSave = BestOf(runs, [] { SavePrefs(); });
    printf("LoadPrefs: %.1f us, SavePrefs (new file, flush, rename): %.2f ms\n", tLoad * 1e6, tSave * 1e3);

    TestHttpServer server;
    server.Handle("/body", {200, {}, {doc}});
    std::string bodyURL = server.Base() + "/body";
    double tDownload = BestOf(runs, [&] { DownloadURL(bodyURL.c_str()); });
    printf("download of %d bytes from 127.0.0.1: %.2f ms (result %s)\n", gHTTPBufferDownloadIndex, tDownload * 1e3,
           gSuccessfulHTTPDownload ? "success" : "failure");

    server.Handle("/orbi/plugin/files/updatedata", {200, {}, {doc}});
    setenv("ORBISPHERICON_UPDATE_URLS", (server.Base() + " " + server.Base() + " " + server.Base()).c_str(), 1);
    gHTTPDataPtr = nullptr;
    ReadUpdateLocations();
    double tCheck = BestOf(runs, [] { ReadHTTPData_VersionInfo(); });
    printf("whole check, first location answering with that document: %.2f ms\n", tCheck * 1e3);

    std::string cmd = "rm -rf '" + root + "'";
    (void)!system(cmd.c_str());
    return 0;
}
