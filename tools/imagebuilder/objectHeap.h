// The heap the builder assembles: objects as records (class, format, slots, bytes), given
// identity hashes in creation order by the machine's own hash sequence, then laid out at a
// base address and written as a format-6502 image file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ib {

// A slot value: an object reference (even) or a SmallInteger's raw word (odd).
typedef uint32_t SlotValue;
inline SlotValue objectRef(uint32_t index) { return index << 1; }
inline bool isObjectRef(SlotValue v) { return (v & 1) == 0; }
inline uint32_t refIndex(SlotValue v) { return v >> 1; }
SlotValue smallInt(int32_t value);

struct HeapObject {
  uint32_t classIndex = 0;  // object index of the class
  uint32_t format = 0;      // 0-4 pointers, 6 words, 8 bytes, 12 method (unused-byte bits added when laid out)
  uint32_t compactIndex = 0;
  uint32_t hash = 0;
  std::vector<SlotValue> slots;  // pointer slots; a method's header and literals
  std::vector<uint32_t> words;   // format 6
  std::vector<uint8_t> bytes;    // formats 8 and 12
};

struct Heap {
  std::vector<HeapObject> objects;
  uint32_t hashSeed = 999;  // lastHash after the objects made so far
};

uint32_t newObject(Heap& heap, uint32_t classIndex, uint32_t format, uint32_t compactIndex);

struct ImageOptions {
  uint32_t baseAddress = 0x10000000;
  bool bigEndian = false;
  bool preamble = false;
  uint32_t windowSize = (640u << 16) | 480u;
};

// The whole image file: optional preamble, the 64-byte header, the heap.
std::vector<uint8_t> writeImage(const Heap& heap, uint32_t specialObjectsIndex, const ImageOptions& options);

}  // namespace ib
