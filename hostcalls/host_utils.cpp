// The host as the plug-in calls it: its suites, its rectangles (32-bit when
// the host has the big-document block and the plug-in has said it uses it,
// else the 16-bit ones) and the reason of a failed Start.
#include <stdio.h>

#include "hostcalls/hostcalls.h"

// ---- State: what the plug-in holds of its host --------------------------------
FilterRecord* gFilterRecord;  // the current call's parameter block; PluginMain
int16_t* gResult;             // the current call's result word; PluginMain
SPBasicSuite* sSPBasic;       // the host's basic suite; PluginMain
CFBundleRef gBundle;          // the plug-in's bundle; Prepare
// The last reason given, for a re-read that fails while the preview stays;
// ReportStartFailure.
static char gStartFailureReason[256];

void ResetHostCallsState(void) {
    gFilterRecord = nullptr;
    gResult = nullptr;
    sSPBasic = nullptr;
    gBundle = nullptr;
    gStartFailureReason[0] = 0;
}

const void* AcquireHostSuite(const char* name, int32_t version) {
    const void* suite = nullptr;
    if (!sSPBasic || !sSPBasic->AcquireSuite || sSPBasic->AcquireSuite(name, version, &suite) != 0) return nullptr;
    // A host that says yes and gives nothing gets its count back at once.
    if (!suite) ReleaseHostSuite(name, version);
    return suite;
}

void ReleaseHostSuite(const char* name, int32_t version) {
    if (sSPBasic && sSPBasic->ReleaseSuite) sSPBasic->ReleaseSuite(name, version);
}

static bool Using32BitRects(void) {
    return gFilterRecord->bigDocumentData && gFilterRecord->bigDocumentData->PluginUsing32BitCoordinates;
}

static VRect Widen(const Rect& r) { return VRect{r.top, r.left, r.bottom, r.right}; }

VRect GetFilterRect(void) {
    return Using32BitRects() ? gFilterRecord->bigDocumentData->filterRect32 : Widen(gFilterRecord->filterRect);
}

VRect GetOutRect(void) {
    return Using32BitRects() ? gFilterRecord->bigDocumentData->outRect32 : Widen(gFilterRecord->outRect);
}

void SetOutRect(VRect r) {
    if (Using32BitRects()) {
        gFilterRecord->bigDocumentData->outRect32 = r;
    } else {
        gFilterRecord->outRect =
            Rect{(int16_t)r.top, (int16_t)r.left, (int16_t)r.bottom, (int16_t)r.right};
    }
}

const char* StartFailureReason(void) { return gStartFailureReason; }
void ClearStartFailureReason(void) { gStartFailureReason[0] = 0; }

void ReportStartFailure(OSErr code, const char* reason) {
    *gResult = code;
    snprintf(gStartFailureReason, sizeof gStartFailureReason, "%s", reason ? reason : "");
    const OrbiFailureSuite1* failure =
        static_cast<const OrbiFailureSuite1*>(AcquireHostSuite(kOrbiFailureSuiteName, kOrbiFailureSuiteVersion1));
    if (!failure) return;
    if (failure->report) failure->report(reason);
    ReleaseHostSuite(kOrbiFailureSuiteName, kOrbiFailureSuiteVersion1);
}
