// The preferences store, the HTTP download and the update check.
#pragma once

#include <stdint.h>

#include "../platform/files.h"
#include "../platform/http.h"
#include "../platform/runloop.h"

// The 248-byte record, in memory. On disk it is written field by field.
struct PrefsType {
    int32_t version;
    double lastUpdateCheckTime;
    uint8_t didShowNote[200];
    int32_t reserved[9];
};
enum { kPrefsFileSize = 248, kPrefsVersion = 1, kNumNotes = 200 };

extern PrefsType gGamePrefs;
extern const char* gOurPrefsFolderName;
extern FSRef gPrefsFolderFSRef;
extern char gPrefsFilePath[1500];

void GetGamePrefsFolderFSRef(void);
void LoadPrefs(void);
// The file's path in gPrefsFilePath; null (and an empty buffer) when there is
// no product folder or the path does not fit.
char* CreatePathToPreferencesFile(void);
// Writes a new file and renames it over the old one; on any failure the old
// file stays as it was.
void SavePrefs(void);
// The 248 bytes of the file and the record.
void PrefsFromBytes(const uint8_t bytes[kPrefsFileSize], PrefsType* prefs);
void PrefsToBytes(const PrefsType* prefs, uint8_t bytes[kPrefsFileSize]);

// Download.
extern uint8_t* gHTTPDataPtr;
extern int32_t gHTTPDataBufferSize;
extern int32_t gHTTPBufferDownloadIndex;
extern uint8_t gSuccessfulHTTPDownload;
extern uint8_t gTimedOut;
extern EventLoopTimerRef gNetworkTimeoutTimerRef;

// 0 when the body ended (cut at gHTTPDataBufferSize bytes when longer), 1 on
// any failure; gTimedOut tells a time-out from the others.
int32_t DownloadURL(const char* url);
void TerminateDownload(CFReadStreamRef stream);
void NetworkTimeoutTimerProc(EventLoopTimerRef timer, void* userData);
void ReadStreamClientCallBack(CFReadStreamRef stream, CFOptionFlags eventType, void* clientCallBackInfo);
// Test seam: the time-outs to the first piece and between pieces (12 s and
// 5 s) and of the whole download (20 s); 0 restores each.
void DownloadSetTimeoutsForTest(double firstPiece, double nextPiece, double whole = 0);

// Back to the load values, one a module (the test reset calls these).
void ResetPrefsState(void);
void ResetDownloadState(void);
void ResetUpdateCheckState(void);

// Update check.
extern int32_t gHTTPDataParseIndex;
// The last step of Prepare: stamps, saves and checks when three days have
// passed; nothing at all when the update locations are turned off.
void UpdateCheckTrigger(void);
void ReadHTTPData_VersionInfo(void);
// The update locations from ORBISPHERICON_UPDATE_URLS (unset: the compiled-in
// ones); logs each bad address. The number usable; 0 = no update check.
int ReadUpdateLocations(void);
// The full URL of location 0..2 ("" when its address was bad).
const char* UpdateLocationURL(int entry);
// Acts on the records of the received bytes from gHTTPDataParseIndex on;
// true when it met "TEND".
bool ParseUpdateData(void);
