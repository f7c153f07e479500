// System primitives: the cache flushes, the special objects, quitting, the exit to the debugger
// and the millisecond clock.
#include "systemPrimitives.h"
#include <cstdio>
#include <cstdlib>
#include "sends.h"
#include "host.h"
#include "primitives.h"

extern "C" {

// The flushes answer the receiver: the whole method cache (and the at-cache), the entries of a
// method, the entries of a selector.
void primitiveFlushMethodCache(void) {
  flushMethodCache();
  pop(argumentCount);
}

void primitiveFlushCacheOfMethod(void) {
  oop compiledMethod = stackValue(argumentCount);
  if (isIntegerObject(compiledMethod) || !isCompiledMethod(compiledMethod)) return primitiveFail();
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
