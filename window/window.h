// The preview window, its event handler and idle timer, and the navigation of
// the view.
#pragma once

#include <stdint.h>

#include "../platform/clock.h"
#include "../platform/input.h"
#include "../platform/runloop.h"
#include "../platform/window_system.h"
#include "../render/render.h"
#include "../render/view_state.h"
#include "../sdk/orbi_filter.h"
#include "key_bindings.h"

extern WindowRef gPreviewWindow;
extern ControlRef gProgressControl;
extern EventHandlerUPP gPreviewWinEvtHandler;
extern EventLoopTimerRef gTimer;

// Start's window steps, and Continue's modal loop. Opening returns the
// window's error when it cannot be made.
OSStatus OpenPreviewWindow(void);
// 0 when the handler is installed (the timer may still have failed).
OSStatus InstallPreviewWindowHandlerAndTimer(void);
void RunPreviewWindowModalLoop(void);
// Continue's first step, also when no modal loop follows.
void DisposeProgressBar(void);
// Finish's releases of the window's objects: the idle timer first, the
// handler entry and the window (with its bar) once the GL is done.
void RemoveIdleTimer(void);
void DisposePreviewWindow(void);
void ResetPreviewWindowState(void);

// Progress (progress.cpp): a reading's steps, counted and shown on the bar.
// BeginProgress sets the count to 0 of total, StepProgress counts one and
// draws it; the bar operations do nothing without a progress bar.
extern int32_t gProgress_complete, gProgress_total;
extern AbsoluteTime gProgress_beganAt;
void BeginProgress(int32_t total);
void StepProgress(void);
void SetProgressMaximum(int16_t maximum);
void AdvanceProgress(void);
// What a reading is given to show its progress on the bar.
extern const ProgressCalls kProgressBar;
void ResetProgressState(void);

OSStatus PreviewWindowEventHandler(EventHandlerCallRef callRef, EventRef event, void* userData);
EventLoopTimerUPP InstallTimerEvent(void);

// Navigation of the view (render/view_state.h).
extern uint8_t gKeymap[16];

void IdleTimerCallback(EventLoopTimerRef timer, void* userData);
void ResetNavigationState(void);
void UpdateCubeDrift(uint8_t applyFriction);
void InteractivelyDragCube(void);
bool GetKeyState(uint16_t keyCode);
bool AreAnyKeysPressed(void);
// Whether the key's row leaves the preview (Space, Escape).
bool KeyLeavesPreview(uint16_t keyCode);
// Presses that no tick saw (made during a re-read), in their order: each
// kAlone row's key pressed without a modifier acts once, as on a tick.
void ActOnKeyPressesAlone(const PlatformKeyPress* presses, int count);

// The key actions, one per row of key_bindings.h: the view's in
// navigation.cpp and view_keys.cpp, LeavePreview in preview_window.cpp,
// SaveView in save_view.cpp, ReadAgain in reread.cpp, ExtractViewOnScreen in
// companion.cpp, the exposure's in exposure_keys.cpp, the level mode's in
// level_mode.cpp.
#define KEY_ACTION_DECLARATION(code, action, press, loops, keys, help) void action(void);
ORBI_KEY_BINDINGS(KEY_ACTION_DECLARATION)
#undef KEY_ACTION_DECLARATION

// Degrees per second the arrow and page keys turn the view by now.
float KeyPanRate(void);

// The S key (save_view.cpp): the frame on screen as a PNG in the user's
// pictures folder, its path printed; false when none was written.
bool SaveViewPicture(void);

// Following the document (reread.cpp), where the host offers its re-read
// suite: held from the modal loop's start to its end. The idle tick asks the
// host whether the document changed (FollowDocumentOnTick); R reads it again
// (ReadAgain); the progress operations show a bar once a re-read has taken a
// while, and take the keys pressed meanwhile (ShowRereadProgressWhenDue).
void BeginFollowingDocument(void);
void EndFollowingDocument(void);
bool FollowingDocument(void);
void FollowDocumentOnTick(void);
void ShowRereadProgressWhenDue(void);
void ResetRereadState(void);
// The host's companion suite (companion.cpp), held as the re-read suite is:
// the view to start from and the one left, the host's window to stay above,
// the host's wish to have the preview in front, and where S saved the view.
void BeginCompanion(void);
void EndCompanion(void);
void CompanionOnTick(void);
void TellHostViewSaved(const char* path);
void ResetCompanionState(void);
// At Start, before the window shows: beside the host's X11 window, where the
// host names one through its companion suite.
void PlaceBesideHostWindow(void);
// Where the user last left the preview (window_place.cpp), where the host
// keeps it through its window-place suite: at Start, the window moved there
// when that place is on a screen (false: placed otherwise); the place the
// modal loop began at taken, and the one it ends at handed to the host when
// the user moved the window meanwhile.
bool PlaceWhereLastLeft(void);
bool TakeWindowPlace(OrbiWindowPlace* place);
void KeepWindowPlaceIfMoved(const OrbiWindowPlace& opened);

// Sharp at rest (sharp_view.cpp), where the host offers its exact-view suite,
// held as the re-read suite is: each idle tick (SharpViewOnTick) asks the host
// for the view's picture once the view has stood still for 100 ms; D
// (ToggleSharpView) turns it off and on; a re-read has it made again
// (ForgetSharpView).
void BeginSharpView(void);
void EndSharpView(void);
void SharpViewOnTick(void);
void ForgetSharpView(void);
void ToggleSharpView(void);
void ResetSharpViewState(void);

// The value under the pointer (pixel_readout.cpp), where the host offers its
// pixel-value suite (else the value on screen), held as the re-read suite is:
// I (ToggleValueReadout) shows it beside the pointer, the idle tick follows
// the pointer (PixelReadoutOnTick); while it shows, a click with Alt puts
// guides through the pixel (PutGuidesOnClick, true when it took the click).
void BeginPixelReadout(void);
void EndPixelReadout(void);
void PixelReadoutOnTick(void);
bool PutGuidesOnClick(void);
void ResetPixelReadoutState(void);

// The exposure keys' title (exposure_keys.cpp): back to the plain title two
// seconds after the last change.
void ExposureTitleOnTick(void);
void ResetExposureKeysState(void);
// The level mode (level_mode.cpp): H and Enter are its rows; the tick keeps
// its title (LevelTitleOnTick); a drag begun with Alt held in the mode turns
// the panorama (LevelDragWanted, DragLevel); each preview ends it
// (EndLevelMode). LevelAfterDrag: the level angles after a drag of down and
// right degrees from the start angles, at the view's yaw, to hundredths.
void LevelTitleOnTick(void);
bool LevelDragWanted(void);
void DragLevel(void);
void EndLevelMode(void);
void LevelAfterDrag(double startYaw, double startPitch, double startRoll, float viewYaw, double down, double right,
                    double* yaw, double* pitch, double* roll);
void ResetLevelModeState(void);
// The next tick draws its frame even when the view has not moved: the
// textures changed.
void ForgetDrawnFrame(void);
