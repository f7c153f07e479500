// SurfacePlugin through a real provider: the surface provider library, loaded as an external
// module, registers surfaces whose pixels are malloc'd to their exact size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "SurfacePlugin/SurfacePlugin.h"
#include "interpreterProxy.h"
#include "moduleLoader.h"
#include "surfaceProviderAccess.h"

namespace graphicstest {
namespace {

using namespace surfacePlugin;
using proctest::Outcome;
using proctest::si;

class SurfaceRegistryTest : public SurfaceTest {};

// Each growth takes the capacity from n to 2n + 10: 0 to 10 for the first surface, 10 to 30 for
// the eleventh, 30 to 70 for the thirty-first. In between, a freed row is used again before any
// higher one, so freeing id 3 and registering anew gives 3 and no growth.
TEST_F(SurfaceRegistryTest, TheTableGrowsTo2nPlus10AndReusesTheLowestFreeId) {
  EXPECT_EQ(0, surfaceCapacity);
  EXPECT_EQ(0, provider.newSurface(4, 4, 32, 1, 0));
  EXPECT_EQ(10, surfaceCapacity);
  for (int id = 1; id < 10; id++) ASSERT_EQ(id, provider.newSurface(4, 4, 32, 1, 0));
  EXPECT_EQ(10, surfaceCapacity);
  EXPECT_EQ(10, provider.newSurface(1, 1, 8, 1, 0));
  EXPECT_EQ(30, surfaceCapacity);
  EXPECT_EQ(11, surfaceCount);
  ASSERT_EQ(1, provider.freeSurface(3));
  EXPECT_EQ(3, provider.newSurface(2, 2, 16, 0, 1));
  EXPECT_EQ(30, surfaceCapacity);
  for (int id = 11; id < 30; id++) ASSERT_EQ(id, provider.newSurface(1, 1, 1, 1, 0));
  EXPECT_EQ(30, provider.newSurface(1, 1, 1, 1, 0));
  EXPECT_EQ(70, surfaceCapacity);
  // The new rows start free: the counter equals the rows in use.
  int used = 0;
  for (int i = 0; i < surfaceCapacity; i++) used += surfaceTable[i].dispatch != nullptr;
  EXPECT_EQ(used, surfaceCount);
  // Ids 0 to 30 are in use, so rows 31 to 69 come from the last growth. realloc leaves added
  // memory undefined, so the registry must have cleared it.
  for (int i = 31; i < surfaceCapacity; i++) EXPECT_EQ(0, surfaceTable[i].surfaceHandle);
}

TEST_F(SurfaceRegistryTest, UnregisteringTwiceAnswersOneThenZeroAndCountsOnce) {
  // This surface stays registered throughout, so a count that drops twice would show as 0 instead
  // of 1.
  provider.newSurface(8, 2, 8, 1, 0);
  int id = -1;
  // Handle 77 lies beyond the provider's 64 surfaces. The registry only stores the number and the
  // record, so registering it works all the same.
  ASSERT_EQ(1, ioRegisterSurface(77, provider.record(0), &id));  // no pixels behind it
  ASSERT_EQ(2, surfaceCount);
  EXPECT_EQ(1, ioUnregisterSurface(id));
  EXPECT_EQ(0, ioUnregisterSurface(id));
  EXPECT_EQ(1, surfaceCount);
  EXPECT_EQ(0, surfaceTable[id].surfaceHandle);
  // The capacity itself is the first index past the table, the edge that a check with <= would let
  // through.
  for (int bad : {-1, surfaceCapacity, 1 << 30}) EXPECT_EQ(0, ioUnregisterSurface(bad));
  EXPECT_EQ(1, surfaceCount);
}

TEST_F(SurfaceRegistryTest, FindComparesTheRecordByIdentityAndNeverFails) {
  int target = provider.newSurface(4, 4, 32, 1, 0);
  int texture = provider.newSurface(4, 4, 32, 1, 1);
  // The two records are equal byte for byte, so only their addresses can tell a target from a
  // texture in the lookups below.
  ASSERT_EQ(0, std::memcmp(provider.record(0), provider.record(1), sizeof(SurfaceDispatch)));
  primitiveSuccess = 1;
  // The odd starting value shows that a lookup that finds nothing leaves the caller's handle
  // alone.
  int handle = -7;
  EXPECT_EQ(0, ioFindSurface(target, provider.record(1), &handle));
  EXPECT_EQ(-7, handle);
  EXPECT_EQ(1, ioFindSurface(target, provider.record(0), &handle));
  EXPECT_EQ(1, ioFindSurface(texture, nullptr, &handle));
  EXPECT_EQ(surfaceTable[texture].surfaceHandle, handle);
  EXPECT_EQ(0, ioFindSurface(texture, provider.record(0), &handle));
  // With only ids 0 and 1 in use, 5 is a free row inside the table of 10, next to the two ids
  // outside it.
  for (int bad : {-1, surfaceCapacity, 5}) EXPECT_EQ(0, ioFindSurface(bad, nullptr, &handle));
  // None of the failed lookups may clear the flag: a caller can ask about an id without failing
  // its primitive, unlike with the forwarders.
  EXPECT_EQ(1, primitiveSuccess);
}

// Each forwarder with a bad id, a free row or a missing member fails the running primitive and
// answers 0, calling no provider.
TEST_F(SurfaceRegistryTest, ForwardingABadIdFailsThePrimitiveAndAnswersZero) {
  int good = provider.newSurface(4, 4, 32, 1, 0);
  int freed = provider.newSurface(4, 4, 32, 1, 0);
  // Record 2 has a valid version but null members, so it registers and fails only when a call is
  // forwarded to it.
  int bare = provider.newSurface(4, 4, 32, 1, 2);
  ASSERT_GE(bare, 0);
  ASSERT_EQ(1, provider.freeSurface(freed));
  provider.resetLog();
  int w, h, d, msb, pitch;
  for (int id : {-1, surfaceCapacity, freed, bare}) {
    SCOPED_TRACE(id);
    // The flag is set again before each call, because a forwarder that fails clears it and would
    // hide whether the next one does so too.
    primitiveSuccess = 1;
    EXPECT_EQ(nullptr, ioLockSurface(id, &pitch, 0, 0, 1, 1));
    EXPECT_EQ(0, primitiveSuccess);
    primitiveSuccess = 1;
    EXPECT_EQ(0, ioGetSurfaceFormat(id, &w, &h, &d, &msb));
    EXPECT_EQ(0, primitiveSuccess);
    primitiveSuccess = 1;
    EXPECT_EQ(0, ioUnlockSurface(id, 0, 0, 1, 1));
    EXPECT_EQ(0, primitiveSuccess);
    primitiveSuccess = 1;
    EXPECT_EQ(0, ioShowSurface(id, 0, 0, 1, 1));
    EXPECT_EQ(0, primitiveSuccess);
  }
  EXPECT_EQ(0, *provider.logCount);
  // The good id reaches the provider with its handle and every other argument unchanged.
  primitiveSuccess = 1;
  int handle = -1;
  ASSERT_EQ(1, ioFindSurface(good, nullptr, &handle));
  EXPECT_EQ(1, ioGetSurfaceFormat(good, &w, &h, &d, &msb));
  EXPECT_EQ((std::vector<int>{4, 4, 32, 1}), (std::vector<int>{w, h, d, msb}));
  int pitchOut = 0;
  // The provider answers the start of the whole surface whatever rectangle is asked for, so the
  // address equals the one from provider.pixels. The pitch is 4 pixels of 4 bytes, 16.
  unsigned char* pixels = static_cast<unsigned char*>(ioLockSurface(good, &pitchOut, 1, 2, 3, 1));
  EXPECT_EQ(provider.pixels(good, &pitch), pixels);
  EXPECT_EQ(16, pitchOut);
  EXPECT_EQ(1, ioUnlockSurface(good, 3, 2, 1, 1));
  EXPECT_EQ(1, ioShowSurface(good, 0, 1, 4, 3));
  EXPECT_EQ(1, primitiveSuccess);
  // Four rows for five calls: ioFindSurface is answered from the table and never reaches the
  // provider.
  ASSERT_EQ(4, *provider.logCount);
  const int expected[4][6] = {{0, handle, 0, 0, 0, 0}, {1, handle, 1, 2, 3, 1}, {2, handle, 3, 2, 1, 1}, {3, handle, 0, 1, 4, 3}};
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 6; j++) EXPECT_EQ(expected[i][j], provider.log[i][j]) << "call " << i << " field " << j;
  }
}

TEST_F(SurfaceRegistryTest, OnlyMajorVersionOneIsAccepted) {
  EXPECT_EQ(-1, provider.newSurface(4, 4, 32, 1, 3));  // {2, 0}
  EXPECT_EQ(0, surfaceCount);
  // A copy is altered, so the provider's own record keeps version {1, 0} for the registration at
  // the end.
  SurfaceDispatch versions = *provider.record(0);
  int id = -5;
  for (auto v : {std::pair<int, int>{2, 0}, {7, 0}, {0, 0}, {1, -1}, {-1, 5}}) {
    versions.majorVersion = v.first;
    versions.minorVersion = v.second;
    EXPECT_EQ(0, ioRegisterSurface(1, &versions, &id)) << v.first << "." << v.second;
  }
  EXPECT_EQ(0, ioRegisterSurface(1, nullptr, &id));
  EXPECT_EQ(-5, id);
  versions.majorVersion = 1;
  versions.minorVersion = 3;  // a later minor version only appends members
  EXPECT_EQ(1, ioRegisterSurface(1, &versions, &id));
  // Id 0 shows that the refused registrations used up no row.
  EXPECT_EQ(0, id);
  // The table holds the address of a local record, so the row must go before that record leaves
  // scope.
  EXPECT_EQ(1, ioUnregisterSurface(id));
  EXPECT_EQ(0, provider.newSurface(4, 4, 32, 1, 0));  // {1, 0}
}

// Behaves as realloc does when memory runs out: it answers null and leaves the old block
// untouched.
void* refuseToGrow(void*, size_t) { return nullptr; }

TEST_F(SurfaceRegistryTest, ATableThatCannotGrowRefusesAndKeepsItsRows) {
  // Ten surfaces fill the first table exactly, so the next registration has to grow it.
  for (int id = 0; id < 10; id++) ASSERT_EQ(id, provider.newSurface(2, 2, 32, 1, 0));
  SurfaceEntry before[10];
  std::memcpy(before, surfaceTable, sizeof before);
  resizeSurfaceTable = refuseToGrow;
  int id = -5;
  EXPECT_EQ(0, ioRegisterSurface(99, provider.record(0), &id));
  // The real function is put back before anything is checked, since the pointer is shared with
  // whatever registers next, including the last line of this test.
  resizeSurfaceTable = std::realloc;
  EXPECT_EQ(-5, id);
  EXPECT_EQ(10, surfaceCapacity);
  EXPECT_EQ(10, surfaceCount);
  EXPECT_EQ(0, std::memcmp(before, surfaceTable, sizeof before));
  EXPECT_EQ(10, provider.newSurface(2, 2, 32, 1, 0));
}

TEST_F(SurfaceRegistryTest, TheModuleStaysWhileASurfaceIsRegistered) {
  int id = provider.newSurface(4, 4, 32, 1, 0);
  oop name = proctest::makeString("SurfacePlugin");
  // The module itself refuses to shut down while a row is in use, and the unload primitive has to
  // respect that answer and fail.
  EXPECT_EQ(0, shutdownModule());
  EXPECT_FALSE(proctest::callPrimitive(primitiveUnloadModule, si(0), {name}).succeeded);
  bool listed = false;
  // The loaded modules are numbered from 1, and a null name ends the list.
  for (sqInt n = 1; loadedModuleNameAt(n) != nullptr; n++) listed |= std::strcmp(loadedModuleNameAt(n), "SurfacePlugin") == 0;
  EXPECT_TRUE(listed);
  EXPECT_EQ(1, surfaceCount);
  int handle;
  EXPECT_EQ(1, ioFindSurface(id, nullptr, &handle));  // nothing was lost
  ASSERT_EQ(1, provider.freeSurface(id));
  // With the last surface gone the unload succeeds and the table is released. TearDown's freeAll
  // then finds no surface in use and makes no call into the registry.
  Outcome o = proctest::callPrimitive(primitiveUnloadModule, si(0), {name});
  EXPECT_TRUE(o.succeeded);
  EXPECT_EQ(nullptr, surfaceTable);
  EXPECT_EQ(0, surfaceCapacity);
}

TEST(SurfacePluginModule, NameAndVersionCheck) {
  EXPECT_STREQ("SurfacePlugin Nov  2 2007 (i)", getModuleName());
  // The versions are changed in a copy of the proxy table, so the table that the rest of the
  // program uses is untouched.
  PemraxProxy proxy = *getProxyTable();
  EXPECT_EQ(1, setInterpreter(&proxy));
  proxy.proxyMinorVersion = [] { return pemraxInt{6}; };
  EXPECT_EQ(0, setInterpreter(&proxy));
  proxy = *getProxyTable();
  proxy.proxyMajorVersion = [] { return pemraxInt{2}; };
  EXPECT_EQ(0, setInterpreter(&proxy));
  // The module accepted the address of the local copy earlier, so it is given the real table again
  // before that copy goes out of scope.
  EXPECT_EQ(1, setInterpreter(getProxyTable()));
  // The loader must hand out the very function that the test links against; otherwise the provider
  // and the tests would work on different tables.
  EXPECT_EQ(&ioRegisterSurface, reinterpret_cast<decltype(&ioRegisterSurface)>(
                                    loadFunctionFromModule("ioRegisterSurface", "SurfacePlugin")));
}

}  // namespace
}  // namespace graphicstest
