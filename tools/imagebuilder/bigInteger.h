// Integers of any size, just enough arithmetic to read integer literals in any radix and to lay
// them out as SmallIntegers or as the magnitude bytes of large integers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ib {

struct BigInteger {
  bool negative = false;
  std::vector<uint32_t> limbs;  // magnitude, least significant first, no leading zero limbs
};

BigInteger bigFromInt(int64_t value);
void bigMultiplyAdd(BigInteger& n, uint32_t factor, uint32_t addend);  // magnitude * factor + addend
bool bigIsZero(const BigInteger& n);
bool bigFitsInt64(const BigInteger& n, int64_t& value);
// Magnitude bytes, least significant first, without high zero bytes (empty for 0).
std::vector<uint8_t> bigMagnitudeBytes(const BigInteger& n);
bool bigEqual(const BigInteger& a, const BigInteger& b);
double bigToDouble(const BigInteger& n);
std::string bigToString(const BigInteger& n);

}  // namespace ib
