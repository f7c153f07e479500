// The bytecode loop on hand-assembled methods. Expected values were worked out by hand from the
// bytecode set, the arithmetic ones with Python (floored division and modulo: Python's // and %).
#include <gtest/gtest.h>
#include "interpTestHeap.h"
#include "primitives.h"

using namespace interptest;

namespace {

class Interpreter : public testing::Test {
 protected:
  void SetUp() override {
    buildWorld();
    sent = symbol("sent");
    // Every arithmetic selector of SmallInteger and Array answers #sent when it is really sent, so
    // a result tells an inline answer from a send.
    for (const char* sel : {"+", "-", "<", ">", "<=", ">=", "=", "~=", "*", "/", "\\\\", "//", "bitShift:",
                            "bitAnd:", "bitOr:", "@"}) {
      MethodSpec spec;
      spec.literals = {sent};
      spec.bytes = {bc::pushLiteral(0), bc::returnTop};
      spec.args = 1;
      defineMethod(classes.smallInteger, sel, spec);
      defineMethod(classes.floatClass, sel, spec);
    }
    MethodSpec atSpec;
    atSpec.literals = {sent};
    atSpec.bytes = {bc::pushLiteral(0), bc::returnTop};
    atSpec.args = 1;
    defineMethod(classes.array, "at:", atSpec);
    defineMethod(classes.string, "at:", atSpec);
    defineMethod(classes.wordArray, "at:", atSpec);
    atSpec.args = 2;
    defineMethod(classes.array, "at:put:", atSpec);
    defineMethod(classes.byteArray, "at:put:", atSpec);
  }
  void TearDown() override { primtest::discardTestHeap(); }

  // Depth of the driver's stack when it quit (the result included).
  static sqInt depthAtQuit() { return static_cast<sqInt>((stackPointer - activeContext) / 4) - 6; }

  oop sent = 0;
};

// ---- special selectors: inline answer or send -------------------------------------------------

struct ArithmeticCase {
  sqInt a;
  uint8_t op;
  sqInt b;
  bool inlined;
  sqInt expected;
};

TEST_F(Interpreter, SpecialSelectorArithmeticAnswersInlineOrSends) {
  const ArithmeticCase cases[] = {
      {3, bc::add, 4, true, 7},
      {1073741823, bc::add, 1, false, 0},
      {-1073741824, bc::subtract, 1, false, 0},
      {-1073741823, bc::subtract, 1, true, -1073741824},
      {1073741823, bc::multiply, 2, false, 0},
      {65536, bc::multiply, 65536, false, 0},  // wraps to 0 in 32 bits
      {3, bc::multiply, -4, true, -12},
      {6, bc::divide, 3, true, 2},
      {7, bc::divide, 2, false, 0},
      {5, bc::divide, 0, false, 0},
      {-1073741824, bc::divide, -1, false, 0},
      {-7, bc::floorDivide, 2, true, -4},
      {7, bc::floorDivide, -2, true, -4},
      {-7, bc::floorDivide, -2, true, 3},
      {-1, bc::floorDivide, 5, true, -1},
      {-1073741824, bc::floorDivide, -1, false, 0},
      {5, bc::floorDivide, 0, false, 0},
      {-7, bc::modulo, 2, true, 1},
      {7, bc::modulo, -2, true, -1},
      {-7, bc::modulo, -2, true, -1},
      {-1, bc::modulo, 5, true, 4},
      {5, bc::modulo, 0, false, 0},
      {12, 190 /* bitAnd: */, 10, true, 8},
      {-1, 190, 255, false, 0},  // a negative receiver is not a positive 32-bit integer
      {12, 191 /* bitOr: */, 3, true, 15},
      {1, 188 /* bitShift: */, 29, true, 1 << 29},
      {3, 188, 31, false, 0},  // a bit would be lost
      {1, 188, 32, false, 0},
      {1024, 188, -3, true, 128},
  };
  for (const ArithmeticCase& c : cases) {
    SetUp();
    RunResult r = runBytes(nilObj, {bc::pushLiteral(0), bc::pushLiteral(1), c.op}, {si(c.a), si(c.b)});
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    if (c.inlined)
      EXPECT_EQ(r.result, si(c.expected)) << c.a << " op " << int(c.op) << " " << c.b;
    else
      EXPECT_EQ(r.result, sent) << c.a << " op " << int(c.op) << " " << c.b;
    EXPECT_EQ(depthAtQuit(), 1);
  }
}

TEST_F(Interpreter, ShiftIntoBit31AnswersALargePositiveInteger) {
  RunResult r = runBytes(nilObj, {bc::pushOne, bc::pushLiteral(0), 188}, {si(31)});
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  ASSERT_TRUE(isNonIntegerObject(r.result));
  EXPECT_EQ(classOfOop(r.result), classes.largePositive);
  EXPECT_EQ(slotOrByteCount(r.result), 4u);
  EXPECT_EQ(fetchByte(3, r.result), 0x80);  // 2147483648, least significant byte first
}

TEST_F(Interpreter, FloatOperandsUseTheFloatFallback) {
  oop half = primtest::makeFloat(1.5);
  RunResult r = runBytes(nilObj, {bc::pushLiteral(0), bc::pushTwo, bc::add}, {half});
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  ASSERT_TRUE(primtest::isFloat(r.result));
  EXPECT_EQ(primtest::floatOf(r.result), 3.5);

  SetUp();
  r = runBytes(nilObj, {bc::pushLiteral(0), bc::pushTwo, bc::less}, {primtest::makeFloat(2.5)});
  EXPECT_EQ(r.result, falseObj);
  SetUp();
  r = runBytes(nilObj, {bc::pushOne, bc::pushLiteral(0), bc::divide}, {primtest::makeFloat(0.0)});
  EXPECT_EQ(r.result, sent) << "a zero Float divisor makes the send";
}

// ---- compare-and-branch ---------------------------------------------------------------------------

struct BranchCase {
  const char* what;
  std::vector<uint8_t> follower;  // the bytes after push a, push b, <
  sqInt a, b;
  const char* expected;  // "true", "false"
  sqInt depth;
};

TEST_F(Interpreter, ComparisonFusesWithTheFollowingJump) {
  const BranchCase cases[] = {
      // 153: jump 2 when false over "push true, jump 1" onto "push false".
      {"short jump if false, condition true", {153, bc::pushTrue, 144, bc::pushFalse}, 1, 2, "true", 1},
      {"short jump if false, condition false", {153, bc::pushTrue, 144, bc::pushFalse}, 2, 1, "false", 1},
      {"long jump if false (172), true", {172, 2, bc::pushTrue, 144, bc::pushFalse}, 1, 2, "true", 1},
      {"long jump if false (172), false", {172, 2, bc::pushTrue, 144, bc::pushFalse}, 2, 1, "false", 1},
      // 168 is not fused: the Boolean is pushed and 168 pops it.
      {"long jump if true, true", {168, 2, bc::pushFalse, 144, bc::pushTrue}, 1, 2, "true", 1},
      {"long jump if true, false", {168, 2, bc::pushFalse, 144, bc::pushTrue}, 2, 1, "false", 1},
      // Any other byte runs after the Boolean is pushed.
      {"dup after the comparison", {bc::dup}, 1, 2, "true", 2},
  };
  for (const BranchCase& c : cases) {
    SetUp();
    std::vector<uint8_t> bytes = {bc::pushLiteral(0), bc::pushLiteral(1), bc::less};
    bytes.insert(bytes.end(), c.follower.begin(), c.follower.end());
    RunResult r = runBytes(nilObj, bytes, {si(c.a), si(c.b)});
    ASSERT_EQ(r.exitStatus, 0) << c.what << r.output;
    EXPECT_EQ(r.result, std::string(c.expected) == "true" ? trueObj : falseObj) << c.what;
    EXPECT_EQ(depthAtQuit(), c.depth) << c.what;
  }
}

TEST_F(Interpreter, LongJumpIfFalseWithHighBitsIsNotFused) {
  // 173 0 jumps 256 when it pops false. Fused like 172 it would jump 0 and run the 256 bytes that
  // push #wrong and jump to the end.
  std::vector<uint8_t> bytes = {bc::pushLiteral(0), bc::pushLiteral(1), bc::less, 173, 0};
  std::vector<uint8_t> region = {bc::pushLiteral(3), 164, 254};
  region.resize(256, 0);
  bytes.insert(bytes.end(), region.begin(), region.end());
  bytes.push_back(bc::pushLiteral(2));
  RunResult r = runBytes(nilObj, bytes, {si(5), si(1), symbol("right"), symbol("wrong")});
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_EQ(r.result, symbol("right"));
  EXPECT_EQ(depthAtQuit(), 1);
}

TEST_F(Interpreter, IdentityComparesAndBranchesWithoutSending) {
  oop a = symbol("a");
  RunResult r = runBytes(nilObj, {bc::pushLiteral(0), bc::pushLiteral(0), bc::identical, 153, bc::pushTrue, 144,
                                  bc::pushFalse}, {a});
  EXPECT_EQ(r.result, trueObj);
  EXPECT_EQ(depthAtQuit(), 1);
}

TEST_F(Interpreter, NilComparisonWithAJumpAfterItGivesTheResultOfTheBytesOneByOne) {
  // push x, push nil, ==, the jump, then "push 1, jump 1, push 2": 1 where the jump is not taken,
  // 2 where it is. A byte after == that is not one of those jumps leaves the Boolean pushed.
  struct { std::vector<uint8_t> jump; bool jumpsWhenNil; } forms[] = {
      {{153}, false}, {{172, 2}, false}, {{168, 2}, true},
  };
  for (auto& form : forms) {
    for (int kind = 0; kind < 3; kind++) {
      SetUp();
      oop x = kind == 0 ? nilObj : kind == 1 ? si(3) : falseObj;
      std::vector<uint8_t> bytes = {bc::pushLiteral(0), bc::pushNil, bc::identical};
      bytes.insert(bytes.end(), form.jump.begin(), form.jump.end());
      bytes.insert(bytes.end(), {bc::pushOne, 144, bc::pushTwo});
      RunResult r = runBytes(nilObj, bytes, {x});
      ASSERT_EQ(r.exitStatus, 0) << int(form.jump[0]) << r.output;
      bool taken = (x == nilObj) == form.jumpsWhenNil;
      EXPECT_EQ(r.result, si(taken ? 2 : 1)) << int(form.jump[0]) << " x " << x;
      EXPECT_EQ(depthAtQuit(), 1) << int(form.jump[0]);
    }
  }
  for (int kind = 0; kind < 2; kind++) {
    SetUp();
    oop x = kind == 0 ? nilObj : si(3);
    RunResult r = runBytes(nilObj, {bc::pushLiteral(0), bc::pushNil, bc::identical, bc::dup}, {x});
    EXPECT_EQ(r.result, x == nilObj ? trueObj : falseObj);
    EXPECT_EQ(depthAtQuit(), 2);
  }
}

TEST_F(Interpreter, NonBooleanInAConditionalJumpSendsMustBeBoolean) {
  MethodSpec spec;
  spec.literals = {symbol("notBoolean")};
  spec.bytes = {bc::pushLiteral(0), bc::returnTop};
  defineMethod(classes.undefinedObject, "mustBeBoolean", spec);
  for (std::vector<uint8_t> jump : {std::vector<uint8_t>{152}, std::vector<uint8_t>{172, 0}, std::vector<uint8_t>{168, 0}}) {
    flushMethodCache();
    // push self and nil, the jump, send #quit, return self (where the jump would go): without the
    // non-Boolean, #quit goes to self
    MethodSpec m;
    m.literals = {symbol("quit")};
    m.bytes = {bc::pushSelf, bc::pushNil};
    m.bytes.insert(m.bytes.end(), jump.begin(), jump.end());
    m.bytes.insert(m.bytes.end(), {bc::send0(0), bc::returnSelf});
    RunResult r = run(nilObj, makeMethod(m));
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(r.result, symbol("notBoolean")) << "jump " << int(jump[0]);
    EXPECT_EQ(depthAtQuit(), 2) << "the answer stands where the non-Boolean stood";
  }
}

// ---- jumps and the interrupt countdown ------------------------------------------------------------

TEST_F(Interpreter, BackwardJumpsCountDownThePollCounter) {
  // t0 := 0. [t0 < 5] whileTrue: [t0 := t0 + 1]. ^t0, with the loop's jump back either 163 l or
  // 126 128 127 l (both -13 or -11 back to byte 2).
  struct { const char* what; std::vector<uint8_t> backJump; } cases[] = {
      {"126 128", {126, 128, 127, 243}},
      {"163", {163, 245}},
  };
  for (auto& c : cases) {
    SetUp();
    std::vector<uint8_t> bytes = {bc::pushZero, bc::popIntoTemp(0), bc::pushTemp(0), bc::pushLiteral(0), bc::less,
                                  172, static_cast<uint8_t>(4 + c.backJump.size()),
                                  bc::pushTemp(0), bc::pushOne, bc::add, bc::popIntoTemp(0)};
    bytes.insert(bytes.end(), c.backJump.begin(), c.backJump.end());
    bytes.push_back(bc::pushTemp(0));
    pollCountdown.store(1000);
    RunResult r = runBytes(nilObj, bytes, {si(5)}, 1);
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(r.result, si(5)) << c.what;
    EXPECT_EQ(pollCountdown.load(), 1000 - 5) << c.what << ": one count per backward jump, none forward";
  }
}

TEST_F(Interpreter, ExtensionSubBytes) {
  oop sub = newClass(classes.blockContext, 0, "MyBlockKind");
  oop subInstance = primtest::instantiate(sub);
  oop eventual = primtest::instantiate(classes.eventual[1]);
  struct { std::vector<uint8_t> bytes; std::vector<oop> literals; oop expected; } cases[] = {
      {{bc::pushTrue, 126, 1}, {}, trueObj},
      {{bc::pushNil, 126, 1}, {}, falseObj},
      {{bc::pushTwo, 126, 2}, {}, trueObj},
      {{bc::pushNil, 126, 2}, {}, falseObj},
      {{bc::pushLiteral(0), 126, 3}, {subInstance}, trueObj},
      {{bc::pushNil, 126, 3}, {}, falseObj},
      {{bc::pushLiteral(0), 126, 4}, {eventual}, falseObj},
      {{bc::pushNil, 126, 4}, {}, trueObj},
      {{bc::pushNil, 126, 5, 9, 1}, {}, falseObj},  // meaningless sub-bytes are skipped
      {{bc::pushTrue, 126, 129, 0, 1, bc::pushOne, bc::pushTwo}, {}, si(2)},
      {{bc::pushFalse, 126, 129, 0, 1, bc::pushOne, bc::pushTwo}, {}, si(2)},
      {{bc::pushFalse, 126, 130, 0, 1, bc::pushOne, bc::pushTwo}, {}, si(2)},
      {{bc::pushTwo, 126, 128, 128, 1, bc::pushOne}, {}, si(2)},
  };
  int i = 0;
  for (auto& c : cases) {
    RunResult r = runBytes(nilObj, c.bytes, c.literals);
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(r.result, c.expected) << "case " << i;
    EXPECT_EQ(depthAtQuit(), i == 10 ? 2 : 1) << "case " << i;
    i++;
  }
}

TEST_F(Interpreter, ExtendedStoresStoreWhereTheirKindSaysAnd130Pops) {
  // push 42, the store, then push what the place holds; two temporaries. Kind d >> 6: 0 receiver
  // variable, 1 temporary, 3 literal variable (the association literal 1); 2 stops the machine.
  struct { uint8_t bytecode, d, readBack; sqInt depth; } cases[] = {
      {129, 0x41, bc::pushTemp(1), 4}, {130, 0x41, bc::pushTemp(1), 3},
      {129, 0x40, bc::pushTemp(0), 4}, {130, 0x40, bc::pushTemp(0), 3},
      {129, 0x01, bc::pushReceiverVar(1), 4}, {130, 0x01, bc::pushReceiverVar(1), 3},
      {129, 0xC1, 65, 4}, {130, 0xC1, 65, 3},
  };
  for (auto& c : cases) {
    SetUp();
    oop association = primtest::instantiate(classes.association);
    oop object = primtest::instantiate(world.testClass);
    RunResult r = runBytes(object, {bc::pushLiteral(0), c.bytecode, c.d, c.readBack}, {si(42), association}, 2);
    ASSERT_EQ(r.exitStatus, 0) << int(c.bytecode) << " " << int(c.d) << r.output;
    EXPECT_EQ(r.result, si(42)) << int(c.bytecode) << " " << int(c.d);
    EXPECT_EQ(depthAtQuit(), c.depth) << int(c.bytecode) << " " << int(c.d);
  }
  for (uint8_t bytecode : {129, 130}) {
    SetUp();
    RunResult r = runBytes(nilObj, {bc::pushLiteral(0), bytecode, 0x80}, {si(42)});
    EXPECT_EQ(r.exitStatus, -1) << int(bytecode);
    EXPECT_NE(r.output.find("illegal store"), std::string::npos) << r.output;
  }
}

// ---- fused temporaries 138-143 ------------------------------------------------------------------------

TEST_F(Interpreter, FusedTemporaryWithANonSmallIntegerIsAPlainPush) {
  // 138 with t0 = nil behaves as 16: push nil, then 118 runs next.
  RunResult r = runBytes(nilObj, {138, bc::pushOne, bc::pop}, {}, 1);
  EXPECT_EQ(r.result, nilObj);
  EXPECT_EQ(depthAtQuit(), 2);  // the temporary and the pushed nil
}

TEST_F(Interpreter, FusedTemporaryAddsAndStores) {
  // t0 := 5. 138 118 176 104: t0 := t0 + 1 in one go; then push t0.
  RunResult r = runBytes(nilObj, {bc::pushLiteral(0), bc::popIntoTemp(0), 138, bc::pushOne, bc::add, bc::popIntoTemp(0),
                                  bc::pushTemp(0)}, {si(5)}, 1);
  EXPECT_EQ(r.result, si(6));
  EXPECT_EQ(depthAtQuit(), 2);
  // Overflow: x is pushed and the bytes run one by one, so the + is sent.
  SetUp();
  r = runBytes(nilObj, {bc::pushLiteral(0), bc::popIntoTemp(0), 138, bc::pushOne, bc::add, bc::popIntoTemp(0),
                        bc::pushTemp(0)}, {si(fmt::maxSmallInt)}, 1);
  EXPECT_EQ(r.result, sent);
  // Without a store after it the sum is pushed and b3 runs next.
  SetUp();
  r = runBytes(nilObj, {bc::pushLiteral(1), bc::popIntoTemp(1), 139, bc::pushLiteral(0), bc::add, bc::dup}, {si(20), si(3)}, 2);
  EXPECT_EQ(r.result, si(23));
  EXPECT_EQ(depthAtQuit(), 4);  // two temporaries, the sum and its copy
}

TEST_F(Interpreter, FusedTemporaryComparesAndJumps) {
  // t0 := x, t1 := 5. 138 17 180 172 2: when t0 > t1 jump 2 (over "push 1, jump 1") to "push 2".
  for (sqInt x : {3, 5, 7}) {
    SetUp();
    RunResult r = runBytes(nilObj, {bc::pushLiteral(0), bc::popIntoTemp(0), bc::pushLiteral(1), bc::popIntoTemp(1),
                                    138, bc::pushTemp(1), bc::lessOrEqual, 172, 2, bc::pushOne, 144, bc::pushTwo},
                           {si(x), si(5)}, 2);
    EXPECT_EQ(r.result, si(x > 5 ? 2 : 1)) << x;
    EXPECT_EQ(depthAtQuit(), 3) << x;
  }
}

TEST_F(Interpreter, FusedLoopStepJumpAndTestGiveTheResultOfTheBytesOneByOne) {
  // t0 := start. t1 := limit. t2 := 0. [test] whileTrue: [t2 := t2 + 1. step]. ^t2 * 1000 + t0, where
  // the test is "push, push, compare, 172 10" and the step "push, push 1, +, pop into" with the
  // jump 163 back to the test: to:do:'s shape when both are on t0 and the compare is <=. Receiver
  // variable 0 is 3, literal 3 is 4; a Float limit is limit + 0.5. Counted by hand from the bytes
  // run one by one.
  const std::vector<uint8_t> toDoTest = {138, bc::pushTemp(1), bc::lessOrEqual};
  const std::vector<uint8_t> toDoStep = {138, bc::pushOne, bc::add, bc::popIntoTemp(0)};
  struct {
    const char* what;
    std::vector<uint8_t> test, step;
    sqInt start, limit;
    bool floatLimit;
    sqInt iterations, last;
  } cases[] = {
      {"to:do:", toDoTest, toDoStep, 1, 5, false, 5, 6},
      {"no pass", toDoTest, toDoStep, 6, 5, false, 0, 6},
      {"one pass", toDoTest, toDoStep, 5, 5, false, 1, 6},
      {"negative", toDoTest, toDoStep, -3, 2, false, 6, 3},
      {"a Float limit", toDoTest, toDoStep, 1, 2, true, 2, 3},
      {"a literal limit", {138, bc::pushLiteral(3), bc::lessOrEqual}, toDoStep, 1, 9, false, 4, 5},
      {"<, not <=", {138, bc::pushTemp(1), bc::less}, toDoStep, 1, 5, false, 4, 5},
      {"a receiver variable", {138, bc::pushReceiverVar(0), bc::lessOrEqual}, toDoStep, 1, 9, false, 3, 4},
      {"push 2", {138, bc::pushTwo, bc::lessOrEqual}, toDoStep, 1, 9, false, 2, 3},
      {"a step from another temporary", toDoTest, {139, bc::pushOne, bc::add, bc::popIntoTemp(0)}, 1, 5, false, 1, 6},
      {"a step into another temporary", {139, bc::pushTemp(0), bc::lessOrEqual},
       {138, bc::pushOne, bc::add, bc::popIntoTemp(1)}, 3, 1, false, 1, 3},
  };
  for (auto& c : cases) {
    for (sqInt countdown : {1000, 2}) {  // 2: the interrupt check runs at the second jump back
      SetUp();
      oop object = primtest::instantiate(world.testClass);
      storePointer(0, object, si(3));
      oop limit = c.floatLimit ? primtest::makeFloat(static_cast<double>(c.limit) + 0.5) : si(c.limit);
      std::vector<uint8_t> bytes = {bc::pushLiteral(0), bc::popIntoTemp(0), bc::pushLiteral(1), bc::popIntoTemp(1),
                                    bc::pushZero, bc::popIntoTemp(2)};
      bytes.insert(bytes.end(), c.test.begin(), c.test.end());
      bytes.insert(bytes.end(), {172, 10, bc::pushTemp(2), bc::pushOne, bc::add, bc::popIntoTemp(2)});
      bytes.insert(bytes.end(), c.step.begin(), c.step.end());
      bytes.insert(bytes.end(), {163, 241, bc::pushTemp(2), bc::pushLiteral(2), bc::multiply, bc::pushTemp(0), bc::add});
      pollCountdown.store(countdown);
      RunResult r = runBytes(object, bytes, {si(c.start), limit, si(1000), si(4)}, 3);
      ASSERT_EQ(r.exitStatus, 0) << c.what << ": " << r.output;
      EXPECT_EQ(r.result, si(c.iterations * 1000 + c.last)) << c.what << ", countdown " << countdown;
      if (countdown == 1000)
        EXPECT_EQ(pollCountdown.load(), 1000 - c.iterations) << c.what << ": one count per jump back";
      else if (c.iterations >= 2)
        EXPECT_GT(pollCountdown.load(), 900) << c.what << ": the check ran and reset the countdown";
    }
  }
}

// ---- blocks --------------------------------------------------------------------------------------------

TEST_F(Interpreter, BlockCreationSetsTheInitialPCAfterTheJump) {
  // Literal frame: #quit only, so the first bytecode has index 9.
  struct { std::vector<uint8_t> bytes; sqInt initialPC; } cases[] = {
      {{bc::thisContext, bc::pushZero, bc::blockCopy, 164, 1, bc::blockReturnTop}, 14},
      {{bc::thisContext, bc::pushZero, bc::blockCopy, 126, 128, 128, 1, bc::blockReturnTop}, 16},
  };
  for (auto& c : cases) {
    RunResult r = runBytes(nilObj, c.bytes);
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    oop block = r.result;
    ASSERT_EQ(classOfOop(block), classes.blockContext);
    EXPECT_EQ(fetchPointer(fmt::ctxInitialPC, block), si(c.initialPC));
    EXPECT_EQ(fetchPointer(fmt::ctxPC, block), si(c.initialPC));
    EXPECT_EQ(fetchPointer(fmt::ctxStackPointer, block), si(0));
    EXPECT_EQ(fetchPointer(fmt::ctxMethod, block), si(0));
    EXPECT_EQ(fetchPointer(fmt::ctxSender, block), nilObj);
    EXPECT_EQ(fetchPointer(fmt::ctxReceiver, block), activeContext) << "the home is the creating context";
    EXPECT_EQ(bodyByteSize(block), bodyByteSize(activeContext));
  }
}

TEST_F(Interpreter, BlocksEvaluateInlineAndCanRunAgain) {
  // [:x | x + 1] value: 41, twice.
  RunResult r = runBytes(nilObj, {bc::thisContext, bc::pushOne, bc::blockCopy, 164, 5, bc::popIntoTemp(0), bc::pushTemp(0),
                                  bc::pushOne, bc::add, bc::blockReturnTop, bc::dup, bc::pushLiteral(0), bc::valueWith,
                                  bc::pop, bc::pushLiteral(0), bc::valueWith},
                         {si(41)}, 1);
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_EQ(r.result, si(42));
  EXPECT_EQ(depthAtQuit(), 2);  // t0 and the answer
}

}  // namespace

namespace {

// ---- the at-cache's inline paths (192, 193) ------------------------------------------------------

TEST_F(Interpreter, AtCacheAnswersInlineOnlyForTheObjectItHolds) {
  oop array = primtest::makeArray({si(10), si(20), si(30)});
  auto readSecond = [&] { return runBytes(nilObj, {bc::pushLiteral(0), bc::pushTwo, bc::at}, {array}).result; };
  EXPECT_EQ(readSecond(), sent) << "an empty entry makes the send";
  ASSERT_TRUE(fillAtCacheEntry(array, static_cast<sqInt>(atCacheReadEntryFor(array)), 0));
  EXPECT_EQ(readSecond(), si(20));
  RunResult r = runBytes(nilObj, {bc::pushLiteral(0), bc::pushLiteral(1), bc::at}, {array, si(4)});
  EXPECT_EQ(r.result, sent) << "an index beyond the cached size makes the send";

  oop string = primtest::makeString("abc");
  ASSERT_TRUE(fillAtCacheEntry(string, static_cast<sqInt>(atCacheReadEntryFor(string)), 1));
  r = runBytes(nilObj, {bc::pushLiteral(0), bc::pushTwo, bc::at}, {string});
  EXPECT_EQ(r.result, primtest::characterOf('b')) << "a string entry answers Characters";

  oop words = primtest::makeWords({7, 0xC0000000u});
  ASSERT_TRUE(fillAtCacheEntry(words, static_cast<sqInt>(atCacheReadEntryFor(words)), 0));
  r = runBytes(nilObj, {bc::pushLiteral(0), bc::pushTwo, bc::at}, {words});
  ASSERT_TRUE(isNonIntegerObject(r.result));
  EXPECT_EQ(classOfOop(r.result), classes.largePositive);
  EXPECT_EQ(fetchByte(3, r.result), 0xC0);
}

TEST_F(Interpreter, AtCacheReadsAndWritesInlineOnlyWithinTheCachedSize) {
  // An Array of three and an object of two named and three indexed slots, both in their entries:
  // indices 1-3 answer (or store) inline, all others make the send, which answers #sent.
  const sqInt indices[] = {1, 2, 3, 0, 4, -1, 1073741823, -1073741824};
  for (bool named : {false, true}) {
    for (sqInt index : indices) {
      for (bool write : {false, true}) {
        SetUp();
        oop object;
        if (named) {
          oop cls = primtest::makeClass(classes.object, 2, fmt::formatFixedIndexable, 0, "Named2Indexed");
          MethodSpec sends;
          sends.literals = {sent};
          sends.bytes = {bc::pushLiteral(0), bc::returnTop};
          sends.args = 1;
          defineMethod(cls, "at:", sends);
          sends.args = 2;
          defineMethod(cls, "at:put:", sends);
          object = primtest::instantiate(cls, 3);
          storePointer(0, object, si(1));
          storePointer(1, object, si(2));
        } else {
          object = primtest::instantiate(classes.array, 3);
        }
        sqInt fixed = named ? 2 : 0;
        for (sqInt i = 0; i < 3; i++) storePointer(static_cast<usqInt>(fixed + i), object, si(10 * (i + 1)));
        sqInt entry = static_cast<sqInt>(write ? atCacheWriteEntryFor(object) : atCacheReadEntryFor(object));
        ASSERT_TRUE(fillAtCacheEntry(object, entry, 0));
        bool inRange = index >= 1 && index <= 3;
        RunResult r = write ? runBytes(nilObj, {bc::pushLiteral(0), bc::pushLiteral(1), bc::pushLiteral(2), bc::atPut},
                                       {object, si(index), si(99)})
                            : runBytes(nilObj, {bc::pushLiteral(0), bc::pushLiteral(1), bc::at}, {object, si(index)});
        ASSERT_EQ(r.exitStatus, 0) << r.output;
        std::string what = std::string(named ? "named and indexed" : "Array") + (write ? " at:put: " : " at: ") +
                           std::to_string(index);
        EXPECT_EQ(r.result, !inRange ? sent : write ? si(99) : si(10 * index)) << what;
        for (sqInt i = 0; i < 3; i++)
          EXPECT_EQ(fetchPointer(static_cast<usqInt>(fixed + i), object),
                    write && inRange && i == index - 1 ? si(99) : si(10 * (i + 1))) << what;
        if (named) EXPECT_EQ(fetchPointer(1, object), si(2)) << what;
        EXPECT_EQ(depthAtQuit(), 1) << what;
      }
    }
  }
}

TEST_F(Interpreter, AtPutThroughTheCacheStoresOnlyWhatFits) {
  oop bytes = primtest::makeBytes(classes.byteArray, {0, 0});
  ASSERT_TRUE(fillAtCacheEntry(bytes, static_cast<sqInt>(atCacheWriteEntryFor(bytes)), 0));
  RunResult r = runBytes(nilObj, {bc::pushLiteral(0), bc::pushOne, bc::pushLiteral(1), bc::atPut}, {bytes, si(255)});
  EXPECT_EQ(r.result, si(255));
  EXPECT_EQ(fetchByte(0, bytes), 255);
  r = runBytes(nilObj, {bc::pushLiteral(0), bc::pushTwo, bc::pushLiteral(1), bc::atPut}, {bytes, si(256)});
  EXPECT_EQ(r.result, sent) << "256 does not fit a byte";
  EXPECT_EQ(fetchByte(1, bytes), 0);
}

TEST_F(Interpreter, AtPutThroughTheCacheEntersAnOldArrayStoringAYoungObjectAsARoot) {
  // Only a young object stored into an old array makes the array a root.
  for (const char* what : {"young object", "old object", "SmallInteger"}) {
    SetUp();
    oop oldElement = primtest::makeArray({si(1)});
    oop array = primtest::makeArray({nilObj, nilObj});
    youngBoundary = freeBlock;  // everything so far is old
    oop value = std::string(what) == "young object" ? primtest::makeArray({si(2)})
                : std::string(what) == "old object" ? oldElement : si(3);
    ASSERT_TRUE(fillAtCacheEntry(array, static_cast<sqInt>(atCacheWriteEntryFor(array)), 0));
    RunResult r = runBytes(nilObj, {bc::pushLiteral(0), bc::pushTwo, bc::pushLiteral(1), bc::atPut}, {array, value});
    ASSERT_EQ(r.exitStatus, 0) << what << ": " << r.output;
    EXPECT_EQ(r.result, value) << what;
    EXPECT_EQ(fetchPointer(1, array), value) << what;
    EXPECT_EQ((longAt(array) & fmt::rootBit) != 0, std::string(what) == "young object") << what;
  }
}

TEST_F(Interpreter, AtPutAsAStatementLeavesTheStackAsThePopAfterItWould) {
  // x at: i put: 7. ^#done, through the inline store, the out-of-line store and the send.
  struct { const char* what; bool bytes; sqInt index; oop stored; } cases[] = {
      {"pointers", false, 2, si(7)}, {"bytes", true, 2, si(7)}, {"the send", false, 3, si(0)}};
  for (auto& c : cases) {
    SetUp();
    oop object = c.bytes ? primtest::makeBytes(classes.byteArray, {0, 0}) : primtest::makeArray({si(0), si(0)});
    ASSERT_TRUE(fillAtCacheEntry(object, static_cast<sqInt>(atCacheWriteEntryFor(object)), 0));
    RunResult r = runBytes(nilObj, {bc::pushLiteral(0), bc::pushLiteral(1), bc::pushLiteral(2), bc::atPut, bc::pop,
                                    bc::pushLiteral(3)}, {object, si(c.index), si(7), symbol("done")});
    ASSERT_EQ(r.exitStatus, 0) << c.what << ": " << r.output;
    EXPECT_EQ(r.result, symbol("done")) << c.what;
    EXPECT_EQ(depthAtQuit(), 1) << c.what << ": only the answer of the method is left";
    oop second = c.bytes ? si(fetchByte(1, object)) : fetchPointer(1, object);
    EXPECT_EQ(second, c.stored) << c.what;
  }
}

TEST_F(Interpreter, AtCacheRefusesContextsAndWritesIntoMethods) {
  MethodSpec spec;
  spec.literals = {si(1)};
  spec.bytes = {bc::returnSelf};
  oop m = makeMethod(spec);
  EXPECT_TRUE(fillAtCacheEntry(m, static_cast<sqInt>(atCacheReadEntryFor(m)), 0)) << "reading a method's bytes is harmless";
  EXPECT_FALSE(fillAtCacheEntry(m, static_cast<sqInt>(atCacheWriteEntryFor(m)), 0))
      << "at:put: must not reach a method's header and literals";
  EXPECT_FALSE(fillAtCacheEntry(primtest::stackContext, 0, 0)) << "a context's size is its stack pointer";
  EXPECT_FALSE(fillAtCacheEntry(primtest::makeArray({nilObj}), 0, 1)) << "the string variants want bytes";
}

TEST_F(Interpreter, DefiningAtColonFlushesTheAtCache) {
  // A class that gains its own at: must not keep the inline path for instances already cached.
  oop array = primtest::makeArray({si(10), si(20)});
  ASSERT_TRUE(fillAtCacheEntry(array, static_cast<sqInt>(atCacheReadEntryFor(array)), 0));
  flushMethodCacheForSelector(symbol("at:"));
  EXPECT_EQ(atCache[atCacheReadEntryFor(array)].object, 0u);
}

// ---- the interrupt check --------------------------------------------------------------------------

TEST_F(Interpreter, ActivationsCountDownAndZeroRunsTheInterruptCheck) {
  MethodSpec plain;
  plain.bytes = {bc::returnSelf};
  defineMethod(classes.undefinedObject, "plain", plain);
  pollCountdown.store(1000);
  RunResult r = runBytes(nilObj, {bc::pushSelf, bc::send0(0), bc::pushSelf, bc::send0(0)}, {symbol("plain")});
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_EQ(pollCountdown.load(), 998) << "one count per activation";

  pollCountdown.store(1);  // the next activation reaches 0: the check runs and resets the countdown
  r = runBytes(nilObj, {bc::pushSelf, bc::send0(0)}, {symbol("plain")});
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_GE(pollCountdown.load(), 900);
}

}  // namespace

namespace {

TEST_F(Interpreter, FusedTemporaryGivesTheResultOfTheBytesOneByOne) {
  // 138 0 176 104: t0 + (receiver variable 0), then stored. Fused as "temporary b1 & 15" it would
  // add t0 to itself.
  oop object = primtest::instantiate(world.testClass);
  storePointer(0, object, si(100));
  RunResult r = runBytes(object, {bc::pushLiteral(0), bc::popIntoTemp(0), 138, bc::pushReceiverVar(0), bc::add,
                                  bc::popIntoTemp(0), bc::pushTemp(0)}, {si(5)}, 1);
  EXPECT_EQ(r.result, si(105));
  // 138 119 176: push 2, not 1.
  SetUp();
  r = runBytes(nilObj, {bc::pushLiteral(0), bc::popIntoTemp(0), 138, bc::pushTwo, bc::add}, {si(5)}, 1);
  EXPECT_EQ(r.result, si(7));
  // 138 17 178 172 2: t0 < t1 jump-if-false; with t0 = t1 the jump is taken (x > y would not be).
  // (Unfused, since only <= is; the result must be the same either way.)
  SetUp();
  r = runBytes(nilObj, {bc::pushLiteral(0), bc::popIntoTemp(0), bc::pushLiteral(0), bc::popIntoTemp(1), 138,
                        bc::pushTemp(1), bc::less, 172, 2, bc::pushOne, 144, bc::pushTwo}, {si(5)}, 2);
  EXPECT_EQ(r.result, si(2));
  EXPECT_EQ(depthAtQuit(), 3);
}

}  // namespace
