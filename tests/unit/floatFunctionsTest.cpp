// The elementary functions answer the same bits in every build: a fingerprint of many results,
// the same native and under Windows (accuracy itself is checked against correctly rounded values
// in arithmeticPrimitivesTest).
#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include "floatFunctions.h"

namespace {

uint64_t fingerprint(double (*function)(double), uint64_t seed) {
  uint64_t hash = 14695981039346656037ull, state = seed;
  for (int i = 0; i < 20000; i++) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    uint64_t bits = state >> 1;  // any finite or infinite double, NaNs included, of either sign
    if (i % 2 == 0) bits = (bits & 0x800FFFFFFFFFFFFFull) | (static_cast<uint64_t>(1023 - 40 + (state >> 40) % 90) << 52);
    double x;
    std::memcpy(&x, &bits, sizeof x);
    double y = function(x);
    uint64_t out;
    std::memcpy(&out, &y, sizeof out);
    if (y != y) out = 0x7FF8000000000000ull;  // NaN payloads are not part of the contract
    hash = (hash ^ out) * 1099511628211ull;
  }
  return hash;
}

TEST(FloatFunctions, SameBitsInEveryBuild) {
  EXPECT_EQ(fingerprint(floatfn::sine, 1), 2546222012112003519ull);
  EXPECT_EQ(fingerprint(floatfn::arcTangent, 2), 1279171811760278850ull);
  EXPECT_EQ(fingerprint(floatfn::naturalLog, 3), 15700860570629715234ull);
  EXPECT_EQ(fingerprint(floatfn::exponential, 4), 356760020799351615ull);
}

}  // namespace
