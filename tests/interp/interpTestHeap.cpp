/*
 * Builds a small object heap for interpreter tests and runs bytecode methods in it until they
 * quit. buildWorld has to come first: it makes the heap, forgets the old Symbols and installs the
 * special selectors and the quit method. A method then goes from makeMethod through define into a
 * class's dictionary, or straight to run, which starts it in a new context. Quitting calls
 * exitHook, which jumps back into run, where exit status, printed output and top of stack are
 * gathered.
 */
#include "interpTestHeap.h"

#include <gtest/gtest.h>
#include <csetjmp>
#include <cstdio>
#include <map>
#include "gc.h"
#include "headless.h"
#include "processes.h"

namespace interptest {

World world;

namespace {

std::map<std::string, oop> symbols;  // this heap's Symbols; the heap keeps them alive
jmp_buf exitJump;
int exitStatus;

// Must be called while run is active, since run fills exitJump. The status travels in a static
// because longjmp itself delivers just the 1.
void exitHook(int status) {
  exitStatus = status;
  longjmp(exitJump, 1);
}

// Selectors and argument counts of bytecodes 176-207.
const char* const specialSelectorNames[32] = {
    "+", "-", "<", ">", "<=", ">=", "=", "~=", "*", "/", "\\\\", "@", "bitShift:", "//", "bitAnd:", "bitOr:",
    "at:", "at:put:", "size", "next", "nextPut:", "atEnd", "==", "class", "blockCopy:", "value", "value:",
    "do:", "new", "new:", "x", "y"};
const int specialSelectorArgs[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                     1, 2, 0, 0, 1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 0};

}  // namespace

// One name gives one oop per heap, which lets define compare selectors by identity.
oop symbol(const std::string& name) {
  auto found = symbols.find(name);
  if (found != symbols.end()) return found->second;
  oop s = primtest::makeBytes(classes.symbol, std::vector<uint8_t>(name.begin(), name.end()));
  symbols[name] = s;
  return s;
}

// The hash must fit its field: it is not masked after the shift, so a larger one would spill into
// neighbouring header bits.
void setIdentityHash(oop object, usqInt hash) {
  longAtPut(object, (longAt(object) & ~fmt::hashMask) | (hash << fmt::hashShift));
}

namespace {

// Every class of an image has a method dictionary; one without sends #cannotInterpret:.
void giveEmptyMethodDictionary(oop cls) {
  if (fetchPointer(fmt::classMethodDict, cls) != nilObj) return;
  // Either allocation can move objects, so cls and dictionary wait on the remap stack and are
  // popped in reverse order.
  pushRemapStack(cls);
  oop dictionary = primtest::instantiate(classes.methodDictionary, 32);
  pushRemapStack(dictionary);
  oop methods = primtest::instantiate(classes.array, 32);
  dictionary = popRemapStack();
  cls = popRemapStack();
  storePointer(fmt::mdTally, dictionary, si(0));
  storePointer(fmt::mdValues, dictionary, methods);
  storePointer(fmt::classMethodDict, cls, dictionary);
}

}  // namespace

oop newClass(oop superclass, uint32_t fixedSlots, const char* name) {
  oop cls = primtest::makeClass(superclass, fixedSlots, fixedSlots ? fmt::formatFixed : fmt::formatEmpty, 0, name);
  giveEmptyMethodDictionary(cls);
  return cls;
}

void buildWorld() {
  primtest::buildTestHeap();
  // The map still holds oops of the previous heap here.
  symbols.clear();
  flushMethodCache();
  resetInterpreterRegisters();
  activeContext = homeContext = primtest::stackContext;
  pollCountdown.store(1000);
  pollCountdownReset = 1000;
  world = World{};
  // Walks the fields as one array of oops, so everything declared from metaclass to eventual[2]
  // must be an oop. Superclasses shared by several classes are skipped once they have a
  // dictionary.
  for (oop* c = &classes.metaclass; c <= &classes.eventual[2]; c++)
    for (oop k = *c; k != 0 && k != nilObj; k = fetchPointer(fmt::classSuperclass, k)) giveEmptyMethodDictionary(k);
  oop specials = primtest::instantiate(classes.array, 64);
  storePointerUnchecked(fmt::soSpecialSelectors, specialObjectsOop, specials);
  // Bytecode 176 + i finds its selector in slot 2i and its argument count in 2i + 1: 193 gives i =
  // 17, so at:put: is in slot 34 and 2 in slot 35. The array is fetched again each time because
  // making a Symbol may move it.
  for (int i = 0; i < 32; i++) {
    oop s = symbol(specialSelectorNames[i]);
    storePointer(2 * i, specialObjectAt(fmt::soSpecialSelectors), s);
    storePointer(2 * i + 1, specialObjectAt(fmt::soSpecialSelectors), si(specialSelectorArgs[i]));
  }
  struct { fmt::SpecialObject index; const char* name; } selectors[] = {
      {fmt::soSelectorDoesNotUnderstand, "doesNotUnderstand:"}, {fmt::soSelectorCannotReturn, "cannotReturn:"},
      {fmt::soSelectorMustBeBoolean, "mustBeBoolean"},           {fmt::soSelectorCannotInterpret, "cannotInterpret:"},
      {fmt::soSelectorAboutToReturn, "aboutToReturn:through:"},  {fmt::soSelectorRunWithIn, "run:with:in:"},
  };
  for (auto& s : selectors) storePointer(s.index, specialObjectsOop, symbol(s.name));
  world.testClass = newClass(classes.object, 2, "TestObject");
  MethodSpec quit;
  quit.primitive = 113;
  quit.bytes = {bc::returnSelf};
  world.quitMethod = defineMethod(classes.object, "quit", quit);
}

// Header and literals take 4 bytes each, then come the bytecodes: 2 literals and 3 bytecodes make
// 15 bytes, with the first bytecode at offset 12. Zero temps means just the arguments; any other
// count has to include them.
oop makeMethod(const MethodSpec& spec) {
  uint32_t temps = spec.temps ? spec.temps : spec.args;
  usqInt literalCount = spec.literals.size();
  usqInt byteCount = 4 * (1 + literalCount) + spec.bytes.size();
  oop m = primtest::instantiate(classes.compiledMethod, byteCount);
  storePointerUnchecked(0, m, si(static_cast<sqInt>(
                                  fmt::methodHeaderValue(spec.primitive, static_cast<uint32_t>(literalCount),
                                                         spec.large, temps, spec.args))));
  for (usqInt i = 0; i < literalCount; i++) storePointer(i + 1, m, spec.literals[i]);
  for (usqInt i = 0; i < spec.bytes.size(); i++) storeByte(4 * (1 + literalCount) + i, m, spec.bytes[i]);
  return m;
}

void define(oop cls, const std::string& selector, oop m) {
  oop sel = symbol(selector);
  pushRemapStack(sel);
  pushRemapStack(m);
  giveEmptyMethodDictionary(cls);  // a class made by the primitive tests' heap has none
  m = popRemapStack();
  sel = popRemapStack();
  oop dictionary = fetchPointer(fmt::classMethodDict, cls);
  usqInt keys = slotCount(dictionary) - 2;
  // Linear probing from the hash, wrapping from the last key to the first. The mask needs a power
  // of two, and the search ends at nil or the same selector, so a new selector needs a free slot.
  // The key in slot i + 2 has its method at i in the values array.
  usqInt i = hashBitsOf(sel) & (keys - 1);
  while (fetchPointer(i + 2, dictionary) != nilObj && fetchPointer(i + 2, dictionary) != sel) i = (i + 1) % keys;
  storePointer(i + 2, dictionary, sel);
  storePointer(i, fetchPointer(fmt::mdValues, dictionary), m);
  flushMethodCache();
}

oop defineMethod(oop cls, const std::string& selector, const MethodSpec& spec) {
  oop m = makeMethod(spec);
  define(cls, selector, m);
  return m;
}

RunResult run(oop rcvr, oop m) {
  usqInt header = methodHeaderOf(m);
  bool large = fmt::largeContextOfMethodHeader(header);
  oop context = newContextObject(classes.methodContext, large ? fmt::largeContextBytes : fmt::smallContextBytes);
  usqInt slots = 6 + (large ? fmt::largeFrameSlots : fmt::smallFrameSlots);
  for (usqInt i = 0; i < slots; i++) storePointerUnchecked(i, context, nilObj);
  storePointerUnchecked(fmt::ctxPC, context, si(initialPCOfHeader(header)));
  // Starts the stack just above the temporaries, which are nil, as are any arguments and the
  // sender.
  storePointerUnchecked(fmt::ctxStackPointer, context, si(static_cast<sqInt>(fmt::tempCountOfMethodHeader(header))));
  storePointerUnchecked(fmt::ctxMethod, context, m);
  storePointerUnchecked(fmt::ctxReceiver, context, rcvr);
  activeContext = context;
  recyclableContextCount = 0;
  headlessExitHook = exitHook;
  // Text still buffered from before would otherwise land in the captured output.
  fflush(stdout);
  testing::internal::CaptureStdout();
  RunResult result{0, 0, ""};
  if (setjmp(exitJump) == 0) {
    interpretBytecodes();
  }
  result.output = testing::internal::GetCapturedStdout();
  headlessExitHook = nullptr;
  result.exitStatus = exitStatus;
  // quit's receiver is still on top of the stack, so this is the value the bytecodes left there.
  result.result = stackValue(0);
  return result;
}

RunResult runBytes(oop rcvr, std::vector<uint8_t> bytes, std::vector<oop> literals, uint32_t temps) {
  // With two literals given, quit becomes literal 2, and the appended send uses that index.
  literals.push_back(symbol("quit"));
  bytes.push_back(bc::send0(static_cast<int>(literals.size() - 1)));
  MethodSpec spec;
  spec.literals = literals;
  spec.bytes = bytes;
  spec.temps = temps;
  return run(rcvr, makeMethod(spec));
}

}  // namespace interptest
