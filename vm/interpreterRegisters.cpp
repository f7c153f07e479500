// The interpreter's process-wide registers. Kept apart from the loop so that the object memory,
// the collector and the primitives can be linked and tested before or without the loop.
#include "primitives.h"

usqInt instructionPointer, stackPointer;
oop activeContext, homeContext, method, receiver;
oop currentSelector, lookupClass, receiverClass, foundMethod, foundInClass;
sqInt argumentCount, currentPrimitive;
PrimitiveFunction primitiveFunction;
sqInt recyclableContextCount;

std::atomic<sqInt> pollCountdown{0};
sqInt pollCountdownReset = 1000, pollIntervalMs = 1, lastPollTick;

sqInt primitiveSuccess = 1;
