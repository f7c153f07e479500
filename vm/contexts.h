// Contexts: what makes an object a context, the frame arithmetic between a context's slots and
// the interpreter's stack pointer, the check that a context may be entered, and the free lists
// of recycled method contexts.
//
// A context is a format-3 object with compact index 14 (method context), 13 (block context) or 4
// (pseudo-context): slot 0 sender (a block's caller), 1 pc, 2 stack depth, 3 method (a block's
// argument count), 4 a block's initial pc, 5 receiver (a block's home), then the frame: arguments,
// temporaries and the stack. The interpreter's stack pointer is the address of the slot holding
// the top item, so depth 0 sits one slot below the frame.
//
// The image can write any of these slots (instVarAt:put:, a method of the context classes, a
// hand-made context), so nothing here assumes a context the machine did not make is sound. The
// machine checks instead at the places where it starts running a context (a return into it, a
// process switch, a block evaluation, a method-running primitive): contextIsEnterable is the one
// test all of them share, and it is cheap enough for the return fast path.
#pragma once
#include <array>
#include "bytecodeSet.h"
#include "objectMemory.h"

extern "C" {
// Recycled method contexts of the two standard sizes, linked through slot 0; SmallInteger 0 when
// empty. Emptied at every collection.
extern oop freeSmallContexts, freeLargeContexts;
}

// ---- what a context is ----------------------------------------------------------------------------

// Format 3 with compact index 4, 13 or 14: traced only up to its stack pointer.
[[gnu::always_inline]] inline bool isContextHeader(usqInt header) {
  constexpr usqInt contextIndices = (1u << fmt::methodContextCompactIndex) | (1u << fmt::blockContextCompactIndex) |
                                    (1u << fmt::pseudoContextCompactIndex);
  return fmt::formatOfHeader(header) == fmt::formatFixedIndexable &&
         ((contextIndices >> fmt::compactIndexOfHeader(header)) & 1) != 0;
}
// Any oop: a heap object with a context header.
[[gnu::always_inline]] inline bool isContextObject(oop object) {
  return isNonIntegerObject(object) && isContextHeader(longAt(object));
}
// A context whose slot 3 holds its argument count rather than a method.
inline bool isBlockContext(oop context) { return isIntegerObject(fetchPointer(fmt::ctxMethod, context)); }
// The method context whose method and receiver a context runs with (itself unless a block).
inline oop homeOfContext(oop context) {
  return isBlockContext(context) ? fetchPointer(fmt::ctxReceiver, context) : context;
}

// The body of lastPointerOffsetOf (objectMemory.h), for the walks that ask it of every object:
// the offset from the oop of the last slot that may hold a pointer (0: none), never beyond the
// object, whatever a context's stack pointer or a method's literal count claim.
inline usqInt lastPointerOffsetInline(oop object, usqInt header) {
  usqInt format = fmt::formatOfHeader(header);
  usqInt last = byteSizeOfHeader(object, header) - 4;
  if (format >= fmt::formatMethod) {
    oop methodHeader = fetchPointer(0, object);
    if (!isIntegerObject(methodHeader)) return 0;
    usqInt offset = literalCountOfMethodHeaderWord(methodHeader) * 4 + 4;
    return offset < last ? offset : last;
  }
  if (format > fmt::formatWeak) return 0;
  if (isContextHeader(header)) {
    oop sp = fetchPointer(fmt::ctxStackPointer, object);
    usqInt depth = isIntegerObject(sp) && fmt::unboxSmallInt(sp) > 0 ? fmt::unboxSmallInt(sp) : 0;
    uint64_t offset = 4ull * depth + 24;
    return offset < last ? static_cast<usqInt>(offset) : last;
  }
  return last;
}

// ---- frame arithmetic -----------------------------------------------------------------------------

// Frame slots of a method whose header asks for a large or a small context.
constexpr usqInt frameSlotsForHeader(usqInt methodHeaderValue) {
  return fmt::largeContextOfMethodHeader(methodHeaderValue) ? fmt::largeFrameSlots : fmt::smallFrameSlots;
}
constexpr usqInt contextBytesForHeader(usqInt methodHeaderValue) {
  return fmt::largeContextOfMethodHeader(methodHeaderValue) ? fmt::largeContextBytes : fmt::smallContextBytes;
}
// A method whose arguments and temporaries fit the frame its large-context flag picks.
constexpr bool methodHeaderFitsFrame(usqInt methodHeaderValue) {
  return fmt::tempCountOfMethodHeader(methodHeaderValue) <= frameSlotsForHeader(methodHeaderValue) &&
         fmt::argCountOfMethodHeader(methodHeaderValue) <= fmt::tempCountOfMethodHeader(methodHeaderValue);
}
// A send of argCount arguments may activate a method of this header: the counts agree and fit.
constexpr bool methodFitsSend(usqInt methodHeaderValue, sqInt argCount) {
  return fmt::argCountOfMethodHeader(methodHeaderValue) == static_cast<usqInt>(argCount) &&
         methodHeaderFitsFrame(methodHeaderValue);
}
// The slots of a context after the fixed six (negative for an object too small to be one).
inline sqInt contextFrameSlots(oop context) {
  return static_cast<sqInt>(slotCount(context)) - static_cast<sqInt>(fmt::ctxTempFrameStart);
}
// The stack pointer (address of the top item's slot) of a context at stack depth `depth`.
inline usqInt stackPointerForDepth(oop context, sqInt depth) {
  return context + 4 + (fmt::ctxTempFrameStart - 1) * 4 + (static_cast<usqInt>(depth) << 2);
}
// The stack depth a stack pointer into context stands for.
inline sqInt stackDepthOfPointer(oop context, usqInt stackPointerAddress) {
  return static_cast<sqInt>((stackPointerAddress - context) >> 2) - static_cast<sqInt>(fmt::ctxTempFrameStart - 1) - 1;
}
// The stack depth, as a SmallInteger word, of the slot `below` slots under stackPointerAddress in
// context: (address - context) / 2 - 11 is 2 * depth + 1, which saves the activation an unboxing.
inline oop boxedStackDepthBelow(oop context, usqInt stackPointerAddress, usqInt below) {
  return static_cast<oop>(((stackPointerAddress - context) >> 1) - (2 * below + 2 * (fmt::ctxTempFrameStart - 1) + 1));
}
// The 1-based pc of a method's first bytecode.
constexpr sqInt initialPCOfHeader(usqInt methodHeaderValue) {
  return static_cast<sqInt>((fmt::literalCountOfMethodHeader(methodHeaderValue) + 1) * 4 + 1);
}

// ---- may the machine run it? ----------------------------------------------------------------------

extern "C" {
// A context the interpreter may load and run: a context whose home is a method context holding a
// compiled method with a SmallInteger header, whose pc lies inside that method's bytecodes, and
// whose stack depth leaves `room` free slots in its frame (1 for a return, which pushes the value).
// Anything else would make the interpreter read code or write stack slots outside the objects.
bool contextIsEnterable(oop context, sqInt room);
}

extern "C" {
// Whether the image may store value into fixed slot `slot` of a context: afterwards the context
// is still one its method can run from (pc, stack and receiver), or one that no entry accepts.
// The sender is checked at every return instead.
bool contextAcceptsSlotValue(oop context, usqInt slot, oop value);
}

// The last pc of a method (as a raw SmallInteger word, 2 * its byte count + 1) by the low 12 bits of
// its header word; 0 unless they say a one-word header and a method format.
inline constexpr std::array<uint16_t, 4096> lastPCOfShortMethods = [] {
  std::array<uint16_t, 4096> table{};
  for (usqInt word = 0; word < table.size(); word++) {
    usqInt format = fmt::formatOfHeader(word), size = word & fmt::sizeMask;
    if (fmt::headerType(word) == fmt::headerTypeShort && format >= fmt::formatMethod && size > 4)
      table[word] = static_cast<uint16_t>(2 * (size - 4 - (format & 3)) + 1);
  }
  return table;
}();

// A quick yes for the return path, which also learns the home and method the context runs with: a
// small context (one header word saying format 3, compact index 14 or 13, 92 bytes) whose home is a
// small method context running a method with a one-word header, checked on the raw SmallInteger
// words. False means only "not plainly so": contextIsEnterable has the answer. A method's header
// slot is always a SmallInteger here: the reader checks every method, and primitives 68-79 keep it
// one.
[[gnu::always_inline]] inline bool contextIsPlainlyEnterable(oop context, sqInt room, oop& home, oop& m) {
  constexpr usqInt shapeMask = fmt::compactClassMask | fmt::formatMask | fmt::sizeMask | fmt::typeMask;
  constexpr usqInt smallContext = (fmt::formatFixedIndexable << fmt::formatShift) | fmt::smallContextBytes |
                                  fmt::headerTypeShort;
  constexpr usqInt smallMethodContext = smallContext | (fmt::methodContextCompactIndex << fmt::compactClassShift);
  constexpr usqInt smallBlockContext = smallContext | (fmt::blockContextCompactIndex << fmt::compactClassShift);
  if (isIntegerObject(context)) return false;
  usqInt shape = longAt(context) & shapeMask;
  if (shape != smallMethodContext && shape != smallBlockContext) return false;
  home = context;
  m = fetchPointer(fmt::ctxMethod, context);
  // A block is what the interpreter takes for one, whatever the header says: slot 3 a SmallInteger.
  if (isIntegerObject(m)) {
    home = fetchPointer(fmt::ctxReceiver, context);
    if (isIntegerObject(home) || (longAt(home) & shapeMask) != smallMethodContext) return false;
    m = fetchPointer(fmt::ctxMethod, home);
    if (isIntegerObject(m)) return false;
  }
  oop pc = fetchPointer(fmt::ctxPC, context), depth = fetchPointer(fmt::ctxStackPointer, context);
  // depth is a SmallInteger 0..(16 - room): as a raw word, 1..2 * (16 - room) + 1.
  if (static_cast<usqInt>(depth - 1) > 2 * (fmt::smallFrameSlots - room)) return false;
  // pc from the first bytecode ((literals + 1) * 4 + 1) to the last byte, on raw words (2 * v + 1);
  // the last pc of a one-word-header method is below 512 and every object lies above
  // lowestHeapAddress, so no object passes for a pc and an odd word in range is a SmallInteger.
  static_assert(2 * fmt::sizeMask + 1 < lowestHeapAddress, "a one-word header's last pc reads below any object");
  usqInt first = ((fetchPointer(0, m) >> 10) & 0xFF) * 8 + 11;
  return pc >= first && pc <= lastPCOfShortMethods[longAt(m) & 0xFFF];
}

// A block context that can be evaluated with argCount arguments (primitives 81, 82 and 123, and
// inline the bytecodes 201 and 202 and the sends that find primitive 81): its argument count
// matches, it is not running (no caller), its pc and home make sense, and its frame holds the
// arguments and the frame its method's header picks. A block body starts right after a block
// creation (200) and the jump over the body: those are the bodies the image verifier walked.
// Anything else (a block made where no jump follows, an initial pc stored by the image) would run
// bytes as code that nobody checked.
extern "C" {
// The block-body test for a start the compiler's form does not explain: a creation (200) and a
// two-byte jump, or a creation and 126 128 h l, decoded. methodBytes: the method's byte count.
bool startsDecodedBlockBody(oop m, sqInt start, sqInt firstBytecode, usqInt methodBytes);
}
// Every size is read from the headers in place: this runs at every block evaluation.
[[gnu::always_inline]] inline bool blockContextIsEvaluable(oop block, sqInt argCount) {
  constexpr usqInt shapeMask = fmt::compactClassMask | fmt::formatMask | fmt::sizeMask | fmt::typeMask;
  constexpr usqInt smallBlockContext = (fmt::blockContextCompactIndex << fmt::compactClassShift) |
                                       (fmt::formatFixedIndexable << fmt::formatShift) | fmt::smallContextBytes |
                                       fmt::headerTypeShort;
  if (isIntegerObject(block)) return false;
  usqInt blockHeader = longAt(block);
  sqInt frameSlots;  // negative for an object too small to be a context
  if ((blockHeader & shapeMask) == smallBlockContext) frameSlots = fmt::smallFrameSlots;
  else if (isContextHeader(blockHeader))
    frameSlots = static_cast<sqInt>((byteSizeOfHeader(block, blockHeader) - 4) >> 2) - fmt::ctxTempFrameStart;
  else return false;
  // the argument count a SmallInteger equal to argCount
  if (fetchPointer(fmt::ctxMethod, block) != fmt::boxSmallInt(argCount)) return false;
  if (fetchPointer(fmt::ctxSender, block) != nilObj) return false;
  if (argCount > frameSlots) return false;
  oop initialPC = fetchPointer(fmt::ctxInitialPC, block);
  if (!isIntegerObject(initialPC)) return false;
  oop home = fetchPointer(fmt::ctxReceiver, block);
  if (!isContextObject(home)) return false;
  oop homeMethod = fetchPointer(fmt::ctxMethod, home);  // the code the block runs; a SmallInteger: a block
  if (isIntegerObject(homeMethod)) return false;
  usqInt methodWord = longAt(homeMethod);
  usqInt methodFormat = fmt::formatOfHeader(methodWord);
  if (!fmt::isMethodFormat(methodFormat)) return false;
  // The verifier walked every block body of the method within the frame its header picks; in a
  // smaller one a body would push past the context's end.
  usqInt methodHeaderValue = methodHeaderOf(homeMethod);
  if (frameSlots < static_cast<sqInt>(frameSlotsForHeader(methodHeaderValue))) return false;
  // A start outside the bytecodes would run the header and literals as code.
  sqInt start = fmt::unboxSmallInt(initialPC);
  sqInt firstBytecode = initialPCOfHeader(methodHeaderValue);
  usqInt methodBytes = byteSizeOfHeader(homeMethod, methodWord) - 4 - (methodFormat & 3);
  if (start > static_cast<sqInt>(methodBytes)) return false;
  // The compiler's form first: bytes start - 3 and start - 2 (1-based, at homeMethod + 3 + index)
  // a creation and a forward long jump (164-167), which the decoder also accepts.
  if (start >= firstBytecode + 3 && byteAt(homeMethod + static_cast<usqInt>(start)) == bytecodes::blockCopyBytecode &&
      (byteAt(homeMethod + static_cast<usqInt>(start) + 1) & 0xFC) == 164)
    return true;
  return start >= firstBytecode && startsDecodedBlockBody(homeMethod, start, firstBytecode, methodBytes);
}

// The primitive of value, value: and the rest: the send path evaluates its blocks in place.
constexpr sqInt blockValuePrimitive = 81;

// A sender chain longer than the heap could hold contexts has a cycle in it: walks along one stop
// after this many steps.
inline usqInt maxSenderChainLength() { return (objectsEnd - memoryStart) / fmt::smallContextBytes + 1; }

// ---- free lists ----------------------------------------------------------------------------------

inline void emptyContextFreeLists() { freeSmallContexts = freeLargeContexts = fmt::boxSmallInt(0); }
// A recycled context for a method of this header, or 0 when its list is empty.
inline oop takeFreeContext(bool large) {
  oop& list = large ? freeLargeContexts : freeSmallContexts;
  if (list == fmt::boxSmallInt(0)) return 0;
  oop context = list;
  list = fetchPointer(fmt::ctxSender, context);
  return context;
}
// Put a young method context of a standard size on its list (true); others are left to the
// collector.
[[gnu::always_inline]] inline bool recycleContext(oop context) {
  // A small method context has a one-word header: compact index 14, format 3, 92 bytes.
  constexpr usqInt shapeMask = fmt::compactClassMask | fmt::formatMask | fmt::sizeMask | fmt::typeMask;
  constexpr usqInt smallShape = (fmt::methodContextCompactIndex << fmt::compactClassShift) |
                                (fmt::formatFixedIndexable << fmt::formatShift) | fmt::smallContextBytes |
                                fmt::headerTypeShort;
  usqInt header = longAt(context);
  if ((header & shapeMask) == smallShape) {
    storePointerUnchecked(fmt::ctxSender, context, freeSmallContexts);
    freeSmallContexts = context;
    return true;
  }
  if (fmt::compactIndexOfHeader(header) == fmt::methodContextCompactIndex &&
      fmt::headerType(header) == fmt::headerTypeSizeAndClass &&
      (longAt(context - 8) & ~static_cast<usqInt>(fmt::typeMask)) == fmt::largeContextBytes) {
    storePointerUnchecked(fmt::ctxSender, context, freeLargeContexts);
    freeLargeContexts = context;
    return true;
  }
  return false;
}
