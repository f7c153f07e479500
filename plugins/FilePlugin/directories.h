// The directory half of "FilePlugin": a directory listed one entry per call (the drives for the
// empty path), directories made and removed, the path delimiter, and the type-and-creator pair
// that this host accepts and ignores.
#pragma once
#include "fileSystem.h"
#include "include/pemraxProxy.h"

namespace filePlugin {

// One search for the whole module: asking for the entry after the last one answered continues
// it, any other request starts anew and walks from the first entry.
LookupOutcome dirLookup(const char* path, pemraxInt count, pemraxInt index, DirectoryEntryInfo* entry);
pemraxInt dirCreate(const char* path, pemraxInt count);
pemraxInt dirDelete(const char* path, pemraxInt count);
pemraxInt dirDelimiter(void);
pemraxInt dirSetMacTypeAndCreator(const char* name, pemraxInt count, const char* type, const char* creator);
// {name. creation seconds. modification seconds. is a directory. size}, its parts kept on the
// remap stack while the others are allocated.
pemraxOop makeDirectoryEntry(const char* name, pemraxInt length, uint64_t creation, uint64_t modification,
                             bool isDirectory, uint64_t size);

// ---- primitives, in the order of the export table ---------------------------------------------
void primitiveDirectoryLookup(void);                  // 162
void primitiveDirectoryCreate(void);                  // 160
void primitiveDirectoryDelete(void);                  // 163
void primitiveDirectoryDelimitor(void);               // 161
void primitiveDirectoryGetMacTypeAndCreator(void);    // 164
void primitiveDirectorySetMacTypeAndCreator(void);    // 169

}  // namespace filePlugin
