// The operating-system calls beneath "FilePlugin": the portable module does every check and keeps
// every table, and reaches the disk only through this one table of calls. The Windows layer fills
// it (platforms/win32/plugins/FilePlugin), and so does the POSIX twin of the headless host
// (platforms/headless/plugins/FilePlugin), so that the same primitives run natively.
//
// Names arrive as the image holds them: UTF-8 bytes without a terminator. A name of more than
// fileNameUnits UTF-16 units, or one holding a NUL byte, never reaches the disk.
#pragma once
#include <cstdint>

constexpr int fileNameUnits = 260;
// The UTF-8 form of fileNameUnits units is at most three bytes a unit (a pair of surrogates takes
// four bytes for two units), plus the terminator: no entry name is ever cut.
constexpr int entryNameBytes = 3 * fileNameUnits + 1;
// A name of more bytes than this has more than fileNameUnits units when it is UTF-8; the module
// refuses it before any conversion (and keeps its copies of names in buffers of this size).
constexpr int fileNameBytesLimit = 3 * fileNameUnits;

enum class OpenOutcome : int { opened = 0, badName = 1, failed = 2 };
enum class LookupOutcome : int { entry = 0, noMore = 1, badPath = 2 };

// One directory entry as the lookup answers it. Times are seconds since 1901 in local time.
struct DirectoryEntryInfo {
  char name[entryNameBytes];  // UTF-8 with a NUL
  int32_t nameLength;         // without the NUL
  uint64_t creationSeconds;
  uint64_t modificationSeconds;
  bool isDirectory;
  uint64_t size;  // 0 for directories
};

struct FileSystemCalls {
  // Handles are never 0. Each call answers true for success.
  OpenOutcome (*open)(const char* name, int32_t count, bool writable, uint32_t* handle);
  bool (*close)(uint32_t handle);
  bool (*read)(uint32_t handle, void* buffer, uint32_t count, uint32_t* got);
  bool (*write)(uint32_t handle, const void* buffer, uint32_t count, uint32_t* put);
  bool (*seek)(uint32_t handle, uint64_t position);  // from the start
  bool (*position)(uint32_t handle, uint64_t* position);
  bool (*size)(uint32_t handle, uint64_t* size);
  bool (*setEnd)(uint32_t handle);  // the file ends at the current position
  bool (*flush)(uint32_t handle);
  bool (*deleteFile)(const char* name, int32_t count);
  bool (*renameFile)(const char* oldName, int32_t oldCount, const char* newName, int32_t newCount);
  bool (*createDirectory)(const char* name, int32_t count);
  bool (*deleteDirectory)(const char* name, int32_t count);
  // A directory walk: the first entry (a search to continue, "." and ".." included), then the next
  // ones until there are no more; the search is closed by its owner in every case.
  LookupOutcome (*findFirst)(const char* path, int32_t count, void** search, DirectoryEntryInfo* entry);
  bool (*findNext)(void* search, DirectoryEntryInfo* entry);
  void (*findClose)(void* search);
  uint32_t (*logicalDrives)(void);  // bit k: drive letter 'A' + k
  int32_t delimiter;                // the path delimiter's character code
};

extern "C" const FileSystemCalls hostFileSystem;
