/*
 * Gives a test a scratch directory that is also the current directory while the object lives, and
 * helpers to fill and read files there. Names are UTF-8 and become UTF-16 just before each system
 * call. Relative names therefore reach the scratch directory only as long as the test has not
 * changed the current directory.
 */
#include "win32TestSupport.h"
#include <cstdio>

namespace win32test {

// The length -1 makes n count the terminating NUL, which the resize drops: "é" gives n = 3 and a
// string of 2 bytes. A failed conversion gives an empty string.
std::string utf8Of(const std::wstring& wide) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &s[0], n, nullptr, nullptr);
  s.resize(s.size() - 1);
  return s;
}

std::wstring wideOf(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &w[0], n);
  w.resize(w.size() - 1);
  return w;
}

// The directory must end in a backslash, since names are appended directly. Contents go first
// because RemoveDirectoryW removes only empty directories.
static void removeTree(const std::wstring& directory) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((directory + L"*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) removeTree(directory + name + L"\\");
      else DeleteFileW((directory + name).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(directory.c_str());
}

ScratchDirectory::ScratchDirectory() {
  wchar_t temp[MAX_PATH + 1], previous[MAX_PATH + 1];
  GetTempPathW(MAX_PATH, temp);
  GetCurrentDirectoryW(MAX_PATH, previous);
  previous_ = previous;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::wstring base = std::wstring(temp) + L"pemrax-" + wideOf(test ? test->name() : "test") + L"-" +
                      std::to_wstring(GetCurrentProcessId());
  // Clears what an earlier process with the same id may have left for this test.
  removeTree(base + L"\\");
  CreateDirectoryW(base.c_str(), nullptr);
  SetCurrentDirectoryW(base.c_str());
  path_ = utf8Of(base) + "\\";
}

ScratchDirectory::~ScratchDirectory() {
  // Windows does not remove a directory that is still a process's current one, so leave it first.
  SetCurrentDirectoryW(previous_.c_str());
  removeTree(wideOf(path_));
}

void ScratchDirectory::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  HANDLE f = CreateFileW(wideOf(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  // A failed ASSERT returns only from this function; the calling test runs on, marked as failed.
  ASSERT_NE(f, INVALID_HANDLE_VALUE) << name;
  DWORD put = 0;
  if (!bytes.empty()) WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  CloseHandle(f);
  ASSERT_EQ(put, bytes.size());
}

void ScratchDirectory::makeDirectory(const std::string& name) const {
  CreateDirectoryW(wideOf(name).c_str(), nullptr);
}

// The version takes four bytes at offset 0, or 512 after a preamble; the rest is filler.
// Big-endian 0x1234 becomes 00 00 12 34, and a size too small cuts it short.
std::vector<uint8_t> imageBytes(uint32_t version, bool bigEndian, bool preamble, size_t size) {
  std::vector<uint8_t> bytes(size, 0x55);
  size_t at = preamble ? 512 : 0;
  for (int i = 0; i < 4 && at + i < size; i++)
    bytes[at + i] = static_cast<uint8_t>(version >> (bigEndian ? 24 - 8 * i : 8 * i));
  return bytes;
}

std::string readFile(const std::string& name) {
  std::string text;
  FILE* f = _wfopen(wideOf(name).c_str(), L"rb");
  if (!f) return "<none>";
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

}  // namespace win32test
