// The headless host's export table for the module loader: what modules may find in the host by
// name (module ""). A host without a window has no window handles or message hooks to offer.
#include "headless.h"
#include "moduleLoader.h"
#include "plugins/SocketPlugin/SocketPlugin.h"

extern "C" {

const ModuleExportRow hostExports[] = {
  {"", "printf", exportAddress(vmPrintf)},
  // The one call a module's own threads may make (external modules find it here).
  {"", "signalSemaphoreFromThread", exportAddress(signalSemaphoreFromThread)},
  // The socket module's dump of its live sockets (the preferences menu offers it).
  {"", "win32DebugPrintSocketState", exportAddress(win32DebugPrintSocketState)},
  {nullptr, nullptr, nullptr},
};

}  // extern "C"
