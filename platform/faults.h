// Fault injection: each named failure point of the platform layer and of the
// plug-in's own allocations asks here whether it should fail. Armed from tests,
// or from the environment (ORBISPHERICON_FAULT=name:N fails the N-th call).
#pragma once

typedef enum PlatformFaultPoint {
    kFaultCompositeAlloc,
    kFaultAtlasAlloc,
    kFaultSectionAlloc,
    kFaultGWorld,
    kFaultCreateWindow,
    kFaultProgressBar,
    kFaultInstallHandler,
    kFaultInstallTimer,
    kFaultChoosePixelFormat,
    kFaultCreateContext,
    kFaultSetCurrentContext,
    kFaultColorSpace,
    kFaultDataProvider,
    kFaultImage,
    kFaultBitmapContext,
    kFaultFragmentProgram,  // the projected views' program (render/projection.cpp)
    kFaultCount
} PlatformFaultPoint;

// True when this call of point p is to fail. Counts every call.
bool PlatformFaultHit(PlatformFaultPoint p);
// The nth call (1-based) from now fails; 0 disarms.
void PlatformArmFault(PlatformFaultPoint p, int nth);
void PlatformDisarmAllFaults(void);
