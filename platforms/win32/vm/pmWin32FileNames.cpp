// File names between the image (UTF-8) and the system (UTF-16, at most 260 units), and the optional
// refusal of a path whose spelling on disk differs in letter case.
#include <cstring>
#include <cwchar>
#include <string>
#include "pmWin32.h"
#include "pmPathLength.h"

namespace {

// The counted UTF-8 name as UTF-16 with a terminator, or false when it needs more than units units.
bool convertName(const char* name, int count, wchar_t* wide, int units) {
  if (count == 0) {
    wide[0] = 0;
    return true;
  }
  int n = MultiByteToWideChar(CP_UTF8, 0, name, count, nullptr, 0);
  if (n <= 0 || n > units) return false;
  MultiByteToWideChar(CP_UTF8, 0, name, count, wide, n);
  wide[n] = 0;
  return true;
}

}  // namespace

extern "C" {

// The terminator counts towards the 260 units.
bool utf8ToWidePath(const char* name, wchar_t* wide) {
  return name != nullptr && convertName(name, static_cast<int>(std::strlen(name)), wide, hostNameBytes - 1);
}

// A NUL inside the bytes would end the name early on its way to the system, which would then
// act on another file than the one asked for (and checked by the sandbox): refused.
bool countedUtf8ToWidePath(const char* name, int count, wchar_t* wide) {
  if (count < 0 || std::memchr(name, 0, static_cast<size_t>(count)) != nullptr) return false;
  return convertName(name, count, wide, hostNameBytes);
}

bool wideToUtf8(const wchar_t* wide, char* buffer, int size) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, buffer, size, nullptr, nullptr);
  if (n > 0) return true;
  if (size > 0) buffer[0] = 0;
  return false;
}

// Walks the path from its root, one component at a time, as far as it exists on disk: 1 as soon
// as a component exists under another spelling, 0 when every existing component matches exactly.
int hasCaseSensitiveDuplicate(const wchar_t* path) {
  if (!fCaseSensitiveFileMode || !path || !path[0]) return 0;
  std::wstring prefix;
  const wchar_t* p = path;
  if (p[0] == L'\\' && p[1] == L'\\') {
    p += 2;
    while (*p && *p != L'\\') p++;
    prefix.assign(path, p);
  } else if (iswalpha(p[0]) && p[1] == L':' && p[2] == L'\\') {
    prefix.assign(path, 2);
    p += 2;
  } else {
    vmPrintf("hasCaseSensitiveDuplicate: Unrecognized path root\n");
    return 0;
  }
  for (;;) {
    while (*p == L'\\') p++;
    if (!*p) return 0;
    const wchar_t* component = p;
    while (*p && *p != L'\\') p++;
    prefix += L'\\';
    prefix.append(component, p);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(prefix.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;  // the rest does not exist yet
    FindClose(search);
    size_t length = static_cast<size_t>(p - component);
    if (std::wcslen(found.cFileName) != length || std::wcsncmp(found.cFileName, component, length) != 0)
      return 1;
  }
}

}  // extern "C"

std::string hostPathTooLongNote(const char* name) {
  int units = name ? MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0) - 1 : 0;
  return pathTooLongNote(units > 0 ? static_cast<size_t>(units) : 0, hostNameBytes - 1);
}
