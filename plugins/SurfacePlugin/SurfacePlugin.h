// "SurfacePlugin": the registry of pixel surfaces that other native components own (render
// targets, textures). It has no primitives; BitBlt, the display update and the providers reach
// its functions by name through loadFunctionFromModule.
#pragma once
#include <cstddef>

#include "../../include/pemraxProxy.h"
#include "../../include/pemraxSurface.h"

namespace surfacePlugin {

// ---- the module ------------------------------------------------------------------------------
const char* getModuleName();
pemraxInt setInterpreter(PemraxProxy* proxy);
pemraxInt initialiseModule();
pemraxInt shutdownModule();

// ---- the registry ----------------------------------------------------------------------------
int ioRegisterSurface(int handle, SurfaceDispatch* dispatch, int* surfaceId);
int ioUnregisterSurface(int surfaceId);
int ioFindSurface(int surfaceId, SurfaceDispatch* dispatchOrNull, int* handle);
int ioGetSurfaceFormat(int surfaceId, int* width, int* height, int* depth, int* isMSB);
void* ioLockSurface(int surfaceId, int* pitch, int x, int y, int w, int h);
int ioUnlockSurface(int surfaceId, int x, int y, int w, int h);
int ioShowSurface(int surfaceId, int x, int y, int w, int h);

// ---- state, read by the tests ------------------------------------------------------------------
extern SurfaceEntry* surfaceTable;  // null while nothing was ever registered
extern int surfaceCount;            // rows in use
extern int surfaceCapacity;         // rows allocated
// How the table grows; the tests put a failing allocator here.
extern void* (*resizeSurfaceTable)(void* table, size_t bytes);

}  // namespace surfacePlugin
