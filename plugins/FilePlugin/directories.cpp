/*
 * Lists, creates and removes host directories for the image through hostFileSystem, and builds the
 * five-slot array that describes one entry. A primitive checks its argument count, fetches its
 * arguments and asks the sandbox through nameAllowed before a dir function does the work. A
 * listing keeps its place between calls in the single static lookup record, so listing a second
 * path in between makes the first one start over. A primitive that fails leaves its arguments on
 * the stack; one that succeeds pops or replaces them.
 */
#include "directories.h"

#include <cstring>

#include "filePlugin.h"

namespace filePlugin {

namespace {

// The walk in progress: the path it lists (pathCount -1: none), the index last answered, and the
// system's search, null once the walk has ended (a continuation then answers "no more").
struct LookupState {
  // Not zero-terminated; pathCount gives its length.
  char path[fileNameBytesLimit];
  pemraxInt pathCount = -1;
  // 64 bits wide, so that the index + 1 tested in dirLookup cannot overflow after a 32-bit
  // request.
  int64_t index = 0;
  void* search = nullptr;
};
LookupState lookup;

void fail() { vm->primitiveFailAlways(); }
void closeSearch();
bool skipDots(DirectoryEntryInfo* entry);
bool nextCounted(DirectoryEntryInfo* entry);
LookupOutcome driveEntry(pemraxInt index, DirectoryEntryInfo* entry);
pemraxOop characterOf(pemraxInt code);
const char* typeArguments(pemraxInt* count, const char** type, const char** creator);
void changeDirectory(Hook hook, pemraxInt (*change)(const char* path, pemraxInt count));

}  // namespace

LookupOutcome dirLookup(const char* path, pemraxInt count, pemraxInt index, DirectoryEntryInfo* entry) {
  std::memset(entry, 0, sizeof *entry);
  // A count of 0 never matches, so drive requests are worked out afresh each time. The comparison
  // is byte for byte: the same directory spelled differently starts a new walk.
  bool samePath = count > 0 && count == lookup.pathCount && std::memcmp(path, lookup.path, static_cast<size_t>(count)) == 0;
  if (samePath && index == lookup.index + 1) {
    // The index moves on even when the walk has ended, so further requests in sequence keep
    // answering noMore without a new search.
    lookup.index = index;
    if (lookup.search == nullptr) return LookupOutcome::noMore;  // the walk has ended
    return nextCounted(entry) ? LookupOutcome::entry : LookupOutcome::noMore;
  }
  closeSearch();
  // Until the new path is accepted there is no walk to continue; the early returns below rely on
  // this.
  lookup.pathCount = -1;
  lookup.index = index;
  if (count == 0) return driveEntry(index, entry);
  if (count > fileNameBytesLimit) return LookupOutcome::badPath;
  std::memcpy(lookup.path, path, static_cast<size_t>(count));
  lookup.pathCount = count;
  LookupOutcome first = hostFileSystem.findFirst(path, count, &lookup.search, entry);
  if (first != LookupOutcome::entry) {
    lookup.search = nullptr;
    // A search that found nothing keeps its path, so the next index answers noMore at once. A bad
    // path is forgotten, so that the next request tries it again instead of answering noMore.
    if (first == LookupOutcome::badPath) lookup.pathCount = -1;
    return first;
  }
  if (!skipDots(entry)) return LookupOutcome::noMore;
  // The entry at hand is number 1, so index 3 takes two further steps; an index of 1 or less
  // answers the first entry.
  for (pemraxInt skipped = 1; skipped < index; skipped++)
    if (!nextCounted(entry)) return LookupOutcome::noMore;
  return LookupOutcome::entry;
}

pemraxInt dirCreate(const char* path, pemraxInt count) { return hostFileSystem.createDirectory(path, count) ? 1 : 0; }

pemraxInt dirDelete(const char* path, pemraxInt count) { return hostFileSystem.deleteDirectory(path, count) ? 1 : 0; }

pemraxInt dirDelimiter(void) { return hostFileSystem.delimiter; }

pemraxInt dirSetMacTypeAndCreator(const char*, pemraxInt, const char*, const char*) { return 1; }

pemraxOop makeDirectoryEntry(const char* name, pemraxInt length, uint64_t creation, uint64_t modification,
                             bool isDirectory, uint64_t size) {
  auto box = [](uint64_t v) { return vm->boxUnsigned64(static_cast<pemraxUInt>(v), static_cast<pemraxUInt>(v >> 32)); };
  vm->pushRemapStack(vm->newInstanceOf(vm->arrayClass(), 5));
  vm->pushRemapStack(vm->newInstanceOf(vm->stringClass(), length));
  vm->pushRemapStack(box(creation));
  vm->pushRemapStack(box(modification));
  // The last allocation, so its result needs no place on the remap stack. The pops below run in
  // the reverse order of the pushes.
  pemraxOop sizeOop = box(size);
  pemraxOop modificationOop = vm->popRemapStack();
  pemraxOop creationOop = vm->popRemapStack();
  pemraxOop nameOop = vm->popRemapStack();
  pemraxOop entry = vm->popRemapStack();
  // The name is read only after the allocations, so it must not lie in an object they could move;
  // primitiveDirectoryLookup passes a local buffer.
  std::memcpy(vm->bodyPointerOf(nameOop), name, static_cast<size_t>(length));
  vm->storePointerField(0, entry, nameOop);
  vm->storePointerField(1, entry, creationOop);
  vm->storePointerField(2, entry, modificationOop);
  vm->storePointerField(3, entry, isDirectory ? vm->trueOop() : vm->falseOop());
  vm->storePointerField(4, entry, sizeOop);
  return entry;
}

// ---- primitives ----------------------------------------------------------------------------------

// A listing the sandbox refuses is an empty directory.
void primitiveDirectoryLookup(void) {
  pemraxInt count = 0;
  const char* path = argumentCountIs(2) ? byteArgument(1, &count) : nullptr;
  pemraxInt index = vm->lastPrimitiveFailed() ? 0 : vm->stackSmallIntegerAt(0);
  if (vm->lastPrimitiveFailed()) return;
  DirectoryEntryInfo entry;
  LookupOutcome outcome = nameAllowed(Hook::canListPathOfSize, path, count) ? dirLookup(path, count, index, &entry)
                                                                             : LookupOutcome::noMore;
  if (outcome == LookupOutcome::badPath) return fail();
  // The 3 items are the receiver, the path and the index.
  if (outcome == LookupOutcome::noMore) return static_cast<void>(vm->dropThenPush(3, vm->nilOop()));
  pemraxOop answer = makeDirectoryEntry(entry.name, entry.nameLength, entry.creationSeconds, entry.modificationSeconds,
                                        entry.isDirectory, entry.size);
  vm->dropThenPush(3, answer);
}

void primitiveDirectoryCreate(void) { changeDirectory(Hook::canCreatePathOfSize, dirCreate); }

void primitiveDirectoryDelete(void) { changeDirectory(Hook::canDeletePathOfSize, dirDelete); }

void primitiveDirectoryDelimitor(void) {
  if (!argumentCountIs(0)) return;
  pemraxInt code = dirDelimiter();
  // A code of 0 to 255 is looked up; anything else, like a missing table slot, becomes 0 and fails
  // the primitive.
  pemraxOop character = code >= 0 && code <= 255 ? characterOf(code) : 0;
  if (character == 0) return fail();
  vm->dropThenPush(1, character);
}

// Not offered on this host: the primitive fails once its arguments have been checked.
void primitiveDirectoryGetMacTypeAndCreator(void) {
  pemraxInt count = 0;
  const char *type = nullptr, *creator = nullptr;
  const char* name = typeArguments(&count, &type, &creator);
  // The sandbox is still asked, but its answer changes nothing, since the primitive fails either
  // way.
  if (!vm->lastPrimitiveFailed()) nameAllowed(Hook::canGetFileTypeOfSize, name, count);
  fail();
}

void primitiveDirectorySetMacTypeAndCreator(void) {
  pemraxInt count = 0;
  const char *type = nullptr, *creator = nullptr;
  const char* name = typeArguments(&count, &type, &creator);
  if (vm->lastPrimitiveFailed()) return;
  if (!nameAllowed(Hook::canSetFileTypeOfSize, name, count)) return fail();
  dirSetMacTypeAndCreator(name, count, type, creator);
  vm->popStackItems(3);
}

// ---- helpers -------------------------------------------------------------------------------------

namespace {

// Setting search to null makes a second call harmless and is how dirLookup recognises a walk that
// has ended.
void closeSearch() {
  if (lookup.search != nullptr) hostFileSystem.findClose(lookup.search);
  lookup.search = nullptr;
}

bool isDotEntry(const DirectoryEntryInfo* entry) {
  return std::strcmp(entry->name, ".") == 0 || std::strcmp(entry->name, "..") == 0;
}

// Any false from findNext ends the walk and closes the search, so after a false answer this must
// not be called again until a new search is open.
bool nextFound(DirectoryEntryInfo* entry) {
  if (hostFileSystem.findNext(lookup.search, entry)) return true;
  closeSearch();
  return false;
}

// From the entry at hand on, the first that is neither "." nor ".."; false when the walk ends.
bool skipDots(DirectoryEntryInfo* entry) {
  while (isDotEntry(entry))
    if (!nextFound(entry)) return false;
  return true;
}

bool nextCounted(DirectoryEntryInfo* entry) { return nextFound(entry) && skipDots(entry); }

// Bit 0 of the mask is A, bit 1 is B and so on, and only drives that are present count down
// wanted. With A, C and D present, index 2 passes A (wanted 1), skips B uncounted and answers
// "C:". An index past the last drive answers noMore. Times and size stay at the zeros dirLookup
// wrote.
LookupOutcome driveEntry(pemraxInt index, DirectoryEntryInfo* entry) {
  uint32_t drives = hostFileSystem.logicalDrives();
  pemraxInt wanted = index <= 1 ? 1 : index;
  for (int letter = 0; letter < 26; letter++) {
    if ((drives & (1u << letter)) == 0 || --wanted > 0) continue;
    entry->name[0] = static_cast<char>('A' + letter);
    entry->name[1] = ':';
    entry->name[2] = 0;
    entry->nameLength = 2;
    entry->isDirectory = true;
    return LookupOutcome::entry;
  }
  return LookupOutcome::noMore;
}

// A Character of the image's table, or 0 when the table has no such slot.
pemraxOop characterOf(pemraxInt code) {
  pemraxOop table = vm->charTableOop();
  if (!vm->hasPointerFormat(table) || vm->slotCountOf(table) <= code) return 0;
  return vm->slotValue(code, table);
}

// Name, type and creator: a byte object and two of exactly 4 bytes.
const char* typeArguments(pemraxInt* count, const char** type, const char** creator) {
  pemraxInt typeCount = 0, creatorCount = 0;
  const char* name = argumentCountIs(3) ? byteArgument(2, count) : nullptr;
  if (!vm->lastPrimitiveFailed()) *type = byteArgument(1, &typeCount);
  if (!vm->lastPrimitiveFailed()) *creator = byteArgument(0, &creatorCount);
  if (!vm->lastPrimitiveFailed() && (typeCount != 4 || creatorCount != 4)) fail();
  return name;
}

// The path argument, when the sandbox allows it, made or removed by change.
void changeDirectory(Hook hook, pemraxInt (*change)(const char* path, pemraxInt count)) {
  pemraxInt count = 0;
  const char* path = argumentCountIs(1) ? byteArgument(0, &count) : nullptr;
  if (vm->lastPrimitiveFailed()) return;
  if (!nameAllowed(hook, path, count) || !change(path, count)) return fail();
  // The receiver stays on the stack as the answer.
  vm->popStackItems(1);
}

}  // namespace

}  // namespace filePlugin
