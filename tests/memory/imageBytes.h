// Image files as bytes, for tests and benchmarks: reading and writing whole files and turning a
// little-endian image into the one a big-endian writer would have made. The conversion is a walk
// of its own over the file, independent of the reader's.
#pragma once
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace imagebytes {

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline uint32_t wordAt(const std::vector<uint8_t>& b, size_t offset) {
  return b[offset] | (b[offset + 1] << 8) | (b[offset + 2] << 16) | (uint32_t(b[offset + 3]) << 24);
}

// Every word in the other order, except the bytes of byte objects and of methods' bytecodes.
// The image has a 64-byte header and no preamble.
inline std::vector<uint8_t> toBigEndian(const std::vector<uint8_t>& le) {
  std::vector<uint8_t> be = le;
  auto swapAt = [&](size_t o) { std::swap(be[o], be[o + 3]), std::swap(be[o + 1], be[o + 2]); };
  for (size_t o = 0; o < 64; o += 4) swapAt(o);
  for (size_t a = 64; a < le.size();) {
    uint32_t w = wordAt(le, a);
    uint32_t type = w & 3;
    size_t base = a + (type == 0 ? 8 : type == 1 ? 4 : 0);
    uint32_t header = wordAt(le, base);
    uint32_t size = type == 0 ? w & ~3u : type == 2 ? w & ~3u : header & 0xFC;
    uint32_t format = (header >> 8) & 15;
    size_t wordsEnd = base + size;
    if (type != 2 && format >= 8) {
      wordsEnd = base + 4;  // the base header; a method's header word and literals too
      if (format >= 12) wordsEnd += 4 + 4 * ((wordAt(le, base + 4) >> 10) & 0xFF);
    }
    for (size_t o = a; o < wordsEnd; o += 4) swapAt(o);
    a = type == 2 ? a + size : base + size;
  }
  return be;
}

}  // namespace imagebytes
