// A small hand-built heap for the object-memory, collector and image-file tests: nil, false, true,
// a few classes (some compact), the compact-classes and special-objects arrays, and a scheduler
// whose active process runs a method context. Built with the machine's own allocator in a heap
// reserved from the host, so the collector can grow and shrink it.
#pragma once
#include <csetjmp>
#include <string>
#include <vector>
#include "gc.h"
#include "heapVerification.h"
#include "imageFile.h"
#include "interpreter.h"

namespace memtest {

struct Classes {
  oop metaclass, undefinedObject, trueClass, falseClass, array, byteArray, string, wordArray;
  oop plain2, plain40, plain70, weakArray, point, methodContext, compiledMethod, association;
  oop scheduler, process;
};
extern Classes classes;
extern oop activeProcessOop;

// A fresh heap of heapBytes committed bytes; everything built is old (youngBoundary = freeBlock).
void buildHeap(usqInt heapBytes = 2u << 20);
void releaseHeap();

// Classes: format, fixed slot count and compact index (0 = none), via the instanceSpecification.
oop makeClass(uint32_t fixedSlots, uint32_t format, uint32_t compactIndex);
oop makeArray(usqInt size);
oop makeBytes(const std::string& text);
inline oop si(sqInt value) { return fmt::boxSmallInt(value); }

// Slot i (0-15) of an Array reachable from the special objects: what a test keeps alive there
// survives every collection and is found again at its new address.
void keepAlive(usqInt slot, oop object);
oop kept(usqInt slot);

// The interpreter registers point at the active process's context, receiver on its stack top.
void loadActiveContext();

// Runs body; answers the status it ended with through the headless exit hook (or -999 when it
// returned normally). The printed text goes to `output`.
int runExpectingExit(void (*body)(), std::string* output = nullptr);

// Every object of the heap in address order: {offset from memoryStart, header words and slots
// with every pointer as an offset too, root bits left out}, so two heaps at different addresses
// compare equal.
std::vector<std::vector<usqInt>> heapShape();

}  // namespace memtest
