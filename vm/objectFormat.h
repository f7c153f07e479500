// The object format: header bits, object formats, compiled-method headers, context slots and the
// indices of the special objects. Both the core and the image builder compile against this one
// file, so an image the builder writes is by construction the image the core reads.
#pragma once
#include <cstdint>

typedef uint32_t oop;     // an object reference or a tagged SmallInteger
typedef int32_t sqInt;    // the signed machine word the core computes with
typedef uint32_t usqInt;

namespace fmt {

// ---- SmallIntegers -------------------------------------------------------------------------
constexpr sqInt minSmallInt = -(1 << 30);
constexpr sqInt maxSmallInt = (1 << 30) - 1;
constexpr bool isSmallInt(oop o) { return (o & 1) != 0; }
constexpr sqInt unboxSmallInt(oop o) { return static_cast<sqInt>(o) >> 1; }
constexpr oop boxSmallInt(sqInt v) { return static_cast<oop>(v) * 2 + 1; }  // + folds with constants, | does not
constexpr bool fitsSmallInt(int64_t v) { return v >= minSmallInt && v <= maxSmallInt; }

// ---- header words --------------------------------------------------------------------------
// Every header word carries the header type in bits 0-1.
enum HeaderType : uint32_t {
  headerTypeSizeAndClass = 0,  // three words: size word, class word, base header
  headerTypeClass = 1,         // two words: class word | 1, base header
  headerTypeFree = 2,          // one word: a free chunk whose size is the word & ~3
  headerTypeShort = 3,         // one word: class from the compact index
};
constexpr uint32_t typeMask = 3;
constexpr uint32_t sizeMask = 0xFC;  // bits 2-7: byte size when below 256
constexpr uint32_t formatShift = 8, formatMask = 0xF00;
constexpr uint32_t compactClassShift = 12, compactClassMask = 0x1F000;
constexpr uint32_t hashShift = 17, hashMask = 0x1FFE0000;
constexpr uint32_t rootBit = 0x40000000;
constexpr uint32_t markBit = 0x80000000u;
constexpr uint32_t headerExtraBytesFor[4] = {8, 4, 0, 0};
// An object of this many bytes or more (base header included) has a three-word header.
constexpr uint32_t largeObjectBytes = 256;
constexpr uint32_t maxShortBytes = 252;

constexpr uint32_t headerType(uint32_t word) { return word & typeMask; }
constexpr uint32_t formatOfHeader(uint32_t h) { return (h >> formatShift) & 0xF; }
constexpr uint32_t compactIndexOfHeader(uint32_t h) { return (h >> compactClassShift) & 0x1F; }
constexpr uint32_t hashOfHeader(uint32_t h) { return (h >> hashShift) & 0xFFF; }
// The header type a base header's own bits imply: three words when its size field is 0, else one
// when it names a compact class, else two.
constexpr uint32_t headerTypeImplied(uint32_t h) {
  return (h & sizeMask) == 0 ? headerTypeSizeAndClass : compactIndexOfHeader(h) != 0 ? headerTypeShort : headerTypeClass;
}

// ---- object formats (header bits 8-11) -----------------------------------------------------
enum Format : uint32_t {
  formatEmpty = 0,         // no slots
  formatFixed = 1,         // fixed pointer slots
  formatIndexable = 2,     // indexable pointer slots (Arrays)
  formatFixedIndexable = 3,  // fixed then indexable pointer slots (contexts)
  formatWeak = 4,          // fixed then weak indexable pointer slots
  formatWords = 6,         // indexable 32-bit words
  formatBytes = 8,         // 8-11: bytes, format - 8 unused bytes in the last word
  formatMethod = 12,       // 12-15: compiled method
};
constexpr bool isPointerFormat(uint32_t f) { return f <= formatWeak; }
constexpr bool isByteFormat(uint32_t f) { return f >= formatBytes; }
constexpr bool isMethodFormat(uint32_t f) { return f >= formatMethod; }
constexpr bool isWordOrByteFormatNoTag(uint32_t f) { return f == formatWords || (f >= 8 && f <= 11); }

// ---- instanceSpecification of a class (its slot 2, a SmallInteger whose raw word is W) ----
// Bits 2-7 and 17-18 hold (fixed slots + 1), bits 8-11 the format, 12-16 the compact index.
constexpr uint32_t instSpecWord(uint32_t fixedSlots, uint32_t format, uint32_t compactIndex) {
  uint32_t n = fixedSlots + 1;
  return ((n & 0x3F) << 2) | ((n >> 6) << 17) | (format << 8) | (compactIndex << 12) | 1;
}
constexpr uint32_t fixedSlotsOfSpec(uint32_t w) { return (((w >> 2) & 0x3F) | ((w >> 11) & 0xC0)) - 1; }
constexpr uint32_t fixedBytesOfSpec(uint32_t w) { return (w & 0xFC) + ((w & 0x60000) >> 9); }

// ---- class layout --------------------------------------------------------------------------
enum ClassSlot : uint32_t {
  classSuperclass = 0,
  classMethodDict = 1,
  classInstSpec = 2,
  className = 6,  // a byte object (String/Symbol) when the class has more than 6 slots
};

// ---- method dictionary: tally, methods Array, then the keys (N - 2 a power of two) ---------
enum MethodDictSlot : uint32_t { mdTally = 0, mdValues = 1, mdFirstKey = 2 };

// ---- compiled-method header (slot 0, a SmallInteger; these are bits of its value) ----------
constexpr uint32_t methodHeaderValue(uint32_t primitive, uint32_t literals, bool largeContext,
                                     uint32_t temps, uint32_t args) {
  return (primitive & 0x1FF) | (literals << 9) | ((largeContext ? 1u : 0u) << 17) | (temps << 18) |
         (args << 24) | ((primitive >> 9) << 28);
}
constexpr uint32_t primitiveOfMethodHeader(uint32_t v) { return (v & 0x1FF) | (((v >> 28) & 1) << 9); }
constexpr uint32_t literalCountOfMethodHeader(uint32_t v) { return (v >> 9) & 0xFF; }
constexpr bool largeContextOfMethodHeader(uint32_t v) { return ((v >> 17) & 1) != 0; }
constexpr uint32_t tempCountOfMethodHeader(uint32_t v) { return (v >> 18) & 0x3F; }
constexpr uint32_t argCountOfMethodHeader(uint32_t v) { return (v >> 24) & 0xF; }
constexpr uint32_t maxPrimitiveIndex = 575;

// ---- contexts ------------------------------------------------------------------------------
enum ContextSlot : uint32_t {
  ctxSender = 0,       // a block context: its caller
  ctxPC = 1,
  ctxStackPointer = 2,
  ctxMethod = 3,       // a block context: its argument count
  ctxInitialPC = 4,    // block contexts only
  ctxReceiver = 5,     // a block context: its home
  ctxTempFrameStart = 6,
};
constexpr uint32_t smallContextBytes = 92;   // base header + 6 fixed + 16 stack slots
constexpr uint32_t largeContextBytes = 348;  // base header + 6 fixed + 80 stack slots
constexpr uint32_t smallFrameSlots = 16, largeFrameSlots = 80;
constexpr uint32_t blockContextCompactIndex = 13;
constexpr uint32_t methodContextCompactIndex = 14;
constexpr uint32_t pseudoContextCompactIndex = 4;

// ---- processes, scheduler, semaphores ------------------------------------------------------
enum LinkedListSlot : uint32_t { listFirst = 0, listLast = 1 };
enum ProcessSlot : uint32_t {
  procNextLink = 0, procSuspendedContext = 1, procPriority = 2, procMyList = 3,
};
enum SemaphoreSlot : uint32_t { semaFirst = 0, semaLast = 1, semaExcessSignals = 2 };
enum SchedulerSlot : uint32_t { schedProcessLists = 0, schedActiveProcess = 1 };

// Fixed shapes the core builds.
enum MessageSlot : uint32_t { msgSelector = 0, msgArguments = 1, msgLookupClass = 2 };
enum PointSlot : uint32_t { pointX = 0, pointY = 1 };
enum AssociationSlot : uint32_t { assocKey = 0, assocValue = 1 };

// ---- specialObjectsArray (0-based) ---------------------------------------------------------
enum SpecialObject : uint32_t {
  soNil = 0, soFalse = 1, soTrue = 2,
  soSchedulerAssociation = 3,
  soClassBitmap = 4,
  soClassSmallInteger = 5,
  soClassString = 6,
  soClassArray = 7,
  soClassFloat = 9,
  soClassMethodContext = 10,
  soClassBlockContext = 11,
  soClassPoint = 12,
  soClassLargePositiveInteger = 13,
  soTheDisplay = 14,
  soClassMessage = 15,
  soTheLowSpaceSemaphore = 17,
  soClassSemaphore = 18,
  soClassCharacter = 19,
  soSelectorDoesNotUnderstand = 20,
  soSelectorCannotReturn = 21,
  soProcessSignalingLowSpace = 22,
  soSpecialSelectors = 23,
  soCharacterTable = 24,
  soSelectorMustBeBoolean = 25,
  soClassByteArray = 26,
  soCompactClasses = 28,
  soTheTimerSemaphore = 29,
  soTheInterruptSemaphore = 30,
  soSelectorCannotInterpret = 34,
  soExternalObjectsArray = 38,
  soTheFinalizationSemaphore = 41,
  soClassLargeNegativeInteger = 42,
  soClassExternalAddress = 43,
  soClassExternalStructure = 44,
  soClassExternalData = 45,
  soClassExternalFunction = 46,
  soClassExternalLibrary = 47,
  soSelectorAboutToReturn = 48,
  soSelectorRunWithIn = 49,
  soClassEventualFirst = 50,  // 50, 51, 52: the eventual-object classes
  specialObjectsCount = 53,
  // Beyond what the core reads: where a tool image leaves {aString, exitCode} for its runner.
  soToolResult = 59,
};

// ---- image file ----------------------------------------------------------------------------
constexpr uint32_t imageVersion = 6502;
constexpr uint32_t imageHeaderBytes = 64;
constexpr uint32_t imagePreambleBytes = 512;
enum ImageHeaderWord : uint32_t {
  ihVersion = 0, ihHeaderSize = 1, ihDataSize = 2, ihOldBase = 3, ihSpecialObjects = 4,
  ihLastHash = 5, ihWindowSize = 6, ihFullScreen = 7, ihExtraVMMemory = 8, ihWordCount = 16,
};

// ---- identity hash -------------------------------------------------------------------------
constexpr uint32_t nextHashSeed(uint32_t seed) { return (seed * 27181 + 13849) & 0xFFFF; }

}  // namespace fmt
