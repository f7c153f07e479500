/*
 * Builds compiled methods that name a module function, runs them through
 * primitiveNamedExternalCall with the interpreter state a send would leave, and chooses where the
 * host finds libraries. A method from makeNamedPrimitiveMethod is what callNamed expects; its
 * literal array can be read back with externalCallLiteralOf. The ModuleTest fixture resets the
 * module list, directory and primitive table before a test and unloads modules after it.
 */
#include "probeModules.h"

#include <cstdio>
#include <cstring>

#include "sends.h"
#ifdef _WIN32
#include "pmWin32.h"
#else
#include "headless.h"
#endif

namespace proctest {

namespace {
constexpr uint32_t selectorSlot = 55;  // an unused special object keeps the selector reachable
}

oop makeNamedPrimitiveMethod(const char* module, const char* function, sqInt argumentCount) {
  oop moduleName = module != nullptr ? makeString(module) : nilObj;
  // Each allocation below may collect and move objects, so earlier results wait on the remap stack
  // and are popped in reverse order of pushing.
  pushRemapStack(moduleName);
  oop functionName = makeString(function);
  pushRemapStack(functionName);
  oop literal = newInstanceOf(world.array, 4);
  functionName = popRemapStack();
  moduleName = popRemapStack();
  storePointer(0, literal, moduleName);
  storePointer(1, literal, functionName);
  storePointer(2, literal, si(0));
  storePointer(3, literal, si(0));
  pushRemapStack(literal);
  oop m = newInstanceOf(world.compiledMethodClass, 8 + 1);  // header, one literal, one bytecode
  literal = popRemapStack();
  uint32_t args = static_cast<uint32_t>(argumentCount);
  storePointerUnchecked(0, m, si(static_cast<sqInt>(fmt::methodHeaderValue(117, 1, false, args, args))));
  storePointer(1, m, literal);
  // The header and the literal fill two four-byte words, bytes 0 to 7, so the bytecode goes at
  // byte 8.
  storeByte(8, m, 120);
  return m;
}

oop externalCallLiteralOf(oop method) { return literalOf(0, method); }

oop callSelector() {
  // Made on first use only; later calls get the same object, so a method cache entry keyed on it
  // can be found again.
  if (specialObjectAt(selectorSlot) == nilObj) storePointer(selectorSlot, specialObjectsOop, makeString("probe:"));
  return specialObjectAt(selectorSlot);
}

Outcome callNamed(oop method, oop receiver, std::vector<oop> arguments) {
  currentSelector = callSelector();
  lookupClass = classOfOop(receiver);
  foundMethod = method;
  currentPrimitive = 117;
  // A repeated call with the same selector and class finds its entry and adds no second one.
  if (probeMethodCache(currentSelector, lookupClass) == nullptr) cacheFoundMethod();
  return callPrimitive(primitiveNamedExternalCall, receiver, arguments);
}

void useModuleDirectory(ModuleDirectory which) {
  std::string directory = PEMRAX_PROBE_MODULE_DIR;
  if (which == ModuleDirectory::sandbox) directory += "/sandbox";
  if (which == ModuleDirectory::empty) directory += "/sandbox/no-such-directory";
#ifdef _WIN32
  for (char& c : directory) if (c == '/') c = '\\';
  std::string image = directory + "\\probe.image";
  ioSetImageName(image.c_str(), static_cast<sqInt>(image.size()));
  // As start-up does: renaming alone leaves the libraries' directory where it was.
  std::snprintf(imageDirectory, hostNameBytes + 1, "%s\\", directory.c_str());
#else
  headlessSetImagePath((directory + "/probe.image").c_str());
#endif
}

const ModuleExportRow* const* internalModulesWithoutSandbox() {
  // Static, so the returned pointer stays valid; each call refills the same array, with at most 63
  // tables before the closing null.
  static const ModuleExportRow* list[64];
  int n = 0;
  for (const ModuleExportRow* const* table = internalModuleList; *table != nullptr && n < 63; table++)
    if (*table != SecurityPluginExports) list[n++] = *table;
  list[n] = nullptr;
  return list;
}

void* probeSymbol(const char* module, const char* symbol) {
  void* library = proxyLoadModuleCounted(module, static_cast<sqInt>(std::strlen(module)));
  return library != nullptr ? ioFindExternalSymbol(symbol, library) : nullptr;
}

void ModuleTest::SetUp() {
  WorldTest::SetUp();
  internalModules = internalModuleList;
  useModuleDirectory(ModuleDirectory::probes);
  forgetExternalPrimitives();
}

// Unload everything, persuading the modules that refuse.
void ModuleTest::TearDown() {
  // Position 1 is asked for afresh each round, and the limit of 20 ends the loop if a module keeps
  // refusing.
  for (int rounds = 0; rounds < 20 && loadedModuleNameAt(1) != nullptr; rounds++) {
    std::string name = loadedModuleNameAt(1);
    if (unloadModule(name.c_str())) continue;
    if (auto* answer = static_cast<int*>(probeSymbol(name.c_str(), "probeShutdownAnswer"))) *answer = 1;
    unloadModule(name.c_str());
  }
  internalModules = internalModuleList;
}

}  // namespace proctest
