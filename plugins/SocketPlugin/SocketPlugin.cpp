// "SocketPlugin": the module's life cycle, network start-up and shutdown, and the socket
// primitives. See socketRecords.h for the records and handles, socketWatchers.cpp for the threads.
#include "SocketPlugin.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "host.h"
#include "moduleLoader.h"
#include "socketResolver.h"

// Set by socketSetInterpreter and used without a null check by the primitives and helpers, so it
// has to be set before any of them runs.
struct PemraxProxy* socketVM;

namespace {

constexpr const char* moduleName = "SocketPlugin 8 November 2007 (i)";

// The sandbox's hooks, each absent (allowed) until "SecurityPlugin" provides it.
pemraxInt (*secDisableSocketAccess)(void);
pemraxInt (*secHasSocketAccess)(void);
pemraxInt (*secCanConnectToPort)(pemraxInt address, pemraxInt port);
pemraxInt (*secCanListenOnPort)(pemraxInt socket, pemraxInt port);
pemraxInt (*secCanCreateSocketOfType)(pemraxInt netType, pemraxInt socketType);

// Only ever added to, and kept when the network stops, so that a restart cannot hand out an old id
// again.
std::vector<int32_t> usedSessions;  // every session id this process has had

void lookUpSandboxHooks();
int32_t freshSession();
void stopNetwork();
void createSocket(int argumentCount, int netType, int socketType, int connection, int read, int write);
void acceptSocket(int argumentCount, int connection, int read, int write);
void listenOn(SocketRecord* r, int port, bool queued, int backlog, uint32_t interfaceAddress, int pops);
void transfer(bool sending, bool udp, int pops, int socketDepth);
void answerConnectedWith(uint32_t statusBit);
// The primitives read several arguments and then test once with this. A value read before the test
// may be meaningless and must not be acted on.
bool takeFailure() { return socketVM->lastPrimitiveFailed() != 0; }
// Depth 0 is the last argument. With n arguments the first lies at depth n - 1 and the receiver at
// depth n.
int intArgument(int depth) { return socketVM->stackSmallIntegerAt(depth); }
// Port 0 passes as well as 65535.
bool portIsValid(int port) { return port >= 0 && port <= 65535; }
uint32_t addressArgument(int depth);
void clearHandle(int depth);
pemraxOop newHandle(int type, uint32_t serial);
// pops counts the arguments and the receiver, so a primitive with one argument passes 2 and the
// answer replaces both.
void answerInteger(int pops, int value) { socketVM->dropThenPush(pops, socketVM->signed32ToObject(value)); }
void answerBoolean(int pops, bool value) {
  socketVM->dropThenPush(pops, value ? socketVM->trueOop() : socketVM->falseOop());
}
bool sandboxAllows(pemraxInt (*hook)(pemraxInt, pemraxInt), pemraxInt a, pemraxInt b) {
  return hook == nullptr || hook(a, b) != 0;
}

}  // namespace

extern "C" {

// ---- the module interface ---------------------------------------------------------------------

const char* socketGetModuleName(void) { return moduleName; }

pemraxInt socketSetInterpreter(struct PemraxProxy* proxy) {
  if (!pemraxProxyAcceptable(proxy)) return 0;
  socketVM = proxy;
  return 1;
}

// Session 0 stands for a network not started; createSocket refuses while it lasts.
pemraxInt socketInitialiseModule(void) {
  lookUpSandboxHooks();
  networkSession = 0;
  return 1;
}

// The hook pointers lead into the named module's code and must not be called once it is gone. Null
// puts them back to absent; other modules' names change nothing.
void socketModuleUnloaded(const char* name) {
  if (std::strcmp(name, "SecurityPlugin") != 0) return;
  secDisableSocketAccess = nullptr;
  secHasSocketAccess = nullptr;
  secCanConnectToPort = nullptr;
  secCanListenOnPort = nullptr;
  secCanCreateSocketOfType = nullptr;
}

// Closes what is open and drops a lookup under way; it answers 1 even when the network was never
// started.
pemraxInt socketShutdownModule(void) {
  stopNetwork();
  abandonLookup();
  return 1;
}

// The life-cycle functions have a socket prefix in C but are exported under the plain names. The
// row of nulls ends the table and must stay last.
const ModuleExportRow SocketPluginExports[] = {
  {"SocketPlugin", "getModuleName", exportAddress(socketGetModuleName)},
  {"SocketPlugin", "setInterpreter", exportAddress(socketSetInterpreter)},
  {"SocketPlugin", "initialiseModule", exportAddress(socketInitialiseModule)},
  {"SocketPlugin", "moduleUnloaded", exportAddress(socketModuleUnloaded)},
  {"SocketPlugin", "shutdownModule", exportAddress(socketShutdownModule)},
  {"SocketPlugin", "primitiveInitializeNetwork", exportAddress(primitiveInitializeNetwork)},
  {"SocketPlugin", "primitiveSocketCreate", exportAddress(primitiveSocketCreate)},
  {"SocketPlugin", "primitiveSocketCreate3Semaphores", exportAddress(primitiveSocketCreate3Semaphores)},
  {"SocketPlugin", "primitiveSocketDestroy", exportAddress(primitiveSocketDestroy)},
  {"SocketPlugin", "primitiveSocketConnectionStatus", exportAddress(primitiveSocketConnectionStatus)},
  {"SocketPlugin", "primitiveSocketError", exportAddress(primitiveSocketError)},
  {"SocketPlugin", "primitiveSocketLocalAddress", exportAddress(primitiveSocketLocalAddress)},
  {"SocketPlugin", "primitiveSocketLocalPort", exportAddress(primitiveSocketLocalPort)},
  {"SocketPlugin", "primitiveSocketRemoteAddress", exportAddress(primitiveSocketRemoteAddress)},
  {"SocketPlugin", "primitiveSocketRemotePort", exportAddress(primitiveSocketRemotePort)},
  {"SocketPlugin", "primitiveSocketConnectToPort", exportAddress(primitiveSocketConnectToPort)},
  {"SocketPlugin", "primitiveSocketListenWithOrWithoutBacklog", exportAddress(primitiveSocketListenWithOrWithoutBacklog)},
  {"SocketPlugin", "primitiveSocketListenOnPort", exportAddress(primitiveSocketListenOnPort)},
  {"SocketPlugin", "primitiveSocketListenOnPortBacklog", exportAddress(primitiveSocketListenOnPortBacklog)},
  {"SocketPlugin", "primitiveSocketListenOnPortBacklogInterface", exportAddress(primitiveSocketListenOnPortBacklogInterface)},
  {"SocketPlugin", "primitiveSocketBindToPort", exportAddress(primitiveSocketBindToPort)},
  {"SocketPlugin", "primitiveSocketAccept", exportAddress(primitiveSocketAccept)},
  {"SocketPlugin", "primitiveSocketAccept3Semaphores", exportAddress(primitiveSocketAccept3Semaphores)},
  {"SocketPlugin", "primitiveSocketCloseConnection", exportAddress(primitiveSocketCloseConnection)},
  {"SocketPlugin", "primitiveSocketAbortConnection", exportAddress(primitiveSocketAbortConnection)},
  {"SocketPlugin", "primitiveSocketReceiveDataBufCount", exportAddress(primitiveSocketReceiveDataBufCount)},
  {"SocketPlugin", "primitiveSocketReceiveDataAvailable", exportAddress(primitiveSocketReceiveDataAvailable)},
  {"SocketPlugin", "primitiveSocketSendDataBufCount", exportAddress(primitiveSocketSendDataBufCount)},
  {"SocketPlugin", "primitiveSocketSendDone", exportAddress(primitiveSocketSendDone)},
  {"SocketPlugin", "primitiveSocketReceiveUDPDataBufCount", exportAddress(primitiveSocketReceiveUDPDataBufCount)},
  {"SocketPlugin", "primitiveSocketSendUDPDataBufCount", exportAddress(primitiveSocketSendUDPDataBufCount)},
  {"SocketPlugin", "primitiveSocketSetReusable", exportAddress(primitiveSocketSetReusable)},
  {"SocketPlugin", "primitiveHasSocketAccess", exportAddress(primitiveHasSocketAccess)},
  {"SocketPlugin", "primitiveDisableSocketAccess", exportAddress(primitiveDisableSocketAccess)},
  {"SocketPlugin", "primitiveResolverStartNameLookup", exportAddress(primitiveResolverStartNameLookup)},
  {"SocketPlugin", "primitiveResolverStartAddressLookup", exportAddress(primitiveResolverStartAddressLookup)},
  {"SocketPlugin", "primitiveResolverNameLookupResult", exportAddress(primitiveResolverNameLookupResult)},
  {"SocketPlugin", "primitiveResolverAddressLookupResult", exportAddress(primitiveResolverAddressLookupResult)},
  {"SocketPlugin", "primitiveResolverAbortLookup", exportAddress(primitiveResolverAbortLookup)},
  {"SocketPlugin", "primitiveResolverLocalAddress", exportAddress(primitiveResolverLocalAddress)},
  {"SocketPlugin", "primitiveResolverStatus", exportAddress(primitiveResolverStatus)},
  {"SocketPlugin", "primitiveResolverError", exportAddress(primitiveResolverError)},
  {"SocketPlugin", "primitiveSocketGetOptions", exportAddress(primitiveSocketGetOptions)},
  {"SocketPlugin", "primitiveSocketSetOptions", exportAddress(primitiveSocketSetOptions)},
  {nullptr, nullptr, nullptr},
};

// ---- network start-up ---------------------------------------------------------------------------

// Resolver semaphore index. A network already started is left as it is.
void primitiveInitializeNetwork(void) {
  if (!socketArgumentCountIs(1)) return;
  int semaphore = intArgument(0);
  if (takeFailure()) return;
  if (networkSession == 0) {
    // A failed start leaves the session at 0, so a later call tries again.
    if (!socketOs.startNetwork()) {
      socketVM->primitiveFailAlways();
      return;
    }
    resolverNetworkStarted(semaphore);
    // Set last, once the start has succeeded: from here on createSocket accepts requests.
    // freshSession never answers 0, so the network counts as started.
    networkSession = freshSession();
  }
  // Popping the argument alone leaves the receiver as the answer.
  socketVM->popStackItems(1);
}

// ---- making and ending sockets ----------------------------------------------------------------------

// Net type, socket type, receive size, send size, semaphore (all three uses).
void primitiveSocketCreate(void) {
  // The buffer sizes at depths 1 and 2 are not read. All reads come before the single failure
  // test.
  if (!socketArgumentCountIs(5)) return;
  int semaphore = intArgument(0);
  int socketType = intArgument(3);
  int netType = intArgument(4);
  if (takeFailure()) return;
  createSocket(5, netType, socketType, semaphore, semaphore, semaphore);
}

// Net type, socket type, receive size, send size, connection, read and write semaphores.
void primitiveSocketCreate3Semaphores(void) {
  if (!socketArgumentCountIs(7)) return;
  int write = intArgument(0), read = intArgument(1), connection = intArgument(2);
  int socketType = intArgument(5);
  int netType = intArgument(6);
  if (takeFailure()) return;
  createSocket(7, netType, socketType, connection, read, write);
}

// The record leaves the live list and the handle loses its serial before the record is retired; r
// is not touched after retireRecord.
void primitiveSocketDestroy(void) {
  if (!socketArgumentCountIs(1)) return;
  SocketRecord* r = socketArgument(0);
  if (r == nullptr) return;
  abortRecord(r);
  unlinkRecord(r);
  clearHandle(0);
  retireRecord(r);
  socketVM->popStackItems(1);
}

// ---- state -------------------------------------------------------------------------------------

void primitiveSocketConnectionStatus(void) {
  if (!socketArgumentCountIs(1)) return;
  SocketRecord* r = socketArgument(0);
  if (r == nullptr) return;
  // The state is copied under the lock, as watcher threads work on the same record, and the lock
  // is released before the interpreter is called.
  lockRecord(r);
  uint32_t state = stateOf(r);
  unlockRecord(r);
  answerInteger(2, static_cast<int>(state));
}

void primitiveSocketError(void) {
  if (!socketArgumentCountIs(1)) return;
  SocketRecord* r = socketArgument(0);
  if (r == nullptr) return;
  lockRecord(r);
  // Reading the error does not clear it: the last one recorded stays until another replaces it.
  int error = r->error;
  unlockRecord(r);
  answerInteger(2, error);
}

void primitiveSocketLocalAddress(void) {
  if (!socketArgumentCountIs(1)) return;
  SocketRecord* r = socketArgument(0);
  if (r == nullptr) return;
  uint32_t address = 0;
  int port = 0;
  // A socket without a local name answers address 0 instead of failing the primitive.
  if (!socketOs.localName(r->socket, &address, &port)) address = 0;
  pemraxOop bytes = newAddressBytes(address);
  // Without a new object nothing is popped, so the stack is as the primitive found it.
  if (bytes != 0) socketVM->dropThenPush(2, bytes);
}

void primitiveSocketLocalPort(void) {
  if (!socketArgumentCountIs(1)) return;
  SocketRecord* r = socketArgument(0);
  if (r == nullptr) return;
  uint32_t address = 0;
  int port = 0;
  if (!socketOs.localName(r->socket, &address, &port)) port = 0;
  answerInteger(2, port);
}

// TCP: the connected peer; UDP: where sends go, the last sender.
static void remoteName(SocketRecord* r, uint32_t* address, int* port) {
  // A UDP record's peer is whatever the last connect, send or receive stored, so it is read under
  // the lock. For TCP the system is asked, and 0 stands for no peer.
  if (r->type == socketTypeUdp) {
    lockRecord(r);
    *address = r->peerAddress;
    *port = r->peerPort;
    unlockRecord(r);
  } else if (!socketOs.peerName(r->socket, address, port)) {
    *address = 0;
    *port = 0;
  }
}

void primitiveSocketRemoteAddress(void) {
  if (!socketArgumentCountIs(1)) return;
  SocketRecord* r = socketArgument(0);
  if (r == nullptr) return;
  uint32_t address;
  int port;
  remoteName(r, &address, &port);
  pemraxOop bytes = newAddressBytes(address);
  if (bytes != 0) socketVM->dropThenPush(2, bytes);
}

void primitiveSocketRemotePort(void) {
  if (!socketArgumentCountIs(1)) return;
  SocketRecord* r = socketArgument(0);
  if (r == nullptr) return;
  uint32_t address;
  int port;
  remoteName(r, &address, &port);
  answerInteger(2, port);
}

// ---- connecting and listening -------------------------------------------------------------------

// Socket, address, port. A connect that fails still succeeds as a primitive: state 0, the error.
void primitiveSocketConnectToPort(void) {
  if (!socketArgumentCountIs(3)) return;
  SocketRecord* r = socketArgument(2);
  uint32_t address = addressArgument(1);
  int port = intArgument(0);
  // A null record needs no further failure call, because socketArgument has already failed the
  // primitive.
  if (r == nullptr || takeFailure()) return;
  // The port's range is checked first, so the sandbox hook is asked about valid ports only.
  if (!portIsValid(port) || !sandboxAllows(secCanConnectToPort, static_cast<pemraxInt>(address), port)) {
    socketVM->primitiveFailAlways();
    return;
  }
  lockRecord(r);
  r->peerAddress = address;
  r->peerPort = port;
  unlockRecord(r);
  // For UDP a connect only stores the destination, which later plain sends use; no system call is
  // made and no semaphore signalled.
  if (r->type == socketTypeUdp) {
    socketVM->popStackItems(3);
    return;
  }
  int result = socketOs.connect(r->socket, address, port);
  // Read straight after the call, before another system call can replace it.
  int error = result == 0 ? 0 : socketOs.lastError();
  // The signals are noted under the lock and given after it is released, so a semaphore is not
  // signalled with the record still locked.
  bool signalConnection = false, signalWrite = false;
  lockRecord(r);
  // The connect finished at once: the socket is writable, the read watcher is set to look for
  // data, and both waiting semaphores are due.
  if (result == 0) {
    r->status = socketWritableBit | stateConnected;
    r->readOrder = readWatchData;
    socketOs.setEvent(r->readEvent);
    signalConnection = signalWrite = true;
  } else if (error == socketOs.wouldBlockError) {
    // The usual case for a non-blocking socket: the connect goes on in the background, and the
    // write watcher is ordered to finish it. No semaphore is signalled here.
    r->status = stateWaiting;
    r->writeOrder = writeFinishConnect;
    socketOs.setEvent(r->writeEvent);
  } else {
    // A refused connect signals the connection semaphore too, so that whoever waits on it wakes
    // and can read the state and the error.
    r->status = stateUnconnected;
    r->error = error;
    signalConnection = true;
  }
  unlockRecord(r);
  if (signalConnection) signalSemaphoreFromThread(r->connectionSemaphore);
  if (signalWrite) signalSemaphoreFromThread(r->writeSemaphore);
  socketVM->popStackItems(3);
}

// Socket, port [, backlog].
void primitiveSocketListenWithOrWithoutBacklog(void) {
  // Chooses by argument count, 2 without a backlog and 3 with one; the primitive called reads the
  // same stack.
  int count = socketVM->currentArgumentCount();
  if (count == 2) return primitiveSocketListenOnPort();
  if (count == 3) return primitiveSocketListenOnPortBacklog();
  socketVM->primitiveFailAlways();
}

void primitiveSocketListenOnPort(void) {
  if (!socketArgumentCountIs(2)) return;
  SocketRecord* r = socketArgument(1);
  int port = intArgument(0);
  if (r == nullptr || takeFailure()) return;
  // Not queued: the first client takes over this very socket. The 0 is the interface address and
  // the 2 the arguments to pop.
  listenOn(r, port, false, 1, 0, 2);
}

void primitiveSocketListenOnPortBacklog(void) {
  if (!socketArgumentCountIs(3)) return;
  SocketRecord* r = socketArgument(2);
  int port = intArgument(1);
  int backlog = intArgument(0);
  if (r == nullptr || takeFailure()) return;
  // Queued: clients are collected on the record until acceptSocket takes them, and the listener
  // stays a listener.
  listenOn(r, port, true, backlog, 0, 3);
}

void primitiveSocketListenOnPortBacklogInterface(void) {
  if (!socketArgumentCountIs(4)) return;
  SocketRecord* r = socketArgument(3);
  int port = intArgument(2);
  int backlog = intArgument(1);
  uint32_t interfaceAddress = addressArgument(0);
  if (r == nullptr || takeFailure()) return;
  listenOn(r, port, true, backlog, interfaceAddress, 4);
}

// Socket, address, port: bind only.
void primitiveSocketBindToPort(void) {
  if (!socketArgumentCountIs(3)) return;
  SocketRecord* r = socketArgument(2);
  uint32_t address = addressArgument(1);
  int port = intArgument(0);
  if (r == nullptr || takeFailure()) return;
  if (!portIsValid(port)) {
    socketVM->primitiveFailAlways();
    return;
  }
  // Unlike a failed connect, a failed bind fails the primitive, after storing the error for
  // primitiveSocketError.
  if (socketOs.bind(r->socket, address, port) != 0) {
    int error = socketOs.lastError();
    lockRecord(r);
    r->error = error;
    unlockRecord(r);
    socketVM->primitiveFailAlways();
    return;
  }
  socketVM->popStackItems(3);
}

// Listener, receive size, send size, semaphore.
void primitiveSocketAccept(void) {
  if (!socketArgumentCountIs(4)) return;
  int semaphore = intArgument(0);
  if (takeFailure()) return;
  // One semaphore serves connection, reading and writing. The listener is looked up in
  // acceptSocket, and the two sizes are not read.
  acceptSocket(4, semaphore, semaphore, semaphore);
}

// Listener, receive size, send size, connection, read and write semaphores.
void primitiveSocketAccept3Semaphores(void) {
  if (!socketArgumentCountIs(6)) return;
  int write = intArgument(0), read = intArgument(1), connection = intArgument(2);
  if (takeFailure()) return;
  acceptSocket(6, connection, read, write);
}

// ---- closing -------------------------------------------------------------------------------------

void primitiveSocketCloseConnection(void) {
  if (!socketArgumentCountIs(1)) return;
  SocketRecord* r = socketArgument(0);
  if (r == nullptr) return;
  NetSocket socket = r->socket;
  // A record whose socket is already 0 makes no system call; the -1 leads to notSocketError on the
  // next line.
  int result = socket != 0 ? socketOs.close(socket) : -1;
  int error = result == 0 ? 0 : socket != 0 ? socketOs.lastError() : socketOs.notSocketError;
  bool signalConnection = true;
  lockRecord(r);
  // Cancels what the watchers were last told to do; the branches below give a new order only where
  // the close is still under way.
  r->readOrder = r->writeOrder = 0;
  if (result == 0) {
    r->socket = 0;
    r->status = stateUnconnected;
  } else if (error == socketOs.wouldBlockError) {
    // The close is not finished, so the handle stays for the read watcher to finish with. The
    // connection semaphore is not signalled yet, because the state is not final.
    r->status = stateThisEndClosed;
    r->readOrder = readFinishClose;
    socketOs.setEvent(r->readEvent);
    signalConnection = false;
  } else {
    // The handle is gone whatever the close answered: keeping it would close another one later.
    r->socket = 0;
    r->status = stateUnconnected;
    r->error = error;
  }
  // Detached under the lock, so the record no longer leads to the clients still waiting, and freed
  // after the lock is released.
  AcceptNode* queue = r->acceptQueue;
  r->acceptQueue = nullptr;
  unlockRecord(r);
  if (signalConnection) signalSemaphoreFromThread(r->connectionSemaphore);
  freeAcceptQueue(queue);
  // Reached after a failed close as well: the outcome is in the record's state and error, not in
  // the primitive's success.
  socketVM->popStackItems(1);
}

void primitiveSocketAbortConnection(void) {
  if (!socketArgumentCountIs(1)) return;
  SocketRecord* r = socketArgument(0);
  if (r == nullptr) return;
  abortRecord(r);
  socketVM->popStackItems(1);
}

// ---- data ----------------------------------------------------------------------------------------

// Socket, buffer, start index, count: the elements received.
void primitiveSocketReceiveDataBufCount(void) {
  // The 5 is four arguments and the receiver; the 3 is the depth of the socket, the first of the
  // four.
  if (socketArgumentCountIs(4)) transfer(false, false, 5, 3);
}

void primitiveSocketReceiveDataAvailable(void) { answerConnectedWith(socketReadableBit); }

// Socket, buffer, start index, count: the elements sent.
void primitiveSocketSendDataBufCount(void) {
  if (socketArgumentCountIs(4)) transfer(true, false, 5, 3);
}

void primitiveSocketSendDone(void) { answerConnectedWith(socketWritableBit); }

// Socket, buffer, start index, count: {count, sender address, sender port, false}.
void primitiveSocketReceiveUDPDataBufCount(void) {
  if (socketArgumentCountIs(4)) transfer(false, true, 5, 3);
}

// Socket, buffer, address, port, start index, count: the elements sent to that peer.
void primitiveSocketSendUDPDataBufCount(void) {
  // Address and port add two arguments: 7 items to replace, and the socket at depth 5.
  if (socketArgumentCountIs(6)) transfer(true, true, 7, 5);
}

void primitiveSocketSetReusable(void) {
  if (!socketArgumentCountIs(1)) return;
  SocketRecord* r = socketArgument(0);
  if (r == nullptr) return;
  if (!socketOs.setReusable(r->socket)) {
    socketVM->primitiveFailAlways();
    return;
  }
  socketVM->popStackItems(1);
}

// ---- the sandbox ---------------------------------------------------------------------------------

void primitiveHasSocketAccess(void) {
  if (!socketArgumentCountIs(0)) return;
  // With no hook the answer is true, in line with an absent hook allowing.
  answerBoolean(1, secHasSocketAccess == nullptr || secHasSocketAccess() != 0);
}

// Answers the receiver, which stays where it is.
void primitiveDisableSocketAccess(void) {
  if (!socketArgumentCountIs(0)) return;
  // With no hook there is nothing to switch off, and the primitive still succeeds.
  if (secDisableSocketAccess != nullptr) secDisableSocketAccess();
}

}  // extern "C"

// ---- shared by the module's files ------------------------------------------------------------------

bool socketArgumentCountIs(int count) {
  // On a wrong count the primitive has already failed, so callers return at once with the stack
  // unchanged.
  if (socketVM->currentArgumentCount() == count) return true;
  socketVM->primitiveFailAlways();
  return false;
}

// Accepts objects of bytes only: the first test lets words through as well, the second takes them
// out again. The pointer leads into the object's body, so it must not be kept across an
// allocation, which may move objects.
const uint8_t* bytesArgument(int depth, int* size) {
  pemraxOop o = socketVM->stackObjectAt(depth);
  if (!socketVM->hasWordOrByteFormat(o) || socketVM->hasWordFormat(o)) {
    socketVM->primitiveFailAlways();
    return nullptr;
  }
  *size = socketVM->payloadByteCount(o);
  return static_cast<const uint8_t*>(socketVM->bodyPointerOf(o));
}

// A handle holds three 4-byte values: the session at 0, the type at 4 and the serial at 8. Only
// session and serial are used for the lookup; the type in force is the record's own. Null means
// the primitive has failed.
SocketRecord* socketArgument(int depth) {
  int size = 0;
  const uint8_t* bytes = bytesArgument(depth, &size);
  if (bytes == nullptr) return nullptr;
  int32_t session = 0;
  uint32_t serial = 0;
  // The size is checked before the bytes are read, so a shorter object is never read past its end.
  // memcpy asks for no alignment.
  if (size == socketHandleBytes) {
    std::memcpy(&session, bytes, 4);
    std::memcpy(&serial, bytes + 8, 4);
  }
  SocketRecord* r = size == socketHandleBytes ? findLiveRecord(session, serial) : nullptr;
  if (r == nullptr) socketVM->primitiveFailAlways();
  return r;
}

pemraxOop newAddressBytes(uint32_t address) {
  pemraxOop bytes = socketVM->newInstanceOf(socketVM->byteArrayClass(), 4);
  if (bytes == 0 || takeFailure()) return 0;
  uint8_t* p = static_cast<uint8_t*>(socketVM->bodyPointerOf(bytes));
  // Highest byte first, with shifts of 24, 16, 8 and 0: 0x7F000001 becomes 127, 0, 0, 1.
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(address >> (24 - 8 * i));
  return bytes;
}

// ---- private helpers -------------------------------------------------------------------------------
namespace {

// Looks each hook up by name. The casts must agree with the functions the security module exports,
// since nothing checks them when a hook is called.
void lookUpSandboxHooks() {
  auto find = [](const char* name) { return socketVM->loadFunctionFromModule(name, "SecurityPlugin"); };
  secDisableSocketAccess = reinterpret_cast<pemraxInt (*)(void)>(find("secDisableSocketAccess"));
  secHasSocketAccess = reinterpret_cast<pemraxInt (*)(void)>(find("secHasSocketAccess"));
  secCanConnectToPort = reinterpret_cast<pemraxInt (*)(pemraxInt, pemraxInt)>(find("secCanConnectToPort"));
  secCanListenOnPort = reinterpret_cast<pemraxInt (*)(pemraxInt, pemraxInt)>(find("secCanListenOnPort"));
  secCanCreateSocketOfType = reinterpret_cast<pemraxInt (*)(pemraxInt, pemraxInt)>(find("secCanCreateSocketOfType"));
}

// The clock's value, moved on past 0 and past every id this process has used: the clock alone
// repeats within its 16 ms resolution, and a repeated id would revive handles of a past session.
int32_t freshSession() {
  int32_t session = static_cast<int32_t>(socketOs.tickCount());
  // Each round tests the candidate against 0 and the whole list, and moves on by one after a
  // clash. With 5000 and 5001 used, a clock of 5000 takes three rounds and gives 5002.
  for (bool clash = true; clash;) {
    clash = session == 0;
    for (int32_t used : usedSessions) clash = clash || used == session;
    if (clash) session++;
  }
  usedSessions.push_back(session);
  return session;
}

// Every live socket is hard-closed and its watchers told to finish; handles go stale by session.
// The watchers are given a while to leave: the network is not stopped under them, and a process
// that exits with watcher threads still starting or leaving can kill Wine's loader.
void stopNetwork() {
  // A second stop, or one without a start, does nothing.
  if (networkSession == 0) return;
  // The head of the list is read anew each round, so the loop depends on unlinkRecord taking r off
  // it.
  while (SocketRecord* r = liveSocketList) {
    abortRecord(r);
    unlinkRecord(r);
    retireRecord(r);
  }
  // From here no new socket can be created, before the wait for the watchers begins.
  networkSession = 0;
  awaitWatchersGone(2000);
  socketOs.stopNetwork();
}

// The socket argument's status: connected, with the bit (readable, writable) set.
void answerConnectedWith(uint32_t statusBit) {
  if (!socketArgumentCountIs(1)) return;
  SocketRecord* r = socketArgument(0);
  if (r == nullptr) return;
  lockRecord(r);
  // State and bit are read under one lock, so they belong together. A readable bit on a socket no
  // longer connected answers false.
  bool set = stateOf(r) == stateConnected && (r->status & statusBit) != 0;
  unlockRecord(r);
  answerBoolean(2, set);
}

void createSocket(int argumentCount, int netType, int socketType, int connection, int read, int write) {
  // The hook, the started network and a known socket type are all settled before anything is
  // allocated.
  if (!sandboxAllows(secCanCreateSocketOfType, netType, socketType) || networkSession == 0 ||
      (socketType != socketTypeTcp && socketType != socketTypeUdp)) {
    socketVM->primitiveFailAlways();
    return;
  }
  // The handle is allocated before the socket is opened, so a failed allocation leaves no socket
  // to close. Its serial is 0 until the record exists.
  pemraxOop handle = newHandle(socketType, 0);
  if (handle == 0) return;
  NetSocket socket = socketOs.open(socketType);
  if (socket == 0) {
    socketVM->primitiveFailAlways();
    return;
  }
  socketOs.setReusable(socket);
  // Calls on the socket answer wouldBlockError rather than hold up the interpreter; the watchers
  // do the waiting.
  socketOs.setNonBlocking(socket);
  SocketRecord* r = newSocketRecord(socket, socketType, connection, read, write);
  if (r == nullptr) {
    // No record has taken the socket over yet, so it has to be closed here.
    socketOs.hardClose(socket);
    socketVM->primitiveFailAlways();
    return;
  }
  // UDP has no connection to wait for, so it counts as connected and writable at once. The orders
  // are in place before the watchers start and read them.
  if (socketType == socketTypeUdp) {
    r->status = socketWritableBit | stateConnected;
    r->readOrder = readWatchData;
    r->writeOrder = writeWatchRoom;
  }
  linkRecord(r);
  if (!startWatchers(r)) {
    socketVM->primitiveFailAlways();
    return;
  }
  // Completes the handle: the serial goes to offset 8, where socketArgument reads it.
  std::memcpy(static_cast<uint8_t*>(socketVM->bodyPointerOf(handle)) + 8, &r->serial, 4);
  socketVM->dropThenPush(argumentCount + 1, handle);
}

void acceptSocket(int argumentCount, int connection, int read, int write) {
  // The listener is the first argument: depth 3 of 4, or depth 5 of 6.
  int listenerDepth = argumentCount - 1;
  SocketRecord* listener = socketArgument(listenerDepth);
  if (listener == nullptr) return;
  // Allocated before a client is taken off the queue, so a failed allocation loses no connection.
  pemraxOop handle = newHandle(listener->type, 0);
  if (handle == 0) return;
  listener = socketArgument(listenerDepth);  // the allocation ran no image code; still, look again
  if (listener == nullptr) return;
  lockRecord(listener);
  AcceptNode* node = listener->acceptQueue;
  if (node != nullptr) {
    listener->acceptQueue = node->next;
    // Taking the last client puts the listener back to waiting and orders its read watcher to
    // accept again. While others are queued, status and order stay as they are.
    if (listener->acceptQueue == nullptr) {
      listener->status = stateWaiting;
      listener->readOrder = readAcceptQueued;
      socketOs.setEvent(listener->readEvent);
    }
  }
  unlockRecord(listener);
  // An empty queue fails the primitive at once; it does not wait for a client.
  if (node == nullptr) {
    socketVM->primitiveFailAlways();
    return;
  }
  SocketRecord* r = newSocketRecord(node->socket, listener->type, connection, read, write);
  if (r == nullptr) {
    // The node still points at the clients behind it, which remain in the listener's queue.
    // Cutting the link makes the call free this one alone.
    node->next = nullptr;
    freeAcceptQueue(node);
    socketVM->primitiveFailAlways();
    return;
  }
  // An accepted client is connected from the start, so status, peer and both orders are filled in
  // before the record is linked and watched.
  r->status = socketWritableBit | stateConnected;
  r->peerAddress = node->peerAddress;
  r->peerPort = node->peerPort;
  // Its socket and peer have been copied to the record; only the node's own memory goes, not the
  // socket.
  std::free(node);
  socketOs.setNonBlocking(r->socket);
  r->readOrder = readWatchData;
  r->writeOrder = writeWatchRoom;
  linkRecord(r);
  if (!startWatchers(r)) {
    socketVM->primitiveFailAlways();
    return;
  }
  std::memcpy(static_cast<uint8_t*>(socketVM->bodyPointerOf(handle)) + 8, &r->serial, 4);
  socketVM->dropThenPush(argumentCount + 1, handle);
}

// Single listen (TCP: the first client takes the socket over), or a queue; UDP binds either way.
void listenOn(SocketRecord* r, int port, bool queued, int backlog, uint32_t interfaceAddress, int pops) {
  if (!portIsValid(port) || !sandboxAllows(secCanListenOnPort, static_cast<pemraxInt>(r->socket), port)) {
    socketVM->primitiveFailAlways();
    return;
  }
  bool udp = r->type == socketTypeUdp;
  // For UDP the listen is skipped. A single listen asks for a backlog of 1 whatever was passed.
  // One error read serves both calls, as the first to fail ends the condition.
  if (socketOs.bind(r->socket, interfaceAddress, port) != 0 ||
      (!udp && socketOs.listen(r->socket, queued ? backlog : 1) != 0)) {
    int error = socketOs.lastError();
    lockRecord(r);
    r->error = error;
    unlockRecord(r);
    socketVM->primitiveFailAlways();
    return;
  }
  lockRecord(r);
  if (udp) {
    // Only the status changes for UDP: createSocket has already given the watchers their orders.
    r->status = socketUdpBoundBit | socketWritableBit | stateConnected;
  } else {
    r->status = stateWaiting;
    // The order is stored before the event is set, both under the lock, so the woken watcher finds
    // it.
    r->readOrder = queued ? readAcceptQueued : readAcceptTakeOver;
    socketOs.setEvent(r->readEvent);
  }
  unlockRecord(r);
  socketVM->popStackItems(pops);
}

// Receive or send through a buffer: checks, the call, and the state it leaves. The buffer is
// at socketDepth - 1; start index and count are the two top arguments; a UDP send has its
// address and port between them and the buffer.
void transfer(bool sending, bool udp, int pops, int socketDepth) {
  SocketRecord* r = socketArgument(socketDepth);
  pemraxOop buffer = socketVM->stackObjectAt(socketDepth - 1);
  int start = intArgument(1);
  int count = intArgument(0);
  if (r == nullptr || takeFailure()) return;
  if ((udp && r->type != socketTypeUdp) || !socketVM->hasWordOrByteFormat(buffer)) {
    socketVM->primitiveFailAlways();
    return;
  }
  // Start and count are in elements: four bytes each in a word object, one in a byte object.
  int elementSize = socketVM->hasWordFormat(buffer) ? 4 : 1;
  int64_t elements = socketVM->payloadByteCount(buffer) / elementSize;
  // Summed in 64 bits, so a large start and count cannot wrap round. In 40 bytes of words there
  // are 10 elements: start 3 with count 8 ends at 10 and passes, count 9 ends at 11 and fails.
  if (start < 1 || count < 0 || static_cast<int64_t>(start) + count - 1 > elements) {
    socketVM->primitiveFailAlways();
    return;
  }
  // Start counts from 1: in words, start 3 lies 8 bytes in. The pointer stays good through the
  // system call because no object is allocated before it.
  uint8_t* bytes = static_cast<uint8_t*>(socketVM->bodyPointerOf(buffer)) + (start - 1) * elementSize;
  int byteCount = count * elementSize;
  bool tcp = r->type == socketTypeTcp;
  uint32_t peerAddress = 0;
  int peerPort = 0;
  if (udp && sending) {
    // Here the buffer is at depth 4, so address and port are at 3 and 2, above it and below start
    // and count.
    peerAddress = addressArgument(3);
    peerPort = intArgument(2);
    if (takeFailure()) return;
    if (!portIsValid(peerPort)) {
      socketVM->primitiveFailAlways();
      return;
    }
    lockRecord(r);
    r->peerAddress = peerAddress;
    r->peerPort = peerPort;
    unlockRecord(r);
  } else if (udp) {
    // The previous sender is cleared first, so a receive that gets nothing reports address 0 and
    // port 0, not an old peer.
    lockRecord(r);
    r->peerAddress = 0;
    r->peerPort = 0;
    unlockRecord(r);
  }
  int done = 0;
  // A count of 0 makes no system call and answers 0. Passed on, a TCP receive of nothing would
  // look like the other end closing.
  if (byteCount > 0) {
    // Socket and peer are copied under the lock, and the call is made without it.
    lockRecord(r);
    NetSocket socket = r->socket;
    uint32_t toAddress = r->peerAddress;
    int toPort = r->peerPort;
    unlockRecord(r);
    int cutShort = 0;
    uint32_t fromAddress = 0;
    int fromPort = 0;
    // Follows the record's type, not the primitive called: a plain send on a UDP socket goes to
    // the stored peer, and a plain receive records the sender.
    bool datagram = r->type == socketTypeUdp;
    int result = sending ? socketOs.send(socket, bytes, byteCount, datagram ? &toAddress : nullptr, toPort)
                         : socketOs.receive(socket, bytes, byteCount, datagram ? &fromAddress : nullptr,
                                            datagram ? &fromPort : nullptr, &cutShort);
    int error = result < 0 ? socketOs.lastError() : 0;
    bool signalConnection = false;
    lockRecord(r);
    // Zero bytes from a TCP receive mean the other end has finished sending.
    if (result == 0 && tcp && !sending) {
      setState(r, stateOtherEndClosed);
    } else if (result < 0) {
      // Would-block is not an error: nothing is recorded and 0 elements are answered. Other errors
      // are stored, and for TCP they also end the connection and wake its waiter.
      if (error != socketOs.wouldBlockError) {
        r->error = error;
        if (tcp) {
          setState(r, stateOtherEndClosed);
          signalConnection = true;
        }
      }
    } else if (cutShort) {
      // The datagram was longer than the space given: the part that fitted is still answered, with
      // the error to tell of the rest.
      r->error = socketOs.messageSizeError;
    }
    if (datagram && !sending && result >= 0) {
      r->peerAddress = fromAddress;
      r->peerPort = fromPort;
    }
    done = result > 0 ? result : 0;
    // With nothing more to read (room to write), the watcher looks out for the next.
    if (sending) {
      // A wait of 0 only looks. If there is no room, the bit is cleared and the watcher ordered to
      // report when there is; otherwise the status stays as it is.
      if (socketOs.waitWritable(r->socket, 0) != NetWait::ready) {
        r->status &= ~socketWritableBit;
        r->writeOrder = writeWatchRoom;
        socketOs.setEvent(r->writeEvent);
      }
    } else if (socketOs.waitReadable(r->socket, 0) != NetWait::ready) {
      r->status &= ~socketReadableBit;
      r->readOrder = readWatchData;
      socketOs.setEvent(r->readEvent);
    }
    unlockRecord(r);
    if (signalConnection) signalSemaphoreFromThread(r->connectionSemaphore);
  }
  // Whole elements only: 10 bytes received into a word buffer answer 2.
  int answered = done / elementSize;
  // From here on it is a UDP receive, which answers an Array instead of a number.
  if (!udp || sending) {
    answerInteger(pops, answered);
    return;
  }
  lockRecord(r);
  uint32_t senderAddress = r->peerAddress;
  int senderPort = r->peerPort;
  unlockRecord(r);
  pemraxOop address = newAddressBytes(senderAddress);
  if (address == 0) return;
  // The next allocation may move the address object, so it is kept on the remap stack meanwhile
  // and taken back from there.
  socketVM->pushRemapStack(address);
  pemraxOop result = socketVM->newInstanceOf(socketVM->arrayClass(), 4);
  // Popped before the result is checked, so the remap stack is level on the failing path too.
  address = socketVM->popRemapStack();
  if (result == 0 || takeFailure()) return;
  socketVM->storePointerField(0, result, socketVM->signed32ToObject(answered));
  socketVM->storePointerField(1, result, address);
  socketVM->storePointerField(2, result, socketVM->signed32ToObject(senderPort));
  socketVM->storePointerField(3, result, socketVM->falseOop());
  socketVM->dropThenPush(pops, result);
}

uint32_t addressArgument(int depth) {
  int size = 0;
  const uint8_t* bytes = bytesArgument(depth, &size);
  // 0 is also a valid address, so callers have to test takeFailure and not the value.
  if (bytes == nullptr) return 0;
  if (size != 4) {
    socketVM->primitiveFailAlways();
    return 0;
  }
  // Highest byte first, the reverse of newAddressBytes: 192, 168, 0, 1 gives 0xC0A80001. The first
  // byte is widened to unsigned before the shift, as 192 moved up 24 bits does not fit a signed
  // int.
  return static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
}

// A destroyed socket's handle names no record any more.
void clearHandle(int depth) {
  pemraxOop handle = socketVM->stackObjectAt(depth);
  // Only the serial at offset 8 is wiped; session and type stay. The caller has already had the
  // handle checked by socketArgument, so the offset lies inside it.
  std::memset(static_cast<uint8_t*>(socketVM->bodyPointerOf(handle)) + 8, 0, 4);
}

pemraxOop newHandle(int type, uint32_t serial) {
  pemraxOop handle = socketVM->newInstanceOf(socketVM->byteArrayClass(), socketHandleBytes);
  // Fails the primitive itself, so callers just return on 0.
  if (handle == 0 || takeFailure()) {
    socketVM->primitiveFailAlways();
    return 0;
  }
  // The order fixes the layout that socketArgument and clearHandle rely on: session at 0, type at
  // 4, serial at 8.
  int32_t words[3] = {networkSession, type, static_cast<int32_t>(serial)};
  std::memcpy(socketVM->bodyPointerOf(handle), words, sizeof words);
  return handle;
}

}  // namespace
