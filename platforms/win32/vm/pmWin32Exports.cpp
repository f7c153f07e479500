// The Windows host's export table for the module loader: what modules may find in the host by
// name (module ""). The window handle, the message hooks, the OpenGL preference and the host's
// named primitives join it as the window and preference code provide them.
#include "host.h"
#include "moduleLoader.h"

extern "C" {

const ModuleExportRow hostExports[] = {
  {"", "printf", exportAddress(vmPrintf)},
  // The one call a module's own threads may make (external modules find it here).
  {"", "signalSemaphoreFromThread", exportAddress(signalSemaphoreFromThread)},
  {nullptr, nullptr, nullptr},
};

}  // extern "C"
