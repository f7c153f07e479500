// Block contexts, perform, running a given method or primitive, and the hooks of the image's
// exception and unwind machinery: marker primitives that always fail, searches along the sender
// chain for marked contexts, and the cutting of a sender chain.
//
// The perform and run primitives enter the send path themselves. Once they have handed over to
// runFoundMethod they count as succeeded, whatever the target's own primitive did: the target
// method has been activated in its place, and failing now would activate the perform method too.
#include "bytecodeSet.h"
#include "contexts.h"
#include "gc.h"
#include "imageVerification.h"
#include "primitives.h"
#include "processes.h"
#include "sends.h"

namespace {

inline oop special(sqInt index) { return fetchPointer(index, specialObjectsOop); }

// The block's arguments are in its slots 6 onwards and the caller's stack has been popped: run it.
// No context is allocated; the block context itself runs, which is why it must not be running.
void activateBlock(oop block, sqInt argCount) {
  storePointerUnchecked(fmt::ctxPC, block, fetchPointer(fmt::ctxInitialPC, block));
  storePointerUnchecked(fmt::ctxStackPointer, block, fmt::boxSmallInt(argCount));
  storePointer(fmt::ctxSender, block, activeContext);
  storeContextRegisters(activeContext);
  loadContextRegisters(block);  // enters it (and its home) in the root table when old
}

// The stack depth of the active context (the stack pointer a store of the registers would write).
inline sqInt activeStackDepth() { return stackDepthOfPointer(activeContext, stackPointer); }

// Room on the active context's stack for `extra` more items.
inline bool activeStackHasRoom(sqInt extra) {
  return static_cast<int64_t>(activeStackDepth()) + extra + fmt::ctxTempFrameStart <=
         static_cast<int64_t>(slotCount(activeContext));
}

inline bool isPlainArray(oop object) { return isNonIntegerObject(object) && formatOf(object) == fmt::formatIndexable; }

// The send registers a perform borrows, put back when it fails.
struct SendRegisters {
  oop selector, method, lookup, receiverClassOop;
  sqInt args, primitive;
  PrimitiveFunction function;
};
inline SendRegisters saveSendRegisters() {
  return SendRegisters{currentSelector, foundMethod, lookupClass, receiverClass, argumentCount, currentPrimitive,
                       primitiveFunction};
}
inline void restoreSendRegisters(const SendRegisters& saved) {
  currentSelector = saved.selector;
  foundMethod = saved.method;
  lookupClass = saved.lookup;
  receiverClass = saved.receiverClassOop;
  argumentCount = saved.args;
  currentPrimitive = saved.primitive;
  primitiveFunction = saved.function;
}

// After the lookup of selector: a compiled method must take exactly the arguments on the stack; any
// other object runs through run:with:in: and takes what it is given. A failed lookup has already
// replaced the arguments by a Message (and may have collected): that send goes ahead.
inline bool foundMethodRefusesArguments(oop selector) {
  return currentSelector == selector && isNonIntegerObject(foundMethod) && isCompiledMethod(foundMethod) &&
         static_cast<sqInt>(argumentCountOfMethod(foundMethod)) != argumentCount;
}

// Hand the found method over to the send path; from here on the primitive has succeeded.
inline void runFoundMethodAsPrimitive() {
  runFoundMethod();
  primitiveSuccess = 1;
}

// The class a method was compiled in: the value of its last literal, an association the compiler
// puts there; 0 when the method does not say.
oop methodClassOf(oop compiledMethod) {
  usqInt literals = literalCountOf(compiledMethod);
  if (literals == 0) return 0;
  oop association = literalOf(literals - 1, compiledMethod);
  if (isIntegerObject(association) || !isPointersObject(association) || slotCount(association) <= fmt::assocValue)
    return 0;
  oop classOop = fetchPointer(fmt::assocValue, association);
  if (isIntegerObject(classOop) || !isPointersObject(classOop) || slotCount(classOop) <= fmt::classInstSpec ||
      !isIntegerObject(fetchPointer(fmt::classInstSpec, classOop)))
    return 0;
  return classOop;
}

// A method runs on a receiver of its own class or a subclass: its bytecodes index the receiver's
// slots by the layout of that class. Whatever its class says, a method is run only when its
// bytecodes are sound and the receiver has the fields they use (a method made or changed at run
// time was never verified).
bool methodFitsReceiver(oop compiledMethod, oop receiverOop) {
  sqInt fields = receiverFieldsUsedBy(compiledMethod);
  if (fields < 0) return false;
  if (fields > 0 && (isIntegerObject(receiverOop) || !isPointersObject(receiverOop) ||
                     static_cast<sqInt>(slotCount(receiverOop)) < fields))
    return false;
  oop methodClass = methodClassOf(compiledMethod);
  if (methodClass == 0) return true;
  oop receiverClassOop = fetchClassOf(receiverOop);
  return receiverClassOop == methodClass || inheritsStrictlyFrom(receiverClassOop, methodClass);
}

// Run compiledMethod on the receiver and argumentCount arguments on the stack: its primitive
// first, when it has one, else (or when that fails) a new activation.
void runMethod(oop compiledMethod) {
  foundMethod = compiledMethod;
  usqInt index = primitiveIndexOf(compiledMethod);
  currentPrimitive = index > fmt::maxPrimitiveIndex ? 0 : static_cast<sqInt>(index);
  primitiveFunction = primitiveTable[currentPrimitive];
  runFoundMethodAsPrimitive();
}

// A method context (compact index 14, format 3, its slot 3 no SmallInteger) whose method has
// this primitive index.
inline bool hasPrimitiveMark(oop context, usqInt mark) {
  constexpr usqInt shapeMask = fmt::compactClassMask | fmt::formatMask;
  constexpr usqInt methodContextShape = (fmt::methodContextCompactIndex << fmt::compactClassShift) |
                                        (fmt::formatFixedIndexable << fmt::formatShift);
  if (isIntegerObject(context) || (longAt(context) & shapeMask) != methodContextShape) return false;
  oop m = fetchPointer(fmt::ctxMethod, context);
  return isNonIntegerObject(m) && isCompiledMethod(m) && primitiveIndexOf(m) == mark;
}

// Slots 6 onward of a new context: nil. The usual small size is written out.
inline void fillFrameWithNil(oop context, usqInt bytes) {
  oop nil = nilObj;
  if (bytes == fmt::smallContextBytes) {
#pragma GCC unroll 16
    for (usqInt i = 0; i < fmt::smallFrameSlots; i++) storePointerUnchecked(fmt::ctxTempFrameStart + i, context, nil);
    return;
  }
  for (usqInt slot = context + 4 + fmt::ctxTempFrameStart * 4, end = context + bytes; slot < end; slot += 4)
    longAtPut(slot, nil);
}

inline oop senderOf(oop context) { return fetchPointer(fmt::ctxSender, context); }

}  // namespace

extern "C" {

sqInt contextHasHandlerMark(oop context) { return hasPrimitiveMark(context, 199) ? 1 : 0; }

// ---- blocks ----------------------------------------------------------------------------------------

// A new block context for the code after the jump that follows this send (what bytecode 200 does).
void primitiveMakeBlockContext(void) {
  if (!argumentCountIs(1)) return;
  oop context = stackValue(1), argCount = stackValue(0);
  if (!isContextObject(context) || !isIntegerObject(argCount) || fmt::unboxSmallInt(argCount) < 0) return primitiveFail();
  oop home = homeOfContext(context);
  if (!isContextObject(home) || isBlockContext(home)) return primitiveFail();
  // The body is found in the running method, so only its own context (or one of its blocks) can
  // be the home: a block of another home would run that method's bytes from an offset into this one.
  if (context != activeContext) return primitiveFail();
  usqInt jumpBytes = (byteAt(instructionPointer + 1) == 126 && byteAt(instructionPointer + 2) == 128) ? 4 : 2;
  sqInt initialPC = static_cast<sqInt>(instructionPointer - method) - 2 + static_cast<sqInt>(jumpBytes);
  usqInt bytes = bodyByteSize(home);
  oop blockClass = special(fmt::soClassBlockContext);
  // may move the receiver; a block context of compact BlockContext's usual size has one header word
  oop block = bytes <= fmt::maxShortBytes ? newSmallWordObject(blockClass, bytes) : newContextObject(blockClass, bytes);
  context = stackValue(1);
  home = homeOfContext(context);
  storePointerUnchecked(fmt::ctxSender, block, nilObj);
  // The frame is never read beyond the stack pointer, but nil keeps a stack pointer the image
  // stores from uncovering garbage.
  fillFrameWithNil(block, bytes);
  storePointerUnchecked(fmt::ctxPC, block, fmt::boxSmallInt(initialPC));
  storePointerUnchecked(fmt::ctxStackPointer, block, fmt::boxSmallInt(0));
  storePointerUnchecked(fmt::ctxMethod, block, stackValue(0));
  storePointerUnchecked(fmt::ctxInitialPC, block, fmt::boxSmallInt(initialPC));
  storePointerUnchecked(fmt::ctxReceiver, block, home);  // the block is young: no barrier
  popThenPush(2, block);
}

void primitiveBlockValue(void) {
  sqInt n = argumentCount;
  oop block = stackValue(n);
  if (!blockContextIsEvaluable(block, n)) return primitiveFail();
  for (sqInt i = 0; i < n; i++) storePointer(fmt::ctxTempFrameStart + i, block, stackValue(n - 1 - i));
  pop(n + 1);
  activateBlock(block, n);
}

void primitiveBlockValueAtomic(void) { primitiveBlockValue(); }

void primitiveBlockValueWithArray(void) {
  if (!argumentCountIs(1)) return;
  oop block = stackValue(1), arguments = stackValue(0);
  if (!isPlainArray(arguments)) return primitiveFail();
  sqInt n = static_cast<sqInt>(slotCount(arguments));
  if (!blockContextIsEvaluable(block, n)) return primitiveFail();
  for (sqInt i = 0; i < n; i++) storePointer(fmt::ctxTempFrameStart + i, block, fetchPointer(i, arguments));
  pop(2);
  activateBlock(block, n);
}

// ---- perform ---------------------------------------------------------------------------------------

// receiver, selector, arguments...: send the selector with the arguments after it.
void primitiveSendPerform(void) {
  if (argumentCount < 1) return primitiveFail();
  SendRegisters saved = saveSendRegisters();
  sqInt selectorDepth = argumentCount - 1;
  oop selector = stackValue(selectorDepth);
  usqInt selectorSlot = stackPointer - 4 * selectorDepth;
  for (usqInt slot = selectorSlot; slot < stackPointer; slot += 4) longAtPut(slot, longAt(slot + 4));
  pop(1);
  currentSelector = selector;
  argumentCount -= 1;
  oop receiverOop = stackValue(argumentCount);
  lookupClass = receiverClass = fetchClassOf(receiverOop);
  lookupInMethodCache(lookupClass);
  if (foundMethodRefusesArguments(selector)) {  // nothing was allocated: the addresses hold
    push(0);
    for (usqInt slot = stackPointer; slot > selectorSlot; slot -= 4) longAtPut(slot, longAt(slot - 4));
    longAtPut(selectorSlot, selector);
    restoreSendRegisters(saved);
    return primitiveFail();
  }
  runFoundMethodAsPrimitive();
}

// receiver, selector, an Array of arguments, then for primitivePerformInSuperclass the class to
// start the lookup at.
static void performWithArray(bool fromGivenClass) {
  if (!argumentCountIs(fromGivenClass ? 3 : 2)) return;
  sqInt base = fromGivenClass ? 1 : 0;
  oop receiverOop = stackValue(base + 2), selector = stackValue(base + 1), arguments = stackValue(base);
  if (!isPlainArray(arguments)) return primitiveFail();
  sqInt n = static_cast<sqInt>(slotCount(arguments));
  oop startClass = fetchClassOf(receiverOop);
  if (fromGivenClass) {
    oop given = stackValue(0);
    // nil ends every chain, so it would pass the ancestry test: only a class will do.
    if (!isClassShaped(given) || (given != startClass && !inheritsStrictlyFrom(startClass, given)))
      return primitiveFail();
    startClass = given;
  }
  if (!activeStackHasRoom(n - 2 - base)) return primitiveFail();
  SendRegisters saved = saveSendRegisters();
  oop givenClass = fromGivenClass ? stackValue(0) : 0;
  pop(2 + base);
  for (sqInt i = 0; i < n; i++) push(fetchPointer(i, arguments));
  currentSelector = selector;
  argumentCount = n;
  lookupClass = startClass;
  receiverClass = fetchClassOf(receiverOop);
  lookupInMethodCache(startClass);
  if (foundMethodRefusesArguments(selector)) {
    pop(n);
    push(selector);
    push(arguments);
    if (fromGivenClass) push(givenClass);
    restoreSendRegisters(saved);
    return primitiveFail();
  }
  runFoundMethodAsPrimitive();
}

void primitivePerformWithArray(void) { performWithArray(false); }

void primitivePerformInSuperclass(void) { performWithArray(true); }

// ---- running a given primitive or method ---------------------------------------------------------

// receiver, primitive index, an Array of arguments.
void primitiveRunPrimitiveWithArgs(void) {
  if (!argumentCountIs(2)) return;
  oop indexOop = stackValue(1), arguments = stackValue(0);
  if (!isIntegerObject(indexOop) || !isPlainArray(arguments)) return primitiveFail();
  sqInt index = fmt::unboxSmallInt(indexOop);
  if (index < 0 || index >= primitiveTableSize) return primitiveFail();
  sqInt n = static_cast<sqInt>(slotCount(arguments));
  if (!activeStackHasRoom(n - 2)) return primitiveFail();
  sqInt savedPrimitive = currentPrimitive;
  oop savedLookupClass = lookupClass;
  pop(2);
  for (sqInt i = 0; i < n; i++) push(fetchPointer(i, arguments));
  pushRemapStack(arguments);
  currentPrimitive = index;
  argumentCount = n;
  lookupClass = nilObj;  // keeps the at-cache out of it
  primitiveSuccess = 1;
  primitiveTable[index]();
  arguments = popRemapStack();
  if (!primitiveSuccess) {
    pop(n);
    push(fmt::boxSmallInt(index));
    push(arguments);
    argumentCount = 2;
  }
  currentPrimitive = savedPrimitive;
  lookupClass = savedLookupClass;
}

// receiver, an Array of arguments, a compiled method.
void primitiveRunMethodWithArgs(void) {
  if (!argumentCountIs(2)) return;
  oop receiverOop = stackValue(2), arguments = stackValue(1), compiledMethod = stackValue(0);
  if (isIntegerObject(compiledMethod) || !isCompiledMethod(compiledMethod) || !isPlainArray(arguments))
    return primitiveFail();
  sqInt n = static_cast<sqInt>(slotCount(arguments));
  if (n != static_cast<sqInt>(argumentCountOfMethod(compiledMethod)) || !activeStackHasRoom(n - 2) ||
      !methodFitsReceiver(compiledMethod, receiverOop))
    return primitiveFail();
  pop(2);
  for (sqInt i = 0; i < n; i++) push(fetchPointer(i, arguments));
  argumentCount = n;
  runMethod(compiledMethod);
}

// receiver, n arguments, then the compiled method on top.
void primitiveRunMethodOnStack(void) {
  if (argumentCount < 1) return primitiveFail();
  oop compiledMethod = stackValue(0), receiverOop = stackValue(argumentCount);
  if (isIntegerObject(compiledMethod) || !isCompiledMethod(compiledMethod)) return primitiveFail();
  if (static_cast<sqInt>(argumentCountOfMethod(compiledMethod)) != argumentCount - 1 ||
      !methodFitsReceiver(compiledMethod, receiverOop))
    return primitiveFail();
  pop(1);
  argumentCount -= 1;
  runMethod(compiledMethod);
}

// A method dictionary held a non-method: send run: selector with: arguments in: receiver to it.
// This primitive must not fail (the send path would then activate the non-method); a stack with
// no room for the three new items is a broken image.
void primitiveRunObjectAsMethod(void) {
  sqInt n = argumentCount;
  if (!activeStackHasRoom(3 - n)) vmFatalError("no room on the stack to run an object as a method");
  oop arguments = newInstanceOf(special(fmt::soClassArray), static_cast<usqInt>(n));  // may collect
  for (sqInt i = 0; i < n; i++) storePointerUnchecked(static_cast<usqInt>(i), arguments, stackValue(n - 1 - i));
  oop receiverOop = stackValue(n);
  oop selector = currentSelector, target = foundMethod;
  pop(n + 1);
  push(target);
  push(selector);
  push(arguments);
  push(receiverOop);
  currentSelector = special(fmt::soSelectorRunWithIn);
  argumentCount = 3;
  lookupClass = receiverClass = fetchClassOf(target);
  lookupInMethodCache(lookupClass);
  runFoundMethodAsPrimitive();
}

// ---- contexts and the unwind and handler marks ---------------------------------------------------

// The first unwind-marked context strictly between the receiver and the stop context, else nil.
void primitiveNextUnwindContext(void) {
  if (!argumentCountIs(1)) return;
  oop start = stackValue(1), stop = stackValue(0);
  if (!isContextObject(start)) return primitiveFail();
  oop found = nilObj;
  usqInt steps = maxSenderChainLength();
  for (oop context = senderOf(start); context != stop && isContextObject(context) && steps-- > 0;
       context = senderOf(context)) {
    if (hasPrimitiveMark(context, 198)) {
      found = context;
      break;
    }
  }
  popThenPush(2, found);
}

// The receiver's sender becomes the argument; when the argument was above it in its sender chain,
// the contexts in between are marked as returned (no sender, no pc).
void primitiveUnwindTo(void) {
  if (!argumentCountIs(1)) return;
  oop start = stackValue(1), target = stackValue(0);
  if (!isContextObject(start) || (target != nilObj && !isContextObject(target))) return primitiveFail();
  bool above = false;
  usqInt steps = maxSenderChainLength();
  for (oop context = senderOf(start); isContextObject(context) && steps-- > 0; context = senderOf(context)) {
    if (context == target) {
      above = true;
      break;
    }
  }
  if (above) {
    for (oop context = senderOf(start); context != target;) {
      oop next = senderOf(context);
      storePointerUnchecked(fmt::ctxSender, context, nilObj);
      storePointerUnchecked(fmt::ctxPC, context, nilObj);
      context = next;
    }
  }
  storePointer(fmt::ctxSender, start, target);
  popThenPush(2, start);
}

// The first handler-marked context from the receiver itself upward, else nil.
void primitiveNextHandlerContext(void) {
  if (!argumentCountIs(0)) return;
  oop start = stackValue(0);
  if (!isContextObject(start)) return primitiveFail();
  oop found = nilObj;
  usqInt steps = maxSenderChainLength();
  for (oop context = start; isContextObject(context) && steps-- > 0; context = senderOf(context)) {
    if (hasPrimitiveMark(context, 199)) {
      found = context;
      break;
    }
  }
  popThenPush(1, found);
}

// The marks are the primitive indices themselves: these fail so that the method bodies run.
void primitiveUnwindMarker(void) { primitiveFail(); }
void primitiveHandlerMarker(void) { primitiveFail(); }

// Set a context's stack pointer; slots it uncovers become nil.
void primitiveSetStackPointer(void) {
  if (!argumentCountIs(1)) return;
  oop context = stackValue(1), newDepthOop = stackValue(0);
  if (!isContextObject(context) || !isIntegerObject(newDepthOop)) return primitiveFail();
  sqInt newDepth = fmt::unboxSmallInt(newDepthOop);
  sqInt capacity = static_cast<sqInt>(slotCount(context)) - fmt::ctxTempFrameStart;
  if (newDepth < 0 || newDepth > capacity) return primitiveFail();
  if (!contextAcceptsSlotValue(context, fmt::ctxStackPointer, newDepthOop)) return primitiveFail();
  sqInt oldDepth = contextStackDepth(context);
  if (oldDepth < 0) oldDepth = 0;
  for (sqInt i = oldDepth; i < newDepth; i++) storePointerUnchecked(fmt::ctxTempFrameStart + i, context, nilObj);
  storePointerUnchecked(fmt::ctxStackPointer, context, newDepthOop);
  pop(1);
}

}  // extern "C"
