// The POSIX calls beneath "FilePlugin", as close to the Windows layer's behaviour as POSIX allows:
// names are the image's UTF-8 bytes, limited as on Windows; a rename never replaces a file; a
// handle is a descriptor above 2. What POSIX has no word for is left out: sharing modes, the case
// check, drive letters (the list is empty) and creation times (the modification time stands in).
// 64-bit times in this file alone (it hands none to the rest of the program): a file dated after
// 2038 cannot even be stat'ed with the 32-bit time_t of an i386 build.
#define _TIME_BITS 64
#include "headlessFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "plugins/FilePlugin/secondsSince1901.h"

namespace {

// UTF-16 units of a UTF-8 name: one for each byte that starts a character, two for a character
// beyond the first plane.
int32_t utf16Units(const char* name, int32_t count) {
  int32_t units = 0;
  for (int32_t i = 0; i < count; i++) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// The name with its terminator in path[fileNameBytesLimit + 1], or false when the Windows layer
// would refuse it too (too many units, a NUL inside).
bool terminatedPath(const char* name, int32_t count, char* path) {
  if (count < 0 || count > fileNameBytesLimit || utf16Units(name, count) > fileNameUnits) return false;
  if (std::memchr(name, 0, static_cast<size_t>(count)) != nullptr) return false;
  std::memcpy(path, name, static_cast<size_t>(count));
  path[count] = 0;
  return true;
}

// Handles 0-2 are left to the standard streams, so a handle is never 0 and never one of them.
int descriptorAbove2(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

uint64_t localSecondsOf(time_t t) {
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return 0;
  return secondsSince1901(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec);
}

OpenOutcome openFile(const char* name, int32_t count, bool writable, uint32_t* handle) {
  char path[fileNameBytesLimit + 1];
  if (!terminatedPath(name, count, path)) return OpenOutcome::badName;
  int fd = descriptorAbove2(open(path, (writable ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, 0666));
  if (fd < 0) return OpenOutcome::failed;
  struct stat s;
  if (fstat(fd, &s) != 0 || S_ISDIR(s.st_mode)) {  // Windows opens no directory as a file
    close(fd);
    return OpenOutcome::failed;
  }
  *handle = static_cast<uint32_t>(fd);
  return OpenOutcome::opened;
}

bool closeFile(uint32_t h) { return close(static_cast<int>(h)) == 0; }

// Like ReadFile on a disk file: everything asked for unless the end comes first.
bool readFile(uint32_t h, void* buffer, uint32_t count, uint32_t* got) {
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = read(static_cast<int>(h), static_cast<char*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *got = done;
      return false;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  *got = done;
  return true;
}

bool writeFile(uint32_t h, const void* buffer, uint32_t count, uint32_t* put) {
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = write(static_cast<int>(h), static_cast<const char*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  *put = done;
  return done == count;
}

bool seekFile(uint32_t h, uint64_t position) {
  if (position > static_cast<uint64_t>(INT64_MAX)) return false;
  return lseek(static_cast<int>(h), static_cast<off_t>(position), SEEK_SET) >= 0;
}

bool filePosition(uint32_t h, uint64_t* position) {
  off_t now = lseek(static_cast<int>(h), 0, SEEK_CUR);
  if (now < 0) return false;
  *position = static_cast<uint64_t>(now);
  return true;
}

bool fileSize(uint32_t h, uint64_t* size) {
  struct stat s;
  if (fstat(static_cast<int>(h), &s) != 0) return false;
  *size = static_cast<uint64_t>(s.st_size);
  return true;
}

bool setEndOfFile(uint32_t h) {
  off_t now = lseek(static_cast<int>(h), 0, SEEK_CUR);
  return now >= 0 && ftruncate(static_cast<int>(h), now) == 0;
}

bool flushFile(uint32_t h) { return fsync(static_cast<int>(h)) == 0; }

bool deleteFile(const char* name, int32_t count) {
  char path[fileNameBytesLimit + 1];
  struct stat s;
  if (!terminatedPath(name, count, path) || lstat(path, &s) != 0 || S_ISDIR(s.st_mode)) return false;
  return unlink(path) == 0;
}

// MoveFileW refuses to replace an existing file, and so does this.
bool renameFile(const char* oldName, int32_t oldCount, const char* newName, int32_t newCount) {
  char from[fileNameBytesLimit + 1], to[fileNameBytesLimit + 1];
  if (!terminatedPath(oldName, oldCount, from) || !terminatedPath(newName, newCount, to)) return false;
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0;
}

bool createDirectory(const char* name, int32_t count) {
  char path[fileNameBytesLimit + 1];
  return terminatedPath(name, count, path) && mkdir(path, 0777) == 0;
}

bool deleteDirectory(const char* name, int32_t count) {
  char path[fileNameBytesLimit + 1];
  return terminatedPath(name, count, path) && rmdir(path) == 0;
}

bool nextEntry(DIR* directory, DirectoryEntryInfo* entry) {
  errno = 0;
  struct dirent* found = readdir(directory);
  if (found == nullptr) return false;
  size_t length = std::strlen(found->d_name);
  if (length >= static_cast<size_t>(entryNameBytes)) length = entryNameBytes - 1;  // no such name on Linux
  std::memcpy(entry->name, found->d_name, length);
  entry->name[length] = 0;
  entry->nameLength = static_cast<int32_t>(length);
  struct stat s;
  if (fstatat(dirfd(directory), found->d_name, &s, 0) == 0) {
    entry->modificationSeconds = localSecondsOf(s.st_mtime);
    entry->creationSeconds = entry->modificationSeconds;
    entry->isDirectory = S_ISDIR(s.st_mode);
    entry->size = entry->isDirectory ? 0 : static_cast<uint64_t>(s.st_size);
  } else {  // a link to nothing: listed, with nothing known of it
    entry->creationSeconds = entry->modificationSeconds = 0;
    entry->isDirectory = false;
    entry->size = 0;
  }
  return true;
}

LookupOutcome findFirst(const char* path, int32_t count, void** search, DirectoryEntryInfo* entry) {
  char name[fileNameBytesLimit + 1];
  if (!terminatedPath(path, count, name)) return LookupOutcome::badPath;
  DIR* directory = opendir(name);
  if (directory == nullptr) return LookupOutcome::badPath;
  if (!nextEntry(directory, entry)) {
    closedir(directory);
    return LookupOutcome::noMore;
  }
  *search = directory;
  return LookupOutcome::entry;
}

bool findNext(void* search, DirectoryEntryInfo* entry) { return nextEntry(static_cast<DIR*>(search), entry); }

void findClose(void* search) { closedir(static_cast<DIR*>(search)); }

uint32_t logicalDrives() { return 0; }

}  // namespace

extern "C" const FileSystemCalls hostFileSystem = {
  openFile, closeFile, readFile, writeFile, seekFile, filePosition, fileSize, setEndOfFile, flushFile,
  deleteFile, renameFile, createDirectory, deleteDirectory, findFirst, findNext, findClose, logicalDrives,
  '/',
};
