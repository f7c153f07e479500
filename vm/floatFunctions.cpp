// Elementary functions on IEEE doubles. The sine and cosine kernels and the arc tangent follow the
// classic polynomial methods of Sun's freely distributable fdlibm (Copyright (C) 1993 by Sun
// Microsystems, Inc.: permission to use, copy, modify, and distribute this software is freely
// granted, provided that this notice is preserved). The argument reduction of the sine is an exact
// integer reduction instead: the double's 53-bit significand times a 256-bit window of the bits of
// 2/pi. The exponential and the logarithm work from tables of 2^(j/64) and log(j/128) kept in two
// parts, which makes them correctly rounded in all but rare near-ties.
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

// The same for a = |x| < 2^20 pi/2 (Cody and Waite): n * pi/2 subtracted in 33-bit pieces, a
// piece more whenever the difference has cancelled that far.
int reduceMediumByPiOver2(double a, double& y0, double& y1) {
  constexpr double piOver2Part1 = 0x1.921fb54400000p+0, piOver2Tail1 = 0x1.0b4611a626331p-34;
  constexpr double piOver2Part2 = 0x1.0b4611a600000p-34, piOver2Tail2 = 0x1.3198a2e037073p-69;
  constexpr double piOver2Part3 = 0x1.3198a2e000000p-69, piOver2Tail3 = 0x1.b839a252049c1p-104;
  constexpr double twoOverPiDouble = 0x1.45f306dc9c883p-1;
  int n = static_cast<int>(a * twoOverPiDouble + 0.5);
  double fn = n;
  double r = a - fn * piOver2Part1;  // exact: n has at most 20 bits, the part 33
  double w = fn * piOver2Tail1;
  y0 = r - w;
  int exponent = static_cast<int>(highWord(a) >> 20);
  if (exponent - static_cast<int>((highWord(y0) >> 20) & 0x7FF) > 16) {
    double t = r;
    w = fn * piOver2Part2;
    r = t - w;
    w = fn * piOver2Tail2 - ((t - r) - w);
    y0 = r - w;
    if (exponent - static_cast<int>((highWord(y0) >> 20) & 0x7FF) > 49) {
      t = r;
      w = fn * piOver2Part3;
      r = t - w;
      w = fn * piOver2Tail3 - ((t - r) - w);
      y0 = r - w;
    }
  }
  y1 = (r - y0) - w;
  return n & 3;
}

}  // namespace

double sine(double x) {
  uint32_t ix = highWord(x) & 0x7FFFFFFF;
  if (ix <= 0x3FE921FB) return kernelSine(x, 0.0, false);  // |x| <= about pi/4
  if (ix >= 0x7FF00000) return x - x;                     // infinities and NaN: NaN
  double y0, y1;
  double a = magnitude(x);
  int n = ix < 0x413921FB ? reduceMediumByPiOver2(a, y0, y1) : reduceByPiOver2(a, y0, y1);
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

// log(j/128) for j = 90..182 as a head and a tail.
constexpr int firstLogEntry = 90;
constexpr double logOfJOver128[93][2] = {
    {-0x1.68ac83e9c6a14p-2, -0x1.a64eadd740178p-58}, {-0x1.5d5bddf595f30p-2, 0x1.6541148cbb8a2p-56},
    {-0x1.522ae0738a3d8p-2, 0x1.8f7e9b38a6979p-57}, {-0x1.4718dc271c41bp-2, -0x1.8fb4c14c56eefp-60},
    {-0x1.3c25277333184p-2, 0x1.2ad27e50a8ec6p-56}, {-0x1.314f1e1d35ce4p-2, 0x1.3d69909e5c3dcp-56},
    {-0x1.269621134db92p-2, -0x1.e0efadd9db02bp-56}, {-0x1.1bf99635a6b95p-2, 0x1.12aeb84249223p-57},
    {-0x1.1178e8227e47cp-2, 0x1.0e63a5f01c691p-57}, {-0x1.07138604d5862p-2, -0x1.cdb16ed4e9138p-56},
    {-0x1.f991c6cb3b379p-3, -0x1.f665066f980a2p-57}, {-0x1.e530effe71012p-3, -0x1.2276041f43042p-59},
    {-0x1.d1037f2655e7bp-3, -0x1.60629242471a2p-57}, {-0x1.bd087383bd8adp-3, -0x1.dd355f6a516d7p-60},
    {-0x1.a93ed3c8ad9e3p-3, -0x1.bcafa9de97203p-57}, {-0x1.95a5adcf7017fp-3, -0x1.142c507fb7a3dp-58},
    {-0x1.823c16551a3c2p-3, 0x1.1232ce70be781p-57}, {-0x1.6f0128b756abcp-3, 0x1.8de59c21e166cp-57},
    {-0x1.5bf406b543db2p-3, 0x1.1f5b44c0df7e7p-61}, {-0x1.4913d8333b561p-3, 0x1.0d5604930f135p-58},
    {-0x1.365fcb0159016p-3, -0x1.7d411a5b944adp-58}, {-0x1.23d712a49c202p-3, 0x1.6e38161051d69p-57},
    {-0x1.1178e8227e47cp-3, 0x1.0e63a5f01c691p-58}, {-0x1.fe89139dbd566p-4, 0x1.ac9f4215f9393p-58},
    {-0x1.da727638446a2p-4, -0x1.401fa71733019p-58}, {-0x1.b6ac88dad5b1cp-4, 0x1.0057eed1ca59fp-59},
    {-0x1.9335e5d594989p-4, 0x1.478a85704ccb7p-58}, {-0x1.700d30aeac0e1p-4, 0x1.72566212cdd05p-61},
    {-0x1.4d3115d207eacp-4, -0x1.769f42c7842ccp-58}, {-0x1.2aa04a44717a5p-4, 0x1.d15d38d2fa3f7p-58},
    {-0x1.08598b59e3a07p-4, 0x1.dd7009902bf32p-58}, {-0x1.ccb73cdddb2ccp-5, 0x1.e48fb0500efd4p-59},
    {-0x1.894aa149fb343p-5, -0x1.a8be97660a23dp-60}, {-0x1.466aed42de3eap-5, 0x1.cdd6f7f4a137ep-59},
    {-0x1.0415d89e74444p-5, -0x1.c05cf1d753622p-59}, {-0x1.8492528c8cabfp-6, 0x1.d192d0619fa67p-60},
    {-0x1.0205658935847p-6, -0x1.27c8e8416e71fp-60}, {-0x1.010157588de71p-7, -0x1.46662d417ced0p-62},
    {0.0, 0.0}, {0x1.fe02a6b106789p-8, -0x1.e44b7e3711ebfp-67},
    {0x1.fc0a8b0fc03e4p-7, -0x1.83092c59642a1p-62}, {0x1.7b91b07d5b11bp-6, -0x1.5b602ace3a510p-60},
    {0x1.f829b0e783300p-6, 0x1.33e3f04f1ef23p-60}, {0x1.39e87b9febd60p-5, -0x1.5bfa937f551bbp-59},
    {0x1.77458f632dcfcp-5, 0x1.18d3ca87b9296p-59}, {0x1.b42dd711971bfp-5, -0x1.eb9759c130499p-60},
    {0x1.f0a30c01162a6p-5, 0x1.85f325c5bbacdp-59}, {0x1.16536eea37ae1p-4, -0x1.79da3e8c22cdap-60},
    {0x1.341d7961bd1d1p-4, -0x1.b599f227becbbp-58}, {0x1.51b073f06183fp-4, 0x1.a49e39a1a8be4p-58},
    {0x1.6f0d28ae56b4cp-4, -0x1.906d99184b992p-58}, {0x1.8c345d6319b21p-4, -0x1.4a697ab3424a9p-61},
    {0x1.a926d3a4ad563p-4, 0x1.942f48aa70ea9p-58}, {0x1.c5e548f5bc743p-4, 0x1.5d617ef8161b1p-60},
    {0x1.e27076e2af2e6p-4, -0x1.61578001e0162p-60}, {0x1.fec9131dbeabbp-4, -0x1.5746b9981b36cp-58},
    {0x1.0d77e7cd08e59p-3, 0x1.9a5dc5e9030acp-57}, {0x1.1b72ad52f67a0p-3, 0x1.483023472cd74p-58},
    {0x1.29552f81ff523p-3, 0x1.301771c407dbfp-57}, {0x1.371fc201e8f74p-3, 0x1.de6cb62af18a0p-58},
    {0x1.44d2b6ccb7d1ep-3, 0x1.9f4f6543e1f88p-57}, {0x1.526e5e3a1b438p-3, -0x1.746ff8a470d3ap-57},
    {0x1.5ff3070a793d4p-3, -0x1.bc60efafc6f6ep-58}, {0x1.6d60fe719d21dp-3, -0x1.caae268ecd179p-57},
    {0x1.7ab890210d909p-3, 0x1.be36b2d6a0608p-59}, {0x1.87fa06520c911p-3, -0x1.bf7fdbfa08d9ap-57},
    {0x1.9525a9cf456b4p-3, 0x1.d904c1d4e2e26p-57}, {0x1.a23bc1fe2b563p-3, 0x1.93711b07a998cp-59},
    {0x1.af3c94e80bff3p-3, -0x1.398cff3641985p-58}, {0x1.bc286742d8cd6p-3, 0x1.4fce744870f55p-58},
    {0x1.c8ff7c79a9a22p-3, -0x1.4f689f8434012p-57}, {0x1.d5c216b4fbb91p-3, 0x1.6e443597e4d40p-57},
    {0x1.e27076e2af2e6p-3, -0x1.61578001e0162p-59}, {0x1.ef0adcbdc5936p-3, 0x1.48637950dc20dp-57},
    {0x1.fb9186d5e3e2bp-3, -0x1.caaae64f21acbp-57}, {0x1.0402594b4d041p-2, -0x1.28ec217a5022dp-57},
    {0x1.0a324e27390e3p-2, 0x1.7dcfde8061c03p-56}, {0x1.1058bf9ae4ad5p-2, 0x1.89fa0ab4cb31dp-58},
    {0x1.1675cababa60ep-2, 0x1.ce63eab883717p-61}, {0x1.1c898c16999fbp-2, -0x1.0e5c62aff1c44p-60},
    {0x1.22941fbcf7966p-2, -0x1.76f5eb09628afp-56}, {0x1.2895a13de86a3p-2, 0x1.7ad24c13f040ep-56},
    {0x1.2e8e2bae11d31p-2, -0x1.8f4cdb95ebdf9p-56}, {0x1.347dd9a987d55p-2, -0x1.4dd4c580919f8p-57},
    {0x1.3a64c556945eap-2, -0x1.c68651945f97cp-57}, {0x1.404308686a7e4p-2, -0x1.0bcfb6082ce6dp-56},
    {0x1.4618bc21c5ec2p-2, 0x1.f42decdeccf1dp-56}, {0x1.4be5f957778a1p-2, -0x1.259b35b04813dp-57},
    {0x1.51aad872df82dp-2, 0x1.3927ac19f55e3p-59}, {0x1.5767717455a6cp-2, 0x1.526adb283660cp-56},
    {0x1.5d1bdbf5809cap-2, 0x1.4236383dc7fe1p-56}, {0x1.62c82f2b9c795p-2, 0x1.7b7af915300e5p-57},
    {0x1.686c81e9b14afp-2, -0x1.ddea0f7f58e3dp-57},
};

// Head and tail of a + b (Knuth; no condition on the magnitudes).
inline void twoSum(double a, double b, double& sum, double& error) {
  sum = a + b;
  double bb = sum - a;
  error = (a - (sum - bb)) + (b - bb);
}

// x = 2^k * m with m in [sqrt(2)/2, sqrt(2)], m = c (1 + u) with c = j/128 the nearest table point:
// log x = k ln2 + log c + log(1 + u), u kept to twice double precision, everything but the last
// addition carried with its error, so the answer is correctly rounded but in rare near-ties.
double naturalLog(double x) {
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
  if (hx > 0x6A09E) {  // the significand is above sqrt(2): take half of it
    hx |= 0x3FE00000;
    k += 1;
  } else {
    hx |= 0x3FF00000;
  }
  double m = withHighWord(x, static_cast<uint32_t>(hx));
  int j = static_cast<int>(m * 128.0 + 0.5);
  double c = j * (1.0 / 128);
  double f = m - c;  // exact: m and c are within a factor 2
  double uHi = f / c, product, productError;
  twoProduct(uHi, c, product, productError);
  double uLo = ((f - product) - productError) / c;
  // log(1 + u) - u, from its series (|u| < 2^-7.5, ten terms reach far below the last place).
  double t = uHi * uHi * (-0.5 + uHi * (1.0 / 3 + uHi * (-0.25 + uHi * (0.2 + uHi * (-1.0 / 6 + uHi *
             (1.0 / 7 + uHi * (-0.125 + uHi * (1.0 / 9 + uHi * -0.1))))))));
  const double* entry = logOfJOver128[j - firstLogEntry];
  double s1, e1, s2, e2;
  twoSum(k * ln2Hi, entry[0], s1, e1);  // k * ln2Hi is exact: ln2Hi has 32 bits
  twoSum(s1, uHi, s2, e2);
  double tail = e1 + e2 + (k * ln2Lo + entry[1] + uLo + t);
  return s2 + tail;
}

// ---- exponential --------------------------------------------------------------------------------------

// 2^(j/64) for j = 0..63 as a head and a tail.
constexpr double twoToJOver64[64][2] = {
    {0x1.0000000000000p+0, 0.0}, {0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56},
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55}, {0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57},
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54}, {0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b53p-59},
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54}, {0x1.1429aaea92de0p+0, -0x1.32fbf9af1369ep-54},
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55}, {0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55},
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54}, {0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55},
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54}, {0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55},
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55}, {0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54},
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55}, {0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54},
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54}, {0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56},
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55}, {0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58},
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80d0p-59}, {0x1.486a2b5c13cd0p+0, 0x1.3c1a3b69062f0p-56},
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56}, {0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54},
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55}, {0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54},
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54}, {0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54},
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54}, {0x1.6623882552225p+0, -0x1.bb60987591c34p-54},
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54}, {0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57},
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55}, {0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54},
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55}, {0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56},
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54}, {0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54}, {0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55},
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57}, {0x1.97d829fde4e50p+0, -0x1.d185b7c1b85d1p-54},
    {0x1.9c49182a3f090p+0, 0x1.c7c46b071f2bep-56}, {0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54},
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54}, {0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54},
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54}, {0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57},
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56}, {0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55},
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55}, {0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54},
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56}, {0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54},
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55}, {0x1.da9e603db3285p+0, 0x1.c2300696db532p-54},
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54}, {0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55},
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54}, {0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6b0p-54},
    {0x1.f50765b6e4540p+0, 0x1.9d3e12dd8a18bp-54}, {0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55},
};

// x = (64k + j) ln2/64 + r with |r| <= ln2/128: exp x = 2^k * 2^(j/64) * e^r, e^r from a short
// polynomial. Only the last addition rounds noticeably, so the answer is nearly always the
// correctly rounded one.
double exponential(double x) {
  constexpr double overflowThreshold = 7.09782712893383973096e+02;
  constexpr double underflowThreshold = -7.45133219101941108420e+02;
  constexpr double sixtyFourOverLn2 = 92.33248261689366;
  constexpr double ln2Over64Hi = 0x1.62e42fee00000p-7;  // 32 bits: n * ln2Over64Hi is exact
  constexpr double ln2Over64Lo = 0x1.a39ef35793c76p-39;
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
  if (ix < 0x3C900000) return 1.0 + x;  // |x| < 2^-54
  int n = static_cast<int>(x * sixtyFourOverLn2 + (negative ? -0.5 : 0.5));  // rounded to nearest
  int j = n & 63, k = (n - j) / 64;
  double r = (x - n * ln2Over64Hi) - n * ln2Over64Lo;  // the first difference is exact
  double q = r + r * r * (0.5 + r * (1.0 / 6 + r * (1.0 / 24 + r * (1.0 / 120 + r * (1.0 / 720)))));
  double y = twoToJOver64[j][0] + (twoToJOver64[j][1] + twoToJOver64[j][0] * q);
  if (k >= -1021) return withHighWord(y, highWord(y) + (static_cast<uint32_t>(k) << 20));
  return withHighWord(y, highWord(y) + (static_cast<uint32_t>(k + 1000) << 20)) * powerOfTwo(-1000);
}

}  // namespace floatfn
