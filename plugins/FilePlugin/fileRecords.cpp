#include "fileRecords.h"

#include "fileSystem.h"
#include "host.h"

namespace filePlugin {

PemraxProxy* vm;
int32_t thisSession;
HandleSet openHandleSet;

namespace {

pemraxInt fail() {
  vm->primitiveFailAlways();
  return 0;
}

// The record's handle when the record may be used; otherwise the primitive fails and 0 comes back.
uint32_t openHandleOf(const FileRecord* record) {
  if (!fileRecordIsValid(record)) return static_cast<uint32_t>(fail());
  return record->handle;
}

}  // namespace

FileRecord* fileRecordOf(pemraxOop object) {
  if (!vm->hasWordOrByteFormat(object) || vm->hasWordFormat(object) || vm->payloadByteCount(object) != fileRecordBytes) {
    fail();
    return nullptr;
  }
  return static_cast<FileRecord*>(vm->bodyPointerOf(object));
}

pemraxInt fileRecordSize(void) { return fileRecordBytes; }

bool fileRecordIsValid(const FileRecord* record) {
  if (record == nullptr || record->sessionId != thisSession) return false;
  if (handleSetContains(&openHandleSet, record->handle)) return true;
  vmPrintf("WARNING: Manifactured file handle detected!\n");
  return false;
}

pemraxInt fileOpenRecord(FileRecord* record, const char* name, pemraxInt count, pemraxInt writable) {
  uint32_t handle = 0;
  OpenOutcome outcome = hostFileSystem.open(name, count, writable != 0, &handle);
  if (outcome == OpenOutcome::badName) return fail();  // nothing touched, the record neither
  if (outcome == OpenOutcome::opened && !handleSetAdd(&openHandleSet, handle)) {
    hostFileSystem.close(handle);  // a handle the set cannot hold could never be used
    outcome = OpenOutcome::failed;
  }
  if (outcome != OpenOutcome::opened) {
    record->sessionId = 0;
    return fail();
  }
  record->sessionId = thisSession;
  record->handle = handle;
  record->writable = writable ? 1 : 0;
  return 1;
}

pemraxInt fileCloseRecord(FileRecord* record) {
  uint32_t handle = openHandleOf(record);
  if (handle == 0) return 0;
  if (!hostFileSystem.close(handle)) return fail();
  handleSetRemove(&openHandleSet, handle);
  record->handle = 0;
  record->sessionId = 0;
  record->writable = 0;
  return 1;
}

// A short read is the end of the file, not a failure; an error the system reports is one.
uint32_t fileReadInto(FileRecord* record, uint32_t count, char* buffer, uint32_t offset) {
  uint32_t handle = openHandleOf(record), got = 0;
  if (handle == 0) return 0;
  if (!hostFileSystem.read(handle, buffer + offset, count, &got)) return static_cast<uint32_t>(fail());
  return got;
}

uint32_t fileWriteFrom(FileRecord* record, uint32_t count, const char* buffer, uint32_t offset) {
  uint32_t handle = openHandleOf(record), put = 0;
  if (handle == 0) return 0;
  if (!record->writable) return static_cast<uint32_t>(fail());
  if (!hostFileSystem.write(handle, buffer + offset, count, &put) || put != count) return static_cast<uint32_t>(fail());
  return put;
}

uint64_t fileGetPosition(FileRecord* record) {
  uint32_t handle = openHandleOf(record);
  uint64_t position = 0;
  if (handle != 0 && !hostFileSystem.position(handle, &position)) fail();
  return position;
}

// A position the system refuses (2^63 and beyond, for one) fails the primitive.
pemraxInt fileSetPosition(FileRecord* record, uint64_t position) {
  uint32_t handle = openHandleOf(record);
  if (handle == 0) return 0;
  return hostFileSystem.seek(handle, position) ? 1 : fail();
}

uint64_t fileGetSize(FileRecord* record) {
  uint32_t handle = openHandleOf(record);
  uint64_t size = 0;
  if (handle != 0 && !hostFileSystem.size(handle, &size)) fail();
  return size;
}

bool fileIsAtEnd(FileRecord* record) {
  uint64_t position = fileGetPosition(record);
  if (vm->lastPrimitiveFailed()) return false;
  uint64_t size = fileGetSize(record);
  return !vm->lastPrimitiveFailed() && position == size;
}

// The position moves to the new end; a record opened to read cannot be cut, and says so.
pemraxInt fileTruncateAt(FileRecord* record, uint64_t size) {
  uint32_t handle = openHandleOf(record);
  if (handle == 0) return 0;
  if (!hostFileSystem.seek(handle, size) || !hostFileSystem.setEnd(handle)) return fail();
  return 1;
}

// The system's answer is not reported: a record opened to read has nothing to flush.
pemraxInt fileFlush(FileRecord* record) {
  uint32_t handle = openHandleOf(record);
  if (handle == 0) return 0;
  hostFileSystem.flush(handle);
  return 1;
}

pemraxInt fileDeletePath(const char* name, pemraxInt count) {
  return hostFileSystem.deleteFile(name, count) ? 1 : fail();
}

pemraxInt fileRenamePath(const char* oldName, pemraxInt oldCount, const char* newName, pemraxInt newCount) {
  return hostFileSystem.renameFile(oldName, oldCount, newName, newCount) ? 1 : fail();
}

}  // namespace filePlugin
