// The proxy as a module sees it: the probe library, built against include/pemraxProxy.h alone,
// runs each slot and answers what it saw; the expectations are worked out from the object
// layouts by hand.
#include <cmath>
#include <cstring>
#include <string>

#include "become.h"
#include "compilerHooks.h"
#include "interpreterProxy.h"
#include "probeModules.h"

namespace proctest {
namespace {

using ProxyTest = ModuleTest;

// Runs one function of the PemraxProbe module as a named primitive. The oops are pushed receiver
// first, so they come off in reverse: last argument first, receiver last. `arguments` is a copy,
// so oops the caller holds are not brought up to date if the objects move.
Outcome probe(const char* function, oop receiver, std::vector<oop> arguments = {}) {
  pushRemapStack(receiver);
  for (oop a : arguments) pushRemapStack(a);  // making the method may move them
  oop m = makeNamedPrimitiveMethod("PemraxProbe", function, static_cast<sqInt>(arguments.size()));
  for (size_t i = arguments.size(); i-- > 0;) arguments[i] = popRemapStack();
  receiver = popRemapStack();
  return callNamed(m, receiver, arguments);
}

// A failed Outcome carries only 0, so what the proxy slot answered has to be asked for in a second
// call, made straight after the failing one.
sqInt lastFailureAnswer() {
  Outcome o = probe("primitiveLastFailureAnswer", nilObj);
  EXPECT_TRUE(o.succeeded);
  return fmt::unboxSmallInt(o.answer);
}

oop makeFloat(double d) { return boxFloat(d); }
double floatOf(oop f) { return unboxFloat(f); }

std::vector<oop> elementsOf(oop array) {
  std::vector<oop> e;
  for (usqInt i = 0; i < slotCount(array); i++) e.push_back(slot(array, i));
  return e;
}

// The elements are parked while the Array is allocated. The last one pushed comes off first, so
// the loop fills from the end: of three elements, index 2 is stored first.
oop makeArrayOf(const std::vector<oop>& elements) {
  for (oop e : elements) pushRemapStack(e);
  oop a = newInstanceOf(world.array, elements.size());
  for (size_t i = elements.size(); i-- > 0;) storePointer(i, a, popRemapStack());
  return a;
}

TEST_F(ProxyTest, VersionsAndByteOrder) {
  Outcome o = probe("primitiveVersions", nilObj);
  ASSERT_TRUE(o.succeeded);
  EXPECT_EQ((std::vector<oop>{si(7), si(1), si(0)}), elementsOf(o.answer));
}

// setInterpreter of the probe is the gate every module has: major 1, minor 7 or more.
TEST_F(ProxyTest, TheVersionGateOfAModule) {
  auto setInterpreter = reinterpret_cast<sqInt (*)(PemraxProxy*)>(probeSymbol("PemraxProbe", "setInterpreter"));
  ASSERT_NE(nullptr, setInterpreter);
  struct Case {
    sqInt (*minor)();
    sqInt (*major)();
    sqInt accepted;
  };
  // Versions 1.7 and 1.8 pass and 1.6 is too old. 2.7 and 0.9 show that the major version must
  // match exactly, whatever the minor one.
  const Case cases[] = {
      {[] { return 7; }, [] { return 1; }, 1}, {[] { return 8; }, [] { return 1; }, 1},
      {[] { return 6; }, [] { return 1; }, 0}, {[] { return 7; }, [] { return 2; }, 0},
      {[] { return 9; }, [] { return 0; }, 0},
  };
  for (const Case& c : cases) {
    // A copy, so the changed version functions do not reach the table the machine itself uses.
    PemraxProxy proxy = *getProxyTable();
    proxy.proxyMinorVersion = c.minor;
    proxy.proxyMajorVersion = c.major;
    EXPECT_EQ(c.accepted, setInterpreter(&proxy)) << c.minor() << "." << c.major();
  }
  EXPECT_EQ(0, setInterpreter(nullptr));
  EXPECT_EQ(1, setInterpreter(getProxyTable()));
}

TEST_F(ProxyTest, TheRecordHasItsSlotsInTheirPlaces) {
  PemraxProxy* p = getProxyTable();
  EXPECT_EQ(p, getProxyTable());
  // The record is read as a plain row of function pointers, so slots can be named by number. The
  // numbers below are spot checks: a slot added or lost before one of them would shift it and fail
  // the comparison.
  void (*const* slots)(void) = reinterpret_cast<void (*const*)(void)>(p);
  for (int i = 0; i < pemraxProxySlotCount; i++) EXPECT_NE(nullptr, slots[i]) << "slot " << i;
  EXPECT_EQ(reinterpret_cast<void (*)(void)>(p->stackObjectAt), slots[10]);
  EXPECT_EQ(reinterpret_cast<void (*)(void)>(p->signalExternalSemaphore), slots[82]);
  EXPECT_EQ(reinterpret_cast<void (*)(void)>(p->hostIsBigEndian), slots[114]);
  EXPECT_EQ(reinterpret_cast<void (*)(void)>(becomeBothWays), slots[74]);
  EXPECT_EQ(reinterpret_cast<void (*)(void)>(compilerHookTable), slots[85]);
  EXPECT_EQ(reinterpret_cast<void (*)(void)>(setCompilerHooksActive), slots[86]);
}

TEST_F(ProxyTest, StackReadsAndTheRunningMethod) {
  oop s = makeString("arg");
  oop m = makeNamedPrimitiveMethod("PemraxProbe", "primitiveStackReads", 3);
  oop f = makeFloat(2.25);
  Outcome o = callNamed(m, si(9), {si(-5), f, s});
  ASSERT_TRUE(o.succeeded);
  std::vector<oop> e = elementsOf(o.answer);
  // The first four elements are the three arguments in order and the receiver. The Float comes
  // back as 2.25 * 2 = 4.5, which shows that the probe read it as a number and did not just pass
  // the object on.
  ASSERT_EQ(11u, e.size());
  EXPECT_EQ(si(-5), e[0]);
  EXPECT_EQ(4.5, floatOf(e[1]));
  EXPECT_EQ(s, e[2]);
  EXPECT_EQ(si(9), e[3]);
  EXPECT_EQ(si(3), e[4]);
  EXPECT_EQ(si(117), e[5]);
  EXPECT_EQ(si(3), e[6]);
  EXPECT_EQ(si(1), e[7]);
  EXPECT_EQ(externalCallLiteralOf(m), e[8]);
  EXPECT_EQ(si(117), e[9]);
  EXPECT_EQ(m, e[10]);
}

TEST_F(ProxyTest, EachPushSlot) {
  oop s = makeString("x");
  struct Case {
    sqInt kind;
    oop value, expected;
  };
  // Kind 0 pushes the object itself, kind 1 turns 1 and 0 into true and false, and kind 3 pushes
  // an integer. Kind 2, below, makes a Float, 1.25 from 5; as that is a new object it is compared
  // by value.
  const Case cases[] = {{0, s, s}, {1, si(1), trueObj}, {1, si(0), falseObj}, {3, si(-7), si(-7)}};
  for (const Case& c : cases) {
    Outcome o = probe("primitivePush", nilObj, {si(c.kind), c.value});
    ASSERT_TRUE(o.succeeded);
    EXPECT_EQ(c.expected, o.answer) << c.kind;
  }
  Outcome f = probe("primitivePush", nilObj, {si(2), si(5)});
  ASSERT_TRUE(f.succeeded);
  EXPECT_EQ(1.25, floatOf(f.answer));
}

TEST_F(ProxyTest, DescribingObjects) {
  oop weakClass = makeClass(world.object, 1, fmt::formatWeak, 0, "WeakThing");
  struct Case {
    const char* what;
    oop object;
    oop classOop;
    sqInt slots, payload, size, flags, slotsOffset, indexableOffset, elements, inside;
  };
  // flags: 1 byte, 2 Float class, 4 indexable, 8 SmallInteger, 16 pointers, 32 weak, 64 words,
  // 128 words or bytes, 256 plain Array.
  const Case cases[] = {
      {"SmallInteger", si(5), specialObjectAt(fmt::soClassSmallInteger), 0, 0, -1, 8, -1, -1, -1, -1},
      {"Array of 3", newInstanceOf(world.array, 3), world.array, 3, 12, 3, 4 + 16 + 256, 4, 4, -1, 1},
      {"String of 5", makeString("hello"), world.string, 5, 5, 5, 1 + 4 + 128, 4, 4, 5, 1},
      {"WordArray of 2", newInstanceOf(world.wordArray, 2), world.wordArray, 2, 8, 2, 4 + 64 + 128, 4, 4, 2, 1},
      {"Float", makeFloat(1.0), world.floatClass, 2, 8, 2, 2 + 4 + 64 + 128, 4, 4, 2, 1},
      {"Semaphore", makeSemaphore(), world.semaphoreClass, 3, 12, 0, 16, 4, 16, -1, 1},
      {"weak with 2", newInstanceOf(weakClass, 2), weakClass, 3, 12, 2, 4 + 16 + 32, 4, 8, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = probe("primitiveDescribe", nilObj, {c.object});
    ASSERT_TRUE(o.succeeded);
    std::vector<oop> e = elementsOf(o.answer);
    ASSERT_EQ(9u, e.size());
    EXPECT_EQ(c.classOop, e[0]);
    EXPECT_EQ(si(c.slots), e[1]);
    EXPECT_EQ(si(c.payload), e[2]);
    EXPECT_EQ(si(c.size), e[3]);
    EXPECT_EQ(si(c.flags), e[4]);
    EXPECT_EQ(si(c.slotsOffset), e[5]);
    EXPECT_EQ(si(c.indexableOffset), e[6]);
    EXPECT_EQ(si(c.elements), e[7]);
    EXPECT_EQ(si(c.inside), e[8]);
  }
  // A compiled method counts as bytes, but not as words-or-bytes.
  oop m = makeNamedPrimitiveMethod("x", "y");
  Outcome o = probe("primitiveDescribe", nilObj, {m});
  ASSERT_TRUE(o.succeeded);
  // Byte and indexable give 1 + 4 = 5, without the 128. The payload of 9 shows that the count is
  // exact and not rounded up to words.
  EXPECT_EQ(si(1 + 4), slot(o.answer, 4));
  EXPECT_EQ(si(9), slot(o.answer, 2));
}

TEST_F(ProxyTest, FieldsAndBodyPointers) {
  oop a = makeArrayOf({si(1), makeString("ab"), nilObj});
  Outcome o = probe("primitiveFields", nilObj, {a, si(1)});
  ASSERT_TRUE(o.succeeded);
  oop ab = slot(a, 1);
  // Index 1 is the second element, read in three ways that must agree. The final number is 4 for
  // an object with a body and -1 for the SmallInteger that index 0 fetches.
  EXPECT_EQ((std::vector<oop>{ab, ab, ab, si(1), si(4)}), elementsOf(o.answer));
  o = probe("primitiveFields", nilObj, {a, si(0)});
  ASSERT_TRUE(o.succeeded);
  EXPECT_EQ((std::vector<oop>{si(1), si(1), si(1), si(1), si(-1)}), elementsOf(o.answer));

  Outcome n = probe("primitiveSlotNumbers", nilObj, {makeArrayOf({si(3), makeFloat(2.5)})});
  ASSERT_TRUE(n.succeeded);
  EXPECT_EQ(si(3), slot(n.answer, 0));
  EXPECT_EQ(5.0, floatOf(slot(n.answer, 1)));
  // Element 0 must be a SmallInteger and element 1 a Float. An integer is not converted to a
  // Float: 2 in the second place fails.
  EXPECT_FALSE(probe("primitiveSlotNumbers", nilObj, {makeArrayOf({nilObj, makeFloat(2.5)})}).succeeded);
  EXPECT_FALSE(probe("primitiveSlotNumbers", nilObj, {makeArrayOf({si(3), si(2)})}).succeeded);
}

// Every conversion pair answers what it was given, at the edges of each range; what a pair
// cannot take fails.
TEST_F(ProxyTest, NumbersThroughTheirSlots) {
  enum Kind { u32, s32, u64, s64, dbl, smallChecked, truth, fits };
  struct Case {
    Kind kind;
    oop (*make)();
    bool ok;
  };
  const Case cases[] = {
      {u32, [] { return si(0); }, true},
      {u32, [] { return boxUnsigned32(0x40000000u); }, true},
      {u32, [] { return boxUnsigned32(0x80000000u); }, true},
      {u32, [] { return boxUnsigned32(0xFFFFFFFFu); }, true},
      {u32, [] { return si(-1); }, false},
      {u32, [] { return boxUnsigned64(0, 1); }, false},
      {s32, [] { return signed32ToObject(INT32_MIN); }, true},
      {s32, [] { return signed32ToObject(INT32_MAX); }, true},
      {s32, [] { return boxUnsigned32(0x80000000u); }, true},  // its bits, as a negative number
      {s32, [] { return boxUnsigned64(0, 1); }, false},
      {u64, [] { return boxUnsigned64(0xFFFFFFFFu, 0xFFFFFFFFu); }, true},
      {u64, [] { return boxUnsigned64(0, 0x80000000u); }, true},
      {u64, [] { return si(-3); }, false},
      {s64, [] { return signed64ToObject(INT64_MIN); }, true},
      {s64, [] { return signed64ToObject(INT64_MAX); }, true},
      {s64, [] { return signed64ToObject(-1); }, true},
      {s64, [] { return boxUnsigned64(0xFFFFFFFFu, 0xFFFFFFFFu); }, true},  // modulo 2^64: -1
      {s64, [] { return newInstanceOf(world.largePositiveClass, 9); }, false},
      {dbl, [] { return boxFloat(1.5); }, true},
      {dbl, [] { return boxFloat(-0.0); }, true},
      {dbl, [] { return si(2); }, false},
      {smallChecked, [] { return si(-9); }, true},
      {smallChecked, [] { return nilObj; }, false},
      {truth, [] { return trueObj; }, true},
      {truth, [] { return falseObj; }, true},
      {truth, [] { return nilObj; }, false},
  };
  for (const Case& c : cases) {
    oop x = c.make();
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " value " << objectToSigned64(x));
    // The trace message converts x to a signed 64-bit number, which can clear the success flag
    // when x does not fit; it is set again before the probe runs.
    primitiveSuccess = 1;
    Outcome o = probe("primitiveRoundTrip", nilObj, {si(c.kind), x});
    ASSERT_EQ(c.ok, o.succeeded);
    if (!c.ok) continue;
    switch (c.kind) {
      // Numbers are compared after unboxing, since the answer may be another object of another
      // class: 0x80000000 goes in as a positive number and comes back through the s32 pair as
      // -2147483648.
      case u32: EXPECT_EQ(unboxUnsigned32(x), unboxUnsigned32(o.answer)); break;
      case s32: EXPECT_EQ(objectToSigned32(x), objectToSigned32(o.answer)); break;
      case u64: EXPECT_EQ(unboxUnsigned64(x), unboxUnsigned64(o.answer)); break;
      case s64: EXPECT_EQ(objectToSigned64(x), objectToSigned64(o.answer)); break;
      case dbl: {
        double twice = floatOf(x) * 2, got = floatOf(o.answer);
        // The probe doubles the Float. The bytes are compared because == treats -0.0 and 0.0 as
        // equal, and the sign of zero must survive.
        EXPECT_EQ(0, std::memcmp(&twice, &got, sizeof got));
        break;
      }
      case smallChecked: EXPECT_EQ(x, o.answer); break;
      case truth: EXPECT_EQ(si(x == trueObj ? 1 : 0), o.answer); break;
      default: break;
    }
    EXPECT_TRUE(primitiveSuccess);
  }
  // Doubled, 2^29 gives 2^30, the first integer too big for a SmallInteger, while 2^29 - 1 gives
  // 2^30 - 2, which fits.
  EXPECT_EQ(si(0), probe("primitiveRoundTrip", nilObj, {si(fits), si(1 << 29)}).answer);
  EXPECT_EQ(si(1), probe("primitiveRoundTrip", nilObj, {si(fits), si((1 << 29) - 1)}).answer);
}

TEST_F(ProxyTest, TheSpecialObjectGetters) {
  // In the order of the probe's answer: position i is matched with indices[i], so a getter added
  // to the probe needs its index at the same place.
  const uint32_t indices[] = {24, 14, 1, 0, 2, 7, 4, 26, 19, 9, 13, 12, 18, 5, 6, 42, 43, 45, 46, 47, 44};
  Outcome o = probe("primitiveSpecialObjects", nilObj);
  ASSERT_TRUE(o.succeeded);
  std::vector<oop> e = elementsOf(o.answer);
  ASSERT_EQ(21u, e.size());
  for (size_t i = 0; i < e.size(); i++) EXPECT_EQ(specialObjectAt(indices[i]), e[i]) << "special " << indices[i];
}

TEST_F(ProxyTest, AllocatingInstancesClonesAndPoints) {
  Outcome o = probe("primitiveAllocate", nilObj, {world.array, si(3)});
  ASSERT_TRUE(o.succeeded);
  oop instance = slot(o.answer, 0), clone = slot(o.answer, 1), point = slot(o.answer, 2);
  EXPECT_EQ(world.array, classOfOop(instance));
  EXPECT_EQ((std::vector<oop>{nilObj, nilObj, nilObj}), elementsOf(instance));
  EXPECT_NE(instance, clone);
  EXPECT_EQ(world.array, classOfOop(clone));
  EXPECT_EQ(3u, slotCount(clone));
  EXPECT_EQ(world.pointClass, classOfOop(point));
  EXPECT_EQ((std::vector<oop>{si(3), si(4)}), elementsOf(point));
  Outcome b = probe("primitiveAllocate", nilObj, {world.byteArray, si(5)});
  ASSERT_TRUE(b.succeeded);
  oop bytes = slot(b.answer, 0);
  EXPECT_EQ(5u, slotOrByteCount(bytes));
  // Five bytes need two words, 8 bytes, and the low bits of the format record the 3 that are
  // unused.
  EXPECT_EQ(fmt::formatBytes + 3, formatOf(bytes));
  for (usqInt i = 0; i < 5; i++) EXPECT_EQ(0, fetchByte(i, bytes));
}

// A size no heap holds is out of memory, never a small object made of a wrapped size.
TEST_F(ProxyTest, ANegativeOrHugeSizeIsOutOfMemory) {
  // In 32 bits -4 is 4294967292, and adding a 4-byte header would wrap around to 0. The exit(0) is
  // reached only if the allocation returns, which counts as a failure here.
  for (sqInt size : {-1, -4, 1 << 30}) {
    EXPECT_EXIT(
        {
          probe("primitiveAllocate", nilObj, {world.byteArray, si(size)});
          std::exit(0);
        },
        [](int status) { return status != 0; }, "") << size;
  }
}

TEST_F(ProxyTest, TheRemapStackKeepsOopsAcrossACollectionAskedForThroughTheProxy) {
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full" : "young");
    buildWorld();
    useModuleDirectory(ModuleDirectory::probes);
    ASSERT_TRUE(probe("primitiveAnswerSeven", nilObj).succeeded);  // resolved before the garbage is made
    // The garbage is made before `kept`, so reclaiming it makes `kept` move. Without it the object
    // might stay in place and the test would prove nothing.
    for (int i = 0; i < 200; i++) makeString("garbage that the collection reclaims");
    oop kept = makeString("kept");
    setExternalObjects({kept});
    kept = slot(specialObjectAt(fmt::soExternalObjectsArray), 0);
    sqInt collections = full ? statFullGCs : statYoungGCs;
    Outcome o = probe("primitiveKeepAcross", nilObj, {kept, boolObject(full)});
    ASSERT_TRUE(o.succeeded);
    EXPECT_EQ(collections + 1, full ? statFullGCs : statYoungGCs);
    oop now = slot(specialObjectAt(fmt::soExternalObjectsArray), 0);
    EXPECT_NE(kept, now) << "the collection should have moved it";
    EXPECT_EQ(now, slot(o.answer, 0));
    oop bytes = slot(o.answer, 1);
    EXPECT_EQ(specialObjectAt(fmt::soClassByteArray), classOfOop(bytes));
    EXPECT_EQ(3u, slotOrByteCount(bytes));
    EXPECT_EQ(1, fetchByte(0, bytes));
    EXPECT_EQ(3, fetchByte(2, bytes));
    EXPECT_EQ(si(1), slot(o.answer, 2));
    // The probe must pop as often as it pushed.
    EXPECT_EQ(0, remapBufferCount);
  }
}

TEST_F(ProxyTest, CheckedStoresThatFailStoreNothing) {
  oop a = makeArrayOf({si(1), si(2)});
  // Kind 0 stores twice the given integer: 5 becomes 10. Twice 2^29 is 2^30, too big for a
  // SmallInteger, so the next store fails and element 0 keeps its 1.
  Outcome o = probe("primitiveStore", nilObj, {si(0), a, si(1), si(5)});
  ASSERT_TRUE(o.succeeded);
  EXPECT_EQ(si(10), o.answer);
  EXPECT_FALSE(probe("primitiveStore", nilObj, {si(0), a, si(0), si(1 << 29)}).succeeded);
  EXPECT_EQ(si(1), slot(a, 0));
  EXPECT_EQ(0, lastFailureAnswer());

  oop bytes = newInstanceOf(world.byteArray, 3);
  EXPECT_EQ(si(200), probe("primitiveStore", nilObj, {si(2), bytes, si(1), si(200)}).answer);
  // Kind 2 counts from 1, as index 1 above wrote byte 0. At index 2 the values 256, -1 and nil do
  // not fit a byte; indices 0 and 4 lie outside 1 to 3.
  for (auto [index, value] : {std::pair<sqInt, oop>{2, si(256)}, {2, si(-1)}, {2, nilObj}, {0, si(1)}, {4, si(1)}}) {
    EXPECT_FALSE(probe("primitiveStore", nilObj, {si(2), bytes, si(index), value}).succeeded) << index;
  }
  EXPECT_EQ((std::vector<uint8_t>{200, 0, 0}),
            (std::vector<uint8_t>{fetchByte(0, bytes), fetchByte(1, bytes), fetchByte(2, bytes)}));

  oop words = newInstanceOf(world.wordArray, 1);
  oop big = boxUnsigned32(0xFFFFFFFFu);
  EXPECT_TRUE(probe("primitiveStore", nilObj, {si(2), words, si(1), big}).succeeded);
  EXPECT_EQ(0xFFFFFFFFu, fetchWord(0, words));
  EXPECT_FALSE(probe("primitiveStore", nilObj, {si(2), words, si(1), nilObj}).succeeded);
  EXPECT_EQ(0xFFFFFFFFu, fetchWord(0, words));
}

TEST_F(ProxyTest, StoringAYoungObjectIntoAnOldOneRemembersIt) {
  oop old = world.mainProcess;  // the world is old
  ASSERT_TRUE(isOld(old));
  oop young = makeString("young");
  ASSERT_TRUE(isYoung(young));
  // Slot 4 is the last of the five in a Process. The store has to mark the old object with
  // rootBit; without that the young collection would not look in it, and the slot would keep the
  // address the String has moved from.
  ASSERT_TRUE(probe("primitiveStore", nilObj, {si(1), old, si(4), young}).succeeded);
  EXPECT_NE(0u, baseHeader(old) & fmt::rootBit);
  incrementalGarbageCollect();
  oop moved = slot(world.mainProcess, 4);
  ASSERT_TRUE(isNonIntegerObject(moved) && isBytesObject(moved));
  EXPECT_EQ(0, std::memcmp("young", reinterpret_cast<void*>(static_cast<uintptr_t>(moved + 4)), 5));
}

TEST_F(ProxyTest, IndexedReads) {
  oop bytes = newInstanceOf(world.byteArray, 2);
  storeByte(1, bytes, 77);
  // The probe's index counts from 1, so index 2 reads byte 1, and 0 and 3 are just outside.
  EXPECT_EQ(si(77), probe("primitiveAt", nilObj, {bytes, si(2)}).answer);
  for (sqInt index : {0, 3}) {
    EXPECT_FALSE(probe("primitiveAt", nilObj, {bytes, si(index)}).succeeded) << index;
    EXPECT_EQ(0, lastFailureAnswer());
  }
  oop words = newInstanceOf(world.wordArray, 1);
  // 0x40000000 is 2^30, one more than the largest SmallInteger, so the answer must be a large
  // integer of 4 bytes.
  storeWord(0, words, 0x40000000u);
  Outcome o = probe("primitiveAt", nilObj, {words, si(1)});
  ASSERT_TRUE(o.succeeded);
  EXPECT_EQ(world.largePositiveClass, classOfOop(o.answer));
  EXPECT_EQ(4u, slotOrByteCount(o.answer));
  EXPECT_EQ(0x40000000u, unboxUnsigned32(o.answer));
}

TEST_F(ProxyTest, ClassNamesAndAncestry) {
  oop s = makeSemaphore();
  struct Case {
    const char* name;
    oop ancestor;
    sqInt chain, own, inherits;
  };
  // The receiver's class is Semaphore, under LinkedList and Object. `chain` tells if a class on
  // that chain has the name and `own` if the class itself has it; "Semaphor" and "SemaphoreX" show
  // that the whole name must match. `inherits` depends on the ancestor alone: nil, the class
  // itself and its superclasses give 1, Array gives 0.
  const Case cases[] = {
      {"Semaphore", nilObj, 1, 1, 1},         {"LinkedList", world.semaphoreClass, 1, 0, 1},
      {"Object", world.listClass, 1, 0, 1},   {"Semaphor", world.object, 0, 0, 1},
      {"SemaphoreX", world.array, 0, 0, 0},   {"", world.string, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = probe("primitiveNames", s, {s, makeString(c.name), c.ancestor});
    ASSERT_TRUE(o.succeeded);
    EXPECT_EQ((std::vector<oop>{si(c.chain), si(c.own), si(c.inherits)}), elementsOf(o.answer));
  }
  EXPECT_EQ(1, classNameEquals(world.semaphoreClass, "Semaphore"));
  EXPECT_EQ(0, classNameEquals(si(3), "Semaphore"));
}

TEST_F(ProxyTest, FindingFunctionsAndLibraries) {
  struct Case {
    const char *function, *module;
    sqInt found, library, symbol;
  };
  // A missing function does not stop the library from being found, so only `library` is 1; a
  // missing module gives 0 for all three.
  const Case cases[] = {
      {"primitiveAnswerSeven", "PemraxProbe", 1, 1, 1},
      {"noSuchFunction", "PemraxProbe", 0, 1, 0},
      {"primitiveAnswerSeven", "NoSuchModule", 0, 0, 0},
  };
  for (const Case& c : cases) {
    Outcome o = probe("primitiveFind", nilObj, {makeString(c.function), makeString(c.module)});
    ASSERT_TRUE(o.succeeded);
    EXPECT_EQ((std::vector<oop>{si(c.found), si(c.library), si(c.symbol)}), elementsOf(o.answer)) << c.module;
  }
}

TEST_F(ProxyTest, TheRestOfTheSlots) {
  Outcome o = probe("primitiveMisc", nilObj, {boxUnsigned32(0x11223344u)});
  ASSERT_TRUE(o.succeeded);
  EXPECT_EQ(0x44332211u, unboxUnsigned32(slot(o.answer, 0)));
  EXPECT_EQ((std::vector<oop>{si(1), si(1), si(0), si(1)}),
            (std::vector<oop>{slot(o.answer, 1), slot(o.answer, 2), slot(o.answer, 3), slot(o.answer, 4)}));
  setExternalObjects({makeSemaphore()});
  // 777 is just a countdown other than the forced one, so the check below shows that signalling
  // changed it. The count is read after serviceInterruptsAndTimers has run; with nobody waiting,
  // the signal is kept as an excess one.
  setInterruptCheckCounter(777);
  Outcome s = probe("primitiveSignal", nilObj, {si(1)});
  EXPECT_EQ(si(1), s.answer);
  EXPECT_EQ(forcedPollCountdown, pollCountdownValue());
  serviceInterruptsAndTimers();
  EXPECT_EQ(1, excessSignalsOf(slot(specialObjectAt(fmt::soExternalObjectsArray), 0)));
}

// Each of these fails on its operand, answers 0 and leaves the stack as it was (callPrimitive
// checks the stack); so do the slots of features the machine does not have yet, and slot 81 for a
// display that is not a Form. (Slot 74 refuses nil with nil by answering 0: a refused become is
// no failure.)
TEST_F(ProxyTest, CheckedOperationsFailCleanly) {
  ASSERT_TRUE(probe("primitiveAnswerSeven", nilObj).succeeded);  // the probe is loaded: now hide BitBlt
  useModuleDirectory(ModuleDirectory::empty);
  // Static, so the table outlives this function: internalModules is left holding a pointer to it.
  static const ModuleExportRow* const withoutModules[] = {coreExports, hostExports, nullptr};
  internalModules = withoutModules;  // the machine's own BitBltPlugin too
  oop array = makeArrayOf({si(1)});
  oop method = makeNamedPrimitiveMethod("x", "y");
  // The Array keeps both objects reachable while the cases below allocate.
  setExternalObjects({array, method});
  struct Case {
    sqInt k;
    oop x;
  };
  // k picks a check in the probe and x is an operand it must refuse. boxUnsigned64(0, 1) is 2^32,
  // one too many for 32 bits, and nine bytes are more than a 64-bit number has.
  const Case cases[] = {
      {0, nilObj}, {1, nilObj}, {2, si(1)}, {3, array}, {3, si(3)}, {3, method}, {4, array}, {5, nilObj},
      {6, si(1)}, {7, si(-1)}, {8, boxUnsigned64(0, 1)}, {9, si(-1)},
      {10, newInstanceOf(world.largeNegativeClass, 9)}, {11, nilObj}, {12, nilObj}, {13, nilObj},
      {16, nilObj}, {19, nilObj}, {20, nilObj},
      {21, nilObj}, {22, si(0)}, {22, si(8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "check " << c.k);
    Outcome o = probe("primitiveMustFail", nilObj, {si(c.k), c.x});
    EXPECT_FALSE(o.succeeded);
    EXPECT_EQ(0, lastFailureAnswer());
  }
}

TEST_F(ProxyTest, TheBitBltSlotsCallTheBitBltModuleWhenThereIsOne) {
  // `probe` can only name PemraxProbe, so the method for BitBltPlugin is made here and run through
  // callNamed. Nothing is allocated between the two calls, so m need not be parked.
  oop m = makeNamedPrimitiveMethod("BitBltPlugin", "primitiveBitBlt");
  Outcome o = callNamed(m, nilObj);
  ASSERT_TRUE(o.succeeded);
  EXPECT_EQ((std::vector<oop>{si(11), si(21), si(123)}), elementsOf(o.answer));
}

}  // namespace
}  // namespace proctest
