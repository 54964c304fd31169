// The host's rectangles: 32-bit when the host has the big-document block and
// the plug-in has said it uses it, else the 16-bit ones.
#include <stdio.h>

#include "entry/entry.h"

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

// The last reason given, for a re-read that fails while the preview stays.
static char gStartFailureReason[256];

const char* StartFailureReason(void) { return gStartFailureReason; }
void ClearStartFailureReason(void) { gStartFailureReason[0] = 0; }

void ReportStartFailure(OSErr code, const char* reason) {
    *gResult = code;
    snprintf(gStartFailureReason, sizeof gStartFailureReason, "%s", reason ? reason : "");
    const void* suite = nullptr;
    if (!sSPBasic || !sSPBasic->AcquireSuite ||
        sSPBasic->AcquireSuite(kOrbiFailureSuiteName, kOrbiFailureSuiteVersion1, &suite) != 0 || !suite)
        return;
    const OrbiFailureSuite1* failure = static_cast<const OrbiFailureSuite1*>(suite);
    if (failure->report) failure->report(reason);
    if (sSPBasic->ReleaseSuite) sSPBasic->ReleaseSuite(kOrbiFailureSuiteName, kOrbiFailureSuiteVersion1);
}
