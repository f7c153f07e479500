// The display and input as the image reaches them without a module: showing rectangles of the
// display Form (also for the drawing modules, through the proxy), deferring updates, the cursor,
// depth, size, full screen and printing; events, keys, buttons and the mouse; text scanning.
#pragma once
#include "interpreter.h"

extern "C" {

// Set by primitive 126: while it is, the proxy's display updates show nothing. The Windows host
// reads it too (its "DeferUpdate" drawing folds updates into paints only while this is clear).
extern sqInt deferDisplayUpdates;

// Shows the rectangle of form when form is the display Form (special object 14), clipped to it:
// the host's answer, or 0 when there was nothing to show. A display Form the host cannot draw
// (see displayFormCheck) fails: primitiveSuccess cleared, answer 0.
sqInt showDisplayRect(oop form, sqInt left, sqInt top, sqInt right, sqInt bottom);
sqInt proxyShowDisplayArea(oop form, sqInt left, sqInt top, sqInt right, sqInt bottom);  // slot 81
sqInt showWholeDisplay(void);                                                               // slot 77
// Complements the display bits' words first..last (0-based), shows the top row, forces it.
void invertDisplay(sqInt firstWord, sqInt lastWord);
// The loader tells the display when a module goes ("SurfacePlugin" takes its show function along).
void displayModuleUnloaded(const char* moduleName);

void primitiveMousePosition(void);        // 90
void primitiveDepthSupported(void);       // 91
void primitiveChangeDisplayMode(void);    // 92
void primitiveSetInputSemaphore(void);    // 93
void primitiveNextEvent(void);            // 94
void primitiveInputWordObsolete(void);    // 95
void primitiveSetCursor(void);            // 101
void primitiveSetDisplay(void);           // 102
void primitiveScanTextRun(void);          // 103
void primitiveDisplayExtent(void);        // 106
void primitiveMouseButtonState(void);     // 107
void primitiveNextKey(void);              // 108
void primitivePeekKey(void);              // 109
void primitiveDeferUpdates(void);         // 126
void primitiveShowDisplayArea(void);      // 127
void primitiveForceDisplay(void);         // 231
void primitivePrintForm(void);            // 232
void primitiveFullScreenMode(void);       // 233
void primitiveScreenDepth(void);          // named, module ""

}  // extern "C"
