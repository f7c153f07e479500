/*
 * Gives the image its file primitives, holds the module's life cycle and publishes both, with the
 * directory primitives, in one export table. setInterpreter must come first, as everything else
 * works through the vm it stores; initialiseModule then fetches the sandbox hooks and the session
 * number. A file primitive checks its argument count, turns the stack argument into a FileRecord
 * or a byte pointer, and hands over to the file functions. Failure travels as a flag in the vm,
 * not as a return value, so it is tested after each step, and the stack is changed only on
 * success.
 */
#include "filePlugin.h"

#include <cstring>

#include "directories.h"
#include "fileSystem.h"
#include "moduleLoader.h"

namespace filePlugin {

namespace {

const char moduleName[] = "FilePlugin 8 November 2007 (i)";

// Indexed by Hook, so the order here must be that of the enum; a name out of place would put the
// wrong question to the sandbox.
const char* const hookNames[static_cast<int>(Hook::count)] = {
  "secCanCreatePathOfSize", "secCanDeletePathOfSize", "secCanGetFileTypeOfSize", "secCanListPathOfSize",
  "secCanSetFileTypeOfSize", "secDisableFileAccess", "secCanDeleteFileOfSize", "secCanOpenFileOfSizeWritable",
  "secCanRenameFileOfSize", "secHasFileAccess",
};
// Kept untyped because the signatures differ: each caller casts its entry to NameHook, OpenHook or
// SwitchHook, and the cast must suit the hook it asks for.
void* hooks[static_cast<int>(Hook::count)];

using NameHook = pemraxInt (*)(const char* name, pemraxInt count);
using OpenHook = pemraxInt (*)(const char* name, pemraxInt count, pemraxInt writable);
using SwitchHook = pemraxInt (*)(void);

void* hook(Hook which) { return hooks[static_cast<int>(which)]; }

// Only sets the failure flag; the caller still has to return.
void fail() { vm->primitiveFailAlways(); }

// The file record argument at depth, when the primitive has exactly argumentCount arguments.
FileRecord* recordArgument(pemraxInt argumentCount, pemraxInt depth) {
  // The count comes first because depth is only meaningful for the expected number of arguments. A
  // null answer always comes with a failed primitive, so callers test the flag alone.
  if (!argumentCountIs(argumentCount)) return nullptr;
  return fileRecordOf(vm->stackWordAt(depth));
}

void transfer(bool writing);
void answerUnsigned64(uint64_t (*query)(FileRecord* record));
void applyPosition(pemraxInt (*apply)(FileRecord* record, uint64_t position));

}  // namespace

// ---- the module's life cycle ------------------------------------------------------------------

const char* getModuleName(void) { return moduleName; }

pemraxInt setInterpreter(PemraxProxy* proxy) {
  // An unacceptable proxy is refused before it is stored, so vm keeps its earlier value.
  if (!pemraxProxyAcceptable(proxy)) return 0;
  vm = proxy;
  return 1;
}

// Without the security module every hook is missing: one search for it instead of ten (each
// failed search walks the library path again, which costs milliseconds under Wine).
pemraxInt initialiseModule(void) {
  bool present = vm->loadFunctionFromModule(nullptr, "SecurityPlugin") != nullptr;
  for (int i = 0; i < static_cast<int>(Hook::count); i++)
    hooks[i] = present ? vm->loadFunctionFromModule(hookNames[i], "SecurityPlugin") : nullptr;
  thisSession = vm->sessionIdentifier();
  handleSetClear(&openHandleSet);  // records of an earlier start of the module are refused from now on
  return 1;
}

// Open files are left to the end of the process.
pemraxInt shutdownModule(void) { return 1; }

// The hooks point into the module that is going away, so they are dropped before a later check
// could call them. Other modules' names are of no interest here.
void moduleUnloaded(const char* name) {
  if (std::strcmp(name, "SecurityPlugin") != 0) return;
  for (void*& h : hooks) h = nullptr;
}

// ---- the functions other modules call -------------------------------------------------------------

// The name is copied before the record is allocated: the allocation may move the object that
// holds it. The record is answered in every case; the caller tests the primitive's success.
pemraxOop fileOpenNamesizewritesecure(const char* name, pemraxInt count, pemraxInt writable, pemraxInt secure) {
  char copy[fileNameBytesLimit];
  // A name that does not fit leaves copy unfilled; the failure set below keeps both the hook and
  // the open from reading it.
  bool fits = count >= 0 && count <= fileNameBytesLimit;
  if (fits) std::memcpy(copy, name, static_cast<size_t>(count));
  pemraxOop record = vm->newInstanceOf(vm->byteArrayClass(), fileRecordBytes);
  // Taken after the allocation, so the pointer is to the record where it now lies. The size
  // allocated is the exact one fileRecordOf demands.
  FileRecord* body = fileRecordOf(record);
  if (!fits) fail();
  // With secure 0 the sandbox is not asked; primitiveFileOpen passes 1.
  if (!vm->lastPrimitiveFailed() && secure) {
    auto canOpen = reinterpret_cast<OpenHook>(hook(Hook::canOpenFileOfSizeWritable));
    if (canOpen != nullptr && canOpen(copy, count, writable) == 0) fail();
  }
  if (!vm->lastPrimitiveFailed()) fileOpenRecord(body, copy, count, writable);
  return record;
}

pemraxInt getThisSession(void) { return thisSession; }

// Files have no type and creator on this host.
pemraxInt setMacFileTypeAndCreator(const char*, const char*, const char*) { return 1; }

// ---- primitives ----------------------------------------------------------------------------------

void primitiveFileOpen(void) {
  if (!argumentCountIs(2)) return;
  pemraxInt writable = vm->truthValueOf(vm->stackWordAt(0)), count = 0;
  const char* name = byteArgument(1, &count);
  if (vm->lastPrimitiveFailed()) return;
  pemraxOop record = fileOpenNamesizewritesecure(name, count, writable, 1);
  // The record replaces the receiver, the name and the writable flag. After a failure it is simply
  // not pushed, and the arguments stay in place.
  if (!vm->lastPrimitiveFailed()) vm->dropThenPush(3, record);
}

void primitiveFileClose(void) {
  FileRecord* record = recordArgument(1, 0);
  if (vm->lastPrimitiveFailed()) return;
  fileCloseRecord(record);
  // Only the argument is popped, so the receiver remains as the answer.
  if (!vm->lastPrimitiveFailed()) vm->popStackItems(1);
}

void primitiveFileRead(void) { transfer(false); }

void primitiveFileWrite(void) { transfer(true); }

void primitiveFileAtEnd(void) {
  FileRecord* record = recordArgument(1, 0);
  if (vm->lastPrimitiveFailed()) return;
  bool atEnd = fileIsAtEnd(record);
  // fileIsAtEnd answers false for a failure too, so the flag has to be tested before that is taken
  // as "not at the end".
  if (!vm->lastPrimitiveFailed()) vm->dropThenPush(2, atEnd ? vm->trueOop() : vm->falseOop());
}

void primitiveFileGetPosition(void) { answerUnsigned64(fileGetPosition); }

void primitiveFileSetPosition(void) { applyPosition(fileSetPosition); }

void primitiveFileSize(void) { answerUnsigned64(fileGetSize); }

void primitiveFileTruncate(void) { applyPosition(fileTruncateAt); }

void primitiveFileFlush(void) {
  FileRecord* record = recordArgument(1, 0);
  if (vm->lastPrimitiveFailed()) return;
  fileFlush(record);
  if (!vm->lastPrimitiveFailed()) vm->popStackItems(1);
}

void primitiveFileDelete(void) {
  pemraxInt count = 0;
  const char* name = argumentCountIs(1) ? byteArgument(0, &count) : nullptr;
  if (vm->lastPrimitiveFailed()) return;
  if (!nameAllowed(Hook::canDeleteFileOfSize, name, count)) return fail();
  fileDeletePath(name, count);
  if (!vm->lastPrimitiveFailed()) vm->popStackItems(1);
}

// The sandbox is asked about both names: a file it lets the image touch must not move to where
// the image may not reach.
void primitiveFileRename(void) {
  pemraxInt oldCount = 0, newCount = 0;
  const char* oldName = argumentCountIs(2) ? byteArgument(1, &oldCount) : nullptr;
  // Once the old name has failed, the new one is not fetched, and the failure is handled once
  // below.
  const char* newName = vm->lastPrimitiveFailed() ? nullptr : byteArgument(0, &newCount);
  if (vm->lastPrimitiveFailed()) return;
  if (!nameAllowed(Hook::canRenameFileOfSize, oldName, oldCount) ||
      !nameAllowed(Hook::canRenameFileOfSize, newName, newCount))
    return fail();
  fileRenamePath(oldName, oldCount, newName, newCount);
  if (!vm->lastPrimitiveFailed()) vm->popStackItems(2);
}

void primitiveHasFileAccess(void) {
  if (!argumentCountIs(0)) return;
  auto hasAccess = reinterpret_cast<SwitchHook>(hook(Hook::hasFileAccess));
  // A missing hook means access is granted, the same rule as in nameAllowed.
  bool allowed = hasAccess == nullptr || hasAccess() != 0;
  vm->dropThenPush(1, allowed ? vm->trueOop() : vm->falseOop());
}

void primitiveDisableFileAccess(void) {
  if (!argumentCountIs(0)) return;
  auto disable = reinterpret_cast<SwitchHook>(hook(Hook::disableFileAccess));
  // With no arguments there is nothing to pop, and the receiver is the answer. Without the hook
  // the primitive succeeds and changes nothing.
  if (disable != nullptr) disable();
}

// ---- helpers shared with the directory primitives ---------------------------------------------

bool nameAllowed(Hook which, const char* name, pemraxInt count) {
  auto allows = reinterpret_cast<NameHook>(hook(which));
  return allows == nullptr || allows(name, count) != 0;
}

bool argumentCountIs(pemraxInt n) {
  if (vm->currentArgumentCount() == n) return true;
  fail();
  return false;
}

// Word objects pass the first format test as well, so the second one rules them out. On success
// the pointer leads into the object itself: it has no terminating zero and must not be used after
// an allocation, which may move the object. On failure count is left as the caller set it.
const char* byteArgument(pemraxInt depth, pemraxInt* count) {
  pemraxOop object = vm->stackWordAt(depth);
  if (!vm->hasWordOrByteFormat(object) || vm->hasWordFormat(object)) {
    fail();
    return nullptr;
  }
  *count = vm->payloadByteCount(object);
  return static_cast<const char*>(vm->bodyPointerOf(object));
}

namespace {

// The receiver and the file record give way to what the query answers of the record.
void answerUnsigned64(uint64_t (*query)(FileRecord* record)) {
  FileRecord* record = recordArgument(1, 0);
  if (vm->lastPrimitiveFailed()) return;
  uint64_t value = query(record);
  // A query answers 0 when it fails, which is also a valid position or size, so only the flag
  // tells them apart.
  if (vm->lastPrimitiveFailed()) return;
  // Passed as low and high halves: a size of 5368709120 (hex 140000000) goes in as hex 40000000
  // and 1. Boxing may allocate, and the record is no longer needed by then.
  pemraxOop boxed = vm->boxUnsigned64(static_cast<pemraxUInt>(value), static_cast<pemraxUInt>(value >> 32));
  vm->dropThenPush(2, boxed);
}

// A file record and a position: a SmallInteger, or a byte object of at most 8 bytes.
void applyPosition(pemraxInt (*apply)(FileRecord* record, uint64_t position)) {
  FileRecord* record = recordArgument(2, 1);
  uint64_t position = vm->lastPrimitiveFailed() ? 0 : vm->unboxUnsigned64(vm->stackWordAt(0));
  if (vm->lastPrimitiveFailed()) return;
  // The result can be ignored because the functions passed here set the failure flag whenever they
  // answer 0.
  apply(record, position);
  if (!vm->lastPrimitiveFailed()) vm->popStackItems(2);
}

// Read or write: file, array (words or bytes), start index (from 1), count, in elements of the
// array; the answer is the whole elements moved.
void transfer(bool writing) {
  FileRecord* record = recordArgument(4, 3);
  if (vm->lastPrimitiveFailed()) return;
  uint32_t count = vm->unboxUnsigned32(vm->stackWordAt(0));
  uint32_t start = vm->unboxUnsigned32(vm->stackWordAt(1));
  pemraxOop array = vm->stackWordAt(2);
  if (vm->lastPrimitiveFailed()) return;
  if (!vm->hasWordOrByteFormat(array)) return fail();
  // Start, count and the answer are in these units, while the file functions work in bytes.
  uint32_t elementSize = vm->hasWordFormat(array) ? 4 : 1;
  uint64_t elements = static_cast<uint32_t>(vm->payloadByteCount(array)) / elementSize;
  // The sum is taken in 64 bits: start 4294967295 with count 2 gives 4294967296 and is refused,
  // where 32 bits would wrap to 0. A count of 0 passes for a start up to one past the last
  // element. Start 0 needs its own test, as with count 1 the sum would be 0.
  if (start < 1 || uint64_t{start} + count - 1 > elements) return fail();
  char* bytes = static_cast<char*>(vm->bodyPointerOf(array));
  // Start 3 and count 2 in a word array give offset 8 and byteCount 8. The range check above keeps
  // both products within the array's byte size, so they cannot overflow.
  uint32_t byteCount = count * elementSize, offset = (start - 1) * elementSize;
  uint32_t moved = writing ? fileWriteFrom(record, byteCount, bytes, offset) : fileReadInto(record, byteCount, bytes, offset);
  // The receiver and four arguments give way to the count. The division rounds down: 10 bytes read
  // into a word array answer 2, although the 2 odd bytes have been stored as well.
  if (!vm->lastPrimitiveFailed()) vm->dropThenPush(5, vm->boxUnsigned32(moved / elementSize));
}

}  // namespace

}  // namespace filePlugin

using namespace filePlugin;

// Each row gives a module name, a function name and an address. Functions are found by these
// strings, so renaming one here breaks its callers. The row of nulls closes the table, and new
// rows belong before it.
extern "C" const ModuleExportRow FilePluginExports[] = {
  {"FilePlugin", "getModuleName", exportAddress(getModuleName)},
  {"FilePlugin", "setInterpreter", exportAddress(setInterpreter)},
  {"FilePlugin", "initialiseModule", exportAddress(initialiseModule)},
  {"FilePlugin", "shutdownModule", exportAddress(shutdownModule)},
  {"FilePlugin", "moduleUnloaded", exportAddress(filePlugin::moduleUnloaded)},
  {"FilePlugin", "fileOpenNamesizewritesecure", exportAddress(fileOpenNamesizewritesecure)},
  {"FilePlugin", "fileOpenRecord", exportAddress(fileOpenRecord)},
  {"FilePlugin", "fileRecordOf", exportAddress(fileRecordOf)},
  {"FilePlugin", "fileRecordSize", exportAddress(fileRecordSize)},
  {"FilePlugin", "getThisSession", exportAddress(getThisSession)},
  {"FilePlugin", "setMacFileTypeAndCreator", exportAddress(setMacFileTypeAndCreator)},
  {"FilePlugin", "primitiveFileOpen", exportAddress(primitiveFileOpen)},
  {"FilePlugin", "primitiveFileClose", exportAddress(primitiveFileClose)},
  {"FilePlugin", "primitiveFileRead", exportAddress(primitiveFileRead)},
  {"FilePlugin", "primitiveFileWrite", exportAddress(primitiveFileWrite)},
  {"FilePlugin", "primitiveFileAtEnd", exportAddress(primitiveFileAtEnd)},
  {"FilePlugin", "primitiveFileGetPosition", exportAddress(primitiveFileGetPosition)},
  {"FilePlugin", "primitiveFileSetPosition", exportAddress(primitiveFileSetPosition)},
  {"FilePlugin", "primitiveFileSize", exportAddress(primitiveFileSize)},
  {"FilePlugin", "primitiveFileTruncate", exportAddress(primitiveFileTruncate)},
  {"FilePlugin", "primitiveFileFlush", exportAddress(primitiveFileFlush)},
  {"FilePlugin", "primitiveFileDelete", exportAddress(primitiveFileDelete)},
  {"FilePlugin", "primitiveFileRename", exportAddress(primitiveFileRename)},
  {"FilePlugin", "primitiveHasFileAccess", exportAddress(primitiveHasFileAccess)},
  {"FilePlugin", "primitiveDisableFileAccess", exportAddress(primitiveDisableFileAccess)},
  {"FilePlugin", "primitiveDirectoryLookup", exportAddress(primitiveDirectoryLookup)},
  {"FilePlugin", "primitiveDirectoryCreate", exportAddress(primitiveDirectoryCreate)},
  {"FilePlugin", "primitiveDirectoryDelete", exportAddress(primitiveDirectoryDelete)},
  {"FilePlugin", "primitiveDirectoryDelimitor", exportAddress(primitiveDirectoryDelimitor)},
  {"FilePlugin", "primitiveDirectoryGetMacTypeAndCreator", exportAddress(primitiveDirectoryGetMacTypeAndCreator)},
  {"FilePlugin", "primitiveDirectorySetMacTypeAndCreator", exportAddress(primitiveDirectorySetMacTypeAndCreator)},
  {nullptr, nullptr, nullptr},
};
