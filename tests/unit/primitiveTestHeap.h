// A tiny heap for calling primitives from C++: nil, true, false, the classes the primitives look
// at, a special-objects array, and a large method context whose stack the primitives work on.
// Objects are made with the machine's own allocator.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>
#include "primitives.h"
#include "testWorld.h"

namespace primtest {

struct TestClasses {
  oop metaclass, object, undefinedObject, trueClass, falseClass, smallInteger;
  oop largePositive, largeNegative, floatClass, character, point, message, association;
  oop array, byteArray, string, symbol, bitmap, wordArray, compiledMethod, methodDictionary;
  oop methodContext, blockContext, semaphore;
  oop eventual[3];
};
extern TestClasses classes;

// A fresh heap for every test (the previous one is thrown away).
void buildTestHeap();
void discardTestHeap();

using testworld::makeClass;
oop instantiate(oop classOop, usqInt indexableSize = 0);
oop makeArray(std::initializer_list<oop> elements);
oop makeBytes(oop classOop, const std::vector<uint8_t>& bytes);
using testworld::makeString;
oop makeWords(const std::vector<uint32_t>& words);
// kind 'P' LargePositiveInteger, 'N' LargeNegativeInteger; magnitude least significant byte first.
oop makeLargeInteger(char kind, uint64_t magnitude, usqInt byteCount);
oop makeFloat(double value);
double floatOf(oop value);
bool isFloat(oop value);
oop characterOf(uint32_t value);
inline oop si(sqInt value) { return fmt::boxSmallInt(value); }

// The stack: `stackBase` is the receiver's slot of the next call.
extern oop stackContext;
struct Outcome {
  bool succeeded;
  oop answer;  // the object left where the receiver stood (0 after a failure)
};
// Calls a primitive the way the interpreter does and checks the protocol: on success exactly one
// answer replaces receiver and arguments, on failure every stack item is where it was; the slots
// under the receiver are never touched.
Outcome callPrimitive(PrimitiveFunction primitive, oop receiver, std::initializer_list<oop> arguments);
Outcome callPrimitiveWithCount(PrimitiveFunction primitive, sqInt count, oop receiver,
                               std::initializer_list<oop> arguments);

}  // namespace primtest
