// The update check: the update-data documents, the version comparison and the
// alerts, the three locations over a real server, the settings, the trigger.
#include "http_test_server.h"
#include "update_test_support.h"

namespace {

// Drives the update check from the outside: a test either parses a document straight from memory
// or lets UpdateCheckTrigger fetch it from a local server, then looks at the captured alerts, the
// requested paths and the preferences file. The clock, the network state, the locations and our
// own version are set by the tests, so nothing here depends on real time. Results pass through
// globals: gGamePrefs, the receive buffer and the alert list. A test that wants to prove something
// reached the disk reloads with FindFolderAndLoad before it triggers again.
const char kPath0[] = "/orbi/plugin/files/updatedata";
const char kPath1[] = "/updatedata/orbisphericon/updatedata";
const char kPath2[] = "/zorvek/updatedata/orbisphericon/updatedata";

std::string Notice(const std::string& explanation) { return "notice|" + explanation; }
std::string Note(const std::string& text) { return "note|" + text; }

// Flattens the captured alerts into strings that keep their order, so one comparison checks kind,
// text and sequence together. A plain alert must carry an explanation and a stop alert must not;
// another combination becomes a string that matches no expected value, and the test fails showing
// it. The main text of a notice is left out here and checked in TheNoticeNamesTheMakersPage.
std::vector<std::string> AlertSummary() {
    std::vector<std::string> out;
    for (const CapturedAlert& a : Alerts()) {
        if (a.type == kAlertPlainAlert && a.hasExplanation) out.push_back(Notice(a.explanation));
        else if (a.type == kAlertStopAlert && !a.hasExplanation) out.push_back(Note(a.main));
        else out.push_back("unexpected alert type " + std::to_string(a.type) + ": " + a.main);
    }
    return out;
}

class UpdateCheckTest : public UpdateTest {
   protected:
    void SetUp() override {
        UpdateTest::SetUp();
        // Needs the preferences folder set by the base class. No file exists yet, so each test
        // starts from the default record, whose check time of 0 makes a check due at once.
        FindFolderAndLoad();
    }
    void TearDown() override {
        free(gHTTPDataPtr);  // the receive buffer a check allocated
        // Cleared after the free so that the next test doesn't start with a dangling buffer. Parse
        // leaves null here as well, which free accepts.
        gHTTPDataPtr = nullptr;
        UpdateTest::TearDown();
    }

    // Parses doc held in a buffer of exactly its length, as received.
    bool Parse(const std::string& doc) {
        // With no spare byte and no terminator behind the document, a parser that reads past the
        // received length leaves the allocation, where a memory checker can see it. An empty
        // document still gets one byte, because malloc(0) may return null.
        uint8_t* exact = static_cast<uint8_t*>(malloc(doc.size() ? doc.size() : 1));
        memcpy(exact, doc.data(), doc.size());
        gHTTPDataPtr = exact;
        // The buffer size and the received count are both the document's length, as if a download
        // had exactly filled the buffer; the parse index must go back to 0 or parsing would resume
        // where the previous document ended.
        gHTTPDataBufferSize = gHTTPBufferDownloadIndex = (int32_t)doc.size();
        gHTTPDataParseIndex = 0;
        Alerts().clear();
        bool tend = ParseUpdateData();
        free(exact);
        // The buffer is already freed, so a pointer left here would be freed a second time in
        // TearDown.
        gHTTPDataPtr = nullptr;
        return tend;
    }

    // The position in the setting decides the path: the first address is combined with kPath0, the
    // second with kPath1, the third with kPath2.
    void Locations(const std::string& a, const std::string& b, const std::string& c) {
        setenv("ORBISPHERICON_UPDATE_URLS", (a + " " + b + " " + c).c_str(), 1);
    }
    // One server plays all three locations; they stay distinguishable because each has its own
    // path, which server.Paths() records in request order.
    void AllLocationsOnServer() { Locations(server.Base(), server.Base(), server.Base()); }
    void Serve(const char* path, const std::string& doc) { server.Handle(path, {200, {}, {doc}}); }

    // A check that is due now: the stored time three days and a second ago.
    void RunDueCheck() {
        // Three days are 259200 s, so 259201 is one second past the limit. Only the record in
        // memory changes; the trigger is called without a reload, which would overwrite this
        // value.
        gGamePrefs.lastUpdateCheckTime = TestNow() - 259201.0;
        UpdateCheckTrigger();
    }

    // The flags start at byte 12, after the 4-byte version and the 8-byte time, one byte per note:
    // note 42 is byte 54. A file too short to hold the flag makes at() throw, which fails the
    // test.
    uint8_t FileFlag(int note) { return (uint8_t)ReadFile(prefsFile).at(12 + note); }
    // Reads the stored time from disk, not from gGamePrefs, so it shows what a later run would
    // find. -1 stands for a file of the wrong size and equals no time used in these tests.
    double FileTime() {
        std::string b = ReadFile(prefsFile);
        PrefsType p;
        PrefsFromBytes(reinterpret_cast<const uint8_t*>(b.data()), &p);
        return b.size() == 248 ? p.lastUpdateCheckTime : -1.0;
    }

    TestHttpServer server;
};

// Each row gives a document, whether parsing reaches a TEND, and the alerts in order. A notice is
// 22 characters: "Version " and a 14-character field, so "1.2.4" is padded with nine blanks and
// "1.3.0-beta-build-77" is cut to "1.3.0-beta-bui". Note numbers run from 0 to 199. A note of 254
// letters and a two-byte character would need 256 bytes, so the whole character is dropped rather
// than split at 255.
TEST_F(UpdateCheckTest, Documents) {
    const std::string longNote(300, 'n');
    struct Case {
        std::string doc;
        // Alerts may appear even when this is false: records that were complete have already acted
        // by the time the end is found missing.
        bool tend;
        std::vector<std::string> alerts;
    } cases[] = {
        // The marker, and what comes before it.
        {"#BVER 9.9.9\r#NOTE0001x#TEND", false, {}},
        {"<html>#$# $#BVER 9.9.9\r#TEND", false, {}},
        {"<html>error page</html>", false, {}},
        {"", false, {}},
        {"junk #$#$\r#BVER 1.3.0\r#TEND\r", true, {Notice("Version 1.3.0         ")}},
        // The version cases, against our own 1.2.3.
        {"#$#$#BVER 1.2.3\r#TEND", true, {}},
        {"#$#$#BVER 1.2.4\r#TEND", true, {Notice("Version 1.2.4         ")}},
        {"#$#$#BVER 1.3.0\r#TEND", true, {Notice("Version 1.3.0         ")}},
        {"#$#$#BVER 2.0.0\r#TEND", true, {Notice("Version 2.0.0         ")}},
        {"#$#$#BVER 0.9.9\r#TEND", true, {}},
        {"#$#$#BVER 1.2.2\r#TEND", true, {}},
        {"#$#$#BVER 1.1.9\r#TEND", true, {}},
        {"#$#$#BVER 1.3\r#TEND", true, {}},
        {"#$#$#BVER 1.3.0-beta-build-77\r#TEND", true, {Notice("Version 1.3.0-beta-bui")}},
        {"#$#$#BVER \r \r 1.3.0 #TEND", true, {Notice("Version 1.3.0         ")}},
        // Notes: the number, the text up to the next "#", CRs as line breaks.
        {"#$#$#NOTE0007Hello\rWorld#TEND", true, {Note("Hello\nWorld")}},
        {"#$#$#NOTE0199last#NOTE0200over#NOTE9999over#NOTE0a01bad#NOTE-001neg#TEND", true, {Note("last")}},
        {"#$#$#NOTE0009#TEND", true, {Note("")}},
        {"#$#$#NOTE0008a\tb\x01" "c\xff" "d\ne\r#TEND", true, {Note("a?b?c?d?e\n")}},
        {"#$#$#NOTE0010" + longNote + "#TEND", true, {Note(longNote.substr(0, 255))}},
        // UTF-8 stays UTF-8; a broken or cut sequence is "?" byte by byte.
        {"#$#$#NOTE0012caf\xc3\xa9 \xe2\x82\xac" "5 \xf0\x9f\x8c\x8d#TEND", true,
         {Note("caf\xc3\xa9 \xe2\x82\xac" "5 \xf0\x9f\x8c\x8d")}},
        {"#$#$#NOTE0013\xc3(\xe2\x82 \xc0\xaf \xed\xa0\x80#TEND", true, {Note("?(?? ?? ???")}},
        // Cut at 255 bytes on a character's boundary.
        {"#$#$#NOTE0014" + std::string(254, 'a') + "\xc3\xa9#TEND", true, {Note(std::string(254, 'a'))}},
        {"#$#$#NOTE0011#BVER 1.3.0\r#TEND", true, {Note(""), Notice("Version 1.3.0         ")}},
        {"#$#$#NOTE12#BVER 1.3.0\r#TEND", true, {Notice("Version 1.3.0         ")}},
        // Other tags are skipped; records act in document order.
        {"#$#$#XXXXskip me#NOTE0001hi#TEND", true, {Note("hi")}},
        {"#$#$\r#BVER 1.3.0\r#NOTE0001one#NOTE0002two\r#BVER 1.2.9\r#TEND", true,
         {Notice("Version 1.3.0         "), Note("one"), Note("two\n"), Notice("Version 1.2.9         ")}},
        {"#$#$#TEND#NOTE0003after", true, {}},
        // Line feeds: the token runs on to the next blank, over the next record.
        {"#$#$#BVER 1.3.0\n#NOTE0004passed over\n#NOTE0005x#TEND", true,
         {Notice("Version 1.3.0?#NOTE000"), Note("x")}},
        {"#$#$#BVER 1.3.0\n#TEND\n", false, {}},
        // Records cut off by the end are dropped.
        {"#$#$#NOTE0006no closing mark", false, {}},
        {"#$#$#BVER 1.3.0", false, {}},
        {"#$#$#NOTE00", false, {}},
        {"#$#$#NOT", false, {}},
        {"#$#$#TEN", false, {}},
        {"#$#", false, {}},
        {"#$#$#TEND", true, {}},
    };
    for (const Case& c : cases) {
        // Shown notes are remembered across documents, and several rows reuse a number such as
        // NOTE0001; without this reset the later ones would be suppressed.
        memset(gGamePrefs.didShowNote, 0, sizeof gGamePrefs.didShowNote);
        bool tend = Parse(c.doc);
        EXPECT_EQ(tend, c.tend) << c.doc;
        EXPECT_EQ(AlertSummary(), c.alerts) << c.doc;
    }
}

// The capture function receives nothing but the alert, so the path to watch and the snapshots
// taken have to pass through globals. The test must set the first and empty the second before
// parsing.
std::string gWatchedFile;
std::vector<std::string> gFileAtAlert;
// Takes its snapshot while the alert is still up, so it shows the file before that alert's own
// flag is written. CaptureAlert runs first to keep AlertSummary working.
void CaptureAlertAndFile(int type, const char* main, const char* more) {
    CaptureAlert(type, main, more);
    gFileAtAlert.push_back(Exists(gWatchedFile) ? ReadFile(gWatchedFile) : "(none)");
}

// Each note's flag reaches the file right after its alert is dismissed.
TEST_F(UpdateCheckTest, EachNoteShownIsFlaggedOnDiskAtOnce) {
    gWatchedFile = prefsFile;
    gFileAtAlert.clear();
    PlatformSetAlertCaptureForTest(CaptureAlertAndFile);
    EXPECT_TRUE(Parse("#$#$#NOTE0199last one#NOTE0200none#NOTE0000first#TEND"));
    EXPECT_EQ(AlertSummary(), (std::vector<std::string>{Note("last one"), Note("first")}));
    ASSERT_EQ(gFileAtAlert.size(), 2u);
    // At the first alert nothing has been saved; at the second the file already holds flag 199,
    // which proves a save between the two rather than one at the end. Note 200 is outside the
    // flags and causes neither an alert nor a save. The time stays 0.0 because parsing alone does
    // not stamp the record.
    EXPECT_EQ(gFileAtAlert[0], "(none)");
    EXPECT_EQ(gFileAtAlert[1], RecordBytes(1, 0.0, {199}));
    EXPECT_EQ(ReadFile(prefsFile), RecordBytes(1, 0.0, {0, 199}));

    // Notes 199 and 0 are flagged by now and are passed over, so only note 1 appears and its flag
    // joins the others in the file.
    EXPECT_TRUE(Parse("#$#$#NOTE0199last one#NOTE0000first#NOTE0001new#TEND"));
    EXPECT_EQ(AlertSummary(), std::vector<std::string>{Note("new")});
    EXPECT_EQ(ReadFile(prefsFile), RecordBytes(1, 0.0, {0, 1, 199}));
}

TEST_F(UpdateCheckTest, TheNoticeNamesTheMakersPage) {
    EXPECT_TRUE(Parse("#$#$#BVER 1.3.0\r#TEND"));
    ASSERT_EQ(Alerts().size(), 1u);
    EXPECT_EQ(Alerts()[0].type, kAlertPlainAlert);
    EXPECT_EQ(Alerts()[0].main, std::string("There is a Orbisphericon update available at ") + ORBI_WEB_ADDRESS + "/orbi :");
    // 8 characters of "Version " plus the 14-character version field.
    EXPECT_EQ(Alerts()[0].explanation.size(), 22u);
}

// The own version has its major number in the top byte and the next two numbers in one hex digit
// each: 0x0221 at the top is 2.2.1. The low 16 bits don't count, as the rows ending in 0000 and
// 00FF show. Comparison goes from the major number down, so 1.9.9 is older than 2.2.1 despite its
// larger later digits.
TEST_F(UpdateCheckTest, VersionsAgainstOtherOwnVersions) {
    struct Case {
        uint32_t own;
        const char* token;
        bool newer;
    } cases[] = {
        {0x02218000, "2.2.1", false}, {0x02218000, "2.2.2", true},  {0x02218000, "2.3.0", true},
        {0x02218000, "2.1.9", false}, {0x02218000, "3.0.0", true},  {0x02218000, "1.9.9", false},
        {0x02210000, "2.2.1", false}, {0x022100FF, "2.2.1", false}, {0x09990000, "9.9.9", false},
        {0x00000000, "0.0.1", true},  {0x00000000, "0.0.0", false},
    };
    for (const Case& c : cases) {
        SetOwnVersion(c.own);
        Parse(std::string("#$#$#BVER ") + c.token + "\r#TEND");
        EXPECT_EQ(Alerts().size(), c.newer ? 1u : 0u) << std::hex << c.own << " " << c.token;
    }
}

// Without a bundle no version can be read: no notice, the notes still.
TEST_F(UpdateCheckTest, NoBundleShowsNoNotice) {
    gBundle = nullptr;
    // 9.9.9 would be newer than the version the other tests use, so the missing notice comes from
    // the missing bundle. The BVER record is passed over without ending the parse.
    EXPECT_TRUE(Parse("#$#$#BVER 9.9.9\r#NOTE0003still shown#TEND"));
    EXPECT_EQ(AlertSummary(), std::vector<std::string>{Note("still shown")});
}

TEST_F(UpdateCheckTest, TheFirstDocumentWithTENDEndsTheCheck) {
    AllLocationsOnServer();
    // The closing "#" completes the note, so it is shown although this document does not end the
    // check. Both alerts therefore appear, and the third location is never asked.
    Serve(kPath0, "#$#$#NOTE0001one#");  // no TEND: the next location is tried
    Serve(kPath1, "#$#$#NOTE0002two#TEND");
    Serve(kPath2, "#$#$#NOTE0003three#TEND");
    RunDueCheck();
    EXPECT_EQ(server.Paths(), (std::vector<std::string>{kPath0, kPath1}));
    EXPECT_EQ(AlertSummary(), (std::vector<std::string>{Note("one"), Note("two")}));
}

TEST_F(UpdateCheckTest, FailedLocationsPassToTheNext) {
    // The refused connection goes to a port other than the server's, which is why the list of
    // paths begins with kPath1.
    RefusingPort refusing;
    Locations(refusing.Base(), server.Base(), server.Base());
    // Location 1 answers with an error page without the marker.
    server.Handle(kPath1, {404, {}, {"<html>#BVER 9.9.9\r#TEND</html>"}});
    Serve(kPath2, "#$#$#BVER 1.3.0\r#TEND");
    RunDueCheck();
    EXPECT_EQ(server.Paths(), (std::vector<std::string>{kPath1, kPath2}));
    EXPECT_EQ(AlertSummary(), std::vector<std::string>{Notice("Version 1.3.0         ")});
}

// Unlike a refused connection or an error page, a time-out does not pass on to the next location,
// so an unresponsive network costs one wait instead of three. The short limits keep the test
// quick.
TEST_F(UpdateCheckTest, ATimeOutEndsTheCheck) {
    DownloadSetTimeoutsForTest(0.3, 0.3);
    AllLocationsOnServer();
    server.Handle(kPath0, {200, {}, {}, 0, 0, true});
    Serve(kPath1, "#$#$#NOTE0001not fetched#TEND");
    RunDueCheck();
    EXPECT_TRUE(gTimedOut);
    EXPECT_EQ(server.Paths(), std::vector<std::string>{kPath0});
    EXPECT_TRUE(Alerts().empty());
}

TEST_F(UpdateCheckTest, NoNetworkInterfaceNoDownload) {
    PlatformSetNetworkForTest(0);
    AllLocationsOnServer();
    Serve(kPath0, "#$#$#NOTE0001x#TEND");
    RunDueCheck();
    EXPECT_TRUE(server.Paths().empty());
    // Being offline uses up the three days too: the time is saved although no location was asked.
    EXPECT_EQ(FileTime(), TestNow());  // the stamp stands all the same
}

TEST_F(UpdateCheckTest, ANoteIsShownOnceAcrossTwoChecks) {
    AllLocationsOnServer();
    Serve(kPath0, "#$#$#NOTE0042Read me#TEND");
    RunDueCheck();
    EXPECT_EQ(AlertSummary(), std::vector<std::string>{Note("Read me")});
    EXPECT_EQ(FileFlag(42), 0xFF);

    // The next filter run, three days on, reads the flag back.
    Alerts().clear();
    // Half a second over three days since the stamp, so the second check really downloads the
    // document again. The alert is then absent because of the flag, not because the check was
    // skipped.
    TestNow() += 259200.5;
    // Replaces the record in memory with the one on disk, so the flag has to have survived in the
    // file.
    FindFolderAndLoad();
    UpdateCheckTrigger();
    EXPECT_EQ(server.Paths(), (std::vector<std::string>{kPath0, kPath0}));
    EXPECT_TRUE(Alerts().empty());
}

// The wait must be strictly exceeded: 259200 s is not enough, 259200.25 s is. A time in the future
// gives a negative age and does not trigger, while 0.0 counts as very old. When no check runs, the
// stored time must stay untouched, or repeated runs would keep pushing the next check away.
TEST_F(UpdateCheckTest, TheTriggerWaitsThreeDays) {
    AllLocationsOnServer();
    Serve(kPath0, "#$#$#TEND");
    const double now = TestNow();
    struct Case {
        const char* what;
        double last;
        bool checks;
    } cases[] = {
        {"exactly three days ago", now - 259200.0, false},
        {"a moment more", now - 259200.25, true},
        {"in the future", now + 1000.0, false},
        {"never", 0.0, true},
        {"an hour ago", now - 3600.0, false},
    };
    for (const Case& c : cases) {
        mkdir(folder.c_str(), 0755);
        WriteFile(prefsFile, RecordBytes(1, c.last));
        // The server's list grows over all rows, so each row is judged by the difference.
        size_t before = server.Paths().size();
        FindFolderAndLoad();
        UpdateCheckTrigger();
        EXPECT_EQ(server.Paths().size() - before, c.checks ? 1u : 0u) << c.what;
        EXPECT_EQ(FileTime(), c.checks ? now : c.last) << c.what;
        EXPECT_EQ(gGamePrefs.lastUpdateCheckTime, c.checks ? now : c.last) << c.what;
    }
}

// The stamp is on disk before the first request goes out, so a check that
// fails or times out is not repeated for three days.
TEST_F(UpdateCheckTest, TheStampIsSavedBeforeTheFirstDownload) {
    DownloadSetTimeoutsForTest(0.3, 0.3);
    AllLocationsOnServer();
    server.Handle(kPath0, {200, {}, {}, 0, 0, true});
    std::mutex mutex;
    std::string atRequest;
    std::string file = prefsFile;
    // Runs while the download is waiting for its answer, on the server's side, hence the mutex
    // around the shared string. Reading the file here catches its state at the moment of the
    // request; reading it after the trigger returned could not tell the order of save and
    // download.
    server.OnRequest([&, file](const std::string&) {
        std::lock_guard<std::mutex> lock(mutex);
        atRequest = ReadFile(file);
    });
    ASSERT_FALSE(Exists(prefsFile));
    UpdateCheckTrigger();  // a fresh record: due at once
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(atRequest, RecordBytes(1, TestNow()));
    }
    EXPECT_TRUE(gTimedOut);

    // One day later the stamp is younger than three days, so even after a reload no second request
    // goes out, although the first check timed out.
    TestNow() += 86400.0;
    FindFolderAndLoad();
    UpdateCheckTrigger();
    EXPECT_EQ(server.Paths().size(), 1u);
}

// Set but empty: no network, no alert, not even a stamp.
TEST_F(UpdateCheckTest, AnEmptySettingTurnsTheCheckOff) {
    Serve(kPath0, "#$#$#NOTE0001x#TEND");
    // A setting of blanks alone counts as empty. The record is fresh and therefore due, so only
    // the setting can be what holds the check back.
    for (const char* setting : {"", "  "}) {
        setenv("ORBISPHERICON_UPDATE_URLS", setting, 1);
        std::string out = Stdout([] { UpdateCheckTrigger(); });
        EXPECT_EQ(out, "");
        EXPECT_FALSE(Exists(prefsFile));
        EXPECT_EQ(gGamePrefs.lastUpdateCheckTime, 0.0);
    }
    EXPECT_TRUE(server.Paths().empty());
    EXPECT_TRUE(Alerts().empty());
}

TEST_F(UpdateCheckTest, TheSettingsBaseAddresses) {
    struct Case {
        const char* setting;
        int usable;
        std::vector<std::string> urls;
        std::string log;
    } cases[] = {
        {nullptr, 3,
         {"http://www.example.com/orbi/plugin/files/updatedata",
          "http://mirror.example.net/updatedata/orbisphericon/updatedata",
          "http://hosting.example.org/zorvek/updatedata/orbisphericon/updatedata"},
         ""},
        {"http://127.0.0.1:8080 HTTP://Mirror.Example.NET:80/ http://[::1]:9", 3,
         {std::string("http://127.0.0.1:8080") + kPath0, std::string("HTTP://Mirror.Example.NET:80") + kPath1,
          std::string("http://[::1]:9") + kPath2},
         ""},
        {"https://a.example http://a.example/path http://u@a.example", 0, {"", "", ""},
         "ReadUpdateLocations: bad update location ignored: https://a.example\n"
         "ReadUpdateLocations: bad update location ignored: http://a.example/path\n"
         "ReadUpdateLocations: bad update location ignored: http://u@a.example\n"},
        {"http://a.example:0 http://b.example:65536 http://c.example?x", 0, {"", "", ""},
         "ReadUpdateLocations: bad update location ignored: http://a.example:0\n"
         "ReadUpdateLocations: bad update location ignored: http://b.example:65536\n"
         "ReadUpdateLocations: bad update location ignored: http://c.example?x\n"},
        {"http:// http://ok.example", 1, {"", std::string("http://ok.example") + kPath1, ""},
         "ReadUpdateLocations: bad update location ignored: http://\n"},
        {"http://a.example http://b.example http://c.example http://d.example", 3,
         {std::string("http://a.example") + kPath0, std::string("http://b.example") + kPath1,
          std::string("http://c.example") + kPath2},
         "ReadUpdateLocations: more than three update locations, ignored: http://d.example\n"},
    };
    for (const Case& c : cases) {
        if (c.setting) setenv("ORBISPHERICON_UPDATE_URLS", c.setting, 1);
        else unsetenv("ORBISPHERICON_UPDATE_URLS");
        // A value the function is not expected to return, so a call that never took place would
        // show.
        int usable = -1;
        std::string out = Stdout([&] { usable = ReadUpdateLocations(); });
        const char* what = c.setting ? c.setting : "(unset)";
        EXPECT_EQ(usable, c.usable) << what;
        EXPECT_EQ(out, c.log) << what;
        for (int i = 0; i < 3; i++) EXPECT_EQ(UpdateLocationURL(i), c.urls[i]) << what << " " << i;
    }
}

// Prepare as the host calls it: the bundle, the folder, the record, the check.
TEST_F(UpdateCheckTest, PrepareRunsTheWholeCheck) {
    AllLocationsOnServer();
    Serve(kPath0, "#$#$\r#BVER 1.3.0\r#NOTE0004Welcome#TEND\r");
    // SetUp has already found the folder; clearing the reference makes Prepare find it by itself.
    memset(&gPrefsFolderFSRef, 0, sizeof gPrefsFolderFSRef);
    FilterRecord record;
    memset(&record, 0, sizeof record);
    // Nonzero on purpose, so that the zeros checked below must have been written by Prepare. The
    // result starts at 5 for the opposite reason: it must come back unchanged.
    record.bufferSpace = record.maxSpace = 1234;
    int16_t result = 5;
    intptr_t data = 0;
    std::string out = Stdout([&] { PluginMain(filterSelectorPrepare, &record, &data, &result); });
    EXPECT_EQ(out, "PluginMain - filterSelectorPrepare\nfound Bundle!\n");
    EXPECT_EQ(result, 5);
    EXPECT_EQ(record.bufferSpace, 0);
    EXPECT_EQ(record.maxSpace, 0);
    EXPECT_EQ(AlertSummary(), (std::vector<std::string>{Notice("Version 1.3.0         "), Note("Welcome")}));
    // One record holds both effects of the check, the time stamp and the flag of note 4; the
    // version notice leaves nothing in the file.
    EXPECT_EQ(ReadFile(prefsFile), RecordBytes(1, TestNow(), {4}));

    // The next Prepare, a day later: nothing due, nothing shown.
    Alerts().clear();
    TestNow() += 86400.0;
    Stdout([&] { PluginMain(filterSelectorPrepare, &record, &data, &result); });
    EXPECT_TRUE(Alerts().empty());
    EXPECT_EQ(server.Paths().size(), 1u);
}

}  // namespace
