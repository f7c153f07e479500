// The system primitives that allocate while they hold an object, run with a collection at every
// allocation (the sanitizer build's stress mode, which checks the heap after each): primitive 94
// boxing event words into an old buffer, primitive 254 boxing parameters into its new Array.
#include "displayInputPrimitives.h"
#include "headless.h"
#include "procTestHeap.h"
#include "systemPrimitives.h"

namespace proctest {
namespace {

#ifdef NDEBUG
constexpr bool stressBuilt = false;  // release builds never collect on demand: nothing moves
#else
constexpr bool stressBuilt = true;
#endif

class CollectingPrimitives : public WorldTest {
 protected:
  void TearDown() override {
    gcStressInterval = 0;
    headlessResetDisplayAndInput();
  }
};

oop externalObject(usqInt i) { return fetchPointer(i, specialObjectAt(fmt::soExternalObjectsArray)); }

// An old buffer must be remembered when young boxed words go into it; a young one moves in the
// collections its own boxing causes (young garbage below it), so it must be read back from the
// remap buffer after each.
TEST_F(CollectingPrimitives, EventWordsBoxedIntoTheBuffer) {
  for (bool old : {true, false}) {
    SCOPED_TRACE(old ? "old buffer" : "young buffer");
    buildWorld();
    if (old) {
      setExternalObjects({newInstanceOf(world.array, 8)});
      fullGarbageCollect();
      ASSERT_TRUE(isOld(externalObject(0)));
    } else {
      newInstanceOf(world.array, 200);  // garbage the buffer slides over
      setExternalObjects({newInstanceOf(world.array, 8)});
      ASSERT_TRUE(isYoung(externalObject(0)));
    }
    const sqInt event[8] = {2, 77, 0x40000000, -0x40000001, static_cast<sqInt>(0x80000000u), 0x7FFFFFFF, 3, -1};
    headlessPostEvent(event);
    usqInt before = externalObject(0);
    gcStressInterval = old ? 1 : 1000;  // old: a full collection at every allocation; young: young ones
    ASSERT_TRUE(callPrimitive(primitiveNextEvent, nilObj, {externalObject(0)}).succeeded);
    gcStressInterval = 0;
    if (!old && stressBuilt) EXPECT_NE(before, externalObject(0)) << "the buffer was meant to move";
    incrementalGarbageCollect();  // the boxed words survive only if the buffer holds them rightly
    oop buffer = externalObject(0);
    EXPECT_EQ(si(2), slot(buffer, 0));
    EXPECT_EQ(si(77), slot(buffer, 1));
    const usqInt boxed[4] = {0x40000000u, 0xBFFFFFFFu, 0x80000000u, 0x7FFFFFFFu};
    for (usqInt i = 0; i < 4; i++) {
      oop word = slot(buffer, 2 + i);
      ASSERT_TRUE(isNonIntegerObject(word)) << i;
      EXPECT_EQ(specialObjectAt(fmt::soClassLargePositiveInteger), classOfOop(word)) << i;  // the world moved
      EXPECT_EQ(boxed[i], unboxUnsigned32(word)) << i;
    }
    EXPECT_EQ(si(3), slot(buffer, 6));
    EXPECT_EQ(si(-1), slot(buffer, 7));
  }
}

TEST_F(CollectingPrimitives, ParametersBoxedIntoTheNewArray) {
  sqInt saved[3] = {statFullGCs, statYoungGCs, statTenures};
  gcStressInterval = 1;
  statTenures = 0x40000000;  // the collections on the way count on from here
  Outcome o = callPrimitive(primitiveVMParameters, nilObj);
  gcStressInterval = 0;
  ASSERT_TRUE(o.succeeded);
  ASSERT_EQ(40u, slotCount(o.answer));
  EXPECT_GE(unboxUnsigned32(slot(o.answer, 10)), 0x40000000u);
  EXPECT_EQ(si(4), slot(o.answer, 39));
  for (usqInt i = 11; i < 20; i++) EXPECT_EQ(si(0), slot(o.answer, i)) << i;
  statFullGCs = saved[0], statYoungGCs = saved[1], statTenures = saved[2];
}

}  // namespace
}  // namespace proctest
