// Heap verification on the hand-built heap: one planted fault per row, each ending the process
// with its exact message; the answering forms (classLooksValid, checkYoungPointers) on the same
// faults; the bounded heap read.
#include <gtest/gtest.h>
#include <functional>
#include "headless.h"
#include "memoryTestHeap.h"

using namespace memtest;

namespace {

class HeapVerification : public testing::Test {
 protected:
  void SetUp() override { buildHeap(); }
  void TearDown() override { releaseHeap(); }
};

// It carries the check into the lambda below, which captures nothing. Checks that need an oop
// capture it by value in the function stored here.
std::function<void()> body;

// The status and the text a check ends with ("" when it returns).
std::string fatalText(std::function<void()> check) {
  body = std::move(check);
  std::string out;
  int status = runExpectingExit([] { body(); }, &out);
  // -999 is the status of a body that returned, and the empty string tells this apart from a fatal
  // end, whose text begins with a newline.
  if (status == -999) return "";
  EXPECT_EQ(status, -1);
  return out;
}

// The texts are compared whole, so a message must come with exactly one newline before it and two
// after it.
std::string fatal(const char* message) { return std::string("\n") + message + "\n\n"; }

// plant runs after the heap is built for its row, so it can damage headers freely without the
// damage reaching the next row.
struct Planted {
  const char* fault;
  std::function<oop()> plant;  // answers the oop to check
  const char* message;
};

TEST_F(HeapVerification, VerifyOopOneFaultPerRow) {
  const Planted rows[] = {
      {"beyond objectsEnd", [] { return objectsEnd + 8; }, "oop is not a valid address"},
      {"below memoryStart", [] { return memoryStart - 8; }, "oop is not a valid address"},
      {"not word-aligned", [] { return makeArray(2) + 2; }, "oop is not a word-aligned address"},
      {"a size word reaching past the heap",
       [] {
         oop a = makeArray(100);  // three header words
         // In a three-word header the size word is at a - 8, the class word at a - 4 and the base
         // header at a. The value has its two low bits clear, so the type stays right and only the
         // size is out of range.
         longAtPut(a - 8, 0x7FFFFFF0u);
         return a;
       },
       "oop size would make it extend beyond the end of memory"},
      {"a free chunk",
       [] {
         oop a = makeArray(3);
         makeArray(1);
         // A free chunk's header is its size plus the free type. The size is kept, so what differs
         // from a live object is the type alone.
         longAtPut(a, bodyByteSize(a) | fmt::headerTypeFree);
         return a;
       },
       "oop is a free chunk, not an object"},
      {"a short header without compact index",
       [] {
         oop p = newInstanceOf(classes.point, 0);
         // A short header has no class word, so with the compact index cleared nothing names the
         // object's class.
         longAtPut(p, longAt(p) & ~fmt::compactClassMask);
         return p;
       },
       "cannot have zero compact class field in a short header"},
      {"a class word of type 0 behind a two-word header",
       [] {
         oop o = newInstanceOf(classes.plain2, 0);
         // All words of one header must carry the same type bits. Here the class word says 0 while
         // the base header still says that two words are in use.
         longAtPut(o - 4, longAt(o - 4) & ~fmt::typeMask);
         return o;
       },
       "class header word has wrong type"},
      {"a size word of type 1 behind a three-word header",
       [] {
         oop a = makeArray(100);
         // The type of a three-word header is 0, so setting the low bit makes the size word
         // disagree with the base header. The next row does the same to the class word.
         longAtPut(a - 8, longAt(a - 8) | 1);
         return a;
       },
       "class header word has wrong type"},
      {"a class word of type 1 behind a three-word header",
       [] {
         oop a = makeArray(100);
         longAtPut(a - 4, longAt(a - 4) | 1);
         return a;
       },
       "class header word has wrong type"},
      {"format 5",
       [] {
         oop o = newInstanceOf(classes.plain2, 0);
         longAtPut(o, (longAt(o) & ~fmt::formatMask) | (5u << fmt::formatShift));
         return o;
       },
       "oop has an unknown format type"},
      {"format 7",
       [] {
         oop o = newInstanceOf(classes.plain2, 0);
         longAtPut(o, (longAt(o) & ~fmt::formatMask) | (7u << fmt::formatShift));
         return o;
       },
       "oop has an unknown format type"},
      {"header bit 29",
       [] {
         oop o = newInstanceOf(classes.plain2, 0);
         // 0x20000000 is 1 << 29. The expected message says 30 because it counts bits from one.
         longAtPut(o, longAt(o) | 0x20000000u);
         return o;
       },
       "unused header bit 30 is set; should be zero"},
      {"the root bit in a young object",
       [] {
         oop o = newInstanceOf(classes.plain2, 0);
         longAtPut(o, longAt(o) | fmt::rootBit);
         return o;
       },
       "root bit is set in a young object"},
  };
  for (const Planted& row : rows) {
    SCOPED_TRACE(row.fault);
    buildHeap();
    oop target = row.plant();
    // The answering form is checked first, then the ending form on the same oop: both must name
    // the same problem. Comparing with a std::string compares the text and not the pointers.
    EXPECT_EQ(oopProblem(target), std::string(row.message));
    EXPECT_EQ(fatalText([target] { verifyOop(target); }), fatal(row.message));
  }
}

TEST_F(HeapVerification, SoundObjectsAndTheRootBitOfAnOldObjectPass) {
  oop old = makeArray(3);
  oop string = makeBytes("abc");  // format 9: one unused byte
  youngBoundary = freeBlock;
  storePointer(0, old, makeArray(1));  // a young value: old becomes a root
  ASSERT_TRUE(longAt(old) & fmt::rootBit);
  // The list covers header shapes and ages: a SmallInteger with no header, old objects with and
  // without the root bit, and an Array large enough for three header words.
  for (oop o : {old, string, si(-5), nilObj, specialObjectsOop, makeArray(100)}) {
    EXPECT_EQ(oopProblem(o), nullptr);
    EXPECT_EQ(classOfProblem(o), nullptr);
    EXPECT_EQ(classLooksValid(o), 1);
    EXPECT_EQ(fatalText([o] { verifyObjectSlots(o); }), "");
  }
}

TEST_F(HeapVerification, VerifyClassOfOneFaultPerRow) {
  const Planted rows[] = {
      {"a SmallInteger among the compact classes",
       [] {
         oop p = newInstanceOf(classes.point, 0);
         // Instances of point have no class word and find their class through this table, so
         // changing the entry damages the object's class without touching the object.
         storePointer(8, specialObjectAt(fmt::soCompactClasses), si(5));
         return p;
       },
       "a SmallInteger is not a valid class or behavior"},
      {"a class word beyond the heap",
       [] {
         oop o = newInstanceOf(classes.plain2, 0);
         // The address is combined with the type bits that a two-word header expects, so the
         // header itself passes and the check gets as far as the class.
         longAtPut(o - 4, (objectsEnd + 16) | fmt::headerTypeClass);
         return o;
       },
       "oop is not a valid address"},
      {"a String as class",
       [] {
         oop o = newInstanceOf(classes.plain2, 0);
         longAtPut(o - 4, makeBytes("not a class") | fmt::headerTypeClass);
         return o;
       },
       "a class (behavior) must be a pointers object of size >= 3"},
      {"an Array of 2 as class",
       [] {
         oop o = newInstanceOf(classes.plain2, 0);
         // This is a pointers object, unlike the String above, but with two slots it is one short
         // of the minimum.
         longAtPut(o - 4, makeArray(2) | fmt::headerTypeClass);
         return o;
       },
       "a class (behavior) must be a pointers object of size >= 3"},
      {"indexable instance of a fixed class",
       [] {
         oop o = newInstanceOf(classes.plain2, 0);
         longAtPut(o, (longAt(o) & ~fmt::formatMask) | (fmt::formatIndexable << fmt::formatShift));
         return o;
       },
       "object and its class (behavior) formats differ"},
      {"a method-format instance of a byte class",
       [] {
         oop s = makeBytes("abc");
         // "abc" has format 9, whose low bits count one unused byte. 13 keeps those low bits, so
         // the size is still right and only the kind of object differs from what the class says.
         longAtPut(s, (longAt(s) & ~fmt::formatMask) | (13u << fmt::formatShift));
         return s;
       },
       "object and its class (behavior) formats differ"},
  };
  for (const Planted& row : rows) {
    SCOPED_TRACE(row.fault);
    buildHeap();
    oop target = row.plant();
    EXPECT_EQ(classOfProblem(target), std::string(row.message));
    EXPECT_EQ(classLooksValid(target), 0);
    EXPECT_EQ(fatalText([target] { verifyClassOf(target); }), fatal(row.message));
    // The same fault one field away.
    oop holder = makeArray(2);
    // The holder itself is sound, so verifyObjectSlots gets the message only if it also checks the
    // class of what a field refers to.
    storePointer(1, holder, target);
    EXPECT_EQ(fatalText([holder] { verifyObjectSlots(holder); }), fatal(row.message));
  }
}

TEST_F(HeapVerification, ByteObjectsOfEveryLengthAgreeWithTheirClass) {
  // These lengths leave 0, 3, 2, 1, 0 and 3 unused bytes in the last word, which changes the low
  // bits of the format. The comparison with the class must not depend on them.
  for (const char* text : {"", "a", "ab", "abc", "abcd", "abcde"}) {
    oop s = makeBytes(text);
    EXPECT_EQ(classOfProblem(s), nullptr) << text;
    EXPECT_EQ(classLooksValid(s), 1) << text;
  }
}

TEST_F(HeapVerification, ClassLooksValidRefusesWithoutEnding) {
  EXPECT_EQ(classLooksValid(si(3)), 1);
  // objectsEnd is the first address past the objects, so it is refused although memory follows it.
  // The cases below try an address under the heap, a misaligned one and the free chunk.
  EXPECT_EQ(classLooksValid(objectsEnd), 0);
  EXPECT_EQ(classLooksValid(memoryStart - 4), 0);
  EXPECT_EQ(classLooksValid(makeArray(1) + 4 + 2), 0);
  EXPECT_EQ(classLooksValid(freeBlock), 0);
  oop a = makeArray(100);
  longAtPut(a - 8, 0x7FFFFFF0u);
  EXPECT_EQ(classLooksValid(a), 0);
}

TEST_F(HeapVerification, ValidateHeap) {
  makeArray(3);
  EXPECT_EQ(fatalText([] { validateHeap(); }), "");
  oop a = makeArray(3);
  oop b = makeArray(1);
  longAtPut(b, longAt(b) | fmt::markBit);
  EXPECT_EQ(fatalText([] { validateHeap(); }), fatal("Invalid obj with MarkBit set."));
  // The mark is cleared again so that the next check can only find the fault planted after it.
  longAtPut(b, longAt(b) & ~fmt::markBit);
  longAtPut(a, bodyByteSize(a) | fmt::headerTypeFree);  // the Array's chunk (one header word), freed
  EXPECT_EQ(fatalText([] { validateHeap(); }), fatal("Invalid obj with HeaderTypeBits = Free."));
  // A size of 0 gives the walk no way to step on, so the free type has to be reported before the
  // size is used.
  longAtPut(a, fmt::headerTypeFree);  // of no size
  EXPECT_EQ(fatalText([] { validateHeap(); }), fatal("Invalid obj with HeaderTypeBits = Free."));
  buildHeap();
  oop big = makeArray(100);
  longAtPut(big - 8, 0);  // a size word of 0: the walk cannot go on
  EXPECT_EQ(fatalText([] { validateHeap(); }), fatal("oop size would make it extend beyond the end of memory"));
}

TEST_F(HeapVerification, CheckYoungPointersFindsAMissedBarrier) {
  oop old = newInstanceOf(classes.plain2, 0);  // with a class word
  keepAlive(0, old);
  youngBoundary = freeBlock;
  EXPECT_EQ(checkYoungPointers(), 0);
  oop young = makeArray(1);
  storePointer(0, old, young);  // through the barrier: a root
  EXPECT_EQ(checkYoungPointers(), 0);
  // The pointer stays in place but its root entry is gone, which is the state a store without the
  // barrier would leave.
  emptyRootTable();
  EXPECT_EQ(checkYoungPointers(), 1);
  // Without a young pointer in it, the old object needs no root entry, so the check is content
  // again.
  storePointerUnchecked(0, old, nilObj);
  EXPECT_EQ(checkYoungPointers(), 0);
  longAtPut(old - 4, young | fmt::headerTypeClass);  // a young class in the class word counts as well
  EXPECT_EQ(checkYoungPointers(), 1);
}

TEST_F(HeapVerification, BoundedHeapWordAt) {
  EXPECT_EQ(boundedHeapWordAt(memoryStart), longAt(memoryStart));
  // The last whole word before memoryLimit can be read: the bound is the end of memory, not the
  // end of the objects.
  EXPECT_EQ(boundedHeapWordAt(memoryLimit - 4), longAt(memoryLimit - 4));
  EXPECT_EQ(fatalText([] { boundedHeapWordAt(memoryStart - 4); }), fatal("bad address: negative"));
  EXPECT_EQ(fatalText([] { boundedHeapWordAt(memoryStart - 2); }), fatal("bad address: negative"));
  // The address is below the limit, but the word would reach two bytes past it, so the check must
  // include the word's length.
  EXPECT_EQ(fatalText([] { boundedHeapWordAt(memoryLimit - 2); }), fatal("bad address: past end of heap"));
  EXPECT_EQ(fatalText([] { boundedHeapWordAt(memoryLimit); }), fatal("bad address: past end of heap"));
  // Adding 4 to this address wraps around to 2 in 32 bits. A bound computed that way would let it
  // pass.
  EXPECT_EQ(fatalText([] { boundedHeapWordAt(0xFFFFFFFEu); }), fatal("bad address: past end of heap"));
  EXPECT_EQ(fatalText([] { fatalCannotHappen(); }), fatal("This cannot happen."));
}

}  // namespace
