// FileRecords: the 32-byte byte objects through which the image holds an open file, and the file
// functions beneath the primitives. A record is valid only while its session id is the current
// one and its handle is in the set of open handles, so that a record of an earlier run, a closed
// record and a copy or forgery of one are all refused.
#pragma once
#include <cstdint>

#include "handleSet.h"
#include "include/pemraxProxy.h"

namespace filePlugin {

struct FileRecord {
  int32_t sessionId;  // thisSession when opened; 0 once closed or when the open failed
  uint32_t handle;    // the system's handle; never 0 while open
  int32_t writable;   // 1 when opened for writing
  uint8_t unused[20];
};
static_assert(sizeof(FileRecord) == 32, "a FileRecord is 32 bytes");

constexpr pemraxInt fileRecordBytes = 32;

extern PemraxProxy* vm;         // the proxy setInterpreter kept
extern int32_t thisSession;     // the core's session id at module start
extern HandleSet openHandleSet;

// The body of a byte object of exactly 32 bytes; otherwise the primitive fails and null is answered.
FileRecord* fileRecordOf(pemraxOop object);
pemraxInt fileRecordSize(void);
// False for a null record, one of another session, or one whose handle is not open (the last with
// a warning: such a record was copied or made up).
bool fileRecordIsValid(const FileRecord* record);

// Each validates the record first; a refusal or a failing system call fails the primitive.
pemraxInt fileOpenRecord(FileRecord* record, const char* name, pemraxInt count, pemraxInt writable);
pemraxInt fileCloseRecord(FileRecord* record);
uint32_t fileReadInto(FileRecord* record, uint32_t count, char* buffer, uint32_t offset);
uint32_t fileWriteFrom(FileRecord* record, uint32_t count, const char* buffer, uint32_t offset);
uint64_t fileGetPosition(FileRecord* record);
pemraxInt fileSetPosition(FileRecord* record, uint64_t position);
uint64_t fileGetSize(FileRecord* record);
bool fileIsAtEnd(FileRecord* record);
pemraxInt fileTruncateAt(FileRecord* record, uint64_t size);
pemraxInt fileFlush(FileRecord* record);
pemraxInt fileDeletePath(const char* name, pemraxInt count);
pemraxInt fileRenamePath(const char* oldName, pemraxInt oldCount, const char* newName, pemraxInt newCount);

}  // namespace filePlugin
