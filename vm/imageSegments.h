// Image segments: the objects only an Array of roots reaches, copied out of the heap into one word
// array in the heap's own object format with relocatable references (primitive 98), and turned
// back into live objects in place (primitive 99). A segment records the byte order of the machine
// that wrote it; one of the other order loads after a swap.
#pragma once
#include "objectMemory.h"

extern "C" {

// Reference fields of a stored segment hold a SmallInteger, the byte offset of a copied object's
// oop from the segment's oop, or this tag | 4 x the 1-based index of an out-pointers slot.
constexpr usqInt segmentOutPointerTag = 0x80000000u;

// 6502 in the low 16 bits, the high byte of the first data word of the does-not-understand
// selector above: the same symbol reads differently in the two byte orders.
usqInt segmentVersionWord(void);

// Copy object's whole chunk into the segment behind the word at lastWritten (an address), unless
// it would pass limit; clear the copy's mark and root bits, save the object's oop and base header
// in the two save slots (addresses) and make its heap header say where the copy went (the copy's
// offset, header type 2). Answers the address of the new last word, or 0 (and fails the
// primitive) when the object does not fit.
usqInt copyIntoSegmentBuffer(oop object, oop segment, usqInt lastWritten, usqInt limit, usqInt oopSaveSlot,
                             usqInt headerSaveSlot);
// Give the saved base headers back to the copied objects (oop save slots from oopSaves to
// lastOopSave, headers from headerSaves) and to the out-pointer objects (slots from firstOut to
// lastOut, headers from outHeaderSaves), then clear the mark bit of every object in the heap.
// An empty range has its last slot 4 bytes below its first.
void restoreSegmentHeaders(usqInt oopSaves, usqInt lastOopSave, usqInt headerSaves, usqInt firstOut, usqInt lastOut,
                           usqInt outHeaderSaves);

// The work of primitive 98 (1 on success, 0 with the heap as it was) and of 99 (the roots Array,
// or 0); neither allocates nor collects.
sqInt storeImageSegment(oop roots, oop segment, oop outPointers);
oop loadImageSegment(oop segment, oop outPointers);

void primitiveStoreSegment(void);  // 98: roots, segment, out-pointers; answers the receiver
void primitiveLoadSegment(void);   // 99: segment, out-pointers; answers the roots Array

}  // extern "C"
