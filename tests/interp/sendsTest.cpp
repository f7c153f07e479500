// Sends, lookup, the method cache, returns and context recycling on hand-assembled methods.
// Expected values worked out by hand (fib with Python).
#include <cctype>
#include <gtest/gtest.h>
#include "interpTestHeap.h"
#include "primitives.h"

using namespace interptest;

namespace {

class Sends : public testing::Test {
 protected:
  void SetUp() override { buildWorld(); }
  void TearDown() override {
    flushCacheEverySend = false;
    primtest::discardTestHeap();
  }
  // A method whose body answers literal 0.
  static MethodSpec answering(oop value, uint32_t args = 0) {
    MethodSpec spec;
    spec.literals = {value};
    spec.bytes = {bc::pushLiteral(0), bc::returnTop};
    spec.args = args;
    return spec;
  }
  // A method that quits with its argument (or, with args 0, its receiver) as the run's result.
  static MethodSpec quittingWith(uint32_t args) {
    MethodSpec spec;
    spec.literals = {symbol("quit")};
    spec.bytes = {args ? bc::pushTemp(0) : bc::pushSelf, bc::send0(0)};
    spec.args = args;
    return spec;
  }
  static sqInt depthAtQuitOf() { return static_cast<sqInt>((stackPointer - activeContext) / 4) - 6; }
  static sqInt freeListLength(oop list) {
    sqInt n = 0;
    for (; list != fmt::boxSmallInt(0); list = fetchPointer(fmt::ctxSender, list)) n++;
    return n;
  }
};

// fib: n  ^n < 2 ifTrue: [n] ifFalse: [(self fib: n - 1) + (self fib: n - 2)]
MethodSpec fibMethod() {
  MethodSpec spec;
  spec.literals = {symbol("fib:")};
  spec.bytes = {bc::pushTemp(0), bc::pushTwo, bc::less, 153, bc::pushTemp(0), bc::returnTop,
                bc::pushSelf, bc::pushTemp(0), bc::pushOne, bc::subtract, bc::send1(0),
                bc::pushSelf, bc::pushTemp(0), bc::pushTwo, bc::subtract, bc::send1(0),
                bc::add, bc::returnTop};
  spec.args = 1;
  return spec;
}

// The same programs with the method cache emptied before every send (a debug switch of the
// native test build) must give the same answers.
class SendsBothWays : public Sends, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Sends::SetUp();
    flushCacheEverySend = GetParam();
  }
};

TEST_P(SendsBothWays, RecursiveFibonacci) {
  defineMethod(world.testClass, "fib:", fibMethod());
  oop object = primtest::instantiate(world.testClass);
  RunResult r = runBytes(object, {bc::pushSelf, bc::pushLiteral(1), bc::send1(0)}, {symbol("fib:"), si(20)});
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_EQ(r.result, si(6765));
  EXPECT_EQ(freeListLength(freeSmallContexts), 20) << "one context per level of the deepest recursion, all recycled";
}

TEST_P(SendsBothWays, PolymorphicSendReachesEachClass) {
  oop classesOf[4];
  for (int i = 0; i < 4; i++) {
    classesOf[i] = newClass(classes.object, 0, "Shape");
    defineMethod(classesOf[i], "area", answering(si(1 << (2 * i))));
  }
  std::vector<uint8_t> bytes = {bc::pushZero};
  std::vector<oop> literals = {symbol("area")};
  for (int round = 0; round < 3; round++)
    for (int i = 0; i < 4; i++) {
      bytes.insert(bytes.end(), {bc::pushLiteral(1 + i), bc::send0(0), bc::add});
      if (round == 0) literals.push_back(primtest::instantiate(classesOf[i]));
    }
  RunResult r = runBytes(nilObj, bytes, literals);
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_EQ(r.result, si(3 * (1 + 4 + 16 + 64)));
}

TEST_P(SendsBothWays, DoesNotUnderstandPacksAThreeSlotMessage) {
  defineMethod(classes.object, "doesNotUnderstand:", quittingWith(1));
  oop object = primtest::instantiate(world.testClass);
  RunResult r = runBytes(object, {bc::pushSelf, bc::pushLiteral(1), bc::pushLiteral(2), bc::send2(0)},
                         {symbol("foo:bar:"), si(3), si(4)});
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  oop message = r.result;
  ASSERT_EQ(classOfOop(message), classes.message);
  EXPECT_EQ(fetchPointer(fmt::msgSelector, message), symbol("foo:bar:"));
  oop arguments = fetchPointer(fmt::msgArguments, message);
  ASSERT_EQ(classOfOop(arguments), classes.array);
  ASSERT_EQ(slotCount(arguments), 2u);
  EXPECT_EQ(fetchPointer(0, arguments), si(3));
  EXPECT_EQ(fetchPointer(1, arguments), si(4));
  EXPECT_EQ(fetchPointer(fmt::msgLookupClass, message), world.testClass);
  EXPECT_EQ(receiver, object) << "doesNotUnderstand: runs on the original receiver";
}

INSTANTIATE_TEST_SUITE_P(CacheFlushedEverySend, SendsBothWays, testing::Bool());

TEST_F(Sends, DoesNotUnderstandWithATwoSlotMessageClass) {
  oop shortMessage = newClass(classes.object, 2, "Message");
  storePointer(fmt::soClassMessage, specialObjectsOop, shortMessage);
  defineMethod(classes.object, "doesNotUnderstand:", quittingWith(1));
  RunResult r = runBytes(si(7), {bc::pushSelf, bc::send0(0)}, {symbol("frobnicate")});
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  ASSERT_EQ(classOfOop(r.result), shortMessage);
  EXPECT_EQ(slotCount(r.result), 2u);
  EXPECT_EQ(fetchPointer(fmt::msgSelector, r.result), symbol("frobnicate"));
  EXPECT_EQ(slotCount(fetchPointer(fmt::msgArguments, r.result)), 0u);
}

TEST_F(Sends, RecursiveNotUnderstoodIsFatal) {
  RunResult r = runBytes(nilObj, {bc::pushSelf, bc::send0(0)}, {symbol("frobnicate")});
  EXPECT_EQ(r.exitStatus, -1);
  EXPECT_NE(r.output.find("Recursive not understood error encountered"), std::string::npos) << r.output;
}

TEST_F(Sends, MissingMethodDictionarySendsCannotInterpretFromTheSuperclass) {
  defineMethod(world.testClass, "cannotInterpret:", quittingWith(1));
  oop noDictionary = newClass(world.testClass, 2, "Proxy");
  storePointer(fmt::classMethodDict, noDictionary, nilObj);
  ASSERT_EQ(fetchPointer(fmt::classMethodDict, noDictionary), nilObj);
  RunResult r = runBytes(primtest::instantiate(noDictionary), {bc::pushSelf, bc::send0(0)}, {symbol("foo")});
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  ASSERT_EQ(classOfOop(r.result), classes.message);
  EXPECT_EQ(fetchPointer(fmt::msgSelector, r.result), symbol("foo"));
  EXPECT_EQ(fetchPointer(fmt::msgLookupClass, r.result), noDictionary);
}

TEST_F(Sends, SuperSendStartsAboveTheMethodsClass) {
  oop sub = newClass(world.testClass, 2, "Sub");
  defineMethod(world.testClass, "name", answering(symbol("inTestObject")));
  defineMethod(sub, "name", answering(symbol("inSub")));
  oop association = primtest::instantiate(classes.association);
  storePointer(fmt::assocKey, association, symbol("Sub"));
  storePointer(fmt::assocValue, association, sub);
  MethodSpec callsSuper;
  callsSuper.literals = {symbol("name"), association};
  callsSuper.bytes = {bc::pushSelf, 133, 0, bc::returnTop};  // super name
  defineMethod(sub, "superName", callsSuper);
  RunResult r = runBytes(primtest::instantiate(sub), {bc::pushSelf, bc::send0(0)}, {symbol("superName")});
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_EQ(r.result, symbol("inTestObject"));
}

TEST_F(Sends, PrimitiveSuccessAnswersAndFailureRunsTheBody) {
  MethodSpec plus = answering(symbol("failed"), 1);
  plus.primitive = 1;
  defineMethod(classes.smallInteger, "plus:", plus);
  RunResult r = runBytes(si(3), {bc::pushSelf, bc::pushLiteral(1), bc::send1(0)}, {symbol("plus:"), si(4)});
  EXPECT_EQ(r.result, si(7));
  flushMethodCache();
  r = runBytes(si(3), {bc::pushSelf, bc::pushLiteral(1), bc::send1(0)}, {symbol("plus:"), symbol("x")});
  EXPECT_EQ(r.result, symbol("failed"));
}

// rewriteCacheEntry changes what a cached send runs: a primitive given runs before the body, one
// taken away leaves the body; the literal send reads both from the entry.
TEST_F(Sends, ARewrittenCacheEntryRunsWhatItNowNames) {
  defineMethod(classes.smallInteger, "plus:", answering(symbol("bodyRan"), 1));
  std::vector<uint8_t> bytes = {bc::pushSelf, bc::pushLiteral(1), bc::send1(0)};
  std::vector<oop> literals = {symbol("plus:"), si(4)};
  EXPECT_EQ(runBytes(si(3), bytes, literals).result, symbol("bodyRan"));
  rewriteCacheEntryWithHandler(symbol("plus:"), classes.smallInteger, 1);
  EXPECT_EQ(runBytes(si(3), bytes, literals).result, si(7));
  literals[1] = symbol("x");  // the primitive fails: the body runs after it
  EXPECT_EQ(runBytes(si(3), bytes, literals).result, symbol("bodyRan"));
  literals[1] = si(4);
  rewriteCacheEntry(symbol("plus:"), classes.smallInteger, 0, nullptr);
  EXPECT_EQ(runBytes(si(3), bytes, literals).result, symbol("bodyRan"));
}

// ---- quick methods ----------------------------------------------------------------------------------

TEST_F(Sends, QuickMethodsAnswerWithoutAContext) {
  oop object = primtest::instantiate(world.testClass);
  storePointer(0, object, symbol("slot0"));
  storePointer(1, object, symbol("slot1"));
  struct { uint32_t primitive; oop expected; } cases[] = {
      {256, object}, {257, trueObj}, {258, falseObj}, {259, nilObj}, {260, si(-1)},
      {261, si(0)},  {262, si(1)},   {263, si(2)},    {264, symbol("slot0")}, {265, symbol("slot1")},
  };
  for (auto& c : cases) {
    MethodSpec quick = answering(symbol("bodyRan"));
    quick.primitive = c.primitive;
    defineMethod(world.testClass, "quick", quick);
    pollCountdown.store(1000);
    RunResult r = runBytes(object, {bc::pushSelf, bc::send0(0)}, {symbol("quick")});
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(r.result, c.expected) << c.primitive;
    EXPECT_EQ(pollCountdown.load(), 1000) << c.primitive << ": an activation would have counted down";
  }
}

TEST_F(Sends, QuickPrimitiveFunctionsServeThePrimitiveTable) {
  oop object = primtest::instantiate(world.testClass);
  storePointer(1, object, si(99));
  currentPrimitive = 265;
  auto outcome = primtest::callPrimitive(primitiveTable[265], object, {});
  EXPECT_TRUE(outcome.succeeded);
  EXPECT_EQ(outcome.answer, si(99));
  currentPrimitive = 264 + 2;  // beyond the two slots
  EXPECT_FALSE(primtest::callPrimitive(primitiveTable[266], object, {}).succeeded);
  EXPECT_EQ(primtest::callPrimitive(primitiveTable[260], object, {}).answer, si(-1));
}

// ---- every send bytecode against what the method cache holds ------------------------------------

// The send bytecodes with their own cached paths (literal sends, the extended sends, the special
// selectors' sends), each run twice per method: once through a miss, once through the cache.
// Between methods the selector's entries are flushed, as primitive 119 does when the image
// replaces a method. Receiver: an instance of the test class with two slots; the arguments are
// 2, 77 and 78 (literals 1-3), so that instVarAt: 2 and instVarAt: 2 put: 77 are in range.
struct SendSite {
  const char* bytecode;
  const char* selector;  // literal 0 for the literal and extended sends
  uint32_t args;
  std::vector<uint8_t> send;
};
const SendSite sendSites[] = {
    {"208", "probe", 0, {bc::send0(0)}},
    {"224", "probe:", 1, {bc::send1(0)}},
    {"240", "probe:with:", 2, {bc::send2(0)}},
    {"131, 1 argument", "probe:", 1, {131, 1 << 5}},
    {"131, 3 arguments", "probe:with:with:", 3, {131, 3 << 5}},
    {"134, 2 arguments", "probe:with:", 2, {134, 2 << 6}},
    {"132, 0 arguments", "probe", 0, {132, 0, 0}},
    {"192 at: (not in the at-cache)", "at:", 1, {bc::at}},
    {"193 at:put:", "at:put:", 2, {bc::atPut}},
    {"201 value (not a block)", "value", 0, {bc::value}},
    {"202 value: (not a block)", "value:", 1, {bc::valueWith}},
    {"194 size", "size", 0, {194}},
    {"196 nextPut:", "nextPut:", 1, {196}},
    {"204 new", "new", 0, {204}},
};

class SendSites : public Sends, public testing::WithParamInterface<SendSite> {
 protected:
  oop object = 0;
  void SetUp() override {
    Sends::SetUp();
    object = primtest::instantiate(world.testClass);
    storePointer(0, object, symbol("slot0"));
    storePointer(1, object, symbol("slot1"));
  }
  RunResult runSite() {
    const SendSite& site = GetParam();
    std::vector<uint8_t> bytes = {bc::pushSelf};
    for (uint32_t i = 0; i < site.args; i++) bytes.push_back(bc::pushLiteral(1 + static_cast<int>(i)));
    bytes.insert(bytes.end(), site.send.begin(), site.send.end());
    return runBytes(object, bytes, {symbol(site.selector), si(2), si(77), si(78)});
  }
  // Both runs answer expected; an activation counts the poll countdown down, nothing else does.
  void expectBothRuns(oop expected, bool activates, const char* what) {
    for (int run = 0; run < 2; run++) {
      pollCountdown.store(1000);
      RunResult r = runSite();
      ASSERT_EQ(r.exitStatus, 0) << what << ", run " << run << ": " << r.output;
      EXPECT_EQ(r.result, expected) << what << ", run " << run;
      EXPECT_EQ(pollCountdown.load() < 1000, activates) << what << ", run " << run;
    }
  }
  void install(const MethodSpec& spec) {
    defineMethod(world.testClass, GetParam().selector, spec);
    flushMethodCacheForSelector(symbol(GetParam().selector));
  }
  MethodSpec withPrimitive(uint32_t primitive) {
    MethodSpec spec = answering(symbol("bodyRan"), GetParam().args);
    spec.primitive = primitive;
    return spec;
  }
};

TEST_P(SendSites, RunWhatTheCacheHoldsAsTheMethodsChange) {
  const SendSite& site = GetParam();
  install(answering(symbol("bodyRan"), site.args));
  expectBothRuns(symbol("bodyRan"), true, "a method");
  install(withPrimitive(265));
  expectBothRuns(symbol("slot1"), false, "a quick method replacing it");
  install(withPrimitive(256));
  expectBothRuns(object, false, "a quick method answering self");
  install(withPrimitive(258));
  expectBothRuns(falseObj, false, "a quick method answering false");
  install(answering(symbol("bodyRan"), site.args));
  expectBothRuns(symbol("bodyRan"), true, "a method replacing the quick one");
  install(withPrimitive(1));  // SmallInteger addition: fails on this receiver
  expectBothRuns(symbol("bodyRan"), true, "a primitive failing into its method");
  // a primitive of this argument count that succeeds: identityHash, instVarAt: 2, instVarAt: 2 put: 77
  setIdentityHash(object, 1234);
  const uint32_t succeeding[] = {75, 73, 74, 0};
  const oop answers[] = {si(1234), symbol("slot1"), si(77), 0};
  if (succeeding[site.args] == 0) return;
  install(withPrimitive(succeeding[site.args]));
  expectBothRuns(answers[site.args], false, "a primitive that succeeds");
  storePointer(1, object, symbol("slot1"));
  // the named-primitive dispatch's rewrite: the entry of the last run now names no primitive
  rewriteCacheEntryWithHandler(symbol(site.selector), world.testClass, 0);
  pollCountdown.store(1000);
  RunResult r = runSite();
  EXPECT_EQ(r.result, symbol("bodyRan")) << "a rewritten entry runs the body";
  EXPECT_LT(pollCountdown.load(), 1000);
  rewriteCacheEntryWithHandler(symbol(site.selector), world.testClass, static_cast<sqInt>(succeeding[site.args]));
  EXPECT_EQ(runSite().result, answers[site.args]) << "and with its primitive again, the primitive";
  storePointer(1, object, symbol("slot1"));
  rewriteCacheEntryWithHandler(symbol(site.selector), world.testClass, 265);
  EXPECT_EQ(runSite().result, symbol("slot1")) << "rewritten to a quick primitive";
}

INSTANTIATE_TEST_SUITE_P(EverySendBytecode, SendSites, testing::ValuesIn(sendSites),
                         [](const testing::TestParamInfo<SendSite>& info) {
                           std::string name;
                           for (const char* c = info.param.bytecode; *c; c++)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// at: of an indexable object: its primitive, called from the cached send of 192, fills the
// object's at-cache line (which it does only when the send's registers name at: and the
// receiver's class); once the object's class has an at: of its own, that one runs.
TEST_F(Sends, AtFillsTheAtCacheFromTheCachedSendUntilTheClassOverridesAt) {
  oop vector = primtest::makeClass(classes.object, 0, fmt::formatIndexable, 0, "Vector");
  oop subVector = primtest::makeClass(vector, 0, fmt::formatIndexable, 0, "SubVector");
  MethodSpec primitiveAt = answering(symbol("bodyRan"), 1);
  primitiveAt.primitive = 60;
  defineMethod(vector, "at:", primitiveAt);
  defineMethod(subVector, "unused", answering(nilObj));  // a method dictionary of its own
  oop object = primtest::instantiate(subVector, 3);
  storePointer(1, object, symbol("second"));
  const std::vector<uint8_t> bytes = {bc::pushSelf, bc::pushLiteral(0), bc::at};
  const std::vector<oop> literals = {si(2)};
  for (int run = 0; run < 2; run++) {  // through a miss, then through the method cache
    flushAtCache();
    RunResult r = runBytes(object, bytes, literals);
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(r.result, symbol("second")) << "run " << run;
    EXPECT_EQ(atCache[atCacheReadEntryFor(object)].object, object) << "run " << run << ": the primitive filled its line";
  }
  defineMethod(subVector, "at:", answering(symbol("override"), 1));
  flushMethodCacheForSelector(symbol("at:"));
  for (int run = 0; run < 2; run++) EXPECT_EQ(runBytes(object, bytes, literals).result, symbol("override")) << "run " << run;
}

// ---- returns -----------------------------------------------------------------------------------------

TEST_F(Sends, MethodReturnsOfEveryConstant) {
  struct { uint8_t bytecode; oop expected; } cases[] = {
      {bc::returnTrue, trueObj}, {bc::returnFalse, falseObj}, {bc::returnNil, nilObj}};
  oop object = primtest::instantiate(world.testClass);
  for (auto& c : cases) {
    MethodSpec spec;
    spec.bytes = {c.bytecode};
    defineMethod(world.testClass, "answer", spec);
    RunResult r = runBytes(object, {bc::pushSelf, bc::send0(0)}, {symbol("answer")});
    EXPECT_EQ(r.result, c.expected);
  }
  MethodSpec self;
  self.bytes = {bc::pushNil, bc::pop, bc::returnSelf};
  defineMethod(world.testClass, "answer", self);
  EXPECT_EQ(runBytes(object, {bc::pushSelf, bc::send0(0)}, {symbol("answer")}).result, object);
}

TEST_F(Sends, NonLocalReturnFromABlockLeavesItsHome) {
  // m  ^[:x | ^x] value: 7. ^99
  MethodSpec m;
  m.literals = {si(7), si(99)};
  m.bytes = {bc::thisContext, bc::pushOne, bc::blockCopy, 164, 3, bc::popIntoTemp(0), bc::pushTemp(0), bc::returnTop,
             bc::pushLiteral(0), bc::valueWith, bc::pop, bc::pushLiteral(1), bc::returnTop};
  m.temps = 1;
  defineMethod(world.testClass, "m", m);
  RunResult r = runBytes(primtest::instantiate(world.testClass), {bc::pushSelf, bc::send0(0)}, {symbol("m")});
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_EQ(r.result, si(7));
  EXPECT_EQ(depthAtQuitOf(), 1);
}

TEST_F(Sends, ReturnToADeadHomeSendsCannotReturn) {
  // makeBlock  ^[^5]      then: self makeBlock value
  MethodSpec makeBlock;
  makeBlock.literals = {si(5)};
  makeBlock.bytes = {bc::thisContext, bc::pushZero, bc::blockCopy, 164, 2, bc::pushLiteral(0), bc::returnTop,
                     bc::returnTop};
  defineMethod(world.testClass, "makeBlock", makeBlock);
  defineMethod(classes.blockContext, "cannotReturn:", quittingWith(1));
  RunResult r = runBytes(primtest::instantiate(world.testClass), {bc::pushSelf, bc::send0(0), bc::value},
                         {symbol("makeBlock")});
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_EQ(r.result, si(5));
  EXPECT_EQ(classOfOop(receiver), classes.blockContext) << "the block context receives #cannotReturn:";
}

TEST_F(Sends, ReturnThroughAnUnwindMarkSendsAboutToReturnThrough) {
  // ensuring: aBlock  <primitive: 198>  ^aBlock value          m  ^self ensuring: [^3]
  MethodSpec ensuring;
  ensuring.primitive = 198;
  ensuring.args = 1;
  ensuring.bytes = {bc::pushTemp(0), bc::value, bc::returnTop};
  oop ensuringMethod = defineMethod(world.testClass, "ensuring:", ensuring);
  MethodSpec m;
  m.literals = {symbol("ensuring:"), si(3)};
  m.bytes = {bc::pushSelf, bc::thisContext, bc::pushZero, bc::blockCopy, 164, 2, bc::pushLiteral(1), bc::returnTop,
             bc::send1(0), bc::returnTop};
  defineMethod(world.testClass, "m", m);
  MethodSpec about = quittingWith(2);
  defineMethod(classes.blockContext, "aboutToReturn:through:", about);
  RunResult r = runBytes(primtest::instantiate(world.testClass), {bc::pushSelf, bc::send0(0)}, {symbol("m")});
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_EQ(r.result, si(3));
  oop through = fetchPointer(fmt::ctxTempFrameStart + 1, homeContext);
  ASSERT_TRUE(isNonIntegerObject(through));
  EXPECT_EQ(fetchPointer(fmt::ctxMethod, through), ensuringMethod);
}

// ---- context recycling ---------------------------------------------------------------------------------

TEST_F(Sends, ReturnedContextsAreRecycledUnlessOneEscaped) {
  MethodSpec plain;
  plain.bytes = {bc::returnSelf};
  defineMethod(world.testClass, "plain", plain);
  MethodSpec escapes;  // thisContext; then a send whose context may be recycled again
  escapes.literals = {symbol("plain")};
  escapes.bytes = {bc::thisContext, bc::pop, bc::pushSelf, bc::send0(0), bc::pop, bc::returnSelf};
  defineMethod(world.testClass, "escapes", escapes);
  oop object = primtest::instantiate(world.testClass);

  RunResult r = runBytes(object, {bc::pushSelf, bc::send0(0)}, {symbol("plain")});
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_EQ(freeListLength(freeSmallContexts), 1);

  freeSmallContexts = fmt::boxSmallInt(0);
  r = runBytes(object, {bc::pushSelf, bc::send0(0)}, {symbol("escapes")});
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_EQ(freeListLength(freeSmallContexts), 1) << "only the context of #plain, activated after 137";
}

// ---- the return's check of its target ------------------------------------------------------------

// A return enters its target only at a pc from the method's first bytecode ((literals + 1) * 4 + 1)
// to its last byte, with a stack depth that leaves room for the value. The return path's quick
// check answers exactly that for small contexts running methods of one header word, whatever the
// method's unused bytes, and says no (leaving the answer to the whole check) for the other shapes.
TEST_F(Sends, ReturnTargetsAreEnterableOnlyWithTheirPcInsideTheBytecodes) {
  struct Shape { usqInt literals, bytecodes; bool large; };
  std::vector<Shape> shapes;
  for (usqInt literals : {0u, 1u, 5u})
    for (usqInt bytecodes = 1; bytecodes <= 9; bytecodes++) shapes.push_back({literals, bytecodes, false});
  shapes.push_back({2, 240, false});  // 256 bytes or more: a method with a three-word header
  shapes.push_back({0, 7, true});     // a large context
  for (const Shape& shape : shapes) {
    MethodSpec spec;
    spec.literals.assign(shape.literals, si(0));
    spec.bytes.assign(shape.bytecodes, bc::pushSelf);
    spec.large = shape.large;
    oop m = makeMethod(spec);
    pushRemapStack(m);
    usqInt contextBytes = shape.large ? fmt::largeContextBytes : fmt::smallContextBytes;
    oop methodContext = newContextObject(classes.methodContext, contextBytes);
    pushRemapStack(methodContext);
    oop blockContext = newContextObject(classes.blockContext, contextBytes);
    methodContext = popRemapStack();
    m = popRemapStack();
    for (usqInt i = 0; i < slotCount(methodContext); i++) {
      storePointerUnchecked(i, methodContext, nilObj);
      storePointerUnchecked(i, blockContext, nilObj);
    }
    storePointerUnchecked(fmt::ctxMethod, methodContext, m);
    storePointerUnchecked(fmt::ctxMethod, blockContext, si(0));
    storePointerUnchecked(fmt::ctxReceiver, blockContext, methodContext);
    sqInt first = static_cast<sqInt>(shape.literals + 1) * 4 + 1;
    sqInt last = static_cast<sqInt>(4 * (1 + shape.literals) + shape.bytecodes);
    sqInt frame = static_cast<sqInt>(shape.large ? fmt::largeFrameSlots : fmt::smallFrameSlots);
    bool plain = !shape.large && 4 + 4 * (1 + shape.literals) + (shape.bytecodes + 3) / 4 * 4 <= 252;
    for (oop target : {methodContext, blockContext}) {
      for (oop pc : {si(first - 1), si(first), si(last), si(last + 1), nilObj, si(0)}) {
        for (sqInt depth : {-1, 0, frame - 1, frame}) {
          storePointerUnchecked(fmt::ctxPC, target, pc);
          storePointerUnchecked(fmt::ctxStackPointer, target, si(depth));
          bool expected = isIntegerObject(pc) && fmt::unboxSmallInt(pc) >= first && fmt::unboxSmallInt(pc) <= last &&
                          depth >= 0 && depth <= frame - 1;
          SCOPED_TRACE(testing::Message() << shape.literals << " literals, " << shape.bytecodes << " bytecodes"
                                          << (shape.large ? ", large" : "") << (target == blockContext ? ", block" : "")
                                          << ": pc " << (isIntegerObject(pc) ? fmt::unboxSmallInt(pc) : -99)
                                          << ", depth " << depth);
          EXPECT_EQ(contextIsEnterable(target, 1), expected);
          oop home = 0, method = 0;
          EXPECT_EQ(contextIsPlainlyEnterable(target, 1, home, method), plain && expected);
          if (plain && expected) {
            EXPECT_EQ(home, methodContext);
            EXPECT_EQ(method, m);
          }
        }
      }
    }
  }
}

// The method cache keeps what an activation reads from a method's header; a header replaced
// through objectAt:put: (primitive 69) is what the next activation of a cached send reads.
TEST_F(Sends, AHeaderReplacedThroughObjectAtPutIsWhatTheNextActivationReads) {
  MethodSpec objectAtPut;
  objectAtPut.primitive = 69;
  objectAtPut.args = 2;
  objectAtPut.bytes = {bc::pushNil, bc::returnTop};
  defineMethod(classes.compiledMethod, "objectAt:put:", objectAtPut);
  oop probe = defineMethod(world.testClass, "probe", quittingWith(0));
  oop object = primtest::instantiate(world.testClass);
  RunResult r = runBytes(object, {bc::pushSelf, bc::send0(0)}, {symbol("probe")});
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_EQ(depthAtQuitOf(), 1) << "no temporaries, then the receiver";

  oop header = si(static_cast<sqInt>(fmt::methodHeaderValue(0, 1, false, 3, 0)));  // three temporaries
  r = runBytes(object,
               {bc::pushLiteral(0), bc::pushOne, bc::pushLiteral(1), bc::send2(2), bc::pop, bc::pushSelf, bc::send0(3)},
               {probe, header, symbol("objectAt:put:"), symbol("probe")});
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_EQ(fetchPointer(0, probe), header) << "primitive 69 took the header";
  EXPECT_EQ(depthAtQuitOf(), 4) << "three temporaries, then the receiver";
}

// ---- lookup and the method cache at the C level ---------------------------------------------------------

TEST_F(Sends, DictionaryProbingStartsAtTheHashAndWrapsOnce) {
  // 8 key slots (10 slots): a selector of hash 13 is looked for from slot (13 & 7) + 2 = 7.
  oop cls = newClass(classes.object, 0, "Probe");
  oop dictionary = primtest::instantiate(classes.methodDictionary, 8);
  oop methods = primtest::instantiate(classes.array, 8);
  storePointer(fmt::mdValues, dictionary, methods);
  storePointer(fmt::classMethodDict, cls, dictionary);
  oop selector = symbol("probed");
  setIdentityHash(selector, 13);
  oop others[8];
  for (int i = 0; i < 8; i++) others[i] = symbol("other" + std::to_string(i));
  oop found = symbol("foundIt");

  auto lookup = [&](oop sel) {
    currentSelector = sel;
    foundMethod = nilObj;
    lookupSelectorInClass(cls);
    return foundMethod;
  };
  storePointer(7, dictionary, selector);
  storePointer(5, methods, found);
  EXPECT_EQ(lookup(selector), found) << "at its home slot";

  // Slots 7-9 taken by others, the selector after the wrap in slot 2.
  storePointer(7, dictionary, others[0]);
  storePointer(8, dictionary, others[1]);
  storePointer(9, dictionary, others[2]);
  storePointer(2, dictionary, selector);
  storePointer(0, methods, found);
  EXPECT_EQ(lookup(selector), found) << "after the wrap";

  // A full dictionary without the selector is left for the superclass.
  for (int i = 0; i < 8; i++) storePointer(2 + i, dictionary, others[i]);
  defineMethod(classes.object, "probed", answering(si(1)));
  oop inObject = lookup(selector);
  EXPECT_TRUE(isCompiledMethod(inObject));
  EXPECT_EQ(foundInClass, classes.object);

  // A non-method found in a dictionary runs as primitive 248.
  storePointer(2, dictionary, selector);
  storePointer(0, methods, primtest::makeArray({si(1)}));
  lookup(selector);
  EXPECT_EQ(currentPrimitive, 248);
}

TEST_F(Sends, FourthPairOverwritesTheFirstProbeAndEmptiesTheOthers) {
  // selector ^ class = 0x1008: probes (h >> 3) & 511 = 1, (h >> 4) & 511 = 256, (h >> 5) & 511 = 128.
  flushMethodCache();
  auto insert = [](oop sel, oop cls) {
    currentSelector = sel;
    lookupClass = cls;
    foundMethod = nilObj;
    currentPrimitive = 0;
    cacheFoundMethod();
  };
  oop sel = 0x20000;
  insert(sel, sel ^ 0x1008);
  EXPECT_EQ(methodCache[1].selector, sel) << "the first empty probe takes it";
  insert(sel + 0x10000, (sel + 0x10000) ^ 0x1008);
  insert(sel + 0x20000, (sel + 0x20000) ^ 0x1008);
  EXPECT_EQ(methodCache[256].selector, sel + 0x10000);
  EXPECT_EQ(methodCache[128].selector, sel + 0x20000);
  insert(sel + 0x30000, (sel + 0x30000) ^ 0x1008);
  EXPECT_EQ(methodCache[1].selector, sel + 0x30000);
  EXPECT_EQ(methodCache[256].selector, 0u);
  EXPECT_EQ(methodCache[128].selector, 0u);
  EXPECT_NE(probeMethodCache(sel + 0x30000, (sel + 0x30000) ^ 0x1008), nullptr);
  EXPECT_EQ(probeMethodCache(sel, sel ^ 0x1008), nullptr);
}

TEST_F(Sends, FlushesEmptyTheirEntries) {
  oop cls = world.testClass;
  oop m = defineMethod(cls, "flushMe", answering(si(1)));
  auto cached = [&](oop selector) {
    currentSelector = selector;
    lookupInMethodCache(cls);
    return probeMethodCache(selector, cls) != nullptr;
  };
  ASSERT_TRUE(cached(symbol("flushMe")));
  flushMethodCacheForMethod(m);
  EXPECT_EQ(probeMethodCache(symbol("flushMe"), cls), nullptr);
  ASSERT_TRUE(cached(symbol("flushMe")));
  flushMethodCacheForSelector(symbol("flushMe"));
  EXPECT_EQ(probeMethodCache(symbol("flushMe"), cls), nullptr);
  ASSERT_TRUE(cached(symbol("flushMe")));
  flushMethodCacheEntriesInRange(m, m + 4);
  EXPECT_EQ(probeMethodCache(symbol("flushMe"), cls), nullptr) << "the method lies in the range";
}

}  // namespace

namespace {

TEST_F(Sends, LookupFailureOnAFullStackStopsInsteadOfWritingPastTheContext) {
  // A small context holds 16 stack slots. A lookup failure without arguments pushes a Message on
  // top of the receiver: with 15 items below it there is room, with 16 there is not.
  defineMethod(classes.object, "doesNotUnderstand:", quittingWith(1));
  for (int depth : {15, 16}) {
    SetUp();
    defineMethod(classes.object, "doesNotUnderstand:", quittingWith(1));
    std::vector<uint8_t> bytes(static_cast<size_t>(depth - 1), bc::pushNil);
    bytes.insert(bytes.end(), {bc::pushSelf, bc::send0(0)});
    RunResult r = runBytes(nilObj, bytes, {symbol("frobnicate")});
    if (depth == 15) {
      EXPECT_EQ(r.exitStatus, 0) << r.output;
      EXPECT_EQ(classOfOop(r.result), classes.message);
    } else {
      EXPECT_EQ(r.exitStatus, -1);
      EXPECT_NE(r.output.find("context stack overflow"), std::string::npos) << r.output;
    }
  }
}

}  // namespace
