#include "sandboxPaths.h"

#include <cstring>

namespace {

// The name as the system would open it: up to its first NUL. False when it is too long to judge.
bool judgedCopy(const char* name, int32_t count, char (&copy)[sandboxNameLimit + 1]) {
  if (name == nullptr || count < 0 || count > sandboxNameLimit) return false;
  std::memcpy(copy, name, static_cast<size_t>(count));
  copy[count] = 0;
  return true;
}

bool sameLetters(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// Names the system's device check accepts as a base name. COM and LPT also take the superscript
// digits (UTF-8 C2 B9, C2 B2, C2 B3), as newer systems do.
bool isDeviceBase(const char* base, size_t n) {
  static const char* const plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : plain)
    if (n == std::strlen(device) && sameLetters(base, device, n)) return true;
  if (n < 4 || !(sameLetters(base, "COM", 3) || sameLetters(base, "LPT", 3))) return false;
  if (n == 4) return base[3] >= '1' && base[3] <= '9';
  unsigned char lead = static_cast<unsigned char>(base[3]), next = static_cast<unsigned char>(base[4]);
  return n == 5 && lead == 0xC2 && (next == 0xB9 || next == 0xB2 || next == 0xB3);
}

// Refused when ".." occurs from `from` on, or the name ends in a device.
bool restAllowed(const char* name, size_t from) {
  return std::strstr(name + from, "..") == nullptr && !sandboxNamesDevice(name);
}

}  // namespace

bool sandboxNamesDevice(const char* name) {
  const char* last = name;
  for (const char* p = name; *p; p++)
    if (*p == '\\' || *p == '/') last = p + 1;
  size_t n = std::strcspn(last, ".:");  // the extension (or a stream) does not matter
  while (n > 0 && last[n - 1] == ' ') n--;
  return isDeviceBase(last, n);
}

bool sandboxFileNameAllowed(const char* directory, const char* name, int32_t count) {
  char copy[sandboxNameLimit + 1];
  if (!judgedCopy(name, count, copy)) return false;
  size_t d = std::strlen(directory), n = std::strlen(copy);
  if (n < d || std::memcmp(copy, directory, d) != 0) return false;
  return n == d || restAllowed(copy, d);
}

bool sandboxDirectoryNameAllowed(const char* directory, const char* name, int32_t count) {
  char copy[sandboxNameLimit + 1];
  if (!judgedCopy(name, count, copy)) return false;
  size_t d = std::strlen(directory), n = std::strlen(copy);
  if (d == 0) return false;
  size_t stem = d - 1;  // D less its trailing '\'
  if (n < stem || std::memcmp(copy, directory, stem) != 0) return false;
  if (n == stem) return true;
  return copy[stem] == directory[stem] && restAllowed(copy, stem);
}
