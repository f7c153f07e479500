// Become and class change: exchanging or forwarding the identities of the elements of two Arrays,
// and giving an object another class in place.
#pragma once
#include "objectMemory.h"

extern "C" {

// 1 when done, 0 when refused with nothing changed: the arrays are not two Arrays (format 2) of
// one size holding only objects, an object would be forwarded twice, or there are too few
// forwarding blocks. Two-way exchanges the identities pair by pair (the identity hashes follow
// the objects when copyHash is set); one-way makes every reference to an element of array1 refer
// to the element of array2 at its index (which takes its hash when copyHash is set).
sqInt becomeElements(oop array1, oop array2, sqInt twoWay, sqInt copyHash);
// 1, or 0 when the forwarding area holds too few blocks or an object would be forwarded twice
// (then nothing is forwarded).
sqInt allotBecomeForwarders(oop array1, oop array2, sqInt twoWay);
sqInt slotsAreAllObjects(oop array1, oop array2);
sqInt allFieldsYoung(oop array1, oop array2);
sqInt becomeBothWays(oop array1, oop array2);  // proxy slot 74
// Make object an instance of classOop when the shapes agree; fails the primitive otherwise.
void adoptClass(oop object, oop classOop);

void primitiveBecomeOneWay(void);           // 72
void primitiveAdoptClassOf(void);           // 115
void primitiveBecomeTwoWay(void);           // 128
void primitiveBecomeOneWayCopyHash(void);   // 249
void primitiveChangeClassWithClass(void);   // named

}  // extern "C"
