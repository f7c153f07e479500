// "SocketPlugin" from a small world: handles that must be refused (forged, stale, of a past
// session), the watcher threads ending (counted in /proc on the headless host), the sandbox's
// hooks through the probe "SecurityPlugin", the resolver's threads, and the stack discipline of
// the primitives without arguments. The data paths are tested from images (socketCases.py).
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <dirent.h>
#endif

#include "interpreterProxy.h"
#include "plugins/SocketPlugin/SocketPlugin.h"
#include "plugins/SocketPlugin/socketResolver.h"
#include "probeModules.h"

namespace proctest {
namespace {

oop nil() { return nilObj; }

oop bytes(const std::vector<uint8_t>& content) {
  oop b = newInstanceOf(world.byteArray, static_cast<sqInt>(content.size()));
  if (!content.empty()) std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(b + 4)), content.data(), content.size());
  return b;
}

std::vector<uint8_t> contentOf(oop b) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(b + 4));
  return std::vector<uint8_t>(p, p + slotOrByteCount(b));
}

oop loopback() { return bytes({127, 0, 0, 1}); }

template <typename Condition>
bool eventually(Condition condition, int milliseconds = 10000) {
  for (int waited = 0; waited < milliseconds; waited += 5) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

#ifndef _WIN32
int threadCount();
// The count once the threads of earlier tests (watchers, lookups) have ended: the main thread's.
int quietThreadCount() {
  eventually([] { return threadCount() == 1; }, 5000);
  return threadCount();
}

int threadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') n++;
    closedir(d);
  }
  return n;
}
#endif

class SocketModuleTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    ASSERT_EQ(1, socketSetInterpreter(getProxyTable()));
    ASSERT_EQ(1, socketInitialiseModule());
    resolverSemaphore = makeSemaphore();
    setExternalObjects({resolverSemaphore});
    startNetwork();
  }
  void TearDown() override {
    socketShutdownModule();
    EXPECT_TRUE(eventually([] { return socketRecordsFreed == socketRecordsMade; })) << "a record outlived its socket";
    ModuleTest::TearDown();
  }

  void startNetwork() { ASSERT_TRUE(callPrimitive(primitiveInitializeNetwork, nil(), {si(1)}).succeeded); }

  Outcome create(int type) {
    return callPrimitive(primitiveSocketCreate3Semaphores, nil(), {si(0), si(type), si(0), si(0), si(0), si(0), si(0)});
  }
  oop newSocket(int type = 0) {
    Outcome o = create(type);
    EXPECT_TRUE(o.succeeded);
    return o.succeeded ? o.answer : nilObj;
  }
  bool statusOf(oop handle, sqInt* state) {
    Outcome o = callPrimitive(primitiveSocketConnectionStatus, nil(), {handle});
    if (o.succeeded) *state = fmt::unboxSmallInt(o.answer);
    return o.succeeded;
  }
  bool accepted(oop handle) {
    sqInt state;
    return statusOf(handle, &state);
  }
  void destroy(oop handle) { EXPECT_TRUE(callPrimitive(primitiveSocketDestroy, nil(), {handle}).succeeded); }

  oop resolverSemaphore = 0;
};

TEST_F(SocketModuleTest, ForgedAndStaleHandlesAreRefused) {
  oop good = newSocket();
  ASSERT_TRUE(accepted(good));
  std::vector<uint8_t> h = contentOf(good);
  std::vector<std::vector<uint8_t>> forged = {
    std::vector<uint8_t>(h.begin(), h.begin() + 11),  // too short
    [&] { auto v = h; v.push_back(0); return v; }(),  // too long
    std::vector<uint8_t>(12, 0),                      // zeroed
    [&] { auto v = h; v[0] ^= 1; return v; }(),       // another session
    [&] { auto v = h; v[8] ^= 0x40; return v; }(),    // another serial
    {0x13, 0x37, 0xca, 0xfe, 0, 0, 0, 0, 0x10, 0x20, 0x30, 0x40},
  };
  for (size_t i = 0; i < forged.size(); i++) EXPECT_FALSE(accepted(bytes(forged[i]))) << "forged handle " << i;
  // The type word is the image's to read, never a pointer: changing it changes nothing.
  auto retyped = h;
  retyped[4] = 1;
  EXPECT_TRUE(accepted(bytes(retyped)));
  // A word object of 12 bytes is no handle either.
  oop words = newInstanceOf(world.wordArray, 3);
  std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(words + 4)), h.data(), 12);
  EXPECT_FALSE(accepted(words));
}

TEST_F(SocketModuleTest, ACopyMadeBeforeDestroyNamesNoLaterSocket) {
  oop first = newSocket();
  std::vector<uint8_t> copy = contentOf(first);
  destroy(first);
  EXPECT_FALSE(accepted(first));
  EXPECT_FALSE(accepted(bytes(copy)));
  // However many sockets come after, the copy's serial is never given again.
  std::vector<oop> later;
  for (int i = 0; i < 20; i++) {
    later.push_back(newSocket(i % 2));
    EXPECT_FALSE(accepted(bytes(copy)));
    EXPECT_NE(contentOf(later.back()), copy);
  }
  for (oop s : later) destroy(s);
}

TEST_F(SocketModuleTest, EveryHandleIsRefusedAfterARestartAndSessionsNeverRepeat) {
  std::vector<std::vector<uint8_t>> handles;
  std::vector<int32_t> sessions;
  // Restarts within one tick of the clock would all get the same id from the clock alone.
  for (int round = 0; round < 10; round++) {
    oop s = newSocket(round % 2);
    handles.push_back(contentOf(s));
    sessions.push_back(networkSession);
    socketShutdownModule();
    startNetwork();
    for (size_t i = 0; i < handles.size(); i++) EXPECT_FALSE(accepted(bytes(handles[i]))) << "round " << round << " handle " << i;
  }
  for (size_t i = 0; i < sessions.size(); i++) {
    EXPECT_NE(0, sessions[i]);
    for (size_t j = i + 1; j < sessions.size(); j++) EXPECT_NE(sessions[i], sessions[j]);
  }
}

TEST_F(SocketModuleTest, ANetworkAlreadyStartedIsLeftAlone) {
  int32_t session = networkSession;
  oop s = newSocket();
  startNetwork();
  EXPECT_EQ(session, networkSession);
  EXPECT_TRUE(accepted(s));
  destroy(s);
}

TEST_F(SocketModuleTest, OnlyTheTwoSocketTypesAreMade) {
  for (int type : {-1, 2, 3, 100}) EXPECT_FALSE(create(type).succeeded) << type;
  socketShutdownModule();
  EXPECT_FALSE(create(0).succeeded) << "no socket before the network is started";
}

#ifndef _WIN32
TEST_F(SocketModuleTest, WatcherThreadsEndWithTheirSockets) {
  int baseline = quietThreadCount();
  uint32_t made = socketRecordsMade;
  for (int i = 0; i < 100; i++) {
    oop s = newSocket(i % 2);
    if (i % 3 == 0) {  // some of them busy in a wait when they go
      callPrimitive(primitiveSocketListenOnPortBacklog, nil(), {s, si(0), si(4)});
    }
    destroy(s);
  }
  EXPECT_EQ(made + 100, socketRecordsMade);
  EXPECT_TRUE(eventually([&] { return threadCount() == baseline; })) << threadCount() << " threads, " << baseline << " before";
  EXPECT_TRUE(eventually([] { return socketRecordsFreed == socketRecordsMade; }));
}

TEST_F(SocketModuleTest, NetworkShutdownEndsEveryWatcher) {
  int baseline = quietThreadCount();
  std::vector<oop> sockets;
  for (int i = 0; i < 10; i++) sockets.push_back(newSocket(i % 2));
  callPrimitive(primitiveSocketListenOnPort, nil(), {sockets[0], si(0)});
  callPrimitive(primitiveSocketConnectToPort, nil(), {sockets[2], loopback(), si(9)});
  EXPECT_EQ(baseline + 20, threadCount());
  socketShutdownModule();
  EXPECT_EQ(nullptr, liveSocketList);
  EXPECT_TRUE(eventually([&] { return threadCount() == baseline; })) << threadCount() << " threads, " << baseline << " before";
  for (oop s : sockets) EXPECT_FALSE(accepted(s));
}
#endif

// Watchers still leaving when the network stops would use it after it stopped, and a process that
// exits under them can take the host's loader down with it.
TEST_F(SocketModuleTest, NetworkShutdownWaitsForEveryWatcher) {
  std::vector<oop> sockets;
  for (int i = 0; i < 6; i++) sockets.push_back(newSocket(i % 2));
  callPrimitive(primitiveSocketListenOnPort, nil(), {sockets[0], si(0)});
  callPrimitive(primitiveSocketConnectToPort, nil(), {sockets[2], loopback(), si(9)});
  socketShutdownModule();
  EXPECT_EQ(socketRecordsMade, socketRecordsFreed.load());
}

// The probe "SecurityPlugin" refuses what probeSocketRefusals says; the module looks its hooks up
// when it is initialised and forgets them when the sandbox goes.
TEST_F(SocketModuleTest, TheSandboxsHooksRefuse) {
  ASSERT_EQ(1, unloadModule("SecurityPlugin"));  // the one linked in, which set-up's initialisation found
  internalModules = internalModulesWithoutSandbox();
  useModuleDirectory(ModuleDirectory::sandbox);
  ASSERT_NE(nullptr, loadFunctionFromModule(nullptr, "SecurityPlugin"));
  int* refusals = static_cast<int*>(probeSymbol("SecurityPlugin", "probeSocketRefusals"));
  int* disables = static_cast<int*>(probeSymbol("SecurityPlugin", "probeSocketDisables"));
  ASSERT_NE(nullptr, refusals);
  *refusals = 0;
  socketShutdownModule();
  socketInitialiseModule();
  startNetwork();
  oop tcp = newSocket(0);
  oop udp = newSocket(1);
  EXPECT_EQ(trueObj, callPrimitive(primitiveHasSocketAccess, si(5)).answer);

  *refusals = 2;  // connect
  EXPECT_FALSE(callPrimitive(primitiveSocketConnectToPort, nil(), {tcp, loopback(), si(9)}).succeeded);
  EXPECT_TRUE(callPrimitive(primitiveSocketListenOnPortBacklog, nil(), {udp, si(0), si(1)}).succeeded);
  *refusals = 4;  // listen, by every listen primitive
  EXPECT_FALSE(callPrimitive(primitiveSocketListenOnPort, nil(), {tcp, si(0)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveSocketListenOnPortBacklog, nil(), {tcp, si(0), si(2)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveSocketListenOnPortBacklogInterface, nil(), {tcp, si(0), si(2), loopback()}).succeeded);
  sqInt state = -1;
  EXPECT_TRUE(statusOf(tcp, &state));
  EXPECT_EQ(0, state) << "a refused listen changes nothing";
  *refusals = 1;  // create
  EXPECT_FALSE(create(0).succeeded);
  EXPECT_FALSE(create(1).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveSocketCreate, nil(), {si(0), si(0), si(0), si(0), si(0)}).succeeded);
  *refusals = 8;  // access
  Outcome has = callPrimitive(primitiveHasSocketAccess, si(5));
  EXPECT_TRUE(has.succeeded);
  EXPECT_EQ(falseObj, has.answer);

  // Disabling answers the receiver and leaves it where it was (callPrimitive checks the stack).
  *refusals = 0;
  Outcome disabled = callPrimitive(primitiveDisableSocketAccess, si(5));
  EXPECT_TRUE(disabled.succeeded);
  EXPECT_EQ(si(5), disabled.answer);
  EXPECT_EQ(1, *disables);
  EXPECT_EQ(falseObj, callPrimitive(primitiveHasSocketAccess, si(5)).answer);

  // Once the sandbox is gone, everything is allowed again.
  ASSERT_EQ(1, unloadModule("SecurityPlugin"));
  socketModuleUnloaded("SecurityPlugin");
  EXPECT_EQ(trueObj, callPrimitive(primitiveHasSocketAccess, si(5)).answer);
  EXPECT_TRUE(create(0).succeeded);
}

TEST_F(SocketModuleTest, ArgumentCountsOtherThanTheTablesFail) {
  oop s = newSocket();
  EXPECT_FALSE(callPrimitive(primitiveSocketConnectionStatus, nil(), {s, si(1)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveHasSocketAccess, nil(), {si(1)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveSocketListenWithOrWithoutBacklog, nil(), {s}).succeeded);
  EXPECT_TRUE(callPrimitive(primitiveSocketListenWithOrWithoutBacklog, nil(), {s, si(0), si(3)}).succeeded);
  destroy(s);
}

// ---- the resolver ----------------------------------------------------------------------------------

sqInt resolverStatus() { return fmt::unboxSmallInt(callPrimitive(primitiveResolverStatus, nilObj).answer); }

std::string lookupName() {
  oop s = callPrimitive(primitiveResolverAddressLookupResult, nilObj).answer;
  return std::string(reinterpret_cast<const char*>(static_cast<uintptr_t>(s + 4)), slotOrByteCount(s));
}

TEST_F(SocketModuleTest, ARepeatedLookupByItsOfficialNameStartsNoThread) {
  sqInt signalsBefore = pendingExternalSignals();
  ASSERT_TRUE(callPrimitive(primitiveResolverStartNameLookup, nil(), {makeString("localhost")}).succeeded);
  // The thread signals just after it publishes its result.
  ASSERT_TRUE(eventually([&] { return resolverStatus() == 1 && pendingExternalSignals() == signalsBefore + 1; }));
  std::string official = lookupName();
  ASSERT_FALSE(official.empty());
  uint32_t threads = resolverThreadsStarted;
  signalsBefore = pendingExternalSignals();
  ASSERT_TRUE(callPrimitive(primitiveResolverStartNameLookup, nil(), {makeString(official)}).succeeded);
  EXPECT_EQ(threads, resolverThreadsStarted);
  EXPECT_EQ(1, resolverStatus());
  EXPECT_EQ(signalsBefore + 1, pendingExternalSignals()) << "the answer is there at once";
  // Another spelling is another lookup.
  ASSERT_TRUE(callPrimitive(primitiveResolverStartNameLookup, nil(), {makeString("127.0.0.1")}).succeeded);
  EXPECT_EQ(threads + 1, resolverThreadsStarted);
  EXPECT_TRUE(eventually([] { return resolverStatus() != 2; }));
}

std::vector<uint8_t> lookupAddress() { return contentOf(callPrimitive(primitiveResolverNameLookupResult, nilObj).answer); }

// Lookups held back until the test lets them go.
std::atomic<bool> lookupsMayGo{true};
void holdLookup() {
  while (!lookupsMayGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(SocketModuleTest, AnAbortedLookupsResultIsDropped) {
  ASSERT_TRUE(callPrimitive(primitiveResolverStartNameLookup, nil(), {makeString("127.0.0.2")}).succeeded);
  ASSERT_TRUE(eventually([] { return resolverStatus() == 1; }));
  lookupsMayGo = false;
  resolverLookupHook = holdLookup;
  ASSERT_TRUE(callPrimitive(primitiveResolverStartNameLookup, nil(), {makeString("127.0.0.3")}).succeeded);
  EXPECT_EQ(2, resolverStatus());
  ASSERT_TRUE(callPrimitive(primitiveResolverAbortLookup, nil()).succeeded);
  EXPECT_EQ(1, resolverStatus());
  EXPECT_EQ("", lookupName());
  // A new lookup may start at once; the abandoned one, let go afterwards, changes nothing.
  ASSERT_TRUE(callPrimitive(primitiveResolverStartNameLookup, nil(), {makeString("127.0.0.4")}).succeeded);
  lookupsMayGo = true;
  ASSERT_TRUE(eventually([] { return resolverStatus() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  resolverLookupHook = nullptr;
  EXPECT_EQ(std::vector<uint8_t>({127, 0, 0, 4}), lookupAddress());
  EXPECT_EQ("127.0.0.4", lookupName());
}

TEST_F(SocketModuleTest, ANameLongerThan256BytesIsNotResolvedByItsStart) {
  ASSERT_TRUE(callPrimitive(primitiveResolverStartNameLookup, nil(), {makeString("127.0.0.5")}).succeeded);
  ASSERT_TRUE(eventually([] { return resolverStatus() == 1; }));
  uint32_t threads = resolverThreadsStarted;
  std::string name = "127.0.0.6" + std::string(250, ' ');  // its first 256 bytes would resolve
  ASSERT_TRUE(callPrimitive(primitiveResolverStartNameLookup, nil(), {makeString(name)}).succeeded);
  EXPECT_EQ(threads, resolverThreadsStarted);
  EXPECT_EQ(3, resolverStatus());
  EXPECT_NE(0, fmt::unboxSmallInt(callPrimitive(primitiveResolverError, nil()).answer));
  EXPECT_EQ(std::vector<uint8_t>({127, 0, 0, 5}), lookupAddress());
}

TEST_F(SocketModuleTest, StatusIsZeroUntilTheNetworkStarts) {
  socketShutdownModule();
  ASSERT_TRUE(callPrimitive(primitiveResolverStartNameLookup, nil(), {makeString("127.0.0.7")}).succeeded);
  EXPECT_EQ(0, resolverStatus());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(0, resolverStatus());
  startNetwork();
  // Done by now, whether the host could look a name up before its network was started or not.
  EXPECT_TRUE(eventually([] { sqInt s = resolverStatus(); return s == 1 || s == 3; }));
}

}  // namespace
}  // namespace proctest
