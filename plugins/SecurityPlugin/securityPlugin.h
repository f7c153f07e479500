// "SecurityPlugin": the sandbox as a module. Other modules and the core never link to it: they
// find its sec... hooks by name (a hook not found allows), and the image reaches its primitives.
// Its export table (SecurityPluginExports, in vm/moduleLoader.h) holds the life cycle, the hooks
// and the primitives; what switches a permission on again is not in it.
#pragma once
#include "include/pemraxProxy.h"

namespace securityPlugin {

// ---- the module's life cycle ------------------------------------------------------------------
const char* getModuleName(void);
pemraxInt setInterpreter(PemraxProxy* proxy);
pemraxInt initialiseModule(void);
// Refuses (0) while any permission is off: unloaded, its hooks would be missing, and a missing
// hook allows.
pemraxInt shutdownModule(void);

// ---- the hooks, each 1 for allowed and 0 for refused ---------------------------------------------
pemraxInt secCanOpenFileOfSizeWritable(const char* name, pemraxInt count, pemraxInt writable);
pemraxInt secCanOpenAsyncFileOfSizeWritable(const char* name, pemraxInt count, pemraxInt writable);
pemraxInt secCanDeleteFileOfSize(const char* name, pemraxInt count);
pemraxInt secCanRenameFileOfSize(const char* name, pemraxInt count);
pemraxInt secCanCreatePathOfSize(const char* path, pemraxInt count);
pemraxInt secCanDeletePathOfSize(const char* path, pemraxInt count);
pemraxInt secCanListPathOfSize(const char* path, pemraxInt count);
pemraxInt secCanGetFileTypeOfSize(const char* name, pemraxInt count);
pemraxInt secCanSetFileTypeOfSize(const char* name, pemraxInt count);
pemraxInt secHasFileAccess(void);
pemraxInt secDisableFileAccess(void);
pemraxInt secCanWriteImage(void);
pemraxInt secCanRenameImage(void);
pemraxInt secCanCreateSocketOfType(pemraxInt netType, pemraxInt socketType);
pemraxInt secCanConnectToPort(pemraxInt address, pemraxInt port);
pemraxInt secCanListenOnPort(pemraxInt socket, pemraxInt port);
pemraxInt secHasSocketAccess(void);
pemraxInt secDisableSocketAccess(void);

// ---- primitives (the receiver only) -------------------------------------------------------------
void primitiveCanWriteImage(void);
void primitiveDisableImageWrite(void);
void primitiveGetSecureUserDirectory(void);
void primitiveGetUntrustedUserDirectory(void);

}  // namespace securityPlugin
