// The primitive table: primitive index -> function, built at compile time and never changed. It is
// read in one place, when a found method enters the method cache. One row per line; each part of
// the machine edits only the rows of its own primitives. Index 0 and every unused index fail.
//
// Also here: the operations every primitive uses to follow the protocol (fail, test for failure,
// read checked operands from the stack).
#include <array>
#include "become.h"
#include "displayInputPrimitives.h"
#include "gc.h"
#include "imageFile.h"
#include "imageSegments.h"
#include "primitives.h"
#include "moduleLoader.h"
#include "obsoletePrimitives.h"
#include "objectEnumeration.h"
#include "processes.h"
#include "systemPrimitives.h"

extern "C" {

// Fills every table entry that has no primitive, so an unused index needs no null test before the
// call. It only clears the flag and leaves the stack alone, as the protocol asks of a failing
// primitive.
void primitiveFailAlways(void) { primitiveSuccess = 0; }

// Answers the flag, not the condition: after an earlier failure failUnless(1) still answers 0.
// Nothing here sets the flag back to 1, so several checks can run in a row and one test at the end
// catches a failure in any of them.
sqInt failUnless(sqInt condition) {
  if (!condition) primitiveSuccess = 0;
  return primitiveSuccess;
}

// Reads the flag without resetting it, so the answer also covers failures recorded by earlier
// checks in the same primitive.
sqInt lastPrimitiveFailed(void) { return primitiveSuccess == 0; }

// For operands that must be heap objects: a SmallInteger has bit 0 set and is no address, so
// reading a header through it would touch unrelated memory. Only the tag is tested here; class and
// format remain for the caller to check.
oop stackObjectAt(sqInt depth) {
  oop value = stackValue(depth);
  if (isNonIntegerObject(value)) return value;
  primitiveSuccess = 0;
  // 0 has bit 0 clear and would itself pass isNonIntegerObject, so the caller must test
  // primitiveSuccess before using the answer as an address.
  return 0;
}

// The type check and the failure are those of smallIntValueChecked, so an answer of 0 is ambiguous
// here too.
sqInt stackSmallIntegerAt(sqInt depth) { return smallIntValueChecked(stackValue(depth)); }

// unboxFloat does the checking; 0.0 can be a real operand as well as the answer to a failure, so
// test primitiveSuccess before relying on it.
double stackFloatAt(sqInt depth) { return unboxFloat(stackValue(depth)); }

// The tag test comes before unboxing, because the bits of a heap address would otherwise turn into
// a meaningless number. On failure the answer is 0, which is also a valid SmallInteger: only
// primitiveSuccess tells the two apart.
sqInt smallIntValueChecked(oop value) {
  if (isIntegerObject(value)) return fmt::unboxSmallInt(value);
  primitiveSuccess = 0;
  return 0;
}

// Compares by identity with the two Boolean objects, so value must be a current oop, not one held
// across a collection that may have moved them.
sqInt truthValueOf(oop value) {
  if (value == trueObj) return 1;
  // nil, a SmallInteger or any other object fails instead of counting as false. Both false and a
  // failure answer 0.
  if (value != falseObj) primitiveSuccess = 0;
  return 0;
}

}  // extern "C"

namespace {

// One table entry as written in the source. Because each row carries its index, gaps in the
// numbering need no filler rows.
struct PrimitiveRow {
  sqInt index;
  PrimitiveFunction function;
};

// The core's own primitives, by index. Indices 264-519 all load a slot (one row stands for
// them); the old numbers of module primitives come from obsoletePrimitives.h; every other
// index fails.
constexpr PrimitiveRow corePrimitiveRows[] = {
  {1, primitiveIntegerAdd},
  {2, primitiveIntegerSubtract},
  {3, primitiveIntegerLess},
  {4, primitiveIntegerGreater},
  {5, primitiveIntegerLessOrEqual},
  {6, primitiveIntegerGreaterOrEqual},
  {7, primitiveIntegerEqual},
  {8, primitiveIntegerNotEqual},
  {9, primitiveIntegerMultiply},
  {10, primitiveIntegerExactDivide},
  {11, primitiveFlooredMod},
  {12, primitiveIntegerFloorDivide},
  {13, primitiveTruncatedQuotient},
  {14, primitiveIntegerAnd},
  {15, primitiveIntegerOr},
  {16, primitiveIntegerXor},
  {17, primitiveIntegerShift},
  {18, primitivePointFromCoordinates},
  {40, primitiveIntegerAsFloat},
  {41, primitiveFloatSum},
  {42, primitiveFloatDifference},
  {43, primitiveFloatBelow},
  {44, primitiveFloatAbove},
  {45, primitiveFloatNotAbove},
  {46, primitiveFloatNotLess},
  {47, primitiveFloatEquals},
  {48, primitiveFloatDiffers},
  {49, primitiveFloatProduct},
  {50, primitiveFloatQuotient},
  {51, primitiveFloatTruncate},
  {52, primitiveFloatFraction},
  {53, primitiveFloatExponent},
  {54, primitiveFloatScale2},
  {55, primitiveFloatSqrt},
  {56, primitiveFloatSine},
  {57, primitiveFloatArcTan},
  {58, primitiveFloatLn},
  {59, primitiveFloatExp},
  {60, primitiveIndexedAt},
  {61, primitiveIndexedAtPut},
  {62, primitiveObjectSize},
  {63, primitiveStringAt},
  {64, primitiveStringAtPut},
  {65, primitiveStreamNext},
  {66, primitiveStreamNextPut},
  {67, primitiveStreamAtEnd},
  {68, primitiveMethodLiteralAt},
  {69, primitiveMethodLiteralAtPut},
  {70, primitiveInstantiate},
  {71, primitiveInstantiateWithSize},
  {72, primitiveBecomeOneWay},
  {73, primitiveSlotAt},
  {74, primitiveSlotAtPut},
  {75, primitiveObjectHash},
  {76, primitiveSetStackPointer},
  {77, primitiveFirstInstanceOf},
  {78, primitiveNextInstanceOf},
  {79, primitiveNewCompiledMethod},
  {80, primitiveMakeBlockContext},
  {81, primitiveBlockValue},
  {82, primitiveBlockValueWithArray},
  {83, primitiveSendPerform},
  {84, primitivePerformWithArray},
  {85, primitiveSemaphoreSignal},
  {86, primitiveSemaphoreWait},
  {87, primitiveResumeProcess},
  {88, primitiveSuspendProcess},
  {89, primitiveFlushMethodCache},
  {90, primitiveMousePosition},
  {91, primitiveDepthSupported},
  {92, primitiveChangeDisplayMode},
  {93, primitiveSetInputSemaphore},
  {94, primitiveNextEvent},
  {95, primitiveInputWordObsolete},
  {97, primitiveSaveImage},
  {98, primitiveStoreSegment},
  {99, primitiveLoadSegment},
  {100, primitivePerformInSuperclass},
  {101, primitiveSetCursor},
  {102, primitiveSetDisplay},
  {103, primitiveScanTextRun},
  {105, primitiveReplaceRange},
  {106, primitiveDisplayExtent},
  {107, primitiveMouseButtonState},
  {108, primitiveNextKey},
  {109, primitivePeekKey},
  {110, primitiveIdentical},
  {111, primitiveClassOf},
  {112, primitiveFreeBytes},
  {113, primitiveQuitVM},
  {114, primitiveDebuggerExit},
  {115, primitiveAdoptClassOf},
  {116, primitiveFlushCacheOfMethod},
  {117, primitiveNamedExternalCall},
  {118, primitiveRunPrimitiveWithArgs},
  {119, primitiveFlushCacheOfSelector},
  {120, primitiveFFICalloutForwarder},
  {121, primitiveImageFileName},
  {122, primitiveNoOperation},
  {123, primitiveBlockValueAtomic},
  {124, primitiveSetLowSpaceSemaphore},
  {125, primitiveLowSpaceThreshold},
  {126, primitiveDeferUpdates},
  {127, primitiveShowDisplayArea},
  {128, primitiveBecomeTwoWay},
  {129, primitiveSpecialObjects},
  {130, primitiveCollectAll},
  {131, primitiveCollectYoung},
  {132, primitiveContainsPointerTo},
  {133, primitiveSetInterruptKeycode},
  {134, primitiveSetInterruptSemaphore},
  {135, primitiveMillisecondTime},
  {136, primitiveSignalAtTick},
  {137, primitiveSecondsSince1901},
  {138, primitiveFirstObject},
  {139, primitiveNextObjectOf},
  {140, primitiveSoundBell},
  {141, primitiveClipboardString},
  {142, primitiveVMDirectory},
  {143, primitiveInt16At},
  {144, primitiveInt16AtPut},
  {145, primitiveFillWith},
  {148, primitiveShallowCopy},
  {149, primitiveAttributeString},
  {165, primitiveSignedWordAt},
  {166, primitiveSignedWordAtPut},
  {167, primitiveYieldProcess},
  {168, primitiveCopyPointerSlots},
  {188, primitiveRunMethodWithArgs},
  {189, primitiveRunMethodOnStack},
  {195, primitiveNextUnwindContext},
  {196, primitiveUnwindTo},
  {197, primitiveNextHandlerContext},
  {198, primitiveUnwindMarker},
  {199, primitiveHandlerMarker},
  {230, primitiveRelinquish},
  {231, primitiveForceDisplay},
  {232, primitivePrintForm},
  {233, primitiveFullScreenMode},
  {247, primitiveSaveImageQuiet},
  {248, primitiveRunObjectAsMethod},
  {249, primitiveBecomeOneWayCopyHash},
  {250, primitiveNoop250},
  {251, primitiveNoop251},
  {252, primitiveNoop252},
  {253, primitiveNoop253},
  {254, primitiveVMParameters},
  {255, primitiveStoreSlotsFromStack},
  {256, primitiveQuickSelf},
  {257, primitiveQuickTrue},
  {258, primitiveQuickFalse},
  {259, primitiveQuickNil},
  {260, primitiveQuickMinusOne},
  {261, primitiveQuickZero},
  {262, primitiveQuickOne},
  {263, primitiveQuickTwo},
  {264, primitiveQuickSlotLoad},  // to 519
  {570, primitiveForgetExternalPrims},
  {571, primitiveUnloadModule},
  {572, primitiveBuiltinModuleName},
  {573, primitiveLoadedModuleName},
};

// Both ends are inclusive: 519 - 264 + 1 = 256 indices. The first has its own row in
// corePrimitiveRows, so the loops over this range start at 265.
constexpr sqInt quickSlotLoadFirst = 264, quickSlotLoadLast = 519;

// Lays the table down in layers, each overwriting the one before: failure, obsolete indices, core
// rows, slot loads. The order of the steps decides which function an index gets.
constexpr std::array<PrimitiveFunction, primitiveTableSize> buildPrimitiveTable() {
  std::array<PrimitiveFunction, primitiveTableSize> table{};
  // Must come first: the value-initialised array holds null pointers, and an index no later step
  // touches would keep one.
  for (PrimitiveFunction& entry : table) entry = primitiveFailAlways;
  // All obsolete indices share one function; the entry keeps nothing else of the row.
  for (const ObsoleteIndexedRow& row : obsoleteIndexedRows) table[row.index] = primitiveObsoleteIndexed;
  for (const PrimitiveRow& row : corePrimitiveRows) table[row.index] = row.function;  // the core wins (189)
  // Index 300, for example, has no row of its own and gets its function here. A core row between
  // 265 and 519 would be overwritten without notice, which corePrimitiveRowsAreDistinct rules out.
  for (sqInt i = quickSlotLoadFirst + 1; i <= quickSlotLoadLast; i++) table[i] = primitiveQuickSlotLoad;
  return table;
}

// Each index has one row.
constexpr bool corePrimitiveRowsAreDistinct() {
  bool seen[primitiveTableSize] = {};
  for (const PrimitiveRow& row : corePrimitiveRows) {
    // The range tests stand before seen[row.index], so an index outside 0 to 575 is refused
    // without reading past the array. 0 is refused too, since that index has to keep failing.
    if (row.index <= 0 || row.index >= primitiveTableSize || seen[row.index]) return false;
    seen[row.index] = true;
  }
  // Starts at 265 because 264 is expected to be marked by its own row.
  for (sqInt i = quickSlotLoadFirst + 1; i <= quickSlotLoadLast; i++)
    if (seen[i]) return false;
  return true;
}
// Stops the build also for a core index out of range or a row inside 265 to 519, not just for a
// repeated one.
static_assert(corePrimitiveRowsAreDistinct(), "a primitive index with two rows");

}  // namespace

extern "C" {

// The extern declaration in primitives.h gives this const object external linkage; without it the
// table would be private to this source file. Valid indices are 0 to primitiveTableSize - 1, and
// operator[] does not check them.
const std::array<PrimitiveFunction, primitiveTableSize> primitiveTable = buildPrimitiveTable();

}  // extern "C"
