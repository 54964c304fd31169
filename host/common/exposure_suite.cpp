// The exposure suite a host offers the preview of a float document: the
// keys' changes, and the meter on the view shown.
#include <math.h>
#include <stdio.h>

#include "host/common/host_exposure.h"

// ---- State: the document the runs serve (the host's, set for each run),
// which the suite asks whether it is float and meters ----------------------------
static const HostExposureSubject* gSubject;

static float Thirds(float ev) { return roundf(ev * 3) / 3; }

static void Describe(float ev, bool automatic, int tone, OrbiExposureState* now) {
    if (!now) return;
    now->ev = ev;
    now->automatic = automatic;
    snprintf(now->tone, sizeof now->tone, "%s", HostToneName(tone));
}

static int32_t ChangeExposure(int32_t change, int32_t thirds, const OrbiPreviewView* view, float aspect,
                              OrbiExposureState* now) {
    if (!gSubject || !gSubject->isFloat || !gSubject->isFloat(gSubject->info)) return 0;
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
        automatic = gSubject->meter && gSubject->meter(gSubject->info, v, &ev);
        // Metered again on a view of about the same light: nothing to read again.
        if (automatic && wasAutomatic && fabsf(ev - was) < 1.0f / 6) {
            Describe(was, true, tone, now);
            return 0;
        }
    } else if (change == kOrbiExposureNextTone) {
        tone = (tone + 1) % kHostToneCount;
    } else {
        return 0;
    }
    if (gSubject->settle) gSubject->settle(gSubject->info);
    HostSetExposure(ev, automatic, tone);
    Describe(HostExposureEV(), HostExposureAutomatic(), HostExposureTone(), now);
    // At the end of the range a step changes nothing: nothing to read again.
    const bool readAgain = HostExposureEV() != was || automatic != wasAutomatic || change == kOrbiExposureNextTone ||
                           (change == kOrbiExposureAutomatic && automatic);
    if (readAgain && gSubject->changed) gSubject->changed(gSubject->info);
    return readAgain;
}

static const OrbiExposureSuite1 kExposureSuite = {ChangeExposure};

const OrbiExposureSuite1* HostExposureSuiteFor(const HostExposureSubject* subject) {
    gSubject = subject;
    return &kExposureSuite;
}
