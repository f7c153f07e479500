// System primitives: the cache flushes, the special objects, quitting, the exit to the debugger,
// the millisecond clock, and the host's names and attributes.
#include "systemPrimitives.h"
#include "compilerHooks.h"
#include <cstdio>
#include <cstdlib>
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
