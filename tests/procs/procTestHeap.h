// A small world for the scheduler, interrupt and proxy tests: nil, true, false, the classes the
// machine looks at, a scheduler with eight ready lists, processes with real method contexts, and
// an active process whose context the interpreter registers point into. Every object is made by
// the machine's own allocator on a heap the fixture owns, so collections can run on it.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gc.h"
#include "host.h"
#include "primitives.h"
#include "processes.h"
#include "testWorld.h"

namespace proctest {

constexpr sqInt priorityCount = 8;

struct World {
  oop object, array, string, byteArray, wordArray, semaphoreClass, processClass, listClass;
  oop schedulerClass, associationClass, methodContextClass, compiledMethodClass, floatClass;
  oop pointClass, largePositiveClass, largeNegativeClass, characterClass, bitmapClass;
  oop scheduler, mainProcess;
};
extern World world;

// A fresh world (the previous heap is reused from its start). The main process runs at
// priority 4 on a context whose stack holds `nil`.
void buildWorld();

using testworld::makeClass;
using testworld::makeString;
oop makeSemaphore(sqInt excessSignals = 0);
oop makeContext();                        // a method context ready to run
oop makeProcess(sqInt priority);          // suspended, on no list
oop makeReadyProcess(sqInt priority);     // on the ready list of its priority
oop readyList(sqInt priority);
inline oop si(sqInt v) { return fmt::boxSmallInt(v); }
inline oop slot(oop o, usqInt i) { return fetchPointer(i, o); }

// The links of a list, first to last.
std::vector<oop> linksOf(oop list);
sqInt excessSignalsOf(oop semaphore);

// Call a primitive as a send would: receiver and arguments pushed on the active context's stack.
struct Outcome {
  bool succeeded;
  oop answer;  // the object where the receiver stood, 0 after a failure
};
Outcome callPrimitive(PrimitiveFunction primitive, oop receiver, std::vector<oop> arguments = {});

// The external objects Array (special object 38) holding these objects.
void setExternalObjects(const std::vector<oop>& objects);

class WorldTest : public ::testing::Test {
 protected:
  void SetUp() override { buildWorld(); }
};

}  // namespace proctest
