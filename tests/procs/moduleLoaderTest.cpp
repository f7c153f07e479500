// Named primitives and the module loader with the probe libraries: resolution and caching, the
// refusals of the loader, unloading, the compatibility tables and the listing primitives.
#include <cstring>
#include <string>
#ifndef _WIN32
#include <dlfcn.h>
#endif

#include "interpreterProxy.h"
#include "probeModules.h"
#include "sends.h"
#include "systemPrimitives.h"

namespace proctest {
namespace {

using ModuleLoaderTest = ModuleTest;

// Slot 3 of the literal holds the state of the lookup: 0 for not looked up yet, -1 for looked up
// and failed, and from 1 upwards the function's index in externalPrimitiveTable.
sqInt literalIndexOf(oop method) { return fetchInteger(3, externalCallLiteralOf(method)); }

// Copies the bytes behind the 4-byte header, with the length taken from the object, so no
// terminator is needed and the result stays valid if the heap object moves.
std::string stringOf(oop s) {
  return std::string(reinterpret_cast<const char*>(static_cast<uintptr_t>(s + 4)), slotOrByteCount(s));
}

// Whether the library file of that name is mapped in the process (native only).
bool libraryIsMapped(const char* name) {
#ifdef _WIN32
  (void)name;
  // With this answer the checks that a library is not mapped pass on Windows without testing
  // anything.
  return false;
#else
  std::string path = std::string(PEMRAX_PROBE_MODULE_DIR) + "/" + name + ".so";
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so asking does not
  // load it. A handle obtained this way counts as one more reference, which the dlclose below
  // gives back; without that the library would stay mapped after the loader frees it.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
#endif
}

TEST_F(ModuleLoaderTest, TheFirstCallResolvesAndTheNextOnesUseTheCache) {
  oop m = makeNamedPrimitiveMethod("PemraxProbe", "primitiveAnswerSeven");
  Outcome first = callNamed(m, si(1));
  ASSERT_TRUE(first.succeeded);
  EXPECT_EQ(si(7), first.answer);
  sqInt index = literalIndexOf(m);
  ASSERT_GE(index, 1);
  ASSERT_LE(index, externalPrimitiveTableSize);
  EXPECT_NE(nullptr, externalPrimitiveTable[index]);
  // The first call also rebinds the send's method cache line: its primitive number becomes 1000
  // plus the table index, so index 1 gives 1001, and its function is the resolved one.
  MethodCacheEntry* entry = probeMethodCache(callSelector(), classOfOop(si(1)));
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(1000 + index, entry->primitiveIndex);
  EXPECT_EQ(reinterpret_cast<PrimitiveFunction>(externalPrimitiveTable[index]), entry->function);
  // With the names spoiled, the second call can only succeed without looking anything up.
  storePointer(1, externalCallLiteralOf(m), makeString("noSuchFunction"));
  Outcome second = callNamed(m, si(1));
  EXPECT_TRUE(second.succeeded);
  EXPECT_EQ(si(7), second.answer);
  EXPECT_EQ(index, literalIndexOf(m));
}

// Run by primitive 188 or 189, a named method is not the method of the current send's cache
// line; binding that line to the named function would make the next send skip its own method.
TEST_F(ModuleLoaderTest, OnlyTheCacheLineOfTheRunningMethodIsRebound) {
  oop sender = makeNamedPrimitiveMethod("x", "y");  // stands for the method the send found
  // The header makes this a method with primitive 188. The external objects Array then keeps it
  // reachable, and the check in the loop reads it back from there, which also holds if the method
  // has moved.
  storePointerUnchecked(0, sender, si(static_cast<sqInt>(fmt::methodHeaderValue(188, 1, false, 2, 2))));
  setExternalObjects({sender});
  currentSelector = callSelector();
  lookupClass = classOfOop(si(1));
  foundMethod = sender;
  currentPrimitive = 188;
  // Fills the cache line from the four globals set above, as a real send would after finding the
  // method. This is the line that has to survive the loop.
  cacheFoundMethod();
  // One function that resolves and one that does not, since both outcomes rebind a line: success
  // to 1000 plus the index, failure to 0. Here the line has to keep 188 in both cases.
  for (const char* function : {"primitiveAnswerSeven", "noSuchFunction"}) {
    oop run = makeNamedPrimitiveMethod("PemraxProbe", function);
    // The globals now describe the named method while the cache line for the same selector and
    // class still holds the sender. That mismatch is what the primitive has to notice before it
    // rebinds anything.
    foundMethod = run;
    currentPrimitive = 117;
    callPrimitive(primitiveNamedExternalCall, si(1));
    MethodCacheEntry* entry = probeMethodCache(callSelector(), classOfOop(si(1)));
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(slot(specialObjectAt(fmt::soExternalObjectsArray), 0), entry->method);
    EXPECT_EQ(188, entry->primitiveIndex) << function;
    EXPECT_EQ(primitiveTable[188], entry->function);
  }
}

TEST_F(ModuleLoaderTest, AMissingModuleFailsOnceAndRunsTheBodyFromThenOn) {
  oop m = makeNamedPrimitiveMethod("NoSuchModule", "primitiveAnswerSeven");
  EXPECT_FALSE(callNamed(m, si(1)).succeeded);
  // The failure is recorded in the literal, so later calls do not search for the module again.
  EXPECT_EQ(-1, literalIndexOf(m));
  MethodCacheEntry* entry = probeMethodCache(callSelector(), classOfOop(si(1)));
  ASSERT_NE(nullptr, entry);
  // Primitive number 0 in the cache line makes the next send go straight to the method's body.
  EXPECT_EQ(0, entry->primitiveIndex);
  EXPECT_TRUE(entry->frame == cachedFrameOfMethod(m, 0)) << "a cached send reads what it runs from the frame";
  EXPECT_EQ(nullptr, loadedModuleNameAt(1));
}

// A named primitive reaches primitives only: the loader's entry points, the hooks and services
// that C callers pass pointers to, and variables fail without being called (and without loading
// their library, whose entry points would otherwise run with what lies on the C stack).
TEST_F(ModuleLoaderTest, ANamedPrimitiveReachesOnlyFunctionsThatArePrimitives) {
  struct Case {
    const char* module;
    const char* function;
  };
  // Each row names something that exists or looks like an export but is not a primitive. A row
  // that got through would be called with no arguments of the kind it expects.
  const Case refused[] = {
      {"PemraxProbe", "setInterpreter"}, {"PemraxProbe", "initialiseModule"},
      {"PemraxProbe", "shutdownModule"}, {"PemraxProbe", "getModuleName"},
      {"PemraxProbe", "moduleUnloaded"}, {"PemraxProbe", "probeShutdownAnswer"},  // a variable
      {"", "moduleUnloaded"},            {"", "printf"},
      {nullptr, "signalSemaphoreFromThread"}, {"SecurityPlugin", "secCanWriteImage"},
      {"FilePlugin", "setMacFileTypeAndCreator"}, {"FilePlugin", "fileOpenRecord"},
      {"SurfacePlugin", "ioShowSurface"}, {"SocketPlugin", "setInterpreter"},
      {"PemraxProbe", ""},                {"PemraxProbe", "_setInterpreter"},
  };
  for (const Case& c : refused) {
    oop m = makeNamedPrimitiveMethod(c.module, c.function);
    EXPECT_FALSE(callNamed(m, si(1)).succeeded) << c.module << " " << c.function;
    // The refusal is remembered like a failed lookup, so a repeated call does not search again.
    EXPECT_EQ(-1, literalIndexOf(m)) << c.function;
  }
  EXPECT_EQ(nullptr, loadedModuleNameAt(1)) << "no module was loaded for them";
  EXPECT_FALSE(libraryIsMapped("PemraxProbe"));
  // The counterpart, functions that do count as primitives. The result of callNamed is ignored
  // because they may well fail on this receiver; an index of 1 or more is enough to show that the
  // lookup accepted them.
  const Case called[] = {{"PemraxProbe", "primitiveAnswerSeven"}, {"", "win32DebugPrintSocketState"},
                         {"LargeIntegers", "primDigitCompare"}, {"LargeIntegers", "_primDigitBitShift"}};
  for (const Case& c : called) {
    oop m = makeNamedPrimitiveMethod(c.module, c.function);
    callNamed(m, si(1));
    EXPECT_GE(literalIndexOf(m), 1) << c.function << " was found";
  }
}

TEST_F(ModuleLoaderTest, LiteralsOfTheWrongShapeFailWithoutBeingTouched) {
  // Each make function builds a method with one defect in its first literal. The lambdas capture
  // nothing, so they convert to plain function pointers.
  struct Case {
    const char* what;
    oop (*make)();
  };
  const Case cases[] = {
      {"three slots", [] {
         oop m = makeNamedPrimitiveMethod("PemraxProbe", "primitiveAnswerSeven");
         // A well-formed literal has slots 0 to 3. With three slots there is no slot 3, and
         // reading or writing the index would reach past the object.
         oop a = newInstanceOf(world.array, 3);
         storePointer(1, m, a);
         return m;
       }},
      {"index not a SmallInteger", [] {
         oop m = makeNamedPrimitiveMethod("PemraxProbe", "primitiveAnswerSeven");
         storePointer(3, externalCallLiteralOf(m), nilObj);
         return m;
       }},
      {"no Array", [] {
         oop m = makeNamedPrimitiveMethod("PemraxProbe", "primitiveAnswerSeven");
         // A byte object where the Array belongs: read as slots, its characters would be taken for
         // object references.
         storePointer(1, m, makeString("abcd"));
         return m;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    oop m = c.make();
    oop literal = externalCallLiteralOf(m);
    std::vector<oop> before;
    // Remembers the slots to show that the failing call writes none of them, not even a -1 as
    // index. A byte object is skipped, so for the String case the refusal alone is checked.
    for (usqInt i = 0; i < slotCount(literal) && isPointersObject(literal); i++) before.push_back(slot(literal, i));
    EXPECT_FALSE(callNamed(m, si(1)).succeeded);
    for (usqInt i = 0; i < before.size(); i++) EXPECT_EQ(before[i], slot(literal, i));
  }
  // A method without literals.
  oop bare = newInstanceOf(world.compiledMethodClass, 4 + 1);
  // The header declares no literals, and behind it the object has a single byte, so there is no
  // first literal to fetch.
  storePointerUnchecked(0, bare, si(static_cast<sqInt>(fmt::methodHeaderValue(117, 0, false, 0, 0))));
  EXPECT_FALSE(callNamed(bare, si(1)).succeeded);
}

TEST_F(ModuleLoaderTest, NamesThatAreNoStringsFailAndAreTriedAgain) {
  oop m = makeNamedPrimitiveMethod("PemraxProbe", "primitiveAnswerSeven");
  storePointer(0, externalCallLiteralOf(m), si(5));
  EXPECT_FALSE(callNamed(m, si(1)).succeeded);
  EXPECT_EQ(0, literalIndexOf(m));  // not -1: nothing was looked up
  // Because the index stayed 0 and did not become -1, repairing the name is enough for the next
  // call to succeed.
  storePointer(0, externalCallLiteralOf(m), makeString("PemraxProbe"));
  EXPECT_TRUE(callNamed(m, si(1)).succeeded);
}

// An image may come with indices whose table entries are empty in this run.
TEST_F(ModuleLoaderTest, AnIndexWithAnEmptyEntryIsLookedUpAgain) {
  oop m = makeNamedPrimitiveMethod("PemraxProbe", "primitiveAnswerSeven");
  // 17 is within the table's range, but nothing has been registered there in this test. The call
  // has to check the entry before jumping to it, and then replace the stale index.
  storePointer(3, externalCallLiteralOf(m), si(17));
  Outcome o = callNamed(m, si(1));
  EXPECT_TRUE(o.succeeded);
  EXPECT_EQ(si(7), o.answer);
  EXPECT_GE(literalIndexOf(m), 1);
  EXPECT_NE(nullptr, externalPrimitiveTable[literalIndexOf(m)]);
}

TEST_F(ModuleLoaderTest, AFunctionAlreadyInTheTableKeepsItsEntry) {
  int a, b;
  // The table compares addresses, so two local variables serve as two distinct functions. They are
  // never called.
  sqInt first = registerExternalPrimitive(&a);
  EXPECT_EQ(first, registerExternalPrimitive(&a));
  EXPECT_NE(first, registerExternalPrimitive(&b));
  // Takes the two fake entries out again, so that the count at the end covers what the loop
  // registered and nothing else.
  forgetExternalPrimitives();
  // 4,097 methods naming one function share one entry, and all of them run.
  sqInt index = 0;
  // One round more than the table has entries: if each method took an entry of its own, the last
  // one would find the table full and its index would differ from the first.
  for (int i = 0; i < externalPrimitiveTableSize + 1; i++) {
    oop m = makeNamedPrimitiveMethod("PemraxProbe", "primitiveAnswerSeven");
    Outcome o = callNamed(m, si(i));
    ASSERT_TRUE(o.succeeded) << i;
    ASSERT_EQ(si(7), o.answer);
    if (i == 0) index = literalIndexOf(m);
    ASSERT_EQ(index, literalIndexOf(m)) << i;
  }
  sqInt used = 0;
  for (sqInt i = 1; i <= externalPrimitiveTableSize; i++) used += externalPrimitiveTable[i] != nullptr;
  EXPECT_EQ(1, used);
}

TEST_F(ModuleLoaderTest, WithTheTableFullANewPrimitiveStillRunsAndIsLookedUpEachTime) {
  static char distinct[externalPrimitiveTableSize];
  // Fills the table with distinct addresses, which are handed out in order: the first call answers
  // 1, the last externalPrimitiveTableSize. No entry is left for the real primitive.
  for (sqInt i = 0; i < externalPrimitiveTableSize; i++) ASSERT_EQ(i + 1, registerExternalPrimitive(&distinct[i]));
  oop m = makeNamedPrimitiveMethod("PemraxProbe", "primitiveAnswerSeven");
  for (int call = 0; call < 2; call++) {
    // Without the flush the second round could be answered from the method cache, and would not
    // show that the lookup works again.
    flushMethodCache();
    Outcome o = callNamed(m, si(1));
    EXPECT_TRUE(o.succeeded);
    EXPECT_EQ(si(7), o.answer);
    // With no table entry to refer to, the literal keeps 0. A -1 would wrongly mark the function
    // as missing and stop later calls from finding it.
    EXPECT_EQ(0, literalIndexOf(m));
  }
}

// A library loaded for its handle alone is initialised before the first primitive of it runs.
TEST_F(ModuleLoaderTest, ALibraryLoadedWithoutInitialisationIsInitialisedBeforeItsPrimitivesRun) {
  // 11 is the length of the name. This way of loading gives a library handle but calls neither
  // setInterpreter nor initialiseModule, as the two zero counts below show.
  ASSERT_NE(nullptr, proxyLoadModuleCounted("PemraxProbe", 11));
  auto* initialised = static_cast<int*>(probeSymbol("PemraxProbe", "probeInitialiseCount"));
  auto* given = static_cast<int*>(probeSymbol("PemraxProbe", "probeSetInterpreterCount"));
  ASSERT_NE(nullptr, initialised);
  EXPECT_EQ(0, *initialised);
  EXPECT_EQ(0, *given);
  // Calling a named primitive of the library is what triggers both calls, once each and before the
  // primitive itself runs.
  Outcome o = callNamed(makeNamedPrimitiveMethod("PemraxProbe", "primitiveVersions"), si(1));
  ASSERT_TRUE(o.succeeded);
  EXPECT_EQ(1, *initialised);
  EXPECT_EQ(1, *given);
  EXPECT_EQ(si(7), slot(o.answer, 0));
  // Once initialised it is not initialised again.
  EXPECT_TRUE(callNamed(makeNamedPrimitiveMethod("PemraxProbe", "primitiveAnswerSeven"), si(1)).succeeded);
  EXPECT_EQ(1, *initialised);
}

TEST_F(ModuleLoaderTest, TheLoaderRefusesAModuleThatDoesNotInitialise) {
  struct Case {
    const char* module;
  };
  for (Case c : {Case{"PemraxProbeBadName"}, Case{"PemraxProbeRefuses"}}) {
    SCOPED_TRACE(c.module);
    oop m = makeNamedPrimitiveMethod(c.module, "primitiveAnswerSeven");
    EXPECT_FALSE(callNamed(m, si(1)).succeeded);
    EXPECT_EQ(-1, literalIndexOf(m));
    EXPECT_EQ(nullptr, loadedModuleNameAt(1));
    EXPECT_FALSE(libraryIsMapped(c.module)) << "the refused library is freed";
    // Without a function name the loader is asked for the module itself. The second attempt has to
    // run into the same refusal, not find a half-loaded module left by the first.
    EXPECT_EQ(nullptr, loadFunctionFromModule(nullptr, c.module));  // and refused again
  }
}

TEST_F(ModuleLoaderTest, AShutdownThatRefusesKeepsTheModule) {
  ASSERT_TRUE(callNamed(makeNamedPrimitiveMethod("PemraxProbeStays", "primitiveAnswerSeven"), si(1)).succeeded);
  oop name = makeString("PemraxProbeStays");
  // The library's shutdown function refuses at first, so the primitive fails and the module keeps
  // its place in the list.
  EXPECT_FALSE(callPrimitive(primitiveUnloadModule, si(0), {name}).succeeded);
  EXPECT_STREQ("PemraxProbeStays", loadedModuleNameAt(1));
  *static_cast<int*>(probeSymbol("PemraxProbeStays", "probeShutdownAnswer")) = 1;
  // The same call goes through once the library's answer has been set to 1. The module is then
  // gone from the list and its library is unmapped.
  Outcome o = callPrimitive(primitiveUnloadModule, si(0), {name});
  EXPECT_TRUE(o.succeeded);
  EXPECT_EQ(si(0), o.answer);
  EXPECT_EQ(nullptr, loadedModuleNameAt(1));
  EXPECT_FALSE(libraryIsMapped("PemraxProbeStays"));
}

// Builds an internal module with the same name as the PemraxTwin library. Everything is static
// because the loader keeps using the tables through the pointer after this function returns. A row
// of nulls ends the module's rows and a null pointer ends the list of modules.
const ModuleExportRow* const* withInternalTwin() {
  // Answers 3 where the library's function of the same name answers 2, which tells the two apart.
  // The pop covers the arguments and the receiver, so a call without arguments replaces one stack
  // entry.
  static const auto whoAmI = [] { popThenPush(argumentCount + 1, si(3)); };
  static void (*whoAmIFunction)() = whoAmI;
  // Accepts the proxy by answering 1.
  static const auto accept = [](PemraxProxy*) -> sqInt { return 1; };
  static sqInt (*acceptFunction)(PemraxProxy*) = accept;
  static const auto name = []() -> const char* { return "PemraxTwin (internal)"; };
  static const char* (*nameFunction)() = name;
  static const ModuleExportRow twin[] = {
      {"PemraxTwin", "setInterpreter", exportAddress(acceptFunction)},
      {"PemraxTwin", "getModuleName", exportAddress(nameFunction)},
      {"PemraxTwin", "primitiveWhoAmI", exportAddress(whoAmIFunction)},
      {nullptr, nullptr, nullptr},
  };
  // The core and host rows stay in the list, so lookups in them keep working while the twin is
  // installed.
  static const ModuleExportRow* const list[] = {coreExports, hostExports, twin, nullptr};
  return list;
}

TEST_F(ModuleLoaderTest, AnExternalLibraryReplacesTheInternalModuleOfItsName) {
  // Both modules can be found at this point, and the library wins.
  internalModules = withInternalTwin();
  Outcome external = callNamed(makeNamedPrimitiveMethod("PemraxTwin", "primitiveWhoAmI"), si(1));
  ASSERT_TRUE(external.succeeded);
  EXPECT_EQ(si(2), external.answer);
  // Unloading drops the library and the empty directory keeps it from being found again, which
  // leaves the internal rows to answer the next call.
  ASSERT_EQ(1, unloadModule("PemraxTwin"));
  useModuleDirectory(ModuleDirectory::empty);
  Outcome internal = callNamed(makeNamedPrimitiveMethod("PemraxTwin", "primitiveWhoAmI"), si(1));
  ASSERT_TRUE(internal.succeeded);
  EXPECT_EQ(si(3), internal.answer);
}

TEST_F(ModuleLoaderTest, UnloadingResetsEveryLiteralAndEmptiesTheCaches) {
  oop found = makeNamedPrimitiveMethod("PemraxProbe", "primitiveAnswerSeven");
  oop other = makeNamedPrimitiveMethod("PemraxTwin", "primitiveWhoAmI");
  oop missing = makeNamedPrimitiveMethod("PemraxProbe", "noSuchPrimitive");
  setExternalObjects({found, other, missing});  // reachable for the heap walk
  // These calls put the literals into the states that unloading has to undo: a valid index in a
  // module that goes, a valid index in one that stays, and a -1 for a function that was missing.
  ASSERT_TRUE(callNamed(found, si(1)).succeeded);
  ASSERT_TRUE(callNamed(other, si(2)).succeeded);
  ASSERT_FALSE(callNamed(missing, si(3)).succeeded);
  ASSERT_GT(literalIndexOf(found), 0);
  ASSERT_EQ(-1, literalIndexOf(missing));
  // A recognisable value in slot 2, to show that unloading resets this slot to 0 as well as the
  // index.
  storePointer(2, externalCallLiteralOf(found), si(99));
  setInterruptCheckCounter(777);
  ASSERT_TRUE(callPrimitive(primitiveUnloadModule, si(0), {makeString("PemraxProbe")}).succeeded);
  // The method of the module that stays is reset too, because the whole function table is emptied
  // and its old index would point at an empty entry.
  for (oop m : {found, other, missing}) {
    EXPECT_EQ(0, literalIndexOf(m));
    EXPECT_EQ(si(0), slot(externalCallLiteralOf(m), 2));
  }
  for (sqInt i = 1; i <= externalPrimitiveTableSize; i++) ASSERT_EQ(nullptr, externalPrimitiveTable[i]);
  EXPECT_EQ(nullptr, probeMethodCache(callSelector(), classOfOop(si(1))));
  // The counter was set to 777 above, so this value shows that unloading itself asked for an early
  // interrupt check.
  EXPECT_EQ(forcedPollCountdown, pollCountdownValue());
  EXPECT_STREQ("PemraxTwin", loadedModuleNameAt(1));
  // The module that stayed heard of the one that went.
  Outcome told = callNamed(makeNamedPrimitiveMethod("PemraxTwin", "primitiveLastUnloaded"), si(1));
  ASSERT_TRUE(told.succeeded);
  EXPECT_EQ("PemraxProbe", stringOf(told.answer));
}

TEST_F(ModuleLoaderTest, UnloadingWhatIsNotLoadedSucceedsAndTheCoreStays) {
  oop m = makeNamedPrimitiveMethod("PemraxProbe", "primitiveAnswerSeven");
  setExternalObjects({m});
  // A failed lookup is faked by hand. The reset at unloading gives such a method another chance,
  // for example after a library has been replaced.
  storePointer(3, externalCallLiteralOf(m), si(-1));
  EXPECT_TRUE(callPrimitive(primitiveUnloadModule, si(0), {makeString("NotLoaded")}).succeeded);
  EXPECT_EQ(0, literalIndexOf(m));  // the caches were flushed all the same
  EXPECT_FALSE(callPrimitive(primitiveUnloadModule, si(0), {makeString("")}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveUnloadModule, si(0), {si(3)}).succeeded);
}

TEST_F(ModuleLoaderTest, OldFunctionNamesWithoutAModuleReachTheirNewModule) {
  for (const char* module : {static_cast<const char*>(nullptr), ""}) {
    oop m = makeNamedPrimitiveMethod(module, "m23PrimitiveIsIdentity");
    // The name has no module with it, so it goes through the table of old function names and ends
    // in a function of another module, which answers 23.
    Outcome o = callNamed(m, si(1));
    ASSERT_TRUE(o.succeeded);
    EXPECT_EQ(si(23), o.answer);
  }
  // With a module named, the old name is not translated.
  EXPECT_FALSE(callNamed(makeNamedPrimitiveMethod("Matrix2x3Plugin", "m23PrimitiveIsIdentity"), si(1)).succeeded);
}

TEST_F(ModuleLoaderTest, AnOldPrimitiveNumberReachesItsModuleRowAndIsCached) {
  // The handler takes the primitive number from this global to pick its row, so it has to be set
  // before each call.
  currentPrimitive = 96;
  Outcome o = callPrimitive(primitiveObsoleteIndexed, si(1));
  ASSERT_TRUE(o.succeeded);
  EXPECT_EQ(si(96), o.answer);
  ASSERT_EQ(1, unloadModule("BitBltPlugin"));  // forgets the cached function with the module
  // With the library gone and not to be found again, a function pointer still remembered for 96
  // would be the sole way to succeed, and it would lead into unmapped code.
  useModuleDirectory(ModuleDirectory::empty);
  currentPrimitive = 96;
  EXPECT_FALSE(callPrimitive(primitiveObsoleteIndexed, si(1)).succeeded);
  currentPrimitive = 97;  // no module row
  EXPECT_FALSE(callPrimitive(primitiveObsoleteIndexed, si(1)).succeeded);
}

TEST_F(ModuleLoaderTest, TheObsoleteRowsAreInThePrimitiveTable) {
  const sqInt module[] = {96, 104, 147, 146, 548, 549, 150, 169, 170, 194, 176, 185, 200, 225, 234, 246, 238,
                          241, 521, 529, 540, 545, 550, 553};
  for (sqInt n : module) EXPECT_EQ(primitiveObsoleteIndexed, primitiveTable[n]) << n;
  // Counting over the whole table catches a row too many as well as a missing one, which the
  // sample above could not.
  sqInt rows = 0;
  for (sqInt n = 0; n < primitiveTableSize; n++) rows += primitiveTable[n] == primitiveObsoleteIndexed;
  EXPECT_EQ(100, rows);
  EXPECT_NE(primitiveObsoleteIndexed, primitiveTable[189]);
}

TEST_F(ModuleLoaderTest, TheFFIForwarderFindsItsFunctionAndForgetsAReplacedLibrary) {
  Outcome o = callPrimitive(primitiveFFICalloutForwarder, si(1));
  ASSERT_TRUE(o.succeeded);
  EXPECT_EQ(si(120), o.answer);
  ASSERT_EQ(1, unloadModule("PemraxFFIPrims"));
  useModuleDirectory(ModuleDirectory::empty);
  // The forwarder remembers the function it found. Unloading has to clear that, or this call would
  // jump into the freed library.
  EXPECT_FALSE(callPrimitive(primitiveFFICalloutForwarder, si(1)).succeeded);  // no stale call
}

TEST_F(ModuleLoaderTest, ListingTheBuiltInAndTheLoadedModules) {
  internalModules = withInternalTwin();
  // The numbering starts at 1 and counts neither the core rows nor the host rows, which come
  // before the twin in the list. The name is the text its getModuleName answers.
  Outcome builtIn = callPrimitive(primitiveBuiltinModuleName, si(0), {si(1)});
  ASSERT_TRUE(builtIn.succeeded);
  EXPECT_EQ("PemraxTwin (internal)", stringOf(builtIn.answer));
  EXPECT_EQ(world.string, classOfOop(builtIn.answer));
  // A number past the end answers nil, so a caller can count up until nil comes; 0 and a
  // non-integer fail instead.
  EXPECT_EQ(nilObj, callPrimitive(primitiveBuiltinModuleName, si(0), {si(2)}).answer);
  EXPECT_FALSE(callPrimitive(primitiveBuiltinModuleName, si(0), {si(0)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveBuiltinModuleName, si(0), {nilObj}).succeeded);

  ASSERT_TRUE(callNamed(makeNamedPrimitiveMethod("PemraxProbe", "primitiveAnswerSeven"), si(1)).succeeded);
  ASSERT_NE(nullptr, proxyLoadModuleCounted("PemraxProbeStays", 16));
  // The most recently loaded module comes first. This one was loaded for its handle alone and is
  // listed under its plain name, while the initialised PemraxProbe below shows the fuller text.
  EXPECT_EQ("PemraxProbeStays", stringOf(callPrimitive(primitiveLoadedModuleName, si(0), {si(1)}).answer));
  EXPECT_EQ("PemraxProbe 1 (test)", stringOf(callPrimitive(primitiveLoadedModuleName, si(0), {si(2)}).answer));
  EXPECT_EQ(nilObj, callPrimitive(primitiveLoadedModuleName, si(0), {si(3)}).answer);
}

TEST_F(ModuleLoaderTest, LookupsByName) {
  EXPECT_EQ(exportAddress(moduleUnloaded), loadFunctionFromModule("moduleUnloaded", nullptr));
  EXPECT_EQ(exportAddress(moduleUnloaded), loadFunctionFromModule("moduleUnloaded", ""));
  EXPECT_EQ(exportAddress(vmPrintf), loadFunctionFromModule("printf", ""));
  EXPECT_EQ(exportAddress(signalSemaphoreFromThread), loadFunctionFromModule("signalSemaphoreFromThread", ""));
  EXPECT_EQ(nullptr, loadFunctionFromModule("noSuchFunction", ""));
  // Without a function name the loader loads the module and answers 1 for success. This value is a
  // flag, not an address to call.
  EXPECT_EQ(reinterpret_cast<void*>(1), loadFunctionFromModule(nullptr, "PemraxProbe"));
  // The counted form reads exactly 20 characters, the length of primitiveAnswerSeven, and ignores
  // the XYZ behind them, so callers need no terminator.
  EXPECT_NE(nullptr, loadFunctionFromModuleCounted("primitiveAnswerSevenXYZ", 20, "PemraxProbe", 11));
  // A name of 256 characters is refused in each position: as function, as module, and as library
  // to load.
  std::string longName(256, 'a');
  EXPECT_EQ(nullptr, loadFunctionFromModuleCounted(longName.c_str(), 256, "PemraxProbe", 11));
  EXPECT_EQ(nullptr, loadFunctionFromModule("x", longName.c_str()));
  EXPECT_EQ(nullptr, proxyLoadModuleCounted(longName.c_str(), 256));
  EXPECT_EQ(nullptr, proxyFindSymbolCounted("primitiveAnswerSeven", 20, nullptr));
  void* library = proxyLoadModuleCounted("PemraxProbe", 11);
  EXPECT_NE(nullptr, proxyFindSymbolCounted("primitiveAnswerSeven", 20, library));
  // A module linked into the executable has no library handle to give.
  internalModules = withInternalTwin();
  // The empty directory makes sure that no library of the same name is found in place of the
  // internal module.
  useModuleDirectory(ModuleDirectory::empty);
  EXPECT_NE(nullptr, loadFunctionFromModule("primitiveWhoAmI", "PemraxTwin"));
  EXPECT_EQ(nullptr, proxyLoadModuleCounted("PemraxTwin", 10));
}

TEST_F(ModuleLoaderTest, LibraryNamesWithAPathNeedTheSandboxsFileAccess) {
  internalModules = internalModulesWithoutSandbox();
#ifdef _WIN32
  const char* viaSubdirectory = "sandbox\\..\\PemraxProbe";
#else
  const char* viaSubdirectory = "sandbox/../PemraxProbe";
#endif
  // No sandbox module: allowed.
  EXPECT_NE(nullptr, proxyLoadModuleCounted(viaSubdirectory, 22));
  // The module is known under the name it was loaded with, path included, so it is unloaded by
  // that name.
  ASSERT_EQ(1, unloadModule(viaSubdirectory));
  // A sandbox whose file access is off: refused, for paths and drive names alike.
  useModuleDirectory(ModuleDirectory::sandbox);
  // Both kinds of slash and the drive colon are tried on every platform, so the check does not
  // depend on the local path syntax.
  for (const char* name : {"../PemraxProbe", "..\\PemraxProbe", "C:PemraxProbe"}) {
    EXPECT_EQ(nullptr, proxyLoadModuleCounted(name, static_cast<sqInt>(std::strlen(name)))) << name;
  }
  EXPECT_EQ(0, moduleFileAccessAllowed());
}

// Primitive 121 renames the image only with exactly a String, and only when the sandbox allows:
// a missing sandbox allows, one that answers 0 refuses before the argument is looked at.
TEST_F(ModuleLoaderTest, RenamingTheImageAsksTheSandboxFirst) {
  internalModules = internalModulesWithoutSandbox();
  std::string before(imageName);
  // A subclass of String with the same byte format and a usable name of 13 characters: the refusal
  // below can come from its class alone.
  oop symbolClass = testworld::makeClass(world.string, 0, fmt::formatBytes, 0, "Symbol");
  oop symbol = newInstanceOf(symbolClass, 13);
  std::memcpy(reinterpret_cast<char*>(firstFixedFieldAddress(symbol)), "renamed.image", 13);
  EXPECT_FALSE(callPrimitive(primitiveImageFileName, nilObj, {symbol}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveImageFileName, nilObj, {si(3)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveImageFileName, nilObj, {makeString("a"), makeString("b")}).succeeded);
  EXPECT_EQ(before, imageName);
  useModuleDirectory(ModuleDirectory::sandbox);  // the image's directory moves with it
  // Switching the directory has changed the image name, so the value to compare with is read again
  // here.
  std::string inSandbox(imageName);
  EXPECT_FALSE(callPrimitive(primitiveImageFileName, nilObj, {makeString("renamed.image")}).succeeded);
  EXPECT_EQ(inSandbox, imageName);
  useModuleDirectory(ModuleDirectory::empty);
  // The sandbox module has to be unloaded as well as out of reach: while loaded it would go on
  // refusing.
  ASSERT_EQ(1, unloadModule("SecurityPlugin"));
  before = imageName;
  ASSERT_TRUE(callPrimitive(primitiveImageFileName, nilObj, {makeString("renamed.image")}).succeeded);
  EXPECT_NE(before, imageName);
  // The stored name may carry a directory in front, so the check looks for the new name within it.
  EXPECT_NE(std::string(imageName).find("renamed.image"), std::string::npos) << imageName;
  // The image name also tells where the probe libraries are, so it is put back for what runs after
  // this test.
  ioSetImageName(before.c_str(), static_cast<sqInt>(before.size()));
}

TEST_F(ModuleLoaderTest, ShutdownAllModulesAsksEveryInitialisedModuleAndUnloadsNothing) {
  ASSERT_TRUE(callNamed(makeNamedPrimitiveMethod("PemraxProbe", "primitiveAnswerSeven"), si(1)).succeeded);
  ASSERT_TRUE(callNamed(makeNamedPrimitiveMethod("PemraxProbeStays", "primitiveAnswerSeven"), si(1)).succeeded);
  ASSERT_NE(nullptr, proxyLoadModuleCounted("PemraxTwin", 10));  // loaded for its handle only
  shutdownAllModules();
  // A module is asked to shut down if it was initialised, even one that refuses, like
  // PemraxProbeStays. PemraxTwin was never initialised and is left alone.
  EXPECT_EQ(1, *static_cast<int*>(probeSymbol("PemraxProbe", "probeShutdownCount")));
  EXPECT_EQ(1, *static_cast<int*>(probeSymbol("PemraxProbeStays", "probeShutdownCount")));
  EXPECT_EQ(0, *static_cast<int*>(probeSymbol("PemraxTwin", "probeShutdownCount")));
  // Three modules were loaded, so a name in third place shows that each of them is still listed.
  EXPECT_NE(nullptr, loadedModuleNameAt(3));
}

}  // namespace
}  // namespace proctest
