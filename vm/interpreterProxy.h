// The core side of the interpreter proxy: the one record of function pointers every module gets
// in its setInterpreter. Its layout is the C header include/pemraxProxy.h, which modules compile
// against; this header adds what only the core calls.
#pragma once
#include "../include/pemraxProxy.h"
#include "objectFormat.h"

extern "C" {

// Builds the record on the first call and answers the same record ever after.
struct PemraxProxy* getProxyTable(void);
// The pointer the modules linked into the executable share (set at interpreter start-up).
extern struct PemraxProxy* interpreterProxy;

// Behind proxy slots 35 and 36: the class's name slot (6) is a byte object equal to `name`.
sqInt classNameEquals(oop classOop, const char* name);
sqInt isSameOrSubclass(oop classOop, oop ancestor);
sqInt isInsideHeap(const void* address);

}  // extern "C"
