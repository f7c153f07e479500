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
#include <vector>
#include "bytecodeSet.h"
#include "contexts.h"
#include "sends.h"

namespace {

// Classes already found sound in this pass, by oop (direct-mapped; a miss only costs a recheck).
constexpr usqInt seenClassEntries = 4096;
oop seenClasses[seenClassEntries];

// Methods already walked in this pass with the receiver fields they use (direct-mapped like the
// classes: a miss only costs a second walk).
constexpr usqInt walkedMethodEntries = 4096;
struct WalkedMethod { oop method; sqInt receiverFields; };
WalkedMethod walkedMethods[walkedMethodEntries];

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

// ---- bytecodes ----------------------------------------------------------------------------------
//
// The interpreter takes every operand as given: a literal index is read as a slot of the method,
// a literal variable as an association, a temporary as a slot of the home context, a receiver
// variable as a slot of the receiver, a jump lands where it says, and pushes go on up the frame.
// So every method is walked once here along every path its bytecodes can take (a block body from
// the block creation that starts it), each instruction decoded by the one table of the bytecode
// set and its operands and stack effect checked. The walk also learns the stack depth at each
// instruction start, which is what a context resumed at a pc must agree with.

struct MethodWalk {
  oop method = 0;          // the method walked last (0: none), whose facts are below
  usqInt header = 0;
  std::vector<int16_t> depth;  // at each reachable instruction start, else -1
  std::vector<int32_t> from;   // the instruction falling through to it (-1 none, -2 several)
  std::vector<uint8_t> jumpedTo;
  std::vector<uint32_t> pending;
  sqInt maxDepth = 0;
  sqInt receiverFields = 0;    // 1 + the highest receiver variable used
  const char* problem = nullptr;
};
MethodWalk walk;
bool verifyingImage = false;

const uint8_t* bytecodesOf(oop m, usqInt header) {
  return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(m + 4 + (fmt::literalCountOfMethodHeader(header) + 1) * 4));
}
usqInt bytecodeCountOf(oop m, usqInt header) {
  usqInt first = (fmt::literalCountOfMethodHeader(header) + 1) * 4;
  usqInt total = slotOrByteCount(m);
  return total > first ? total - first : 0;
}

// The argument count a block creation at pc was given: the constant pushed by the instruction
// that alone leads to it; -1 when it is not such a constant.
sqInt blockArgumentCount(oop m, const uint8_t* bytes, usqInt size, usqInt pc, usqInt literals) {
  if (walk.jumpedTo[pc] || walk.from[pc] < 0) return -1;
  bytecodes::Instruction push{};
  bytecodes::decodeInstruction(bytes, size, static_cast<size_t>(walk.from[pc]), push);
  if (push.action != bytecodes::Action::push) return -1;
  if (push.operand == bytecodes::Operand::constant) return push.index >= 5 ? push.index - 5 : -1;  // 0, 1, 2
  if (push.operand != bytecodes::Operand::literal || push.index >= literals) return -1;
  oop value = fetchPointer(push.index + 1, m);
  return isIntegerObject(value) && fmt::unboxSmallInt(value) >= 0 ? fmt::unboxSmallInt(value) : -1;
}

// Record that the instruction at pc starts with the stack at `depth`.
const char* reach(usqInt pc, usqInt size, sqInt depth, sqInt from) {
  if (pc >= size) return from == -1 ? "a jump outside its method's bytecodes" : "a method's bytecodes run past its end";
  if (from >= 0) walk.from[pc] = walk.from[pc] == -1 ? from : -2;
  else walk.jumpedTo[pc] = 1;
  if (walk.depth[pc] == depth) return nullptr;
  if (walk.depth[pc] != -1) return "paths through a method meet with different stack depths";
  walk.depth[pc] = static_cast<int16_t>(depth);
  walk.pending.push_back(static_cast<uint32_t>(pc));
  return nullptr;
}

// Walk method m as if its header were `header`; the facts stay in `walk` until the next walk.
const char* walkMethod(oop m, usqInt header) {
  using namespace bytecodes;
  // Reused only while the image is verified: later, a collection may move another method to the
  // same address, and a byte store may change the method in place.
  if (verifyingImage && walk.method == m && walk.header == header) return walk.problem;
  walk.method = m;
  walk.header = header;
  walk.maxDepth = 0;
  walk.receiverFields = 0;
  const uint8_t* bytes = bytecodesOf(m, header);
  usqInt size = bytecodeCountOf(m, header);
  usqInt literals = fmt::literalCountOfMethodHeader(header);
  sqInt frame = static_cast<sqInt>(frameSlotsForHeader(header));
  walk.depth.assign(size, -1);
  walk.from.assign(size, -1);
  walk.jumpedTo.assign(size, 0);
  walk.pending.clear();
  std::vector<uint32_t> blockCreations;
  auto fail = [](const char* problem) { return walk.problem = problem; };
  if ((literals + 1) * 4 > slotOrByteCount(m)) return fail("a compiled method whose literals do not fit it");
  if (!methodHeaderFitsFrame(header)) return fail("a compiled method whose temporaries do not fit its context");
  if (size == 0) return fail("a compiled method without bytecodes");
  walk.depth[0] = static_cast<int16_t>(fmt::tempCountOfMethodHeader(header));
  walk.maxDepth = walk.depth[0];
  walk.pending.push_back(0);
  for (usqInt next = 0;;) {
    while (!walk.pending.empty()) {
      usqInt pc = walk.pending.back();
      walk.pending.pop_back();
      sqInt d = walk.depth[pc];
      Instruction in{};
      if (!decodeInstruction(bytes, size, pc, in)) return fail("a method's bytecodes run past its end");
      switch (in.operand) {
        case Operand::temporary:
          if (static_cast<sqInt>(in.index) >= frame) return fail("a bytecode names a temporary outside its context");
          break;
        case Operand::literal:
          if (in.index >= literals) return fail("a bytecode names a literal the method does not have");
          break;
        case Operand::literalVariable: {
          if (in.index >= literals) return fail("a bytecode names a literal the method does not have");
          oop association = fetchPointer(in.index + 1, m);
          if (!isPointerObject(association) || slotCount(association) <= fmt::assocValue)
            return fail("a literal variable is not an association");
          break;
        }
        case Operand::receiverVariable:
          if (static_cast<sqInt>(in.index) >= walk.receiverFields) walk.receiverFields = static_cast<sqInt>(in.index) + 1;
          break;
        default:
          break;
      }
      if (in.action == Action::fatal) return fail("a method holds a bytecode that stops the machine");
      sqInt pops = static_cast<sqInt>(stackPops(in)), after = d - pops + static_cast<sqInt>(stackPushes(in));
      if (d < pops) return fail("a bytecode takes more from the stack than it holds");
      if (after > frame) return fail("a method's stack outgrows its context");
      if (after > walk.maxDepth) walk.maxDepth = after;
      if (in.special == blockCopyBytecode - firstSpecialSelectorBytecode && blockBodyStart(bytes, size, pc) != 0)
        blockCreations.push_back(static_cast<uint32_t>(pc));
      if (in.action == Action::jump || in.action == Action::jumpIfTrue || in.action == Action::jumpIfFalse) {
        sqInt target = static_cast<sqInt>(pc + in.length) + in.jump;
        if (target < 0) return fail("a jump outside its method's bytecodes");
        if (const char* problem = reach(static_cast<usqInt>(target), size, after, -1)) return fail(problem);
      }
      if (fallsThrough(in))
        if (const char* problem = reach(pc + in.length, size, after, static_cast<sqInt>(pc))) return fail(problem);
    }
    // Block bodies once the code around them is known, so that what leads to each creation is.
    // A creation whose "body" the other code runs through is a plain send of blockCopy: that
    // happens to precede a jump (the machine then makes no block there: see primitive 80).
    if (next == blockCreations.size()) break;
    usqInt pc = blockCreations[next++];
    usqInt start = blockBodyStart(bytes, size, pc);
    sqInt arguments = blockArgumentCount(m, bytes, size, pc, literals);
    if (start < size && walk.depth[start] >= 0 && walk.depth[start] != arguments) continue;
    if (arguments < 0 || arguments > frame) return fail("a block whose argument count is not a constant");
    if (const char* problem = reach(start, size, arguments, -1)) return fail(problem);
  }
  return walk.problem = nullptr;
}

// Pointer fields an object offers the receiver variables of a method (none for a SmallInteger
// or a non-pointer object).
sqInt receiverFieldsOf(oop object) {
  if (isIntegerObject(object) || !isPointersObject(object)) return 0;
  return static_cast<sqInt>(slotCount(object));
}
// The receiver variables the instances of a class offer its methods.
sqInt instanceFieldsOfClass(oop classOop) {
  if (classOop == specialObjectAt(fmt::soClassSmallInteger)) return 0;
  usqInt spec = specOf(classOop);
  return fmt::isPointerFormat(specFormat(spec)) ? static_cast<sqInt>(fmt::fixedSlotsOfSpec(spec)) : 0;
}

// A method walked once in this pass: the receiver fields it uses, or -1 with the problem.
sqInt receiverFieldsOfWalked(oop m, const char*& problem) {
  WalkedMethod& entry = walkedMethods[(m >> 2) & (walkedMethodEntries - 1)];
  problem = nullptr;
  if (entry.method == m) return entry.receiverFields;
  if ((problem = walkMethod(m, methodHeaderOf(m)))) return -1;
  entry = {m, walk.receiverFields};
  return walk.receiverFields;
}

// Every method in a class's dictionary uses only receiver variables its instances have.
const char* classMethodsProblem(oop classOop) {
  oop dictionary = fetchPointer(fmt::classMethodDict, classOop);
  if (dictionary == nilObj || slotCount(dictionary) <= fmt::mdFirstKey) return nullptr;
  oop methods = fetchPointer(fmt::mdValues, dictionary);
  sqInt fields = instanceFieldsOfClass(classOop);
  for (usqInt i = 0, n = slotCount(methods); i < n; i++) {
    oop m = fetchPointer(i, methods);
    if (!isHeapPointer(m) || !isCompiledMethod(m) || methodProblem(m) != nullptr) continue;  // met by the object walk
    const char* problem;
    sqInt used = receiverFieldsOfWalked(m, problem);
    if (problem) return problem;
    if (used > fields) return "a bytecode names a receiver variable its class does not have";
  }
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
  // Instances run their superclasses' methods too, so they offer at least the fields those use.
  oop superclass = fetchPointer(fmt::classSuperclass, classOop);
  if (superclass != nilObj && isClassShaped(superclass) && instanceFieldsOfClass(classOop) < instanceFieldsOfClass(superclass))
    return "a class has fewer fields than its superclass";
  return classMethodsProblem(classOop);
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

// Metaclass, found from nil's class's class (0 before the pass starts), and the compact classes.
oop metaclassClass = 0;
oop compactClasses = 0;

// A class or a metaclass, given its class: a metaclass is an instance of Metaclass, a class the
// instance of a metaclass. (Classes without instances are met only this way.)
oop lastClass = 0;  // the last class asked about, and the answer (objects of one class lie together)
bool lastIsMetaclass = false;
bool isClassObject(oop object, oop classOop) {
  if (classOop != lastClass) {
    lastClass = classOop;
    lastIsMetaclass = classOop == metaclassClass || classOfHeapObject(classOop) == metaclassClass;
  }
  return lastIsMetaclass && isClassShaped(object);
}

// Pairs of class and format already found sound in this pass, with the class's fixed fields
// (direct-mapped; a miss only costs a recheck): an object of such a pair needs only the checks of
// its own size and contents.
struct SoundKind { oop classOop; usqInt format, fixedSlots; };
constexpr usqInt soundKindEntries = 256;
SoundKind soundKinds[soundKindEntries];
inline SoundKind& soundKindEntry(oop classOop, usqInt format) {
  return soundKinds[((classOop >> 2) ^ format) & (soundKindEntries - 1)];
}

// What an object's class and format alone decide.
__attribute__((noinline)) const char* kindProblem(oop classOop, usqInt format) {
  if (!classSeen(classOop))
    if (const char* problem = classChainProblem(classOop)) return problem;
  usqInt spec = specOf(classOop);
  if (!formatFitsClass(format, specFormat(spec))) return "an object's format does not fit its class";
  soundKindEntry(classOop, format) = {classOop, format, fmt::fixedSlotsOfSpec(spec)};
  return nullptr;
}

// The contents of the objects the machine reads beyond their slots: contexts, classes, methods.
__attribute__((noinline)) const char* contentsProblem(oop object, usqInt header, oop classOop) {
  usqInt format = fmt::formatOfHeader(header);
  if (isContextHeader(header)) {
    if (contextFrameSlots(object) < 0) return "a context smaller than its fixed fields";
    if (const char* problem = contextResumeProblem(object)) return problem;
  }
  if (format <= fmt::formatFixedIndexable && isClassObject(object, classOop) && !classSeen(object))
    if (const char* problem = classChainProblem(object)) return problem;
  if (fmt::isMethodFormat(format)) {
    if (const char* problem = methodProblem(object)) return problem;
    const char* problem;
    receiverFieldsOfWalked(object, problem);
    return problem;
  }
  return nullptr;
}

// Called for every object of the heap, so kept small: the rest is in the two functions above.
inline const char* objectProblem(oop object, usqInt header) {
  usqInt format = fmt::formatOfHeader(header);
  usqInt compact = fmt::compactIndexOfHeader(header);
  oop classOop;
  if (compact != 0) {
    classOop = fetchPointer(compact - 1, compactClasses);
    if (classOop == nilObj) return "an object names an empty compact class";
  } else {
    classOop = longAt(object - 4) & ~fmt::typeMask;
  }
  SoundKind& kind = soundKindEntry(classOop, format);
  if (kind.classOop != classOop || kind.format != format)
    if (const char* problem = kindProblem(classOop, format)) return problem;
  if (fmt::isPointerFormat(format) && (byteSizeOfHeader(object, header) - 4) >> 2 < kind.fixedSlots)
    return "an object has fewer slots than its class's fixed fields";
  if (isContextHeader(header) || fmt::isMethodFormat(format) ||
      (format <= fmt::formatFixedIndexable && isClassObject(object, classOop)))
    return contentsProblem(object, header, classOop);
  return nullptr;
}

// Before a walk of objectProblem: what it reads of the special objects.
void startObjectChecks() {
  metaclassClass = classOfHeapObject(classOfHeapObject(classOfHeapObject(nilObj)));
  compactClasses = specialObjectAt(fmt::soCompactClasses);
  lastClass = 0;
  for (SoundKind& kind : soundKinds) kind = {1, 0, 0};  // no class oop is odd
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

// What the reader's walk tallied: each kind once, in a table whose empty entries have a format no
// object has; the objects to check whole.
constexpr usqInt noFormat = 16;
constexpr LoadedKind noLoadedKind = {0, noFormat, 0};
std::vector<LoadedKind> loadedKinds;
usqInt loadedKindCount = 0;
std::vector<oop> objectsToCheck;

void placeLoadedKinds(usqInt entries) {
  std::vector<LoadedKind> old;
  old.swap(loadedKinds);
  loadedKinds.assign(entries, noLoadedKind);
  loadedKindTable = loadedKinds.data();
  loadedKindMask = entries - 1;
  for (const LoadedKind& kind : old) {
    if (kind.format == noFormat) continue;
    usqInt i = loadedKindHash(kind.classKey, kind.format) & loadedKindMask;
    while (loadedKinds[i].format != noFormat) i = (i + 1) & loadedKindMask;
    loadedKinds[i] = kind;
  }
}

}  // namespace

// Before any tally, a table of one entry that matches nothing.
static LoadedKind noKindYet[1] = {noLoadedKind};
LoadedKind* loadedKindTable = noKindYet;
usqInt loadedKindMask = 0;

// Out of line: met once per kind, and when a kind's first probe finds another.
__attribute__((noinline)) LoadedKind* tallyLoadedKind(usqInt classKey, usqInt format) {
  if (2 * (loadedKindCount + 1) > loadedKinds.size()) placeLoadedKinds(loadedKinds.empty() ? 1024 : 2 * loadedKinds.size());
  usqInt i = loadedKindHash(classKey, format) & loadedKindMask;
  for (; loadedKinds[i].format != noFormat; i = (i + 1) & loadedKindMask)
    if (loadedKinds[i].classKey == classKey && loadedKinds[i].format == format) return &loadedKinds[i];
  loadedKinds[i] = {classKey, format, ~0u};
  loadedKindCount += 1;
  return &loadedKinds[i];
}

__attribute__((noinline)) void tallyObjectToCheck(oop object) { objectsToCheck.push_back(object); }

void startObjectTally(void) {
  forgetObjectTally();
  placeLoadedKinds(1024);
}

void forgetObjectTally(void) {
  loadedKinds.clear();
  loadedKinds.shrink_to_fit();
  loadedKindTable = noKindYet;
  loadedKindMask = 0;
  loadedKindCount = 0;
  objectsToCheck.clear();
  objectsToCheck.shrink_to_fit();
}

namespace {

const char* specialObjectsProblem() {
  for (sqInt index = 0; index < static_cast<sqInt>(fmt::specialObjectsCount); index++)
    if (const char* problem = specialObjectProblem(index, specialObjectAt(index))) return problem;
  return nullptr;
}

// objectProblem asked of every object, by its kind and of the objects tallied to check: the
// objects of one kind differ only in their size, and only the smallest can lack fixed fields.
const char* loadedObjectsProblemOnce() {
  if (const char* problem = specialObjectsProblem()) return problem;
  startObjectChecks();
  for (const LoadedKind& tallied : loadedKinds) {
    if (tallied.format == noFormat) continue;
    oop classOop = tallied.classKey;
    if (classOop & 1) {
      classOop = fetchPointer((tallied.classKey >> 1) - 1, compactClasses);
      if (classOop == nilObj) return "an object names an empty compact class";
    }
    SoundKind& kind = soundKindEntry(classOop, tallied.format);
    if (kind.classOop != classOop || kind.format != tallied.format)
      if (const char* problem = kindProblem(classOop, tallied.format)) return problem;
    if (fmt::isPointerFormat(tallied.format) && tallied.fewestSlots < kind.fixedSlots)
      return "an object has fewer slots than its class's fixed fields";
  }
  for (oop object : objectsToCheck)
    if (const char* problem = objectProblem(object, longAt(object))) return problem;
  return nullptr;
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

// The walk itself: the special objects first (nil among them: the compact classes and the method
// dictionaries are compared against it), then every object.
static const char* imageObjectsProblemOnce(void) {
  if (const char* problem = specialObjectsProblem()) return problem;
  startObjectChecks();
  // The chunks are known to tile the heap: walked here without a call per object.
  for (usqInt address = memoryStart; address < objectsEnd;) {
    usqInt word = longAt(address);
    usqInt type = word & fmt::typeMask;
    if (type == fmt::headerTypeFree) {
      address += word & ~fmt::typeMask;
      continue;
    }
    oop object = address + headerExtraBytes[type];
    usqInt header = longAt(object);
    if (const char* problem = objectProblem(object, header)) return problem;
    address = object + byteSizeOfHeader(object, header);
  }
  return nullptr;
}

// The same per-object checks over the objects from `first` up to `end`, for objects that arrive
// after start-up (an image segment's): their chunks must already be known to tile the range and
// every class and compact index to name a class-shaped object.
const char* objectsProblemBetween(oop first, usqInt end) {
  std::memset(seenClasses, 0, sizeof seenClasses);
  std::memset(walkedMethods, 0, sizeof walkedMethods);
  startObjectChecks();
  verifyingImage = true;
  const char* problem = nullptr;
  for (oop object = first; object < end && !problem; object = chunkAfter(object))
    problem = objectProblem(object, longAt(object));
  verifyingImage = false;
  walk.method = 0;
  return problem;
}

// One verification pass, with the memos it may reuse only while it runs.
static const char* verificationPass(const char* (*pass)(void)) {
  std::memset(seenClasses, 0, sizeof seenClasses);
  std::memset(walkedMethods, 0, sizeof walkedMethods);
  verifyingImage = true;
  const char* problem = pass();
  verifyingImage = false;
  walk.method = 0;
  return problem;
}

const char* imageObjectsProblem(void) { return verificationPass(imageObjectsProblemOnce); }

const char* loadedObjectsProblem(void) {
  const char* problem = verificationPass(loadedObjectsProblemOnce);
  forgetObjectTally();
  return problem ? imageObjectsProblem() : nullptr;
}

const char* methodBytecodeProblem(oop m, usqInt headerValue) { return walkMethod(m, headerValue); }

sqInt receiverFieldsUsedBy(oop m) { return walkMethod(m, methodHeaderOf(m)) ? -1 : walk.receiverFields; }

bool methodFitsInstancesOf(oop m, sqInt primitiveIndex, oop classOop) {
  sqInt fields = instanceFieldsOfClass(classOop);
  if (primitiveIndex >= firstQuickSlotLoad && primitiveIndex <= lastQuickPrimitive && primitiveIndex - firstQuickSlotLoad >= fields)
    return false;
  return receiverFieldsUsedBy(m) <= fields;  // -1, unsound, is not this check's to refuse
}

bool methodUsesLiteralAsVariable(oop m, usqInt index) {
  using namespace bytecodes;
  usqInt header = methodHeaderOf(m);
  if (walkMethod(m, header)) return false;
  const uint8_t* bytes = bytecodesOf(m, header);
  usqInt size = bytecodeCountOf(m, header);
  for (usqInt pc = 0; pc < size; pc++) {
    Instruction in{};
    if (walk.depth[pc] >= 0 && decodeInstruction(bytes, size, pc, in) && in.operand == Operand::literalVariable &&
        in.index == index)
      return true;
  }
  return false;
}

bool methodRunsFrom(oop m, sqInt pc, sqInt depth, sqInt frameSlots) {
  usqInt header = methodHeaderOf(m);
  if (walkMethod(m, header)) return false;
  sqInt i = pc - initialPCOfHeader(header);
  if (i < 0 || i >= static_cast<sqInt>(walk.depth.size()) || walk.depth[i] < 0) return false;
  sqInt extra = depth - walk.depth[i];
  return extra >= -1 && (extra > 0 ? extra : 0) + walk.maxDepth <= frameSlots;
}

const char* contextResumeProblem(oop context) {
  if (!contextIsEnterable(context, 0)) return nullptr;  // never entered: every entry refuses it
  oop home = homeOfContext(context);
  oop m = fetchPointer(fmt::ctxMethod, home);
  if (const char* problem = walkMethod(m, methodHeaderOf(m))) return problem;
  sqInt frame = contextFrameSlots(context);
  sqInt pc = fmt::unboxSmallInt(fetchPointer(fmt::ctxPC, context));
  sqInt depth = fmt::unboxSmallInt(fetchPointer(fmt::ctxStackPointer, context));
  if (isBlockContext(context)) {
    // A block's evaluation starts at its initial pc with its arguments on the stack.
    oop start = fetchPointer(fmt::ctxInitialPC, context);
    if (!isIntegerObject(start) || !methodRunsFrom(m, fmt::unboxSmallInt(start), fmt::unboxSmallInt(fetchPointer(fmt::ctxMethod, context)), frame))
      return "a block context's start does not fit its method";
    if (pc == fmt::unboxSmallInt(start) && depth == 0) return nullptr;  // not yet evaluated
  }
  if (!methodRunsFrom(m, pc, depth, frame)) return "a context's pc or stack does not fit its method";
  if (walk.receiverFields > receiverFieldsOf(fetchPointer(fmt::ctxReceiver, home)))
    return "a context's receiver lacks the fields its method uses";
  return nullptr;
}

}  // extern "C"
