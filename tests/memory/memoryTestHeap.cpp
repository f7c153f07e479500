/*
 * Builds an object heap by hand, in an order dictated by what each step needs: raw allocations
 * until nil, the Array class and the compact-classes table exist, then the ordinary instantiation
 * calls. buildHeap runs that sequence, ends by declaring everything so far old, and so must come
 * before the other helpers, which find their objects through the special objects array.
 * releaseHeap undoes it and also runs at the start of each build. runExpectingExit turns a process
 * exit into a return value by jumping out of the exit hook, and heapShape flattens the heap into
 * numbers free of the base address.
 */
#include "memoryTestHeap.h"
#include <gtest/gtest.h>
#include <csetjmp>
#include "headless.h"
#include "testWorld.h"

namespace memtest {

// Raw heap addresses, assigned anew by each buildHeap; copies taken from an earlier heap mean
// nothing after a rebuild.
Classes classes;
oop activeProcessOop;

namespace {

constexpr uint32_t classSlots = 7;
// A single jump target shared by the hook and runExpectingExit, so those calls cannot be nested.
std::jmp_buf exitJump;

// The slots start as SmallInteger 0 because nil may not exist yet; the caller must overwrite them
// with nil and then set the specification. Size: 4 + 4 * 7 = 32 bytes.
oop allocateClassObject() {
  usqInt bytes = 4 + 4 * classSlots;
  usqInt header = (fmt::formatFixed << fmt::formatShift) | (newObjectHash() << fmt::hashShift) | bytes;
  return allocateObject(bytes, 2, header, classes.metaclass, 0, 1, fmt::boxSmallInt(0));
}

void setSpec(oop classOop, uint32_t fixedSlots, uint32_t format, uint32_t compactIndex) {
  storePointerUnchecked(fmt::classInstSpec, classOop, fmt::instSpecWord(fixedSlots, format, compactIndex));
}

// An object of a class before newInstanceOf can run (no nil yet, or no compact classes yet).
oop rawObject(oop classOop, uint32_t format, usqInt slots, oop fill) {
  usqInt bytes = 4 + 4 * slots;
  // A size up to 252 fits the base header; a larger one leaves that field 0 and goes into a third
  // header word. For example 60 slots take 244 bytes and two header words, while 63 slots would
  // take 256 bytes and three.
  usqInt header = (format << fmt::formatShift) | (newObjectHash() << fmt::hashShift) | (bytes <= 252 ? bytes : 0);
  return allocateObject(bytes, bytes <= 252 ? 2 : 3, header, classOop, bytes, 1, fill);
}

// longjmp cannot deliver 0 (setjmp would answer 1), so exit status 0 travels as -998 and
// runExpectingExit turns it back.
[[noreturn]] void exitHook(int status) { std::longjmp(exitJump, status == 0 ? -998 : status); }

}  // namespace

oop makeClass(uint32_t fixedSlots, uint32_t format, uint32_t compactIndex) {
  oop classOop = allocateClassObject();
  for (uint32_t i = 0; i < classSlots; i++) storePointerUnchecked(i, classOop, nilObj);
  setSpec(classOop, fixedSlots, format, compactIndex);
  // Compact indices count from 1 and table slots from 0: index 11 is stored in slot 10. Index 0
  // means no entry.
  if (compactIndex) storePointer(compactIndex - 1, specialObjectAt(fmt::soCompactClasses), classOop);
  return classOop;
}

oop makeArray(usqInt size) { return newInstanceOf(classes.array, size); }

oop makeBytes(const std::string& text) {
  oop bytes = newInstanceOf(classes.string, text.size());
  // The body begins 4 bytes after the oop, past the base header word.
  std::memcpy(reinterpret_cast<void*>(bytes + 4), text.data(), text.size());
  return bytes;
}

static void fillSpecialObjectsForImageFiles();

void buildHeap(usqInt heapBytes) {
  releaseHeap();
  char* base = ioReserveObjectHeap(heapBytes, heapBytes);
  ASSERT_NE(base, nullptr);
  // Bytes in front of the base header, indexed by its two type bits: type 0 has a size and a class
  // word (8), type 1 a class word (4), types 2 and 3 nothing.
  headerExtraBytes[0] = 8, headerExtraBytes[1] = 4, headerExtraBytes[2] = headerExtraBytes[3] = 0;
  // These and the registers below may still hold addresses from the released heap, so they are
  // cleared before the new one is used.
  nilObj = falseObj = trueObj = specialObjectsOop = 0;
  testworld::startHeap(base, heapBytes);
  activeContext = homeContext = method = receiver = 0;
  currentSelector = lookupClass = receiverClass = foundMethod = foundInClass = 0;
  instructionPointer = stackPointer = 0;

  // The metaclass is its own class; the first classes and nil are made before nil exists.
  classes.metaclass = allocateObject(4 + 4 * classSlots, 2,
                                     (fmt::formatFixed << fmt::formatShift) | (4 + 4 * classSlots), 0, 0, 1, 0);
  // The object's own address is unknown until it is allocated, so its class word is written
  // afterwards, with the header type in the low bits.
  longAtPut(classes.metaclass - 4, classes.metaclass | fmt::headerTypeClass);
  classes.undefinedObject = allocateClassObject();
  classes.falseClass = allocateClassObject();
  classes.trueClass = allocateClassObject();
  classes.array = allocateClassObject();
  nilObj = rawObject(classes.undefinedObject, fmt::formatEmpty, 0, 0);
  falseObj = rawObject(classes.falseClass, fmt::formatEmpty, 0, 0);
  trueObj = rawObject(classes.trueClass, fmt::formatEmpty, 0, 0);
  for (oop c : {classes.metaclass, classes.undefinedObject, classes.falseClass, classes.trueClass, classes.array})
    for (uint32_t i = 0; i < classSlots; i++) storePointerUnchecked(i, c, nilObj);
  // Specifications come after the nil loop, which would otherwise erase them.
  setSpec(classes.metaclass, 6, fmt::formatFixed, 0);
  setSpec(classes.undefinedObject, 0, fmt::formatEmpty, 0);
  setSpec(classes.falseClass, 0, fmt::formatEmpty, 0);
  setSpec(classes.trueClass, 0, fmt::formatEmpty, 0);
  setSpec(classes.array, 0, fmt::formatIndexable, 3);
  // rawObject writes a full class word, so these two Arrays need no compact-classes table, which
  // does not exist yet.
  specialObjectsOop = rawObject(classes.array, fmt::formatIndexable, 60, nilObj);
  oop compact = rawObject(classes.array, fmt::formatIndexable, 31, nilObj);
  storePointerUnchecked(fmt::soNil, specialObjectsOop, nilObj);
  storePointerUnchecked(fmt::soFalse, specialObjectsOop, falseObj);
  storePointerUnchecked(fmt::soTrue, specialObjectsOop, trueObj);
  storePointerUnchecked(fmt::soCompactClasses, specialObjectsOop, compact);
  // Slot 2 matches the compact index 3 given to Array above. From here on newInstanceOf and
  // makeClass can be used.
  storePointerUnchecked(2, compact, classes.array);
  storePointerUnchecked(fmt::soClassArray, specialObjectsOop, classes.array);

  classes.compiledMethod = makeClass(0, fmt::formatMethod, 1);
  classes.byteArray = makeClass(0, fmt::formatBytes, 0);
  classes.string = makeClass(0, fmt::formatBytes, 11);
  classes.wordArray = makeClass(0, fmt::formatWords, 0);
  classes.plain2 = makeClass(2, fmt::formatFixed, 0);
  classes.plain40 = makeClass(40, fmt::formatFixed, 0);
  classes.plain70 = makeClass(70, fmt::formatFixed, 0);
  classes.weakArray = makeClass(1, fmt::formatWeak, 0);
  classes.point = makeClass(2, fmt::formatFixed, 9);
  classes.methodContext = makeClass(6, fmt::formatFixedIndexable, 14);
  classes.association = makeClass(2, fmt::formatFixed, 8);
  classes.scheduler = makeClass(2, fmt::formatFixed, 0);
  classes.process = makeClass(4, fmt::formatFixed, 0);
  // The classes stay reachable (and so never move) through an Array in the last special slot.
  oop all[] = {classes.metaclass, classes.undefinedObject, classes.trueClass, classes.falseClass, classes.array,
               classes.byteArray, classes.string, classes.wordArray, classes.plain2, classes.plain40,
               classes.plain70, classes.weakArray, classes.point, classes.methodContext, classes.compiledMethod,
               classes.association, classes.scheduler, classes.process};
  oop keep = makeArray(sizeof all / sizeof all[0]);
  for (usqInt i = 0; i < sizeof all / sizeof all[0]; i++) storePointer(i, keep, all[i]);
  storePointer(59, specialObjectsOop, keep);
  oop keptByTests = makeArray(16);
  storePointer(58, specialObjectsOop, keptByTests);
  storePointer(fmt::soClassString, specialObjectsOop, classes.string);
  storePointer(fmt::soClassPoint, specialObjectsOop, classes.point);
  storePointer(fmt::soClassMethodContext, specialObjectsOop, classes.methodContext);
  storePointer(fmt::soClassByteArray, specialObjectsOop, classes.byteArray);

  // A method of four bytecodes (push the receiver, return it, two bytes never reached), a context
  // running it with the method's receiver (nil) and one stack item, the active process and the
  // scheduler association.
  usqInt methodBytes = 4 + 4 + 4;
  // The compact index here must equal the 1 given to compiledMethod above, since the single header
  // word leaves no room for a class address. The 12 bytes are base header, method header slot and
  // four bytecodes.
  usqInt methodHeader = ((fmt::formatMethod) << fmt::formatShift) | (1 << fmt::compactClassShift) |
                        (newObjectHash() << fmt::hashShift) | methodBytes;
  oop methodObject = allocateObject(methodBytes, 1, methodHeader, 0, 0, 1, 0);
  storePointerUnchecked(0, methodObject, fmt::boxSmallInt(fmt::methodHeaderValue(0, 0, false, 0, 0)));
  // Byte indices count from 0 at the body, so slot 0 covers bytes 0 to 3 and the first bytecode is
  // byte 4.
  storeByte(4, methodObject, 112);
  storeByte(5, methodObject, 124);
  oop context = newContextObject(classes.methodContext, fmt::smallContextBytes);
  for (usqInt i = 0; i < slotCount(context); i++) storePointerUnchecked(i, context, nilObj);
  // The stored pc counts from 1, so 5 names byte 4, the first bytecode.
  storePointerUnchecked(fmt::ctxPC, context, si(5));
  // Tracing stops at offset 24 + 4 * stack pointer; with 1 that is 28, the first stack slot.
  storePointerUnchecked(fmt::ctxStackPointer, context, si(1));
  storePointerUnchecked(fmt::ctxMethod, context, methodObject);
  storePointerUnchecked(fmt::ctxTempFrameStart, context, nilObj);
  activeProcessOop = newInstanceOf(classes.process, 0);
  storePointer(fmt::procSuspendedContext, activeProcessOop, context);
  storePointer(fmt::procPriority, activeProcessOop, si(4));
  oop scheduler = newInstanceOf(classes.scheduler, 0);
  storePointer(fmt::schedActiveProcess, scheduler, activeProcessOop);
  oop association = newInstanceOf(classes.association, 0);
  storePointer(fmt::assocValue, association, scheduler);
  storePointer(fmt::soSchedulerAssociation, specialObjectsOop, association);
  // Must follow the association's store, because the scheduler is looked up through it.
  fillSpecialObjectsForImageFiles();
  // Whatever a test allocates later is young. No old object can point at a young one yet, so the
  // root table starts empty, and the count covers only the test's own allocations.
  youngBoundary = freeBlock;
  emptyRootTable();
  allocationCount = 0;
}

// The rest of what an image read from a file must hold (the reader's verification pass checks
// it): the classes the machine instantiates, the special selectors, the Character table and the
// scheduler's ready lists. The classes stay reachable through the special objects themselves.
static void fillSpecialObjectsForImageFiles() {
  struct { usqInt index; uint32_t fixed, format, compact; } const specialClasses[] = {
      {fmt::soClassSmallInteger, 0, fmt::formatEmpty, 0}, {fmt::soClassBitmap, 0, fmt::formatWords, 0},
      {fmt::soClassFloat, 0, fmt::formatWords, 0},        {fmt::soClassBlockContext, 6, fmt::formatFixedIndexable, 13},
      {fmt::soClassLargePositiveInteger, 0, fmt::formatBytes, 0},
      {fmt::soClassLargeNegativeInteger, 0, fmt::formatBytes, 0},
      {fmt::soClassMessage, 2, fmt::formatFixed, 0},      {fmt::soClassSemaphore, 3, fmt::formatFixed, 0},
      {fmt::soClassCharacter, 1, fmt::formatFixed, 0},
  };
  for (const auto& c : specialClasses) storePointer(c.index, specialObjectsOop, makeClass(c.fixed, c.format, c.compact));
  storePointer(fmt::soSpecialSelectors, specialObjectsOop, makeArray(64));
  storePointer(fmt::soCharacterTable, specialObjectsOop, makeArray(256));
  // Looked up again at each use, so that no scheduler address is held across an allocation that
  // might move it.
  auto scheduler = [] { return fetchPointer(fmt::assocValue, specialObjectAt(fmt::soSchedulerAssociation)); };
  oop lists = makeArray(4);
  // Stored before the loop allocates, which makes the array reachable; the loop then fetches it
  // back instead of using the local.
  storePointer(fmt::schedProcessLists, scheduler(), lists);
  for (usqInt i = 0; i < 4; i++) {
    oop list = newInstanceOf(classes.association, 0);  // any object of two slots: first and last link
    storePointer(i, fetchPointer(fmt::schedProcessLists, scheduler()), list);
  }
}

// The holding Array is old and the object usually young, so the checked store is needed to record
// the Array as a root.
void keepAlive(usqInt slot, oop object) { storePointer(slot, specialObjectAt(58), object); }
oop kept(usqInt slot) { return fetchPointer(slot, specialObjectAt(58)); }

void releaseHeap() {
  // Clearing the limit and the hook here keeps a test's settings from reaching the next heap.
  headlessCommitLimit = 0;
  headlessReleaseObjectHeap();
  headlessExitHook = nullptr;
}

void loadActiveContext() {
  // Walks association, scheduler, active process and suspended context from the special objects,
  // so it finds current addresses even after a collection.
  oop scheduler = fetchPointer(fmt::assocValue, specialObjectAt(fmt::soSchedulerAssociation));
  oop context = fetchPointer(fmt::procSuspendedContext, fetchPointer(fmt::schedActiveProcess, scheduler));
  loadContextRegisters(context);
}


// The jump skips destructors, so body must hold no objects that need them when the exit comes.
// Results: -1 for an exit with -1, 0 for an exit with 0, -999 for a plain return.
int runExpectingExit(void (*body)(), std::string* output) {
  headlessExitHook = exitHook;
  testing::internal::CaptureStdout();
  int status = setjmp(exitJump);
  if (status == 0) {
    body();
    status = -999;
  }
  std::string printed = testing::internal::GetCapturedStdout();
  if (output) *output = printed;
  headlessExitHook = nullptr;
  return status == -998 ? 0 : status;
}

std::vector<std::vector<usqInt>> heapShape() {
  std::vector<std::vector<usqInt>> shape;
  // Odd words are SmallIntegers and stay as they are; others become offsets. With memoryStart
  // 0x1000, 0x1040 gives 0x40 and 7 stays 7.
  auto relative = [](usqInt word) { return (word & 1) ? word : word - memoryStart; };
  for (oop o = firstLiveObject(); o != 0; o = nextLiveObjectAfter(o)) {
    usqInt header = longAt(o);
    std::vector<usqInt> row{o - memoryStart};
    usqInt type = header & fmt::typeMask;
    if (type == fmt::headerTypeSizeAndClass) row.push_back(longAt(o - 8));
    // The class word carries the header type in its two low bits: they are masked off before the
    // subtraction and put back after, so 0x1041 becomes 0x41.
    if (type <= fmt::headerTypeClass) row.push_back(relative(longAt(o - 4) & ~3u) | (longAt(o - 4) & 3));
    row.push_back(header & ~fmt::rootBit);  // the active context is a root only in memory
    usqInt last = lastTracedSlotOffset(o);
    // Only slots up to the last traced one hold pointers to convert; later words, such as string
    // bytes, are copied unchanged.
    for (usqInt offset = 4; offset < bodyByteSize(o); offset += 4)
      row.push_back(offset <= last ? relative(longAt(o + offset)) : longAt(o + offset));
    shape.push_back(row);
  }
  return shape;
}

}  // namespace memtest
