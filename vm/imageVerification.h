// The verification pass over a heap just read from an image file: what the interpreter later
// trusts without checks (every class is class-shaped, every object fits its class, the special
// objects have the kinds the machine needs, method dictionaries have the shape lookup reads,
// method headers fit their frames) is checked once, before anything runs.
#pragma once
#include "contexts.h"
#include "objectMemory.h"

extern "C" {

// The first problem found, as the reason of "image file is corrupt: <reason>"; null when sound.
// Runs after relocation and needs nilObj and specialObjectsOop set.
const char* imageObjectsProblem(void);

// The same verdict for a heap being read, without a second walk over it: the reader's walk tallies
// every object it relocates (tallyLoadedObject: the kind of its class and format, the fewest slots
// of that kind, and the objects whose contents the pass reads), and loadedObjectsProblem then
// checks each kind once and those objects. It finds a fault exactly when imageObjectsProblem would
// and then answers imageObjectsProblem's reason, so a damaged image names the same fault.
struct LoadedKind {
  usqInt classKey;  // the class oop, or 2 * compact index + 1 for a compact class (0: an empty entry)
  usqInt format;
  usqInt fewestSlots;
};
// The kinds tallied: a table of open addressing (a power of two of entries, at most half of them
// used), where a kind's first probe is nearly always its entry.
extern LoadedKind* loadedKindTable;
extern usqInt loadedKindMask;
inline usqInt loadedKindHash(usqInt classKey, usqInt format) { return (classKey >> 1) ^ (classKey >> 12) ^ (format << 4); }
LoadedKind* tallyLoadedKind(usqInt classKey, usqInt format);
void tallyObjectToCheck(oop object);
void startObjectTally(void);
void forgetObjectTally(void);
const char* loadedObjectsProblem(void);

// The checks of that pass over the objects from `first` (an oop) to the address `end`, whose chunks
// are known to tile the range and whose classes are known to be heap objects: null when sound.
const char* objectsProblemBetween(oop first, usqInt end);

// The first problem of a compiled method's bytecodes, walked as if its header were `headerValue`:
// literal, temporary and jump operands outside the method or its frame, literal variables that
// are not associations, a stack that underflows or outgrows the frame, bytes that run past the
// end, bytecodes that stop the machine. Null when sound.
const char* methodBytecodeProblem(oop method, usqInt headerValue);

// 1 + the highest receiver variable a sound method uses (0 for none); -1 when it is not sound.
sqInt receiverFieldsUsedBy(oop method);

// Whether the instances of a class have every receiver variable a method (found for them by a
// lookup, with that primitive index) reads or writes, its quick slot load included.
bool methodFitsInstancesOf(oop method, sqInt primitiveIndex, oop classOop);

// Whether a sound method reads or writes literal `index` as a literal variable (false for an
// unsound one: it never runs).
bool methodUsesLiteralAsVariable(oop method, usqInt index);

// Whether a sound method may run on from 1-based pc with the stack at `depth` in a frame of
// `frameSlots`: pc starts an instruction its code reaches, and the stack can neither outgrow the
// frame nor run below the depth the code expects there by more than the value a return pushes.
bool methodRunsFrom(oop method, sqInt pc, sqInt depth, sqInt frameSlots);

// Whether a context the machine may enter (a return into it, a process switch, a block's
// evaluation) holds a pc, stack and receiver its method can run with; null when it does or when
// it cannot be entered at all.
const char* contextResumeProblem(oop context);

// A pointer object of at least three slots whose slot 2 is a SmallInteger instanceSpecification
// naming a usable format, whose superclass is nil or an object and whose method dictionary is
// nil or a pointer object with a pointer object for its methods.
bool isClassShaped(oop classOop);

// A class whose instanceSpecification names no compact index, or the one it stands at in the
// compact classes.
bool compactIndexIsOwn(oop classOop);

// Special object `index` may hold `value`: the kind each element the machine reads must have.
// Null when it may, else the reason.
const char* specialObjectProblem(sqInt index, oop value);

}  // extern "C"

// Called for every object of a heap being read, once its class word is relocated: kept inline and
// small: the kind's entry is looked up in line, the rest out of line. The objects whose
// contents the pass reads are contexts, methods and classes; a class is not known as one before
// its class is, so every pointer object shaped like one (a SmallInteger in slot 2, no
// SmallInteger in slot 0) is noted.
inline void tallyLoadedObject(oop object, usqInt header, usqInt classKey) {
  usqInt format = fmt::formatOfHeader(header);
  usqInt slots = (byteSizeOfHeader(object, header) - 4) >> 2;
  LoadedKind* kind = &loadedKindTable[loadedKindHash(classKey, format) & loadedKindMask];
  if (kind->classKey != classKey || kind->format != format) kind = tallyLoadedKind(classKey, format);
  if (slots < kind->fewestSlots) kind->fewestSlots = slots;
  if (format >= fmt::formatMethod ||
      (format <= fmt::formatFixedIndexable &&
       (isContextHeader(header) ||
        (slots > fmt::classInstSpec && isIntegerObject(longAt(object + 4 + 4 * fmt::classInstSpec)) &&
         !isIntegerObject(longAt(object + 4 + 4 * fmt::classSuperclass))))))
    tallyObjectToCheck(object);
}

