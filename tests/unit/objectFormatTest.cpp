// The object format's constants and helpers against numbers worked out by hand from the layout
// tables (bit positions written out, sums done on paper and checked with Python), never against
// the expressions the header itself uses.
#include <gtest/gtest.h>
#include <cstdint>
#include "objectFormat.h"

using namespace fmt;

// A SmallInteger is boxed as 2 * value + 1 in a 32-bit word, so the low bit is set and the value
// keeps 31 bits. The lowest value shows the wrap: 2 * -1073741824 + 1 is -2147483647, which as an
// unsigned word is 0x80000001. Each row is checked in both directions, so a mistake shared by
// boxing and unboxing cannot cancel itself out.
TEST(SmallIntegers, BoxAndUnboxAtTheEdgesOfTheRange) {
  struct Case { sqInt value; oop word; } cases[] = {
      {0, 0x00000001}, {1, 0x00000003}, {-1, 0xFFFFFFFF},
      {1073741823, 0x7FFFFFFF},    // 2^30 - 1
      {-1073741824, 0x80000001},   // -2^30
      {12345, 0x00006073},         // 2 * 12345 + 1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(boxSmallInt(c.value), c.word) << c.value;
    EXPECT_EQ(unboxSmallInt(c.word), c.value) << c.value;
    EXPECT_TRUE(isSmallInt(c.word)) << c.value;
  }
  EXPECT_FALSE(isSmallInt(0x10000000));  // an aligned address is an object
  EXPECT_EQ(minSmallInt, -1073741824);
  EXPECT_EQ(maxSmallInt, 1073741823);
}

// The argument has to stay 64 bits wide until the range has been tested. 4294967296 is 2^32, whose
// low 32 bits are zero, so a helper that narrowed first would see 0 and accept it.
TEST(SmallIntegers, FitsExactlyThirtyOneBits) {
  struct Case { int64_t value; bool fits; } cases[] = {
      {1073741823, true}, {1073741824, false}, {-1073741824, true}, {-1073741825, false},
      {0, true}, {INT64_C(4294967296), false}, {-INT64_C(4294967296), false},
  };
  for (const Case& c : cases) EXPECT_EQ(fitsSmallInt(c.value), c.fits) << c.value;
}

TEST(HeaderWords, FieldsOfAHandBuiltBaseHeader) {
  // hash 0x5A5 (bits 17-28), compact index 3 (12-16), format 2 (8-11), 12 bytes (2-7), type 3:
  // 0x0B4A0000 + 0x3000 + 0x200 + 0xC + 3.
  const uint32_t word = 0x0B4A320F;
  // The type is the low two bits: 0x0F & 3 is 3.
  EXPECT_EQ(headerType(word), uint32_t{headerTypeShort});
  EXPECT_EQ(formatOfHeader(word), 2u);
  EXPECT_EQ(compactIndexOfHeader(word), 3u);
  EXPECT_EQ(hashOfHeader(word), 0x5A5u);
  // The size needs no shift. Sizes are multiples of four, so the byte count sits in bits 2-7 at
  // its own weight, and 0x0F & 0xFC gives 12 directly.
  EXPECT_EQ(word & sizeMask, 12u);
  // The root and mark bits (30, 31) leave every field alone.
  const uint32_t marked = word | 0xC0000000u;
  // marked is 0xCB4A320F. A hash reader that shifted right by 17 without masking would carry bits
  // 30 and 31 into its answer, and this line would catch it.
  EXPECT_EQ(hashOfHeader(marked), 0x5A5u);
  EXPECT_EQ(formatOfHeader(marked), 2u);
  EXPECT_EQ(rootBit, 0x40000000u);
  EXPECT_EQ(markBit, 0x80000000u);
  EXPECT_EQ(hashMask, 0x1FFE0000u);      // bits 17-28
  EXPECT_EQ(compactClassMask, 0x1F000u); // bits 12-16
  EXPECT_EQ(formatMask, 0xF00u);         // bits 8-11
  EXPECT_EQ(sizeMask, 0xFCu);            // bits 2-7
}

TEST(HeaderWords, TypesAndExtraHeaderBytes) {
  EXPECT_EQ(uint32_t{headerTypeSizeAndClass}, 0u);
  EXPECT_EQ(uint32_t{headerTypeClass}, 1u);
  EXPECT_EQ(uint32_t{headerTypeFree}, 2u);
  EXPECT_EQ(uint32_t{headerTypeShort}, 3u);
  // The array is indexed by the two type bits and counts the bytes in front of the base header: a
  // three-word header has two words ahead of it, hence 8. A free chunk has none.
  const uint32_t extra[4] = {8, 4, 0, 0};  // three words, two words, free chunk, one word
  for (int type = 0; type < 4; type++) EXPECT_EQ(headerExtraBytesFor[type], extra[type]) << type;
  // The short size field ends at 0xFC, or 252 bytes. The next multiple of four, 256, no longer
  // fits in bits 2-7, so the two limits have to move together with sizeMask.
  EXPECT_EQ(largeObjectBytes, 256u);
  EXPECT_EQ(maxShortBytes, 252u);
  EXPECT_EQ(headerType(6), uint32_t{headerTypeFree});  // the sentinel word 6: a free chunk...
  EXPECT_EQ(6u & ~typeMask, 4u);                         // ...of 4 bytes
}

// The groups overlap, so each predicate has its own column. Formats 12-15 count as byte formats
// and as method formats but are closed to direct access by modules, while 5 and 7 belong to none
// of the four groups.
TEST(Formats, ClassifyEverySixteenFormats) {
  // pointer / byte / method / word-or-byte the modules may address directly
  struct Case { uint32_t format; bool pointers, bytes, method, wordOrByte; } cases[] = {
      {0, true, false, false, false},  {1, true, false, false, false},
      {2, true, false, false, false},  {3, true, false, false, false},
      {4, true, false, false, false},  {5, false, false, false, false},
      {6, false, false, false, true},  {7, false, false, false, false},
      {8, false, true, false, true},   {9, false, true, false, true},
      {10, false, true, false, true},  {11, false, true, false, true},
      {12, false, true, true, false},  {13, false, true, true, false},
      {14, false, true, true, false},  {15, false, true, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isPointerFormat(c.format), c.pointers) << c.format;
    EXPECT_EQ(isByteFormat(c.format), c.bytes) << c.format;
    EXPECT_EQ(isMethodFormat(c.format), c.method) << c.format;
    EXPECT_EQ(isWordOrByteFormatNoTag(c.format), c.wordOrByte) << c.format;
  }
}

// The size field counts words including the base header, which is why it holds fixed + 1 and why
// the byte size is 4 * (fixed + 1): 2 slots give 12 bytes. The count is eight bits split in two,
// since format and compact index occupy bits 8-16. With 254 slots it reaches 255, the largest it
// can hold.
TEST(InstanceSpecification, WordsWorkedOutByHand) {
  // (fixed + 1) low six bits at 2-7, high two at 17-18, format at 8-11, compact index at 12-16, tag.
  struct Case { uint32_t fixed, format, compact, word, bytes; } cases[] = {
      {0, 2, 3, 0x3205, 4},       // Array: 1 << 2 | 2 << 8 | 3 << 12 | 1
      {2, 1, 9, 0x910D, 12},      // a Point-like class: 3 << 2 | 1 << 8 | 9 << 12 | 1
      {0, 8, 11, 0xB805, 4},      // String: bytes, compact 11
      {70, 1, 0, 0x2011D, 284},   // 71 = 64 + 7: 7 << 2 | 1 << 17 | 1 << 8 | 1
      {254, 1, 0, 0x601FD, 1020}, // 255 = 3 * 64 + 63: 63 << 2 | 3 << 17 | 1 << 8 | 1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(instSpecWord(c.fixed, c.format, c.compact), c.word) << c.fixed;
    // Decoding has to join the two parts before taking the one off again: for 0x2011D that is 1 *
    // 64 + 7 - 1 = 70.
    EXPECT_EQ(fixedSlotsOfSpec(c.word), c.fixed) << c.fixed;
    EXPECT_EQ(fixedBytesOfSpec(c.word), c.bytes) << c.fixed;
  }
  // The word lays the instances' header bits out in place (W & 0x1FF00 is their header's part).
  EXPECT_EQ(formatOfHeader(0x3205 & 0x1FF00), 2u);
  // 0x3205 & 0x1FF00 is 0x3200, so the size bits and the tag drop out while format and compact
  // index stay where an object header has them.
  EXPECT_EQ(compactIndexOfHeader(0x3205 & 0x1FF00), 3u);
}

// The primitive index is split: its low nine bits are at 0-8 and its bit of weight 512 is at 28,
// because the literal count starts at bit 9. So 575 becomes 0x10000000 + 0x3F.
TEST(MethodHeaders, EncodeAndDecodeHandWorkedHeaders) {
  struct Case { uint32_t primitive, literals; bool large; uint32_t temps, args, value; } cases[] = {
      // 520 = 512 + 8: 8 | 3 << 9 | 1 << 17 | 5 << 18 | 2 << 24 | 1 << 28
      {520, 3, true, 5, 2, 0x12160608},
      // 60 | 255 << 9 | 63 << 18 | 15 << 24
      {60, 255, false, 63, 15, 0x0FFDFE3C},
      // 575 = 512 + 63
      {575, 0, false, 0, 0, 0x1000003F},
      {0, 0, false, 0, 0, 0},
  };
  // The second row fills the literal, temp and argument fields to their limits with the large flag
  // clear between them, so a field that spills into its neighbour changes the word.
  for (const Case& c : cases) {
    EXPECT_EQ(methodHeaderValue(c.primitive, c.literals, c.large, c.temps, c.args), c.value) << c.primitive;
    EXPECT_EQ(primitiveOfMethodHeader(c.value), c.primitive) << c.primitive;
    EXPECT_EQ(literalCountOfMethodHeader(c.value), c.literals) << c.primitive;
    EXPECT_EQ(largeContextOfMethodHeader(c.value), c.large) << c.primitive;
    EXPECT_EQ(tempCountOfMethodHeader(c.value), c.temps) << c.primitive;
    EXPECT_EQ(argCountOfMethodHeader(c.value), c.args) << c.primitive;
  }
  // As slot 0 of a method the header is a SmallInteger: 2 * 0x12160608 + 1.
  EXPECT_EQ(boxSmallInt(0x12160608), 0x242C0C11u);
  EXPECT_EQ(maxPrimitiveIndex, 575u);
}

// Each seed is fed into the next step, so an error in one step also shows in the later ones. From
// 13849 the next seed is 4734, and 4734 mod 4096 gives the hash 638.
TEST(IdentityHash, SeedSequenceFromZero) {
  // (seed * 27181 + 13849) mod 65536, by Python; the hash is the low 12 bits.
  const uint32_t seeds[5] = {13849, 4734, 41535, 53548, 13013};
  const uint32_t hashes[5] = {1561, 638, 575, 300, 725};
  uint32_t seed = 0;
  for (int i = 0; i < 5; i++) {
    seed = nextHashSeed(seed);
    EXPECT_EQ(seed, seeds[i]) << i;
    EXPECT_EQ(seed % 4096, hashes[i]) << i;
  }
  // 65535 is -1 modulo 65536, so the result is 13849 - 27181 + 65536 = 52204. The unreduced sum,
  // 1781320684, still fits in 32 bits.
  EXPECT_EQ(nextHashSeed(65535), (65535u * 27181 + 13849) % 65536);  // stays 16 bits
}

// Both sizes include the four-byte base header. With six fixed slots after it, the first stack
// slot lies at byte 4 + 4 * 6 = 28 of a context.
TEST(Contexts, ShapeAndSizes) {
  EXPECT_EQ(smallContextBytes, 4u + 4 * (6 + 16));  // base header, 6 fixed slots, 16 stack slots
  EXPECT_EQ(largeContextBytes, 4u + 4 * (6 + 80));
  EXPECT_EQ(smallContextBytes, 92u);
  EXPECT_EQ(largeContextBytes, 348u);
  EXPECT_EQ(smallFrameSlots, 16u);
  EXPECT_EQ(largeFrameSlots, 80u);
  EXPECT_EQ(blockContextCompactIndex, 13u);
  EXPECT_EQ(methodContextCompactIndex, 14u);
  EXPECT_EQ(pseudoContextCompactIndex, 4u);
  const uint32_t slots[] = {ctxSender, ctxPC, ctxStackPointer, ctxMethod, ctxInitialPC, ctxReceiver,
                            ctxTempFrameStart};
  // ctxTempFrameStart must come out as 6, one past the last fixed slot, which ties it to the 6 in
  // the size sums above.
  for (uint32_t i = 0; i < 7; i++) EXPECT_EQ(slots[i], i);
}

TEST(SpecialObjects, IndicesOfTheRootArray) {
  struct Case { uint32_t index, expected; const char* what; } cases[] = {
      {soNil, 0, "nil"}, {soFalse, 1, "false"}, {soTrue, 2, "true"},
      {soSchedulerAssociation, 3, "scheduler"}, {soClassBitmap, 4, "Bitmap"},
      {soClassSmallInteger, 5, "SmallInteger"}, {soClassString, 6, "String"},
      {soClassArray, 7, "Array"}, {soClassFloat, 9, "Float"},
      {soClassMethodContext, 10, "MethodContext"}, {soClassBlockContext, 11, "BlockContext"},
      {soClassPoint, 12, "Point"}, {soClassLargePositiveInteger, 13, "LargePositiveInteger"},
      {soTheDisplay, 14, "display"}, {soClassMessage, 15, "Message"},
      {soTheLowSpaceSemaphore, 17, "low space"}, {soClassSemaphore, 18, "Semaphore"},
      {soClassCharacter, 19, "Character"}, {soSelectorDoesNotUnderstand, 20, "doesNotUnderstand:"},
      {soSelectorCannotReturn, 21, "cannotReturn:"}, {soProcessSignalingLowSpace, 22, "low-space process"},
      {soSpecialSelectors, 23, "special selectors"}, {soCharacterTable, 24, "character table"},
      {soSelectorMustBeBoolean, 25, "mustBeBoolean"}, {soClassByteArray, 26, "ByteArray"},
      {soCompactClasses, 28, "compact classes"}, {soTheTimerSemaphore, 29, "timer"},
      {soTheInterruptSemaphore, 30, "interrupt"}, {soSelectorCannotInterpret, 34, "cannotInterpret:"},
      {soExternalObjectsArray, 38, "external objects"}, {soTheFinalizationSemaphore, 41, "finalization"},
      {soClassLargeNegativeInteger, 42, "LargeNegativeInteger"}, {soClassExternalAddress, 43, "address"},
      {soClassExternalLibrary, 47, "library"}, {soSelectorAboutToReturn, 48, "aboutToReturn:through:"},
      {soSelectorRunWithIn, 49, "run:with:in:"}, {soClassEventualFirst, 50, "eventual"},
  };
  // The indices are positions in an array, so renumbering one constant makes its readers fetch a
  // different object. The jumps, such as 7 to 9, are slots this table does not check.
  for (const Case& c : cases) EXPECT_EQ(c.index, c.expected) << c.what;
}

// The header is 16 words of four bytes. The named ones are numbered from 0 without a gap, so word
// i starts at byte 4 * i and ihExtraVMMemory, word 8, at byte 32.
TEST(ImageHeader, WordsAndSizes) {
  EXPECT_EQ(imageVersion, 6502u);
  EXPECT_EQ(imageHeaderBytes, 64u);
  EXPECT_EQ(uint32_t{ihWordCount} * 4, imageHeaderBytes);
  EXPECT_EQ(imagePreambleBytes, 512u);
  const uint32_t words[] = {ihVersion, ihHeaderSize, ihDataSize, ihOldBase, ihSpecialObjects,
                            ihLastHash, ihWindowSize, ihFullScreen, ihExtraVMMemory};
  for (uint32_t i = 0; i < 9; i++) EXPECT_EQ(words[i], i);
}
