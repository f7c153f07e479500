// The export tables linked into the executable: the core's own named primitives, and the list
// the loader searches, in its fixed order (the core, the host, then the internal modules).
//
// A module linked into the executable brings a table {"ModuleName", "function", address} with
// a row "setInterpreter" (which marks it as a module), ended by a row of two nulls; it declares
// the table in vm/moduleLoader.h and takes its place below, where its line waits for it.
#include "become.h"
#include "displayInputPrimitives.h"
#include "gc.h"
#include "moduleLoader.h"
#include "primitives.h"
#include "systemPrimitives.h"

extern "C" {

const ModuleExportRow coreExports[] = {
  {"", "moduleUnloaded", exportAddress(moduleUnloaded)},
  {"", "primitiveForceTenure", exportAddress(primitiveForceTenure)},
  {"", "primitiveIsRoot", exportAddress(primitiveIsRoot)},
  {"", "primitiveIsYoung", exportAddress(primitiveIsYoung)},
  {"", "primitiveRootTable", exportAddress(primitiveRootTable)},
  {"", "primitiveRootTableAt", exportAddress(primitiveRootTableAt)},
  {"", "primitiveSetGCBiasToGrow", exportAddress(primitiveSetGCBiasToGrow)},
  {"", "primitiveSetGCBiasToGrowGCLimit", exportAddress(primitiveSetGCBiasToGrowGCLimit)},
  {"", "primitiveSetGCSemaphore", exportAddress(primitiveSetGCSemaphore)},
  // The core's other named primitives, each added with its function:
  {"", "primitiveChangeClassWithClass", exportAddress(primitiveChangeClassWithClass)},
  {"", "primitiveByteArrayDoubleAt", exportAddress(primitiveByteArrayDoubleAt)},
  {"", "primitiveByteArrayDoubleAtPut", exportAddress(primitiveByteArrayDoubleAtPut)},
  {"", "primitiveByteArrayFloatAt", exportAddress(primitiveByteArrayFloatAt)},
  {"", "primitiveByteArrayFloatAtPut", exportAddress(primitiveByteArrayFloatAtPut)},
  {"", "primitiveByteArrayNByteIntegerAt", exportAddress(primitiveByteArrayNByteIntegerAt)},
  {"", "primitiveByteArrayNByteIIntegerAtPut", exportAddress(primitiveByteArrayNByteIIntegerAtPut)},
  {"", "primitiveIsEventualObject", exportAddress(primitiveIsEventualObject)},
  {"", "primitiveDisablePowerManager", exportAddress(primitiveDisablePowerManager)},
  {"", "primitiveScreenDepth", exportAddress(primitiveScreenDepth)},
  {nullptr, nullptr, nullptr},
};

const ModuleExportRow* const internalModuleList[] = {
  coreExports,
  hostExports,
  // ADPCMCodecPluginExports,  // "ADPCMCodecPlugin"
  // AsynchFilePluginExports,  // "AsynchFilePlugin"
  // B3DAcceleratorPluginExports,  // "B3DAcceleratorPlugin"
  // BMPReadWriterPluginExports,  // "BMPReadWriterPlugin"
  // B2DPluginExports,  // "B2DPlugin"
  BitBltPluginExports,  // "BitBltPlugin"
  // HalvetPluginExports,  // "HalvetPlugin"
  // DESPluginExports,  // "DESPlugin"
  // DSAPrimsExports,  // "DSAPrims"
  // ZipPluginExports,  // "ZipPlugin"
  // DropPluginExports,  // "DropPlugin"
  // PemraxFFIPrimsExports,  // "PemraxFFIPrims"
  // FFTPluginExports,  // "FFTPlugin"
  FilePluginExports,  // "FilePlugin"
  // FloatArrayPluginExports,  // "FloatArrayPlugin"
  // FloatMathPluginExports,  // "FloatMathPlugin"
  // GeniePluginExports,  // "GeniePlugin"
  // HostWindowPluginExports,  // "HostWindowPlugin"
  // JPEGReadWriter2PluginExports,  // "JPEGReadWriter2Plugin"
  // JPEGReaderPluginExports,  // "JPEGReaderPlugin"
  // JoystickTabletPluginExports,  // "JoystickTabletPlugin"
  // KlattExports,  // "Klatt"
  LargeIntegersExports,  // "LargeIntegers"
  // LocalePluginExports,  // "LocalePlugin"
  // MIDIPluginExports,  // "MIDIPlugin"
  // Matrix2x3PluginExports,  // "Matrix2x3Plugin"
  // MiscPrimitivePluginExports,  // "MiscPrimitivePlugin"
  // Mpeg3PluginExports,  // "Mpeg3Plugin"
  // RePluginExports,  // "RePlugin"
  SecurityPluginExports,  // "SecurityPlugin"
  // SerialPluginExports,  // "SerialPlugin"
  SocketPluginExports,  // "SocketPlugin"
  // SoundCodecPrimsExports,  // "SoundCodecPrims"
  // SoundGenerationPluginExports,  // "SoundGenerationPlugin"
  SoundPluginExports,  // "SoundPlugin"
  // StarPemraxPluginExports,  // "StarPemraxPlugin"
  SurfacePluginExports,  // "SurfacePlugin"
  // UUIDPluginExports,  // "UUIDPlugin"
  nullptr,
};

}  // extern "C"
