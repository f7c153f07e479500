/*
 * Builds a small object heap in one allocated block and runs primitives on it while checking what
 * they do to the stack. buildTestHeap has to come first: it starts the heap, creates the classes,
 * fills the special-objects array and makes a method context whose slots serve as the stack. The
 * make functions then allocate in that heap through instantiate, and callPrimitiveWithCount pushes
 * receiver and arguments, runs the primitive and compares the stack with what it pushed. The class
 * table, context and filler objects are globals replaced by each build, so an oop kept from an
 * earlier heap must not be used.
 */
#include "primitiveTestHeap.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include "gc.h"

namespace primtest {

TestClasses classes;
oop stackContext;

namespace {

constexpr usqInt heapBytes = 8u << 20;
void* heapBlock;
// These two strings lie under the receiver during each call, to show whether a primitive writes
// too far down.
oop fillerBelow[2];

}  // namespace

void buildTestHeap() {
  discardTestHeap();
  heapBlock = std::malloc(heapBytes);  // word-aligned, which is all the heap needs
  std::memset(heapBlock, 0, heapBytes);
  testworld::startHeap(heapBlock, heapBytes);
  // With collections put off, the helpers can hold oops in plain C++ variables across further
  // allocations.
  allocationsPerYoungCollection = 1 << 30;  // no collection while a test heap is being used
  classes = TestClasses{};
  flushMethodCache();  // entries of an earlier heap could name objects at the same addresses

  // The core supplies the first classes, and these have to be copied before makeClass runs below,
  // since Object and String serve there as superclasses.
  testworld::buildCore();
  const testworld::Core& core = testworld::core;
  classes.metaclass = core.metaclass;
  classes.object = core.object;
  classes.undefinedObject = core.undefinedClass;
  classes.falseClass = core.falseClass;
  classes.trueClass = core.trueClass;
  classes.array = core.array;
  classes.string = core.string;

  oop object = classes.object;
  // From here on classes get their names.
  classes.symbol = makeClass(classes.string, 0, fmt::formatBytes, 12, "Symbol");
  classes.smallInteger = makeClass(object, 0, fmt::formatEmpty, 0, "SmallInteger");
  classes.largePositive = makeClass(object, 0, fmt::formatBytes, 5, "LargePositiveInteger");
  classes.largeNegative = makeClass(classes.largePositive, 0, fmt::formatBytes, 0, "LargeNegativeInteger");
  classes.floatClass = makeClass(object, 0, fmt::formatWords, 6, "Float");
  classes.character = makeClass(object, 1, fmt::formatFixed, 0, "Character");
  classes.point = makeClass(object, 2, fmt::formatFixed, 9, "Point");
  classes.message = makeClass(object, 3, fmt::formatFixed, 0, "Message");
  classes.association = makeClass(object, 2, fmt::formatFixed, 8, "Association");
  classes.byteArray = makeClass(object, 0, fmt::formatBytes, 0, "ByteArray");
  classes.bitmap = makeClass(object, 0, fmt::formatWords, 0, "Bitmap");
  classes.wordArray = makeClass(object, 0, fmt::formatWords, 0, "WordArray");
  classes.compiledMethod = makeClass(object, 0, fmt::formatMethod, 1, "CompiledMethod");
  classes.methodDictionary = makeClass(object, 2, fmt::formatIndexable, 7, "MethodDictionary");
  oop contextPart = makeClass(object, 3, fmt::formatFixedIndexable, 0, "ContextPart");
  // Both context classes pass 6, the number of fixed slots ahead of a context's stack, and the
  // compact indices 14 and 13 that the format constants give them.
  classes.methodContext = makeClass(contextPart, 6, fmt::formatFixedIndexable, 14, "MethodContext");
  classes.blockContext = makeClass(contextPart, 6, fmt::formatFixedIndexable, 13, "BlockContext");
  classes.semaphore = makeClass(object, 3, fmt::formatFixed, 0, "Semaphore");
  for (int i = 0; i < 3; i++) classes.eventual[i] = makeClass(object, 1, fmt::formatFixed, 0, "Eventual");
  oop names[][2] = {
      {fmt::soClassSmallInteger, classes.smallInteger}, {fmt::soClassString, classes.string},
      {fmt::soClassArray, classes.array}, {fmt::soClassFloat, classes.floatClass},
      {fmt::soClassMethodContext, classes.methodContext}, {fmt::soClassBlockContext, classes.blockContext},
      {fmt::soClassPoint, classes.point}, {fmt::soClassLargePositiveInteger, classes.largePositive},
      {fmt::soClassMessage, classes.message}, {fmt::soClassCharacter, classes.character},
      {fmt::soClassByteArray, classes.byteArray}, {fmt::soClassLargeNegativeInteger, classes.largeNegative},
      {fmt::soClassBitmap, classes.bitmap}, {fmt::soClassSemaphore, classes.semaphore},
      {fmt::soClassEventualFirst, classes.eventual[0]}, {fmt::soClassEventualFirst + 1, classes.eventual[1]},
      {fmt::soClassEventualFirst + 2, classes.eventual[2]},
  };
  // Code that looks a class up in the special-objects array must find the same object as the tests
  // do in classes, so a class added to one may need a row here too.
  for (auto& entry : names) storePointerUnchecked(entry[0], specialObjectsOop, entry[1]);

  oop characterTable = instantiate(classes.array, 256);
  storePointerUnchecked(fmt::soCharacterTable, specialObjectsOop, characterTable);
  // Entry v holds the character whose slot 0 is v boxed, so characterOf(65) finds its object by
  // plain indexing.
  for (uint32_t v = 0; v < 256; v++) {
    oop ch = instantiate(classes.character);
    storePointerUnchecked(0, ch, fmt::boxSmallInt(static_cast<sqInt>(v)));
    storePointerUnchecked(v, specialObjectAt(fmt::soCharacterTable), ch);
  }

  // Stand-ins for the special selectors (distinct objects; the at-cache compares with 32 and 34).
  oop specials = instantiate(classes.array, 64);
  storePointerUnchecked(fmt::soSpecialSelectors, specialObjectsOop, specials);
  for (int i = 0; i < 64; i++) {
    // The second byte keeps the contents distinct once the letters repeat: entries 0 and 26 both
    // start with 'a' but continue with 0 and 26.
    oop selector = makeBytes(classes.symbol, {static_cast<uint8_t>('a' + i % 26), static_cast<uint8_t>(i)});
    storePointerUnchecked(i, specialObjectAt(fmt::soSpecialSelectors), selector);
  }

  // The stack the primitives run on: a large method context, empty.
  stackContext = newContextObject(classes.methodContext, fmt::largeContextBytes);
  // The nil fill covers 6 + 80 = 86 slots and has to precede the two stores below, which replace
  // nil with SmallIntegers.
  for (usqInt i = 0; i < 6 + fmt::largeFrameSlots; i++) storePointerUnchecked(i, stackContext, nilObj);
  storePointerUnchecked(fmt::ctxPC, stackContext, fmt::boxSmallInt(1));
  storePointerUnchecked(fmt::ctxStackPointer, stackContext, fmt::boxSmallInt(0));
  activeContext = homeContext = stackContext;
  method = receiver = currentSelector = lookupClass = foundMethod = nilObj;
  // Slot i lies at byte 4 + 4 * i, so 24 is the last fixed slot. A push moves up four bytes before
  // storing, and the first item lands at 28, the first stack slot.
  stackPointer = stackContext + 24;
  fillerBelow[0] = makeString("below-1");
  fillerBelow[1] = makeString("below-2");
}

// Clearing the pointer lets this run twice in a row, as it does when a test's teardown is followed
// by the next buildTestHeap.
void discardTestHeap() {
  if (heapBlock != nullptr) std::free(heapBlock);
  heapBlock = nullptr;
}

oop instantiate(oop classOop, usqInt indexableSize) { return newInstanceOf(classOop, indexableSize); }

oop makeArray(std::initializer_list<oop> elements) {
  oop array = instantiate(classes.array, elements.size());
  usqInt i = 0;
  for (oop e : elements) storePointerUnchecked(i++, array, e);
  return array;
}

oop makeBytes(oop classOop, const std::vector<uint8_t>& bytes) {
  oop object = instantiate(classOop, bytes.size());
  for (usqInt i = 0; i < bytes.size(); i++) storeByte(i, object, bytes[i]);
  return object;
}

oop makeWords(const std::vector<uint32_t>& words) {
  oop object = instantiate(classes.wordArray, words.size());
  for (usqInt i = 0; i < words.size(); i++) storeWord(i, object, words[i]);
  return object;
}

oop makeLargeInteger(char kind, uint64_t magnitude, usqInt byteCount) {
  oop object = instantiate(kind == 'N' ? classes.largeNegative : classes.largePositive, byteCount);
  // Bytes past the eighth are written as zero, since shifting a 64-bit value by 64 or more is
  // undefined. For 0x1234 in four bytes the object holds 34 12 00 00; a byteCount too small for
  // the magnitude drops its high bytes.
  for (usqInt i = 0; i < byteCount; i++) storeByte(i, object, i < 8 ? static_cast<uint8_t>(magnitude >> (8 * i)) : 0);
  return object;
}

// The high half of the IEEE bits goes into word 0 whatever the host's byte order. 2.5 is
// 0x4004000000000000, so the words are 0x40040000 and 0.
oop makeFloat(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  oop f = instantiate(classes.floatClass, 2);
  storeWord(0, f, static_cast<usqInt>(bits >> 32));
  storeWord(1, f, static_cast<usqInt>(bits));
  return f;
}

bool isFloat(oop value) { return isNonIntegerObject(value) && classOfOop(value) == classes.floatClass; }

// Nothing is checked here: the value must be a Float, which isFloat can establish first.
double floatOf(oop value) {
  uint64_t bits = (static_cast<uint64_t>(fetchWord(0, value)) << 32) | fetchWord(1, value);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The value must be below 256, the size of the table.
oop characterOf(uint32_t value) { return fetchPointer(value, specialObjectAt(fmt::soCharacterTable)); }

// count is passed on as argumentCount even if it differs from the number of arguments pushed, so a
// test can try a wrong count. With one argument the fillers are at bytes 28 and 32, the receiver
// at 36 and the argument at 40.
Outcome callPrimitiveWithCount(PrimitiveFunction primitive, sqInt count, oop receiverOop,
                               std::initializer_list<oop> arguments) {
  stackPointer = stackContext + 24;
  push(fillerBelow[0]);
  push(fillerBelow[1]);
  usqInt receiverSlot = stackPointer + 4;
  push(receiverOop);
  std::vector<oop> before{receiverOop};
  for (oop a : arguments) {
    push(a);
    before.push_back(a);
  }
  usqInt entrySP = stackPointer;
  argumentCount = count;
  // The flag has to be raised before each call, as a failure left by the previous primitive would
  // otherwise be taken for this one's.
  primitiveSuccess = 1;
  primitive();
  EXPECT_EQ(longAt(stackContext + 28), fillerBelow[0]) << "a slot under the receiver was overwritten";
  EXPECT_EQ(longAt(stackContext + 32), fillerBelow[1]) << "a slot under the receiver was overwritten";
  if (primitiveSuccess) {
    // The answer takes the receiver's slot: with one argument the pointer drops from 40 to 36.
    EXPECT_EQ(stackPointer, receiverSlot) << "a succeeding primitive must leave exactly one answer";
    return Outcome{true, longAt(receiverSlot)};
  }
  EXPECT_EQ(stackPointer, entrySP) << "a failing primitive must restore the stack pointer";
  // The failing path compares contents as well as the pointer, because the interpreter can go on
  // with the method's own code only if receiver and arguments are intact.
  for (usqInt i = 0; i < before.size(); i++)
    EXPECT_EQ(longAt(receiverSlot + 4 * i), before[i]) << "a failing primitive changed stack item " << i;
  return Outcome{false, 0};
}

Outcome callPrimitive(PrimitiveFunction primitive, oop receiverOop, std::initializer_list<oop> arguments) {
  return callPrimitiveWithCount(primitive, static_cast<sqInt>(arguments.size()), receiverOop, arguments);
}

}  // namespace primtest
