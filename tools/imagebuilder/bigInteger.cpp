/*
 * Does sign-and-magnitude arithmetic on integers held as 32-bit limbs. A number starts in
 * bigFromInt or grows through bigMultiplyAdd, one radix and digit at a time, and leaves as an
 * int64_t, bytes, text or a double. Both of those end in trim, so zero has a single form, which
 * bigIsZero and bigEqual depend on.
 */
#include "bigInteger.h"
#include <algorithm>
#include <cmath>

namespace ib {

static void trim(BigInteger& n) {
  while (!n.limbs.empty() && n.limbs.back() == 0) n.limbs.pop_back();
  if (n.limbs.empty()) n.negative = false;  // there is no negative zero
}

BigInteger bigFromInt(int64_t value) {
  BigInteger n;
  n.negative = value < 0;
  // Negating after the cast to unsigned keeps INT64_MIN defined: it gives the magnitude 2^63.
  uint64_t m = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  while (m) {
    n.limbs.push_back(static_cast<uint32_t>(m));
    m >>= 32;
  }
  trim(n);
  return n;
}

// Works on the magnitude; from zero, factor 16 with addend 15 twice gives 15, then 255. A zero
// result loses its sign.
void bigMultiplyAdd(BigInteger& n, uint32_t factor, uint32_t addend) {
  uint64_t carry = addend;
  for (uint32_t& limb : n.limbs) {
    // The largest product plus the largest carry still fits in 64 bits.
    uint64_t t = static_cast<uint64_t>(limb) * factor + carry;
    limb = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  if (carry) n.limbs.push_back(static_cast<uint32_t>(carry));
  trim(n);
}

bool bigIsZero(const BigInteger& n) { return n.limbs.empty(); }

bool bigFitsInt64(const BigInteger& n, int64_t& value) {
  if (n.limbs.size() > 2) return false;
  uint64_t m = 0;
  for (size_t i = n.limbs.size(); i-- > 0;) m = (m << 32) | n.limbs[i];
  if (!n.negative && m > static_cast<uint64_t>(INT64_MAX)) return false;
  // The negative side reaches one further: magnitude 2^63 is INT64_MIN.
  if (n.negative && m > static_cast<uint64_t>(INT64_MAX) + 1) return false;
  value = n.negative ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
  return true;
}

std::vector<uint8_t> bigMagnitudeBytes(const BigInteger& n) {
  std::vector<uint8_t> bytes;
  for (uint32_t limb : n.limbs)
    for (int i = 0; i < 4; i++) bytes.push_back(static_cast<uint8_t>(limb >> (8 * i)));
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  return bytes;
}

bool bigEqual(const BigInteger& a, const BigInteger& b) {
  return a.negative == b.negative && a.limbs == b.limbs;
}

double bigToDouble(const BigInteger& n) {
  // Decimal text through strtod keeps the conversion correctly rounded.
  return std::strtod(bigToString(n).c_str(), nullptr);
}

std::string bigToString(const BigInteger& n) {
  if (n.limbs.empty()) return "0";
  std::vector<uint32_t> m = n.limbs;
  std::string digits;
  while (!m.empty()) {
    uint64_t rem = 0;
    // Long division by 10 from the top limb down; the final remainder is the next digit, lowest
    // first.
    for (size_t i = m.size(); i-- > 0;) {
      uint64_t cur = (rem << 32) | m[i];
      m[i] = static_cast<uint32_t>(cur / 10);
      rem = cur % 10;
    }
    digits.push_back(static_cast<char>('0' + rem));
    while (!m.empty() && m.back() == 0) m.pop_back();
  }
  if (n.negative) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace ib
