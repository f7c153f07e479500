// Socket records: their making, linking, closing and freeing (see socketRecords.h for who may
// touch what).
#include "socketRecords.h"
#include "socketWatchers.h"

#include <cstdlib>

#include "host.h"

extern "C" {
// Keeps the list of live sockets and carries each record from creation to release. A record is
// made, linked, then given two watcher threads by startWatchers. Teardown unlinks it first, so no
// handle finds it again, then retireRecord sets a count that the watchers bring down through
// releaseRecord, and the last one out frees it. The made and freed counters let awaitWatchersGone
// see when that is finished.
int32_t networkSession;
SocketRecord* liveSocketList;
uint32_t socketRecordsMade;
std::atomic<uint32_t> socketRecordsFreed;
}

namespace {
uint32_t lastSerial;  // interpreter thread only
}

SocketRecord* findLiveRecord(int32_t session, uint32_t serial) {
  // While the network is down networkSession is 0, so without the zero test a zeroed handle would
  // pass the session comparison.
  if (session == 0 || session != networkSession || serial == 0) return nullptr;
  for (SocketRecord* r = liveSocketList; r != nullptr; r = r->next)
    if (r->serial == serial) return r;
  return nullptr;
}

SocketRecord* newSocketRecord(NetSocket socket, int type, int connectionSemaphore, int readSemaphore,
                              int writeSemaphore) {
  SocketRecord* r = static_cast<SocketRecord*>(std::calloc(1, sizeof(SocketRecord)));
  // On a null answer the socket has not been closed; it still belongs to the caller.
  if (r == nullptr) return nullptr;
  r->mutex = socketOs.newMutex();
  if (r->mutex == nullptr) {
    std::free(r);
    return nullptr;
  }
  if (++lastSerial == 0) lastSerial = 1;  // 2^32 sockets later; a handle that old has long gone
  r->serial = lastSerial;
  r->socket = socket;
  r->type = type;
  r->connectionSemaphore = connectionSemaphore;
  r->readSemaphore = readSemaphore;
  r->writeSemaphore = writeSemaphore;
  socketRecordsMade++;
  return r;
}

void linkRecord(SocketRecord* r) {
  r->next = liveSocketList;
  liveSocketList = r;
}

void unlinkRecord(SocketRecord* r) {
  // p points at the link itself, so the head needs no special case; a record not in the list
  // changes nothing.
  for (SocketRecord** p = &liveSocketList; *p != nullptr; p = &(*p)->next) {
    if (*p == r) {
      *p = r->next;
      r->next = nullptr;
      return;
    }
  }
}

void lockRecord(SocketRecord* r) {
  if (!socketOs.lock(r->mutex)) printLastError("Failed to lock socket");
}

void unlockRecord(SocketRecord* r) {
  if (!socketOs.unlock(r->mutex)) printLastError("Failed to unlock socket");
}

// Frees what only a record with no running watcher may free.
static void freeRecord(SocketRecord* r) {
  if (r->socket != 0) socketOs.hardClose(r->socket);
  freeAcceptQueue(r->acceptQueue);
  if (r->readEvent) socketOs.freeEvent(r->readEvent);
  if (r->writeEvent) socketOs.freeEvent(r->writeEvent);
  if (r->readThread) socketOs.freeThread(r->readThread);
  if (r->writeThread) socketOs.freeThread(r->writeThread);
  socketOs.freeMutex(r->mutex);
  std::free(r);
  socketRecordsFreed++;
}

bool awaitWatchersGone(uint32_t milliseconds) {
  uint32_t start = socketOs.tickCount();
  while (socketRecordsFreed.load() != socketRecordsMade) {
    // Unsigned subtraction survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 gives 32.
    if (socketOs.tickCount() - start > milliseconds) return false;
    socketOs.sleepMs(1);
  }
  return true;
}

int startWatchers(SocketRecord* r) {
  r->readEvent = socketOs.newEvent();
  r->writeEvent = socketOs.newEvent();
  // No thread knows the record yet, so it can be freed directly; freeRecord skips whichever event
  // is null.
  if (r->readEvent == nullptr || r->writeEvent == nullptr) {
    unlinkRecord(r);
    freeRecord(r);
    return 0;
  }
  r->readThread = socketOs.startThread(readWatcher, r, 1, 0);
  if (r->readThread == nullptr) {
    printLastError("CreateThread() failed");
    unlinkRecord(r);
    freeRecord(r);
    return 0;
  }
  r->writeThread = socketOs.startThread(writeWatcher, r, 1, 0);
  if (r->writeThread == nullptr) {
    printLastError("CreateThread() failed");
    unlinkRecord(r);
    // The read watcher runs: it alone releases the record.
    lockRecord(r);
    if (r->socket != 0) socketOs.hardClose(r->socket);
    r->socket = 0;
    // One, not two: a single watcher will call releaseRecord, and a count of 2 would stop at 1 and
    // never free the record.
    r->closePending = 1;
    r->readOrder = r->writeOrder = 0;
    socketOs.setEvent(r->readEvent);
    unlockRecord(r);
    return 0;
  }
  return 1;
}

void abortRecord(SocketRecord* r) {
  lockRecord(r);
  if (r->socket != 0) socketOs.hardClose(r->socket);
  // A watcher back from its wait compares this with the socket it waited on, and drops the result
  // when they differ.
  r->socket = 0;
  r->status = stateUnconnected;
  r->readOrder = r->writeOrder = 0;
  unlockRecord(r);
}

// The events are set before the mutex is released: once it is, the watchers may finish and
// the last of them frees the record, events and all.
void retireRecord(SocketRecord* r) {
  lockRecord(r);
  r->closePending = 2;
  r->readOrder = r->writeOrder = 0;
  socketOs.setEvent(r->readEvent);
  socketOs.setEvent(r->writeEvent);
  unlockRecord(r);
}

void releaseRecord(SocketRecord* r) {
  lockRecord(r);
  // Keep the count in a local: after the unlock the other watcher may free the record.
  int left = --r->closePending;
  unlockRecord(r);
  if (left > 0) return;
  freeRecord(r);
}

void freeAcceptQueue(AcceptNode* node) {
  while (node != nullptr) {
    AcceptNode* next = node->next;
    socketOs.hardClose(node->socket);
    std::free(node);
    node = next;
  }
}
