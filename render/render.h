// The GL context and frames, the sphere mesh, the texture limits, the atlas
// and the section textures.
#pragma once

#include <stdint.h>

#include "../platform/agl.h"
#include "../platform/offscreen.h"

// Context and frames.
extern AGLContext gAGLContext;
extern GDHandle gGDevice;
extern float gWindowAspectRatio;
extern float gFramesPerSecond;
extern float gFramesPerSecondFrac;

int OGL_InitDrawContext(void);
void OGL_UpdateDrawContext(void);
void OGL_DisposeDrawContext(void);
uint32_t OGL_CheckError(void);
void OGL_Camera_SetPlacementAndUpdateMatrices(void);
void CalcFramesPerSecond(void);
void OGL_DrawScene(void);

// Sphere mesh.
void DrawTheSphere(void);

// Texture limits, atlas and sections.
enum { kNumSections = 32 };
extern uint8_t gDisableTextureCompression;
extern uint8_t gSupportsCompression;
extern uint8_t gNonPower2;
extern int32_t gMaxTextureSizeH, gMaxTextureSizeV;
extern int32_t gTextureWidth, gTextureHeight;
extern uint32_t gTextureNames[kNumSections];

void CalcMaxTextureSizeForHardware(void);
void CalcMaxTextureSizeForHardware_NonPower2(int32_t videoMemory, int32_t* width, int32_t* height);
void CopyPixelsFromBufferToBuffer(GWorldPtr src, GWorldPtr dst, const Rect* srcRect,
                                  const Rect* dstRect, uint8_t smooth);
void ChopEquirectangularIntoTextures(void);
void SwizzleARGBtoBGRA(int32_t width, int32_t height, uint32_t* pixels);
