// Elementary functions on IEEE doubles, after the classic polynomial and table methods of Sun's
// freely distributable fdlibm (Copyright (C) 1993 by Sun Microsystems, Inc.: permission to use,
// copy, modify, and distribute this software is freely granted, provided that this notice is
// preserved). The argument reduction of the sine is an exact integer reduction instead: the
// double's 53-bit significand times a 256-bit window of the bits of 2/pi.
//
// Everything here is double arithmetic that SSE2 rounds once per operation, and integer work; no
// call reaches the runtime library, whose results differ between the builds.
#include "floatFunctions.h"

#include <cstdint>
#include <cstring>

namespace floatfn {

namespace {

inline uint64_t bitsOf(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
inline double doubleOf(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}
inline uint32_t highWord(double x) { return static_cast<uint32_t>(bitsOf(x) >> 32); }
inline uint32_t lowWord(double x) { return static_cast<uint32_t>(bitsOf(x)); }
inline double withHighWord(double x, uint32_t high) {
  return doubleOf((static_cast<uint64_t>(high) << 32) | lowWord(x));
}
inline double fromWords(uint32_t high, uint32_t low) { return doubleOf((static_cast<uint64_t>(high) << 32) | low); }
inline double magnitude(double x) { return doubleOf(bitsOf(x) & 0x7FFFFFFFFFFFFFFFull); }
// 2^k for -1022 <= k <= 1023.
inline double powerOfTwo(int k) { return doubleOf(static_cast<uint64_t>(k + 1023) << 52); }

constexpr double ln2Hi = 6.93147180369123816490e-01;  // ln 2 with its last 32 bits clear
constexpr double ln2Lo = 1.90821492927058770002e-10;  // ln 2 - ln2Hi

// ---- sine ----------------------------------------------------------------------------------------

// sin on [-pi/4, pi/4] of x + y, y a correction far below x.
double kernelSine(double x, double y, bool withTail) {
  constexpr double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
                   S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
                   S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
  if ((highWord(x) & 0x7FFFFFFF) < 0x3E400000) return x;  // |x| < 2^-27: sin x rounds to x
  double z = x * x, v = z * x;
  double r = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
  if (!withTail) return x + v * (S1 + z * r);
  return x - ((z * (0.5 * y - v * r) - y) - v * S1);
}

// cos on [-pi/4, pi/4] of x + y.
double kernelCosine(double x, double y) {
  constexpr double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
                   C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
                   C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;
  uint32_t ix = highWord(x) & 0x7FFFFFFF;
  if (ix < 0x3E400000) return 1.0;  // |x| < 2^-27
  double z = x * x;
  double r = z * (C1 + z * (C2 + z * (C3 + z * (C4 + z * (C5 + z * C6)))));
  if (ix < 0x3FD33333) return 1.0 - (0.5 * z - (z * r - x * y));  // |x| < 0.3
  // 1 - z/2 loses bits here: take a quarter of x (rounded to its high word) out exactly.
  double qx = ix > 0x3FE90000 ? 0.28125 : fromWords(ix - 0x00200000, 0);
  double hz = 0.5 * z - qx, a = 1.0 - qx;
  return a - (hz - (z * r - x * y));
}

// The bits of 2/pi after the binary point, most significant first.
constexpr uint32_t twoOverPi[40] = {
    0xA2F9836E, 0x4E441529, 0xFC2757D1, 0xF534DDC0, 0xDB629599, 0x3C439041, 0xFE5163AB, 0xDEBBC561,
    0xB7246E3A, 0x424DD2E0, 0x06492EEA, 0x09D1921C, 0xFE1DEB1C, 0xB129A73E, 0xE88235F5, 0x2EBB4484,
    0xE99C7026, 0xB45F7E41, 0x3991D639, 0x835339F4, 0x9C845F8B, 0xBDF9283B, 0x1FF897FF, 0xDE05980F,
    0xEF2F118B, 0x5A0A6D1F, 0x6D367ECF, 0x27CB09B7, 0x4F463F66, 0x9E5FEA2D, 0x7527BAC7, 0xEBE5F17B,
    0x3D0739F7, 0x8A5292EA, 0x6BFB5FB1, 0x1F8D5D08, 0x56033046, 0xFC7B6BAB, 0xF0CFBC20, 0x9AF4361D};
constexpr double piOver2Hi = 1.5707963267948966, piOver2Lo = 6.123233995736766e-17;
constexpr int windowWords = 8;
constexpr int productWords = windowWords + 2;

// Bits [position, position + 64) of a little-endian multiword integer, zeros beyond its ends.
uint64_t bitsAt(const uint32_t* words, int count, int position) {
  auto word = [&](int index) -> uint64_t { return index >= 0 && index < count ? words[index] : 0; };
  auto bits32 = [&](int pos) -> uint64_t {
    int index = pos >> 5, shift = pos & 31;  // floor division, also for negative positions
    return static_cast<uint32_t>(((word(index + 1) << 32) | word(index)) >> shift);
  };
  return bits32(position) | (bits32(position + 32) << 32);
}

// Exact product of two doubles as a head and a tail (Dekker; no fused multiply-add needed).
inline void twoProduct(double a, double b, double& head, double& tail) {
  constexpr double splitter = 134217729.0;  // 2^27 + 1
  double p = a * b;
  double ca = splitter * a, ah = ca - (ca - a), al = a - ah;
  double cb = splitter * b, bh = cb - (cb - b), bl = b - bh;
  head = p;
  tail = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// a = |x| > pi/4, finite: a = n * pi/2 + (y0 + y1) with |y0 + y1| <= pi/4; answers n mod 4.
int reduceByPiOver2(double a, double& y0, double& y1) {
  uint64_t b = bitsOf(a);
  int exponentField = static_cast<int>(b >> 52);
  uint64_t significand = (b & 0xFFFFFFFFFFFFFull) | (1ull << 52);
  int e = exponentField - 1075;  // a = significand * 2^e
  // Bits of 2/pi above bit e - 1 only add multiples of 4 to a * 2/pi: start the window there.
  int firstBit = e - 1 < 1 ? 1 : e - 1;
  int firstWord = (firstBit - 1) >> 5;
  uint32_t window[windowWords];  // little-endian
  for (int i = 0; i < windowWords; i++) window[i] = twoOverPi[firstWord + windowWords - 1 - i];
  uint32_t product[productWords] = {};
  uint32_t m[2] = {static_cast<uint32_t>(significand), static_cast<uint32_t>(significand >> 32)};
  for (int i = 0; i < 2; i++) {
    uint64_t carry = 0;
    for (int j = 0; j < windowWords; j++) {
      uint64_t t = static_cast<uint64_t>(m[i]) * window[j] + product[i + j] + carry;
      product[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    product[i + windowWords] = static_cast<uint32_t>(carry);
  }
  // product * 2^-fractionBits is a * (2/pi) less a multiple of 4.
  int fractionBits = 32 * firstWord + 32 * windowWords - e;
  int n = static_cast<int>(bitsAt(product, productWords, fractionBits) & 3);
  uint64_t f2 = bitsAt(product, productWords, fractionBits - 64);
  uint64_t f1 = bitsAt(product, productWords, fractionBits - 128);
  uint64_t f0 = bitsAt(product, productWords, fractionBits - 192);
  bool negative = (f2 >> 63) != 0;
  if (negative) {  // fraction >= 1/2: take 1 - fraction and count one more quarter turn
    n = (n + 1) & 3;
    f0 = ~f0 + 1;
    f1 = ~f1 + (f0 == 0 ? 1 : 0);
    f2 = ~f2 + ((f0 == 0 && f1 == 0) ? 1 : 0);
  }
  // Normalise the 192-bit fraction and read its top 106 bits as two doubles.
  int shift = 0;
  while (shift < 128 && (f2 >> 58) == 0) {
    f2 = (f2 << 5) | (f1 >> 59);
    f1 = (f1 << 5) | (f0 >> 59);
    f0 <<= 5;
    shift += 5;
  }
  uint64_t top = f2 >> 11, next = ((f2 & 0x7FF) << 42) | (f1 >> 22);
  double hi = static_cast<double>(static_cast<uint32_t>(top >> 32)) * 4294967296.0 + static_cast<uint32_t>(top);
  double lo = static_cast<double>(static_cast<uint32_t>(next >> 32)) * 4294967296.0 + static_cast<uint32_t>(next);
  double scale = powerOfTwo(-53 - shift);
  hi *= scale;
  lo *= scale * powerOfTwo(-53);
  // (hi + lo) * pi/2 as a head and a tail.
  double head, tail;
  twoProduct(hi, piOver2Hi, head, tail);
  tail += hi * piOver2Lo + lo * piOver2Hi;
  y0 = head + tail;
  y1 = tail - (y0 - head);
  if (negative) {
    y0 = -y0;
    y1 = -y1;
  }
  return n;
}

}  // namespace

double sine(double x) {
  uint32_t ix = highWord(x) & 0x7FFFFFFF;
  if (ix <= 0x3FE921FB) return kernelSine(x, 0.0, false);  // |x| <= about pi/4
  if (ix >= 0x7FF00000) return x - x;                     // infinities and NaN: NaN
  double y0, y1;
  int n = reduceByPiOver2(magnitude(x), y0, y1);
  double s;
  switch (n) {
    case 0: s = kernelSine(y0, y1, true); break;
    case 1: s = kernelCosine(y0, y1); break;
    case 2: s = -kernelSine(y0, y1, true); break;
    default: s = -kernelCosine(y0, y1); break;
  }
  return x < 0 ? -s : s;
}

// ---- arc tangent -----------------------------------------------------------------------------------

double arcTangent(double x) {
  constexpr double atanHi[4] = {4.63647609000806093515e-01, 7.85398163397448278999e-01,
                                9.82793723247329054082e-01, 1.57079632679489655800e+00};
  constexpr double atanLo[4] = {2.26987774529616870924e-17, 3.06161699786838301793e-17,
                                1.39033110312309984516e-17, 6.12323399573676603587e-17};
  constexpr double aT[11] = {3.33333333333329318027e-01,  -1.99999999998764832476e-01,
                             1.42857142725034663711e-01,  -1.11111104054623557880e-01,
                             9.09088713343650656196e-02,  -7.69187620504482999495e-02,
                             6.66107313738753120669e-02,  -5.83357013379057348645e-02,
                             4.97687799461593236017e-02,  -3.65315727442169155270e-02,
                             1.62858201153657823623e-02};
  uint32_t hx = highWord(x), ix = hx & 0x7FFFFFFF;
  bool negative = (hx >> 31) != 0;
  if (ix >= 0x44100000) {  // |x| >= 2^66, or NaN
    if (ix > 0x7FF00000 || (ix == 0x7FF00000 && lowWord(x) != 0)) return x + x;
    return negative ? -atanHi[3] - atanLo[3] : atanHi[3] + atanLo[3];
  }
  int id;
  if (ix < 0x3FDC0000) {                   // |x| < 0.4375
    if (ix < 0x3E200000) return x;         // |x| < 2^-29
    id = -1;
  } else {
    x = magnitude(x);
    if (ix < 0x3FF30000) {                 // |x| < 1.1875
      if (ix < 0x3FE60000) {               // 7/16 <= |x| < 11/16
        id = 0;
        x = (2.0 * x - 1.0) / (2.0 + x);
      } else {                             // 11/16 <= |x| < 19/16
        id = 1;
        x = (x - 1.0) / (x + 1.0);
      }
    } else if (ix < 0x40038000) {          // |x| < 2.4375
      id = 2;
      x = (x - 1.5) / (1.0 + 1.5 * x);
    } else {                               // 2.4375 <= |x| < 2^66
      id = 3;
      x = -1.0 / x;
    }
  }
  double z = x * x, w = z * z;
  double s1 = z * (aT[0] + w * (aT[2] + w * (aT[4] + w * (aT[6] + w * (aT[8] + w * aT[10])))));
  double s2 = w * (aT[1] + w * (aT[3] + w * (aT[5] + w * (aT[7] + w * aT[9]))));
  if (id < 0) return x - x * (s1 + s2);
  double r = atanHi[id] - ((x * (s1 + s2) - atanLo[id]) - x);
  return negative ? -r : r;
}

// ---- natural logarithm --------------------------------------------------------------------------------

double naturalLog(double x) {
  constexpr double Lg1 = 6.666666666666735130e-01, Lg2 = 3.999999999940941908e-01,
                   Lg3 = 2.857142874366239149e-01, Lg4 = 2.222219843214978396e-01,
                   Lg5 = 1.818357216161805012e-01, Lg6 = 1.531383769920937332e-01,
                   Lg7 = 1.479819860511658591e-01;
  constexpr double twoTo54 = 1.80143985094819840000e+16;
  int32_t hx = static_cast<int32_t>(highWord(x));
  uint32_t lx = lowWord(x);
  int k = 0;
  if (hx < 0x00100000) {  // x < 2^-1022: zero, negative or subnormal
    if (((hx & 0x7FFFFFFF) | lx) == 0) return doubleOf(0xFFF0000000000000ull);  // log(+-0) = -inf
    if (hx < 0) return (x - x) / (x - x);                                    // NaN
    k -= 54;
    x *= twoTo54;
    hx = static_cast<int32_t>(highWord(x));
  }
  if (hx >= 0x7FF00000) return x + x;
  k += (hx >> 20) - 1023;
  hx &= 0x000FFFFF;
  int32_t i = (hx + 0x95F64) & 0x100000;
  x = withHighWord(x, static_cast<uint32_t>(hx | (i ^ 0x3FF00000)));  // x or x/2 in [sqrt(2)/2, sqrt(2))
  k += i >> 20;
  double f = x - 1.0;
  double dk = k;
  if ((0x000FFFFF & (2 + hx)) < 3) {  // |f| < 2^-20
    if (f == 0.0) return k == 0 ? 0.0 : dk * ln2Hi + dk * ln2Lo;
    double r = f * f * (0.5 - 0.33333333333333333 * f);
    if (k == 0) return f - r;
    return dk * ln2Hi - ((r - dk * ln2Lo) - f);
  }
  double s = f / (2.0 + f), z = s * s, w = z * z;
  int32_t ii = hx - 0x6147A, j = 0x6B851 - hx;
  double t1 = w * (Lg2 + w * (Lg4 + w * Lg6));
  double t2 = z * (Lg1 + w * (Lg3 + w * (Lg5 + w * Lg7)));
  double r = t2 + t1;
  if ((ii | j) > 0) {
    double hfsq = 0.5 * f * f;
    if (k == 0) return f - (hfsq - s * (hfsq + r));
    return dk * ln2Hi - ((hfsq - (s * (hfsq + r) + dk * ln2Lo)) - f);
  }
  if (k == 0) return f - s * (f - r);
  return dk * ln2Hi - ((s * (f - r) - dk * ln2Lo) - f);
}

// ---- exponential --------------------------------------------------------------------------------------

double exponential(double x) {
  constexpr double P1 = 1.66666666666666019037e-01, P2 = -2.77777777770155933842e-03,
                   P3 = 6.61375632143793436117e-05, P4 = -1.65339022054652515390e-06,
                   P5 = 4.13813679705723846039e-08;
  constexpr double overflowThreshold = 7.09782712893383973096e+02;
  constexpr double underflowThreshold = -7.45133219101941108420e+02;
  constexpr double inverseLn2 = 1.44269504088896338700e+00;
  uint32_t hx = highWord(x), ix = hx & 0x7FFFFFFF;
  bool negative = (hx >> 31) != 0;
  if (ix >= 0x40862E42) {  // |x| >= 709.78...
    if (ix >= 0x7FF00000) {
      if (((ix & 0xFFFFF) | lowWord(x)) != 0) return x + x;  // NaN
      return negative ? 0.0 : x;                            // exp(-inf) = 0, exp(inf) = inf
    }
    if (x > overflowThreshold) return doubleOf(0x7FF0000000000000ull);
    if (x < underflowThreshold) return 0.0;
  }
  double hi = 0.0, lo = 0.0;
  int k = 0;
  if (ix > 0x3FD62E42) {  // |x| > ln2 / 2: x = k ln2 + r
    if (ix < 0x3FF0A2B2) {  // and < 3 ln2 / 2
      hi = negative ? x + ln2Hi : x - ln2Hi;
      lo = negative ? -ln2Lo : ln2Lo;
      k = negative ? -1 : 1;
    } else {
      k = static_cast<int>(inverseLn2 * x + (negative ? -0.5 : 0.5));  // truncation: rounds to nearest
      double t = k;
      hi = x - t * ln2Hi;  // exact: t has at most 11 bits, ln2Hi 32
      lo = t * ln2Lo;
    }
    x = hi - lo;
  } else if (ix < 0x3E300000) {  // |x| < 2^-28
    return 1.0 + x;
  }
  double t = x * x;
  double c = x - t * (P1 + t * (P2 + t * (P3 + t * (P4 + t * P5))));
  if (k == 0) return 1.0 - ((x * c) / (c - 2.0) - x);
  double y = 1.0 - ((lo - (x * c) / (2.0 - c)) - hi);
  if (k >= -1021) return withHighWord(y, highWord(y) + (static_cast<uint32_t>(k) << 20));
  return withHighWord(y, highWord(y) + (static_cast<uint32_t>(k + 1000) << 20)) * powerOfTwo(-1000);
}

}  // namespace floatfn
