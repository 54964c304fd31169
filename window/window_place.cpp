// Where the user last left the preview, kept by a host that offers the
// window-place suite: the preview opens there while that place is on a
// screen, and the place of a preview the user moved goes back to the host.
// X11 only: a Wayland compositor places its clients' windows itself.
#include "hostcalls/hostcalls.h"
#include "window/window.h"

static const OrbiWindowPlaceSuite1* AcquireWindowPlaceSuite(void) {
    const OrbiWindowPlaceSuite1* suite = static_cast<const OrbiWindowPlaceSuite1*>(
        AcquireHostSuite(kOrbiWindowPlaceSuiteName, kOrbiWindowPlaceSuiteVersion1));
    if (suite && (!suite->GetLastPlace || !suite->PutLastPlace)) {
        ReleaseHostSuite(kOrbiWindowPlaceSuiteName, kOrbiWindowPlaceSuiteVersion1);
        return nullptr;
    }
    return suite;
}

bool PlaceWhereLastLeft(void) {
    const OrbiWindowPlaceSuite1* suite = AcquireWindowPlaceSuite();
    if (!suite) return false;
    OrbiWindowPlace place = {0, 0};
    const bool placed = suite->GetLastPlace(&place) && PlatformPlaceWindowAt(gPreviewWindow, place.x, place.y) == noErr;
    ReleaseHostSuite(kOrbiWindowPlaceSuiteName, kOrbiWindowPlaceSuiteVersion1);
    return placed;
}

bool TakeWindowPlace(OrbiWindowPlace* place) {
    int32_t x = 0, y = 0;
    if (PlatformWindowPlace(gPreviewWindow, &x, &y) != noErr) return false;
    *place = OrbiWindowPlace{x, y};
    return true;
}

// Only a move counts: a preview left where it opened keeps following the
// host's window, as it did before the user ever moved one.
void KeepWindowPlaceIfMoved(const OrbiWindowPlace& opened) {
    OrbiWindowPlace now = {0, 0};
    if (!TakeWindowPlace(&now) || (now.x == opened.x && now.y == opened.y)) return;
    const OrbiWindowPlaceSuite1* suite = AcquireWindowPlaceSuite();
    if (!suite) return;
    suite->PutLastPlace(&now);
    ReleaseHostSuite(kOrbiWindowPlaceSuiteName, kOrbiWindowPlaceSuiteVersion1);
}
