// Forms and BitBlt objects on the procs test world, and the module's primitive found through the
// loader. A Form's bits are followed by a sentinel word array (kept in its offset slot) that no
// copy may touch.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "../../include/pemraxProxy.h"
#include "probeModules.h"

namespace graphicstest {

using proctest::Outcome;
using proctest::si;

constexpr uint32_t sentinelWord = 0x5EA1C0DEu;
constexpr int sentinelWords = 4;

struct FormSpec {
  int width, height, depth;
  uint32_t seed;
  int style;  // how fillWords makes the pixels
  int bytes;  // bits in a ByteArray instead of a Bitmap
};

// The pixel generator the case generator shares (gen_bitblt_cases.py, fill()).
std::vector<uint32_t> fillWords(int count, int depth, int style, uint32_t seed);
uint32_t fnvHash(const uint32_t* words, size_t count);
int pitchWords(int width, int depth);

class BitBltWorld {
 public:
  BitBltWorld();  // a fresh world with the Form and BitBlt classes
  oop formClass, bitBltClass;

  // A Form with bits filled as the FormSpec says (and the sentinel after them).
  oop makeForm(const FormSpec& spec);
  oop makeFormWith(int width, int height, int depth, const std::vector<uint32_t>& words, bool bytes = false);
  oop makeWordArray(const std::vector<uint32_t>& words);
  oop makeFloat(double value);
  // A BitBlt of 15 slots, all nil except the three named.
  oop makeBitBlt(oop dest, oop source, sqInt rule);
  void set(oop bitBlt, int slot, oop value);
  std::vector<uint32_t> wordsOf(oop form);  // the form's bits as words
  bool sentinelIntact(oop form);

  Outcome copyBits(oop bitBlt, std::vector<oop> arguments = {});

 private:
  std::vector<uint32_t> guardedWords(oop bits, oop sentinel);
  std::map<oop, std::pair<oop, std::vector<uint32_t>>> guards;  // form -> its first bits, the words after them
};

// Proxy slot 81 replaced while it lives: every display update is recorded, none is shown.
using Rect = std::array<int, 4>;  // left, top, right, bottom
class UpdateRecorder {
 public:
  UpdateRecorder();
  ~UpdateRecorder();
  static std::vector<Rect>& shown();

 private:
  pemraxInt (*saved)(pemraxOop form, pemraxInt left, pemraxInt top, pemraxInt right, pemraxInt bottom);
};

// primitiveCopyBits as the loader hands it out (the module initialised).
PrimitiveFunction copyBitsPrimitive();

}  // namespace graphicstest
