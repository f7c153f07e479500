// Image segments on a hand-built heap: a stored graph comes back equal, with the objects the rest
// of the heap reaches arriving through the out-pointers; stores that cannot be done leave the heap
// as it was; crafted segments fail to load and leave an inert word array. After every case the
// heap verifies, every object's slots verify and a full collection finds it sound.
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <vector>
#include "gc.h"
#include "heapVerification.h"
#include "imageFile.h"
#include "imageSegments.h"
#include "primitiveTestHeap.h"

using namespace primtest;

namespace {

constexpr usqInt outsideSlot = 56;  // a spare special-objects slot: what it holds is reachable

oop nil() { return nilObj; }

// A word object (WordArray) with a three-word header however small it is.
oop threeWordHeaderWords(usqInt words) {
  usqInt bytes = 4 + 4 * words;
  usqInt header = (fmt::formatWords << fmt::formatShift) | (newObjectHash() << fmt::hashShift);
  return allocateObject(bytes, 3, header, classes.wordArray, bytes, 1, 0);
}

oop threeWordHeaderArray(usqInt slots) {
  usqInt bytes = 4 + 4 * slots;
  usqInt header = (fmt::formatIndexable << fmt::formatShift) | (newObjectHash() << fmt::hashShift);
  return allocateObject(bytes, 3, header, classes.array, bytes, 1, nilObj);
}

std::vector<uint32_t> wordsOf(oop object) {
  std::vector<uint32_t> words(slotCount(object));
  for (usqInt i = 0; i < words.size(); i++) words[i] = fetchWord(i, object);
  return words;
}

oop wordsObject(const std::vector<uint32_t>& words) {
  oop object = instantiate(classes.wordArray, words.size());
  for (usqInt i = 0; i < words.size(); i++) storeWord(i, object, words[i]);
  return object;
}

bool bytesEqual(oop object, const std::string& text) {
  return isBytesObject(object) && slotOrByteCount(object) == text.size() &&
         std::memcmp(reinterpret_cast<void*>(object + 4), text.data(), text.size()) == 0;
}

class ImageSegments : public ::testing::Test {
 protected:
  void SetUp() override {
    buildTestHeap();
    storePointerUnchecked(fmt::soSelectorDoesNotUnderstand, specialObjectsOop,
                          makeBytes(classes.symbol, {'d', 'o', 'e', 's', 'N', 'o', 't'}));
    outside = instantiate(classes.array, 100);
    storePointerUnchecked(outsideSlot, specialObjectsOop, outside);
  }
  void TearDown() override { discardTestHeap(); }

  // The heap holds together: the fatal checks pass (they would end the test program), then a full
  // collection, after which the collector's own check finds nothing. Objects move: last in a case.
  void expectSoundHeap() {
    validateHeap();
    for (oop o = firstLiveObject(); o != 0; o = nextLiveObjectAfter(o)) verifyObjectSlots(o);
    EXPECT_EQ(checkYoungPointers(), 0);
    EXPECT_EQ(gcHeapProblem(memoryStart), nullptr);
    fullGarbageCollect();
    EXPECT_EQ(gcHeapProblem(memoryStart), nullptr);
    validateHeap();
  }

  oop reachableFromOutside(oop object) {
    storePointer(outsideCount++, outside, object);
    return object;
  }

  Outcome store(oop roots, oop segment, oop outPointers) {
    return callPrimitive(primitiveStoreSegment, nil(), {roots, segment, outPointers});
  }
  Outcome load(oop segment, oop outPointers) { return callPrimitive(primitiveLoadSegment, nil(), {segment, outPointers}); }

  oop outside = 0;
  usqInt outsideCount = 0;
};

// Structural equality of a loaded graph with the stored one: every object of the original that
// was copied has exactly one distinct copy of the same class, header bits and contents; an
// out-pointer object is the identical object.
struct GraphComparison {
  std::set<oop> outPointers;
  std::map<oop, oop> copyOf;
  std::string mismatch;

  bool same(oop original, oop loaded) {
    if (isIntegerObject(original) || outPointers.count(original)) {
      if (original == loaded) return true;
      mismatch = "an out-pointer or SmallInteger differs";
      return false;
    }
    if (isIntegerObject(loaded) || loaded == original || outPointers.count(loaded)) {
      mismatch = "an object was not copied";
      return false;
    }
    auto known = copyOf.find(original);
    if (known != copyOf.end()) {
      if (known->second == loaded) return true;
      mismatch = "sharing was not kept";
      return false;
    }
    copyOf[original] = loaded;
    usqInt mask = fmt::formatMask | fmt::compactClassMask | fmt::hashMask | fmt::sizeMask | fmt::typeMask;
    if ((longAt(original) & mask) != (longAt(loaded) & mask) || classOfOop(original) != classOfOop(loaded) ||
        bodyByteSize(original) != bodyByteSize(loaded)) {
      mismatch = "an object's header, class or size differs";
      return false;
    }
    if (!isPointersObject(original))
      return std::memcmp(reinterpret_cast<void*>(original + 4), reinterpret_cast<void*>(loaded + 4),
                         bodyByteSize(original) - 4) == 0 || (mismatch = "contents differ", false);
    for (usqInt i = 0, n = slotCount(original); i < n; i++)
      if (!same(fetchPointer(i, original), fetchPointer(i, loaded))) return false;
    return true;
  }
};

TEST_F(ImageSegments, StoredGraphLoadsBackEqualWithOutsideObjectsShared) {
  oop shared = makeString("shared by two");
  oop alsoOutside = reachableFromOutside(makeString("reached from outside too"));
  oop cycleA = makeArray({nil(), shared});
  oop cycleB = makeArray({cycleA, makeBytes(classes.byteArray, {1, 2, 3, 250})});
  storePointer(0, cycleA, cycleB);
  oop node = makeArray({shared, shared, makeFloat(-2.75), makeLargeInteger('P', 0x123456789Aull, 5),
                        makeLargeInteger('N', 0xFFFFFFFFFull, 8), cycleA, alsoOutside, si(42), trueObj});
  oop big = instantiate(classes.array, 100);  // a three-word header inside the segment
  storePointer(99, big, node);
  oop roots = makeArray({node, cycleB, big, nil(), trueObj});  // never a second nil or true
  oop segment = instantiate(classes.wordArray, 2000);
  oop outPointers = instantiate(classes.array, 64);

  Outcome stored = store(roots, segment, outPointers);
  ASSERT_TRUE(stored.succeeded);
  EXPECT_EQ(stored.answer, nil());
  EXPECT_EQ(fetchWord(0, segment), segmentVersionWord());
  EXPECT_EQ(segmentVersionWord(), fmt::imageVersion | ('s' << 24));  // "does" read little-endian
  EXPECT_LT(slotCount(segment), 2000u);
  std::set<oop> outs;
  for (usqInt i = 0; i < slotCount(outPointers); i++) outs.insert(fetchPointer(i, outPointers));
  EXPECT_EQ(outs.size(), slotCount(outPointers)) << "each outside object once";
  EXPECT_TRUE(outs.count(alsoOutside));
  EXPECT_TRUE(outs.count(trueObj));
  EXPECT_FALSE(outs.count(shared));
  EXPECT_FALSE(outs.count(cycleA));
  // What follows each shortened array is a word object of its own: the heap still tiles.
  validateHeap();
  EXPECT_EQ(gcHeapProblem(memoryStart), nullptr);

  Outcome loaded = load(segment, outPointers);
  ASSERT_TRUE(loaded.succeeded);
  EXPECT_EQ(slotCount(segment), 1u) << "only the version word is left";
  GraphComparison comparison{outs, {}, {}};
  EXPECT_TRUE(comparison.same(roots, loaded.answer)) << comparison.mismatch;
  EXPECT_EQ(comparison.copyOf.size(), 10u);
  // The copy's cycle closes on itself.
  oop node2 = fetchPointer(0, loaded.answer);
  oop cycleA2 = fetchPointer(5, node2);
  EXPECT_EQ(fetchPointer(0, fetchPointer(0, cycleA2)), cycleA2);
  EXPECT_EQ(fetchPointer(6, node2), alsoOutside);
  EXPECT_EQ(fetchPointer(3, loaded.answer), nilObj);
  EXPECT_EQ(fetchPointer(4, loaded.answer), trueObj);
  expectSoundHeap();
}

TEST_F(ImageSegments, OldSegmentRecordsItsObjectsThatHoldYoungOnesOnlyAfterALoad) {
  oop roots = makeArray({makeArray({reachableFromOutside(makeString("out"))})});
  oop segment = instantiate(classes.wordArray, 200);
  oop outPointers = instantiate(classes.array, 64);
  ASSERT_TRUE(store(roots, segment, outPointers).succeeded);
  std::vector<uint32_t> words = wordsOf(segment);
  oop broken = wordsObject(words);
  storeWord(1 + 1, broken, 0x40);  // the roots Array's first slot: no object starts there
  oop good = wordsObject(words);
  youngBoundary = freeBlock;  // everything so far is old now
  oop young = makeString("young");
  usqInt youngSlot = 0;
  for (; youngSlot < slotCount(outPointers); youngSlot++)
    if (classOfOop(fetchPointer(youngSlot, outPointers)) == classes.string) break;
  ASSERT_LT(youngSlot, slotCount(outPointers));
  storePointer(youngSlot, outPointers, young);  // the outPointers Array becomes a root
  sqInt roots0 = rootCount;

  EXPECT_FALSE(load(broken, outPointers).succeeded);
  EXPECT_EQ(rootCount, roots0) << "a failed load records nothing";
  Outcome loaded = load(good, outPointers);
  ASSERT_TRUE(loaded.succeeded);
  oop inner = fetchPointer(0, loaded.answer);
  EXPECT_EQ(fetchPointer(0, inner), young);
  EXPECT_TRUE(longAt(inner) & fmt::rootBit);
  EXPECT_FALSE(longAt(loaded.answer) & fmt::rootBit) << "it holds only old objects";
  EXPECT_EQ(rootCount, roots0 + 1);
  incrementalGarbageCollect();
  expectSoundHeap();
}

// A context is traced only up to its stack pointer: what lies above is stale, neither written into
// a segment (no heap addresses leave the machine) nor taken from one.
TEST_F(ImageSegments, ContextSlotsAboveTheStackPointerNeitherLeaveNorArrive) {
  oop context = newContextObject(classes.methodContext, fmt::smallContextBytes);
  for (usqInt i = 0; i < slotCount(context); i++) storePointer(i, context, nilObj);
  storePointer(fmt::ctxStackPointer, context, si(1));
  storePointer(fmt::ctxTempFrameStart, context, makeString("on the stack"));
  oop stale = reachableFromOutside(makeString("stale"));
  for (usqInt i = fmt::ctxTempFrameStart + 1; i < slotCount(context); i++) storePointer(i, context, stale);
  oop segment = instantiate(classes.wordArray, 400);
  oop outPointers = instantiate(classes.array, 64);
  ASSERT_TRUE(store(makeArray({context}), segment, outPointers).succeeded);
  std::vector<uint32_t> words = wordsOf(segment);
  for (uint32_t w : words) EXPECT_NE(w, stale) << "a heap address in the segment";
  usqInt contextHeader = 1 + 1 + 1;  // word 0, the roots Array (one slot), then the context
  ASSERT_EQ(fmt::compactIndexOfHeader(words[contextHeader]), fmt::methodContextCompactIndex);
  // A crafted segment putting references above the stack pointer gets nil there instead.
  for (usqInt i = contextHeader + 1 + fmt::ctxTempFrameStart + 1; i < contextHeader + slotCount(context) + 1; i++)
    words[i] = 0x80000004u;
  oop crafted = wordsObject(words);
  Outcome loaded = load(crafted, outPointers);
  ASSERT_TRUE(loaded.succeeded);
  oop copy = fetchPointer(0, loaded.answer);
  EXPECT_NE(copy, context);
  EXPECT_EQ(fetchPointer(fmt::ctxStackPointer, copy), si(1));
  EXPECT_TRUE(bytesEqual(fetchPointer(fmt::ctxTempFrameStart, copy), "on the stack"));
  for (usqInt i = fmt::ctxTempFrameStart + 1; i < slotCount(copy); i++) EXPECT_EQ(fetchPointer(i, copy), nilObj) << i;
  expectSoundHeap();
}

TEST_F(ImageSegments, RefusedStoresLeaveTheHeapAsItWas) {
  oop smallWords = instantiate(classes.wordArray, 10);
  oop smallArray = instantiate(classes.array, 10);
  struct Case {
    const char* what;
    std::function<std::vector<oop>()> arguments;  // roots, segment, out-pointers
  };
  auto graph = [] { return makeArray({makeString("a"), makeString("b")}); };
  auto manyOutside = [this] {
    oop inner = instantiate(classes.array, 40);  // the roots' own elements are always copied
    for (usqInt i = 0; i < 40; i++) storePointer(i, inner, reachableFromOutside(makeString("x")));
    return makeArray({inner});
  };
  const Case cases[] = {
      {"roots not an Array", [&] { return std::vector<oop>{makeString("r"), instantiate(classes.wordArray, 100), instantiate(classes.array, 64)}; }},
      {"segment not words", [&] { return std::vector<oop>{graph(), instantiate(classes.array, 100), instantiate(classes.array, 64)}; }},
      {"out-pointers not an Array", [&] { return std::vector<oop>{graph(), instantiate(classes.wordArray, 100), instantiate(classes.wordArray, 64)}; }},
      {"segment with a short header", [&] { return std::vector<oop>{graph(), smallWords, instantiate(classes.array, 64)}; }},
      {"out-pointers with a short header", [&] { return std::vector<oop>{graph(), instantiate(classes.wordArray, 100), smallArray}; }},
      {"segment of one word", [&] { return std::vector<oop>{graph(), threeWordHeaderWords(1), instantiate(classes.array, 64)}; }},
      {"SmallInteger roots", [&] { return std::vector<oop>{si(3), instantiate(classes.wordArray, 100), instantiate(classes.array, 64)}; }},
      {"segment among the roots", [&] {
         oop segment = instantiate(classes.wordArray, 100);
         return std::vector<oop>{makeArray({segment}), segment, instantiate(classes.array, 64)};
       }},
      {"out-pointers among the roots", [&] {
         oop out = instantiate(classes.array, 64);
         return std::vector<oop>{makeArray({out}), instantiate(classes.wordArray, 100), out};
       }},
      {"segment too small for the objects", [&] {
         oop roots = makeArray({makeString(std::string(300, 'z'))});
         return std::vector<oop>{roots, instantiate(classes.wordArray, 64), instantiate(classes.array, 64)};
       }},
      {"too few out-pointer slots", [&] { return std::vector<oop>{manyOutside(), instantiate(classes.wordArray, 1000), instantiate(classes.array, 64)}; }},
      {"segment remainder of 8 bytes", [&] {  // 16 words: 2 of scratch; the roots fill words 1-13
         oop roots = instantiate(classes.array, 12);
         for (usqInt i = 0; i < 12; i++) storePointer(i, roots, si(i));
         return std::vector<oop>{roots, threeWordHeaderWords(16), instantiate(classes.array, 64)};
       }},
      {"out-pointers remainder of 8 bytes", [&] {
         oop roots = makeArray({makeArray({reachableFromOutside(makeString("o1")), reachableFromOutside(makeString("o2"))})});
         return std::vector<oop>{roots, instantiate(classes.wordArray, 100), threeWordHeaderArray(4)};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<oop> args = c.arguments();
    oop roots = args[0], segment = args[1], outPointers = args[2];
    // Every heap word but the bodies the store may write (segment, out-pointers) must come back.
    std::vector<uint32_t> before(reinterpret_cast<uint32_t*>(memoryStart), reinterpret_cast<uint32_t*>(freeBlock));
    auto bodyRange = [](oop o) -> std::pair<usqInt, usqInt> {
      if (isIntegerObject(o)) return {0, 0};
      return {o + 4, o + bodyByteSize(o)};
    };
    auto segmentBody = bodyRange(segment), outBody = bodyRange(outPointers), stackBody = bodyRange(stackContext);
    Outcome outcome = store(roots, segment, outPointers);
    EXPECT_FALSE(outcome.succeeded);
    usqInt changed = 0;
    for (usqInt a = memoryStart; a < freeBlock; a += 4) {
      auto inside = [a](std::pair<usqInt, usqInt> r) { return a >= r.first && a < r.second; };
      if (inside(segmentBody) || inside(outBody) || inside(stackBody)) continue;
      if (longAt(a) != before[(a - memoryStart) / 4]) changed++;
    }
    EXPECT_EQ(changed, 0u);
    if (isNonIntegerObject(outPointers) && isPointersObject(outPointers))
      for (usqInt i = 0; i < slotCount(outPointers); i++)
        if (fetchPointer(i, outPointers) != nilObj) {
          ADD_FAILURE() << "out-pointer slot " << i << " not nil";
          break;
        }
    validateHeap();
    EXPECT_EQ(gcHeapProblem(memoryStart), nullptr);
  }
  // The same store with room enough succeeds: the cases failed for the reason they name.
  oop roots = makeArray({si(1), si(2), si(3), si(4), si(5), si(6), si(7), si(8), si(9), si(10), si(11), si(12)});
  EXPECT_TRUE(store(roots, threeWordHeaderWords(40), instantiate(classes.array, 64)).succeeded);
  EXPECT_FALSE(callPrimitiveWithCount(primitiveStoreSegment, 2, nil(), {roots, instantiate(classes.wordArray, 100)}).succeeded);
  expectSoundHeap();
}

// ---- crafted segments --------------------------------------------------------------------------

// The chunks of a stored segment, as a reader outside the machine sees them: word index of each
// object's base header (its oop is the segment's oop + 4 x (index + 1)) and its header type.
struct Chunk {
  usqInt header;  // word index of the base header
  usqInt type;
};

std::vector<Chunk> chunksOf(const std::vector<uint32_t>& w) {
  std::vector<Chunk> chunks;
  for (usqInt i = 1; i < w.size();) {
    usqInt type = w[i] & 3;
    usqInt extra = type == 0 ? 2 : type == 1 ? 1 : 0;
    usqInt h = i + extra;
    usqInt bytes = type == 0 ? w[i] & ~3u : w[h] & fmt::sizeMask;
    chunks.push_back({h, type});
    i = h + bytes / 4;
  }
  return chunks;
}

inline uint32_t offsetOf(const Chunk& c) { return 4 * (c.header + 1); }

TEST_F(ImageSegments, CraftedSegmentsFailCleanly) {
  // Stored breadth-first: roots, inner, s1, a2, ba, big. Out-pointers: outside, a fake class (an Array
  // whose slot 2 is an object placed so that its address passes the format comparison a class's
  // instanceSpecification gets), the ByteArray class, nil.
  oop s1 = makeString("abc");
  oop a2 = makeArray({si(7), s1});
  oop ba = makeBytes(classes.byteArray, {9, 8, 7});
  oop big = instantiate(classes.array, 70);
  oop outsider = reachableFromOutside(makeString("outside"));
  oop filler;
  do filler = makeString("f");
  while (((filler - 1) & 0xC00) != 0x800);
  oop fakeClass = reachableFromOutside(makeArray({nil(), nil(), filler}));
  oop roots = makeArray({makeArray({s1, a2, outsider, ba, big, fakeClass})});
  oop segment = instantiate(classes.wordArray, 400);
  oop outPointers = instantiate(classes.array, 64);
  ASSERT_TRUE(store(roots, segment, outPointers).succeeded);
  const std::vector<uint32_t> stored = wordsOf(segment);
  std::vector<Chunk> chunks = chunksOf(stored);
  ASSERT_EQ(chunks.size(), 6u);
  const Chunk &innerC = chunks[1], &s1C = chunks[2], &a2C = chunks[3], &baC = chunks[4], &bigC = chunks[5];
  ASSERT_EQ(bigC.type, 0u);
  ASSERT_EQ(baC.type, 1u);
  ASSERT_EQ(stored[innerC.header + 3], segmentOutPointerTag | 4) << "outside is the first out-pointer";
  uint32_t fakeClassRef = stored[innerC.header + 6];
  ASSERT_TRUE(fakeClassRef & segmentOutPointerTag);
  usqInt outs = slotCount(outPointers);

  struct Case {
    const char* what;
    std::function<void(std::vector<uint32_t>&)> damage;
    bool loads;
  };
  const Case cases[] = {
      {"the stored segment itself", [](std::vector<uint32_t>&) {}, true},
      {"a segment of one word", [](std::vector<uint32_t>& w) { w.resize(1); }, false},
      {"a version word wrong in both orders", [](std::vector<uint32_t>& w) { w[0] = 0x12345678; }, false},
      {"an offset past the end", [&](std::vector<uint32_t>& w) { w[innerC.header + 1] = 4 * (w.size() + 3); }, false},
      {"an offset just past the last word", [&](std::vector<uint32_t>& w) { w[innerC.header + 1] = 4 * (w.size() + 1); }, false},
      {"an offset into the middle of an object", [&](std::vector<uint32_t>& w) { w[innerC.header + 1] = offsetOf(a2C) + 4; }, false},
      {"an offset onto an extra header word", [&](std::vector<uint32_t>& w) { w[innerC.header + 1] = offsetOf(bigC) - 4; }, false},
      {"an offset not a multiple of 4", [&](std::vector<uint32_t>& w) { w[innerC.header + 1] = offsetOf(s1C) + 2; }, false},
      {"an offset naming the segment itself", [&](std::vector<uint32_t>& w) { w[innerC.header + 1] = 0; }, false},
      {"a class word naming a String", [&](std::vector<uint32_t>& w) { w[baC.header - 1] = offsetOf(s1C) | 1; }, false},
      {"a class word naming an Array that passes the format test",
       [&](std::vector<uint32_t>& w) { w[baC.header - 1] = fakeClassRef | 1; }, false},
      {"a class word naming a SmallInteger",
       [&](std::vector<uint32_t>& w) { w[baC.header - 1] = 0x80000000u | (4 * (outs + 1)) | 1; }, false},
      {"an out-pointer beyond the Array", [&](std::vector<uint32_t>& w) { w[innerC.header + 3] = segmentOutPointerTag | (4 * (outs + 1)); }, false},
      {"an out-pointer of offset 0", [&](std::vector<uint32_t>& w) { w[innerC.header + 3] = segmentOutPointerTag; }, false},
      {"a compact index of 0", [&](std::vector<uint32_t>& w) { w[s1C.header] &= ~fmt::compactClassMask; }, false},
      {"a compact index naming no class", [&](std::vector<uint32_t>& w) { w[s1C.header] |= 30u << fmt::compactClassShift; }, false},
      {"a chunk size of 0", [&](std::vector<uint32_t>& w) { w[bigC.header - 2] = 0; }, false},
      {"a chunk passing the end", [&](std::vector<uint32_t>& w) { w[bigC.header - 2] += 4 * 500; }, false},
      {"a chunk one word short of its header", [&](std::vector<uint32_t>& w) { w.resize(bigC.header - 1); }, false},
      {"a truncated segment", [](std::vector<uint32_t>& w) { w.pop_back(); }, false},
      {"a free chunk inside", [&](std::vector<uint32_t>& w) { w[s1C.header] = (w[s1C.header] & ~3u) | 2; }, false},
      {"a header type that disagrees with its size", [&](std::vector<uint32_t>& w) { w[a2C.header] |= fmt::sizeMask; }, false},
      {"an object of format 5", [&](std::vector<uint32_t>& w) { w[a2C.header] = (w[a2C.header] & ~fmt::formatMask) | (5u << fmt::formatShift); }, false},
      {"a class word with type bits in a three-word header", [&](std::vector<uint32_t>& w) { w[bigC.header - 1] |= 1; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> words = stored;
    c.damage(words);
    oop crafted = wordsObject(words);
    Outcome outcome = load(crafted, outPointers);
    EXPECT_EQ(outcome.succeeded, c.loads);
    if (c.loads) {
      EXPECT_EQ(slotCount(crafted), 1u);
      EXPECT_EQ(fetchPointer(2, fetchPointer(0, outcome.answer)), outsider);
    } else {
      EXPECT_TRUE(isWordsObject(crafted));
      EXPECT_EQ(slotCount(crafted), words.size()) << "a failed load leaves the word array whole";
    }
    validateHeap();
    for (oop o = firstLiveObject(); o != 0; o = nextLiveObjectAfter(o)) verifyObjectSlots(o);
    EXPECT_EQ(gcHeapProblem(memoryStart), nullptr);
  }
  // A wrong version leaves every word as it was; a segment that failed later cannot be retried.
  std::vector<uint32_t> wrong = stored;
  wrong[0] = 0x12345678;
  oop unchanged = wordsObject(wrong);
  EXPECT_FALSE(load(unchanged, outPointers).succeeded);
  EXPECT_EQ(wordsOf(unchanged), wrong);
  std::vector<uint32_t> late = stored;
  late[innerC.header + 1] = 0;
  oop failedLate = wordsObject(late);
  EXPECT_FALSE(load(failedLate, outPointers).succeeded);
  storeWord(innerC.header + 1, failedLate, offsetOf(s1C));
  EXPECT_FALSE(load(failedLate, outPointers).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveLoadSegment, nil(), {outPointers, outPointers}).succeeded);
  EXPECT_FALSE(callPrimitive(primitiveLoadSegment, nil(), {wordsObject(stored), wordsObject(stored)}).succeeded);
  EXPECT_FALSE(callPrimitiveWithCount(primitiveLoadSegment, 1, nil(), {wordsObject(stored)}).succeeded);
  expectSoundHeap();
}

}  // namespace
