/* A provider of foreign pixel surfaces, outside the machine and written against the proxy header
 * alone, the way a Direct3D back end registers its render targets: it finds the registry's
 * functions with loadFunctionFromModule, registers each surface with one of its dispatch
 * records and hands the id to its caller. Each surface's pixels sit in a buffer malloc'd to
 * exactly pitch * height bytes, so a sanitizer sees any access outside them. It counts its calls
 * and logs every rectangle it is given, for the tests to read through its exported symbols.
 *
 * The records: 0 and 1 have identical contents (a render target's and a texture's), 2 has no
 * members at all, 3 claims version {2, 0}. */
#include <stdlib.h>
#include <string.h>

#include "pemraxProxy.h"
#include "pemraxSurface.h"

#ifdef _WIN32
#define PROVIDER_EXPORT __declspec(dllexport)
#else
#define PROVIDER_EXPORT __attribute__((visibility("default")))
#endif

enum { surfaceLimit = 64, logLimit = 256 };

struct Surface {
  int inUse, id, width, height, depth, isMSB, pitch, locks;
  unsigned char* pixels;
};

/* What the tests read. Calls: 0 format, 1 lock, 2 unlock, 3 show. A log row is
 * {call, handle, x, y, w, h}. A lock of the handle in providerFailingLock answers NULL, and so
 * does every lock once providerLocksBeforeFailure (when not -1) has counted down to 0. */
PROVIDER_EXPORT int providerCalls[4];
PROVIDER_EXPORT int providerLog[logLimit][6];
PROVIDER_EXPORT int providerLogCount;
PROVIDER_EXPORT int providerFailingLock = -1;
PROVIDER_EXPORT int providerLocksBeforeFailure = -1;
PROVIDER_EXPORT int providerOpenLocks;

static struct PemraxProxy* vm;
static struct Surface surfaces[surfaceLimit];
static PemraxRegisterSurfaceFunction registerSurface;
static PemraxUnregisterSurfaceFunction unregisterSurface;
static PemraxFindSurfaceFunction findSurface;

static void logCall(int call, int handle, int x, int y, int w, int h) {
  providerCalls[call]++;
  if (providerLogCount < logLimit) {
    int* row = providerLog[providerLogCount++];
    row[0] = call; row[1] = handle; row[2] = x; row[3] = y; row[4] = w; row[5] = h;
  }
}

static struct Surface* surfaceOf(int handle) {
  return handle >= 0 && handle < surfaceLimit && surfaces[handle].inUse ? &surfaces[handle] : NULL;
}

static int getFormat(int handle, int* width, int* height, int* depth, int* isMSB) {
  struct Surface* s = surfaceOf(handle);
  logCall(0, handle, 0, 0, 0, 0);
  if (s == NULL) return 0;
  *width = s->width; *height = s->height; *depth = s->depth; *isMSB = s->isMSB;
  return 1;
}

static void* lock(int handle, int* pitch, int x, int y, int w, int h) {
  struct Surface* s = surfaceOf(handle);
  logCall(1, handle, x, y, w, h);
  if (s == NULL || handle == providerFailingLock || providerLocksBeforeFailure == 0) return NULL;
  if (providerLocksBeforeFailure > 0) providerLocksBeforeFailure--;
  s->locks++;
  providerOpenLocks++;
  *pitch = s->pitch;
  return s->pixels;
}

static int unlock(int handle, int x, int y, int w, int h) {
  struct Surface* s = surfaceOf(handle);
  logCall(2, handle, x, y, w, h);
  if (s == NULL || s->locks == 0) return 0;
  s->locks--;
  providerOpenLocks--;
  return 1;
}

static int show(int handle, int x, int y, int w, int h) {
  logCall(3, handle, x, y, w, h);
  return surfaceOf(handle) != NULL;
}

static SurfaceDispatch records[4] = {
  {1, 0, getFormat, lock, unlock, show},
  {1, 0, getFormat, lock, unlock, show},
  {1, 0, NULL, NULL, NULL, NULL},
  {2, 0, getFormat, lock, unlock, show},
};

/* ---- the module interface -------------------------------------------------------------------- */

PROVIDER_EXPORT const char* getModuleName(void) { return "PemraxSurfaceProvider (test)"; }

PROVIDER_EXPORT pemraxInt setInterpreter(struct PemraxProxy* proxy) {
  if (!pemraxProxyAcceptable(proxy)) return 0;
  vm = proxy;
  return 1;
}

PROVIDER_EXPORT pemraxInt initialiseModule(void) {
  registerSurface = (PemraxRegisterSurfaceFunction)vm->loadFunctionFromModule("ioRegisterSurface", "SurfacePlugin");
  unregisterSurface = (PemraxUnregisterSurfaceFunction)vm->loadFunctionFromModule("ioUnregisterSurface", "SurfacePlugin");
  findSurface = (PemraxFindSurfaceFunction)vm->loadFunctionFromModule("ioFindSurface", "SurfacePlugin");
  return registerSurface != NULL && unregisterSurface != NULL && findSurface != NULL;
}

/* A provider that goes unregisters its surfaces, so that the registry may go too. */
PROVIDER_EXPORT void providerFreeAll(void);
PROVIDER_EXPORT pemraxInt shutdownModule(void) {
  providerFreeAll();
  return 1;
}

/* ---- C functions for the tests ---------------------------------------------------------------- */

/* A new surface registered with record `record`: its surface id, or -1 when refused. The pixels
 * start as the bytes 0, 1, 2, ... (mod 251). */
PROVIDER_EXPORT int providerNewSurface(int width, int height, int depth, int isMSB, int record) {
  int handle, id, i, size;
  for (handle = 0; handle < surfaceLimit && surfaces[handle].inUse; handle++) {}
  if (handle == surfaceLimit || record < 0 || record > 3 || depth <= 0 || depth > 32) return -1;
  struct Surface* s = &surfaces[handle];
  s->width = width; s->height = height; s->depth = depth; s->isMSB = isMSB; s->locks = 0;
  s->pitch = (width * depth + 31) / 32 * 4;
  size = s->pitch * height;
  s->pixels = (unsigned char*)malloc(size > 0 ? (size_t)size : 1);
  for (i = 0; i < size; i++) s->pixels[i] = (unsigned char)(i % 251);
  if (!registerSurface(handle, &records[record], &id)) {
    free(s->pixels);
    return -1;
  }
  s->inUse = 1;
  s->id = id;
  return id;
}

/* Unregisters the surface and frees its pixels: what the registry answered. */
PROVIDER_EXPORT int providerFreeSurface(int id) {
  int handle = -1;
  if (!findSurface(id, NULL, &handle) || surfaceOf(handle) == NULL) return 0;
  free(surfaces[handle].pixels);
  surfaces[handle].inUse = 0;
  return unregisterSurface(id);
}

/* The pixel bytes and the pitch of a registered surface (NULL for an unknown id). */
PROVIDER_EXPORT unsigned char* providerPixels(int id, int* pitch) {
  int handle = -1;
  struct Surface* s;
  if (!findSurface(id, NULL, &handle) || (s = surfaceOf(handle)) == NULL) return NULL;
  *pitch = s->pitch;
  return s->pixels;
}

PROVIDER_EXPORT void providerFreeAll(void) {
  int handle;
  for (handle = 0; handle < surfaceLimit; handle++) {
    if (surfaces[handle].inUse) providerFreeSurface(surfaces[handle].id);
  }
}

PROVIDER_EXPORT SurfaceDispatch* providerRecord(int record) { return record >= 0 && record < 4 ? &records[record] : NULL; }

PROVIDER_EXPORT void providerResetLog(void) {
  memset(providerCalls, 0, sizeof providerCalls);
  providerLogCount = 0;
  providerFailingLock = -1;
  providerLocksBeforeFailure = -1;
}

/* ---- primitives for the image cases --------------------------------------------------------- */

static void answer(pemraxOop value) { vm->dropThenPush(vm->currentArgumentCount() + 1, value); }

/* receiver primitiveNewSurface: width height: h depth: d -> the surface id (fails when refused) */
PROVIDER_EXPORT void primitiveNewSurface(void) {
  pemraxInt w = vm->stackSmallIntegerAt(2), h = vm->stackSmallIntegerAt(1), d = vm->stackSmallIntegerAt(0);
  int id;
  if (vm->lastPrimitiveFailed() || w < 0 || h < 0 || w > 4096 || h > 4096) { vm->primitiveFailAlways(); return; }
  id = providerNewSurface(w, h, d < 0 ? -d : d, d > 0, 0);
  if (id < 0) { vm->primitiveFailAlways(); return; }
  answer(vm->boxSmallInt(id));
}

/* receiver primitiveFreeSurface: id -> true or false */
PROVIDER_EXPORT void primitiveFreeSurface(void) {
  pemraxInt id = vm->stackSmallIntegerAt(0);
  if (vm->lastPrimitiveFailed()) return;
  answer(providerFreeSurface(id) ? vm->trueOop() : vm->falseOop());
}

/* receiver primitiveSurfaceBytes: id -> a ByteArray copy of the surface's pixels */
PROVIDER_EXPORT void primitiveSurfaceBytes(void) {
  pemraxInt id = vm->stackSmallIntegerAt(0);
  int pitch = 0, handle = -1;
  unsigned char* pixels;
  pemraxOop bytes;
  if (vm->lastPrimitiveFailed()) return;
  pixels = providerPixels(id, &pitch);
  if (pixels == NULL || !findSurface(id, NULL, &handle)) { vm->primitiveFailAlways(); return; }
  bytes = vm->newInstanceOf(vm->byteArrayClass(), pitch * surfaces[handle].height);
  memcpy(vm->bodyPointerOf(bytes), pixels, (size_t)(pitch * surfaces[handle].height));
  answer(bytes);
}

/* receiver primitiveSurfaceLog -> {calls to format, lock, unlock, show. open locks}; resets the log */
PROVIDER_EXPORT void primitiveSurfaceLog(void) {
  pemraxOop a = vm->newInstanceOf(vm->arrayClass(), 5);
  int i;
  for (i = 0; i < 4; i++) vm->storePointerField(i, a, vm->boxSmallInt(providerCalls[i]));
  vm->storePointerField(4, a, vm->boxSmallInt(providerOpenLocks));
  providerResetLog();
  answer(a);
}

/* receiver primitiveLastShow -> {calls to show. handle. x. y. w. h of the last one}, zeros for none */
PROVIDER_EXPORT void primitiveLastShow(void) {
  pemraxOop a = vm->newInstanceOf(vm->arrayClass(), 6);
  int i, row;
  for (row = providerLogCount - 1; row >= 0 && providerLog[row][0] != 3; row--) {}
  vm->storePointerField(0, a, vm->boxSmallInt(providerCalls[3]));
  for (i = 1; i < 6; i++) vm->storePointerField(i, a, vm->boxSmallInt(row >= 0 ? providerLog[row][i] : 0));
  answer(a);
}
