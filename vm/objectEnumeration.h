// Walking the heap for the image: the first and next object, the first and next instance of a
// class, and whether an object's pointer fields hold a given value.
#pragma once
#include "objectMemory.h"

extern "C" {

oop firstAccessibleObject(void);  // fatal "heap is empty" when there is none

void primitiveFirstInstanceOf(void);    // 77
void primitiveNextInstanceOf(void);     // 78
void primitiveContainsPointerTo(void);  // 132
void primitiveFirstObject(void);        // 138
void primitiveNextObjectOf(void);       // 139

}  // extern "C"
