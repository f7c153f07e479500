// Consistency checks of objects and of the heap. The verify functions end the process through
// vmFatalError with a fixed message for each fault; the "problem" and "looks valid" functions
// answer instead and never end the process, so that code reading an image it does not trust (the
// image reader, the segment loader, the stack printer after a crash) can use the same tests.
// None of them allocates.
#pragma once
#include "objectMemory.h"

extern "C" {

// ---- answering, never fatal ----------------------------------------------------------------------
// The message verifyOop would end the process with, or null when the oop passes (SmallIntegers pass).
const char* oopProblem(oop object);
// The message verifyClassOf would end the process with, or null.
const char* classOfProblem(oop object);
// 1 when the object lies inside the heap, word-aligned, with header words and body before
// objectsEnd and is no free chunk; 0 otherwise (and for SmallIntegers).
sqInt objectLooksValid(oop object);
// The class of an object that passed objectLooksValid, read without trusting the compact classes
// Array or the class word: 0 when either cannot be read inside the heap.
oop classOfObjectChecked(oop object);
// 1 when the object looks like a class of itself: a SmallInteger, or an object in the heap whose
// class is a pointer object of more than 2 slots with the same format bits; else 0.
sqInt classLooksValid(oop object);
// 1 when the object is a method or block context inside the heap, whole, with its fixed slots.
sqInt contextLooksValid(oop object);
// Field index of a pointer object that passed objectLooksValid, or 0 when it has no such field.
oop fetchPointerChecked(usqInt index, oop object);

// The first thing wrong with the heap from chunk address `from` to objectsEnd (headers, sizes,
// classes, every pointer inside the heap; the root table), or null when nothing is: the check the
// collector's stress switch runs after every collection.
const char* gcHeapProblem(usqInt from);
void gcCheckHeapOrDie(usqInt from);  // vmFatalError with that problem

// ---- fatal ----------------------------------------------------------------------------------------
void verifyOop(oop object);
void verifyClassOf(oop object);
// The object, its class and, for pointer objects, every field that is an object and its class.
void verifyObjectSlots(oop object);
// Every chunk: a free chunk other than the last one, or a marked object, is fatal.
void validateHeap(void);
// 1 when an old object without its root bit holds a young object (a missed write barrier), else 0.
sqInt checkYoungPointers(void);
// The word at address, fatal unless all four bytes lie between memoryStart and memoryLimit.
usqInt boundedHeapWordAt(usqInt address);
[[noreturn]] void fatalCannotHappen(void);

}  // extern "C"
