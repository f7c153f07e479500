// Become, class change and enumeration on the hand-built heap. Every case ends with the heap
// checked whole: validateHeap, verifyObjectSlots of every object, no missed young pointer, and the
// same again after a full collection.
#include <gtest/gtest.h>
#include <functional>
#include <initializer_list>
#include "become.h"
#include "headless.h"
#include "memoryTestHeap.h"
#include "objectEnumeration.h"
#include "primitives.h"

using namespace memtest;

namespace {

// The lambdas given to runExpectingExit capture nothing, so the work they run is handed over
// through this variable. It must be set before the call.
std::function<void()> checkBody;

// validateHeap goes first because the walk after it depends on sound headers to step from one
// object to the next. A next object of 0 ends the walk.
void verifyWholeHeap() {
  validateHeap();
  for (oop o = firstLiveObject(); o != 0; o = nextLiveObjectAfter(o)) verifyObjectSlots(o);
}

// The heap is sound now and after a full collection (the fatal checks run inside the exit hook).
void expectSoundHeap() {
  // The same checks run before and after the full collection: the first round catches damage done
  // by the case itself, the second what shows once objects have been marked and moved.
  checkBody = [] {
    verifyWholeHeap();
    EXPECT_EQ(checkYoungPointers(), 0);
    fullGarbageCollect();
    verifyWholeHeap();
    EXPECT_EQ(checkYoungPointers(), 0);
    const char* problem = gcHeapProblem(memoryStart);
    EXPECT_EQ(problem, nullptr) << problem;
  };
  std::string out;
  // Status -999 stands for a body that returned without ending the process. A fatal check ends it
  // with another status, and its message is then shown from out.
  EXPECT_EQ(runExpectingExit([] { checkBody(); }, &out), -999) << out;
}

// The objects' words, from memoryStart to the free chunk's header and the sentinel.
std::vector<usqInt> heapWords() {
  // The loop includes freeBlock itself, so a changed free chunk size shows up as a difference. The
  // distance to objectsEnd is added as a word of its own, so growth of the heap shows too.
  std::vector<usqInt> words;
  for (usqInt a = memoryStart; a <= freeBlock; a += 4) words.push_back(longAt(a));
  words.push_back(objectsEnd - memoryStart);
  words.push_back(longAt(objectsEnd));
  return words;
}

// The elements wait on the remap stack while makeArray allocates, and what goes into the Array is
// what is popped, not the oops passed in. A caller's own variables are not updated if that
// allocation moves objects.
oop arrayOf(std::initializer_list<oop> elements) {
  for (oop e : elements) pushRemapStack(e);
  oop a = makeArray(elements.size());
  // Popping gives the last element first, so the index runs downwards: for {x, y}, y goes to slot
  // 1 and then x to slot 0. An empty list pops nothing.
  for (usqInt i = elements.size(); i-- > 0;) storePointer(i, a, popRemapStack());
  return a;
}

class Become : public testing::Test {
 protected:
  void SetUp() override { buildHeap(); }
  void TearDown() override { releaseHeap(); }

  // A primitive run as the interpreter runs it: answers whether it succeeded; `top` gets the
  // stack top afterwards.
  static bool run(PrimitiveFunction primitive, std::initializer_list<oop> receiverAndArguments, oop* top = nullptr) {
    // The registers are loaded first, so that before is the active context's own stack pointer.
    // The checks below and the clean-up are all measured from it.
    loadActiveContext();
    usqInt before = stackPointer;
    for (oop o : receiverAndArguments) push(o);
    // The receiver is pushed but not counted as an argument: {a1, a2} gives an argumentCount of 1.
    argumentCount = static_cast<sqInt>(receiverAndArguments.size()) - 1;
    primitiveSuccess = 1;
    primitive();
    bool ok = primitiveSuccess != 0;
    // A primitive that succeeds leaves one word, its result, in place of receiver and arguments.
    // One that fails must leave them all for the fallback code: with three operands the pointer
    // stays at before + 12.
    if (ok) EXPECT_EQ(stackPointer, before + 4);
    else EXPECT_EQ(stackPointer, before + 4 * receiverAndArguments.size());
    if (top) *top = stackTop();
    storeContextRegisters(activeContext);
    // The pointer is wound back and stored again so that the next run starts at the same depth,
    // whether or not this primitive popped its operands. The result has already been read into
    // top.
    stackPointer = before;
    storeContextRegisters(activeContext);
    return ok;
  }
};

// x and y each referred to from an old holder, a young holder, each other and the two Arrays; an
// Array standing for an identity set holds x at its hash.
TEST_F(Become, TwoWayEveryReferenceSwapsAndTheHashesFollow) {
  // Both passes are needed because becomeElements has two ways to go: with young elements it may
  // limit its walk to young space and the roots, with old ones it has to update old space as well.
  for (bool tenured : {false, true}) {
    SCOPED_TRACE(tenured ? "old objects" : "young objects");
    buildHeap();
    oop oldHolder = makeArray(2);
    keepAlive(0, oldHolder);
    // Moving the boundary to the free chunk makes everything allocated so far old and what is
    // allocated from here on young. That is how these tests choose an object's generation.
    youngBoundary = freeBlock;
    oop x = newInstanceOf(classes.plain2, 0);
    oop y = makeBytes("why");
    storePointer(0, x, y);
    keepAlive(2, arrayOf({x, y}));  // the young holder
    // The hash is used below as an index without a modulo, so this Array must have more slots than
    // the largest hash it can be asked for.
    keepAlive(3, makeArray(4096));  // the identity set
    keepAlive(4, arrayOf({x}));
    keepAlive(5, arrayOf({y}));
    storePointer(0, kept(0), x);
    storePointer(1, kept(0), y);
    // After the collection the boundary moves above the survivors, which makes x, y and both
    // Arrays old. With nothing young left the root table can be empty. x and y are read again
    // through the old holder because the collection may have moved them.
    if (tenured) {
      incrementalGarbageCollect();
      youngBoundary = freeBlock;
      emptyRootTable();
      x = fetchPointer(0, kept(0)), y = fetchPointer(1, kept(0));
    }
    oop a1 = kept(4), a2 = kept(5), set = kept(3), youngHolder = kept(2);
    // Hashes and headers are taken before the exchange, since afterwards they are compared
    // crosswise: the hash goes with the identity, the rest of the header stays with the body.
    usqInt hashX = hashBitsOf(x), hashY = hashBitsOf(y);
    usqInt headerX = longAt(x), headerY = longAt(y);
    storePointer(hashX, set, x);
    // This makes sure that the pass really takes the path it is named for; otherwise both passes
    // could test the same one.
    ASSERT_EQ(allFieldsYoung(a1, a2), tenured ? 0 : 1);

    ASSERT_EQ(becomeElements(a1, a2, 1, 1), 1);
    EXPECT_EQ(fetchPointer(0, a1), y);
    EXPECT_EQ(fetchPointer(0, a2), x);
    EXPECT_EQ(fetchPointer(0, kept(0)), y);
    EXPECT_EQ(fetchPointer(1, kept(0)), x);
    EXPECT_EQ(fetchPointer(0, youngHolder), y);
    EXPECT_EQ(fetchPointer(1, youngHolder), x);
    EXPECT_EQ(fetchPointer(0, x), x) << "x's field referred to y, which is x now";
    EXPECT_EQ(hashBitsOf(y), hashX);
    EXPECT_EQ(hashBitsOf(x), hashY);
    // The hash, which is swapped on purpose, and the root bit are masked out. The other header
    // bits describe the body they stand before and must not travel with the identity.
    EXPECT_EQ(longAt(y) & ~fmt::hashMask & ~fmt::rootBit, headerY & ~fmt::hashMask & ~fmt::rootBit);
    EXPECT_EQ(longAt(x) & ~fmt::hashMask & ~fmt::rootBit, headerX & ~fmt::hashMask & ~fmt::rootBit);
    // Slot hashX held x, and the exchange turned that reference into y. As y has also taken over
    // hashX, a lookup by hash still ends at the right slot without rehashing the set.
    EXPECT_EQ(fetchPointer(hashBitsOf(y), set), y) << "the set finds y where x was";
    expectSoundHeap();
  }
}

// With every object young, only young space and the roots are updated: an old object that is
// not a root (as no old object pointing into young space can be) keeps its reference.
TEST_F(Become, AllYoungUpdatesOnlyYoungSpaceAndTheRoots) {
  oop stale = makeArray(1);
  keepAlive(0, stale);
  youngBoundary = freeBlock;
  oop x = makeArray(0), y = makeArray(0);
  oop a1 = arrayOf({x}), a2 = arrayOf({y});
  // The shortcut applies only when the elements of both Arrays are young, so the case would prove
  // nothing without this.
  ASSERT_EQ(allFieldsYoung(a1, a2), 1);
  storePointerUnchecked(0, kept(0), x);  // planted behind the barrier's back
  ASSERT_EQ(becomeElements(a1, a2, 1, 0), 1);
  EXPECT_EQ(fetchPointer(0, kept(0)), x) << "old space was walked";
  EXPECT_EQ(fetchPointer(0, a1), y);
  storePointerUnchecked(0, kept(0), nilObj);
}

// The last argument decides whether the target takes over the hash of the object it replaces. The
// references change in the same way in both passes.
TEST_F(Become, OneWayWithAndWithoutTheHash) {
  for (sqInt copyHash : {1, 0}) {
    SCOPED_TRACE(copyHash ? "hash copied" : "hash kept");
    buildHeap();
    oop x = newInstanceOf(classes.plain2, 0), y = newInstanceOf(classes.plain2, 0);
    oop holder = arrayOf({x, y, x});
    keepAlive(0, holder);
    // y refers to the object it replaces, so after the change this field must refer to y itself.
    // Fields of the target are updated like those of other objects.
    storePointer(0, y, x);
    usqInt headerX = longAt(x), hashX = hashBitsOf(x), hashY = hashBitsOf(y);
    oop a1 = arrayOf({x}), a2 = arrayOf({y});
    ASSERT_EQ(becomeElements(a1, a2, 0, copyHash), 1);
    EXPECT_EQ(fetchPointer(0, kept(0)), y);
    EXPECT_EQ(fetchPointer(1, kept(0)), y);
    EXPECT_EQ(fetchPointer(2, kept(0)), y);
    EXPECT_EQ(fetchPointer(0, y), y);
    EXPECT_EQ(fetchPointer(0, a1), y);
    // One-way moves references and leaves the replaced object's body alone. Its header must come
    // back to what it was, with no trace of forwarding, or the heap walk would stumble over it.
    EXPECT_EQ(longAt(x), headerX) << "x keeps its own header, garbage now";
    EXPECT_EQ(hashBitsOf(y), copyHash ? hashX : hashY);
    expectSoundHeap();
  }
}

// The first pair is x with x and the second z with w, so the holder {x, z, w} must become {x, w,
// z}. The bodies have 2 and 3 slots: become changes references, so sizes need not match.
TEST_F(Become, APairOfOneObjectIsLeftAloneAndTheOthersChange) {
  oop x = makeArray(1), z = makeArray(2), w = makeArray(3);
  oop holder = arrayOf({x, z, w});
  keepAlive(0, holder);
  usqInt headerX = longAt(x);
  oop a1 = arrayOf({x, z}), a2 = arrayOf({x, w});
  ASSERT_EQ(becomeElements(a1, a2, 1, 1), 1);
  EXPECT_EQ(fetchPointer(0, kept(0)), x);
  EXPECT_EQ(longAt(x), headerX);
  EXPECT_EQ(fetchPointer(1, kept(0)), w);
  EXPECT_EQ(fetchPointer(2, kept(0)), z);
  expectSoundHeap();
}

// Two sources may share a target, as x and y both turn into z here. The reverse, one source with
// two targets, has no single answer and is among the refusals below.
TEST_F(Become, RepeatedOneWayTargetsAreAllowed) {
  oop x = makeArray(1), y = makeArray(2), z = makeArray(3);
  keepAlive(0, arrayOf({x, y, z}));
  ASSERT_EQ(becomeElements(arrayOf({x, y}), arrayOf({z, z}), 0, 1), 1);
  EXPECT_EQ(fetchPointer(0, kept(0)), z);
  EXPECT_EQ(fetchPointer(1, kept(0)), z);
  expectSoundHeap();
}

// Every refusal leaves the heap as it was, word for word.
TEST_F(Become, RefusalsChangeNothing) {
  // The Arrays are made by a function, not stored as oops, because the heap is built anew for each
  // row and earlier oops would no longer be valid.
  struct Row {
    const char* what;
    std::function<std::pair<oop, oop>()> arrays;
    sqInt twoWay;
  };
  const Row rows[] = {
      {"sizes 2 and 3", [] { return std::make_pair(arrayOf({makeArray(1), makeArray(1)}), arrayOf({makeArray(1), makeArray(1), makeArray(1)})); }, 1},
      {"a SmallInteger element", [] { return std::make_pair(arrayOf({makeArray(1), si(3)}), arrayOf({makeArray(1), makeArray(1)})); }, 1},
      {"a SmallInteger in the second", [] { return std::make_pair(arrayOf({makeArray(1)}), arrayOf({si(3)})); }, 0},
      {"a receiver that is no Array", [] { return std::make_pair(newInstanceOf(classes.plain2, 0), arrayOf({makeArray(1), makeArray(1)})); }, 1},
      {"a String argument", [] { return std::make_pair(arrayOf({makeArray(1)}), makeBytes("abcd")); }, 0},
      {"a SmallInteger receiver", [] { return std::make_pair(si(1), arrayOf({makeArray(1)})); }, 0},
      {"one-way, x twice", [] {
         // x would have to turn into two different objects at once. The target Arrays are
         // otherwise acceptable, so the repeated source is what gets this refused.
         oop x = makeArray(1);
         return std::make_pair(arrayOf({x, makeArray(2), x}), arrayOf({makeArray(3), makeArray(3), makeArray(3)}));
       }, 0},
      {"two-way {x. y} with {y. x}", [] {
         // The pairs are x with y and y with x, so both objects would be exchanged twice. The
         // check has to look across the two Arrays, as neither holds a duplicate.
         oop x = makeArray(1), y = makeArray(2);
         return std::make_pair(arrayOf({x, y}), arrayOf({y, x}));
       }, 1},
      {"two-way, x in both at different places", [] {
         // x stands in the second pair on the left and in the first on the right, so it would be
         // exchanged with two different partners.
         oop x = makeArray(1);
         return std::make_pair(arrayOf({makeArray(2), x}), arrayOf({x, makeArray(3)}));
       }, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    buildHeap();
    auto [a1, a2] = row.arrays();
    // The snapshot is taken after the Arrays are built, so a difference can only come from
    // becomeElements: a forwarding block left behind, a changed header or a moved free chunk.
    std::vector<usqInt> before = heapWords();
    EXPECT_EQ(becomeElements(a1, a2, row.twoWay, 1), 0);
    EXPECT_EQ(heapWords(), before);
    expectSoundHeap();
  }
}

TEST_F(Become, TooFewForwardingBlocksChangeNothing) {
  headlessCommitLimit = headlessCommittedBytes();  // no growth
  oop a1 = arrayOf({makeArray(1), makeArray(1), makeArray(1), makeArray(1)});
  keepAlive(0, a1);
  oop a2 = arrayOf({makeArray(1), makeArray(1), makeArray(1), makeArray(1)});
  keepAlive(1, a2);
  // Fill the free chunk but for 48 bytes: room for 4 blocks of 8 (with the alignment), 2 of 16.
  usqInt fill = objectsEnd - freeBlock - 48;
  // The 12 bytes taken off are for the filler's header words, so that header and body together use
  // up the amount worked out above.
  oop filler = newInstanceOf(classes.byteArray, fill - 12);
  keepAlive(2, filler);
  // Both forms need 64 bytes for these four pairs: two-way 8 blocks of 8, one-way 4 blocks of 16.
  // With less than that left, neither can get its blocks.
  ASSERT_LT(objectsEnd - freeBlock, 64u);
  std::vector<usqInt> before = heapWords();
  EXPECT_EQ(becomeElements(kept(0), kept(1), 1, 1), 0) << "two-way needs 8 blocks";
  EXPECT_EQ(heapWords(), before);
  EXPECT_EQ(becomeElements(kept(0), kept(1), 0, 1), 0) << "one-way needs 4 blocks of 16";
  EXPECT_EQ(heapWords(), before);
  storePointer(2, specialObjectAt(58), nilObj);
  headlessCommitLimit = 0;
  expectSoundHeap();
}

TEST_F(Become, AnArrayHoldingItself) {
  for (sqInt twoWay : {1, 0}) {
    SCOPED_TRACE(twoWay ? "two-way" : "one-way");
    buildHeap();
    oop a1 = makeArray(1);
    // a1 is both the receiver Array and its own element, so the exchange rewrites the very Array
    // that lists the pairs. The pairs must not be read from it again once references have begun to
    // change.
    storePointer(0, a1, a1);
    keepAlive(0, a1);
    oop y = makeArray(2);
    keepAlive(1, y);
    oop a2 = arrayOf({y});
    ASSERT_EQ(becomeElements(a1, a2, twoWay, 1), 1);
    EXPECT_EQ(kept(0), y);
    // Slot 1 held y. Two-way turns that into a1, while one-way leaves references to the target as
    // they are, so there is nothing to check in that pass.
    if (twoWay) EXPECT_EQ(kept(1), a1);
    expectSoundHeap();
  }
}

TEST_F(Become, Primitives) {
  oop x = makeArray(1), y = makeArray(2);
  // This holder is followed through the whole case: {x, y}, then {y, x} after two-way, {x, x}
  // after one-way, {y, y} with the hash flag, and {x, x} at the end. The C++ variables are not
  // heap references and keep naming the same bodies.
  keepAlive(0, arrayOf({x, y}));
  oop top;
  EXPECT_FALSE(run(primitiveBecomeOneWayCopyHash, {arrayOf({x}), arrayOf({y}), nilObj}));
  EXPECT_EQ(fetchPointer(0, kept(0)), x) << "nil as the flag exchanges nothing";
  oop a1 = arrayOf({x});
  keepAlive(3, a1);
  EXPECT_TRUE(run(primitiveBecomeTwoWay, {a1, arrayOf({y})}, &top));
  // The result is the receiver, left on the stack. It is compared with the kept slot, which
  // follows a1 if it moves.
  EXPECT_EQ(top, kept(3));
  EXPECT_EQ(fetchPointer(0, kept(0)), y);
  // a1 has one element and the argument two, so the primitive fails and the operands stay on the
  // stack.
  EXPECT_FALSE(run(primitiveBecomeTwoWay, {a1, arrayOf({y, x})}));
  EXPECT_TRUE(run(primitiveBecomeOneWay, {arrayOf({fetchPointer(0, kept(0))}), arrayOf({x})}));
  EXPECT_EQ(fetchPointer(0, kept(0)), x);
  EXPECT_TRUE(run(primitiveBecomeOneWayCopyHash, {arrayOf({x}), arrayOf({y}), falseObj}));
  EXPECT_EQ(fetchPointer(0, kept(0)), y);
  EXPECT_EQ(becomeBothWays(arrayOf({y}), arrayOf({x})), 1);
  EXPECT_EQ(fetchPointer(0, kept(0)), x);
  EXPECT_EQ(becomeBothWays(arrayOf({y}), si(0)), 0);
  expectSoundHeap();
}

// ---- class change --------------------------------------------------------------------------------

TEST_F(Become, AdoptClass) {
  // A class can be adopted if size and format fit and the existing header can name it. A one-word
  // header has no class word and can name a class only by compact index; with a class word, both
  // kinds of class will do.
  struct Row {
    const char* what;
    std::function<oop()> object;
    std::function<oop()> classOop;
    bool adopts;
  };
  const Row rows[] = {
      {"fixed, same size", [] { return newInstanceOf(classes.plain2, 0); }, [] { return makeClass(2, fmt::formatFixed, 0); }, true},
      {"fixed, another size", [] { return newInstanceOf(classes.plain2, 0); }, [] { return classes.plain40; }, false},
      {"short header to a class without compact index", [] { return newInstanceOf(classes.point, 0); },
       [] { return makeClass(2, fmt::formatFixed, 0); }, false},
      {"short header to a compact class", [] { return newInstanceOf(classes.point, 0); },
       [] { return makeClass(2, fmt::formatFixed, 10); }, true},
      {"two header words to a compact class", [] { return newInstanceOf(classes.plain2, 0); },
       [] { return makeClass(2, fmt::formatFixed, 10); }, true},
      {"a String of 255 bytes (three header words, a compact index) to a byte class without one",
       [] { return makeBytes(std::string(255, 's')); }, [] { return classes.byteArray; }, true},
      {"a 3-byte String to a byte class", [] { return makeBytes("abc"); }, [] { return makeClass(0, fmt::formatBytes, 12); }, true},
      {"a 4-byte String to a byte class", [] { return makeBytes("abcd"); }, [] { return makeClass(0, fmt::formatBytes, 12); }, true},
      {"a 3-byte String (one header word) to a byte class without compact index", [] { return makeBytes("abc"); },
       [] { return classes.byteArray; }, false},
      {"a 1-byte String to a method class", [] { return makeBytes("a"); }, [] { return classes.compiledMethod; }, false},
      {"a String to the Array class", [] { return makeBytes("abc"); }, [] { return classes.array; }, false},
      {"an Array to a weak class", [] { return makeArray(2); }, [] { return classes.weakArray; }, false},
      {"a String as class", [] { return newInstanceOf(classes.plain2, 0); }, [] { return makeBytes("notaclass"); }, false},
      {"a class of 2 slots", [] { return newInstanceOf(classes.plain2, 0); }, [] {
         // A class needs at least three slots, as the format is read from one of them. This Array
         // is a pointers object but too short.
         oop c = makeArray(2);
         storePointer(0, c, nilObj);
         return c;
       }, false},
      {"a class whose instanceSpecification is no SmallInteger", [] { return newInstanceOf(classes.plain2, 0); }, [] {
         // The class is complete except for the slot that describes its instances. Without a
         // SmallInteger there, no size or format can be compared, so the change is refused.
         oop c = makeClass(2, fmt::formatFixed, 0);
         storePointer(fmt::classInstSpec, c, nilObj);
         return c;
       }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    buildHeap();
    oop object = row.object();
    keepAlive(0, object);
    oop classOop = row.classOop();
    keepAlive(1, classOop);
    std::vector<usqInt> before = heapWords();
    // adoptClass reports a refusal only through primitiveSuccess, so a value left from an earlier
    // row would be taken for the answer.
    primitiveSuccess = 1;
    adoptClass(kept(0), kept(1));
    EXPECT_EQ(primitiveSuccess != 0, row.adopts);
    if (row.adopts) EXPECT_EQ(classOfOop(kept(0)), kept(1));
    else EXPECT_EQ(heapWords(), before);
    expectSoundHeap();
  }
}

TEST_F(Become, AdoptClassPrimitivesAndTheBarrier) {
  oop object = newInstanceOf(classes.plain2, 0);
  keepAlive(0, object);
  youngBoundary = freeBlock;  // the object is old, the class young
  oop young = makeClass(2, fmt::formatFixed, 0);
  keepAlive(1, young);
  // primitiveAdoptClassOf takes the class from an example instance, while
  // primitiveChangeClassWithClass further down is given the class itself.
  oop model = newInstanceOf(young, 0);
  oop top;
  EXPECT_TRUE(run(primitiveAdoptClassOf, {kept(0), model}, &top));
  EXPECT_EQ(top, kept(0));
  EXPECT_EQ(classOfOop(kept(0)), kept(1));
  // The class word is a pointer like a field. Writing a young class into an old object without the
  // barrier would let the next young collection move the class and leave the word behind.
  EXPECT_TRUE(longAt(kept(0)) & fmt::rootBit) << "an old object given a young class is a root";
  EXPECT_EQ(checkYoungPointers(), 0);
  EXPECT_TRUE(run(primitiveChangeClassWithClass, {kept(0), classes.plain2}));
  EXPECT_EQ(classOfOop(kept(0)), classes.plain2);
  // A SmallInteger has no header in which a class could be changed, so it fails as receiver in
  // both primitives. It also fails as class and as model.
  EXPECT_FALSE(run(primitiveChangeClassWithClass, {si(3), classes.plain2}));
  EXPECT_FALSE(run(primitiveChangeClassWithClass, {kept(0), si(3)}));
  EXPECT_FALSE(run(primitiveAdoptClassOf, {kept(0), si(3)}));
  EXPECT_FALSE(run(primitiveAdoptClassOf, {si(3), kept(0)}));
  expectSoundHeap();
}

// ---- enumeration -------------------------------------------------------------------------------

TEST_F(Become, InstancesAndObjects) {
  oop lonely = makeClass(1, fmt::formatFixed, 0);
  keepAlive(0, lonely);
  oop top;
  EXPECT_FALSE(run(primitiveFirstInstanceOf, {lonely})) << "no instance";
  EXPECT_FALSE(run(primitiveFirstInstanceOf, {classes.undefinedObject})) << "nil is no instance";
  oop holder = makeArray(7);
  keepAlive(1, holder);
  for (usqInt i = 0; i < 7; i++) {
    // The unreferenced Arrays lie between the instances, so the enumeration has to step over
    // objects of other classes.
    makeArray(3);  // garbage in between
    oop o = newInstanceOf(kept(0), 0);
    storePointer(i, kept(1), o);
  }
  int count = 0;
  ASSERT_TRUE(run(primitiveFirstInstanceOf, {kept(0)}, &top));
  // Instances come in address order, which here is the order of creation, so they can be compared
  // with the holder slot by slot. The loop breaks before the last increment: after 7 instances
  // count is 6.
  for (oop each = top;; count++) {
    EXPECT_EQ(each, fetchPointer(count, kept(1)));
    if (!run(primitiveNextInstanceOf, {each}, &each)) break;
  }
  EXPECT_EQ(count + 1, 7);
  EXPECT_FALSE(run(primitiveNextInstanceOf, {si(3)}));

  // The two extra arguments are there to show that the primitive pops them too; run checks that a
  // single word is left.
  ASSERT_TRUE(run(primitiveFirstObject, {nilObj, si(1), si(2)}, &top));
  EXPECT_EQ(top, firstLiveObject());
  oop last = 0;
  for (oop o = firstLiveObject(); o != 0; o = nextLiveObjectAfter(o)) last = o;
  EXPECT_TRUE(run(primitiveNextObjectOf, {last}, &top));
  // The end of all objects is a success with the answer 0, whereas primitiveNextInstanceOf fails
  // at its end. Callers must test the two differently.
  EXPECT_EQ(top, si(0));
  EXPECT_TRUE(run(primitiveNextObjectOf, {firstLiveObject()}, &top));
  EXPECT_EQ(top, nextLiveObjectAfter(firstLiveObject()));
  EXPECT_FALSE(run(primitiveNextObjectOf, {si(3)}));
  expectSoundHeap();
}

TEST_F(Become, ContainsPointerToBelowAndAboveAContextsStackPointer) {
  oop context = newContextObject(classes.methodContext, fmt::smallContextBytes);
  // The slots are filled before anything else is allocated, so that no leftover word in the new
  // context is taken for an oop.
  for (usqInt i = 0; i < slotCount(context); i++) storePointerUnchecked(i, context, nilObj);
  keepAlive(0, context);
  oop below = makeArray(1), above = makeArray(2);
  // A stack pointer of 1 means that one slot from ctxTempFrameStart is in use: below is in it,
  // above is in the next one and does not count.
  storePointer(fmt::ctxStackPointer, kept(0), si(1));
  storePointer(fmt::ctxTempFrameStart, kept(0), below);
  storePointer(fmt::ctxTempFrameStart + 1, kept(0), above);
  oop top;
  ASSERT_TRUE(run(primitiveContainsPointerTo, {kept(0), below}, &top));
  EXPECT_EQ(top, trueObj);
  ASSERT_TRUE(run(primitiveContainsPointerTo, {kept(0), above}, &top));
  EXPECT_EQ(top, falseObj);
  ASSERT_TRUE(run(primitiveContainsPointerTo, {si(3), si(3)}, &top));
  EXPECT_EQ(top, falseObj);
  // As a little-endian word these bytes are 5, the tagged form of SmallInteger 2 (2 * 2 + 1). A
  // scan that took bytes for oops would answer true. The length is given because the zeros would
  // end a C string.
  oop bytes = makeBytes(std::string("\x05\0\0\0", 4));
  ASSERT_TRUE(run(primitiveContainsPointerTo, {bytes, si(2)}, &top));
  EXPECT_EQ(top, falseObj) << "a byte object holds no pointers";
  oop point = newInstanceOf(classes.plain2, 0);
  ASSERT_TRUE(run(primitiveContainsPointerTo, {point, classes.plain2}, &top));
  EXPECT_EQ(top, falseObj) << "the class word is not a field";
  // A slot beyond the stack pointer is not treated as a pointer, so a collection could leave an
  // outdated oop in it. It is cleared before the heap is checked.
  storePointer(fmt::ctxTempFrameStart + 1, kept(0), nilObj);
  expectSoundHeap();
}

}  // namespace
