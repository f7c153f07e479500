/*
 * Builds a small object memory in one malloc'ed block and lets tests run primitives on it straight
 * from C++. buildWorld has to come first: it fills `world` with classes and a scheduler, and makes
 * a main process whose context the interpreter registers point into. The other helpers use those
 * globals to make processes, semaphores and contexts. Allocation can run a collection that moves
 * objects, so an oop needed afterwards is parked on the remap stack meanwhile. callPrimitive
 * pushes the operands on the active context, runs the primitive and reads the answer from the
 * stack of the context that made the call.
 */
#include "procTestHeap.h"

#include <cstdlib>
#include <cstring>

#include "imageFile.h"
#include "interpreterProxy.h"

namespace proctest {

World world;

namespace {

constexpr usqInt heapBytes = 4u << 20;
void* heapBlock;

oop makeMethod() {
  // No literals, one bytecode: return self.
  oop m = newInstanceOf(world.compiledMethodClass, 4 + 1);
  storePointerUnchecked(0, m, fmt::boxSmallInt(static_cast<sqInt>(fmt::methodHeaderValue(0, 0, false, 0, 0))));
  storeByte(4, m, 120);
  return m;
}

}  // namespace

oop makeSemaphore(sqInt excessSignals) {
  oop s = newInstanceOf(world.semaphoreClass, 0);
  storeInteger(fmt::semaExcessSignals, s, excessSignals);
  return s;
}

oop makeContext() {
  oop m = makeMethod();
  // newContextObject may collect and move the method, so it waits on the remap stack and is read
  // back afterwards.
  pushRemapStack(m);
  oop c = newContextObject(world.methodContextClass, fmt::smallContextBytes);
  m = popRemapStack();
  for (usqInt i = 0; i < 6 + fmt::smallFrameSlots; i++) storePointerUnchecked(i, c, nilObj);
  storePointerUnchecked(fmt::ctxPC, c, si(5));  // the first bytecode, after the header word
  storePointerUnchecked(fmt::ctxStackPointer, c, si(0));
  storePointerUnchecked(fmt::ctxMethod, c, m);
  return c;
}

oop makeProcess(sqInt priority) {
  oop context = makeContext();
  pushRemapStack(context);
  oop p = newInstanceOf(world.processClass, 0);
  context = popRemapStack();
  storePointer(fmt::procSuspendedContext, p, context);
  storeInteger(fmt::procPriority, p, priority);
  return p;
}

// Priorities count from 1 and Array elements from 0, so priority 4 has its list in element 3.
oop readyList(sqInt priority) { return fetchPointer(priority - 1, slot(world.scheduler, fmt::schedProcessLists)); }

oop makeReadyProcess(sqInt priority) {
  oop p = makeProcess(priority);
  addLastLinkToList(p, readyList(priority));
  return p;
}

std::vector<oop> linksOf(oop list) {
  std::vector<oop> links;
  // The limit of 1000 ends the walk on a list that loops back on itself, so a damaged list fails a
  // comparison instead of hanging the test.
  for (oop l = slot(list, fmt::listFirst); l != nilObj && links.size() < 1000; l = slot(l, fmt::procNextLink)) {
    links.push_back(l);
  }
  return links;
}

sqInt excessSignalsOf(oop semaphore) { return fetchInteger(fmt::semaExcessSignals, semaphore); }

void setExternalObjects(const std::vector<oop>& objects) {
  oop a = newInstanceOf(world.array, objects.size());
  for (usqInt i = 0; i < objects.size(); i++) storePointer(i, a, objects[i]);
  storePointer(fmt::soExternalObjectsArray, specialObjectsOop, a);
}

// The context the call started in, kept where a collection during the call updates it.
constexpr uint32_t callingContextSlot = 57;

Outcome callPrimitive(PrimitiveFunction primitive, oop receiver, std::vector<oop> arguments) {
  storePointer(callingContextSlot, specialObjectsOop, activeContext);
  // An offset in bytes from the context, not an address: it still holds after a collection has
  // moved the context.
  usqInt depth = stackPointer - activeContext;
  push(receiver);
  for (oop a : arguments) push(a);
  argumentCount = static_cast<sqInt>(arguments.size());
  primitiveSuccess = 1;
  primitive();
  // Read back from the special objects, since the context may have moved during the call; `before`
  // is then the old stack top at its new place.
  oop context = specialObjectAt(callingContextSlot);
  storePointer(callingContextSlot, specialObjectsOop, nilObj);
  usqInt before = context + depth;
  if (!primitiveSuccess) {
    EXPECT_EQ(context, activeContext) << "a failing primitive switched processes";
    // With two arguments the stack must stand 4 * 3 = 12 bytes above where it began: a primitive
    // that fails leaves its receiver and arguments in place.
    EXPECT_EQ(before + 4 * (arguments.size() + 1), stackPointer) << "a failing primitive moved the stack";
    stackPointer = before;
    return {false, 0};
  }
  // A primitive that switched processes left its answer on the stack of the process it left.
  if (activeContext != context) {
    // The saved stack pointer counts slots from the receiver's: 0 means the receiver's slot is on
    // top, 1 the slot after it. Nothing is popped here, and the next call runs on the context that
    // is now active.
    return {true, fetchPointer(fmt::ctxReceiver + fetchInteger(fmt::ctxStackPointer, context), context)};
  }
  EXPECT_EQ(before + 4, stackPointer) << "a successful primitive must leave exactly one answer";
  oop answer = stackTop();
  stackPointer = before;
  return {true, answer};
}

void buildWorld() {
  // The block is obtained once and kept for later worlds; clearing it each time removes the
  // objects of the previous test.
  if (heapBlock == nullptr) heapBlock = std::malloc(heapBytes);
  std::memset(heapBlock, 0, heapBytes);
  testworld::startHeap(heapBlock, heapBytes);
  allocationsPerYoungCollection = 4000;
  world = World{};
  resetInterpreterRegisters();
  testworld::buildCore();
  resetInterpreterRegisters();
  world.object = testworld::core.object;
  world.array = testworld::core.array;
  world.string = testworld::core.string;
  storePointer(fmt::className, world.string, makeString("String"));
  storePointer(fmt::className, world.array, makeString("Array"));
  storePointer(fmt::className, world.object, makeString("Object"));

  oop object = world.object;
  world.byteArray = makeClass(object, 0, fmt::formatBytes, 0, "ByteArray");
  world.wordArray = makeClass(object, 0, fmt::formatWords, 0, "WordArray");
  world.bitmapClass = makeClass(object, 0, fmt::formatWords, 0, "Bitmap");
  world.floatClass = makeClass(object, 0, fmt::formatWords, 6, "Float");
  world.pointClass = makeClass(object, 2, fmt::formatFixed, 9, "Point");
  world.largePositiveClass = makeClass(object, 0, fmt::formatBytes, 5, "LargePositiveInteger");
  world.largeNegativeClass = makeClass(world.largePositiveClass, 0, fmt::formatBytes, 0, "LargeNegativeInteger");
  world.characterClass = makeClass(object, 1, fmt::formatFixed, 0, "Character");
  world.associationClass = makeClass(object, 2, fmt::formatFixed, 8, "Association");
  world.compiledMethodClass = makeClass(object, 0, fmt::formatMethod, 1, "CompiledMethod");
  oop contextPart = makeClass(object, 3, fmt::formatFixedIndexable, 0, "ContextPart");
  world.methodContextClass = makeClass(contextPart, 6, fmt::formatFixedIndexable, 14, "MethodContext");
  oop link = makeClass(object, 1, fmt::formatFixed, 0, "Link");
  world.listClass = makeClass(object, 2, fmt::formatFixed, 0, "LinkedList");
  // The slot count includes inherited slots: 3 here is the list's 2 plus the excess signal count.
  world.semaphoreClass = makeClass(world.listClass, 3, fmt::formatFixed, 0, "Semaphore");
  world.processClass = makeClass(link, 5, fmt::formatFixed, 0, "Process");  // two slots of its own
  world.schedulerClass = makeClass(object, 2, fmt::formatFixed, 0, "ProcessorScheduler");
  oop smallInteger = makeClass(object, 0, fmt::formatEmpty, 0, "SmallInteger");

  struct { uint32_t index; oop value; } specials[] = {
      {fmt::soClassSmallInteger, smallInteger}, {fmt::soClassString, world.string},
      {fmt::soClassArray, world.array}, {fmt::soClassFloat, world.floatClass},
      {fmt::soClassMethodContext, world.methodContextClass}, {fmt::soClassPoint, world.pointClass},
      {fmt::soClassLargePositiveInteger, world.largePositiveClass}, {fmt::soClassSemaphore, world.semaphoreClass},
      {fmt::soClassCharacter, world.characterClass}, {fmt::soClassByteArray, world.byteArray},
      {fmt::soClassLargeNegativeInteger, world.largeNegativeClass}, {fmt::soClassBitmap, world.bitmapClass},
  };
  for (auto& s : specials) storePointer(s.index, specialObjectsOop, s.value);
  setExternalObjects({});

  // The scheduler, its eight ready lists and the main process, running.
  oop lists = newInstanceOf(world.array, priorityCount);
  pushRemapStack(lists);
  for (sqInt p = 0; p < priorityCount; p++) {
    oop list = newInstanceOf(world.listClass, 0);  // may move the Array: it is the newest remap entry
    // The Array's current address is taken from the remap buffer after each allocation; the local
    // `lists` may be stale until it is popped.
    storePointer(p, remapBuffer[remapBufferCount], list);
  }
  world.scheduler = newInstanceOf(world.schedulerClass, 0);
  lists = popRemapStack();
  storePointer(fmt::schedProcessLists, world.scheduler, lists);
  oop association = newInstanceOf(world.associationClass, 0);
  storePointer(fmt::assocValue, association, world.scheduler);
  storePointer(fmt::soSchedulerAssociation, specialObjectsOop, association);

  world.mainProcess = makeProcess(4);
  // A running process has nil as its suspended context, because its state lives in the registers.
  // So the context is taken out of the process first and then loaded.
  oop context = slot(world.mainProcess, fmt::procSuspendedContext);
  storePointer(fmt::schedActiveProcess, world.scheduler, world.mainProcess);
  storePointerUnchecked(fmt::procSuspendedContext, world.mainProcess, nilObj);
  loadContextRegisters(context);
  push(nilObj);  // something under the receivers the tests push
  initialiseInterruptState();
  interpreterProxy = getProxyTable();
  sessionId = 4711;  // what image start-up sets
  primitiveSuccess = 1;
  // The world is old from here on: young collections leave it where it is, so the oops in
  // `world` stay valid unless a test asks for a full collection.
  youngBoundary = freeBlock;
  // The running context has just become old, while tests push young objects on its stack; it has
  // to be remembered so that a young collection finds them.
  rememberIfOld(activeContext);
}

}  // namespace proctest
