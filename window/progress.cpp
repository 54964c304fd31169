// The progress of a reading: its steps counted here, and shown on the preview
// window's bar. The reading (acquire/) and the atlas cut (render/) take
// StepProgress as an argument, so this is the one place that counts.
#include "platform/clock.h"
#include "window/window.h"

// ---- State: the progress of the reading under way ---------------------------
// Set by BeginProgress (Start's reading, a re-read), advanced by StepProgress.
// Reset by ResetProgressState.
int32_t gProgress_complete, gProgress_total;
AbsoluteTime gProgress_beganAt;  // when the reading's count began

void ResetProgressState(void) {
    gProgress_complete = gProgress_total = 0;
    gProgress_beganAt = 0;
}

void SetProgressMaximum(int16_t maximum) {
    if (gProgressControl) SetControlMaximum(gProgressControl, maximum);
}

void AdvanceProgress(void) {
    ShowRereadProgressWhenDue();
    if (!gProgressControl) return;
    SetControlValue(gProgressControl, (int16_t)gProgress_complete);
    Draw1Control(gProgressControl);
    QDFlushPortBuffer(GetWindowPort(gPreviewWindow), nullptr);
}

void BeginProgress(int32_t total) {
    gProgress_beganAt = UpTime();
    gProgress_complete = 0;
    gProgress_total = total;
    SetProgressMaximum((int16_t)gProgress_total);
}

void StepProgress(void) {
    gProgress_complete++;
    AdvanceProgress();
}

const ProgressCalls kProgressBar = {BeginProgress, StepProgress};
