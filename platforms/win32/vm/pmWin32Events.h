// Keyboard and mouse messages turned into the image's input (pmWin32Events.cpp): what the main
// window's procedure (pmWin32Window.cpp) and the host windows call.
#pragma once
#include "pmWin32.h"

extern "C" {

extern int windowHasFocus;  // set on focus gain, cleared on focus loss

// Event mode: the image registered an input semaphore.
bool inEventMode(void);

// From a message being handled, with its own time stamp (a message dispatched inside a modal
// loop or sent from another thread has no current message of the pump).
void recordMouseEvent(const MSG* message);
void recordKeyEvent(const MSG* message);
sqInt recordDragEvent(HWND window, int kind, int x, int y, int fileCount);
void recordWheelEvent(const MSG* message);

// Polled mode.
void updateButtonStatePolled(void);
void updateModifierStatePolled(void);
int handleKeyDownPolled(const MSG* message, int virtualKey, LPARAM lParam);
void handleCharPolled(const MSG* message, WPARAM character, LPARAM lParam);

// A character of a Unicode window procedure as the ANSI code page's byte ('?' when it has none).
int ansiCharacterOf(WPARAM utf16Unit);

}  // extern "C"
