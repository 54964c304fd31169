// The exposure a host serves float documents at, shared by the hosts: the
// sample times 2^EV, a view transform, the sRGB encoding at 8 bits; the meter
// on a view; and the exposure suite over a host's own document.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sdk/orbi_filter.h"

// ---- exposure.cpp: float documents served at 8 bits through an exposure ------

// The view transforms after the exposure: clip at 1.0, or a filmic curve
// that rolls the highlights off.
enum { kHostToneClip = 0, kHostToneFilmic = 1, kHostToneCount = 2 };
// EV is kept within -10..+10; automatic says it was metered on a view.
void HostSetExposure(float ev, bool automatic, int tone);
float HostExposureEV(void);
bool HostExposureAutomatic(void);
int HostExposureTone(void);
// Counts the changes: a document served before one must be read again.
unsigned HostExposureGeneration(void);
const char* HostToneName(int tone);
int HostToneByName(const char* name);  // -1 for none
// The curve on an exposed linear value, to 0..1.
double HostToneCurve(int tone, double x);
// Makes the exposure's table now: HostExposeFloatPlanes then only reads it
// (on several threads at once).
void HostPrepareExposure(void);
// Planes lo .. lo + n - 1 of cols x rows float samples (channels interleaved)
// as 8-bit samples at the exposure, planes interleaved in dst; alpha is only
// scaled.
void HostExposeFloatPlanes(const uint8_t* src, size_t srcRowBytes, int32_t channels, int32_t cols, int32_t rows,
                           int32_t lo, int32_t n, uint8_t* dst, size_t dstRowBytes);
// The same for every channel, each into a plane of its own: planes[c] holds
// channel c's rows planeRowBytes apart.
void HostExposeFloatToPlanes(const uint8_t* src, size_t srcRowBytes, int32_t channels, int32_t cols, int32_t rows,
                             uint8_t* const* planes, size_t planeRowBytes);
// A view, as the plug-in has it: the centre at longitude 270 + yaw and
// latitude -pitch, the vertical field of view, width over height.
struct HostExposureView {
    float yaw = 0, pitch = 0, fieldOfView = 85, aspect = 4.0f / 3.0f;
};
// The EV that brings the view's log-average luminance to middle grey, from
// luminance(info, x, y) of the width x height picture.
float HostMeterExposure(const HostExposureView& view, float (*luminance)(void* info, int32_t x, int32_t y),
                        void* info, int32_t width, int32_t height);

// ---- exposure_suite.cpp: the suite the preview's exposure keys call ---------------

// What the suite asks of the host's document: whether its samples are float,
// and the EV metered on a view of it (false when it cannot meter now).
// Where set, settle waits for the host's work at the exposure now (before
// it changes), and changed begins the work at the new one (the re-read that
// the plug-in then asks for will need it).
struct HostExposureSubject {
    bool (*isFloat)(void* info) = nullptr;
    bool (*meter)(void* info, const HostExposureView& view, float* ev) = nullptr;
    void* info = nullptr;
    void (*settle)(void* info) = nullptr;
    void (*changed)(void* info) = nullptr;
};
// The exposure suite over *subject, which must outlive the runs it serves.
const OrbiExposureSuite1* HostExposureSuiteFor(const HostExposureSubject* subject);
