/* The records between "SurfacePlugin" and the native components that own pixel surfaces the
 * image cannot hold as objects. A provider registers each surface with a SurfaceDispatch it keeps
 * alive for as long as any surface registered with it exists, and receives a small non-negative
 * surface id, which the image keeps in the bits slot of a Form. Plain C, like pemraxProxy.h.
 *
 * A provider finds the registry's functions with the proxy's loadFunctionFromModule(name,
 * "SurfacePlugin"); their types are below. */
#ifndef PEMRAX_SURFACE_H
#define PEMRAX_SURFACE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { pemraxSurfaceMajorVersion = 1, pemraxSurfaceMinorVersion = 0 };

/* Every member may be NULL; calling through a missing one fails like a bad id. */
struct SurfaceDispatch {
  int32_t majorVersion; /* 1 */
  int32_t minorVersion; /* 0 */
  /* width and height in pixels, bits per pixel, whether pixel 0 of a word is in its high bits;
   * 1, or 0 on failure */
  int (*getSurfaceFormat)(int handle, int* width, int* height, int* depth, int* isMSB);
  /* the address of the first byte of pixel row 0, the byte distance between rows in *pitch;
   * NULL on failure; the rectangle names what the caller will touch */
  void* (*lockSurface)(int handle, int* pitch, int x, int y, int w, int h);
  /* ends a lock; the rectangle names what was changed */
  int (*unlockSurface)(int handle, int x, int y, int w, int h);
  /* shows that rectangle of the surface on the screen */
  int (*showSurface)(int handle, int x, int y, int w, int h);
};
typedef struct SurfaceDispatch SurfaceDispatch;

/* One row of the registry; a free row has both words 0. */
struct SurfaceEntry {
  int32_t surfaceHandle;     /* the provider's own handle */
  SurfaceDispatch* dispatch; /* NULL: free */
};
typedef struct SurfaceEntry SurfaceEntry;

/* The registry's exports. */
typedef int (*PemraxRegisterSurfaceFunction)(int handle, SurfaceDispatch* dispatch, int* surfaceId);
typedef int (*PemraxUnregisterSurfaceFunction)(int surfaceId);
typedef int (*PemraxFindSurfaceFunction)(int surfaceId, SurfaceDispatch* dispatchOrNull, int* handle);
typedef int (*PemraxGetSurfaceFormatFunction)(int surfaceId, int* width, int* height, int* depth, int* isMSB);
typedef void* (*PemraxLockSurfaceFunction)(int surfaceId, int* pitch, int x, int y, int w, int h);
typedef int (*PemraxUnlockSurfaceFunction)(int surfaceId, int x, int y, int w, int h);
typedef int (*PemraxShowSurfaceFunction)(int surfaceId, int x, int y, int w, int h);

#ifdef __cplusplus
#define PEMRAX_SURFACE_CHECK(condition, message) static_assert(condition, message)
#else
#define PEMRAX_SURFACE_CHECK(condition, message) _Static_assert(condition, message)
#endif
PEMRAX_SURFACE_CHECK(sizeof(struct SurfaceEntry) == 8, "a registry row is two 32-bit words");
PEMRAX_SURFACE_CHECK(offsetof(struct SurfaceDispatch, showSurface) == 20, "the dispatch record is six words");

#ifdef __cplusplus
}
#endif

#endif
