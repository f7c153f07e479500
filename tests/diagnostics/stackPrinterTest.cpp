// The stack printer on the hand-built heap, where chains can be made that no image makes: a
// cycle, a sender that is no context, a chain longer than the bound; names of metaclasses, of 150
// bytes and of broken classes. The lines of real stacks are checked as golden text through built
// images (stackPrinting.py).
#include <gtest/gtest.h>
#include <regex>
#include "headless.h"
#include "memoryTestHeap.h"
#include "primitives.h"
#include "stackPrinter.h"

using namespace memtest;

namespace {

// namedClass is a plain member that a moving collection would not update, so SetUp reads it again
// from kept slot 0 after allocating the name.
class StackPrinter : public testing::Test {
 protected:
  void SetUp() override {
    buildHeap();
    loadActiveContext();
    namedClass = makeClass(0, fmt::formatFixed, 0);
    keepAlive(0, namedClass);
    oop name = makeBytes("Sample");
    namedClass = kept(0);
    storePointer(fmt::className, namedClass, name);
  }
  void TearDown() override { releaseHeap(); }

  // What printing does to stdout, addresses written as A.
  template <typename F>
  static std::string printed(F print) {
    testing::internal::CaptureStdout();
    print();
    std::string out = testing::internal::GetCapturedStdout();
    // Only runs of five or more digits are replaced. Shorter numbers, such as the bound of 1000 or
    // a primitive's number, stay and are compared exactly.
    return std::regex_replace(out, std::regex("[0-9]{5,}"), "A");
  }
  // A method context of the active one's method whose receiver is an instance of namedClass.
  oop newContext(oop sender) {
    // The slots are set to nil before the receiver is allocated, so no stray word is taken for an
    // oop. The receiver's class supplies the "Sample" in the printed line.
    oop c = newContextObject(classes.methodContext, fmt::smallContextBytes);
    for (usqInt i = 0; i < slotCount(c); i++) storePointerUnchecked(i, c, nilObj);
    storePointer(fmt::ctxSender, c, sender);
    storePointer(fmt::ctxMethod, c, fetchPointer(fmt::ctxMethod, activeContext));
    storePointer(fmt::ctxReceiver, c, newInstanceOf(namedClass, 0));
    return c;
  }
  oop namedClass;
};

TEST_F(StackPrinter, ChainsEndAtNilAtACycleAndAtWhatIsNoContext) {
  oop bottom = newContext(nilObj);
  oop top = newContext(bottom);
  EXPECT_EQ(printed([&] { printContextChain(top); }), "A Sample>?\nA Sample>?\n");
  // Top and bottom now send to each other. The chain must be left at the first context met again,
  // after one line for each of the two.
  storePointer(fmt::ctxSender, bottom, top);
  EXPECT_EQ(printed([&] { printContextChain(top); }),
            "A Sample>?\nA Sample>?\n(context A again: the sender chain is a cycle)\n");
  // Here the cycle does not include the first context, so comparing with the start of the chain
  // would not be enough to find it.
  storePointer(fmt::ctxSender, bottom, bottom);
  EXPECT_EQ(printed([&] { printContextChain(top); }),
            "A Sample>?\nA Sample>?\n(context A again: the sender chain is a cycle)\n");
  // The senders are a SmallInteger, an object that is no context, addresses above and below the
  // heap, and a misaligned one. The printer must recognise each without reading through it.
  for (oop sender : {si(7), specialObjectsOop, objectsEnd + 400, memoryStart - 400, bottom + 2}) {
    storePointer(fmt::ctxSender, bottom, sender);
    std::string expected = "A Sample>?\nA Sample>?\n(" + std::to_string(sender) + " is not a context)\n";
    EXPECT_EQ(printed([&] { printContextChain(top); }), std::regex_replace(expected, std::regex("[0-9]{5,}"), "A"));
  }
}

TEST_F(StackPrinter, ALongChainStopsAtTheBound) {
  oop c = nilObj;
  for (sqInt i = 0; i < stackPrintContextBound + 5; i++) {
    // The chain so far is held on the remap stack while the next context is allocated, and the
    // link is made afterwards with the popped oop.
    pushRemapStack(c);
    oop next = newContext(nilObj);
    c = popRemapStack();
    storePointer(fmt::ctxSender, next, c);
    c = next;
  }
  std::string out = printed([&] { printContextChain(c); });
  std::string line = "A Sample>?\n";
  std::string expected;
  for (sqInt i = 0; i < stackPrintContextBound; i++) expected += line;
  // The number is written out in the text, so a change of stackPrintContextBound needs a change
  // here.
  expected += "(more contexts follow; stopped after 1000)\n";
  EXPECT_EQ(out, expected);
}

TEST_F(StackPrinter, ClassNames) {
  oop metaclass = makeClass(0, fmt::formatFixed, 0);
  // The size counts the 4-byte base header: 4 + 6 * 4 = 28. Six slots are what marks a metaclass,
  // and slot 5 holds its sole instance, whose name is printed before " class".
  longAtPut(metaclass, (longAt(metaclass) & ~fmt::sizeMask) | 28);  // six slots
  ASSERT_EQ(bodyByteSize(metaclass), 28u);
  storePointer(5, metaclass, kept(0));
  EXPECT_EQ(printed([&] { printClassName(metaclass, 5); }), "Sample class");
  storePointer(5, metaclass, metaclass);  // its own sole instance: five steps, then "bad class"
  // The second argument limits the steps. Five steps add " class" five times, and at zero "bad
  // class" is printed in place of a name; this is what ends the recursion.
  EXPECT_EQ(printed([&] { printClassName(metaclass, 5); }), "bad class class class class class class");
  EXPECT_EQ(printed([&] { printClassName(si(3), 5); }), "bad class");
  EXPECT_EQ(printed([&] { printClassName(makeBytes("xyz"), 5); }), "bad class");
  EXPECT_EQ(printed([&] { printClassName(kept(0), 0); }), "bad class");
  std::string longName(150, 'x');
  // The marker is the last of the 100 bytes that are printed, so a cut one byte too early would
  // lose it.
  longName[99] = 'y';
  oop name = makeBytes(longName);
  storePointer(fmt::className, kept(0), name);
  EXPECT_EQ(printed([&] { printClassName(kept(0), 5); }), longName.substr(0, 100));
  EXPECT_EQ(printed([&] { printByteObjectText(name); }), longName.substr(0, 100));
  EXPECT_EQ(printed([&] { printByteObjectText(makeArray(3)); }), "");
  EXPECT_EQ(printed([&] { printByteObjectText(si(65)); }), "");
}

TEST_F(StackPrinter, NumbersMessagesAndTheUnbalancedStackReport) {
  EXPECT_EQ(printed([] { printDecimal(-42); printMessageString(" x\n"); }), "-42 x\n");
  primitiveSuccess = 1;
  EXPECT_EQ(printed([] { reportUnbalancedStack(60); }), "Stack unbalanced after successful primitive 60\n");
  // The report takes its wording from primitiveSuccess, so the flag must still be as the primitive
  // left it.
  primitiveSuccess = 0;
  EXPECT_EQ(printed([] { reportUnbalancedStack(61); }), "Stack unbalanced after failed primitive 61\n");
}

TEST_F(StackPrinter, AllProcessStacks) {
  oop semaphoreClass = makeClass(3, fmt::formatFixed, 0);
  storePointer(fmt::soClassSemaphore, specialObjectsOop, semaphoreClass);
  storePointer(fmt::className, classes.process, makeBytes("Process"));
  oop waiting = newInstanceOf(classes.process, 0);
  keepAlive(1, waiting);
  oop context = newContext(nilObj);
  // newContext allocates, so waiting is read again before the context is stored into it.
  waiting = kept(1);
  storePointer(fmt::procSuspendedContext, waiting, context);
  oop semaphore = newInstanceOf(fetchPointer(fmt::soClassSemaphore, specialObjectsOop), 0);
  // First and last are the same process, which makes a waiting list of one.
  storePointer(fmt::semaFirst, semaphore, kept(1));
  storePointer(fmt::semaLast, semaphore, kept(1));
  keepAlive(2, semaphore);
  newInstanceOf(fetchPointer(fmt::soClassSemaphore, specialObjectsOop), 0);  // nobody waits on this one
  // The active process comes first; the class of its receiver has no printable name, hence "A >?".
  // The process waiting on the semaphore follows, and the empty semaphore adds nothing.
  EXPECT_EQ(printed([] { printAllProcessStacks(); }), "Process\nA >?\n\nProcess\nA Sample>?\n\n");
}

}  // namespace
