// The object-access primitives on a hand-built heap, through the primitive protocol: every
// failure must leave the stack as it was (callPrimitive checks that on each call).
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include "primitiveTestHeap.h"
#include "sends.h"

using namespace primtest;

namespace {

// The heap is built anew for each test, so no object pointer may be kept from one test to another.
class ObjectAccess : public ::testing::Test {
 protected:
  void SetUp() override { buildTestHeap(); }
  void TearDown() override { discardTestHeap(); }
};

// Reads from byte 0 without comparing count to the object's size, which lets a test look at the
// padding behind the last element as well.
std::vector<uint8_t> bytesOf(oop object, usqInt count) {
  std::vector<uint8_t> bytes;
  for (usqInt i = 0; i < count; i++) bytes.push_back(fetchByte(i, object));
  return bytes;
}

oop byteArray(const std::vector<uint8_t>& bytes) { return makeBytes(classes.byteArray, bytes); }

// A compiled method with `literals` literals (SmallIntegers 100, 101, ...) and these bytecodes.
oop makeMethod(usqInt literals, const std::vector<uint8_t>& bytecodes) {
  // The size is in bytes: a 4-byte header, 4 bytes for each literal, then the bytecodes. Two
  // literals and two bytecodes make 3 * 4 + 2 = 14, with the first bytecode at zero-based offset
  // 12.
  oop m = instantiate(classes.compiledMethod, (literals + 1) * 4 + bytecodes.size());
  storePointerUnchecked(0, m, si(static_cast<sqInt>(fmt::methodHeaderValue(0, literals, false, 0, 0))));
  for (usqInt i = 0; i < literals; i++) storePointerUnchecked(i + 1, m, si(100 + static_cast<sqInt>(i)));
  for (usqInt i = 0; i < bytecodes.size(); i++) storeByte((literals + 1) * 4 + i, m, bytecodes[i]);
  return m;
}

// A context of the test heap's method-context class with `depth` items on its stack.
oop makeContext(sqInt depth) {
  oop c = newContextObject(classes.methodContext, fmt::smallContextBytes);
  // Slot i holds the number i, so a value read back names the slot it came from. The stack items
  // start after the six fixed slots, which puts item 1 in slot 6.
  for (usqInt i = 0; i < 6 + fmt::smallFrameSlots; i++) storePointerUnchecked(i, c, si(static_cast<sqInt>(i)));
  // This must come after the loop, which also fills the stack pointer's slot with its own number.
  storePointerUnchecked(fmt::ctxStackPointer, c, si(depth));
  return c;
}


TEST_F(ObjectAccess, GenericIndexedAccessByKind) {
  oop bytes = byteArray({1, 2, 3, 4, 5});
  // The proxy functions report a failure by clearing this global flag. It is set to 1 before a
  // step that checks it, or an earlier failure would be taken for a new one.
  primitiveSuccess = 1;
  EXPECT_EQ(proxyIndexedSize(bytes), 5);
  EXPECT_EQ(proxyIndexedAt(bytes, 5), si(5));
  EXPECT_TRUE(primitiveSuccess);
  // Indices are one-based, so 0 and 6 are the nearest ones outside five bytes.
  for (sqInt bad : {0, 6, -1}) {
    primitiveSuccess = 1;
    EXPECT_EQ(proxyIndexedAt(bytes, bad), 0u) << bad;
    EXPECT_FALSE(primitiveSuccess) << bad;
  }
  // Values that fit no byte: one above 255, one below 0, an object that is no number, and a boxed
  // integer. The old byte 2 must survive each attempt.
  for (oop bad : {si(256), si(-1), nilObj, makeLargeInteger('P', 1u << 30, 4)}) {
    primitiveSuccess = 1;
    proxyIndexedAtPut(bytes, 2, bad);
    EXPECT_FALSE(primitiveSuccess);
    EXPECT_EQ(fetchByte(1, bytes), 2);
  }

  // 0x40000000 is 2^30, one more than the largest 31-bit SmallInteger, so reading it has to make a
  // LargePositiveInteger. Words are unsigned: 0xFFFFFFFF can be stored from a boxed integer, while
  // -1 is refused although it has the same bits.
  oop words = makeWords({0x40000000u, 7});
  primitiveSuccess = 1;
  oop big = proxyIndexedAt(words, 1);
  ASSERT_TRUE(primitiveSuccess);
  EXPECT_EQ(classOfOop(big), classes.largePositive);
  EXPECT_EQ(unboxUnsigned32(big), 0x40000000u);
  proxyIndexedAtPut(words, 2, makeLargeInteger('P', 0xFFFFFFFFu, 4));
  EXPECT_EQ(fetchWord(1, words), 0xFFFFFFFFu);
  proxyIndexedAtPut(words, 2, si(-1));
  EXPECT_FALSE(primitiveSuccess);
  EXPECT_EQ(fetchWord(1, words), 0xFFFFFFFFu);

  // Indexable slots come after the fixed ones.
  oop mixedClass = makeClass(classes.object, 2, fmt::formatFixedIndexable, 0, "Mixed");
  oop mixed = instantiate(mixedClass, 3);
  // Zero-based slot 2 is the first one after the two fixed slots, hence element 1. The size is 3
  // although the object has five slots, and index 4 would be slot 5, just past its end.
  storePointerUnchecked(2, mixed, si(42));
  primitiveSuccess = 1;
  EXPECT_EQ(proxyIndexedSize(mixed), 3);
  EXPECT_EQ(proxyIndexedAt(mixed, 1), si(42));
  EXPECT_EQ(proxyIndexedAt(mixed, 4), 0u);
  EXPECT_FALSE(primitiveSuccess);

  // A context counts up to its stack pointer only.
  oop context = makeContext(3);
  primitiveSuccess = 1;
  EXPECT_EQ(proxyIndexedSize(context), 3);
  // Item 3 lies in slot 6 + 2 = 8 and so reads as 8. Item 4 would find a 9 in slot 9, but it lies
  // above the stack pointer and is refused.
  EXPECT_EQ(proxyIndexedAt(context, 3), si(8));
  EXPECT_TRUE(primitiveSuccess);
  EXPECT_EQ(proxyIndexedAt(context, 4), 0u);
  EXPECT_FALSE(primitiveSuccess);

  // Objects without indexable elements, and SmallIntegers.
  oop point = instantiate(classes.point);
  primitiveSuccess = 1;
  EXPECT_EQ(proxyIndexedSize(point), 0);
  EXPECT_EQ(proxyIndexedAt(point, 1), 0u);
  EXPECT_FALSE(primitiveSuccess);
  primitiveSuccess = 1;
  EXPECT_EQ(proxyIndexedAt(si(3), 1), 0u);
  EXPECT_FALSE(primitiveSuccess);
}

// A method's bytes count from its header; its header and literals are pointers the collector
// traces, so no byte write may reach them.
TEST_F(ObjectAccess, MethodBytesAreReadableButOnlyBytecodesWritable) {
  oop m = makeMethod(2, {0x70, 0x7C});
  primitiveSuccess = 1;
  EXPECT_EQ(proxyIndexedSize(m), 14);
  // Byte 1 is the lowest byte of the header word, as words are stored little-endian.
  EXPECT_EQ(proxyIndexedAt(m, 1), si(static_cast<sqInt>(fetchWord(0, m) & 0xFF)));
  // With two literals the header and literals take up bytes 1 to 12. Byte 13 is the first bytecode
  // and the first one that can be written.
  for (sqInt i = 1; i <= 12; i++) {
    primitiveSuccess = 1;
    proxyIndexedAtPut(m, i, si(0));
    EXPECT_FALSE(primitiveSuccess) << i;
  }
  EXPECT_EQ(fetchPointer(0, m), si(static_cast<sqInt>(fmt::methodHeaderValue(0, 2, false, 0, 0))));
  EXPECT_EQ(fetchPointer(1, m), si(100));
  primitiveSuccess = 1;
  proxyIndexedAtPut(m, 13, si(0x78));
  EXPECT_TRUE(primitiveSuccess);
  EXPECT_EQ(fetchByte(12, m), 0x78);
  // The same rule for replace, fill's neighbours and the typed byte writers.
  EXPECT_FALSE(callPrimitive(primitiveReplaceRange, m, {si(5), si(6), byteArray({9, 9}), si(1)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveByteArrayNByteIIntegerAtPut, m, {si(1), si(0), si(4), falseObj}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveByteArrayDoubleAtPut, m, {si(5), si(0)}).succeeded);
  EXPECT_EQ(fetchPointer(1, m), si(100));
  oop otherMethod = makeMethod(0, {1, 2, 3, 4, 5, 6});
  // otherMethod has no literals, so its bytecodes start at byte 5 and its byte 7 is the third one,
  // 3. Two bytes from there land on bytes 13 and 14 of m, both bytecodes.
  EXPECT_TRUE(callPrimitive(primitiveReplaceRange, m, {si(13), si(14), otherMethod, si(7)}).succeeded);
  EXPECT_EQ(fetchByte(12, m), 3);
  EXPECT_EQ(fetchByte(13, m), 4);
}

TEST_F(ObjectAccess, AtAndAtPutThroughTheCacheAndWithout) {
  // The special selectors are the ones the cached path is tied to. Entry 32 serves here as the
  // selector for reading and entry 34 as the one for writing.
  oop specials = specialObjectAt(fmt::soSpecialSelectors);
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "through the at-cache" : "generic");
    // One object per flavour: a cache entry keeps the flavour (bytes or Characters) it was filled for.
    oop bytes = byteArray({10, 20, 30, 40, 50}), chars = makeString("abcde");
    oop readSelector = cached ? fetchPointer(32, specials) : nilObj;
    oop writeSelector = cached ? fetchPointer(34, specials) : nilObj;
    // The primitives look at these two globals to choose their path, so both have to be set before
    // the call. A special selector together with the receiver's class leads through the cache, and
    // nil in both leads to the generic code.
    currentSelector = readSelector;
    lookupClass = cached ? classes.byteArray : nilObj;
    EXPECT_EQ(callPrimitive(primitiveIndexedAt, bytes, {si(5)}).answer, si(50));
    // The refusals follow a successful read of the same object, so in the second pass the bounds
    // are tried on an object already accessed through the cache. Index 5 is the last good one.
    EXPECT_FALSE(callPrimitive(primitiveIndexedAt, bytes, {si(6)}).succeeded);
    EXPECT_FALSE(callPrimitive(primitiveIndexedAt, bytes, {si(0)}).succeeded);
    currentSelector = writeSelector;
    EXPECT_EQ(callPrimitive(primitiveIndexedAtPut, bytes, {si(1), si(99)}).answer, si(99));
    EXPECT_FALSE(callPrimitive(primitiveIndexedAtPut, bytes, {si(1), si(300)}).succeeded);
    EXPECT_FALSE(callPrimitive(primitiveIndexedAtPut, bytes, {si(6), si(1)}).succeeded);
    EXPECT_EQ(bytesOf(bytes, 5), (std::vector<uint8_t>{99, 20, 30, 40, 50}));

    currentSelector = readSelector;
    lookupClass = cached ? classes.string : nilObj;
    EXPECT_EQ(callPrimitive(primitiveStringAt, chars, {si(2)}).answer, characterOf('b'));
    EXPECT_FALSE(callPrimitive(primitiveStringAt, chars, {si(6)}).succeeded);
    currentSelector = writeSelector;
    EXPECT_EQ(callPrimitive(primitiveStringAtPut, chars, {si(3), characterOf('Z')}).answer, characterOf('Z'));
    // A String element is stored from a Character. The plain integer 65 is refused although it is
    // the code of 'A', and byte 3 keeps its 'Z'.
    EXPECT_FALSE(callPrimitive(primitiveStringAtPut, chars, {si(3), si(65)}).succeeded);
    EXPECT_EQ(bytesOf(chars, 5), (std::vector<uint8_t>{'a', 'b', 'Z', 'd', 'e'}));
  }
  // After the loop the two globals still hold the values of the cached pass. A SmallInteger has no
  // elements, an Array is no string, and two arguments are one too many even when the index is
  // good.
  EXPECT_FALSE(callPrimitive(primitiveIndexedAt, si(5), {si(1)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveStringAt, makeArray({si(1)}), {si(1)}).succeeded);
  EXPECT_FALSE(callPrimitiveWithCount(primitiveIndexedAt, 2, makeArray({si(1)}), {si(1), si(1)}).succeeded);
}

TEST_F(ObjectAccess, ObjectSize) {
  EXPECT_EQ(callPrimitive(primitiveObjectSize, byteArray({1, 2, 3}), {}).answer, si(3));
  EXPECT_EQ(callPrimitive(primitiveObjectSize, makeArray({si(1), si(2)}), {}).answer, si(2));
  // A context answers its stack depth, not the number of its slots.
  EXPECT_EQ(callPrimitive(primitiveObjectSize, makeContext(5), {}).answer, si(5));
  // Here an object without indexable elements makes the primitive fail, whereas proxyIndexedSize
  // answers 0 for one.
  EXPECT_FALSE(callPrimitive(primitiveObjectSize, instantiate(classes.point), {}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveObjectSize, nilObj, {}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveObjectSize, si(1), {}).succeeded);
}

// The stream's slots are the collection, the position and the limit. The limit is 2 while the
// collection has three elements, so it is the limit, not the collection's end, that stops the
// stream.
TEST_F(ObjectAccess, StreamsWorkOnlyOnCollectionsInTheAtCache) {
  oop streamClass = makeClass(classes.object, 3, fmt::formatFixed, 0, "ReadStream");
  oop collection = makeArray({si(11), si(22), si(33)});
  oop stream = instantiate(streamClass);
  storePointerUnchecked(0, stream, collection);
  storePointerUnchecked(1, stream, si(0));
  storePointerUnchecked(2, stream, si(2));
  EXPECT_FALSE(callPrimitive(primitiveStreamNext, stream, {}).succeeded);  // not cached yet
  EXPECT_EQ(callPrimitive(primitiveStreamAtEnd, stream, {}).answer, falseObj);
  // The stream primitives do not fill the cache themselves, so the entry is made by hand. From
  // here on the same call succeeds: position 0 gives 11, position 1 gives 22, and the position
  // ends at 2.
  ASSERT_TRUE(fillAtCacheEntry(collection, static_cast<sqInt>(atCacheReadEntryFor(collection)), 0));
  EXPECT_EQ(callPrimitive(primitiveStreamNext, stream, {}).answer, si(11));
  EXPECT_EQ(callPrimitive(primitiveStreamNext, stream, {}).answer, si(22));
  EXPECT_EQ(fetchPointer(1, stream), si(2));
  EXPECT_FALSE(callPrimitive(primitiveStreamNext, stream, {}).succeeded);  // at the read limit
  EXPECT_EQ(callPrimitive(primitiveStreamAtEnd, stream, {}).answer, trueObj);

  // Back to position 1, so that one more element fits below the limit. The entry for reading does
  // not serve for writing; that needs a second one.
  storePointerUnchecked(1, stream, si(1));
  EXPECT_FALSE(callPrimitive(primitiveStreamNextPut, stream, {si(7)}).succeeded);  // no write entry
  ASSERT_TRUE(fillAtCacheEntry(collection, static_cast<sqInt>(atCacheWriteEntryFor(collection)), 0));
  EXPECT_EQ(callPrimitive(primitiveStreamNextPut, stream, {si(7)}).answer, si(7));
  // The position counts elements already passed, so with position 1 the value goes into zero-based
  // slot 1 and the position becomes 2.
  EXPECT_EQ(fetchPointer(1, collection), si(7));
  EXPECT_EQ(fetchPointer(1, stream), si(2));
  EXPECT_FALSE(callPrimitive(primitiveStreamNextPut, stream, {si(8)}).succeeded);  // at the limit

  // A point has two slots, too few to hold a limit. A stream whose limit is nil is refused as
  // well.
  oop shortObject = instantiate(classes.point);
  EXPECT_FALSE(callPrimitive(primitiveStreamAtEnd, shortObject, {}).succeeded);
  storePointerUnchecked(2, stream, nilObj);
  EXPECT_FALSE(callPrimitive(primitiveStreamAtEnd, stream, {}).succeeded);
}

TEST_F(ObjectAccess, SlotsAndLiterals) {
  oop array = makeArray({si(1), si(2)});
  // Indices 1 and 2 exist in the array, but they are indexed elements and this primitive reaches
  // fixed slots.
  for (sqInt i : {0, 1, 2, 3}) EXPECT_FALSE(callPrimitive(primitiveSlotAt, array, {si(i)}).succeeded) << i;
  oop point = instantiate(classes.point);
  storePointerUnchecked(1, point, si(9));
  // Slot numbers are one-based, so slot 2 is what fetchPointer calls 1.
  EXPECT_EQ(callPrimitive(primitiveSlotAt, point, {si(2)}).answer, si(9));
  EXPECT_FALSE(callPrimitive(primitiveSlotAt, point, {si(3)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveSlotAt, point, {nilObj}).succeeded);
  EXPECT_EQ(callPrimitive(primitiveSlotAtPut, point, {si(1), array}).answer, array);
  EXPECT_EQ(fetchPointer(0, point), array);
  // Slot 6 is the last fixed slot and holds its zero-based number, 5. Slot 7 would be the first
  // stack item and is refused, though the stack has two.
  EXPECT_EQ(callPrimitive(primitiveSlotAt, makeContext(2), {si(6)}).answer, si(5));  // the six fixed slots
  EXPECT_FALSE(callPrimitive(primitiveSlotAt, makeContext(2), {si(7)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveSlotAt, si(1), {si(1)}).succeeded);

  oop m = makeMethod(2, {0x7C});
  // Index 1 is the header, so the literals start at 2 and index 3 is the second one, 101. Index 4
  // would already read bytecodes as a pointer.
  EXPECT_EQ(callPrimitive(primitiveMethodLiteralAt, m, {si(1)}).answer, fetchPointer(0, m));
  EXPECT_EQ(callPrimitive(primitiveMethodLiteralAt, m, {si(3)}).answer, si(101));
  EXPECT_FALSE(callPrimitive(primitiveMethodLiteralAt, m, {si(4)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveMethodLiteralAt, m, {si(0)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveMethodLiteralAt, array, {si(1)}).succeeded);
  EXPECT_EQ(callPrimitive(primitiveMethodLiteralAtPut, m, {si(2), point}).answer, point);
  EXPECT_EQ(fetchPointer(1, m), point);
  // The header may change, but not its literal count, nor become a pointer.
  oop sameCount = si(static_cast<sqInt>(fmt::methodHeaderValue(7, 2, false, 1, 1)));
  oop otherCount = si(static_cast<sqInt>(fmt::methodHeaderValue(0, 3, false, 0, 0)));
  EXPECT_TRUE(callPrimitive(primitiveMethodLiteralAtPut, m, {si(1), sameCount}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveMethodLiteralAtPut, m, {si(1), otherCount}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveMethodLiteralAtPut, m, {si(1), point}).succeeded);
  // Both refused stores must leave the header that was accepted before them.
  EXPECT_EQ(fetchPointer(0, m), sameCount);

  EXPECT_EQ(callPrimitive(primitiveClassOf, point, {}).answer, classes.point);
  EXPECT_EQ(callPrimitive(primitiveClassOf, si(3), {}).answer, classes.smallInteger);
}

TEST_F(ObjectAccess, Instantiation) {
  // A class without indexable slots accepts the size 0 and refuses 1. The new object's slots start
  // as nil.
  Outcome plain = callPrimitive(primitiveInstantiateWithSize, classes.point, {si(0)});
  ASSERT_TRUE(plain.succeeded);
  EXPECT_EQ(classOfOop(plain.answer), classes.point);
  EXPECT_EQ(fetchPointer(0, plain.answer), nilObj);
  EXPECT_FALSE(callPrimitive(primitiveInstantiateWithSize, classes.point, {si(1)}).succeeded);
  Outcome array = callPrimitive(primitiveInstantiateWithSize, classes.array, {si(3)});
  ASSERT_TRUE(array.succeeded);
  EXPECT_EQ(slotCount(array.answer), 3u);
  // The size may come as a LargePositiveInteger, even for a number as small as 5. For a byte class
  // it counts bytes.
  Outcome bytes = callPrimitive(primitiveInstantiateWithSize, classes.byteArray, {makeLargeInteger('P', 5, 4)});
  ASSERT_TRUE(bytes.succeeded);
  EXPECT_EQ(slotOrByteCount(bytes.answer), 5u);
  EXPECT_EQ(callPrimitive(primitiveInstantiate, classes.array, {}).succeeded, true);
  // Sizes no heap holds fail at once, without collecting or growing.
  oop tooLarge[] = {makeLargeInteger('P', 0x80000000u, 4), makeLargeInteger('P', 0x40000000u, 4), si(-1)};
  usqInt freeBefore = objectsEnd - freeBlock;
  for (oop huge : tooLarge)
    EXPECT_FALSE(callPrimitive(primitiveInstantiateWithSize, classes.array, {huge}).succeeded);
  EXPECT_EQ(objectsEnd - freeBlock, freeBefore);
  // Receivers that are not classes, and method classes (those are made by 79 with a header).
  oop brokenClass = makeClass(classes.object, 0, fmt::formatFixed, 0, "Broken");
  storePointerUnchecked(fmt::classInstSpec, brokenClass, nilObj);
  for (oop notAClass : {si(3), makeString("abc"), brokenClass, classes.compiledMethod}) {
    EXPECT_FALSE(callPrimitive(primitiveInstantiate, notAClass, {}).succeeded);
    EXPECT_FALSE(callPrimitive(primitiveInstantiateWithSize, notAClass, {si(2)}).succeeded);
  }
}

TEST_F(ObjectAccess, NewCompiledMethod) {
  // The header carries the literal count, here 2, and the first argument is the number of
  // bytecodes. Together they give 3 * 4 + 5 = 17 bytes.
  oop header = si(static_cast<sqInt>(fmt::methodHeaderValue(0, 2, false, 3, 1)));
  Outcome made = callPrimitive(primitiveNewCompiledMethod, classes.compiledMethod, {si(5), header});
  ASSERT_TRUE(made.succeeded);
  oop m = made.answer;
  EXPECT_TRUE(isCompiledMethod(m));
  EXPECT_EQ(fetchPointer(0, m), header);
  // The literals must start as nil because they are pointers; the bytecodes, bytes 12 to 16, start
  // as 0.
  EXPECT_EQ(fetchPointer(1, m), nilObj);
  EXPECT_EQ(fetchPointer(2, m), nilObj);
  EXPECT_EQ(slotOrByteCount(m), 3u * 4 + 5);
  for (usqInt i = 12; i < 17; i++) EXPECT_EQ(fetchByte(i, m), 0) << i;
  // The header must be a SmallInteger and the bytecode count a SmallInteger that is not negative.
  // A byte class that is not a method class is refused too.
  EXPECT_FALSE(callPrimitive(primitiveNewCompiledMethod, classes.compiledMethod, {si(5), nilObj}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveNewCompiledMethod, classes.compiledMethod, {nilObj, header}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveNewCompiledMethod, classes.compiledMethod, {si(-1), header}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveNewCompiledMethod, classes.byteArray, {si(5), header}).succeeded);
}

TEST_F(ObjectAccess, CopiesPointsAndFills) {
  oop original = makeArray({si(1), makeString("x")});
  Outcome copy = callPrimitive(primitiveShallowCopy, original, {});
  ASSERT_TRUE(copy.succeeded);
  EXPECT_NE(copy.answer, original);
  // The copy is one level deep: both arrays hold the same string object.
  EXPECT_EQ(fetchPointer(1, copy.answer), fetchPointer(1, original));
  EXPECT_FALSE(callPrimitive(primitiveShallowCopy, si(1), {}).succeeded);

  // The receiver becomes x and must be a number. The argument becomes y and is taken as it is,
  // even nil. A Float receiver is stored itself, not a copy of it.
  Outcome p = callPrimitive(primitivePointFromCoordinates, si(3), {nilObj});
  ASSERT_TRUE(p.succeeded);
  EXPECT_EQ(classOfOop(p.answer), classes.point);
  EXPECT_EQ(fetchPointer(0, p.answer), si(3));
  EXPECT_EQ(fetchPointer(1, p.answer), nilObj);
  oop x = makeFloat(1.5);
  EXPECT_EQ(fetchPointer(0, callPrimitive(primitivePointFromCoordinates, x, {si(2)}).answer), x);
  EXPECT_FALSE(callPrimitive(primitivePointFromCoordinates, makeString("a"), {si(2)}).succeeded);

  oop bytes = byteArray({1, 2, 3, 4, 5});
  EXPECT_EQ(callPrimitive(primitiveFillWith, bytes, {si(0xAB)}).answer, bytes);
  EXPECT_EQ(bytesOf(bytes, 8), std::vector<uint8_t>(8, 0xAB));  // the unused bytes of the last word too
  EXPECT_FALSE(callPrimitive(primitiveFillWith, bytes, {si(256)}).succeeded);
  // A word takes the whole unsigned 32-bit range, so the largest value comes boxed and -1 is
  // refused. Pointer objects and methods are refused altogether, as raw bits written over their
  // pointers would lead the collector astray.
  oop words = makeWords({1, 2});
  EXPECT_TRUE(callPrimitive(primitiveFillWith, words, {makeLargeInteger('P', 0xFFFFFFFFu, 4)}).succeeded);
  EXPECT_EQ(fetchWord(1, words), 0xFFFFFFFFu);
  EXPECT_FALSE(callPrimitive(primitiveFillWith, words, {si(-1)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveFillWith, makeArray({si(1)}), {si(0)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveFillWith, makeMethod(0, {1}), {si(0)}).succeeded);
}

TEST_F(ObjectAccess, ReplaceRange) {
  oop target = makeString("abcdef");
  // A stop one below the start is an empty range: it succeeds and copies nothing.
  EXPECT_TRUE(callPrimitive(primitiveReplaceRange, target, {si(3), si(2), makeString(""), si(1)}).succeeded);
  // Elements 2 to 4 come from the replacement's 2 to 4, which are Y, Z and W. The replacement may
  // be of another byte class.
  EXPECT_TRUE(callPrimitive(primitiveReplaceRange, target, {si(2), si(4), byteArray({'X', 'Y', 'Z', 'W'}), si(2)}).succeeded);
  EXPECT_EQ(bytesOf(target, 6), (std::vector<uint8_t>{'a', 'Y', 'Z', 'W', 'e', 'f'}));
  // Overlapping, ascending.
  EXPECT_TRUE(callPrimitive(primitiveReplaceRange, target, {si(2), si(6), target, si(1)}).succeeded);
  EXPECT_EQ(bytesOf(target, 6), (std::vector<uint8_t>{'a', 'a', 'a', 'a', 'a', 'a'}));
  // The target has six elements, and each row breaks one rule. In "replacement too short" three
  // elements are wanted from position 2 of a string that has two.
  struct Bad { const char* why; sqInt start, stop, replStart; oop replacement; } bad[] = {
      {"start 0", 0, 1, 1, makeString("zz")},
      {"stop below start - 1", 3, 1, 1, makeString("zz")},
      {"stop past the end", 5, 7, 1, makeString("zzz")},
      {"replacement start 0", 1, 1, 0, makeString("zz")},
      {"replacement too short", 1, 3, 2, makeString("zz")},
      {"words into bytes", 1, 1, 1, makeWords({1})},
      {"pointers into bytes", 1, 1, 1, makeArray({si(1)})},
  };
  for (const Bad& b : bad)
    EXPECT_FALSE(callPrimitive(primitiveReplaceRange, target, {si(b.start), si(b.stop), b.replacement, si(b.replStart)}).succeeded)
        << b.why;
  oop array = makeArray({si(1), si(2), si(3)});
  oop source = makeArray({nilObj, target});
  EXPECT_TRUE(callPrimitive(primitiveReplaceRange, array, {si(2), si(3), source, si(1)}).succeeded);
  EXPECT_EQ(fetchPointer(2, array), target);
  // Raw words are refused in a pointer object, where the collector would take them for object
  // pointers.
  EXPECT_FALSE(callPrimitive(primitiveReplaceRange, array, {si(1), si(1), makeWords({1}), si(1)}).succeeded);
}

// Every kind the copy moves, onto itself in both directions (ascending order: a copy a little
// further on repeats the first elements, one a little back is plain), short and long, and the
// refusals at each bound. Each row gets fresh objects; `self` as replacement means the receiver.
TEST_F(ObjectAccess, ReplaceRangeKindsOverlapsAndBounds) {
  // threeFixed has one fixed slot and twoFixed has two, so a copy between them comes out right
  // only if each side adds its own offset.
  oop threeFixed = makeClass(classes.object, 1, fmt::formatFixedIndexable, 0, "OneFixed");
  oop twoFixed = makeClass(classes.object, 2, fmt::formatFixedIndexable, 0, "TwoFixed");
  // Gives an object's contents as plain numbers, whatever its kind, with the fixed slots in front.
  // Pointer slots must hold SmallIntegers, since they are unboxed without a test.
  auto elements = [](oop o) {
    std::vector<sqInt> out;
    usqInt format = formatOf(o), n = slotOrByteCount(o);
    for (usqInt i = 0; i < n; i++)
      out.push_back(format >= fmt::formatBytes ? fetchByte(i, o)
                    : format == fmt::formatWords ? static_cast<sqInt>(fetchWord(i, o))
                                                 : fmt::unboxSmallInt(fetchPointer(i, o)));
    return out;
  };
  // values holds the fixed slots first, so there must be at least as many values as fixed slots.
  // Five values with two fixed slots leave three indexable ones.
  auto fixedIndexable = [](oop cls, usqInt fixed, std::vector<sqInt> values) {
    oop o = instantiate(cls, values.size() - fixed);
    for (usqInt i = 0; i < values.size(); i++) storePointerUnchecked(i, o, si(values[i]));
    return o;
  };
  std::vector<uint8_t> hundred;
  for (int i = 0; i < 100; i++) hundred.push_back(static_cast<uint8_t>(i));
  // Copying elements 1 onward to 4 onward gives each element the value three places before it, so
  // 0, 1, 2 repeat to the end.
  std::vector<sqInt> hundredRepeated;
  for (int i = 0; i < 100; i++) hundredRepeated.push_back(i < 3 ? i : i % 3);
  // The objects are given as functions, so they are made when their row is run and no row sees
  // what an earlier one wrote.
  struct Row {
    const char* what;
    std::function<oop()> receiver, replacement;  // a null replacement: the receiver itself
    sqInt start, stop, replStart;
    bool succeeds;
    std::vector<sqInt> after;  // every element of the receiver afterwards
  };
  // Left empty on purpose: an empty function is the sign for using the receiver as its own
  // replacement.
  std::function<oop()> self;
  // An empty range may start one past the end, so 3 to 2 is good for two elements and 4 to 3 is
  // not. The rows at the SmallInteger limits try the bounds arithmetic with extreme numbers. A
  // String takes no bytes from a method, even where they are bytecodes.
  Row rows[] = {
      {"bytes onto themselves, forward", [] { return makeString("abcdef"); }, self, 3, 6, 2, true, {'a', 'b', 'b', 'b', 'b', 'b'}},
      {"bytes onto themselves, back", [] { return makeString("abcdef"); }, self, 1, 4, 3, true, {'c', 'd', 'e', 'f', 'e', 'f'}},
      {"long bytes onto themselves, back", [&] { return byteArray(hundred); }, self, 1, 90, 11, true, {}},
      {"long bytes onto themselves, forward", [&] { return byteArray(hundred); }, self, 4, 100, 1, true, hundredRepeated},
      {"long bytes from another", [] { return byteArray(std::vector<uint8_t>(100, 0)); }, [&] { return byteArray(hundred); }, 1, 100, 1, true, {}},
      {"words onto themselves, forward", [] { return makeWords({1, 2, 3, 4}); }, self, 2, 4, 1, true, {1, 1, 1, 1}},
      {"words onto themselves, back", [] { return makeWords({1, 2, 3, 4}); }, self, 1, 3, 2, true, {2, 3, 4, 4}},
      {"pointers onto themselves, forward", [] { return makeArray({si(1), si(2), si(3), si(4)}); }, self, 2, 4, 1, true, {1, 1, 1, 1}},
      {"pointers onto themselves, back", [] { return makeArray({si(1), si(2), si(3), si(4)}); }, self, 1, 3, 2, true, {2, 3, 4, 4}},
      {"a String into a ByteArray", [] { return byteArray({0, 0, 0}); }, [] { return makeString("xyz"); }, 1, 3, 1, true, {'x', 'y', 'z'}},
      {"after each one's fixed slots", [&] { return fixedIndexable(threeFixed, 1, {9, 1, 2, 3}); },
       [&] { return fixedIndexable(twoFixed, 2, {8, 8, 5, 6, 7}); }, 1, 3, 1, true, {9, 5, 6, 7}},
      {"nothing, just past the end", [] { return makeString("ab"); }, [] { return makeString(""); }, 3, 2, 1, true, {'a', 'b'}},
      {"nothing, two past the end", [] { return makeString("ab"); }, [] { return makeString(""); }, 4, 3, 1, false, {'a', 'b'}},
      {"negative start", [] { return makeString("ab"); }, [] { return makeString("zz"); }, -1, 1, 1, false, {'a', 'b'}},
      {"stop at the largest SmallInteger", [] { return makeString("ab"); }, [] { return makeString("zz"); }, 1, fmt::maxSmallInt, 1, false, {'a', 'b'}},
      {"start at the smallest SmallInteger", [] { return makeString("ab"); }, [] { return makeString("zz"); }, fmt::minSmallInt, 1, 1, false, {'a', 'b'}},
      {"replacement start at the largest SmallInteger", [] { return makeString("ab"); }, [] { return makeString("zz"); }, 1, 2, fmt::maxSmallInt, false, {'a', 'b'}},
      {"method bytes into a String", [] { return makeString("ab"); }, [] { return makeMethod(0, {1, 2, 3, 4, 5, 6}); }, 1, 2, 5, false, {'a', 'b'}},
      {"pointers into words", [] { return makeWords({1, 2}); }, [] { return makeArray({si(7), si(8)}); }, 1, 2, 1, false, {1, 2}},
      {"a fixed-indexable object into an Array", [] { return makeArray({si(1), si(2)}); }, [&] { return fixedIndexable(twoFixed, 2, {8, 8, 5, 6}); }, 1, 2, 1, false, {1, 2}},
      {"past a context's stack", [&] { return fixedIndexable(twoFixed, 2, {8, 8, 5, 6}); }, [] { return makeContext(1); }, 1, 2, 1, false, {8, 8, 5, 6}},
  };
  for (const Row& row : rows) {
    oop r = row.receiver();
    oop replacement = row.replacement ? row.replacement() : r;
    std::vector<sqInt> expected = row.after;
    if (expected.empty()) {  // the long copies: what memmove would give
      // Both contents are saved before the call, because the receiver may be its own source. For 1
      // to 90 from 11, the first element expected is 10, and the last ten keep 90 to 99. A forward
      // overlap repeats elements and cannot be worked out this way, so those rows list their
      // result.
      std::vector<sqInt> before = elements(r), source = elements(replacement);
      expected = before;
      for (sqInt i = 0; i <= row.stop - row.start; i++) expected[row.start - 1 + i] = source[row.replStart - 1 + i];
    }
    EXPECT_EQ(callPrimitive(primitiveReplaceRange, r, {si(row.start), si(row.stop), replacement, si(row.replStart)}).succeeded,
              row.succeeds) << row.what;
    // This is compared for the refused rows too: a refusal may not leave part of the copy behind.
    EXPECT_EQ(elements(r), expected) << row.what;
  }
  EXPECT_FALSE(callPrimitive(primitiveReplaceRange, si(3), {si(1), si(1), makeString("a"), si(1)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveReplaceRange, makeString("a"), {nilObj, si(1), makeString("a"), si(1)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveReplaceRange, makeString("a"), {si(1), si(1), si(5), si(1)}).succeeded);
}

TEST_F(ObjectAccess, SixteenBitAndSignedWordElements) {
  oop bytes = byteArray({0xFF, 0xFF, 0x34, 0x12, 0x00});
  EXPECT_EQ(callPrimitive(primitiveInt16At, bytes, {si(1)}).answer, si(-1));
  // The index counts 16-bit units, not bytes. Unit 2 is bytes 0x34 and 0x12, low byte first, which
  // makes 0x1234.
  EXPECT_EQ(callPrimitive(primitiveInt16At, bytes, {si(2)}).answer, si(0x1234));
  EXPECT_TRUE(callPrimitive(primitiveInt16At, bytes, {si(4)}).succeeded);  // padding of the last word
  // Five bytes fill two words, hence eight bytes or four units. Unit 5 is the first one beyond the
  // padding.
  EXPECT_FALSE(callPrimitive(primitiveInt16At, bytes, {si(5)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveInt16At, bytes, {si(0)}).succeeded);
  // The store answers the receiver, not the value. -32768 is 0x8000, stored as 0x00 and then 0x80,
  // and 32768 is one too many for a signed 16-bit element.
  EXPECT_EQ(callPrimitive(primitiveInt16AtPut, bytes, {si(1), si(-32768)}).answer, bytes);
  EXPECT_EQ(fetchByte(0, bytes), 0x00);
  EXPECT_EQ(fetchByte(1, bytes), 0x80);
  EXPECT_FALSE(callPrimitive(primitiveInt16AtPut, bytes, {si(1), si(32768)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveInt16AtPut, makeArray({si(1)}), {si(1), si(1)}).succeeded);

  oop words = makeWords({0xFFFFFFFFu, 0x80000000u, 5});
  EXPECT_EQ(callPrimitive(primitiveSignedWordAt, words, {si(1)}).answer, si(-1));
  // 0x80000000 read as signed is -2^31, below the smallest SmallInteger, -2^30, so the answer is a
  // LargeNegativeInteger.
  Outcome most = callPrimitive(primitiveSignedWordAt, words, {si(2)});
  ASSERT_TRUE(most.succeeded);
  EXPECT_EQ(classOfOop(most.answer), classes.largeNegative);
  EXPECT_FALSE(callPrimitive(primitiveSignedWordAt, words, {si(4)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveSignedWordAt, byteArray({1, 2, 3, 4}), {si(1)}).succeeded);
  // The large integer holds the size 2^31 and its class gives the sign. As a negative number it
  // just fits, with the bits 0x80000000.
  EXPECT_TRUE(callPrimitive(primitiveSignedWordAtPut, words, {si(3), makeLargeInteger('N', 0x80000000u, 4)}).succeeded);
  EXPECT_EQ(fetchWord(2, words), 0x80000000u);
  EXPECT_TRUE(callPrimitive(primitiveSignedWordAtPut, words, {si(3), si(-2)}).succeeded);
  EXPECT_EQ(fetchWord(2, words), 0xFFFFFFFEu);
  // 2^31 is no signed 32-bit value.
  EXPECT_FALSE(callPrimitive(primitiveSignedWordAtPut, words, {si(3), makeLargeInteger('P', 0x80000000u, 4)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveSignedWordAtPut, words, {si(3), nilObj}).succeeded);
  EXPECT_EQ(fetchWord(2, words), 0xFFFFFFFEu);
}

TEST_F(ObjectAccess, CopyPointerSlotsAndStoreSlotsFromStack) {
  oop a = instantiate(classes.point), b = instantiate(classes.point);
  storePointerUnchecked(0, b, si(1));
  storePointerUnchecked(1, b, si(2));
  // The slots are copied from the argument into the receiver, which is also the answer. Both must
  // have the same class and the same number of slots, so arrays of one and two elements are
  // refused.
  EXPECT_EQ(callPrimitive(primitiveCopyPointerSlots, a, {b}).answer, a);
  EXPECT_EQ(fetchPointer(1, a), si(2));
  EXPECT_FALSE(callPrimitive(primitiveCopyPointerSlots, a, {instantiate(classes.association)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveCopyPointerSlots, makeArray({si(1)}), {makeArray({si(1), si(2)})}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveCopyPointerSlots, a, {si(1)}).succeeded);

  // Literal 0x0201: the last argument goes into slot 1, the one before it into slot 2.
  oop threeSlots = makeClass(classes.object, 3, fmt::formatFixed, 0, "Three");
  oop r = instantiate(threeSlots);
  // The primitive takes its slot numbers from the first literal of the method in this global, so
  // it has to be set before the call.
  foundMethod = makeMethod(1, {});
  storePointerUnchecked(1, foundMethod, si(0x0201));
  EXPECT_EQ(callPrimitive(primitiveStoreSlotsFromStack, r, {si(7), si(8)}).answer, r);
  EXPECT_EQ(fetchPointer(0, r), nilObj);
  // Slot numbers are zero-based here: 8, pushed last, is in slot 1 and 7 is in slot 2. Slot 0 is
  // not named and stays nil.
  EXPECT_EQ(fetchPointer(1, r), si(8));
  EXPECT_EQ(fetchPointer(2, r), si(7));
  // The low byte, 0, names a slot that exists for the 6. That slot still being nil afterwards
  // shows that the slot numbers are checked before the first store.
  storePointerUnchecked(1, foundMethod, si(0x0300));  // slot 3 does not exist: nothing is stored
  EXPECT_FALSE(callPrimitive(primitiveStoreSlotsFromStack, r, {si(5), si(6)}).succeeded);
  EXPECT_EQ(fetchPointer(0, r), nilObj);
  storePointerUnchecked(1, foundMethod, nilObj);
  EXPECT_FALSE(callPrimitive(primitiveStoreSlotsFromStack, r, {si(5)}).succeeded);
}

TEST_F(ObjectAccess, ByteArrayTypedAccess) {
  oop bytes = byteArray(std::vector<uint8_t>(12, 0));
  EXPECT_TRUE(callPrimitive(primitiveByteArrayDoubleAtPut, bytes, {si(2), makeFloat(-2.5)}).succeeded);
  double d;
  // The index is one-based and the data starts 4 bytes after the object's address, so index 2 is
  // at 4 + 1 = 5. That address is not aligned for a double, hence memcpy.
  std::memcpy(&d, reinterpret_cast<void*>(bytes + 5), sizeof d);
  EXPECT_EQ(d, -2.5);
  EXPECT_EQ(floatOf(callPrimitive(primitiveByteArrayDoubleAt, bytes, {si(2)}).answer), -2.5);
  // A double at 6 would need bytes 6 to 13 and there are 12, so 5 is the last good index.
  EXPECT_FALSE(callPrimitive(primitiveByteArrayDoubleAt, bytes, {si(6)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveByteArrayDoubleAtPut, bytes, {si(1), nilObj}).succeeded);
  // A SmallInteger is accepted as the value and stored as a float. It takes bytes 9 to 12, exactly
  // up to the end; from 10 it would run over.
  EXPECT_TRUE(callPrimitive(primitiveByteArrayFloatAtPut, bytes, {si(9), si(3)}).succeeded);
  EXPECT_EQ(floatOf(callPrimitive(primitiveByteArrayFloatAt, bytes, {si(9)}).answer), 3.0);
  EXPECT_FALSE(callPrimitive(primitiveByteArrayFloatAt, bytes, {si(10)}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveByteArrayFloatAt, makeWords({0}), {si(1)}).succeeded);

  oop n = byteArray({0xFF, 0xFF, 0xFF, 0xFF, 0x80});
  // The flag chooses signed or unsigned reading of the same bytes. The last row reads FF FF FF 80,
  // low byte first: 0x80FFFFFF, which as a signed number is 2164260863 - 4294967296 = -2130706433.
  struct Read { sqInt index, size; oop flag; int64_t value; } reads[] = {
      {1, 1, trueObj, -1}, {1, 1, falseObj, 255}, {1, 2, trueObj, -1}, {1, 2, falseObj, 65535},
      {1, 4, trueObj, -1}, {1, 4, falseObj, 4294967295LL}, {5, 1, trueObj, -128}, {2, 4, trueObj, -2130706433LL}};
  for (const Read& r : reads) {
    Outcome out = callPrimitive(primitiveByteArrayNByteIntegerAt, n, {si(r.index), si(r.size), r.flag});
    ASSERT_TRUE(out.succeeded) << r.index << " " << r.size;
    EXPECT_EQ(objectToSigned64(out.answer), r.value) << r.index << " " << r.size;
  }
  // Sizes 1, 2 and 4 are known, and the flag must be true or false. Two bytes from index 5 would
  // touch the padding, which is refused here although the 16-bit access allows it.
  EXPECT_FALSE(callPrimitive(primitiveByteArrayNByteIntegerAt, n, {si(1), si(3), trueObj}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveByteArrayNByteIntegerAt, n, {si(1), si(2), nilObj}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveByteArrayNByteIntegerAt, n, {si(5), si(2), trueObj}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveByteArrayNByteIntegerAt, n, {si(0), si(1), trueObj}).succeeded);

  // The rows stand at the edges of each range: 65535 fits two unsigned bytes and 65536 does not,
  // -32768 fits two signed ones and 32768 does not. A Float is refused even when its value is
  // whole.
  struct Write { sqInt size; oop flag; oop value; bool ok; } writes[] = {
      {2, falseObj, si(65536), false}, {2, falseObj, si(65535), true}, {2, trueObj, si(-32768), true},
      {2, trueObj, si(32768), false},  {1, trueObj, si(-129), false},  {1, falseObj, si(-1), false},
      {4, falseObj, makeLargeInteger('P', 0xFFFFFFFFu, 4), true},     {4, falseObj, si(-1), false},
      {4, trueObj, si(-1), true},      {4, trueObj, makeFloat(1.0), false}};
  for (const Write& w : writes)
    EXPECT_EQ(callPrimitive(primitiveByteArrayNByteIIntegerAtPut, n, {si(1), w.value, si(w.size), w.flag}).succeeded, w.ok)
        << w.size << " " << fmt::unboxSmallInt(w.value);
  // The arguments are index, value, size and flag, with the value before the size. -2 in two bytes
  // is 0xFFFE, stored as 0xFE and then 0xFF.
  EXPECT_TRUE(callPrimitive(primitiveByteArrayNByteIIntegerAtPut, n, {si(2), si(-2), si(2), trueObj}).succeeded);
  EXPECT_EQ(fetchByte(1, n), 0xFE);
  EXPECT_EQ(fetchByte(2, n), 0xFF);
  EXPECT_FALSE(callPrimitive(primitiveByteArrayNByteIIntegerAtPut, n, {si(5), si(1), si(2), trueObj}).succeeded);

  // Objects of other classes, and SmallIntegers, get the answer false; the question does not fail
  // for them.
  oop eventual = instantiate(classes.eventual[1]);
  EXPECT_EQ(callPrimitive(primitiveIsEventualObject, eventual, {}).answer, trueObj);
  EXPECT_EQ(callPrimitive(primitiveIsEventualObject, n, {}).answer, falseObj);
  EXPECT_EQ(callPrimitive(primitiveIsEventualObject, si(1), {}).answer, falseObj);
}

}  // namespace
