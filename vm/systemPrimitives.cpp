// System primitives: the cache flushes, the special objects, quitting, the exit to the debugger,
// the clocks, the host's names and attributes, the bell, the clipboard, the power manager, and the
// machine's parameters.
#include "systemPrimitives.h"
#include "compilerHooks.h"
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include "gc.h"
#include "imageFile.h"
#include "sends.h"
#include "host.h"
#include "moduleLoader.h"
#include "primitives.h"

extern "C" {

// The flushes answer the receiver: the whole method cache (and the at-cache), the entries of a
// method, the entries of a selector.
void primitiveFlushMethodCache(void) {
  if (compilerHooksActive) callCompilerHookWithOop(2, 0);
  flushMethodCache();
  pop(argumentCount);
}

void primitiveFlushCacheOfMethod(void) {
  oop compiledMethod = stackValue(argumentCount);
  if (isIntegerObject(compiledMethod) || !isCompiledMethod(compiledMethod)) return primitiveFail();
  if (compilerHooksActive) callCompilerHookWithOop(2, compiledMethod);
  flushMethodCacheForMethod(compiledMethod);
  pop(argumentCount);
}

void primitiveFlushCacheOfSelector(void) {
  flushMethodCacheForSelector(stackValue(argumentCount));
  pop(argumentCount);
}

void primitiveSpecialObjects(void) { popThenPush(argumentCount + 1, specialObjectsOop); }

void primitiveQuitVM(void) {
  if (debugSwitchesBuilt) {
    const char* count = std::getenv("PEMRAX_COUNT_BYTECODES");
    if (count != nullptr && count[0] == '1')
      std::fprintf(stderr, "bytecodes=%llu sends=%llu\n", static_cast<unsigned long long>(debugBytecodeCount),
                   static_cast<unsigned long long>(debugSendCount));
  }
  ioQuitNormally();
}

void primitiveDebuggerExit(void) { vmFatalError("Exit to debugger at user request"); }

// The clock as the image sees it: 29 bits, so that it is always a positive SmallInteger.
void primitiveMillisecondTime(void) {
  popThenPush(argumentCount + 1, fmt::boxSmallInt(ioMillisecondTime() & 0x1FFFFFFF));
}

}  // extern "C"

// ---- names and attributes of the host ------------------------------------------------------------

// A new String of length bytes, filled by copy (a host copier: buffer, length -> bytes copied);
// 0 when the allocation fails.
template <typename Copier>
static oop newStringFromHost(sqInt length, Copier copy) {
  if (length < 0 || !ensureAllocationSpace(static_cast<usqInt>(length) + 16)) return 0;
  oop string = newInstanceOf(specialObjectAt(fmt::soClassString), static_cast<usqInt>(length));
  copy(reinterpret_cast<char*>(firstFixedFieldAddress(string)), length);
  return string;
}

extern "C" {

// 121: the image name, or with an argument (exactly a String) a new one, when the sandbox allows.
void primitiveImageFileName(void) {
  if (argumentCount == 0) {
    oop name = newStringFromHost(ioImageNameLength(), ioImageNameCopy);
    if (!name) return primitiveFail();
    return popThenPush(1, name);
  }
  if (argumentCount != 1) return primitiveFail();
  auto canRename = reinterpret_cast<sqInt (*)(void)>(loadFunctionFromModule("secCanRenameImage", "SecurityPlugin"));
  if (canRename && !canRename()) return primitiveFail();
  oop name = stackTop();
  if (isIntegerObject(name) || classOfOop(name) != specialObjectAt(fmt::soClassString)) return primitiveFail();
  ioSetImageName(reinterpret_cast<const char*>(firstFixedFieldAddress(name)), static_cast<sqInt>(slotOrByteCount(name)));
  pop(1);
}

// 142: the VM's directory, with its trailing separator.
void primitiveVMDirectory(void) {
  oop directory = newStringFromHost(ioVMDirectoryLength(), ioVMDirectoryCopy);
  if (!directory) return primitiveFail();
  popThenPush(argumentCount + 1, directory);
}

// 149: attribute index (a SmallInteger) as a new String; the host fails the primitive, or answers
// a negative length, when it has no such attribute.
void primitiveAttributeString(void) {
  if (!argumentCountIs(1)) return;
  oop index = stackTop();
  if (!isIntegerObject(index)) return primitiveFail();
  sqInt n = fmt::unboxSmallInt(index);
  sqInt length = ioAttributeLength(n);
  if (!primitiveSuccess || length < 0) return primitiveFail();
  oop string = newStringFromHost(length, [n](char* buffer, sqInt count) { return ioAttributeCopy(n, buffer, count); });
  if (!string) return primitiveFail();
  popThenPush(2, string);
}

}  // extern "C"

extern "C" {

void primitiveNoOperation(void) { pop(argumentCount); }

// 137: local seconds since 1901 pass 2^30 in 1935, so the answer is a LargePositiveInteger today.
void primitiveSecondsSince1901(void) {
  popThenPush(argumentCount + 1, boxUnsigned32(ioLocalSecondsSince1901()));
}

void primitiveSoundBell(void) {
  ioBeep();
  pop(argumentCount);
}

// 141: without an argument the clipboard's text as a new String; with a byte object, that text
// becomes the clipboard's, and a host that could not take it fails the primitive.
void primitiveClipboardString(void) {
  if (argumentCount == 0) {
    oop text = newStringFromHost(ioClipboardSize(), [](char* buffer, sqInt count) { return ioClipboardRead(count, buffer, 0); });
    if (!text) return primitiveFail();
    return popThenPush(1, text);
  }
  if (argumentCount != 1) return primitiveFail();
  oop text = stackTop();
  if (isIntegerObject(text) || !isBytesObject(text) || isCompiledMethod(text)) return primitiveFail();
  const char* bytes = reinterpret_cast<const char*>(firstFixedFieldAddress(text));
  if (!ioClipboardWrite(static_cast<sqInt>(slotOrByteCount(text)), bytes, 0)) return primitiveFail();
  pop(1);
}

// The power manager cannot be switched on this machine's hosts: the host fails the primitive, and
// an answer of 0 fails it too.
void primitiveDisablePowerManager(void) {
  if (!argumentCountIs(1)) return;
  oop flag = stackTop();
  if (!isIntegerObject(flag)) return primitiveFail();
  sqInt done = ioDisablePowerManager(fmt::unboxSmallInt(flag));
  if (!primitiveSuccess || !done) return primitiveFail();
  pop(1);
}

}  // extern "C"

// ---- the machine's parameters (254) -----------------------------------------------------------------

namespace {

// One parameter: how to read it, and for the settable ones how to set it and the least value
// taken (anyValue: every SmallInteger).
struct VMParameter {
  int64_t (*read)();
  void (*write)(sqInt value);
  sqInt lowest;
};
constexpr sqInt notSettable = 0, anyValue = fmt::minSmallInt;

int64_t zero() { return 0; }
int64_t bytesPerWord() { return 4; }
template <auto* variable>
int64_t valueOf() { return static_cast<int64_t>(*variable); }
template <auto* variable>
void set(sqInt value) { *variable = static_cast<std::remove_reference_t<decltype(*variable)>>(value); }
template <usqInt* boundary>
int64_t bytesFromStart() { return static_cast<int64_t>(*boundary - memoryStart); }

const VMParameter vmParameters[40] = {
  /*  1 */ {bytesFromStart<&youngBoundary>, nullptr, notSettable},
  /*  2 */ {bytesFromStart<&freeBlock>, nullptr, notSettable},
  /*  3 */ {bytesFromStart<&objectsEnd>, nullptr, notSettable},
  /*  4 */ {valueOf<&allocationCount>, nullptr, notSettable},
  /*  5 */ {valueOf<&allocationsPerYoungCollection>, set<&allocationsPerYoungCollection>, anyValue},
  /*  6 */ {valueOf<&tenuringThreshold>, set<&tenuringThreshold>, anyValue},
  /*  7 */ {valueOf<&statFullGCs>, nullptr, notSettable},
  /*  8 */ {valueOf<&statFullGCMs>, nullptr, notSettable},
  /*  9 */ {valueOf<&statYoungGCs>, nullptr, notSettable},
  /* 10 */ {valueOf<&statYoungGCMs>, nullptr, notSettable},
  /* 11 */ {valueOf<&statTenures>, nullptr, notSettable},
  /* 12 */ {zero, nullptr, notSettable},
  /* 13 */ {zero, nullptr, notSettable},
  /* 14 */ {zero, nullptr, notSettable},
  /* 15 */ {zero, nullptr, notSettable},
  /* 16 */ {zero, nullptr, notSettable},
  /* 17 */ {zero, nullptr, notSettable},
  /* 18 */ {zero, nullptr, notSettable},
  /* 19 */ {zero, nullptr, notSettable},
  /* 20 */ {zero, nullptr, notSettable},
  /* 21 */ {valueOf<&rootCount>, nullptr, notSettable},
  /* 22 */ {valueOf<&statRootTableOverflows>, nullptr, notSettable},
  /* 23 */ {valueOf<&extraVMMemory>, set<&extraVMMemory>, anyValue},
  /* 24 */ {valueOf<&shrinkThreshold>, set<&shrinkThreshold>, 1},
  /* 25 */ {valueOf<&growHeadroom>, set<&growHeadroom>, 1},
  /* 26 */ {valueOf<&pollIntervalMs>, set<&pollIntervalMs>, 2},
  /* 27 */ {valueOf<&statMarkSteps>, nullptr, notSettable},
  /* 28 */ {valueOf<&statSweptChunks>, nullptr, notSettable},
  /* 29 */ {valueOf<&statForwardedChunks>, nullptr, notSettable},
  /* 30 */ {valueOf<&statMovedChunks>, nullptr, notSettable},
  /* 31 */ {valueOf<&heapGrowthCount>, nullptr, notSettable},
  /* 32 */ {valueOf<&heapShrinkCount>, nullptr, notSettable},
  /* 33 */ {valueOf<&statRootCountAfterYoung>, nullptr, notSettable},
  /* 34 */ {valueOf<&statAllocationsBeforeYoung>, nullptr, notSettable},
  /* 35 */ {valueOf<&statSurvivorsOfYoung>, nullptr, notSettable},
  /* 36 */ {valueOf<&statLastGCTick>, nullptr, notSettable},
  /* 37 */ {valueOf<&statRootMarkSteps>, nullptr, notSettable},
  /* 38 */ {valueOf<&statLastYoungGCMs>, nullptr, notSettable},
  /* 39 */ {valueOf<&statPendingFinalizationsAtEnd>, nullptr, notSettable},
  /* 40 */ {bytesPerWord, nullptr, notSettable},
};

// A parameter as an object: a SmallInteger, or boxed when a size has outgrown one (old space
// passes 2^30 bytes in a large heap). May allocate.
oop parameterObject(sqInt index) {
  int64_t value = vmParameters[index - 1].read();
  if (fmt::fitsSmallInt(value)) return fmt::boxSmallInt(static_cast<sqInt>(value));
  return boxUnsigned32(static_cast<usqInt>(value));
}

}  // namespace

extern "C" {

// 254: all 40 parameters as an Array, one of them, or one set (answering its old value).
void primitiveVMParameters(void) {
  if (argumentCount == 0) {
    oop values = newInstanceOf(specialObjectAt(fmt::soClassArray), 40);
    for (sqInt i = 1; i <= 40; i++) storePointerUnchecked(static_cast<usqInt>(i - 1), values, fmt::boxSmallInt(0));
    for (sqInt i = 1; i <= 40; i++) {
      pushRemapStack(values);
      oop value = parameterObject(i);
      values = popRemapStack();
      storePointer(static_cast<usqInt>(i - 1), values, value);
    }
    return popThenPush(1, values);
  }
  if (argumentCount > 2) return primitiveFail();
  oop indexOop = stackValue(argumentCount - 1);
  if (!isIntegerObject(indexOop)) return primitiveFail();
  sqInt index = fmt::unboxSmallInt(indexOop);
  if (index < 1 || index > 40) return primitiveFail();
  if (argumentCount == 1) return popThenPush(2, parameterObject(index));
  const VMParameter& parameter = vmParameters[index - 1];
  oop valueOop = stackTop();
  if (parameter.write == nullptr || !isIntegerObject(valueOop)) return primitiveFail();
  sqInt value = fmt::unboxSmallInt(valueOop);
  if (value < parameter.lowest) return primitiveFail();
  oop previous = parameterObject(index);
  vmParameters[index - 1].write(value);
  popThenPush(3, previous);
}

}  // extern "C"
