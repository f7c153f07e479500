// The bytecode interpreter: one loop with threaded dispatch. Every handler fetches the byte after
// its operands and jumps through bytecodeTable to that byte's handler; there is no central switch.
//
// The instruction pointer, the stack pointer and the home context live in locals. Anything that
// may allocate, run a primitive, switch the active context or run the interrupt check works on the
// process-wide registers instead, so the loop writes the three back before such a call
// (externalize) and reads them again after it (internalize): a collection moves the contexts and
// the method, and a primitive may have switched to another context altogether. The receiver and
// the method stay in the process-wide registers throughout.
//
// Slow paths live outside the loop as named helpers: the sends in sends.cpp, the rest below.
//
// Every handler must keep its own copy of the dispatch: an indirect jump per handler is what lets
// the processor predict the next one, so the common tails are not to be merged.
#pragma GCC optimize("no-crossjumping", "no-tree-slp-vectorize", "no-tree-loop-vectorize")
#include <cstdlib>
#include <cstring>
#include "sends.h"
#include "bytecodeSet.h"
#include "gc.h"
#include "imageVerification.h"
#include "primitives.h"
#include "processes.h"

namespace {

oop specialSelectorAt(sqInt index) { return fetchPointer(index, fetchPointer(fmt::soSpecialSelectors, specialObjectsOop)); }
// A register read where it is used, so that the compiler neither keeps the value of an earlier
// read in a register for it (which may cost a spill) nor hoists the read into the dispatch.
[[gnu::always_inline]] inline oop readHere(const oop& global) {
#if defined(__i386__) || defined(__x86_64__)
  oop value;
  asm("mov %1, %0" : "=r"(value) : "m"(global));
  return value;
#else
  return global;
#endif
}

// The selector a special-selector bytecode sends: its pair's first element. Read by an ordinary
// load, the special objects' address is read by so many sends that GCC loads it at every
// dispatch instead (loop 1.14x instructions).
oop specialSelectorOfBytecode(uint32_t bytecode) {
  oop selectors = fetchPointer(fmt::soSpecialSelectors, readHere(specialObjectsOop));
  return fetchPointer(2 * static_cast<sqInt>(bytecode - bytecodes::firstSpecialSelectorBytecode), selectors);
}
// at: and at:put:, whose inline paths fall back to sends of their own selectors.
constexpr uint32_t atBytecode = 192, atPutBytecode = 193;

// A Float operand of the arithmetic selectors: a SmallInteger or an instance of exactly Float.
bool floatValueOf(oop object, double& value) {
  if (isIntegerObject(object)) {
    value = fmt::unboxSmallInt(object);
    return true;
  }
  if (fetchClassOf(object) != fetchPointer(fmt::soClassFloat, specialObjectsOop)) return false;
  value = floatObjectValue(object);
  return true;
}

// A positive 32-bit integer operand (SmallInteger or 4-byte LargePositiveInteger).
bool positive32BitValueOf(oop object, usqInt& value) {
  if (isIntegerObject(object)) {
    if (fmt::unboxSmallInt(object) < 0) return false;
    value = static_cast<usqInt>(fmt::unboxSmallInt(object));
    return true;
  }
  sqInt saved = primitiveSuccess;
  primitiveSuccess = 1;
  value = unboxUnsigned32(object);
  bool ok = primitiveSuccess != 0;
  primitiveSuccess = saved;
  return ok;
}

// The inline Float arithmetic of 176, 177, 184 and 185 (registers externalized): replaces the two
// operands by the result; false when an operand is not a number or the divisor is zero. Out of
// the loop, so that its doubles and the allocation take none of the loop's registers.
[[gnu::noinline]] bool floatArithmetic(int selectorIndex) {
  double x, y;
  if (!floatValueOf(stackValue(1), x) || !floatValueOf(stackValue(0), y)) return false;
  double result;
  switch (selectorIndex) {
    case 0: result = x + y; break;
    case 1: result = x - y; break;
    case 8: result = x * y; break;
    default:
      if (y == 0.0) return false;
      result = x / y;
      break;
  }
  oop boxed = boxFloatInline(result);
  popThenPush(2, boxed);
  return true;
}

// The Float comparisons of 178-183: 0 false, 1 true, -1 when an operand is not a number.
int floatComparison(int selectorIndex, oop a, oop b) {
  double x, y;
  if (!floatValueOf(a, x) || !floatValueOf(b, y)) return -1;
  switch (selectorIndex) {
    case 2: return x < y;
    case 3: return x > y;
    case 4: return !(x > y);
    case 5: return !(x < y);
    case 6: return x == y;
    default: return !(x == y);
  }
}

// 188, 190, 191 on positive 32-bit integers (registers externalized); false makes the send.
bool bitOperation(int selectorIndex) {
  usqInt value;
  if (!positive32BitValueOf(stackValue(1), value)) return false;
  oop argument = stackValue(0);
  usqInt result;
  if (selectorIndex == 12) {  // bitShift:
    if (!isIntegerObject(argument)) return false;
    sqInt shift = fmt::unboxSmallInt(argument);
    if (shift >= 0) {
      if (shift > 31 || ((value << shift) >> shift) != value) return false;
      result = value << shift;
    } else {
      if (shift < -31) return false;
      result = value >> -shift;
    }
  } else {
    usqInt other;
    if (!positive32BitValueOf(argument, other)) return false;
    result = selectorIndex == 14 ? (value & other) : (value | other);
  }
  oop boxed = result <= static_cast<usqInt>(fmt::maxSmallInt) ? fmt::boxSmallInt(static_cast<sqInt>(result))
                                                               : boxUnsigned32(result);
  popThenPush(2, boxed);
  return true;
}

// 187: a Point from a SmallInteger or Float receiver (registers externalized); false makes the send.
bool makePoint() {
  oop x = stackValue(1);
  if (!isIntegerObject(x) && fetchClassOf(x) != specialObjectAt(fmt::soClassFloat)) return false;
  oop point = newWordObject(specialObjectAt(fmt::soClassPoint), 12);
  storePointerUnchecked(fmt::pointX, point, stackValue(1));  // reread: the allocation may move them
  storePointerUnchecked(fmt::pointY, point, stackValue(0));
  popThenPush(2, point);
  return true;
}

// 200: primitive 80 itself (registers externalized), so that the inline path runs every check
// the primitive makes; false makes the send.
bool makeBlockContext() {
  argumentCount = 1;
  primitiveSuccess = 1;
  primitiveMakeBlockContext();
  return primitiveSuccess != 0;
}

// 126 sub-byte 3: is the class, or a superclass, named "BlockContext"?
bool inheritsFromClassNamedBlockContext(oop object) {
  static const char name[] = "BlockContext";
  oop cls = fetchClassOf(object);
  for (int steps = 0; cls != nilObj && steps < maxClassChainLength && isClassShaped(cls);
       steps++, cls = fetchPointer(fmt::classSuperclass, cls)) {
    if (slotCount(cls) <= fmt::className) continue;
    oop className = fetchPointer(fmt::className, cls);
    if (isIntegerObject(className) || !isBytesObject(className)) continue;
    if (slotOrByteCount(className) == sizeof name - 1 &&
        std::memcmp(reinterpret_cast<const void*>(firstFixedFieldAddress(className)), name, sizeof name - 1) == 0)
      return true;
  }
  return false;
}

// 126 sub-byte 4: not an instance of one of the eventual-object classes.
bool isNotEventualObject(oop object) {
  oop cls = fetchClassOf(object);
  usqInt size = slotCount(specialObjectsOop);
  for (usqInt i = fmt::soClassEventualFirst; i < fmt::soClassEventualFirst + 3 && i < size; i++)
    if (fetchPointer(i, specialObjectsOop) == cls) return false;
  return true;
}

// The answer of #mustBeBoolean stays on the stack where the jump would have popped the Boolean,
// one item more than the code after the jump expects; answered in a loop, the items pile up.
// The machine stops before they would outgrow the frame (registers externalized).
void nonBooleanSendHasRoom() {
  sqInt pc = static_cast<sqInt>(instructionPointer - method) - 2;
  if (!methodRunsFrom(method, pc, stackDepthOfPointer(activeContext, stackPointer), contextFrameSlots(activeContext)))
    vmFatalError("no room on the stack for the answer of mustBeBoolean");
}

// The frame of a method the send path found outside the method cache.
MethodFrame scratchFrame;

void readDebugSwitches() {
  static bool read = false;
  if (read) return;
  read = true;
  const char* flush = std::getenv("PEMRAX_FLUSH_CACHE_EVERY_SEND");
  if (flush != nullptr && flush[0] == '1') flushCacheEverySend = true;
}

}  // namespace

extern "C" {

// ---- SmallInteger division with rounding toward negative infinity ---------------------------------

oop smallIntegerFloorDivide(oop a, oop b) {
  if (!isIntegerObject(a) || !isIntegerObject(b)) return 0;
  sqInt x = fmt::unboxSmallInt(a), y = fmt::unboxSmallInt(b);
  if (y == 0) return 0;
  sqInt q;
  if (x <= 0) q = y <= 0 ? (-x) / (-y) : -((y - x - 1) / y);
  else q = y > 0 ? x / y : -((x - y - 1) / -y);
  return fmt::fitsSmallInt(q) ? fmt::boxSmallInt(q) : 0;
}

oop smallIntegerFloorModulo(oop a, oop b) {
  // Both not negative, b not 0, on the tagged words: (2x + 1) mod 2y is 2 (x mod y) + 1, which is
  // odd (the | 1 tells the compiler so: it is never the failure's 0).
  if (isIntegerObject(a & b) && static_cast<sqInt>(a | b) >= 0) {
    usqInt twiceY = b - 1;
    if (twiceY != 0) return (static_cast<usqInt>(a) % twiceY) | 1;
  }
  if (!isIntegerObject(a) || !isIntegerObject(b)) return 0;
  sqInt x = fmt::unboxSmallInt(a), y = fmt::unboxSmallInt(b);
  if (y == 0) return 0;
  sqInt r = x % y;
  if (r != 0 && ((r < 0) != (y < 0))) r += y;
  return fmt::boxSmallInt(r);
}

sqInt integerValuesEqual(oop a, oop b) {
  if (isIntegerObject(a) && isIntegerObject(b)) return a == b;
  sqInt saved = primitiveSuccess;
  primitiveSuccess = 1;
  usqInt x = unboxUnsigned32(a), y = unboxUnsigned32(b);
  bool ok = primitiveSuccess != 0;
  primitiveSuccess = ok ? saved : 0;
  return ok && x == y;
}

// Indices 81-88 (block evaluation, perform, process switches) change the stack by other rules.
sqInt checkStackDepthAfterPrimitive(sqInt delta, sqInt primitiveIndex, sqInt argCount) {
  if (primitiveIndex >= 81 && primitiveIndex <= 88) return 1;
  return delta == -argCount;
}

// ---- the loop ---------------------------------------------------------------------------------------

// The operands 0-7 and 0-15, for the handlers a bytecode gets per operand and their table rows:
// EACH_OF_16(H, prefix) is H(prefix, 0) ... H(prefix, 15).
#define EACH_OF_8(H, prefix) H(prefix, 0) H(prefix, 1) H(prefix, 2) H(prefix, 3) H(prefix, 4) H(prefix, 5) \
  H(prefix, 6) H(prefix, 7)
#define EACH_OF_16(H, prefix) EACH_OF_8(H, prefix) H(prefix, 8) H(prefix, 9) H(prefix, 10) H(prefix, 11) \
  H(prefix, 12) H(prefix, 13) H(prefix, 14) H(prefix, 15)
#define HANDLER_ADDRESS(prefix, n) &&prefix##n,

void interpretBytecodes(void) {
  // The dispatch table, from the rows of the bytecode set: one handler per operation, except that
  // the commonest temporaries, the two directions of the long jump and each special selector with
  // an inline path get a handler of their own.
  static void* bytecodeTable[256];
  if (bytecodeTable[0] == nullptr) {
    using bytecodes::Op;
    struct OpHandler { Op op; void* handler; };
    static const OpHandler opHandlers[] = {
        {Op::pushTemporary, &&pushTemporary},
        {Op::pushLiteralConstant, &&pushLiteralConstant},    {Op::pushLiteralVariable, &&pushLiteralVariable},
        {Op::popIntoReceiverVariable, &&popIntoReceiverVariable},
        {Op::pushConstant, &&pushReceiver},                  {Op::returnConstant, &&returnReceiver},
        {Op::returnTop, &&returnTop},                        {Op::blockReturnTop, &&blockReturnTop},
        {Op::extension, &&extension},                        {Op::unknown, &&unknownBytecode},
        {Op::extendedPush, &&extendedPush},                  {Op::extendedStore, &&extendedStore},
        {Op::extendedPopAndStore, &&extendedPopAndStore},    {Op::singleExtendedSend, &&singleExtendedSend},
        {Op::doubleExtended, &&doubleExtended},              {Op::singleExtendedSuper, &&singleExtendedSuper},
        {Op::secondExtendedSend, &&secondExtendedSend},      {Op::pop, &&popStack},
        {Op::duplicateTop, &&duplicateTop},                  {Op::pushActiveContext, &&pushActiveContext},
        {Op::pushTemporaryFused, &&pushTemporaryFused},      {Op::shortJump, &&shortJump},
        {Op::shortJumpIfFalse, &&shortJumpIfFalse},          {Op::longJump, &&longJumpForward},
        {Op::longJumpIfTrue, &&longJumpIfTrue},              {Op::longJumpIfFalse, &&longJumpIfFalse},
        {Op::sendSpecial, &&sendSpecial},                    {Op::sendLiteral, &&sendLiteral0},
    };
    static void* const temporaryHandlers[8] = {EACH_OF_8(HANDLER_ADDRESS, pushTemporary)};
    static void* const literalHandlers[16] = {EACH_OF_16(HANDLER_ADDRESS, pushLiteral)};
    static void* const popIntoTemporaryHandlers[8] = {EACH_OF_8(HANDLER_ADDRESS, popIntoTemporary)};
    static void* const receiverVariableHandlers[16] = {EACH_OF_16(HANDLER_ADDRESS, pushReceiverVariable)};
    static void* const literalVariableHandlers[16] = {EACH_OF_16(HANDLER_ADDRESS, pushLiteralVariable)};
    static void* const constantHandlers[8] = {&&pushReceiver, &&pushTrue, &&pushFalse, &&pushNil,
                                              &&pushMinusOne, &&pushZero, &&pushOne, &&pushTwo};
    static void* const returnHandlers[4] = {&&returnReceiver, &&returnTrue, &&returnFalse, &&returnNil};
    static void* const sendLiteralHandlers[3] = {&&sendLiteral0, &&sendLiteral1, &&sendLiteral2};
    static void* const specialHandlers[32] = {
        &&add, &&subtract, &&lessThan, &&greaterThan, &&lessOrEqual, &&greaterOrEqual, &&equal, &&notEqual,
        &&multiply, &&divide, &&modulo, &&makePointBytecode, &&bitOperationBytecode, &&floorDivide, &&bitAnd,
        &&bitOperationBytecode, &&at, &&atPut, &&sendSpecial, &&sendSpecial, &&sendSpecial, &&sendSpecial,
        &&identical, &&classOf, &&blockCopy, &&blockValue, &&blockValue, &&sendSpecial, &&sendSpecial,
        &&sendSpecial, &&pointCoordinate, &&pointCoordinate,
    };
    for (int b = 0; b < 256; b++) {
      const bytecodes::BytecodeRange& row = bytecodes::rangeOf(static_cast<uint8_t>(b));
      int n = b - row.first;
      void* handler = nullptr;
      for (const OpHandler& h : opHandlers)
        if (h.op == row.op) handler = h.handler;
      switch (row.op) {
        case Op::pushTemporary: if (n < 8) handler = temporaryHandlers[n]; break;
        case Op::pushLiteralConstant: if (n < 16) handler = literalHandlers[n]; break;
        case Op::popIntoTemporary: handler = popIntoTemporaryHandlers[n]; break;
        case Op::pushReceiverVariable: handler = receiverVariableHandlers[n]; break;
        case Op::pushLiteralVariable: if (n < 16) handler = literalVariableHandlers[n]; break;
        case Op::pushConstant: handler = constantHandlers[n]; break;
        case Op::returnConstant: handler = returnHandlers[n]; break;
        case Op::longJump: if (n < 4) handler = &&longJumpBackward; break;
        case Op::longJumpIfTrue: if (n == 0) handler = &&shortLongJumpIfTrue; break;
        case Op::longJumpIfFalse: if (n == 0) handler = &&shortLongJumpIfFalse; break;
        case Op::sendSpecial: handler = specialHandlers[n]; break;
        case Op::sendLiteral: handler = sendLiteralHandlers[row.arguments]; break;
        default: break;
      }
      bytecodeTable[b] = handler;
    }
  }

  usqInt ip, sp;
  oop home;
  uint32_t currentByte;
  // The send in progress: the selector index or literal is resolved into currentSelector; these
  // hold what the common send path needs in registers.
  sqInt argCount;
  oop rcvr, newMethod;
  sqInt primIndex;
  PrimitiveFunction primFunction;
  const MethodFrame* methodFrame;  // smallFrameOfMethod(newMethod), in the cache or in scratchFrame
  MethodCacheEntry* cachedEntry;
  oop block;        // a block context to evaluate in place, with blockArgs arguments
  sqInt blockArgs;
  oop returnedValue;  // the value a return hands back
  oop sendSelector;   // the selector of a send whose argument count is in argCount
  oop sendClass;      // its receiver's class, where the handler has found it already

#define EXTERNALIZE() (instructionPointer = ip, stackPointer = sp, homeContext = home)
#define INTERNALIZE() (ip = instructionPointer, sp = stackPointer, home = homeContext)
#define COUNT_BYTECODE() do { if (debugSwitchesBuilt) debugBytecodeCount++; } while (0)
#define DISPATCH_NEXT() do { COUNT_BYTECODE(); currentByte = byteAt(++ip); goto *bytecodeTable[currentByte]; } while (0)
#define DISPATCH_BYTE(b) do { COUNT_BYTECODE(); currentByte = (b); goto *bytecodeTable[currentByte]; } while (0)
#define TOP() longAt(sp)
#define STACK(depth) longAt(sp - ((depth) << 2))
#define PUSH(value) do { oop pushed_ = (value); sp += 4; longAtPut(sp, pushed_); } while (0)
#define SET_TOP(value) longAtPut(sp, (value))
#define TEMP(index) (home + 4 + ((fmt::ctxTempFrameStart + (index)) << 2))
#define LITERAL(index) fetchPointer((index) + 1, method)
// At the head of a slow path that reads its operands again: the compiler forgets what it knew of
// memory and of the stack pointer, so the fast path before it keeps no value or stack address
// alive (in a register or spilled) for it.
#define OUT_OF_THE_WAY() asm volatile("" : "+r"(sp) : : "memory")
// After a handler moves the stack pointer: the move is made in sp's own register, not in a copy
// worked out with the operands' addresses and moved back at the end.
#define SP_IN_PLACE() asm("" : "+r"(sp))
// The same, moving it down by n bytes in its register.
#if defined(__i386__) || defined(__x86_64__)
#define SP_DROP(n) asm("sub %1, %0" : "+r"(sp) : "i"(n))
#else
#define SP_DROP(n) (SP_IN_PLACE(), sp -= (n))
#endif

  // Activate newMethod (its frame at methodFrame, which says n arguments and a small context) on
  // the receiver and the n arguments at the top of the stack, and run it.
  // methodFrame may point into the method cache: a collection empties entries by their selector
  // word only, so the frame still holds after allocateContext.
  // A free context is young (the lists are emptied at every collection), and so is a new one: no
  // root to enter. activeContext is read once, before the stores that the compiler must assume
  // could change it; the receiver is read back from the new context, so that it needs no register
  // of its own.
#define ACTIVATE_SMALL(n)                                                                                 \
  do {                                                                                                    \
    oop context = freeSmallContexts;                                                                      \
    if (context == fmt::boxSmallInt(0)) {                                                                 \
      foundMethod = newMethod;                                                                            \
      EXTERNALIZE();                                                                                      \
      context = allocateContext(0);                                                                       \
      INTERNALIZE();                                                                                      \
      newMethod = foundMethod;                                                                            \
    } else {                                                                                              \
      freeSmallContexts = fetchPointer(fmt::ctxSender, context);                                          \
    }                                                                                                     \
    oop sender = activeContext;                                                                           \
    asm("" : "+r"(sp)); /* the receiver's address again, not kept on the stack since the send */         \
    usqInt receiverAddress = sp - (static_cast<usqInt>(n) << 2);                                          \
    storePointerUnchecked(fmt::ctxPC, sender, fmt::boxSmallInt(static_cast<sqInt>(ip - readHere(method)) - 2)); \
    storePointerUnchecked(fmt::ctxStackPointer, sender, boxedStackDepthBelow(sender, sp, (n) + 1));       \
    initialiseMethodContext(context, sender, newMethod, *methodFrame, receiverAddress, (n));              \
    recyclableContextCount++;                                                                             \
    activeContext = home = context;                                                                       \
    method = newMethod;                                                                                   \
    receiver = fetchPointer(fmt::ctxReceiver, context);                                                   \
    ip = newMethod + methodFrame->initialPC + 2;                                                          \
    sp = context + 22 + 2 * methodFrame->boxedTempCount; /* the depth is the temporary count */           \
    if (countDownPollReachedZero()) goto interruptCheck;                                                  \
    DISPATCH_NEXT();                                                                                      \
  } while (0)

  if (debugSwitchesBuilt) readDebugSwitches();
  loadContextRegisters(activeContext);
  INTERNALIZE();
  DISPATCH_NEXT();

  // ---- pushes and stores ------------------------------------------------------------------------
  // The commonest bytecodes get a handler per operand, so that none decodes its byte: the
  // receiver variables, the first eight temporaries, the first sixteen literals and literal
  // variables, the stores into temporaries.
#define PUSH_RECEIVER_VARIABLE_HANDLER(label, n) label##n: PUSH(fetchPointer(n, receiver)); DISPATCH_NEXT();
  EACH_OF_16(PUSH_RECEIVER_VARIABLE_HANDLER, pushReceiverVariable)
#undef PUSH_RECEIVER_VARIABLE_HANDLER
#define PUSH_TEMPORARY_HANDLER(label, n) label##n: PUSH(longAt(TEMP(n))); DISPATCH_NEXT();
  EACH_OF_8(PUSH_TEMPORARY_HANDLER, pushTemporary)
#undef PUSH_TEMPORARY_HANDLER
pushTemporary:
  PUSH(longAt(TEMP(currentByte & 15)));
  DISPATCH_NEXT();
#define PUSH_LITERAL_HANDLER(label, n) label##n: PUSH(LITERAL(n)); DISPATCH_NEXT();
  EACH_OF_16(PUSH_LITERAL_HANDLER, pushLiteral)
#undef PUSH_LITERAL_HANDLER
pushLiteralConstant:
  PUSH(LITERAL(currentByte & 31));
  DISPATCH_NEXT();
#define PUSH_LITERAL_VARIABLE_HANDLER(label, n) \
  label##n: PUSH(fetchPointer(fmt::assocValue, LITERAL(n))); DISPATCH_NEXT();
  EACH_OF_16(PUSH_LITERAL_VARIABLE_HANDLER, pushLiteralVariable)
#undef PUSH_LITERAL_VARIABLE_HANDLER
pushLiteralVariable:
  PUSH(fetchPointer(fmt::assocValue, LITERAL(currentByte & 31)));
  DISPATCH_NEXT();
popIntoReceiverVariable:
  storePointer(currentByte & 7, receiver, TOP());
  sp -= 4;
  DISPATCH_NEXT();
#define POP_INTO_TEMPORARY_HANDLER(label, n) label##n: longAtPut(TEMP(n), TOP()); sp -= 4; DISPATCH_NEXT();
  EACH_OF_8(POP_INTO_TEMPORARY_HANDLER, popIntoTemporary)
#undef POP_INTO_TEMPORARY_HANDLER
pushReceiver:
  PUSH(receiver);
  DISPATCH_NEXT();
pushTrue:
  PUSH(trueObj);
  DISPATCH_NEXT();
pushFalse:
  PUSH(falseObj);
  DISPATCH_NEXT();
pushNil:
  // == and a jump after it (x == nil ifTrue: [...], ifFalse: [...]) run here at once, with the
  // result of the bytes one by one: the top is compared with nil and popped, and the jump goes as
  // the Boolean would send it.
  if (byteAt(ip + 1) == 198) {
    uint32_t jump = byteAt(ip + 2);
    if (jump - 152 < 8) {  // short jump if false
      oop top = TOP();
      sp -= 4;
      if (top == nilObj) {
        ip += 2;
        DISPATCH_NEXT();
      }
      ip += (jump & 7) + 3;
      DISPATCH_NEXT();
    }
    if (jump == 172) {  // long jump if false, forward under 256
      oop top = TOP();
      sp -= 4;
      if (top == nilObj) {
        ip += 3;
        DISPATCH_NEXT();
      }
      ip += byteAt(ip + 3) + 3;
      DISPATCH_NEXT();
    }
    if (jump == 168) {  // long jump if true
      oop top = TOP();
      sp -= 4;
      if (top == nilObj) {
        ip += byteAt(ip + 3) + 3;
        DISPATCH_NEXT();
      }
      ip += 3;
      DISPATCH_NEXT();
    }
  }
  PUSH(nilObj);
  DISPATCH_NEXT();
  // 116-119: -1, 0, 1, 2, a handler each like the temporaries
#define PUSH_CONSTANT_HANDLER(label, value) label: PUSH(fmt::boxSmallInt(value)); DISPATCH_NEXT();
  PUSH_CONSTANT_HANDLER(pushMinusOne, -1) PUSH_CONSTANT_HANDLER(pushZero, 0)
  PUSH_CONSTANT_HANDLER(pushOne, 1) PUSH_CONSTANT_HANDLER(pushTwo, 2)
#undef PUSH_CONSTANT_HANDLER

extendedPush: {
  uint32_t d = byteAt(++ip), index = d & 63;
  switch (d >> 6) {
    case 0: PUSH(fetchPointer(index, receiver)); break;
    case 1: PUSH(longAt(TEMP(index))); break;
    case 2: PUSH(LITERAL(index)); break;
    default: PUSH(fetchPointer(fmt::assocValue, LITERAL(index))); break;
  }
  DISPATCH_NEXT();
}
  // 129 and 130, a handler each: a temporary first, the commonest ((association := ...) == nil)
#define EXTENDED_STORE_HANDLER(label, popped)                                \
  label: {                                                                   \
    uint32_t d = byteAt(ip + 1);                                             \
    if (d - 64 < 64) {                                                       \
      longAtPut(TEMP(d - 64), TOP());                                        \
      sp -= (popped);                                                        \
      ip += 1;                                                               \
      DISPATCH_NEXT();                                                       \
    }                                                                        \
    ip += 1;                                                                 \
    switch (d >> 6) {                                                        \
      case 0: storePointer(d & 63, receiver, TOP()); break;                  \
      case 2: EXTERNALIZE(); vmFatalError("illegal store");                  \
      default: storePointer(fmt::assocValue, LITERAL(d & 63), TOP()); break; \
    }                                                                        \
    sp -= (popped);                                                          \
    DISPATCH_NEXT();                                                         \
  }
  EXTENDED_STORE_HANDLER(extendedStore, 0)
  EXTENDED_STORE_HANDLER(extendedPopAndStore, 4)
#undef EXTENDED_STORE_HANDLER
doubleExtended: {
  uint32_t d = byteAt(++ip), e = byteAt(++ip);
  switch (d >> 5) {
    case 0:
      sendSelector = LITERAL(e);
      argCount = d & 31;
      goto sendSelectorWithArgCount;
    case 1:
      currentSelector = LITERAL(e);
      argCount = d & 31;
      goto superSend;
    case 2: PUSH(fetchPointer(e, receiver)); break;
    case 3: PUSH(LITERAL(e)); break;
    case 4: PUSH(fetchPointer(fmt::assocValue, LITERAL(e))); break;
    case 5: storePointer(e, receiver, TOP()); break;
    case 6: storePointer(e, receiver, TOP()); sp -= 4; break;
    default: storePointer(fmt::assocValue, LITERAL(e), TOP()); break;
  }
  DISPATCH_NEXT();
}
popStack:
  sp -= 4;
  DISPATCH_NEXT();
duplicateTop:
  PUSH(TOP());
  DISPATCH_NEXT();
pushActiveContext:  // the context escapes: nothing may be recycled until the next activations
  PUSH(activeContext);
  recyclableContextCount = 0;
  DISPATCH_NEXT();

  // 138-143: push a temporary, fused with the add-and-store or compare-and-jump that follows
  // (b1 the second push, b2 the operation, b3 the store or jump, b4 the jump's offset). Only the
  // forms whose fused result is the result of running the bytes one by one are fused: b1 a push
  // of a temporary, a literal or 1; b2 the + (then b3 may store), or <= followed by the long
  // jump-if-false 172. Anything else runs as a plain push of the temporary.
pushTemporaryFused: {
  oop x = longAt(TEMP(currentByte - 138));
  uint32_t following;  // b1 b2 b3 b4, least significant first (bytes of the next objects at worst)
  std::memcpy(&following, reinterpret_cast<const void*>(ip + 1), sizeof following);
  // The commonest form first, decided on all four bytes at once: push 1, +, pop into the
  // temporary pushed, and the loop's jump back 163 (to:do:'s step, a body under 256 bytes). The
  // loop's test at the target, the same fused push with <= and the long jump-if-false 172, runs
  // here too, on the sum, as it would one by one.
  if (following == ((163u << 24) | ((currentByte - 138 + 104) << 16) | (176u << 8) | 118u)) {
    sqInt sum;
    if (!isIntegerObject(x) || __builtin_add_overflow(static_cast<sqInt>(x), 2, &sum)) goto pushFusedTemporaryPlainly;
    longAtPut(TEMP(currentByte - 138), static_cast<oop>(sum));
    ip += byteAt(ip + 5) + 5 - 256;  // the byte before the target
    if (countDownPollReachedZero()) goto interruptCheck;
    uint32_t test;  // the same fused push, the limit's push, <= and the jump-if-false
    std::memcpy(&test, reinterpret_cast<const void*>(ip + 1), sizeof test);
    if ((test & 0xFFFF00FF) != ((172u << 24) | (180u << 16) | currentByte)) DISPATCH_NEXT();
    uint32_t limitByte = (test >> 8) & 0xFF;
    oop limit;
    if (limitByte - 16 < 16) limit = longAt(TEMP(limitByte - 16));
    else if (limitByte - 32 < 32) limit = LITERAL(limitByte - 32);
    else DISPATCH_NEXT();
    if (!isIntegerObject(limit)) DISPATCH_NEXT();
    ip += 5;  // at the jump's offset
    if (sum > static_cast<sqInt>(limit)) ip += byteAt(ip);
    DISPATCH_NEXT();
  }
  // push 1, +, pop into a temporary: a step without the jump back
  if ((following & 0xF8FFFF) == ((104u << 16) | (176u << 8) | 118u)) {
    sqInt sum;
    if (!isIntegerObject(x) || __builtin_add_overflow(static_cast<sqInt>(x), 2, &sum)) goto pushFusedTemporaryPlainly;
    longAtPut(TEMP((following >> 16) & 7), static_cast<oop>(sum));
    ip += 3;
    DISPATCH_NEXT();
  }
  oop y;
  if ((following & 0xFF) - 16 < 16) y = longAt(TEMP(following & 15));  // b1 a push of a temporary,
  else if ((following & 0xFF) - 32 < 32) y = LITERAL(following & 31);    // of a literal
  else if ((following & 0xFF) == 118) y = fmt::boxSmallInt(1);            // or of 1
  else goto pushFusedTemporaryPlainly;
  if (!isIntegerObject(x & y)) goto pushFusedTemporaryPlainly;
  if ((following & 0xFF00) == (176u << 8)) {
    sqInt sum;
    if (__builtin_add_overflow(static_cast<sqInt>(x), static_cast<sqInt>(y - 1), &sum)) goto pushFusedTemporaryPlainly;
    if (((following >> 16) & 0xFF) - 104 < 8) {  // b3 a store into a temporary
      longAtPut(TEMP(((following >> 16) & 0xFF) - 104), static_cast<oop>(sum));
      ip += 3;
      DISPATCH_NEXT();
    }
    PUSH(static_cast<oop>(sum));
    ip += 2;
    DISPATCH_NEXT();
  }
  // <= and jump if false: to:do:'s test, here only on entering the loop (the step runs the others)
  if ((following & 0xFFFF00) == ((172u << 16) | (180u << 8))) {
    ip += 4;
    if (static_cast<sqInt>(x) > static_cast<sqInt>(y)) ip += following >> 24;
    DISPATCH_NEXT();
  }
pushFusedTemporaryPlainly:  // the temporary read again: nothing is stored before this
  asm volatile("" : "+r"(ip) : : "memory");
  PUSH(longAt(TEMP(currentByte - 138)));
  DISPATCH_NEXT();
}

  // ---- jumps --------------------------------------------------------------------------------------
shortJump:
  ip += (currentByte & 7) + 1;
  DISPATCH_NEXT();
shortJumpIfFalse: {
  oop top = TOP();
  if (top == falseObj) { sp -= 4; ip += (currentByte & 7) + 1; DISPATCH_NEXT(); }
  if (top == trueObj) { sp -= 4; DISPATCH_NEXT(); }
  goto nonBooleanSend;
}
longJumpBackward: {  // 160-163: always backward, so always counted
  sqInt offset = (static_cast<sqInt>(currentByte) - 164) * 256 + byteAt(++ip);
  ip += offset;
  if (countDownPollReachedZero()) goto interruptCheck;
  DISPATCH_NEXT();
}
longJumpForward: {  // 164-167
  usqInt offset = ((currentByte & 3) << 8) + byteAt(++ip);
  ip += offset;
  DISPATCH_NEXT();
}
  // 168 and 172, the commonest, a handler each: the offset is the byte after them
#define LONG_JUMP_HANDLER(label, jumpOn, continueOn)                     \
  label: {                                                               \
    oop top = TOP();                                                     \
    if (top == (jumpOn)) {                                               \
      sp -= 4;                                                           \
      ip += byteAt(ip + 1) + 1;                                          \
      DISPATCH_NEXT();                                                   \
    }                                                                    \
    if (top == (continueOn)) {                                           \
      sp -= 4;                                                           \
      ip += 1;                                                           \
      DISPATCH_NEXT();                                                   \
    }                                                                    \
    ip += 1;                                                             \
    goto nonBooleanSend;                                                 \
  }
  LONG_JUMP_HANDLER(shortLongJumpIfTrue, trueObj, falseObj)
  LONG_JUMP_HANDLER(shortLongJumpIfFalse, falseObj, trueObj)
#undef LONG_JUMP_HANDLER
longJumpIfTrue:
longJumpIfFalse: {
  oop top = TOP();
  usqInt offset = ((currentByte & 3) << 8) + byteAt(++ip);
  oop jumpOn = currentByte < 172 ? trueObj : falseObj;
  if (top == jumpOn) { sp -= 4; ip += offset; DISPATCH_NEXT(); }
  if (top == trueObj || top == falseObj) { sp -= 4; DISPATCH_NEXT(); }
  goto nonBooleanSend;
}
nonBooleanSend:  // the top stays where it is and receives #mustBeBoolean
  EXTERNALIZE();
  nonBooleanSendHasRoom();
  currentSelector = specialObjectAt(fmt::soSelectorMustBeBoolean);
  argCount = 0;
  goto normalSend;

extension: {
  for (;;) {
    uint32_t sub = byteAt(++ip);
    switch (sub) {
      case 1: SET_TOP(boolObject(TOP() == trueObj || TOP() == falseObj)); DISPATCH_NEXT();
      case 2: SET_TOP(boolObject(isIntegerObject(TOP()))); DISPATCH_NEXT();
      case 3: SET_TOP(boolObject(inheritsFromClassNamedBlockContext(TOP()))); DISPATCH_NEXT();
      case 4: SET_TOP(boolObject(isNotEventualObject(TOP()))); DISPATCH_NEXT();
      case 128: {
        sqInt high = byteAt(++ip), low = byteAt(++ip);
        sqInt offset = (high - 128) * 256 + low;
        ip += offset;
        if (offset < 0 && countDownPollReachedZero()) goto interruptCheck;
        DISPATCH_NEXT();
      }
      case 129:
      case 130: {
        usqInt high = byteAt(++ip), low = byteAt(++ip);
        oop top = TOP();
        oop jumpOn = sub == 129 ? trueObj : falseObj;
        if (top == jumpOn) { sp -= 4; ip += ((high & 127) << 8) + low; DISPATCH_NEXT(); }
        if (top == trueObj || top == falseObj) { sp -= 4; DISPATCH_NEXT(); }
        goto nonBooleanSend;
      }
      default:
        break;  // no meaning: the next byte is read as a new sub-byte
    }
  }
}
unknownBytecode:
  EXTERNALIZE();
  vmFatalError("Unknown bytecode");

  // ---- special selectors --------------------------------------------------------------------------
add: {
  oop a = STACK(1), b = STACK(0);
  sqInt sum;
  if (isIntegerObject(a & b) &&
      !__builtin_add_overflow(static_cast<sqInt>(a), static_cast<sqInt>(b - 1), &sum)) {
    SP_DROP(4);
    SET_TOP(static_cast<oop>(sum));
    DISPATCH_NEXT();
  }
  if (!(isIntegerObject(a & b))) goto floatArithmeticBytecode;
  goto sendSpecial;
}
subtract: {
  oop a = STACK(1), b = STACK(0);
  sqInt difference;
  if (isIntegerObject(a & b) &&
      !__builtin_sub_overflow(static_cast<sqInt>(a), static_cast<sqInt>(b - 1), &difference)) {
    SP_DROP(4);
    SET_TOP(static_cast<oop>(difference));
    DISPATCH_NEXT();
  }
  if (!(isIntegerObject(a & b))) goto floatArithmeticBytecode;
  goto sendSpecial;
}
multiply: {
  oop a = STACK(1), b = STACK(0);
  if (isIntegerObject(a & b)) {
    // x times 2y, the tagged b less its tag: it fits 32 bits exactly when x * y fits a SmallInteger
    sqInt twiceProduct;
    if (!__builtin_mul_overflow(fmt::unboxSmallInt(a), static_cast<sqInt>(b - 1), &twiceProduct)) {
      SP_DROP(4);
      SET_TOP(static_cast<oop>(twiceProduct + 1));
      DISPATCH_NEXT();
    }
    goto sendSpecial;
  }
  goto floatArithmeticBytecode;
}
divide: {
  oop a = STACK(1), b = STACK(0);
  if (isIntegerObject(a & b)) {
    sqInt x = fmt::unboxSmallInt(a), y = fmt::unboxSmallInt(b);
    if (y != 0 && x % y == 0 && fmt::fitsSmallInt(x / y)) {
      SP_DROP(4);
      SET_TOP(fmt::boxSmallInt(x / y));
      DISPATCH_NEXT();
    }
    goto sendSpecial;
  }
  goto floatArithmeticBytecode;
}
floatArithmeticBytecode: {
  bool done;
  EXTERNALIZE();
  done = floatArithmetic(static_cast<int>(currentByte) - 176);
  INTERNALIZE();
  if (done) DISPATCH_NEXT();
  goto sendSpecial;
}
modulo: {
  oop r = smallIntegerFloorModulo(STACK(1), STACK(0));
  if (r == 0) goto sendSpecial;
  SP_DROP(4);
  SET_TOP(r);
  DISPATCH_NEXT();
}
floorDivide: {
  oop q = smallIntegerFloorDivide(STACK(1), STACK(0));
  if (q == 0) goto sendSpecial;
  SP_DROP(4);
  SET_TOP(q);
  DISPATCH_NEXT();
}
bitAnd: {  // two non-negative SmallIntegers inline
  oop a = STACK(1), b = STACK(0);
  if (isIntegerObject(a & b) && static_cast<sqInt>(a | b) >= 0) {
    SP_DROP(4);
    SET_TOP(a & b);
    DISPATCH_NEXT();
  }
  goto bitOperationBytecode;
}
bitOperationBytecode: {
  bool done;
  EXTERNALIZE();
  done = bitOperation(static_cast<int>(currentByte) - 176);
  INTERNALIZE();
  if (done) DISPATCH_NEXT();
  goto sendSpecial;
}
makePointBytecode: {
  bool done;
  EXTERNALIZE();
  done = makePoint();
  INTERNALIZE();
  if (done) DISPATCH_NEXT();
  goto sendSpecial;
}

  // 178-183 and 198: the Boolean goes straight into a following jump-if-false when there is one.
  // SmallIntegers and identity go on in the path of their answer, so that no Boolean is kept.
#define COMPARE_HANDLER(label, op, index)                                   \
  label: {                                                                  \
    oop a = STACK(1), b = STACK(0);                                         \
    if (isIntegerObject(a & b)) {                                           \
      if (static_cast<sqInt>(a) op static_cast<sqInt>(b)) goto comparedTrue; \
      goto comparedFalse;                                                   \
    }                                                                       \
    int answer = floatComparison(index, a, b);                              \
    if (answer < 0) goto sendSpecial;                                       \
    if (answer) goto comparedTrue;                                          \
    goto comparedFalse;                                                     \
  }
  COMPARE_HANDLER(lessThan, <, 2)
  COMPARE_HANDLER(greaterThan, >, 3)
  COMPARE_HANDLER(lessOrEqual, <=, 4)
  COMPARE_HANDLER(greaterOrEqual, >=, 5)
  COMPARE_HANDLER(equal, ==, 6)
  COMPARE_HANDLER(notEqual, !=, 7)
#undef COMPARE_HANDLER
identical:
  if (STACK(1) == STACK(0)) goto comparedTrue;
  goto comparedFalse;
comparedTrue: {  // a true condition: a following jump-if-false is passed over
  uint32_t next = byteAt(ip + 1);
  sp -= 8;
  SP_IN_PLACE();
  if (next - 152 < 8) {
    ip += 1;
    DISPATCH_NEXT();
  }
  if (next == 172) {
    ip += 2;
    DISPATCH_NEXT();
  }
  PUSH(trueObj);
  DISPATCH_NEXT();
}
comparedFalse: {  // a false one: the jump is taken
  uint32_t next = byteAt(ip + 1);
  sp -= 8;
  SP_IN_PLACE();
  if (next - 152 < 8) {
    ip += (next & 7) + 2;
    DISPATCH_NEXT();
  }
  if (next == 172) {
    ip += byteAt(ip + 2) + 2;
    DISPATCH_NEXT();
  }
  PUSH(falseObj);
  DISPATCH_NEXT();
}
classOf:
  SET_TOP(fetchClassOf(TOP()));
  DISPATCH_NEXT();

  // 192, 193: the at-cache's pointer objects inline; the other formats, which may convert and
  // allocate, out of the way (read again from the stack), so that the inline path keeps its
  // values in registers.
at: {
  oop object = STACK(1), index = STACK(0);
  if (isNonIntegerObject(object) && isIntegerObject(index)) {
    const AtCacheEntry& entry = atCache[atCacheReadEntryFor(object)];
    if (entry.object == object) {
      if (static_cast<usqInt>(index - 3) < entry.pointerSpan) {
        oop element = longAt(object + entry.elementOffset + 2 * index);
        SP_DROP(4);
        SET_TOP(element);
        DISPATCH_NEXT();
      }
      if (static_cast<usqInt>(fmt::unboxSmallInt(index)) - 1 < entry.size) goto atNonPointer;
    }
  }
  goto sendAt;
}
atNonPointer: {  // the entry holds the receiver and the index is in range
  OUT_OF_THE_WAY();
  oop object = STACK(1);
  const AtCacheEntry& entry = atCache[atCacheReadEntryFor(object)];
  usqInt i = static_cast<usqInt>(fmt::unboxSmallInt(STACK(0))) - 1;
  oop element;
  if (entry.format < fmt::formatBytes) {
    usqInt word = fetchWord(i, object);
    if (word <= static_cast<usqInt>(fmt::maxSmallInt)) {
      element = fmt::boxSmallInt(static_cast<sqInt>(word));
    } else {
      EXTERNALIZE();
      element = boxUnsigned32(word);
      INTERNALIZE();
    }
  } else if (entry.format < atCacheStringFlag) {
    element = fmt::boxSmallInt(fetchByte(i, object));
  } else {
    element = fetchPointer(fetchByte(i, object), fetchPointer(fmt::soCharacterTable, specialObjectsOop));
  }
  sp -= 4;
  SET_TOP(element);
  DISPATCH_NEXT();
}
atPut: {
  oop object = STACK(2), index = STACK(1);
  if (isNonIntegerObject(object) && isIntegerObject(index)) {
    const AtCacheEntry& entry = atCache[atCacheWriteEntryFor(object)];
    if (entry.object == object) {
      if (static_cast<usqInt>(index - 3) >= entry.pointerSpan) {
        if (static_cast<usqInt>(fmt::unboxSmallInt(index)) - 1 < entry.size) goto atPutNonPointer;
        goto sendAtPut;
      }
      storePointer(entry.fixedFields + fmt::unboxSmallInt(index) - 1, object, TOP());
      if (byteAt(ip + 1) == 135) {  // a statement: the pop that follows drops the answer at once
        sp -= 12;
        SP_IN_PLACE();
        ip += 1;
        DISPATCH_NEXT();
      }
      oop value = TOP();  // read again: not kept in a register across the store check's call
      sp -= 8;
      SP_IN_PLACE();
      SET_TOP(value);
      DISPATCH_NEXT();
    }
  }
  goto sendAtPut;
}
atPutNonPointer: {  // the entry holds the receiver and the index is in range
  OUT_OF_THE_WAY();
  oop object = STACK(2);
  if (!cachedIndexedStore(object, fmt::unboxSmallInt(STACK(1)), TOP(), static_cast<sqInt>(atCacheWriteEntryFor(object))))
    goto sendAtPut;
  oop value = TOP();
  sp -= 8;
  SET_TOP(value);
  DISPATCH_NEXT();
}
pointCoordinate: {
  oop point = TOP();
  if (isNonIntegerObject(point) && fetchClassOf(point) == specialObjectAt(fmt::soClassPoint)) {
    SET_TOP(fetchPointer(currentByte - 206, point));
    DISPATCH_NEXT();
  }
  goto sendSpecial;
}
blockCopy: {
  bool done;
  EXTERNALIZE();
  done = makeBlockContext();
  INTERNALIZE();
  if (done) DISPATCH_NEXT();
  goto sendSpecial;
}
  // 201, 202: evaluate a block context with 0 or 1 argument in place; any doubt makes the send,
  // whose primitive reports the failure.
blockValue:
  blockArgs = static_cast<sqInt>(currentByte) - 201;
  block = STACK(blockArgs);
  sendClass = fetchClassOf(block);
  if (sendClass != fetchPointer(fmt::soClassBlockContext, specialObjectsOop)) goto sendValueToNonBlock;
  if (!blockContextIsEvaluable(block, blockArgs) || block == activeContext) goto sendSpecial;
  goto enterBlock;
sendValueToNonBlock:  // value or value: to a receiver of sendClass (an Association's value)
  sendSelector = specialSelectorOfBytecode(currentByte);
  if (blockArgs == 0) goto sendSelectorToClass0;
  goto sendSelectorToClass1;
  // Primitive 81's block evaluation in place, for a block context that passed its check and is not
  // the active context (the bottom of a process, which the primitive itself enters).
enterBlock: {
  asm("" : "+r"(block), "+r"(sp));  // addresses from the check are cheaper computed again than kept
  // What the block runs with, read before the stores (the check has made sure of each).
  oop sender = activeContext, blockHome = fetchPointer(fmt::ctxReceiver, block);
  oop blockMethod = fetchPointer(fmt::ctxMethod, blockHome), blockReceiver = fetchPointer(fmt::ctxReceiver, blockHome);
  oop initialPC = fetchPointer(fmt::ctxInitialPC, block);
  sp -= (blockArgs + 1) << 2;  // the arguments lie just above it, in order
  for (usqInt from = sp + 8, to = block + 4 + fmt::ctxTempFrameStart * 4, end = from + (blockArgs << 2); from < end;
       from += 4, to += 4)
    longAtPut(to, longAt(from));
  storePointerUnchecked(fmt::ctxPC, sender, fmt::boxSmallInt(static_cast<sqInt>(ip - method) - 2));
  storePointerUnchecked(fmt::ctxStackPointer, sender, fmt::boxSmallInt(stackDepthOfPointer(sender, sp)));
  storePointerUnchecked(fmt::ctxPC, block, initialPC);
  storePointerUnchecked(fmt::ctxStackPointer, block, fmt::boxSmallInt(blockArgs));
  storePointerUnchecked(fmt::ctxSender, block, sender);
  // loadContextRegisters(block), inline: an old block becomes a root, so the stores above need no
  // barrier.
  activeContext = block;
  rememberContext(block);
  rememberContext(blockHome);
  home = blockHome;
  receiver = blockReceiver;
  method = blockMethod;
  ip = blockMethod + fmt::unboxSmallInt(initialPC) + 2;
  sp = stackPointerForDepth(block, blockArgs);
  DISPATCH_NEXT();
}

  // ---- sends --------------------------------------------------------------------------------------
  // A send whose argument count (0, 1, 2) is known where it is written: its cached path is written
  // out per send bytecode, so that the activation copies a known number of words and keeps nothing
  // but the frame in registers, and one test of the entry's frame picks the path. The send
  // registers are set only where something out of line reads them: a miss, a primitive.
  // callsPrimitive: a primitive is called from the entry at once (a literal send leaves it to the
  // general path: measured, the test there cost blocks and sort more than it gave).
#define CACHED_SEND(n, selectorValue, callsPrimitive, classValue)                               \
  do {                                                                                          \
    oop selector = (selectorValue);                                                             \
    rcvr = STACK(n);                                                                            \
    oop classOop = (classValue);                                                                \
    if (debugSwitchesBuilt) {                                                                   \
      debugSendCount++;                                                                         \
      if (flushCacheEverySend) flushMethodCache();                                              \
    }                                                                                           \
    cachedEntry = probeMethodCache(selector, classOop);                                         \
    if (cachedEntry != nullptr) {                                                               \
      if (cachedEntry->frame.argCount == (n)) { /* no primitive, a small frame */               \
        newMethod = cachedEntry->method;                                                        \
        methodFrame = &cachedEntry->frame;                                                      \
        ACTIVATE_SMALL(n);                                                                      \
      }                                                                                         \
      uint8_t kind = cachedEntry->frame.nilCount; /* with a primitive, what runs */             \
      if ((n) == 0 && kind == quickPrimitiveFrame) {                                            \
        SET_TOP(quickPrimitiveResultOfFrame(cachedEntry->frame, TOP()));                        \
        DISPATCH_NEXT();                                                                        \
      }                                                                                         \
      if ((callsPrimitive) && kind == calledPrimitiveFrame) {                                   \
        currentSelector = selector;                                                             \
        argumentCount = (n);                                                                    \
        lookupClass = receiverClass = classOop;                                                 \
        goto callCachedPrimitive;                                                               \
      }                                                                                         \
    }                                                                                           \
    currentSelector = selector;                                                                 \
    argCount = (n);                                                                             \
    lookupClass = receiverClass = classOop;                                                     \
    goto probed;                                                                                \
  } while (0)
  // 208-255
sendLiteral0:
  CACHED_SEND(0, LITERAL(currentByte & 15), false, fetchClassOf(rcvr));
sendLiteral1:
  CACHED_SEND(1, LITERAL(currentByte & 15), false, fetchClassOf(rcvr));
sendLiteral2:
  CACHED_SEND(2, LITERAL(currentByte & 15), false, fetchClassOf(rcvr));
  // The special selectors' sends (at: of a Dictionary, value of an Association) and the extended
  // sends of up to two arguments share one cached send per argument count.
sendAt:
  sendSelector = specialSelectorOfBytecode(atBytecode);
  goto sendSelector1;
sendAtPut:
  sendSelector = specialSelectorOfBytecode(atPutBytecode);
  goto sendSelector2;
sendSpecial: {
  OUT_OF_THE_WAY();
  static void* const byArgumentCount[3] = {&&sendSelector0, &&sendSelector1, &&sendSelector2};
  sendSelector = specialSelectorOfBytecode(currentByte);
  goto *byArgumentCount[bytecodes::specialSelectors[currentByte - bytecodes::firstSpecialSelectorBytecode].arguments];
}
singleExtendedSend: {
  uint32_t d = byteAt(++ip);
  sendSelector = LITERAL(d & 31);
  argCount = d >> 5;
  goto sendSelectorWithArgCount;
}
secondExtendedSend: {
  uint32_t d = byteAt(++ip);
  sendSelector = LITERAL(d & 63);
  argCount = d >> 6;
  goto sendSelectorWithArgCount;
}
sendSelectorWithArgCount:  // sendSelector with argCount arguments
  if (argCount == 0) goto sendSelector0;
  if (argCount == 1) goto sendSelector1;
  if (argCount == 2) goto sendSelector2;
  currentSelector = sendSelector;
  goto normalSend;
sendSelector0:
  sendClass = fetchClassOf(STACK(0));
sendSelectorToClass0:  // sendSelector to the receiver, of class sendClass
  CACHED_SEND(0, sendSelector, true, sendClass);
sendSelector1:
  sendClass = fetchClassOf(STACK(1));
sendSelectorToClass1:
  CACHED_SEND(1, sendSelector, true, sendClass);
sendSelector2:
  CACHED_SEND(2, sendSelector, true, fetchClassOf(rcvr));
#undef CACHED_SEND
singleExtendedSuper: {
  uint32_t d = byteAt(++ip);
  currentSelector = LITERAL(d & 31);
  argCount = d >> 5;
  goto superSend;
}

normalSend:
  rcvr = STACK(argCount);
  lookupClass = receiverClass = fetchClassOf(rcvr);
  goto lookupAndRun;
superSend: {
  rcvr = STACK(argCount);
  receiverClass = fetchClassOf(rcvr);
  lookupClass = superclassOfMethodClass(method);
  goto lookupAndRun;
}
lookupAndRun: {
  if (debugSwitchesBuilt) {
    debugSendCount++;
    if (flushCacheEverySend) flushMethodCache();
  }
  cachedEntry = probeMethodCache(currentSelector, lookupClass);
probed:  // cachedEntry: the method cache's entry of (currentSelector, lookupClass), or none
  if (cachedEntry != nullptr) {
    newMethod = cachedEntry->method;
    primIndex = cachedEntry->primitiveIndex;
    primFunction = cachedEntry->function;
    methodFrame = &cachedEntry->frame;
  } else {
    argumentCount = argCount;
    EXTERNALIZE();
    lookupSelectorInClass(lookupClass);  // a lookup failure replaces the arguments by a Message
    cacheFoundMethod();
    INTERNALIZE();
    argCount = argumentCount;
    newMethod = foundMethod;
    primIndex = currentPrimitive;
    primFunction = primitiveFunction;
    scratchFrame = smallFrameOfMethod(newMethod);
    methodFrame = &scratchFrame;
  }
  if (primIndex == 0) goto activate;
  if (isQuickPrimitiveIndex(primIndex)) {
    sp -= argCount << 2;
    SET_TOP(quickPrimitiveResult(primIndex, TOP()));
    DISPATCH_NEXT();
  }
  if (primIndex == blockValuePrimitive) {
    blockArgs = argCount;
    block = STACK(argCount);
    if (blockContextIsEvaluable(block, blockArgs) && block != activeContext) goto enterBlock;
  }
  argumentCount = argCount;
  foundMethod = newMethod;
  currentPrimitive = primIndex;
  primitiveFunction = primFunction;
  goto callPrimitive;
}
callCachedPrimitive:  // a hit on cachedEntry, whose primitive the send calls at once; the registers of the send set
  foundMethod = cachedEntry->method;
  currentPrimitive = cachedEntry->primitiveIndex;
  primitiveFunction = cachedEntry->function;
callPrimitive:  // foundMethod, currentPrimitive, primitiveFunction and argumentCount set
  EXTERNALIZE();
  primitiveSuccess = 1;
  primitiveFunction();
  INTERNALIZE();
  if (primitiveSuccess) DISPATCH_NEXT();
primitiveFailed: {  // foundMethod and argumentCount: its body runs
  newMethod = foundMethod;  // the primitive may have collected
  argCount = argumentCount;
  if (isIntegerObject(newMethod) || !isCompiledMethod(newMethod)) {
    EXTERNALIZE();  // only primitive 248 runs a non-method, and it does not fail
    vmFatalError("a non-method object cannot be activated");
  }
  scratchFrame = smallFrameOfMethod(newMethod);
  methodFrame = &scratchFrame;
  goto activate;
}

  // Activate newMethod on the receiver and argCount arguments at the top of the stack in a small
  // context; a large context, or a method that cannot run, by the out-of-line activation.
activate:
  if (methodFrame->argCount != argCount) goto activateOutOfLine;
  ACTIVATE_SMALL(static_cast<sqInt>(methodFrame->argCount));
activateOutOfLine:
  foundMethod = newMethod;
  argumentCount = argCount;
  EXTERNALIZE();
  activateNewMethod();  // refuses a method that does not fit; may allocate
  INTERNALIZE();
  if (countDownPollReachedZero()) goto interruptCheck;
  DISPATCH_NEXT();

interruptCheck:
  EXTERNALIZE();
  serviceInterruptsAndTimers();
  INTERNALIZE();
  DISPATCH_NEXT();

  // ---- returns --------------------------------------------------------------------------------------
returnReceiver:
  returnedValue = receiver;
  goto methodReturn;
returnTrue:
  returnedValue = trueObj;
  goto methodReturn;
returnFalse:
  returnedValue = falseObj;
  goto methodReturn;
returnNil:
  returnedValue = nilObj;
  goto methodReturn;
returnTop:
  returnedValue = TOP();
  sp -= 4;
  goto methodReturn;
blockReturnTop:
  returnedValue = TOP();
  sp -= 4;
  goto blockReturn;

methodReturn:
  if (home != activeContext) {  // from a block, past the contexts between it and its home
    bool mustSend;
    EXTERNALIZE();
    mustSend = returnValueTo(returnedValue, fetchPointer(fmt::ctxSender, home));
    INTERNALIZE();
    if (mustSend) { argCount = argumentCount; goto normalSend; }
    DISPATCH_NEXT();
  }
  goto returnToCaller;
blockReturn:
  // The common case of both: the active context returns to its own sender (or caller), whose home
  // and method the check finds on the way.
returnToCaller: {
  instructionPointer = ip;  // first, so that the check has the registers of ip and sp to itself
  stackPointer = sp;
  oop returning = activeContext;
  oop target = fetchPointer(fmt::ctxSender, returning);
  oop targetHome, targetMethod;
  if (target == returning || !contextIsPlainlyEnterable(target, 1, targetHome, targetMethod)) {
    bool mustSend;
    homeContext = home;
    mustSend = returnValueTo(returnedValue, target);
    INTERNALIZE();
    if (mustSend) { argCount = argumentCount; goto normalSend; }
    DISPATCH_NEXT();
  }
  // Addresses within the two contexts are cheaper computed again than kept: without this the
  // compiler holds the addresses of slots it read during the check on the stack.
  asm("" : "+r"(returning), "+r"(target), "+r"(targetHome));
  retireReturnedContext(returning);
  // Roots to enter: the whole load, out of line. An old context returned to again (a loop that
  // sends) is in the root table already.
  if ((isOld(target) || isOld(targetHome)) &&
      (contextNeedsRemembering(target) || contextNeedsRemembering(targetHome))) {
    loadContextRegisters(target);
    INTERNALIZE();
    PUSH(returnedValue);
    DISPATCH_NEXT();
  }
  activeContext = target;
  home = targetHome;
  receiver = fetchPointer(fmt::ctxReceiver, targetHome);
  method = targetMethod;
  ip = targetMethod + fmt::unboxSmallInt(fetchPointer(fmt::ctxPC, target)) + 2;
  sp = stackPointerForDepth(target, fmt::unboxSmallInt(fetchPointer(fmt::ctxStackPointer, target)));
  PUSH(returnedValue);
  DISPATCH_NEXT();
}

#undef ACTIVATE_SMALL
#undef EXTERNALIZE
#undef INTERNALIZE
#undef DISPATCH_NEXT
#undef DISPATCH_BYTE
#undef TOP
#undef STACK
#undef PUSH
#undef SET_TOP
#undef TEMP
#undef LITERAL
#undef OUT_OF_THE_WAY
#undef SP_IN_PLACE
#undef SP_DROP
}

}  // extern "C"
