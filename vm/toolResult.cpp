/*
 * Classifies what the image left behind through a chain of narrowing checks, each early return
 * carrying the kind set so far: absent until a non-nil slot is found, malformed until both
 * elements pass, then answered.
 */
#include "toolResult.h"
#include "objectMemory.h"

const char malformedToolResultText[] = "the image quit with an answer that is not a string";

ToolResult readToolResult(void) {
  ToolResult answer{ToolResultKind::absent, "", 0, 0};
  oop specials = specialObjectsOop;
  // The bound must precede the fetch: with exactly 59 slots the last index is 58, so slot 59 is
  // absent.
  if (!isNonIntegerObject(specials) || slotCount(specials) <= static_cast<usqInt>(fmt::soToolResult)) return answer;
  oop result = fetchPointer(fmt::soToolResult, specials);
  if (result == nilObj) return answer;
  answer.kind = ToolResultKind::malformed;
  if (isIntegerObject(result) || !isPointersObject(result) || slotCount(result) < 2) return answer;
  oop string = fetchPointer(0, result);
  oop status = fetchPointer(1, result);
  if (!isIntegerObject(status) || isIntegerObject(string) || !isBytesObject(string) || isCompiledMethod(string))
    return answer;
  answer.kind = ToolResultKind::answered;
  answer.code = static_cast<int>(fmt::unboxSmallInt(status));
  answer.text = reinterpret_cast<const char*>(firstFixedFieldAddress(string));
  answer.length = slotOrByteCount(string);
  return answer;
}
