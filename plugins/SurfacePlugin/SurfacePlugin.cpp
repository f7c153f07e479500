// The surface registry. A surface id is the index of its row, handed out unchanged; the lowest
// free row is always taken first, so an id is reused after it was freed, and a holder of an old
// id may reach a newer surface of any provider: ioFindSurface with the provider's own dispatch
// record (compared by identity) is how a provider guards its ids. The table only grows (to
// 2n + 10 rows), and the module refuses to go while any surface is registered, because the
// providers keep this module's function pointers for their lifetime.
#include "SurfacePlugin.h"

#include <climits>
#include <cstdlib>

#include "moduleLoader.h"

namespace surfacePlugin {

SurfaceEntry* surfaceTable;
int surfaceCount;
int surfaceCapacity;
void* (*resizeSurfaceTable)(void* table, size_t bytes) = std::realloc;

namespace {

PemraxProxy* proxy;  // this module keeps its own pointer

SurfaceEntry* rowInUse(int surfaceId);
void failPrimitive();
bool versionAccepted(const SurfaceDispatch* dispatch);
bool growTable();

}  // namespace

// ---- the module ------------------------------------------------------------------------------

const char* getModuleName() { return "SurfacePlugin Nov  2 2007 (i)"; }

pemraxInt setInterpreter(PemraxProxy* interpreter) {
  proxy = interpreter;
  return pemraxProxyAcceptable(interpreter) ? 1 : 0;
}

pemraxInt initialiseModule() {
  surfaceTable = nullptr;
  surfaceCount = 0;
  surfaceCapacity = 0;
  return 1;
}

pemraxInt shutdownModule() {
  if (surfaceCount != 0) return 0;
  std::free(surfaceTable);
  surfaceTable = nullptr;
  surfaceCapacity = 0;
  return 1;
}

// ---- the registry ----------------------------------------------------------------------------

int ioRegisterSurface(int handle, SurfaceDispatch* dispatch, int* surfaceId) {
  if (dispatch == nullptr || surfaceId == nullptr || !versionAccepted(dispatch)) return 0;
  int index = -1;
  if (surfaceCount == surfaceCapacity) {
    index = surfaceCapacity;
    if (!growTable()) return 0;
  } else {
    for (int i = 0; i < surfaceCapacity; i++) {
      if (surfaceTable[i].dispatch == nullptr) {
        index = i;
        break;
      }
    }
    if (index < 0) return 0;
  }
  surfaceTable[index].surfaceHandle = handle;
  surfaceTable[index].dispatch = dispatch;
  *surfaceId = index;
  surfaceCount++;
  return 1;
}

int ioUnregisterSurface(int surfaceId) {
  SurfaceEntry* row = rowInUse(surfaceId);
  if (row == nullptr) return 0;
  row->surfaceHandle = 0;
  row->dispatch = nullptr;
  surfaceCount--;
  return 1;
}

int ioFindSurface(int surfaceId, SurfaceDispatch* dispatchOrNull, int* handle) {
  SurfaceEntry* row = rowInUse(surfaceId);
  if (row == nullptr || (dispatchOrNull != nullptr && row->dispatch != dispatchOrNull)) return 0;
  if (handle != nullptr) *handle = row->surfaceHandle;
  return 1;
}

// The four forwarders swap the id for the provider's handle; a bad id, a free row or a missing
// member fails the running primitive.
int ioGetSurfaceFormat(int surfaceId, int* width, int* height, int* depth, int* isMSB) {
  SurfaceEntry* row = rowInUse(surfaceId);
  if (row == nullptr || row->dispatch->getSurfaceFormat == nullptr) return failPrimitive(), 0;
  return row->dispatch->getSurfaceFormat(row->surfaceHandle, width, height, depth, isMSB);
}

void* ioLockSurface(int surfaceId, int* pitch, int x, int y, int w, int h) {
  SurfaceEntry* row = rowInUse(surfaceId);
  if (row == nullptr || row->dispatch->lockSurface == nullptr) return failPrimitive(), nullptr;
  return row->dispatch->lockSurface(row->surfaceHandle, pitch, x, y, w, h);
}

int ioUnlockSurface(int surfaceId, int x, int y, int w, int h) {
  SurfaceEntry* row = rowInUse(surfaceId);
  if (row == nullptr || row->dispatch->unlockSurface == nullptr) return failPrimitive(), 0;
  return row->dispatch->unlockSurface(row->surfaceHandle, x, y, w, h);
}

int ioShowSurface(int surfaceId, int x, int y, int w, int h) {
  SurfaceEntry* row = rowInUse(surfaceId);
  if (row == nullptr || row->dispatch->showSurface == nullptr) return failPrimitive(), 0;
  return row->dispatch->showSurface(row->surfaceHandle, x, y, w, h);
}

// ---- private -----------------------------------------------------------------------------------

namespace {

SurfaceEntry* rowInUse(int surfaceId) {
  if (surfaceId < 0 || surfaceId >= surfaceCapacity || surfaceTable[surfaceId].dispatch == nullptr) return nullptr;
  return &surfaceTable[surfaceId];
}

void failPrimitive() {
  if (proxy != nullptr) proxy->primitiveFailAlways();
}

// Only major version 1 is a layout this registry knows; later minor versions only append.
bool versionAccepted(const SurfaceDispatch* dispatch) {
  return dispatch->majorVersion == pemraxSurfaceMajorVersion && dispatch->minorVersion >= 0;
}

// Every new row starts free; on failure the old rows stay as they were.
bool growTable() {
  if (surfaceCapacity > (INT_MAX - 10) / 2) return false;
  int capacity = 2 * surfaceCapacity + 10;
  if (static_cast<size_t>(capacity) > SIZE_MAX / sizeof(SurfaceEntry)) return false;
  void* grown = resizeSurfaceTable(surfaceTable, static_cast<size_t>(capacity) * sizeof(SurfaceEntry));
  if (grown == nullptr) return false;
  surfaceTable = static_cast<SurfaceEntry*>(grown);
  for (int i = surfaceCapacity; i < capacity; i++) surfaceTable[i] = SurfaceEntry{0, nullptr};
  surfaceCapacity = capacity;
  return true;
}

}  // namespace
}  // namespace surfacePlugin

extern "C" {

const ModuleExportRow SurfacePluginExports[] = {
  {"SurfacePlugin", "getModuleName", exportAddress(surfacePlugin::getModuleName)},
  {"SurfacePlugin", "setInterpreter", exportAddress(surfacePlugin::setInterpreter)},
  {"SurfacePlugin", "initialiseModule", exportAddress(surfacePlugin::initialiseModule)},
  {"SurfacePlugin", "shutdownModule", exportAddress(surfacePlugin::shutdownModule)},
  {"SurfacePlugin", "ioRegisterSurface", exportAddress(surfacePlugin::ioRegisterSurface)},
  {"SurfacePlugin", "ioUnregisterSurface", exportAddress(surfacePlugin::ioUnregisterSurface)},
  {"SurfacePlugin", "ioFindSurface", exportAddress(surfacePlugin::ioFindSurface)},
  {"SurfacePlugin", "ioGetSurfaceFormat", exportAddress(surfacePlugin::ioGetSurfaceFormat)},
  {"SurfacePlugin", "ioLockSurface", exportAddress(surfacePlugin::ioLockSurface)},
  {"SurfacePlugin", "ioUnlockSurface", exportAddress(surfacePlugin::ioUnlockSurface)},
  {"SurfacePlugin", "ioShowSurface", exportAddress(surfacePlugin::ioShowSurface)},
  {nullptr, nullptr, nullptr},
};

}  // extern "C"
