// The socket module's native state: one record per socket the image made, the list of live records,
// the network session, and the handles (12-byte objects) that name them to the image.
//
// Three threads touch a record: the interpreter (the primitives) and the socket's two watchers.
// The status word, the watcher orders, the error, the accept queue and the close-pending count
// are read and written only under the record's mutex, which is never held across a wait. The
// interpreter reaches a record only through liveSocketList, so once a record is unlinked (destroy,
// network shutdown) only its watchers hold it, and the second of them to finish frees it.
//
// A handle holds the session id, the socket type and the record's serial number. Serials are
// never reused within the process and a session id never repeats, so a copy of a handle kept past
// a destroy or a network restart matches no record, and nothing the image writes into a handle
// is ever taken for a pointer.
#pragma once
#include <atomic>
#include <cstdint>

#include "socketOs.h"

// Bits of the status word: the connection state in the low 16 bits, then three flags.
constexpr uint32_t socketStateMask = 0xFFFF;
constexpr uint32_t socketWritableBit = 1u << 16;
constexpr uint32_t socketReadableBit = 1u << 17;
constexpr uint32_t socketUdpBoundBit = 1u << 18;

enum SocketState : uint32_t {
  stateUnconnected = 0,
  stateWaiting = 1,  // listening, or a connect in progress
  stateConnected = 2,
  stateOtherEndClosed = 3,  // or failed
  stateThisEndClosed = 4,
};

enum ReadOrder : int { readNothing = 0, readWatchData = 1, readFinishClose = 3, readAcceptQueued = 4, readAcceptTakeOver = 5 };
enum WriteOrder : int { writeNothing = 0, writeWatchRoom = 1, writeFinishConnect = 2 };

enum SocketType : int { socketTypeTcp = 0, socketTypeUdp = 1 };

constexpr int socketHandleBytes = 12;

// A connection accepted into a listener's queue, waiting for primitiveSocketAccept.
struct AcceptNode {
  AcceptNode* next;
  uint32_t peerAddress;  // host byte order
  int peerPort;
  NetSocket socket;
};

struct SocketRecord {
  SocketRecord* next;    // in liveSocketList
  NetSocket socket;      // 0 once closed
  int type;
  uint32_t status;
  int error;             // the last error of a socket call
  int readSemaphore, writeSemaphore, connectionSemaphore;
  uint32_t peerAddress;  // host byte order; UDP: where sends go, and the last sender
  int peerPort;
  void* mutex;
  AcceptNode* acceptQueue;  // newest first
  int readOrder;
  void* readEvent;
  void* readThread;
  int writeOrder;
  void* writeEvent;
  void* writeThread;
  int closePending;   // 2 when both watchers must finish; each one leaving takes one off
  int inReadSelect, inWriteSelect;  // shown by the dump only
  uint32_t serial;    // what the handle holds; never 0, never reused
};

extern "C" {
extern int32_t networkSession;         // 0 while the network is not started
extern SocketRecord* liveSocketList;   // newest first
}

// ---- records ------------------------------------------------------------------------------
// The live record of that serial in the current session, or null.
SocketRecord* findLiveRecord(int32_t session, uint32_t serial);
// A zeroed record with a fresh serial and its mutex; null when either cannot be had.
SocketRecord* newSocketRecord(NetSocket socket, int type, int connectionSemaphore, int readSemaphore,
                              int writeSemaphore);
void linkRecord(SocketRecord* r);
void unlinkRecord(SocketRecord* r);
// Starts both watchers; on failure the record is unlinked and left to be freed, and 0 answered.
int startWatchers(SocketRecord* r);
// Hard-closes the socket under the mutex (no semaphore is signalled).
void abortRecord(SocketRecord* r);
// Tells both watchers to finish (after the record was unlinked): they free it.
void retireRecord(SocketRecord* r);
// Called by each watcher as it ends; the last one frees the record.
void releaseRecord(SocketRecord* r);
void freeAcceptQueue(AcceptNode* node);  // hard-closes every queued socket

// The mutex, with the failures printed as the module always prints them.
void lockRecord(SocketRecord* r);
void unlockRecord(SocketRecord* r);
inline void setState(SocketRecord* r, uint32_t state) { r->status = (r->status & ~socketStateMask) | state; }
inline uint32_t stateOf(const SocketRecord* r) { return r->status & socketStateMask; }

// Records made and records freed since the process started; freed is counted by the watchers.
extern "C" {
extern uint32_t socketRecordsMade;
extern std::atomic<uint32_t> socketRecordsFreed;
}

// Waits until every record made has been freed, so no watcher thread runs; false when that took
// longer than the milliseconds given.
bool awaitWatchersGone(uint32_t milliseconds);
