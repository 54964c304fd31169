// The exposure suite the file host offers the preview of a float document:
// the keys' changes, and the meter on the view shown.
#include <math.h>
#include <stdio.h>

#include "host/file/file_host.h"

// ---- State: the file a run serves (the caller's, set for each run), which
// the suite asks whether it is float and meters ---------------------------------
static HostImageFile* const* gExposureFile;

static float Thirds(float ev) { return roundf(ev * 3) / 3; }

static int32_t ChangeExposure(int32_t change, int32_t thirds, const OrbiPreviewView* view, float aspect,
                              OrbiExposureState* now) {
    HostImageFile* file = gExposureFile ? *gExposureFile : nullptr;
    if (!HostImageFileIsFloat(file)) return 0;
    const float was = HostExposureEV();
    const bool wasAutomatic = HostExposureAutomatic();
    float ev = was;
    bool automatic = wasAutomatic;
    int tone = HostExposureTone();
    if (change == kOrbiExposureStep) {
        ev = Thirds(Thirds(ev) + thirds / 3.0f);
        automatic = false;
    } else if (change == kOrbiExposureAutomatic && view) {
        HostExposureView v;
        v.yaw = view->yaw;
        v.pitch = view->pitch;
        v.fieldOfView = view->fieldOfView;
        v.aspect = aspect;
        automatic = HostMeterImageFile(file, v, &ev);
        // Metered again on a view of about the same light: nothing to read again.
        if (automatic && wasAutomatic && fabsf(ev - was) < 1.0f / 6) {
            if (now) {
                now->ev = was;
                now->automatic = 1;
                snprintf(now->tone, sizeof now->tone, "%s", HostToneName(tone));
            }
            return 0;
        }
    } else if (change == kOrbiExposureNextTone) {
        tone = (tone + 1) % kHostToneCount;
    } else {
        return 0;
    }
    HostSetExposure(ev, automatic, tone);
    if (now) {
        now->ev = HostExposureEV();
        now->automatic = HostExposureAutomatic();
        snprintf(now->tone, sizeof now->tone, "%s", HostToneName(HostExposureTone()));
    }
    // At the end of the range a step changes nothing: nothing to read again.
    return HostExposureEV() != was || automatic != wasAutomatic || change == kOrbiExposureNextTone ||
           (change == kOrbiExposureAutomatic && automatic);
}

static const OrbiExposureSuite1 kExposureSuite = {ChangeExposure};

const OrbiExposureSuite1* HostExposureSuite(HostImageFile* const* file) {
    gExposureFile = file;
    return &kExposureSuite;
}
