// Image files: the unbuffered functions through which the core reads an image and writes
// snapshots (the handle given out is the HANDLE plus 1, so that 0 means failure), the test whether
// a file holds an image, and the search for one at start-up.
#include <cstring>
#include "pmWin32.h"
#include <commdlg.h>
#include "primitives.h"

static HANDLE handleOf(sqImageFile f) { return reinterpret_cast<HANDLE>(f - 1); }

// The format version in either byte order.
static bool isVersionWord(uint32_t word) {
  return word == fmt::imageVersion || __builtin_bswap32(word) == fmt::imageVersion;
}

static bool readWordAt(HANDLE file, LONG offset, uint32_t* word) {
  DWORD got = 0;
  return SetFilePointer(file, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
         ReadFile(file, word, 4, &got, nullptr) && got == 4;
}

static HANDLE openToRead(const char* name) {
  wchar_t wide[hostNameBytes + 1];
  if (!utf8ToWidePath(name, wide)) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Under Wine a read into pages nothing has written yet costs two page faults a page (the buffer
// is checked before the read: 31,000 faults for a 59 MB image, natively 15,000). Written to first,
// a page faults once, as it would on Windows anyway.
static void touchPagesForWriting(void* buffer, DWORD bytes) {
  volatile char* bytesOf = static_cast<volatile char*>(buffer);
  for (DWORD offset = 0; offset < bytes; offset += 4096) bytesOf[offset] = 0;
}

extern "C" {

// ---- for the core ------------------------------------------------------------------------------

sqImageFile ioImageFileOpen(const char* name, const char* mode) {
  if (!mode || !name) return 0;
  bool writing = false;
  for (const char* m = mode; *m; m++) {
    if (*m == 'a') return 0;  // appending is not offered
    if (*m == 'w') writing = true;
  }
  wchar_t wide[hostNameBytes + 1];
  if (!utf8ToWidePath(name, wide)) {
    primitiveFail();
    return 0;
  }
  if (hasCaseSensitiveDuplicate(wide)) return 0;
  HANDLE h = writing ? CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
                     : CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? 0 : reinterpret_cast<uintptr_t>(h) + 1;
}

// A read that fails asks the user (Abort, Retry, Ignore): Retry reads the same bytes again, Abort
// and Ignore hand the short count on (headless, nobody can answer: it is handed on at once). A
// read that succeeds short has met the end of the file, which no retry changes: the caller hears
// of it through the count alone.
size_t ioImageFileRead(void* buffer, size_t elementSize, size_t count, sqImageFile f) {
  if (elementSize == 0 || count == 0) return 0;
  HANDLE file = handleOf(f);
  DWORD wanted = static_cast<DWORD>(elementSize * count);
  LARGE_INTEGER zero, start;
  zero.QuadPart = 0;
  SetFilePointerEx(file, zero, &start, FILE_CURRENT);
  touchPagesForWriting(buffer, wanted);
  for (;;) {
    DWORD got = 0;
    bool read = ReadFile(file, buffer, wanted, &got, nullptr);
    if (got == wanted || read) return got / elementSize;
    int answer = messageBoxPrintf(MB_ABORTRETRYIGNORE | MB_ICONWARNING, "Pemrax Warning",
                                  "Image file read problem (%d out of %d bytes read)",
                                  static_cast<int>(got), static_cast<int>(wanted));
    if (answer != IDRETRY) return got / elementSize;
    SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
  }
}

size_t ioImageFileWrite(const void* buffer, size_t elementSize, size_t count, sqImageFile f) {
  if (elementSize == 0) return 0;
  DWORD put = 0;
  if (!WriteFile(handleOf(f), buffer, static_cast<DWORD>(elementSize * count), &put, nullptr)) return 0;
  return put / elementSize;
}

int64_t ioImageFileSeek(sqImageFile f, int64_t offset) {
  LARGE_INTEGER to, now;
  to.QuadPart = offset;
  if (!SetFilePointerEx(handleOf(f), to, &now, FILE_BEGIN)) return -1;
  return now.QuadPart;
}

int64_t ioImageFilePosition(sqImageFile f) {
  LARGE_INTEGER zero, now;
  zero.QuadPart = 0;
  if (!SetFilePointerEx(handleOf(f), zero, &now, FILE_CURRENT)) return -1;
  return now.QuadPart;
}

int64_t ioImageFileSize(sqImageFile f) {
  LARGE_INTEGER size;
  return GetFileSizeEx(handleOf(f), &size) ? size.QuadPart : -1;
}

// The file ends where the last write or seek left it (for a file opened to read, SetEndOfFile
// fails harmlessly).
sqInt ioImageFileClose(sqImageFile f) {
  SetEndOfFile(handleOf(f));
  return CloseHandle(handleOf(f)) ? 1 : 0;
}

sqInt ioImageFileReplace(const char* temporaryName, const char* name) {
  wchar_t from[hostNameBytes + 1], to[hostNameBytes + 1];
  if (!utf8ToWidePath(temporaryName, from) || !utf8ToWidePath(name, to)) return 0;
  return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 1 : 0;
}

// A read-only image is not replaced (the move would drop the attribute with the file).
sqInt ioImageFileSnapshotTarget(const char* name, char* target, size_t targetBytes) {
  wchar_t wide[hostNameBytes + 1];
  if (!utf8ToWidePath(name, wide) || std::strlen(name) >= targetBytes) return 0;
  DWORD attributes = GetFileAttributesW(wide);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return 0;
  std::strcpy(target, name);
  return 1;
}

sqInt ioImageFileDelete(const char* name) {
  wchar_t wide[hostNameBytes + 1];
  return utf8ToWidePath(name, wide) && DeleteFileW(wide) ? 1 : 0;
}

// ---- does a file hold an image? ------------------------------------------------------------------

// The bytes of image data: the whole file for a header at 0, all but the preamble for one at 512.
usqInt imageSizeOfHandle(HANDLE file) {
  LARGE_INTEGER size;
  uint32_t word;
  if (!GetFileSizeEx(file, &size) || size.QuadPart > 0xFFFFFFFFLL) return 0;
  usqInt bytes = static_cast<usqInt>(size.QuadPart);
  if (readWordAt(file, 0, &word) && isVersionWord(word)) return bytes;
  if (readWordAt(file, fmt::imagePreambleBytes, &word) && isVersionWord(word))
    return bytes - fmt::imagePreambleBytes;
  return 0;
}

usqInt imageSizeOfFile(const char* name) {
  HANDLE file = openToRead(name);
  if (file == INVALID_HANDLE_VALUE) return 0;
  usqInt size = imageSizeOfHandle(file);
  CloseHandle(file);
  return size;
}

int isImageFileName(const char* name) { return imageSizeOfFile(name) != 0; }

int64_t foreignImageVersionOfFile(const char* name) {
  HANDLE file = openToRead(name);
  if (file == INVALID_HANDLE_VALUE) return -1;
  uint32_t word;
  bool read = readWordAt(file, 0, &word);
  CloseHandle(file);
  return read ? static_cast<int64_t>(word) : -1;
}

// ---- finding the image ---------------------------------------------------------------------------

// The one "*.image" file of the current directory (directories of that name do not count).
int findSingleImageFile(void) {
  WIN32_FIND_DATAW found, match;
  HANDLE search = FindFirstFileW(L"*.image", &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int files = 0;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (++files > 1) break;
    match = found;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  if (files != 1) return 0;
  return wideToUtf8(match.cFileName, imageName, hostNameBytes + 1) ? 1 : 0;
}

int askForImageFile(void) {
  wchar_t chosen[hostNameBytes + 1] = L"";
  OPENFILENAMEW dialog;
  std::memset(&dialog, 0, sizeof dialog);
  dialog.lStructSize = sizeof dialog;
  dialog.lpstrFilter = L"Image Files (*.image)\0*.image\0\0";
  dialog.lpstrFile = chosen;
  dialog.nMaxFile = hostNameBytes;
  dialog.lpstrTitle = L"Pemrax: Please select an image file...";
  dialog.lpstrDefExt = L"image";
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
  if (!GetOpenFileNameW(&dialog)) return 0;
  return wideToUtf8(chosen, imageName, hostNameBytes + 1) ? 1 : 0;
}

}  // extern "C"
