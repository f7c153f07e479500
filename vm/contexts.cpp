// Contexts: the free lists of recycled method contexts and the full check that a context may be
// entered (the rest is inline in contexts.h).
#include "contexts.h"
#include "imageVerification.h"
#include "interpreter.h"

extern "C" {

oop freeSmallContexts = fmt::boxSmallInt(0), freeLargeContexts = fmt::boxSmallInt(0);

bool contextIsEnterable(oop context, sqInt room) {
  if (!isContextObject(context)) return false;
  oop pc = fetchPointer(fmt::ctxPC, context), depth = fetchPointer(fmt::ctxStackPointer, context);
  if (!isIntegerObject(pc & depth)) return false;
  sqInt d = fmt::unboxSmallInt(depth);
  if (d < 0 || d + room > contextFrameSlots(context)) return false;
  oop home = context;
  oop m = fetchPointer(fmt::ctxMethod, context);
  if (isIntegerObject(m)) {
    home = fetchPointer(fmt::ctxReceiver, context);
    if (!isContextObject(home) || contextFrameSlots(home) < 0) return false;
    m = fetchPointer(fmt::ctxMethod, home);
  }
  if (isIntegerObject(m) || !isCompiledMethod(m) || !isIntegerObject(fetchPointer(0, m))) return false;
  sqInt p = fmt::unboxSmallInt(pc);
  return p >= initialPCOfHeader(methodHeaderOf(m)) && p <= static_cast<sqInt>(slotOrByteCount(m));
}

bool startsDecodedBlockBody(oop m, sqInt start, sqInt firstBytecode, usqInt methodBytes) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(m + 3 + firstBytecode));
  size_t body = static_cast<size_t>(start - firstBytecode);
  size_t size = methodBytes - static_cast<usqInt>(firstBytecode) + 1;
  for (size_t before : {3u, 5u})
    if (body >= before && bytes[body - before] == bytecodes::blockCopyBytecode &&
        bytecodes::blockBodyStart(bytes, size, body - before) == body)
      return true;
  return false;
}

// The active context and its home keep their method: the interpreter runs on from its registers
// and would come back to the stored method with a pc into the other.
bool contextAcceptsSlotValue(oop context, usqInt slot, oop value) {
  if (slot == fmt::ctxSender) return true;
  oop old = fetchPointer(slot, context);
  if (slot == fmt::ctxMethod && value != old && (context == activeContext || context == homeContext)) return false;
  if (slot == fmt::ctxReceiver && !isBlockContext(context)) {
    oop m = fetchPointer(fmt::ctxMethod, context);
    if (isNonIntegerObject(m) && isCompiledMethod(m)) {
      sqInt fields = receiverFieldsUsedBy(m);
      sqInt offered = isNonIntegerObject(value) && isPointersObject(value) ? static_cast<sqInt>(slotCount(value)) : 0;
      if (fields < 0 || fields > offered) return false;
    }
  }
  storePointerUnchecked(slot, context, value);  // tried in place, then put back: nothing allocates between
  bool sound = contextResumeProblem(context) == nullptr;
  storePointerUnchecked(slot, context, old);
  return sound;
}

}  // extern "C"
