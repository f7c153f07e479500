// What modules may find in the Windows host by name (module ""): the VM's printf, the signal
// other threads use, the main window and its message hooks, and the 3-D back-end preference.
#include "pmWin32.h"
#include "moduleLoader.h"
#include "plugins/SocketPlugin/SocketPlugin.h"

extern "C" {

const ModuleExportRow hostExports[] = {
  {"", "printf", exportAddress(vmPrintf)},
  {"", "vmFprintf", exportAddress(vmFprintf)},
  // The one call a module's own threads may make (external modules find it here).
  {"", "signalSemaphoreFromThread", exportAddress(signalSemaphoreFromThread)},
  // The socket module's dump of its live sockets (the preferences menu offers it).
  {"", "win32DebugPrintSocketState", exportAddress(win32DebugPrintSocketState)},
  {"", "stWindow", &stWindow},
  {"", "preMessageHook", &preMessageHook},
  {"", "firstMessageHook", &firstMessageHook},
  {"", "fUseOpenGL", &fUseOpenGL},
  {nullptr, nullptr, nullptr},
};

}  // extern "C"
