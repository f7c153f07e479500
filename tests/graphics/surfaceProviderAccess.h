// The surface provider library (surfaceProvider.c) as the tests reach it: loaded through the
// module loader like any external module, its functions and counters found by symbol.
#pragma once
#include "pemraxSurface.h"
#include "probeModules.h"

namespace graphicstest {

struct SurfaceProvider {
  int (*newSurface)(int width, int height, int depth, int isMSB, int record);
  int (*freeSurface)(int id);
  unsigned char* (*pixels)(int id, int* pitch);
  SurfaceDispatch* (*record)(int record);
  void (*resetLog)(void);
  void (*freeAll)(void);
  int* calls;            // [4]: format, lock, unlock, show
  int (*log)[6];         // {call, handle, x, y, w, h}
  int* logCount;
  int* failingLock;      // the handle whose lock answers NULL
  int* locksBeforeFailure;  // -1, or how many more locks succeed
  int* openLocks;
};

// Loads the provider (and with it SurfacePlugin) and answers its entry points.
SurfaceProvider loadSurfaceProvider();

// ModuleTest, with the provider's surfaces freed before the modules are unloaded.
class SurfaceTest : public proctest::ModuleTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  SurfaceProvider provider{};
};

}  // namespace graphicstest
