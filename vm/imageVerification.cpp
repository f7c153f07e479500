// The verification pass over a freshly relocated image heap.
//
// The reader has already made sure that the chunks tile the heap and that every pointer names an
// object. What it cannot see is whether the objects hold together: the interpreter takes an
// object's class, a class's instanceSpecification, method dictionaries, the special selectors and
// the Character table as given on every send, so a single damaged header or slot there would make
// it read outside the heap long after the load. One walk over all objects checks what those
// paths trust; each class is checked once (a small table remembers the classes already seen).
#include "imageVerification.h"
#include <cstring>
#include "contexts.h"

namespace {

// Classes already found sound in this pass, by oop (direct-mapped; a miss only costs a recheck).
constexpr usqInt seenClassEntries = 4096;
oop seenClasses[seenClassEntries];

inline bool isHeapPointer(oop o) { return isNonIntegerObject(o); }
inline bool isPointerObject(oop o) { return isHeapPointer(o) && isPointersObject(o); }
inline usqInt specOf(oop classOop) { return fetchPointer(fmt::classInstSpec, classOop); }
inline usqInt specFormat(usqInt spec) { return (spec >> fmt::formatShift) & 0xF; }

// The object formats an instance of a class whose instanceSpecification names `classFormat` may
// have: the same kind of contents (pointers, words, bytes, method), so that nothing reads raw
// words as oops or oops as bytes.
bool formatFitsClass(usqInt format, usqInt classFormat) {
  if (fmt::isMethodFormat(classFormat)) return fmt::isMethodFormat(format);
  if (fmt::isByteFormat(classFormat)) return fmt::isByteFormat(format) && !fmt::isMethodFormat(format);
  if (classFormat == fmt::formatWords) return format == fmt::formatWords;
  return fmt::isPointerFormat(format);
}

const char* methodProblem(oop m) {
  oop header = fetchPointer(0, m);
  if (bodyByteSize(m) < 8 || !isIntegerObject(header)) return "a compiled method without a header";
  usqInt value = static_cast<usqInt>(fmt::unboxSmallInt(header));
  if ((fmt::literalCountOfMethodHeader(value) + 1) * 4 > slotOrByteCount(m))
    return "a compiled method whose literals do not fit it";
  if (!methodHeaderFitsFrame(value)) return "a compiled method whose temporaries do not fit its context";
  return nullptr;
}

// Whether the class object itself is sound; the method dictionary's shape included.
const char* classProblem(oop classOop) {
  if (!isClassShaped(classOop)) return "an object's class is not a class";
  if (!compactIndexIsOwn(classOop)) return "a class names a compact index that is not its own";
  oop dictionary = fetchPointer(fmt::classMethodDict, classOop);
  if (dictionary != nilObj && slotCount(dictionary) > fmt::mdFirstKey) {
    oop methods = fetchPointer(fmt::mdValues, dictionary);
    if (slotCount(methods) < slotCount(dictionary) - fmt::mdFirstKey)
      return "a method dictionary with fewer methods than keys";
  }
  return nullptr;
}

inline bool classSeen(oop classOop) { return seenClasses[(classOop >> 2) & (seenClassEntries - 1)] == classOop; }
inline void noteClassSeen(oop classOop) { seenClasses[(classOop >> 2) & (seenClassEntries - 1)] = classOop; }

// A class and its superclasses up to nil or to one already found sound: lookup reads them all.
// (A superclass cycle is left to lookup, which gives up after a bounded number of steps.)
const char* classChainProblem(oop classOop) {
  if (const char* problem = classProblem(classOop)) return problem;
  noteClassSeen(classOop);
  for (oop k = fetchPointer(fmt::classSuperclass, classOop); k != nilObj && !classSeen(k);
       k = fetchPointer(fmt::classSuperclass, k)) {
    if (!isClassShaped(k)) return "a superclass is not a class";
    if (const char* problem = classProblem(k)) return problem;
    noteClassSeen(k);
  }
  return nullptr;
}

const char* objectProblem(oop object, usqInt header) {
  usqInt format = fmt::formatOfHeader(header);
  usqInt compact = fmt::compactIndexOfHeader(header);
  oop classOop;
  if (compact != 0) {
    classOop = fetchPointer(compact - 1, specialObjectAt(fmt::soCompactClasses));
    if (classOop == nilObj) return "an object names an empty compact class";
  } else {
    classOop = longAt(object - 4) & ~fmt::typeMask;
  }
  if (!classSeen(classOop))
    if (const char* problem = classChainProblem(classOop)) return problem;
  usqInt spec = specOf(classOop);
  if (!formatFitsClass(format, specFormat(spec))) return "an object's format does not fit its class";
  if (fmt::isPointerFormat(format) && slotCount(object) < fmt::fixedSlotsOfSpec(spec))
    return "an object has fewer slots than its class's fixed fields";
  if (isContextHeader(header) && contextFrameSlots(object) < 0) return "a context smaller than its fixed fields";
  if (fmt::isMethodFormat(format)) return methodProblem(object);
  return nullptr;
}

// A class of instances with at least `fixed` pointer fields (or exactly this format when given).
bool isClassOf(oop value, usqInt fixed, int format = -1) {
  if (!isClassShaped(value)) return false;
  usqInt spec = specOf(value);
  if (format >= 0) {
    if (!formatFitsClass(static_cast<usqInt>(format), specFormat(spec))) return false;
    if (fmt::isPointerFormat(static_cast<usqInt>(format)) && specFormat(spec) != static_cast<usqInt>(format))
      return false;
  }
  return fmt::fixedSlotsOfSpec(spec) >= fixed;
}

bool isPointerObjectOf(oop value, usqInt slots) { return isPointerObject(value) && slotCount(value) >= slots; }

// The process structure the first process switch reads: the lists and the active process.
bool isSchedulerAssociation(oop association) {
  if (!isPointerObjectOf(association, fmt::assocValue + 1)) return false;
  oop scheduler = fetchPointer(fmt::assocValue, association);
  if (!isPointerObjectOf(scheduler, fmt::schedActiveProcess + 1)) return false;
  oop lists = fetchPointer(fmt::schedProcessLists, scheduler);
  if (!isPointerObjectOf(lists, 1)) return false;
  for (usqInt i = 0, n = slotCount(lists); i < n; i++)
    if (!isPointerObjectOf(fetchPointer(i, lists), fmt::listLast + 1)) return false;
  return isPointerObjectOf(fetchPointer(fmt::schedActiveProcess, scheduler), fmt::procMyList + 1);
}

}  // namespace

extern "C" {

bool isClassShaped(oop classOop) {
  if (!isPointerObject(classOop) || slotCount(classOop) <= fmt::classInstSpec) return false;
  oop spec = specOf(classOop);
  if (!isIntegerObject(spec)) return false;
  usqInt format = specFormat(spec);
  if (format == 5 || format == 7) return false;
  oop superclass = fetchPointer(fmt::classSuperclass, classOop);
  if (isIntegerObject(superclass)) return false;
  oop dictionary = fetchPointer(fmt::classMethodDict, classOop);
  if (dictionary == nilObj) return true;
  if (!isPointerObject(dictionary)) return false;
  return slotCount(dictionary) <= fmt::mdFirstKey || isPointerObject(fetchPointer(fmt::mdValues, dictionary));
}

bool compactIndexIsOwn(oop classOop) {
  usqInt compact = fmt::compactIndexOfHeader(specOf(classOop));
  if (compact == 0) return true;
  oop classes = specialObjectAt(fmt::soCompactClasses);
  return compact <= slotCount(classes) && fetchPointer(compact - 1, classes) == classOop;
}

const char* specialObjectProblem(sqInt index, oop value) {
  using namespace fmt;
  switch (index) {
    case soNil: case soFalse: case soTrue:
      return isHeapPointer(value) ? nullptr : "nil, false or true is not an object";
    case soSchedulerAssociation:
      return isSchedulerAssociation(value) ? nullptr : "the scheduler is missing or misshapen";
    case soClassSmallInteger:
      return isClassShaped(value) ? nullptr : "the SmallInteger class is not a class";
    case soClassString: case soClassByteArray:
    case soClassLargePositiveInteger: case soClassLargeNegativeInteger:
      return isClassOf(value, 0, formatBytes) ? nullptr : "a byte class of the machine is not a byte class";
    case soClassArray:
      return isClassOf(value, 0, formatIndexable) ? nullptr : "the Array class is not an Array class";
    case soClassBitmap: case soClassFloat:
      return isClassOf(value, 0, formatWords) ? nullptr : "a word class of the machine is not a word class";
    case soClassMethodContext: case soClassBlockContext: {
      usqInt compact = index == soClassMethodContext ? methodContextCompactIndex : blockContextCompactIndex;
      if (!isClassOf(value, ctxTempFrameStart, formatFixedIndexable) || compactIndexOfHeader(specOf(value)) != compact)
        return "a context class does not make contexts";
      return nullptr;
    }
    case soClassPoint:
      return isClassOf(value, pointY + 1) && fixedBytesOfSpec(specOf(value)) <= maxShortBytes
                 ? nullptr : "the Point class is not a class of points";
    case soClassMessage:
      return isClassOf(value, msgArguments + 1) ? nullptr : "the Message class is not a class of messages";
    case soClassSemaphore:
      return isClassOf(value, semaExcessSignals + 1) ? nullptr : "the Semaphore class is not a class of semaphores";
    case soClassCharacter:
      return isClassOf(value, 1) ? nullptr : "the Character class is not a class of characters";
    case soSpecialSelectors:
      return isPointerObjectOf(value, 64) ? nullptr : "the special selectors are not an Array of 64";
    case soCharacterTable:
      return isPointerObjectOf(value, 256) ? nullptr : "the Character table is not an Array of 256";
    case soCompactClasses: {
      if (!isPointerObject(value)) return "the compact classes are not an Array";
      for (usqInt i = 0, n = slotCount(value); i < n; i++) {
        oop element = fetchPointer(i, value);
        if (element != nilObj && !isClassShaped(element)) return "a compact class is not a class";
      }
      return nullptr;
    }
    case soExternalObjectsArray:
      return value == nilObj || isPointerObject(value) ? nullptr : "the external objects are not an Array";
    case soTheLowSpaceSemaphore: case soTheTimerSemaphore: case soTheInterruptSemaphore:
    case soTheFinalizationSemaphore: {
      if (value == nilObj) return nullptr;
      oop semaphoreClass = specialObjectAt(soClassSemaphore);
      return isHeapPointer(value) && classOfHeapObject(value) == semaphoreClass ? nullptr
                                                                                 : "a semaphore slot holds no Semaphore";
    }
    default:
      return nullptr;
  }
}

const char* imageObjectsProblem(void) {
  std::memset(seenClasses, 0, sizeof seenClasses);
  // nil first: the compact classes and the method dictionaries are compared against it.
  for (sqInt index = 0; index < static_cast<sqInt>(fmt::specialObjectsCount); index++)
    if (const char* problem = specialObjectProblem(index, specialObjectAt(index))) return problem;
  for (oop object = firstLiveObject(); object != 0; object = nextLiveObjectAfter(object))
    if (const char* problem = objectProblem(object, longAt(object))) return problem;
  return nullptr;
}

// The same per-object checks over the objects from `first` up to `end`, for objects that arrive
// after start-up (an image segment's): their chunks must already be known to tile the range and
// every class and compact index to name a class-shaped object.
const char* objectsProblemBetween(oop first, usqInt end) {
  std::memset(seenClasses, 0, sizeof seenClasses);
  for (oop object = first; object < end; object = chunkAfter(object))
    if (const char* problem = objectProblem(object, longAt(object))) return problem;
  return nullptr;
}

}  // extern "C"
