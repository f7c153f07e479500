// The display on the screen: the palette and bitmap headers, drawing rectangles of the display
// Form into the main window (at once or through its paint cycle), full screen, the image's
// cursor and printing. The pixel arithmetic is in pmDisplayPixels.h; the host functions the core
// calls are declared in vm/host.h.
#pragma once
#include "pmWin32.h"

extern "C" {

// A device-independent bitmap header with room for the largest colour table (256 entries; the
// three bit-field masks of depths 16 and 32 sit where the table begins).
struct DisplayBitmapHeader {
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
};

// At start (vmMain), after the main window exists: the palette and the five headers.
void buildPaletteAndHeaders(void);
void deletePalette(void);
// The header of a depth of 1, 4, 8, 16 or 32, else null. Width and height are set for each draw.
DisplayBitmapHeader* bitmapHeaderForDepth(sqInt depth);

// The main window's paint message: what needs painting is kept, validated (so the message does
// not come again) and drawn from the image's display at once.
void paintDisplay(HWND window);
// The main window's set-cursor message: the image's cursor over the client area; 0 when the
// system's own applies.
int setImageCursor(HWND window, LPARAM hitTest);

// The printer set-up dialog of the preferences menu.
void printerSetupDialog(void);

// What a paint message drew through: the image's whole display, shown by the core (a test of the
// host alone puts its own drawing here). Null: nothing is drawn.
extern void (*showWholeDisplayHook)(void);
}
