// The stack printer. A line reads "ADDRESS [] in Class>selector": the context's address in
// decimal, "[] in " for a block context, the class that defines the running method (the
// receiver's class when no class on its chain holds the method any more) and the method's
// selector ("?" when none is found); a doesNotUnderstand: context adds the selector it did not
// understand.
//
// Text is gathered in a line buffer of static storage and handed to vmPrintf a line at a time, so
// a long stack costs one log write per line and nothing is allocated, even after a crash.
#include "stackPrinter.h"
#include <cstdio>
#include "heapVerification.h"
#include "host.h"
#include "interpreter.h"
#include "primitives.h"

// ---- the line buffer -----------------------------------------------------------------------------

static char line[512];
static usqInt lineLength;

static void flushLine() {
  if (lineLength == 0) return;
  line[lineLength] = 0;
  vmPrintf("%s", line);
  lineLength = 0;
}

static void emitChar(char c) {
  if (c == 0) {  // a NUL would end the "%s" text early
    flushLine();
    vmPrintf("%c", 0);
    return;
  }
  if (lineLength >= sizeof line - 1) flushLine();
  line[lineLength++] = c;
  if (c == '\n') flushLine();
}

static void emitText(const char* text) {
  while (*text) emitChar(*text++);
}

static void emitUnsigned(usqInt n) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%lu", static_cast<unsigned long>(n));
  emitText(digits);
}

// ---- reading the heap without trusting it ----------------------------------------------------------

static oop checkedSpecialObject(usqInt index) {
  return objectLooksValid(specialObjectsOop) ? fetchPointerChecked(index, specialObjectsOop) : 0;
}

static oop checkedClassOf(oop object) {
  if (isIntegerObject(object)) return checkedSpecialObject(fmt::soClassSmallInteger);
  return objectLooksValid(object) ? classOfObjectChecked(object) : 0;
}

static bool isPointerObjectInHeap(oop object, usqInt minimumSlots) {
  return objectLooksValid(object) && isPointersObject(object) && slotCount(object) >= minimumSlots;
}

// The class on receiverClass's superclass chain whose method dictionary holds compiledMethod, and
// the dictionary's key for it; false when none does (a method since replaced or removed).
static bool findMethodInChain(oop compiledMethod, oop receiverClass, oop& inClass, oop& selector) {
  oop current = receiverClass;
  for (sqInt depth = 0; depth < stackPrintContextBound && isPointerObjectInHeap(current, 3); depth++) {
    oop dictionary = fetchPointer(fmt::classMethodDict, current);
    if (isPointerObjectInHeap(dictionary, fmt::mdFirstKey)) {
      oop methods = fetchPointer(fmt::mdValues, dictionary);
      if (isPointerObjectInHeap(methods, 0)) {
        usqInt keys = slotCount(dictionary) - fmt::mdFirstKey;
        usqInt values = slotCount(methods);
        for (usqInt i = 0; i < keys && i < values; i++) {
          if (fetchPointer(i, methods) != compiledMethod) continue;
          inClass = current;
          selector = fetchPointer(i + fmt::mdFirstKey, dictionary);
          return true;
        }
      }
    }
    current = fetchPointer(fmt::classSuperclass, current);
  }
  return false;
}

static void emitByteObjectText(oop object) {
  if (!objectLooksValid(object) || !isBytesObject(object)) return;
  usqInt count = slotOrByteCount(object);
  if (count > printedNameBytes) count = printedNameBytes;
  for (usqInt i = 0; i < count; i++) emitChar(static_cast<char>(fetchByte(i, object)));
}

static void emitClassName(oop classOop, sqInt depth) {
  if (depth <= 0 || !isPointerObjectInHeap(classOop, 3)) {
    emitText("bad class");
  } else if (bodyByteSize(classOop) == 28) {  // a metaclass: six slots, its sole instance last
    emitClassName(fetchPointer(5, classOop), depth - 1);
    emitText(" class");
  } else {
    emitByteObjectText(fetchPointerChecked(fmt::className, classOop));
  }
}

static void printContextLine(oop context) {
  oop blockContextClass = checkedSpecialObject(fmt::soClassBlockContext);
  bool block = blockContextClass != 0 ? classOfObjectChecked(context) == blockContextClass
                                      : compactIndexOf(context) == fmt::blockContextCompactIndex;
  oop home = block ? fetchPointer(fmt::ctxReceiver, context) : context;
  oop compiledMethod = 0, receiverClass = 0, firstArgument = 0;
  if (contextLooksValid(home)) {
    compiledMethod = fetchPointer(fmt::ctxMethod, home);
    receiverClass = checkedClassOf(fetchPointer(fmt::ctxReceiver, home));
    firstArgument = fetchPointerChecked(fmt::ctxTempFrameStart, home);
  }
  oop definingClass = receiverClass, selector = 0;
  if (compiledMethod != 0 && !findMethodInChain(compiledMethod, receiverClass, definingClass, selector))
    definingClass = receiverClass;

  emitUnsigned(context);
  emitChar(' ');
  if (block) emitText("[] in ");
  emitClassName(definingClass, classNameDepth);
  emitChar('>');
  if (selector != 0 && objectLooksValid(selector) && isBytesObject(selector)) emitByteObjectText(selector);
  else emitChar('?');
  oop doesNotUnderstand = checkedSpecialObject(fmt::soSelectorDoesNotUnderstand);
  if (selector != 0 && selector == doesNotUnderstand && isPointerObjectInHeap(firstArgument, 1)) {
    emitChar(' ');
    emitByteObjectText(fetchPointer(fmt::msgSelector, firstArgument));
  }
  emitChar('\n');
}

// ---- the printers ----------------------------------------------------------------------------------

extern "C" {

void printMessageString(const char* text) {
  flushLine();
  vmPrintf("%s", text);
}

void printDecimal(sqInt n) {
  flushLine();
  vmPrintf("%ld", static_cast<long>(n));
}

void printByteObjectText(oop object) {
  emitByteObjectText(object);
  flushLine();
}

void printClassName(oop classOop, sqInt depth) {
  emitClassName(classOop, depth);
  flushLine();
}

// Each context once, at most stackPrintContextBound of them; the contexts already printed are
// remembered in static storage so that a cycle is seen where it closes.
void printContextChain(oop context) {
  static oop printed[stackPrintContextBound];
  sqInt count = 0;
  for (oop current = context; current != nilObj; current = fetchPointer(fmt::ctxSender, current)) {
    if (!contextLooksValid(current)) {
      emitChar('(');
      emitUnsigned(current);
      emitText(" is not a context)\n");
      return;
    }
    for (sqInt i = 0; i < count; i++) {
      if (printed[i] != current) continue;
      emitText("(context ");
      emitUnsigned(current);
      emitText(" again: the sender chain is a cycle)\n");
      return;
    }
    if (count == stackPrintContextBound) {
      emitText("(more contexts follow; stopped after ");
      emitUnsigned(stackPrintContextBound);
      emitText(")\n");
      return;
    }
    printed[count++] = current;
    printContextLine(current);
  }
}

void printCurrentStack(void) {
  if (memoryStart == 0 || activeContext == 0) return;  // no image yet
  printContextChain(activeContext);
}

// Processes that are only runnable sit in the scheduler's lists and are not printed.
void printAllProcessStacks(void) {
  if (memoryStart == 0 || activeContext == 0) return;
  oop association = checkedSpecialObject(fmt::soSchedulerAssociation);
  oop scheduler = isPointerObjectInHeap(association, 2) ? fetchPointer(fmt::assocValue, association) : 0;
  oop active = isPointerObjectInHeap(scheduler, 2) ? fetchPointer(fmt::schedActiveProcess, scheduler) : 0;
  emitClassName(checkedClassOf(active), classNameDepth);
  emitChar('\n');
  printContextChain(activeContext);

  oop semaphoreClass = checkedSpecialObject(fmt::soClassSemaphore);
  for (usqInt address = memoryStart; address < objectsEnd;) {
    usqInt word = longAt(address);
    if ((word & fmt::typeMask) == fmt::headerTypeFree) {
      if ((word & ~fmt::typeMask) == 0) return;
      address += word & ~fmt::typeMask;
      continue;
    }
    oop object = address + headerExtraBytes[word & fmt::typeMask];
    if (!objectLooksValid(object)) return;  // the walk cannot go on
    address = object + bodyByteSize(object);
    if (semaphoreClass == 0 || classOfObjectChecked(object) != semaphoreClass) continue;
    emitChar('\n');
    oop process = fetchPointerChecked(fmt::semaFirst, object);
    for (sqInt n = 0; n < stackPrintContextBound && process != nilObj && isPointerObjectInHeap(process, 2); n++) {
      emitClassName(checkedClassOf(process), classNameDepth);
      emitChar('\n');
      oop suspended = fetchPointer(fmt::procSuspendedContext, process);
      if (suspended != nilObj) printContextChain(suspended);
      process = fetchPointer(fmt::procNextLink, process);
    }
  }
}

void reportUnbalancedStack(sqInt primitiveIndex) {
  printMessageString("Stack unbalanced after ");
  printMessageString(primitiveSuccess ? "successful primitive " : "failed primitive ");
  printDecimal(primitiveIndex);
  printMessageString("\n");
}

}  // extern "C"
