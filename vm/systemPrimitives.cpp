// System primitives: quitting, the exit to the debugger and the millisecond clock.
#include "systemPrimitives.h"
#include "host.h"
#include "primitives.h"

extern "C" {

void primitiveQuitVM(void) { ioQuitNormally(); }

void primitiveDebuggerExit(void) { vmFatalError("Exit to debugger at user request"); }

// The clock as the image sees it: 29 bits, so that it is always a positive SmallInteger.
void primitiveMillisecondTime(void) {
  popThenPush(argumentCount + 1, fmt::boxSmallInt(ioMillisecondTime() & 0x1FFFFFFF));
}

}  // extern "C"
