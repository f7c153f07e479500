/*
 * Collects heap objects as records that name each other by index, then turns them into the bytes
 * of an image file. newObject appends a record and hands back its index, and writeImage walks the
 * list twice: first to fix where each object lands, then to emit headers and bodies with indexes
 * replaced by those addresses. One pass would not do, because a slot may refer to an object later
 * in the list. Byte order is settled last, when words go into the file.
 */
#include "objectHeap.h"
#include "../../vm/objectFormat.h"

namespace ib {

SlotValue smallInt(int32_t value) { return fmt::boxSmallInt(value); }

uint32_t newObject(Heap& heap, uint32_t classIndex, uint32_t format, uint32_t compactIndex) {
  // The seed steps before the object takes its hash, so the stored seed is the one behind the
  // newest object. The hash is its low 12 bits: 0x12345 gives 0x345.
  heap.hashSeed = fmt::nextHashSeed(heap.hashSeed);
  HeapObject o;
  o.classIndex = classIndex;
  o.format = format;
  o.compactIndex = compactIndex;
  o.hash = heap.hashSeed & 0xFFF;
  heap.objects.push_back(std::move(o));
  return static_cast<uint32_t>(heap.objects.size() - 1);
}

namespace {

// Bytes from the base header to the end of the object, and the header word count.
struct Placement {
  uint32_t bodyBytes;
  uint32_t headerWords;
  uint32_t oop;
};

uint32_t bodyBytesOf(const HeapObject& o) {
  // The base header's 4 bytes count as body. Bytes round up to whole words: 5 bytes take (5 + 3) &
  // ~3 = 8, so 12 in all without slots.
  uint32_t bytes = 4 + 4 * static_cast<uint32_t>(o.slots.size() + o.words.size());
  bytes += (static_cast<uint32_t>(o.bytes.size()) + 3) & ~3u;
  return bytes;
}

// The heap image as 32-bit words, and which of them hold bytes (left unswapped in either order).
struct WordImage {
  std::vector<uint32_t> words;
  std::vector<bool> byteData;
  void put(uint32_t w, bool isBytes = false) {
    words.push_back(w);
    byteData.push_back(isBytes);
  }
};

}  // namespace

std::vector<uint8_t> writeImage(const Heap& heap, uint32_t specialObjectsIndex, const ImageOptions& options) {
  std::vector<Placement> places(heap.objects.size());
  uint32_t at = options.baseAddress;
  for (size_t i = 0; i < heap.objects.size(); i++) {
    const HeapObject& o = heap.objects[i];
    Placement& p = places[i];
    p.bodyBytes = bodyBytesOf(o);
    // Size is tested first: a large object takes three words even with a compact class, as its
    // size gets a word of its own.
    p.headerWords = p.bodyBytes >= fmt::largeObjectBytes ? 3 : o.compactIndex ? 1 : 2;
    // An oop addresses the base header, the last header word. With two header words at 0x10000000
    // the oop is 0x10000004.
    p.oop = at + 4 * (p.headerWords - 1);
    at += 4 * (p.headerWords - 1) + p.bodyBytes;
  }
  auto oopOf = [&](SlotValue v) { return isObjectRef(v) ? places[refIndex(v)].oop : v; };

  WordImage image;
  for (size_t i = 0; i < heap.objects.size(); i++) {
    const HeapObject& o = heap.objects[i];
    const Placement& p = places[i];
    uint32_t format = o.format;
    // For 5 bytes this adds 3; the outer mask turns 4 into 0 when the last word is full.
    if (format >= fmt::formatBytes) format |= (4 - (o.bytes.size() & 3)) & 3;  // unused bytes in the last word
    uint32_t base = (format << fmt::formatShift) | (o.compactIndex << fmt::compactClassShift) | (o.hash << fmt::hashShift);
    uint32_t classOop = places[o.classIndex].oop;
    if (p.headerWords == 3) {
      image.put(p.bodyBytes | fmt::headerTypeSizeAndClass);
      image.put(classOop | fmt::headerTypeSizeAndClass);
      image.put(base | fmt::headerTypeSizeAndClass);
    } else if (p.headerWords == 2) {
      image.put(classOop | fmt::headerTypeClass);
      image.put(base | p.bodyBytes | fmt::headerTypeClass);
    } else {
      image.put(base | p.bodyBytes | fmt::headerTypeShort);
    }
    for (SlotValue v : o.slots) image.put(oopOf(v));
    for (uint32_t w : o.words) image.put(w);
    for (size_t b = 0; b < o.bytes.size(); b += 4) {
      uint32_t w = 0;
      // The first byte goes lowest: 1, 2, 3 pack to 0x00030201.
      for (size_t k = 0; k < 4 && b + k < o.bytes.size(); k++) w |= static_cast<uint32_t>(o.bytes[b + k]) << (8 * k);
      image.put(w, true);
    }
  }

  uint32_t dataSize = static_cast<uint32_t>(image.words.size() * 4);
  uint32_t header[fmt::ihWordCount] = {};
  header[fmt::ihVersion] = fmt::imageVersion;
  header[fmt::ihHeaderSize] = fmt::imageHeaderBytes;
  header[fmt::ihDataSize] = dataSize;
  header[fmt::ihOldBase] = options.baseAddress;
  header[fmt::ihSpecialObjects] = places[specialObjectsIndex].oop;
  header[fmt::ihLastHash] = heap.hashSeed;
  header[fmt::ihWindowSize] = options.windowSize;

  std::vector<uint8_t> file;
  file.reserve((options.preamble ? fmt::imagePreambleBytes : 0) + fmt::imageHeaderBytes + dataSize);
  if (options.preamble) {
    std::string note = "Pemrax image preamble\n";
    for (uint32_t i = 0; i < fmt::imagePreambleBytes; i++) file.push_back(i < note.size() ? note[i] : 0);
  }
  // A big-endian file is the memory of a big-endian writer: words swapped, bytes in place.
  auto putWord = [&](uint32_t w, bool bytes) {
    bool swap = options.bigEndian && !bytes;
    for (int k = 0; k < 4; k++) file.push_back(static_cast<uint8_t>(w >> (8 * (swap ? 3 - k : k))));
  };
  for (uint32_t w : header) putWord(w, false);
  for (size_t i = 0; i < image.words.size(); i++) putWord(image.words[i], image.byteData[i]);
  return file;
}

}  // namespace ib
