/*
 * Builds Forms and BitBlt objects in a fresh test world, runs the copy primitive on them and reads
 * the pixels back. A Form's words are generated or given by the caller; a sentinel array is
 * allocated behind them and the memory between is saved, so that a later comparison reveals writes
 * past the end. Oops needed across an allocation go through the remap stack and are popped in
 * reverse order. Display updates can be diverted for a while into one static list.
 */
#include "bitBltTestSupport.h"

#include <cstring>

#include "interpreterProxy.h"
#include "moduleLoader.h"

namespace graphicstest {

using proctest::world;

std::vector<uint32_t> fillWords(int count, int depth, int style, uint32_t seed) {
  // A xorshift state of 0 would stay 0 for good, so seed 0 becomes 1.
  uint32_t x = seed != 0 ? seed : 1;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  std::vector<uint32_t> out;
  for (int i = 0; i < count; i++) {
    if (style == 0) {
      out.push_back(next());
    } else if (style == 3) {
      uint32_t a = next();
      // Or-ing two draws sets about three bits in four.
      out.push_back(a | next());
    } else if (style == 2) {
      uint32_t pick = next() % 4;
      uint32_t r = next();
      // Fully transparent and fully opaque pixels are made as likely as each of the two random
      // alphas, so the edge values of blending turn up often.
      uint32_t alphas[4] = {0, 255, r >> 24, (r >> 16) & 255};
      out.push_back(alphas[pick] << 24 | (r & 0xFFFFFF));
    } else {
      // Shifting 1u by 32 is undefined, hence the separate mask for depth 32; depth 8 gives 255.
      uint32_t w = 0, m = depth == 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
      for (int p = 0; p < 32 / depth; p++) {
        uint32_t pick = next() % 4;
        // Both draws happen whatever pick is, so the sequence stays in step.
        uint32_t r = next();
        uint32_t values[4] = {0, m, r & m, (r >> 7) & m};
        w |= values[pick] << (p * depth);
      }
      out.push_back(w);
    }
  }
  return out;
}

// FNV-1a over the bytes of each word, low byte first, so the hash does not depend on the byte
// order of the host.
uint32_t fnvHash(const uint32_t* words, size_t count) {
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < count; i++) {
    for (int b = 0; b < 4; b++) {
      h ^= (words[i] >> (8 * b)) & 255;
      h *= 0x01000193u;
    }
  }
  return h;
}

// Rows are padded to whole words: 40 pixels of 1 bit take 71 / 32 = 2.
int pitchWords(int width, int depth) { return (width * depth + 31) / 32; }

BitBltWorld::BitBltWorld() {
  proctest::buildWorld();
  formClass = proctest::makeClass(world.object, 5, fmt::formatFixed, 0, "Form");
  bitBltClass = proctest::makeClass(world.object, 15, fmt::formatFixed, 0, "BitBlt");
}

oop BitBltWorld::makeWordArray(const std::vector<uint32_t>& words) {
  oop a = newInstanceOf(world.bitmapClass, words.size());
  if (!words.empty()) std::memcpy(getProxyTable()->bodyPointerOf(a), words.data(), words.size() * 4);
  return a;
}

oop BitBltWorld::makeFormWith(int width, int height, int depth, const std::vector<uint32_t>& words, bool bytes) {
  oop bits;
  if (bytes) {
    bits = newInstanceOf(world.byteArray, words.size() * 4);
    if (!words.empty()) std::memcpy(getProxyTable()->bodyPointerOf(bits), words.data(), words.size() * 4);
  } else {
    bits = makeWordArray(words);
  }
  pushRemapStack(bits);
  // Nothing may be allocated between the bits and this array, since guardedWords reads straight
  // from one to the other.
  oop sentinel = makeWordArray(std::vector<uint32_t>(sentinelWords, sentinelWord));  // right after the bits
  pushRemapStack(sentinel);
  oop form = newInstanceOf(formClass, 0);
  sentinel = popRemapStack();
  bits = popRemapStack();
  storePointer(0, form, bits);
  storePointer(4, form, sentinel);  // the offset slot, which BitBlt never reads
  storePointer(1, form, si(width));
  storePointer(2, form, si(height));
  storePointer(3, form, si(depth));
  // The snapshot is taken after the last allocation, when the addresses are settled.
  guards[form] = {bits, guardedWords(bits, sentinel)};
  return form;
}

oop BitBltWorld::makeForm(const FormSpec& s) {
  int d = s.depth < 0 ? -s.depth : s.depth;
  // The word count and the generator need the plain depth, while the Form's slot keeps the sign.
  return makeFormWith(s.width, s.height, s.depth, fillWords(pitchWords(s.width, d) * s.height, d, s.style, s.seed), s.bytes != 0);
}

oop BitBltWorld::makeFloat(double value) { return getProxyTable()->boxFloat(value); }

oop BitBltWorld::makeBitBlt(oop dest, oop source, sqInt rule) {
  pushRemapStack(dest);
  pushRemapStack(source);
  oop b = newInstanceOf(bitBltClass, 0);
  source = popRemapStack();
  dest = popRemapStack();
  storePointer(0, b, dest);
  storePointer(1, b, source);
  storePointer(3, b, si(rule));
  return b;
}

void BitBltWorld::set(oop bitBlt, int slot, oop value) { storePointer(static_cast<usqInt>(slot), bitBlt, value); }

std::vector<uint32_t> BitBltWorld::wordsOf(oop form) {
  oop bits = fetchPointer(0, form);
  // Bits that are not words or bytes give an empty vector.
  if (!getProxyTable()->hasWordOrByteFormat(bits)) return {};
  const uint32_t* p = static_cast<const uint32_t*>(getProxyTable()->bodyPointerOf(bits));
  return std::vector<uint32_t>(p, p + getProxyTable()->payloadByteCount(bits) / 4);
}

// Everything from the end of the bits the Form was made with to the end of the sentinel's body
// (its header included), as it was when the Form was made.
bool BitBltWorld::sentinelIntact(oop form) {
  auto it = guards.find(form);
  return it != guards.end() && guardedWords(it->second.first, fetchPointer(4, form)) == it->second.second;
}

std::vector<uint32_t> BitBltWorld::guardedWords(oop bits, oop sentinel) {
  PemraxProxy* vm = getProxyTable();
  // The range starts right behind the payload, so an overrun of a single word already hits it.
  const uint32_t* end = static_cast<const uint32_t*>(vm->bodyPointerOf(bits)) + vm->payloadByteCount(bits) / 4;
  const uint32_t* sentinelEnd = static_cast<const uint32_t*>(vm->bodyPointerOf(sentinel)) + sentinelWords;
  return std::vector<uint32_t>(end, sentinelEnd);
}

Outcome BitBltWorld::copyBits(oop bitBlt, std::vector<oop> arguments) {
  return proctest::callPrimitive(copyBitsPrimitive(), bitBlt, arguments);
}

namespace {
// The proxy slot takes a plain function, which cannot carry a recorder along, hence the static
// list.
pemraxInt recordUpdate(pemraxOop, pemraxInt left, pemraxInt top, pemraxInt right, pemraxInt bottom) {
  UpdateRecorder::shown().push_back({left, top, right, bottom});
  return 0;
}
}  // namespace

// The old function is saved before the slot is replaced, and the list starts empty for each
// recorder.
UpdateRecorder::UpdateRecorder() : saved(getProxyTable()->proxyShowDisplayArea) {
  shown().clear();
  getProxyTable()->proxyShowDisplayArea = recordUpdate;
}

// The slot is restored even when a failed ASSERT leaves the test early.
UpdateRecorder::~UpdateRecorder() { getProxyTable()->proxyShowDisplayArea = saved; }

std::vector<Rect>& UpdateRecorder::shown() {
  static std::vector<Rect> rects;
  return rects;
}

PrimitiveFunction copyBitsPrimitive() {
  return reinterpret_cast<PrimitiveFunction>(loadFunctionFromModule("primitiveCopyBits", "BitBltPlugin"));
}

}  // namespace graphicstest
