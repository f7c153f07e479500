// Compiler hooks switched on with none set: every entry, called through its own type, ends the
// process with the trap's message, and so does the first collection.
#include <gtest/gtest.h>
#include "compilerHooks.h"
#include "headless.h"
#include "memoryTestHeap.h"

using namespace memtest;

namespace {

class CompilerHookTrap : public testing::Test {
 protected:
  void SetUp() override {
    buildHeap();
    resetCompilerHooks();
  }
  void TearDown() override {
    resetCompilerHooks();
    releaseHeap();
  }
};

const char* const trapText = "\nuninitialised compiler hook called\n\n";
int entry;

TEST_F(CompilerHookTrap, EveryUnsetEntryEnds) {
  for (entry = 1; entry <= compilerHookCount; entry++) {
    SCOPED_TRACE(entry);
    std::string out;
    int status = runExpectingExit(
        [] {
          switch (entry) {
            case 2: return callCompilerHookWithOop(entry, 0);
            case 3: return callCompilerHookWithInt(entry, 1);
            case 4: case 6: case 14: return callCompilerHookWithTwo(entry, 0, 0);
            default: return callCompilerHook(entry);
          }
        },
        &out);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(out, trapText);
  }
}

TEST_F(CompilerHookTrap, TheFirstCollectionEndsWithTheTrap) {
  EXPECT_EQ(setCompilerHooksActive(1), 0);
  std::string out;
  EXPECT_EQ(runExpectingExit([] { incrementalGarbageCollect(); }, &out), -1);
  EXPECT_EQ(out, trapText);
  EXPECT_EQ(setCompilerHooksActive(0), 1);
  incrementalGarbageCollect();  // inactive: the traps are never called
}

}  // namespace
