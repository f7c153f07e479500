// Named primitives and the module loader.
//
// A method names a module primitive by the Array {module name, function name, 0, index} in its
// first literal and primitive 117. The first call resolves the pair through the loader, registers
// the function in externalPrimitiveTable and writes its index into the literal; the method-cache
// line is rewritten to call the function directly, so later sends cost what a numbered primitive
// costs. A failed lookup leaves -1, and the method body runs without looking again until the
// caches are flushed (forgetExternalPrimitives, after every unload).
//
// Modules are found by name: an external library first (so a library can replace a module
// linked into the executable), then the export tables of internalModuleList. Every module loaded
// for its functions is initialised (getModuleName must match, setInterpreter must accept the
// proxy, initialiseModule must succeed); a library loaded only for its handle (proxy slot 100) is
// not, until a named primitive or function of it is asked for. Loaded modules form a list, newest
// first; the core is a module of its own, named "", outside the list.
#include "moduleLoader.h"

#include <cstdlib>
#include <cstring>

#include "displayInputPrimitives.h"
#include "gc.h"
#include "host.h"
#include "interpreterProxy.h"
#include "obsoletePrimitives.h"
#include "primitives.h"
#include "processes.h"
#include "sends.h"

using namespace fmt;

extern "C" {
void* externalPrimitiveTable[externalPrimitiveTableSize + 1];
const ModuleExportRow* const* internalModules = internalModuleList;
}

namespace {

struct ModuleNode {
  ModuleNode* next;
  void* handle;          // null: linked into the executable
  sqInt notInitialised;  // loaded for its handle only
  char name[1];          // NUL-terminated, allocated with the node
};

ModuleNode* moduleList;
ModuleNode coreModule = {nullptr, nullptr, 1, {0}};

bool namesEqual(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  return std::strcmp(a, b) == 0;
}

// Copy a counted name into a NUL-terminated buffer of moduleNameLimit bytes; false when too long.
bool copyCountedName(char* buffer, const char* name, sqInt length) {
  if (length < 0 || length >= moduleNameLimit) return false;
  if (length > 0) std::memcpy(buffer, name, static_cast<size_t>(length));
  buffer[length] = 0;
  return true;
}

void* findInternalFunction(const char* moduleName, const char* functionName) {
  for (const ModuleExportRow* const* table = internalModules; *table != nullptr; table++) {
    for (const ModuleExportRow* row = *table; row->moduleName != nullptr || row->functionName != nullptr; row++) {
      if (namesEqual(row->moduleName, moduleName) && namesEqual(row->functionName, functionName)) return row->address;
    }
  }
  return nullptr;
}

void* findModuleFunction(ModuleNode* node, const char* functionName) {
  if (node->handle == nullptr) return findInternalFunction(node->name, functionName);
  return ioFindExternalSymbol(functionName, node->handle);
}

ModuleNode* findLoadedModule(const char* name) {
  for (ModuleNode* node = moduleList; node != nullptr; node = node->next) {
    if (std::strcmp(node->name, name) == 0) return node;
  }
  return nullptr;
}

void unlinkModule(ModuleNode* node) {
  for (ModuleNode** link = &moduleList; *link != nullptr; link = &(*link)->next) {
    if (*link == node) {
      *link = node->next;
      return;
    }
  }
}

// A name with a directory in it reaches into the file system: the sandbox decides.
bool mayLoadExternalLibrary(const char* name) {
  if (std::strpbrk(name, "/\\:") == nullptr) return true;
  return moduleFileAccessAllowed() != 0;
}

bool initialiseModuleNode(ModuleNode* node) {
  auto getModuleName = reinterpret_cast<PemraxGetModuleNameFunction>(findModuleFunction(node, "getModuleName"));
  auto setInterpreter = reinterpret_cast<PemraxSetInterpreterFunction>(findModuleFunction(node, "setInterpreter"));
  auto initialise = reinterpret_cast<PemraxInitialiseModuleFunction>(findModuleFunction(node, "initialiseModule"));
  if (getModuleName != nullptr) {
    const char* reported = getModuleName();
    if (reported == nullptr || std::strncmp(reported, node->name, std::strlen(node->name)) != 0) return false;
  }
  if (setInterpreter == nullptr || setInterpreter(getProxyTable()) == 0) return false;
  return initialise == nullptr || initialise() != 0;
}

ModuleNode* newModuleNode(const char* name, void* handle, sqInt notInitialised) {
  size_t length = std::strlen(name);
  auto* node = static_cast<ModuleNode*>(std::malloc(sizeof(ModuleNode) + length));
  if (node == nullptr) vmFatalError("out of memory for a module");
  node->handle = handle;
  node->notInitialised = notInitialised;
  std::memcpy(node->name, name, length + 1);
  node->next = moduleList;
  moduleList = node;
  return node;
}

ModuleNode* loadModule(const char* name, bool noInitialise) {
  void* handle = mayLoadExternalLibrary(name) ? ioLoadExternalModule(name) : nullptr;
  if (noInitialise) return handle != nullptr ? newModuleNode(name, handle, 1) : nullptr;
  if (handle == nullptr && findInternalFunction(name, "setInterpreter") == nullptr) return nullptr;
  // Linked before it is initialised, so that a module asking for its own functions finds itself.
  ModuleNode* node = newModuleNode(name, handle, 0);
  if (initialiseModuleNode(node)) return node;
  if (handle != nullptr) ioFreeExternalModule(handle);
  unlinkModule(node);
  std::free(node);
  return nullptr;
}

ModuleNode* findOrLoadModule(const char* name, bool noInitialise) {
  if (name == nullptr || *name == 0) return &coreModule;
  if (std::strlen(name) >= static_cast<size_t>(moduleNameLimit)) return nullptr;
  ModuleNode* node = findLoadedModule(name);
  if (node == nullptr) return loadModule(name, noInitialise);
  // A library first loaded for its handle runs no function of its own before it is initialised.
  if (!noInitialise && node->notInitialised) {
    if (!initialiseModuleNode(node)) return nullptr;
    node->notInitialised = 0;
  }
  return node;
}

// The name a module reports, or the one it was loaded by.
const char* reportedModuleName(ModuleNode* node) {
  auto getModuleName = reinterpret_cast<PemraxGetModuleNameFunction>(findModuleFunction(node, "getModuleName"));
  const char* name = getModuleName != nullptr ? getModuleName() : nullptr;
  return name != nullptr ? name : node->name;
}

}  // namespace

extern "C" {

// ---- loading ----------------------------------------------------------------------------------

void* loadFunctionFromModule(const char* functionName, const char* moduleName) {
  ModuleNode* node = findOrLoadModule(moduleName, false);
  if (node == nullptr) return nullptr;
  if (functionName == nullptr) return reinterpret_cast<void*>(1);
  return findModuleFunction(node, functionName);
}

bool isImageCallableName(const char* functionName) {
  const char* name = functionName[0] == '_' ? functionName + 1 : functionName;  // _primDigitBitShift
  return std::strncmp(name, "prim", 4) == 0 || std::strncmp(functionName, "win32Debug", 10) == 0;
}

void* loadFunctionFromModuleCounted(const char* functionName, sqInt functionLength, const char* moduleName,
                                    sqInt moduleLength) {
  char function[moduleNameLimit], module[moduleNameLimit];
  if (!copyCountedName(function, functionName, functionLength) || !copyCountedName(module, moduleName, moduleLength)) {
    return nullptr;
  }
  return loadFunctionFromModule(function, module);
}

void* proxyLoadModuleCounted(const char* name, sqInt length) {
  char module[moduleNameLimit];
  if (!copyCountedName(module, name, length) || module[0] == 0) return nullptr;
  ModuleNode* node = findOrLoadModule(module, true);
  return node != nullptr ? node->handle : nullptr;
}

void* proxyFindSymbolCounted(const char* name, sqInt length, void* library) {
  char symbol[moduleNameLimit];
  if (library == nullptr || !copyCountedName(symbol, name, length)) return nullptr;
  return ioFindExternalSymbol(symbol, library);
}

sqInt moduleFileAccessAllowed(void) {
  auto hasFileAccess = reinterpret_cast<sqInt (*)(void)>(loadFunctionFromModule("secHasFileAccess", "SecurityPlugin"));
  return hasFileAccess == nullptr || hasFileAccess() != 0 ? 1 : 0;
}

// ---- unloading ----------------------------------------------------------------------------------

// Every cached function of the module goes with it, whoever asked for the unload.
sqInt unloadModule(const char* name) {
  if (name == nullptr || *name == 0) return 0;  // the core stays
  ModuleNode* node = findLoadedModule(name);
  if (node == nullptr) return 1;
  if (!node->notInitialised) {
    auto shutdown = reinterpret_cast<PemraxShutdownModuleFunction>(findModuleFunction(node, "shutdownModule"));
    if (shutdown != nullptr && shutdown() == 0) return 0;
  }
  // The others hear of it, newest first; a library never initialised never had the proxy.
  for (ModuleNode* other = moduleList; other != nullptr; other = other->next) {
    if (other == node || other->notInitialised) continue;
    auto unloaded = reinterpret_cast<PemraxModuleUnloadedFunction>(findModuleFunction(other, "moduleUnloaded"));
    if (unloaded != nullptr) unloaded(node->name);
  }
  moduleUnloaded(node->name);
  if (node->handle != nullptr) ioFreeExternalModule(node->handle);
  unlinkModule(node);
  std::free(node);
  forgetExternalPrimitives();
  return 1;
}

sqInt unloadModuleCounted(const char* name, sqInt length) {
  char module[moduleNameLimit];
  if (!copyCountedName(module, name, length)) return 0;
  return unloadModule(module);
}

void shutdownAllModules(void) {
  for (ModuleNode* node = moduleList; node != nullptr; node = node->next) {
    if (node->notInitialised) continue;
    auto shutdown = reinterpret_cast<PemraxShutdownModuleFunction>(findModuleFunction(node, "shutdownModule"));
    if (shutdown != nullptr) shutdown();
  }
}

// ---- listing ------------------------------------------------------------------------------------

const char* internalModuleNameAt(sqInt n) {
  sqInt seen = 0;
  for (const ModuleExportRow* const* table = internalModules; *table != nullptr; table++) {
    for (const ModuleExportRow* row = *table; row->moduleName != nullptr || row->functionName != nullptr; row++) {
      if (namesEqual(row->functionName, "setInterpreter") && ++seen == n) return row->moduleName;
    }
  }
  return nullptr;
}

const char* loadedModuleNameAt(sqInt n) {
  sqInt seen = 0;
  for (ModuleNode* node = moduleList; node != nullptr; node = node->next) {
    if (++seen == n) return node->name;
  }
  return nullptr;
}

// ---- the table of resolved named primitives ---------------------------------------------------

sqInt registerExternalPrimitive(void* function) {
  sqInt empty = 0;
  for (sqInt i = 1; i <= externalPrimitiveTableSize; i++) {
    if (externalPrimitiveTable[i] == function) return i;
    if (externalPrimitiveTable[i] == nullptr && empty == 0) empty = i;
  }
  if (empty != 0) externalPrimitiveTable[empty] = function;
  return empty;
}

}  // extern "C"

// ---- the two compatibility tables ---------------------------------------------------------------

namespace {

// Primitive number -> its row in obsoletePrimitives.h (position + 1; 0 = none).
constexpr auto obsoleteIndexedRowOf = [] {
  struct { uint8_t row[primitiveTableSize]; } map{};
  for (size_t i = 0; i < obsoleteIndexedRowCount; i++) {
    map.row[obsoleteIndexedRows[i].index] = static_cast<uint8_t>(i + 1);
  }
  return map;
}();

PrimitiveFunction obsoleteIndexedCache[primitiveTableSize];

struct ObsoleteNamedRow {
  const char* oldName;
  const char* moduleName;
  const char* newName;
};

// Old function names, used with no module, of functions that now live in modules.
constexpr ObsoleteNamedRow obsoleteNamedPrimitives[] = {
  {"gePrimitiveMergeFillFrom", "B2DPlugin", "primitiveMergeFillFrom"},
  {"gePrimitiveSetClipRect", "B2DPlugin", "primitiveSetClipRect"},
  {"gePrimitiveDoProfileStats", "B2DPlugin", "primitiveDoProfileStats"},
  {"gePrimitiveAddCompressedShape", "B2DPlugin", "primitiveAddCompressedShape"},
  {"gePrimitiveFinishedProcessing", "B2DPlugin", "primitiveFinishedProcessing"},
  {"gePrimitiveGetBezierStats", "B2DPlugin", "primitiveGetBezierStats"},
  {"gePrimitiveSetDepth", "B2DPlugin", "primitiveSetDepth"},
  {"gePrimitiveAbortProcessing", "B2DPlugin", "primitiveAbortProcessing"},
  {"gePrimitiveGetTimes", "B2DPlugin", "primitiveGetTimes"},
  {"gePrimitiveNextActiveEdgeEntry", "B2DPlugin", "primitiveNextActiveEdgeEntry"},
  {"gePrimitiveAddBezier", "B2DPlugin", "primitiveAddBezier"},
  {"gePrimitiveRenderScanline", "B2DPlugin", "primitiveRenderScanline"},
  {"gePrimitiveAddBezierShape", "B2DPlugin", "primitiveAddBezierShape"},
  {"gePrimitiveAddLine", "B2DPlugin", "primitiveAddLine"},
  {"gePrimitiveRenderImage", "B2DPlugin", "primitiveRenderImage"},
  {"gePrimitiveGetAALevel", "B2DPlugin", "primitiveGetAALevel"},
  {"gePrimitiveRegisterExternalEdge", "B2DPlugin", "primitiveRegisterExternalEdge"},
  {"gePrimitiveInitializeBuffer", "B2DPlugin", "primitiveInitializeBuffer"},
  {"gePrimitiveAddRect", "B2DPlugin", "primitiveAddRect"},
  {"gePrimitiveInitializeProcessing", "B2DPlugin", "primitiveInitializeProcessing"},
  {"gePrimitiveAddBitmapFill", "B2DPlugin", "primitiveAddBitmapFill"},
  {"gePrimitiveGetClipRect", "B2DPlugin", "primitiveGetClipRect"},
  {"gePrimitiveGetFailureReason", "B2DPlugin", "primitiveGetFailureReason"},
  {"gePrimitiveNextGlobalEdgeEntry", "B2DPlugin", "primitiveNextGlobalEdgeEntry"},
  {"gePrimitiveNextFillEntry", "B2DPlugin", "primitiveNextFillEntry"},
  {"gePrimitiveSetColorTransform", "B2DPlugin", "primitiveSetColorTransform"},
  {"gePrimitiveDisplaySpanBuffer", "B2DPlugin", "primitiveDisplaySpanBuffer"},
  {"gePrimitiveGetOffset", "B2DPlugin", "primitiveGetOffset"},
  {"gePrimitiveAddPolygon", "B2DPlugin", "primitiveAddPolygon"},
  {"gePrimitiveNeedsFlush", "B2DPlugin", "primitiveNeedsFlush"},
  {"gePrimitiveAddOval", "B2DPlugin", "primitiveAddOval"},
  {"gePrimitiveSetAALevel", "B2DPlugin", "primitiveSetAALevel"},
  {"gePrimitiveCopyBuffer", "B2DPlugin", "primitiveCopyBuffer"},
  {"gePrimitiveAddActiveEdgeEntry", "B2DPlugin", "primitiveAddActiveEdgeEntry"},
  {"gePrimitiveGetCounts", "B2DPlugin", "primitiveGetCounts"},
  {"gePrimitiveSetOffset", "B2DPlugin", "primitiveSetOffset"},
  {"gePrimitiveAddGradientFill", "B2DPlugin", "primitiveAddGradientFill"},
  {"gePrimitiveChangedActiveEdgeEntry", "B2DPlugin", "primitiveChangedActiveEdgeEntry"},
  {"gePrimitiveRegisterExternalFill", "B2DPlugin", "primitiveRegisterExternalFill"},
  {"gePrimitiveGetDepth", "B2DPlugin", "primitiveGetDepth"},
  {"gePrimitiveSetEdgeTransform", "B2DPlugin", "primitiveSetEdgeTransform"},
  {"gePrimitiveNeedsFlushPut", "B2DPlugin", "primitiveNeedsFlushPut"},
  {"primitiveFloatArrayAt", "FloatArrayPlugin", "primitiveAt"},
  {"primitiveFloatArrayMulFloatArray", "FloatArrayPlugin", "primitiveMulFloatArray"},
  {"primitiveFloatArrayAddScalar", "FloatArrayPlugin", "primitiveAddScalar"},
  {"primitiveFloatArrayDivFloatArray", "FloatArrayPlugin", "primitiveDivFloatArray"},
  {"primitiveFloatArrayDivScalar", "FloatArrayPlugin", "primitiveDivScalar"},
  {"primitiveFloatArrayHash", "FloatArrayPlugin", "primitiveHashArray"},
  {"primitiveFloatArrayAtPut", "FloatArrayPlugin", "primitiveAtPut"},
  {"primitiveFloatArrayMulScalar", "FloatArrayPlugin", "primitiveMulScalar"},
  {"primitiveFloatArrayAddFloatArray", "FloatArrayPlugin", "primitiveAddFloatArray"},
  {"primitiveFloatArraySubScalar", "FloatArrayPlugin", "primitiveSubScalar"},
  {"primitiveFloatArraySubFloatArray", "FloatArrayPlugin", "primitiveSubFloatArray"},
  {"primitiveFloatArrayEqual", "FloatArrayPlugin", "primitiveEqual"},
  {"primitiveFloatArrayDotProduct", "FloatArrayPlugin", "primitiveDotProduct"},
  {"m23PrimitiveInvertRectInto", "Matrix2x3Plugin", "primitiveInvertRectInto"},
  {"m23PrimitiveTransformPoint", "Matrix2x3Plugin", "primitiveTransformPoint"},
  {"m23PrimitiveIsPureTranslation", "Matrix2x3Plugin", "primitiveIsPureTranslation"},
  {"m23PrimitiveComposeMatrix", "Matrix2x3Plugin", "primitiveComposeMatrix"},
  {"m23PrimitiveTransformRectInto", "Matrix2x3Plugin", "primitiveTransformRectInto"},
  {"m23PrimitiveIsIdentity", "Matrix2x3Plugin", "primitiveIsIdentity"},
  {"m23PrimitiveInvertPoint", "Matrix2x3Plugin", "primitiveInvertPoint"},
  {"primitiveDeflateBlock", "ZipPlugin", "primitiveDeflateBlock"},
  {"primitiveDeflateUpdateHashTable", "ZipPlugin", "primitiveDeflateUpdateHashTable"},
  {"primitiveUpdateGZipCrc32", "ZipPlugin", "primitiveUpdateGZipCrc32"},
  {"primitiveInflateDecompressBlock", "ZipPlugin", "primitiveInflateDecompressBlock"},
  {"primitiveZipSendBlock", "ZipPlugin", "primitiveZipSendBlock"},
  {"primitiveFFTTransformData", "FFTPlugin", "primitiveFFTTransformData"},
  {"primitiveFFTScaleData", "FFTPlugin", "primitiveFFTScaleData"},
  {"primitiveFFTPermuteData", "FFTPlugin", "primitiveFFTPermuteData"},
  {nullptr, nullptr, nullptr},
};
static_assert(sizeof(obsoleteNamedPrimitives) / sizeof(obsoleteNamedPrimitives[0]) == 71, "70 rows and the end");

// The byte object's bytes and count; false for anything that is not a byte object.
bool byteObjectName(oop o, const char*& bytes, sqInt& length) {
  if (isIntegerObject(o) || !isBytesObject(o) || isCompiledMethod(o)) return false;
  bytes = reinterpret_cast<const char*>(static_cast<uintptr_t>(o + 4));
  length = static_cast<sqInt>(slotOrByteCount(o));
  return true;
}

void* obsoleteNamedFunction(const char* name, sqInt length) {
  for (const ObsoleteNamedRow* row = obsoleteNamedPrimitives; row->oldName != nullptr; row++) {
    if (std::strlen(row->oldName) == static_cast<size_t>(length) && std::memcmp(row->oldName, name, length) == 0) {
      return loadFunctionFromModule(row->newName, row->moduleName);
    }
  }
  return nullptr;
}

constexpr sqInt literalModuleName = 0, literalFunctionName = 1, literalSpare = 2, literalIndex = 3;

// Bind the cache line of the current send to the named function (or to no primitive), but only
// when that line holds the method being run: run through primitive 188 or 189, the line is
// another method's, which must keep its own primitive.
void rebindCacheLine(sqInt primitiveIndex, PrimitiveFunction fn) {
  MethodCacheEntry* entry = probeMethodCache(currentSelector, lookupClass);
  if (entry == nullptr || entry->method != foundMethod) return;
  setCacheEntryPrimitive(entry, primitiveIndex, fn);
}

bool isExternalCallLiteral(oop literal) {
  return isNonIntegerObject(literal) && formatOf(literal) == formatIndexable && slotCount(literal) == 4;
}

// Resolve the literal's pair; the literal is on the remap stack, since loading a module may
// run its initialisation and that may allocate. `named` is false when the names are no names.
PrimitiveFunction lookUpExternalCall(oop& literal, bool& named) {
  named = false;
  storePointerUnchecked(literalSpare, literal, boxSmallInt(0));
  storePointerUnchecked(literalIndex, literal, boxSmallInt(0));
  oop module = fetchPointer(literalModuleName, literal), function = fetchPointer(literalFunctionName, literal);
  const char *moduleBytes = "", *functionBytes;
  sqInt moduleLength = 0, functionLength;
  bool moduleOk = module == nilObj || byteObjectName(module, moduleBytes, moduleLength);
  if (!byteObjectName(function, functionBytes, functionLength) || !moduleOk) return nullptr;
  named = true;
  char moduleName[moduleNameLimit], functionName[moduleNameLimit];
  if (!copyCountedName(moduleName, moduleBytes, moduleLength) ||
      !copyCountedName(functionName, functionBytes, functionLength)) {
    return nullptr;
  }
  pushRemapStack(literal);
  void* fn = nullptr;
  if (moduleLength == 0) fn = obsoleteNamedFunction(functionName, functionLength);
  if (fn == nullptr && isImageCallableName(functionName)) fn = loadFunctionFromModule(functionName, moduleName);
  literal = popRemapStack();
  return reinterpret_cast<PrimitiveFunction>(fn);
}

}  // namespace

extern "C" {

// ---- the core's own module interface ------------------------------------------------------------

static PrimitiveFunction ffiCallout;  // primitive 120's function, cached once found

void moduleUnloaded(const char* moduleName) {
  // A replacement library that went away takes its function with it.
  if (namesEqual(moduleName, "PemraxFFIPrims")) ffiCallout = nullptr;
  displayModuleUnloaded(moduleName);
}

void forgetExternalPrimitives(void) {
  for (oop o = firstLiveObject(); o != 0; o = nextLiveObjectAfter(o)) {
    if (!isCompiledMethod(o) || primitiveIndexOf(o) != 117 || literalCountOf(o) == 0) continue;
    oop literal = literalOf(0, o);
    if (!isExternalCallLiteral(literal)) continue;
    storePointerUnchecked(literalSpare, literal, boxSmallInt(0));
    storePointerUnchecked(literalIndex, literal, boxSmallInt(0));
  }
  flushMethodCache();
  for (auto& cached : obsoleteIndexedCache) cached = nullptr;
  for (auto& entry : externalPrimitiveTable) entry = nullptr;
}

// ---- primitives ---------------------------------------------------------------------------------

void primitiveNamedExternalCall(void) {
  oop m = foundMethod;
  if (literalCountOf(m) < 1) return primitiveFail();
  oop literal = literalOf(0, m);
  if (!isExternalCallLiteral(literal) || !isIntegerObject(fetchPointer(literalIndex, literal))) return primitiveFail();
  sqInt index = fetchInteger(literalIndex, literal);
  if (index < 0) {
    rebindCacheLine(0, nullptr);
    return primitiveFail();
  }
  if (index >= 1 && index <= externalPrimitiveTableSize) {
    // An empty entry (an image saved with its indices set, say) is looked up again below.
    if (void* entry = externalPrimitiveTable[index]) {
      auto fn = reinterpret_cast<PrimitiveFunction>(entry);
      rebindCacheLine(index + 1000, fn);
      return fn();
    }
  }
  bool named;
  PrimitiveFunction fn = lookUpExternalCall(literal, named);
  if (!named) return primitiveFail();
  if (fn == nullptr) {
    storePointerUnchecked(literalIndex, literal, boxSmallInt(-1));
    rebindCacheLine(0, nullptr);
    return primitiveFail();
  }
  index = registerExternalPrimitive(reinterpret_cast<void*>(fn));
  storePointerUnchecked(literalIndex, literal, boxSmallInt(index));
  rebindCacheLine(index + 1000, fn);
  fn();
}

void primitiveObsoleteIndexed(void) {
  sqInt number = currentPrimitive;
  if (number <= 0 || number >= primitiveTableSize) return primitiveFail();
  if (PrimitiveFunction cached = obsoleteIndexedCache[number]) return cached();
  sqInt row = obsoleteIndexedRowOf.row[number];
  if (row == 0) return primitiveFail();
  const ObsoleteIndexedRow& r = obsoleteIndexedRows[row - 1];
  auto fn = reinterpret_cast<PrimitiveFunction>(loadFunctionFromModule(r.functionName, r.moduleName));
  if (fn == nullptr) return primitiveFail();
  obsoleteIndexedCache[number] = fn;
  fn();
}

void primitiveFFICalloutForwarder(void) {
  if (ffiCallout == nullptr) {
    ffiCallout = reinterpret_cast<PrimitiveFunction>(
        loadFunctionFromModuleCounted("primitiveCallout", 16, "PemraxFFIPrims", 14));
  }
  if (ffiCallout == nullptr) return primitiveFail();
  ffiCallout();
}

void primitiveForgetExternalPrims(void) {
  if (!argumentCountIs(0)) return primitiveFail();
  forgetExternalPrimitives();
}

void primitiveUnloadModule(void) {
  const char* bytes;
  sqInt length;
  if (!argumentCountIs(1) || !byteObjectName(stackTop(), bytes, length)) return primitiveFail();
  char name[moduleNameLimit];
  if (!copyCountedName(name, bytes, length)) return primitiveFail();
  bool loaded = findLoadedModule(name) != nullptr;
  if (!unloadModule(name)) return primitiveFail();
  if (!loaded) forgetExternalPrimitives();  // an unload forgets them itself
  requestPollSoon();
  pop(1);
}

}  // extern "C"

namespace {

// Replace receiver and argument with a new String of name's bytes, or nil for no name.
void answerModuleName(const char* name) {
  oop answer = nilObj;
  if (name != nullptr) {
    size_t length = std::strlen(name);
    answer = newInstanceOf(specialObjectAt(soClassString), static_cast<usqInt>(length));
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(answer + 4)), name, length);
  }
  requestPollSoon();
  popThenPush(2, answer);
}

bool moduleNumberArgument(sqInt& n) {
  if (!argumentCountIs(1) || !isIntegerObject(stackTop()) || unboxSmallInt(stackTop()) < 1) return false;
  n = unboxSmallInt(stackTop());
  return true;
}

}  // namespace

extern "C" {

void primitiveBuiltinModuleName(void) {
  sqInt n;
  if (!moduleNumberArgument(n)) return primitiveFail();
  const char* name = internalModuleNameAt(n);
  if (name != nullptr) {
    auto getModuleName = reinterpret_cast<PemraxGetModuleNameFunction>(findInternalFunction(name, "getModuleName"));
    const char* reported = getModuleName != nullptr ? getModuleName() : nullptr;
    if (reported != nullptr) name = reported;
  }
  answerModuleName(name);
}

void primitiveLoadedModuleName(void) {
  sqInt n;
  if (!moduleNumberArgument(n)) return primitiveFail();
  sqInt seen = 0;
  ModuleNode* node = moduleList;
  while (node != nullptr && ++seen < n) node = node->next;
  answerModuleName(node != nullptr ? reportedModuleName(node) : nullptr);
}

}  // extern "C"
