// "SocketPlugin": IPv4 TCP and UDP sockets for the image, never blocking the interpreter. Every
// socket is non-blocking and has two watcher threads that wait for what the image is interested
// in and signal its semaphores (socketWatchers.cpp); name lookups run on a thread of their own
// (socketResolver.cpp); options and the state dump are in socketOptions.cpp.
#pragma once
#include "../../include/pemraxProxy.h"
#include "socketRecords.h"

extern "C" {

// ---- the module interface (exported under the usual names) --------------------------------------
const char* socketGetModuleName(void);
pemraxInt socketSetInterpreter(struct PemraxProxy* proxy);
pemraxInt socketInitialiseModule(void);
void socketModuleUnloaded(const char* name);
pemraxInt socketShutdownModule(void);

// ---- primitives, in the order of the export table --------------------------------------------------
void primitiveInitializeNetwork(void);
void primitiveSocketCreate(void);
void primitiveSocketCreate3Semaphores(void);
void primitiveSocketDestroy(void);
void primitiveSocketConnectionStatus(void);
void primitiveSocketError(void);
void primitiveSocketLocalAddress(void);
void primitiveSocketLocalPort(void);
void primitiveSocketRemoteAddress(void);
void primitiveSocketRemotePort(void);
void primitiveSocketConnectToPort(void);
void primitiveSocketListenWithOrWithoutBacklog(void);
void primitiveSocketListenOnPort(void);
void primitiveSocketListenOnPortBacklog(void);
void primitiveSocketListenOnPortBacklogInterface(void);
void primitiveSocketBindToPort(void);
void primitiveSocketAccept(void);
void primitiveSocketAccept3Semaphores(void);
void primitiveSocketCloseConnection(void);
void primitiveSocketAbortConnection(void);
void primitiveSocketReceiveDataBufCount(void);
void primitiveSocketReceiveDataAvailable(void);
void primitiveSocketSendDataBufCount(void);
void primitiveSocketSendDone(void);
void primitiveSocketReceiveUDPDataBufCount(void);
void primitiveSocketSendUDPDataBufCount(void);
void primitiveSocketSetReusable(void);
void primitiveHasSocketAccess(void);
void primitiveDisableSocketAccess(void);
// socketResolver.cpp
void primitiveResolverStartNameLookup(void);
void primitiveResolverStartAddressLookup(void);
void primitiveResolverNameLookupResult(void);
void primitiveResolverAddressLookupResult(void);
void primitiveResolverAbortLookup(void);
void primitiveResolverLocalAddress(void);
void primitiveResolverStatus(void);
void primitiveResolverError(void);
// socketOptions.cpp
void primitiveSocketGetOptions(void);
void primitiveSocketSetOptions(void);
// Prints every live socket, newest first (the host exports it; the preferences menu calls it).
void win32DebugPrintSocketState(void);

}  // extern "C"

// ---- shared by the module's files (interpreter thread only) ----------------------------------------
extern struct PemraxProxy* socketVM;
// The primitive was called with this many arguments; fails it otherwise.
bool socketArgumentCountIs(int count);
// The live record named by the handle at that stack depth, or null with the primitive failed.
SocketRecord* socketArgument(int depth);
// A byte object (not a method) at that depth, with its bytes and size; null with the primitive failed.
const uint8_t* bytesArgument(int depth, int* size);
// A new 4-byte ByteArray holding the address, most significant byte first (0 when it cannot be had).
pemraxOop newAddressBytes(uint32_t address);
