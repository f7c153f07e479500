// Named primitives and the module loader: primitive 117 resolves a (module, function) pair once
// and caches it; the loader finds, initialises, shuts down and unloads modules, external libraries
// first, then the modules linked into the executable.
#pragma once
#include "interpreter.h"

extern "C" {

// One exported function or variable of a module linked into the executable. A table of rows ends
// with a row whose two names are null. The core's and the host's tables use the module name "".
struct ModuleExportRow {
  const char* moduleName;
  const char* functionName;
  void* address;
};

// ---- the internal export tables, in the order the loader searches them ----------------------
// The core's (vm/coreExports.cpp) and the host's (each host defines hostExports); then one per
// internal module, which its module adds to internalModuleList in vm/coreExports.cpp when it lands.
extern const ModuleExportRow coreExports[];
extern const ModuleExportRow hostExports[];
extern const ModuleExportRow* const internalModuleList[];  // null-terminated
// The list the loader searches: internalModuleList, unless a test puts its own in place.
extern const ModuleExportRow* const* internalModules;
// Each internal module's table, declared here as its module lands:
// extern const ModuleExportRow ADPCMCodecPluginExports[];
// extern const ModuleExportRow AsynchFilePluginExports[];
// extern const ModuleExportRow B3DAcceleratorPluginExports[];
// extern const ModuleExportRow BMPReadWriterPluginExports[];
// extern const ModuleExportRow B2DPluginExports[];
extern const ModuleExportRow BitBltPluginExports[];
// extern const ModuleExportRow HalvetPluginExports[];
// extern const ModuleExportRow DESPluginExports[];
// extern const ModuleExportRow DSAPrimsExports[];
// extern const ModuleExportRow ZipPluginExports[];
// extern const ModuleExportRow DropPluginExports[];
// extern const ModuleExportRow PemraxFFIPrimsExports[];
// extern const ModuleExportRow FFTPluginExports[];
extern const ModuleExportRow FilePluginExports[];
// extern const ModuleExportRow FloatArrayPluginExports[];
// extern const ModuleExportRow FloatMathPluginExports[];
// extern const ModuleExportRow GeniePluginExports[];
// extern const ModuleExportRow HostWindowPluginExports[];
// extern const ModuleExportRow JPEGReadWriter2PluginExports[];
// extern const ModuleExportRow JPEGReaderPluginExports[];
// extern const ModuleExportRow JoystickTabletPluginExports[];
// extern const ModuleExportRow KlattExports[];
extern const ModuleExportRow LargeIntegersExports[];
// extern const ModuleExportRow LocalePluginExports[];
// extern const ModuleExportRow MIDIPluginExports[];
// extern const ModuleExportRow Matrix2x3PluginExports[];
// extern const ModuleExportRow MiscPrimitivePluginExports[];
// extern const ModuleExportRow Mpeg3PluginExports[];
// extern const ModuleExportRow RePluginExports[];
extern const ModuleExportRow SecurityPluginExports[];
// extern const ModuleExportRow SerialPluginExports[];
extern const ModuleExportRow SocketPluginExports[];
// extern const ModuleExportRow SoundCodecPrimsExports[];
// extern const ModuleExportRow SoundGenerationPluginExports[];
extern const ModuleExportRow SoundPluginExports[];
// extern const ModuleExportRow StarPemraxPluginExports[];
extern const ModuleExportRow SurfacePluginExports[];
// extern const ModuleExportRow UUIDPluginExports[];

constexpr sqInt externalPrimitiveTableSize = 4096;
constexpr sqInt moduleNameLimit = 256;  // names of this many bytes or more are refused

// ---- loading ------------------------------------------------------------------------------
// The function's address, 0 when the module cannot be loaded or lacks it; with a null function
// name, 1 when the module is (or becomes) loaded. A null or empty module name is the core.
void* loadFunctionFromModule(const char* functionName, const char* moduleName);
void* loadFunctionFromModuleCounted(const char* functionName, sqInt functionLength,
                                    const char* moduleName, sqInt moduleLength);
// Whether a named primitive may call the function of this name: a module's primitives are named
// prim... (primitiveCopyBits, primDigitAdd, one _primDigitBitShift) and the host's debug dumps
// win32Debug...; all they
// read comes through the proxy. Everything else a module exports is for C callers: its life
// cycle, the hooks and services other modules call with pointer arguments, its variables. Called
// from the image, such a function would take whatever lies on the C stack as its arguments.
bool isImageCallableName(const char* functionName);
void* proxyLoadModuleCounted(const char* name, sqInt length);  // a library handle, uninitialised
void* proxyFindSymbolCounted(const char* name, sqInt length, void* library);
sqInt unloadModule(const char* name);  // 1 unloaded or not loaded, 0 refused
sqInt unloadModuleCounted(const char* name, sqInt length);
void shutdownAllModules(void);  // the host's exit handler
void forgetExternalPrimitives(void);
const char* internalModuleNameAt(sqInt n);  // 1-based; null past the end
const char* loadedModuleNameAt(sqInt n);    // 1-based, newest first; null past the end
// 0 when every entry is taken; a function already in the table keeps its entry.
sqInt registerExternalPrimitive(void* function);
extern void* externalPrimitiveTable[externalPrimitiveTableSize + 1];  // used from 1

// The sandbox's say on loading a library by a name with a path in it (1 allowed). Until the
// sandbox module is there, its hook is missing and that means allowed.
sqInt moduleFileAccessAllowed(void);

// ---- the core's own module interface (it is told when any module goes) -----------------------
void moduleUnloaded(const char* moduleName);

// ---- primitives ----------------------------------------------------------------------------
void primitiveNamedExternalCall(void);       // 117
void primitiveFFICalloutForwarder(void);     // 120
void primitiveForgetExternalPrims(void);     // 570
void primitiveUnloadModule(void);            // 571
void primitiveBuiltinModuleName(void);       // 572
void primitiveLoadedModuleName(void);        // 573
void primitiveObsoleteIndexed(void);         // the old numbers of module primitives

}  // extern "C"

// An export row's address for a function.
template <typename F>
constexpr void* exportAddress(F* function) { return reinterpret_cast<void*>(function); }
