// Message sending out of the loop: method lookup in the dictionaries, lookup failure, activation
// of a method, the slow half of returns, and the register transfer between a context and the
// interpreter. The loop in interpreter.cpp inlines the common cases of all of these.
#include "sends.h"
#include "compilerHooks.h"
#include "gc.h"
#include "imageVerification.h"
#include "primitives.h"
#include "processes.h"

extern "C" {

bool flushCacheEverySend = false;
uint64_t debugBytecodeCount, debugSendCount;

// ---- registers and contexts ------------------------------------------------------------------

void storeContextRegisters(oop context) {
  storePointerUnchecked(fmt::ctxPC, context,
                        fmt::boxSmallInt(static_cast<sqInt>(instructionPointer - method) - 2));
  storePointerUnchecked(fmt::ctxStackPointer, context, fmt::boxSmallInt(stackDepthOfPointer(context, stackPointer)));
}

// Make context the active one and load the registers from it; it and its home become roots when
// old, since the interpreter writes into them without the barrier.
void loadContextRegisters(oop context) {
  activeContext = context;
  rememberContext(context);
  oop home = context;
  if (isIntegerObject(fetchPointer(fmt::ctxMethod, context))) {
    home = fetchPointer(fmt::ctxReceiver, context);
    rememberContext(home);
  }
  homeContext = home;
  receiver = fetchPointer(fmt::ctxReceiver, home);
  method = fetchPointer(fmt::ctxMethod, home);
  instructionPointer = method + fmt::unboxSmallInt(fetchPointer(fmt::ctxPC, context)) + 2;
  stackPointer = stackPointerForDepth(context, fmt::unboxSmallInt(fetchPointer(fmt::ctxStackPointer, context)));
}

void loadActiveProcessContext(void) { loadContextRegisters(activeContext); }

void resetInterpreterRegisters(void) {
  activeContext = homeContext = method = receiver = nilObj;
  currentSelector = lookupClass = receiverClass = foundMethod = foundInClass = nilObj;
  instructionPointer = stackPointer = 0;
  argumentCount = currentPrimitive = 0;
  primitiveFunction = nullptr;
  recyclableContextCount = 0;
  emptyContextFreeLists();
}

sqInt byteAtInstructionPointer(void) { return byteAt(instructionPointer); }

// The machine pushes a few objects of its own onto the active context's stack (a Message for a
// lookup failure without arguments, the context and value of #cannotReturn: and
// #aboutToReturn:through:). A context whose stack is already full has no room for them: writing
// on would overwrite the next object in the heap, so the machine stops instead.
static void ensureStackRoom(sqInt slots) {
  usqInt lastSlot = activeContext + 4 + (slotCount(activeContext) - 1) * 4;
  if (stackPointer + static_cast<usqInt>(slots) * 4 > lastSlot) vmFatalError("context stack overflow");
}

// ---- lookup ------------------------------------------------------------------------------------

// Probe one method dictionary; 1 with foundMethod set when the selector is there.
static bool lookupInDictionary(oop dictionary, oop selector) {
  usqInt slots = slotCount(dictionary);
  if (slots <= fmt::mdFirstKey) return false;
  usqInt mask = slots - 3;
  usqInt hash;
  if (isIntegerObject(selector)) {
    hash = static_cast<usqInt>(fmt::unboxSmallInt(selector));
  } else {
    mask &= 0xFFF;
    hash = hashBitsOf(selector);
  }
  usqInt index = (hash & mask) + fmt::mdFirstKey;
  bool wrapped = false;
  for (;;) {
    if (index >= slots) {  // a dictionary whose size is not a power of two plus 2 stays in bounds
      if (wrapped) return false;
      wrapped = true;
      index = fmt::mdFirstKey;
    }
    oop key = fetchPointer(index, dictionary);
    if (key == nilObj) return false;
    if (key == selector) {
      oop methods = fetchPointer(fmt::mdValues, dictionary);
      usqInt element = index - fmt::mdFirstKey;
      if (isIntegerObject(methods) || element >= slotCount(methods)) return false;
      foundMethod = fetchPointer(element, methods);
      return true;
    }
    index++;
  }
}

// Deep enough for a lookup failure inside a lookup failure, never enough to loop for ever on an
// image whose classes lack both the selectors the machine falls back on.
constexpr int maxLookupRestarts = 16;

void lookupSelectorInClass(oop classOop) {
  oop startClass = classOop;
  int restarts = 0;
  for (;;) {
    oop current = startClass;
    bool restarted = false;
    // The chain ends at nil, and also at anything that is not a class or after too many steps:
    // the image may have stored anything into a class's superclass slot.
    for (int steps = 0; current != nilObj && steps < maxClassChainLength && isClassShaped(current); steps++) {
      oop dictionary = fetchPointer(fmt::classMethodDict, current);
      if (dictionary == nilObj) {
        if (++restarts > maxLookupRestarts) vmFatalError("Recursive not understood error encountered");
        pushRemapStack(classOop);
        pushRemapStack(current);
        packMessageForLookupFailure(classOop);
        current = popRemapStack();
        classOop = popRemapStack();
        currentSelector = specialObjectAt(fmt::soSelectorCannotInterpret);
        startClass = fetchPointer(fmt::classSuperclass, current);
        restarted = true;
        break;
      }
      if (lookupInDictionary(dictionary, currentSelector)) {
        foundInClass = current;
        currentPrimitive = primitiveIndexOfFoundMethod(foundMethod);
        return;
      }
      current = fetchPointer(fmt::classSuperclass, current);
    }
    if (restarted) continue;
    if (currentSelector == specialObjectAt(fmt::soSelectorDoesNotUnderstand) || ++restarts > maxLookupRestarts)
      vmFatalError("Recursive not understood error encountered");
    pushRemapStack(classOop);
    packMessageForLookupFailure(classOop);
    classOop = popRemapStack();
    currentSelector = specialObjectAt(fmt::soSelectorDoesNotUnderstand);
    startClass = classOop;
  }
}

// Replace the arguments on the stack by a Message {selector, arguments, lookup class}.
void packMessageForLookupFailure(oop classOop) {
  if (argumentCount == 0) ensureStackRoom(1);
  pushRemapStack(classOop);
  oop arguments = newInstanceOf(specialObjectAt(fmt::soClassArray), static_cast<usqInt>(argumentCount));
  pushRemapStack(arguments);
  oop message = newInstanceOf(specialObjectAt(fmt::soClassMessage), 0);
  arguments = popRemapStack();
  classOop = popRemapStack();
  if (compilerHooksActive)  // a compiler fills the Array itself
    callCompilerHookWithTwo(14, message, arguments);
  else
    for (sqInt i = 0; i < argumentCount; i++)
      storePointer(static_cast<usqInt>(i), arguments, stackValue(argumentCount - 1 - i));
  pop(argumentCount);
  push(message);
  argumentCount = 1;
  storePointer(fmt::msgSelector, message, currentSelector);
  storePointer(fmt::msgArguments, message, arguments);
  if (slotCount(message) > fmt::msgLookupClass) storePointer(fmt::msgLookupClass, message, classOop);
}

// ---- activation ----------------------------------------------------------------------------------

// Activate foundMethod for the send whose receiver and argumentCount arguments are on the stack.
void activateNewMethod(void) {
  usqInt header = methodHeaderOf(foundMethod);
  if (!methodFitsSend(header, argumentCount)) refuseActivation();
  bool large = fmt::largeContextOfMethodHeader(header);
  oop context = large ? 0 : takeFreeContext(false);
  if (!context) {
    context = allocateContext(large ? 1 : 0);  // may collect: foundMethod and the stack follow
    header = methodHeaderOf(foundMethod);
  }
  usqInt receiverAddress = stackPointer - argumentCount * 4;
  initialiseMethodContext(context, activeContext, foundMethod, frameOfHeader(header), receiverAddress, argumentCount);
  stackPointer = receiverAddress - 4;
  recyclableContextCount++;
  storeContextRegisters(activeContext);
  loadContextRegisters(context);
}

void refuseActivation(void) { vmFatalError("a method whose arguments or temporaries do not fit its context"); }

void runFoundMethod(void) {
  if (currentPrimitive > 0) {
    primitiveSuccess = 1;
    primitiveFunction();
    if (primitiveSuccess) return;
  }
  if (isIntegerObject(foundMethod) || !isCompiledMethod(foundMethod))
    vmFatalError("a non-method object cannot be activated");
  activateNewMethod();
  if (countDownPollReachedZero()) serviceInterruptsAndTimers();
}

void sendFromRegisters(void) {
  if (debugSwitchesBuilt) debugSendCount++;
  oop rcvr = stackValue(argumentCount);
  lookupClass = receiverClass = fetchClassOf(rcvr);
  if (flushCacheEverySend) flushMethodCache();
  lookupInMethodCache(lookupClass);
  runFoundMethod();
}

void sendSelectorFromRegisters(oop selector, sqInt argCount) {
  currentSelector = selector;
  argumentCount = argCount;
  sendFromRegisters();
}

// ---- returns ---------------------------------------------------------------------------------------

static bool hasUnwindMark(oop context) {
  if (isBlockContext(context)) return false;
  oop m = fetchPointer(fmt::ctxMethod, context);
  return isCompiledMethod(m) && primitiveIndexOf(m) == 198;
}

// Ask the active context to handle a return it cannot complete (#cannotReturn:).
static bool cannotReturn(oop value) {
  ensureStackRoom(2);
  push(activeContext);
  push(value);
  currentSelector = specialObjectAt(fmt::soSelectorCannotReturn);
  argumentCount = 1;
  return true;
}

bool returnValueTo(oop value, oop target) {
  if (!canReturnInto(target)) return cannotReturn(value);
  usqInt steps = maxSenderChainLength();
  for (oop context = fetchPointer(fmt::ctxSender, activeContext); context != target;
       context = fetchPointer(fmt::ctxSender, context)) {
    if (!isContextObject(context) || --steps == 0) return cannotReturn(value);
    if (hasUnwindMark(context)) {
      ensureStackRoom(3);
      push(activeContext);
      push(value);
      push(context);
      currentSelector = specialObjectAt(fmt::soSelectorAboutToReturn);
      argumentCount = 2;
      return true;
    }
  }
  for (oop context = activeContext; context != target;) {
    oop next = fetchPointer(fmt::ctxSender, context);
    retireReturnedContext(context);
    context = next;
  }
  loadContextRegisters(target);
  push(value);
  return false;
}

// ---- class queries ----------------------------------------------------------------------------------

oop superclassOfMethodClass(oop compiledMethod) {
  usqInt literals = literalCountOf(compiledMethod);
  if (literals == 0) return nilObj;
  oop association = literalOf(literals - 1, compiledMethod);
  if (isIntegerObject(association) || !isPointersObject(association) || slotCount(association) <= fmt::assocValue)
    return nilObj;
  oop methodClass = fetchPointer(fmt::assocValue, association);
  return isClassShaped(methodClass) ? fetchPointer(fmt::classSuperclass, methodClass) : nilObj;
}

sqInt inheritsStrictlyFrom(oop classOop, oop ancestor) {
  oop current = classOop;
  for (int steps = 0; current != nilObj && steps < maxClassChainLength && isClassShaped(current); steps++) {
    current = fetchPointer(fmt::classSuperclass, current);
    if (current == ancestor) return 1;
  }
  return 0;
}

}  // extern "C"
