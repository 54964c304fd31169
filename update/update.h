// The preferences store, the HTTP download and the update check.
#pragma once

#include <stdint.h>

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
extern char gPrefsFilePath[1500];

void GetGamePrefsFolderFSRef(void);
void LoadPrefs(void);
char* CreatePathToPreferencesFile(void);
void SavePrefs(void);

// Download.
extern uint8_t* gHTTPDataPtr;
extern int32_t gHTTPDataBufferSize;
extern int32_t gHTTPBufferDownloadIndex;
extern uint8_t gSuccessfulHTTPDownload;
extern uint8_t gTimedOut;
extern EventLoopTimerRef gNetworkTimeoutTimerRef;

int32_t DownloadURL(const char* url);

// Update check.
extern int32_t gHTTPDataParseIndex;
void UpdateCheckTrigger(void);
void ReadHTTPData_VersionInfo(void);
