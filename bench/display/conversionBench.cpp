// The display's pixel-order conversion alone, natively: a whole 1024 x 768 update converted in
// place at depths 8 and 16, beside a plain loop of __builtin_bswap32 over the same words (what
// the conversion cannot beat). Prints "case MB/s" lines, the best of RUNS rounds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include "pmDisplayPixels.h"

static double seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Keeps the compiler from dropping work whose result nobody reads.
static volatile uint32_t sink;

// MB/s of one round of frames conversions of the whole buffer.
template <typename Convert>
static double megabytesPerSecond(std::vector<uint32_t>& words, Convert convert) {
  const int frames = 200;
  double start = seconds();
  for (int i = 0; i < frames; i++) convert();
  double elapsed = seconds() - start;
  sink = words[words.size() / 2];
  return frames * words.size() * 4.0 / elapsed / 1e6;
}

int main() {
  const sqInt width = 1024, height = 768;
  int rounds = std::getenv("RUNS") ? std::atoi(std::getenv("RUNS")) : 5;
  for (sqInt depth : {8, 16}) {
    std::vector<uint32_t> words(wordsPerRow(width, depth) * height);
    for (size_t i = 0; i < words.size(); i++) words[i] = static_cast<uint32_t>(i * 2654435761u);
    DisplayRect whole = {0, 0, width, height};
    double converted = 0, plain = 0;
    for (int r = 0; r < rounds; r++) {  // interleaved, so that a busy machine slows both alike
      double c = megabytesPerSecond(words, [&] { convertPixelOrderInRect(words.data(), depth, width, &whole); });
      double p = megabytesPerSecond(words, [&] {
        uint32_t* w = words.data();
        for (size_t i = 0, n = words.size(); i < n; i++) w[i] = __builtin_bswap32(w[i]);
      });
      if (c > converted) converted = c;
      if (p > plain) plain = p;
    }
    std::printf("depth%-3d %9.0f %9.0f %8.2f\n", static_cast<int>(depth), converted, plain, converted / plain);
  }
  return 0;
}
