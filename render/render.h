// The GL context and frames, the sphere mesh, the texture limits, the atlas
// and the section textures.
#pragma once

#include <stdint.h>

#include "../platform/agl.h"
#include "../platform/offscreen.h"
#include "../platform/window_system.h"
#include "view_state.h"

// Context and frames.
extern AGLContext gAGLContext;
extern GDHandle gGDevice;
extern float gWindowAspectRatio;
extern float gFramesPerSecond;
extern float gFramesPerSecondFrac;

// The context fits its viewport to the content of window (the preview
// window, which it is attached to in Continue).
int OGL_InitDrawContext(WindowRef window);
void OGL_UpdateDrawContext(WindowRef window);
void OGL_DisposeDrawContext(void);
// Finish's releases of the GL's objects: the section uploads' contexts, the
// 32 textures and the context, each tested first and cleared after.
void OGL_ReleaseRunObjects(void);
uint32_t OGL_CheckError(void);
void OGL_Camera_SetPlacementAndUpdateMatrices(void);
void CalcFramesPerSecond(void);
void ResetGLContextState(void);
// Draws the frame of the current view state into the current target (the
// attached window's back buffer, or the offscreen target), without showing it.
void OGL_DrawFrame(void);
// The exact view at rest (exact_picture.cpp): the host's picture of view, at
// the frame's size (rgb, from malloc, is its own from then on), drawn by
// OGL_DrawFrame in place of the sections while the view and the size are
// those. restAt: the trace clock when the view came to rest, for the mark of
// its first showing (OGL_MarkExactPictureShown, after the frame is presented).
void OGL_PutExactPicture(uint8_t* rgb, int32_t width, int32_t height, const ViewState& view, long long restAt);
void OGL_MarkExactPictureShown(void);
void OGL_DropExactPicture(void);
bool OGL_ExactPictureHeld(void);
bool OGL_DrawExactPictureIfCurrent(void);
void ResetExactPictureState(void);
// Shows the frame drawn in the window.
void OGL_PresentFrame(void);
// One frame of the preview: frame timing, OGL_DrawFrame, OGL_PresentFrame.
void OGL_DrawScene(void);
// The sign that S saved the view (saved_sign.cpp): started once the picture
// is written, drawn over the next frames until it has faded; showing while a
// frame has still to be drawn for it.
void OGL_StartSavedSign(void);
bool OGL_SavedSignShowing(void);
void OGL_DrawSavedSign(void);
// Window pixels over the frame (top left 0, 0), blended, no depth, textures
// or culling; OGL_EndOverlay puts the GL state back.
void OGL_BeginOverlay(int32_t width, int32_t height);
void OGL_EndOverlay(void);
void ResetSavedSignState(void);
// The label beside the pointer (readout_label.cpp): text of a few lines
// (empty: none) by the pointer at frame pixel (x, y), y down; drawn by each
// scene over its frame. True when it changed.
bool OGL_SetReadoutLabel(const char* text, int32_t x, int32_t y);
void OGL_DrawReadoutLabel(void);
void ResetReadoutLabelState(void);
// The 8-bit colour the frame of the current view shows at frame pixel (x, y),
// drawn for it into the current target without showing it.
bool OGL_ShownPixel(int32_t x, int32_t y, uint8_t rgb[3]);
// The size of the current target, from the viewport.
void OGL_FrameSize(int32_t* width, int32_t* height);
// The frame drawn and not yet shown in the current target, as width x height
// RGBA rows (width x 4 bytes each), top row first. False on a GL error.
bool OGL_ReadFrame(int32_t width, int32_t height, uint8_t* rgba);
// An offscreen target of width x height on the context: until
// OGL_EndOffscreenFrame, frames are drawn into it, at its aspect ratio.
// False (after a line) when the GL cannot make one of that size.
bool OGL_BeginOffscreenFrame(int32_t width, int32_t height);
void OGL_EndOffscreenFrame(void);
// One frame of the current view drawn offscreen and read back as RGBA rows,
// as OGL_ReadFrame gives them; the window's viewport is left as it was.
bool OGL_DrawOffscreenFrame(int32_t width, int32_t height, uint8_t* rgba);
// The same as R, G, B rows, top row first, read back a band at a time (no
// whole RGBA copy beside GL's): what a host gets as a picture.
bool OGL_ReadFrameRGB(int32_t width, int32_t height, uint8_t* rgb);
bool OGL_DrawOffscreenPicture(int32_t width, int32_t height, uint8_t* rgb);

// Sphere mesh.
void DrawTheSphere(void);
// The same frame's sphere sent vertex by vertex, computed anew: the
// reference for the buffered mesh.
void DrawTheSpherePlain(void);
// The vertex buffer DrawTheSphere draws from on the current context (0 when
// there is none): strips x verticesPerStrip vertices a section, each five
// floats s, t, x, y, z.
uint32_t OGL_SphereMeshBuffer(int32_t* strips, int32_t* verticesPerStrip);
// Deletes the mesh's buffer; the context must be current.
void OGL_ReleaseSphereMesh(void);

// The section table: longitude start, longitude end, latitude start, latitude
// end in radians, for section 8 x row + column (row 0 the northern quarter).
extern const double (*gSphereSectionTable)[4];
// Strips of one section, and vertices of one strip, at tessellation n.
int32_t SphereStripsPerSection(double n);
int32_t SphereVerticesPerStrip(double n);
// Strip j of section i at tessellation n, as drawn: SphereVerticesPerStrip(n)
// vertices, 3 floats each into positions and 2 each into texCoords; texture
// coordinates in texels when rectangle is set, else 0..1.
void FillSphereSectionStrip(int32_t section, double n, int32_t j, uint8_t rectangle, int32_t texWidth,
                            int32_t texHeight, float* positions, float* texCoords);

// Texture limits, atlas and sections.
#ifndef GL_TEXTURE_RECTANGLE_EXT
#define GL_TEXTURE_RECTANGLE_EXT 0x84F5
#define GL_MAX_RECTANGLE_TEXTURE_SIZE_EXT 0x84F8
#endif
enum { kNumSections = 32 };
enum { kTextureSizeAtLoad = 2048 };  // the limits and section size before any context
extern uint8_t gDisableTextureCompression;
extern uint8_t gSupportsCompression;
extern uint8_t gNonPower2;
extern int32_t gMaxTextureSizeH, gMaxTextureSizeV;
extern int32_t gTextureWidth, gTextureHeight;
extern uint32_t gTextureNames[kNumSections];
// The section textures shown, their size and names: what a re-read takes
// before it reads and puts back when it fails.
struct SectionTextures {
    int32_t width, height;
    uint32_t names[kNumSections];
};
SectionTextures TakeSectionTextures(void);
void PutSectionTextures(const SectionTextures& textures);
// The names cleared, the textures left alone for whoever took them: the next
// cut makes new ones beside them.
void ForgetSectionTextures(void);
// Every section texture deleted and its name cleared (a GL context current).
void OGL_DeleteSectionTextures(void);

void CalcMaxTextureSizeForHardware(void);
void ResetTextureLimitsState(void);
void ResetSectionTexturesState(void);
// The side of one section from the video memory (bytes) and the screen size.
int32_t TextureSideFromVideoMemory(int32_t videoMemory, int32_t screenWidth, int32_t screenHeight);
// The side rounded down the ladder of power-of-two textures (4096 to 512, else 128).
int32_t PowerOfTwoLadder(int32_t side);

// Where the limits are read from: the current GL context and the main
// device's renderers for CalcMaxTextureSizeForHardware, a table in tests.
struct TextureLimitSource {
    const char* (*extensions)(void);
    void (*getIntegers)(uint32_t pname, int32_t* values);  // as glGetIntegerv
    int32_t (*videoMemory)(void);                          // bytes; 0 without acceleration
    Rect (*screenBounds)(void);
};
void CalcMaxTextureSizeFrom(const TextureLimitSource* source);

// Parameters: the renderer report, when the host offers its suite
// (kOrbiRendererReportSuiteName); nothing otherwise.
void ReportRendererToHost(void);

void CopyPixelsFromBufferToBuffer(GWorldPtr src, GWorldPtr dst, const Rect* srcRect,
                                  const Rect* dstRect, uint8_t smooth);

// The scaled copy in two steps, so that faster paths can be checked against
// the plain rows: PrepareScaledCopy reads both offscreens (false, with its
// message, when a step fails), ScaledCopyRowPlain writes destination row y.
struct ScaledCopy {
    const uint8_t* src;
    int32_t srcRowBytes, srcWidth, srcHeight;  // the whole source buffer
    uint8_t* dst;
    int32_t dstRowBytes;
    Rect srcRect, dstRect;
    int32_t x0, x1, y0, y1;  // destination pixels that may be written
    uint8_t smooth;
};
bool PrepareScaledCopy(GWorldPtr src, GWorldPtr dst, const Rect* srcRect, const Rect* dstRect, uint8_t smooth,
                       ScaledCopy* copy);
void ScaledCopyRowPlain(const ScaledCopy* copy, int32_t y);
void ScaledCopyPlain(const ScaledCopy* copy);
// The same bytes as ScaledCopyPlain, with the rows split across the cores;
// what CopyPixelsFromBufferToBuffer runs.
void ScaledCopyFast(const ScaledCopy* copy);
// The same, each written pixel stored as R, G, B, A (A = 255): the byte order
// in which the GL keeps an RGBA8 texture, so that its upload is a plain copy.
void ScaledCopyFastSwizzledRGBA(const ScaledCopy* copy);
// The fast copy prepared and run in parts of rows, for a caller that runs
// other work in the same parallel loop. Null when the fast path cannot run.
struct ScaledCopyPlan;
ScaledCopyPlan* PlanFastScaledCopy(const ScaledCopy* copy, uint8_t rgba);
int32_t ScaledCopyPlanRows(const ScaledCopyPlan* plan, int32_t* minRowsAPart);
void RunScaledCopyPlanRows(const ScaledCopyPlan* plan, int32_t begin, int32_t end);
void FreeScaledCopyPlan(ScaledCopyPlan* plan);

// One step of a long task's progress (the window's bar); null: none shown.
typedef void (*ProgressStep)(void);
// A reading's progress: begin with the number of steps, then one step each.
struct ProgressCalls {
    void (*begin)(int32_t total);
    ProgressStep step;
};

// The atlas cut into the 32 section textures, one progress step each.
void ChopEquirectangularIntoTextures(GWorldPtr atlas, ProgressStep stepProgress);
// The same textures made by the written steps one by one (scaled copy, byte
// reversal, B, G, R, A upload): the reference for the fast cut.
void ChopEquirectangularIntoTexturesPlain(GWorldPtr atlas, ProgressStep stepProgress);
void SwizzleARGBtoBGRA(int32_t width, int32_t height, uint32_t* pixels);

// Start's atlas kept as its 32 sections, each in a block of its own in the
// GL's texel order, and uploaded from there with the help of more contexts:
// the textures ChopEquirectangularIntoTextures makes from the whole atlas,
// without the cut. OGL_StartSectionUploads (with the context current, once
// the limits are known) starts the contexts where the GL can share the work;
// AtlasFitsInSectionTextures tells whether this path runs for that atlas.
// MakeAtlasInSections scales the composite into the blocks (false, with its
// line, when the atlas cannot be made); UploadAtlasSections makes the
// textures and frees the blocks. OGL_EndSectionUploads (Finish) ends the
// contexts and frees what a Start that ended early left.
void OGL_StartSectionUploads(void);
void OGL_EndSectionUploads(void);
bool AtlasFitsInSectionTextures(int32_t atlasWidth, int32_t atlasHeight);
bool MakeAtlasInSections(GWorldPtr composite, int32_t atlasWidth, int32_t atlasHeight, uint8_t smooth);
void UploadAtlasSections(ProgressStep stepProgress);
