// "FilePlugin": synchronous access to host files and directories for the image. Its export table
// (FilePluginExports, in vm/moduleLoader.h) holds the life cycle, the functions other modules
// call and the primitives; the old numbered primitives 150-164 and 169 reach the same rows.
#pragma once
#include "fileRecords.h"

namespace filePlugin {

// The sandbox's hooks, looked up in "SecurityPlugin" at module start; a missing one allows.
enum class Hook : int {
  canCreatePathOfSize,
  canDeletePathOfSize,
  canGetFileTypeOfSize,
  canListPathOfSize,
  canSetFileTypeOfSize,
  disableFileAccess,
  canDeleteFileOfSize,
  canOpenFileOfSizeWritable,
  canRenameFileOfSize,
  hasFileAccess,
  count
};
bool nameAllowed(Hook hook, const char* name, pemraxInt count);

// The primitive's argument count is n; otherwise it fails (its stack offsets would be wrong).
bool argumentCountIs(pemraxInt n);
// The bytes of the argument at depth when it is a byte object (formats 8-11); otherwise the
// primitive fails and null is answered.
const char* byteArgument(pemraxInt depth, pemraxInt* count);

// ---- the functions other modules find by name ------------------------------------------------
pemraxOop fileOpenNamesizewritesecure(const char* name, pemraxInt count, pemraxInt writable, pemraxInt secure);
pemraxInt getThisSession(void);
pemraxInt setMacFileTypeAndCreator(const char* name, const char* type, const char* creator);

// ---- primitives, in the order of the export table (the directory ones in directories.h) ---------
void primitiveFileOpen(void);           // 153
void primitiveFileClose(void);          // 151
void primitiveFileRead(void);           // 154
void primitiveFileWrite(void);          // 158
void primitiveFileAtEnd(void);          // 150
void primitiveFileGetPosition(void);    // 152
void primitiveFileSetPosition(void);    // 155
void primitiveFileSize(void);           // 157
void primitiveFileTruncate(void);
void primitiveFileFlush(void);
void primitiveFileDelete(void);         // 156
void primitiveFileRename(void);         // 159
void primitiveHasFileAccess(void);
void primitiveDisableFileAccess(void);

}  // namespace filePlugin
