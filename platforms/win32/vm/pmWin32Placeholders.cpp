// Stand-ins for the parts of the Windows host that later work fills in: drawing the display and
// the cursor, printing, keyboard and mouse input, the browser plug-in protocol, the crash report
// and system reports, the sandbox and the preferences menu. Each answers what a window that shows
// nothing and receives no input would, so the core and start-up run complete without them.
#include "pmWin32.h"

extern "C" {

// ---- display (drawing, full screen, cursor, printing) ----------------------------------------------

// The window appears with the image's first display update (headless: from the tray icon only).
sqInt ioForceDisplayUpdate(void) {
  if (!fHeadless && stWindow && !IsWindowVisible(stWindow)) {
    hideSplash();
    ShowWindow(stWindow, SW_SHOW);
    UpdateWindow(stWindow);
  }
  return 1;
}

sqInt ioShowDisplayBits(void*, sqInt, sqInt, sqInt, sqInt, sqInt, sqInt, sqInt) { return stWindow ? 1 : 0; }

sqInt ioIsSupportedDepth(sqInt depth) {
  switch (depth) {
    case 1: case 4: case 8: case 16: case 32: case -8: case -16: case -32: return 1;
    default: return 0;
  }
}

sqInt ioSetDisplayMode(sqInt, sqInt, sqInt, sqInt) { return 0; }
sqInt ioSetFullScreen(sqInt) { return 1; }  // the window stays as it is
sqInt ioScreenDepth(void) { return 0; }
sqInt ioSetCursor(void*, sqInt, sqInt) { return 1; }
sqInt ioSetCursorWithMask(void*, void*, sqInt, sqInt) { return 1; }
sqInt ioPrintForm(void*, sqInt, sqInt, sqInt, double, double, sqInt) { return 0; }
void buildPaletteAndHeaders(void) {}
void deletePalette(void) {}

// ---- input: files dropped on the window ---------------------------------------------------------------

void registerDropTarget(void) {}

// ---- the browser plug-in protocol: no browser talks to this machine ------------------------------------

void registerBrowserMessages(void) {}
void closeBrowserPipes(void) {}
void dispatchBrowserMessage(MSG*) {}

// ---- crash report and system reports -------------------------------------------------------------------

const char* hardwareReport = "";
const char* operatingSystemReport = "";
const char* displayReport = "";
void gatherSystemReports(void) {}
void installExceptionFilter(void) {}
void removeExceptionFilter(void) {}

// ---- sandbox and preferences menu -------------------------------------------------------------------------

sqInt win32SecurityInit(void) { return 1; }
void buildPreferencesMenu(void) {}
void popUpPreferencesMenu(void) {}  // F2
void checkPreferencesMenuItem(int, int) {}

}  // extern "C"
