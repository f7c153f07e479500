// The compiler hooks as a module sees them: the probe module fills the table through proxy slot 85
// with hooks that count their calls and keep their last arguments, and each case switches them on
// (slot 86) around one event, then checks which hooks ran, with what, and what the core left to
// them.
#include <cstdio>
#include <map>
#include <string>

#include "compilerHooks.h"
#include "imageFile.h"
#include "probeModules.h"
#include "systemPrimitives.h"

namespace proctest {
namespace {

class CompilerHooksTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    resetCompilerHooks();
    auto install = reinterpret_cast<void (*)(void)>(loadFunctionFromModule("probeInstallCountingHooks", "PemraxProbe"));
    ASSERT_NE(install, nullptr);
    install();
    calls = static_cast<int*>(probeSymbol("PemraxProbe", "probeHookCalls"));
    arguments = static_cast<sqInt(*)[2]>(probeSymbol("PemraxProbe", "probeHookArguments"));
    setActive = reinterpret_cast<sqInt (*)(sqInt)>(loadFunctionFromModule("probeSetHooksActive", "PemraxProbe"));
    ASSERT_NE(calls, nullptr);
    ASSERT_NE(setActive, nullptr);
  }
  void TearDown() override {
    resetCompilerHooks();
    ModuleTest::TearDown();
  }
  // The hooks on around one event; the counts from before are cleared.
  template <typename F>
  void around(F event) {
    for (int k = 0; k <= compilerHookCount; k++) calls[k] = 0;
    EXPECT_EQ(setActive(1), 0);
    event();
    EXPECT_EQ(setActive(0), 1);
  }
  // The hooks that ran, as {k: count}.
  std::map<int, int> ran() const {
    std::map<int, int> m;
    for (int k = 1; k <= compilerHookCount; k++)
      if (calls[k]) m[k] = calls[k];
    return m;
  }
  int* calls = nullptr;
  sqInt (*arguments)[2] = nullptr;
  sqInt (*setActive)(sqInt) = nullptr;
};

TEST_F(CompilerHooksTest, TheTableHasEntryKAtOffset4K) {
  auto* table = static_cast<char*>(compilerHookTable());
  EXPECT_EQ(reinterpret_cast<char*>(&compilerHooks[1]) - table, 4);
  EXPECT_EQ(reinterpret_cast<char*>(&compilerHooks[14]) - table, 56);
  for (int k : {10, 11, 12, 13}) EXPECT_EQ(compilerHooks[k], reinterpret_cast<CompilerHook>(unsetHookTrap)) << k;
  for (int k : {1, 5, 7, 8, 9}) EXPECT_NE(compilerHooks[k], reinterpret_cast<CompilerHook>(unsetHookTrap)) << k;
  EXPECT_EQ(compilerHooksActive, 0);
}

TEST_F(CompilerHooksTest, AMethodEnteringTheCache) {
  foundMethod = slot(activeContext, fmt::ctxMethod);
  currentSelector = world.object;
  lookupClass = world.object;
  currentPrimitive = 0;
  around([] { cacheFoundMethod(); });
  EXPECT_EQ(ran(), (std::map<int, int>{{1, 1}}));
  flushMethodCache();
}

TEST_F(CompilerHooksTest, TheCacheFlushes) {
  around([] { EXPECT_TRUE(callPrimitive(primitiveFlushMethodCache, nilObj).succeeded); });
  EXPECT_EQ(ran(), (std::map<int, int>{{2, 1}}));
  EXPECT_EQ(arguments[2][0], 0);
  oop compiledMethod = slot(activeContext, fmt::ctxMethod);
  around([=] { EXPECT_TRUE(callPrimitive(primitiveFlushCacheOfMethod, compiledMethod).succeeded); });
  EXPECT_EQ(ran(), (std::map<int, int>{{2, 1}}));
  EXPECT_EQ(static_cast<oop>(arguments[2][0]), compiledMethod);
}

// A young collection that compacts: the pre- and post-collection hooks, the mark hook and the
// pointer-update hook with the range; the core neither stores the stack pointer into the active
// context nor records it as a root.
TEST_F(CompilerHooksTest, AYoungCollection) {
  constexpr usqInt holderSlot = 55;  // a special object no part of the machine reads
  oop keep = newInstanceOf(world.array, 1);
  storePointer(holderSlot, specialObjectsOop, keep);
  newInstanceOf(world.array, 30);  // garbage below the survivor
  oop survivor = newInstanceOf(world.array, 2);
  storePointer(0, specialObjectAt(holderSlot), survivor);
  storePointerUnchecked(fmt::ctxStackPointer, activeContext, si(5));
  emptyRootTable();
  rememberIfOld(specialObjectsOop);
  around([] { incrementalGarbageCollect(); });
  EXPECT_EQ(ran(), (std::map<int, int>{{3, 1}, {4, 1}, {5, 1}, {9, 1}}));
  EXPECT_EQ(arguments[3][0], 0);
  EXPECT_LE(static_cast<usqInt>(arguments[4][0]), survivor);
  EXPECT_GT(static_cast<usqInt>(arguments[4][1]), static_cast<usqInt>(arguments[4][0]));
  EXPECT_EQ(slot(activeContext, fmt::ctxStackPointer), si(5)) << "the stack pointer was stored";
  EXPECT_FALSE(longAt(activeContext) & fmt::rootBit) << "the active context was recorded";
  EXPECT_LT(slot(specialObjectAt(holderSlot), 0), survivor) << "the survivor moved down over the garbage";
  // Without the hooks the core does both.
  incrementalGarbageCollect();
  EXPECT_NE(slot(activeContext, fmt::ctxStackPointer), si(5));
  EXPECT_TRUE(longAt(activeContext) & fmt::rootBit);
}

TEST_F(CompilerHooksTest, AFullCollection) {
  // A compiler would trace the active context in hook 9 and map it in hook 4; here the running
  // process holds it while the hooks are on, and the registers are loaded from it afterwards.
  storePointer(fmt::procSuspendedContext, world.mainProcess, activeContext);
  around([] { fullGarbageCollect(); });
  EXPECT_EQ(ran()[3], 1);
  EXPECT_EQ(arguments[3][0], 1);
  EXPECT_EQ(ran()[9], 1);
  EXPECT_EQ(ran()[5], 1);
  oop process = activeProcess();
  loadContextRegisters(slot(process, fmt::procSuspendedContext));
  storePointerUnchecked(fmt::procSuspendedContext, process, nilObj);
}

// The core neither saves the left process's context nor loads the other one's.
TEST_F(CompilerHooksTest, AProcessSwitch) {
  oop other = makeProcess(5);
  oop contextBefore = activeContext, otherContext = slot(other, fmt::procSuspendedContext);
  oop main = world.mainProcess;
  around([=] { switchToProcess(other); });
  EXPECT_EQ(ran(), (std::map<int, int>{{6, 1}}));
  EXPECT_EQ(static_cast<oop>(arguments[6][0]), main);
  EXPECT_EQ(static_cast<oop>(arguments[6][1]), other);
  EXPECT_EQ(activeProcess(), other);
  EXPECT_EQ(activeContext, contextBefore);
  EXPECT_EQ(slot(main, fmt::procSuspendedContext), nilObj);
  EXPECT_EQ(slot(other, fmt::procSuspendedContext), otherContext);
  storePointer(fmt::schedActiveProcess, fetchPointer(fmt::assocValue, specialObjectAt(fmt::soSchedulerAssociation)), main);
}

// The Message is built, but its argument Array is left to the hook.
TEST_F(CompilerHooksTest, ALookupFailure) {
  oop messageClass = makeClass(world.object, 3, fmt::formatFixed, 0, "Message");
  storePointer(fmt::soClassMessage, specialObjectsOop, messageClass);
  for (bool hooks : {true, false}) {
    SCOPED_TRACE(hooks ? "hooks on" : "hooks off");
    push(nilObj);
    push(si(11));
    push(si(22));
    argumentCount = 2;
    currentSelector = world.object;
    auto build = [] { packMessageForLookupFailure(classOfOop(nilObj)); };
    if (hooks) around(build);
    else build();
    oop message = stackTop(), array = slot(message, fmt::msgArguments);
    EXPECT_EQ(argumentCount, 1);
    EXPECT_EQ(classOfOop(message), messageClass);
    EXPECT_EQ(slot(array, 0), hooks ? nilObj : si(11));
    EXPECT_EQ(slot(array, 1), hooks ? nilObj : si(22));
    if (hooks) {
      EXPECT_EQ(ran(), (std::map<int, int>{{14, 1}}));
      EXPECT_EQ(static_cast<oop>(arguments[14][0]), message);
      EXPECT_EQ(static_cast<oop>(arguments[14][1]), array);
    }
    pop(2);
  }
}

// Before the snapshot is written and at its very end; the collections inside it call their hooks.
TEST_F(CompilerHooksTest, ASnapshot) {
  std::string path = testing::TempDir() + "compilerHooksSnapshot.image";
  ioSetImageName(path.c_str(), static_cast<sqInt>(path.size()));
  fullGarbageCollect();  // nothing is left to move: the snapshot's collections move nothing
  push(nilObj);          // the snapshot primitive's receiver
  primitiveSuccess = 1;
  around([] { saveImageSnapshot(1); });
  EXPECT_EQ(ran()[7], 1);
  EXPECT_EQ(ran()[8], 1);
  EXPECT_EQ(ran()[3], 2) << "a young and a full collection";
  EXPECT_EQ(ran().count(4), 0u) << "nothing moved";
  EXPECT_EQ(stackTop(), falseObj);
  pop(1);
  std::remove(path.c_str());
  useModuleDirectory(ModuleDirectory::probes);  // the image name says where the probes are
}

}  // namespace
}  // namespace proctest
