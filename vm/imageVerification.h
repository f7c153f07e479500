// The verification pass over a heap just read from an image file: what the interpreter later
// trusts without checks (every class is class-shaped, every object fits its class, the special
// objects have the kinds the machine needs, method dictionaries have the shape lookup reads,
// method headers fit their frames) is checked once, before anything runs.
#pragma once
#include "objectMemory.h"

extern "C" {

// The first problem found, as the reason of "image file is corrupt: <reason>"; null when sound.
// Runs after relocation and needs nilObj and specialObjectsOop set.
const char* imageObjectsProblem(void);

// The checks of that pass over the objects from `first` (an oop) to the address `end`, whose chunks
// are known to tile the range and whose classes are known to be heap objects: null when sound.
const char* objectsProblemBetween(oop first, usqInt end);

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
