// Stand-ins for the parts of the Windows host that later work fills in: files dropped on the
// window and the browser plug-in protocol. Each answers what a machine without them would, so
// the core and start-up run complete without them.
#include "pmWin32.h"

extern "C" {

// ---- input: files dropped on the window ---------------------------------------------------------------

void registerDropTarget(void) {}

// ---- the browser plug-in protocol: no browser talks to this machine ------------------------------------

void registerBrowserMessages(void) {}
void closeBrowserPipes(void) {}
void dispatchBrowserMessage(MSG*) {}

}  // extern "C"
