// The Windows calls beneath "FilePlugin": names become UTF-16 paths through the host's one
// conversion (pmWin32FileNames.cpp), and the host's case check refuses a spelling that differs
// from the disk's when the preference asks for it.
#include "pmWin32FileSystem.h"

#include <cstring>
#include <cwchar>

#include "pmWin32.h"
#include "plugins/FilePlugin/secondsSince1901.h"

namespace {

// Windows keeps only 32 bits of a kernel handle significant, so the value openFile narrowed can be
// widened again here with zeros.
HANDLE handleOf(uint32_t h) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(h)); }

// The path in wide[fileNameUnits + 1], or false (nothing touched) when it is too long.
bool widePath(const char* name, int32_t count, wchar_t* wide) {
  return countedUtf8ToWidePath(name, count, wide);
}

// A file time as local seconds since 1901 (0 for a time the calendar cannot give).
uint64_t localSecondsOf(const FILETIME& t) {
  FILETIME local;
  SYSTEMTIME s;
  // The shift to local time uses the offset in force now, not the one in force at t: a file
  // written in summer and listed in winter shows its time by the winter offset.
  if (!FileTimeToLocalFileTime(&t, &local) || !FileTimeToSystemTime(&local, &s)) return 0;
  return secondsSince1901(s.wYear, s.wMonth, s.wDay, s.wHour, s.wMinute, s.wSecond);
}

void entryOf(const WIN32_FIND_DATAW& found, DirectoryEntryInfo* entry) {
  // A name that will not convert does not drop the entry: it is still reported, with an empty name
  // and length 0.
  if (!wideToUtf8(found.cFileName, entry->name, entryNameBytes)) entry->name[0] = 0;
  entry->nameLength = static_cast<int32_t>(std::strlen(entry->name));
  entry->creationSeconds = localSecondsOf(found.ftCreationTime);
  entry->modificationSeconds = localSecondsOf(found.ftLastWriteTime);
  entry->isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  entry->size = entry->isDirectory ? 0 : (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
}

OpenOutcome openFile(const char* name, int32_t count, bool writable, uint32_t* handle) {
  wchar_t wide[fileNameUnits + 1];
  if (!widePath(name, count, wide)) return OpenOutcome::badName;
  // The case check must come before CreateFileW: OPEN_ALWAYS creates a missing file, and a refused
  // spelling must leave the disk as it was.
  if (hasCaseSensitiveDuplicate(wide)) return OpenOutcome::failed;
  // A writable open keeps the contents of an existing file and lets others only read it meanwhile.
  // A read-only open needs the file to exist and tolerates another writer.
  HANDLE h = writable ? CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)
                      : CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return OpenOutcome::failed;
  *handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
  return OpenOutcome::opened;
}

bool closeFile(uint32_t h) { return CloseHandle(handleOf(h)) != 0; }

// At the end of a file ReadFile succeeds with no bytes, so the end shows as true with *got at 0.
// The count is stored on failure too.
bool readFile(uint32_t h, void* buffer, uint32_t count, uint32_t* got) {
  DWORD n = 0;
  bool ok = ReadFile(handleOf(h), buffer, count, &n, nullptr) != 0;
  *got = n;
  return ok;
}

bool writeFile(uint32_t h, const void* buffer, uint32_t count, uint32_t* put) {
  DWORD n = 0;
  bool ok = WriteFile(handleOf(h), buffer, count, &n, nullptr) != 0;
  *put = n;
  return ok;
}

// Positions of 2^63 and more are negative to the system, which refuses them.
bool seekFile(uint32_t h, uint64_t position) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(position);
  return SetFilePointerEx(handleOf(h), to, nullptr, FILE_BEGIN) != 0;
}

bool filePosition(uint32_t h, uint64_t* position) {
  LARGE_INTEGER zero, now;
  zero.QuadPart = 0;
  // Moving by zero from the current place changes nothing and reports the position.
  if (!SetFilePointerEx(handleOf(h), zero, &now, FILE_CURRENT)) return false;
  *position = static_cast<uint64_t>(now.QuadPart);
  return true;
}

bool fileSize(uint32_t h, uint64_t* size) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(handleOf(h), &s)) return false;
  *size = static_cast<uint64_t>(s.QuadPart);
  return true;
}

// Cuts or extends the file at its current position, so seekFile has to come first.
bool setEndOfFile(uint32_t h) { return SetEndOfFile(handleOf(h)) != 0; }

bool flushFile(uint32_t h) { return FlushFileBuffers(handleOf(h)) != 0; }

bool deleteFile(const char* name, int32_t count) {
  wchar_t wide[fileNameUnits + 1];
  // The order of the tests matters: wide holds a path only once widePath has answered true.
  return widePath(name, count, wide) && !hasCaseSensitiveDuplicate(wide) && DeleteFileW(wide) != 0;
}

// Only the old spelling is checked: the new name may well not exist yet.
bool renameFile(const char* oldName, int32_t oldCount, const char* newName, int32_t newCount) {
  wchar_t from[fileNameUnits + 1], to[fileNameUnits + 1];
  return widePath(oldName, oldCount, from) && widePath(newName, newCount, to) && !hasCaseSensitiveDuplicate(from) &&
         MoveFileW(from, to) != 0;
}

bool createDirectory(const char* name, int32_t count) {
  wchar_t wide[fileNameUnits + 1];
  // No case check here, since the directory is not expected to exist yet.
  return widePath(name, count, wide) && CreateDirectoryW(wide, nullptr) != 0;
}

bool deleteDirectory(const char* name, int32_t count) {
  wchar_t wide[fileNameUnits + 1];
  // RemoveDirectoryW refuses a directory that still has entries.
  return widePath(name, count, wide) && !hasCaseSensitiveDuplicate(wide) && RemoveDirectoryW(wide) != 0;
}

LookupOutcome findFirst(const char* path, int32_t count, void** search, DirectoryEntryInfo* entry) {
  // Two units more than a path needs, for the backslash and the star added below.
  wchar_t pattern[fileNameUnits + 3];
  if (!widePath(path, count, pattern)) return LookupOutcome::badPath;
  if (hasCaseSensitiveDuplicate(pattern)) return LookupOutcome::badPath;
  size_t n = std::wcslen(pattern);
  // "C:\img" becomes "C:\img\*" and "C:\" becomes "C:\*". Testing n against 0 first keeps
  // pattern[n - 1] inside the array.
  if (n == 0 || pattern[n - 1] != L'\\') pattern[n++] = L'\\';
  pattern[n++] = L'*';
  pattern[n] = 0;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(pattern, &found);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_NO_MORE_FILES ? LookupOutcome::noMore : LookupOutcome::badPath;
  *search = h;
  // The caller now owns the search handle and must end it with findClose. Entries such as "." and
  // ".." are passed on like the others.
  entryOf(found, entry);
  return LookupOutcome::entry;
}

bool findNext(void* search, DirectoryEntryInfo* entry) {
  WIN32_FIND_DATAW found;
  // The end of the listing and an error both answer false, with entry untouched.
  if (!FindNextFileW(static_cast<HANDLE>(search), &found)) return false;
  entryOf(found, entry);
  return true;
}

void findClose(void* search) { FindClose(static_cast<HANDLE>(search)); }

// One bit for each drive letter, A lowest: drives A and C give 5.
uint32_t logicalDrives() { return GetLogicalDrives(); }

}  // namespace

// The initialiser goes by position, so the order here must follow the members of FileSystemCalls.
extern "C" const FileSystemCalls hostFileSystem = {
  openFile, closeFile, readFile, writeFile, seekFile, filePosition, fileSize, setEndOfFile, flushFile,
  deleteFile, renameFile, createDirectory, deleteDirectory, findFirst, findNext, findClose, logicalDrives,
  '\\',
};
