// Image files on stdio. A handle is the FILE* plus 1, so that 0 means failure.
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "headless.h"

static FILE* fileOf(sqImageFile f) { return reinterpret_cast<FILE*>(f - 1); }

extern "C" {

// "w" opens for reading and writing and empties an existing file; appending is not offered.
sqImageFile ioImageFileOpen(const char* name, const char* mode) {
  if (!name || !mode || std::strchr(mode, 'a')) return 0;
  // A file-size limit must make the write fail (and the snapshot primitive with it), not end the
  // process with SIGXFSZ.
  static bool sizeSignalIgnored = (std::signal(SIGXFSZ, SIG_IGN), true);
  (void)sizeSignalIgnored;
  FILE* f = std::fopen(name, std::strchr(mode, 'w') ? "w+b" : "rb");
  return f ? reinterpret_cast<uintptr_t>(f) + 1 : 0;
}

size_t ioImageFileRead(void* buffer, size_t elementSize, size_t count, sqImageFile f) {
  if (elementSize == 0) return 0;
  return std::fread(buffer, elementSize, count, fileOf(f));
}

size_t ioImageFileWrite(const void* buffer, size_t elementSize, size_t count, sqImageFile f) {
  if (elementSize == 0) return 0;
  return std::fwrite(buffer, elementSize, count, fileOf(f));
}

int64_t ioImageFileSeek(sqImageFile f, int64_t offset) {
  if (fseeko(fileOf(f), static_cast<off_t>(offset), SEEK_SET) != 0) return -1;
  return ftello(fileOf(f));
}

int64_t ioImageFilePosition(sqImageFile f) { return ftello(fileOf(f)); }

int64_t ioImageFileSize(sqImageFile f) {
  struct stat s;
  std::fflush(fileOf(f));
  return fstat(fileno(fileOf(f)), &s) == 0 ? static_cast<int64_t>(s.st_size) : -1;
}

// The file ends where the last write or seek left the position, so a snapshot shorter than the
// image it replaces leaves nothing of the old one behind. For a file opened to read, the
// truncation fails harmlessly.
sqInt ioImageFileClose(sqImageFile f) {
  FILE* file = fileOf(f);
  std::fflush(file);
  off_t end = ftello(file);
  if (end >= 0) {
    int ignored = ftruncate(fileno(file), end);
    (void)ignored;
  }
  return std::fclose(file) == 0 ? 1 : 0;
}

// The new image keeps the permissions of the one it replaces.
sqInt ioImageFileReplace(const char* temporaryName, const char* name) {
  struct stat old;
  if (stat(name, &old) == 0 && chmod(temporaryName, old.st_mode & 07777) != 0) return 0;
  return std::rename(temporaryName, name) == 0 ? 1 : 0;
}

sqInt ioImageFileSnapshotTarget(const char* name, char* target, size_t targetBytes) {
  struct stat s;
  const char* resolved = name;
  char linkTarget[PATH_MAX];
  if (lstat(name, &s) == 0 && S_ISLNK(s.st_mode)) {
    if (!realpath(name, linkTarget)) return 0;  // a dangling link: nothing to replace safely
    resolved = linkTarget;
  }
  // Not writable for this user, or made read-only for everyone (which binds even the superuser).
  if (stat(resolved, &s) == 0 && (access(resolved, W_OK) != 0 || (s.st_mode & 0222) == 0)) return 0;
  if (std::strlen(resolved) >= targetBytes) return 0;
  std::strcpy(target, resolved);
  return 1;
}

sqInt ioImageFileDelete(const char* name) { return unlink(name) == 0 ? 1 : 0; }

}  // extern "C"
