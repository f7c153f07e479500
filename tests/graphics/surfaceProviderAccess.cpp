/*
 * Connects the tests to the surface provider library. loadSurfaceProvider has the module loader
 * bring the library in, then fills a SurfaceProvider with function and counter addresses looked up
 * by name. SurfaceTest does this before each test and frees the surfaces afterwards, while the
 * modules are still loaded.
 */
#include "surfaceProviderAccess.h"

namespace graphicstest {

namespace {
constexpr const char* providerName = "PemraxSurfaceProvider";

template <typename T>
T symbol(const char* name) {
  // The cast is unchecked, so T must match the declaration in the library exactly.
  return reinterpret_cast<T>(proctest::probeSymbol(providerName, name));
}
}  // namespace

SurfaceProvider loadSurfaceProvider() {
  SurfaceProvider p{};
  // Asking for a function initialises the library, which registers with SurfacePlugin.
  if (loadFunctionFromModule("providerNewSurface", providerName) == nullptr) return p;
  p.newSurface = symbol<int (*)(int, int, int, int, int)>("providerNewSurface");
  p.freeSurface = symbol<int (*)(int)>("providerFreeSurface");
  p.pixels = symbol<unsigned char* (*)(int, int*)>("providerPixels");
  p.record = symbol<SurfaceDispatch* (*)(int)>("providerRecord");
  p.resetLog = symbol<void (*)()>("providerResetLog");
  p.freeAll = symbol<void (*)()>("providerFreeAll");
  p.calls = symbol<int*>("providerCalls");
  p.log = symbol<int (*)[6]>("providerLog");
  p.logCount = symbol<int*>("providerLogCount");
  p.failingLock = symbol<int*>("providerFailingLock");
  p.locksBeforeFailure = symbol<int*>("providerLocksBeforeFailure");
  p.openLocks = symbol<int*>("providerOpenLocks");
  return p;
}

void SurfaceTest::SetUp() {
  ModuleTest::SetUp();
  provider = loadSurfaceProvider();
  // A failed load leaves every member null. The assertion stops the test before a null call, and
  // TearDown, which still runs, tests freeAll for the same reason.
  ASSERT_NE(nullptr, provider.newSurface);
  provider.resetLog();
}

void SurfaceTest::TearDown() {
  if (provider.freeAll != nullptr) provider.freeAll();
  ModuleTest::TearDown();
}

}  // namespace graphicstest
