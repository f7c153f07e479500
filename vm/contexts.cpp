// Contexts: the free lists of recycled method contexts and the full check that a context may be
// entered (the rest is inline in contexts.h).
#include "contexts.h"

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

}  // extern "C"
