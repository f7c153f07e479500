// The two watcher threads of a socket. Each loops until the record's close is pending: with no
// order it sleeps on its event; with one it waits (select) for its kind of readiness, then, under
// the mutex, records what it saw and signals the image afterwards.
//
// A watcher reads the order and the socket before it waits and checks them again after: when the
// interpreter closed, re-armed or re-ordered the record meanwhile (abort, close, destroy all close
// the socket, which ends the wait), what the wait saw belongs to the old order and is dropped, so
// a hard close leaves its state 0 and no stale readiness is reported.
#include <cstdlib>

#include "host.h"
#include "socketRecords.h"
#include "socketWatchers.h"

namespace {

// The semaphores a step signals once the mutex is released.
struct Signals {
  int connection = 0, read = 0, write = 0;
};

void signalAll(const SocketRecord* r, const Signals& s) {
  if (s.connection) signalSemaphoreFromThread(r->connectionSemaphore);
  if (s.read) signalSemaphoreFromThread(r->readSemaphore);
  if (s.write) signalSemaphoreFromThread(r->writeSemaphore);
}

// Sleeps on the event unless the close is already pending.
void waitForOrders(SocketRecord* r, void* event) {
  lockRecord(r);
  int pending = r->closePending;
  unlockRecord(r);
  if (!pending) socketOs.waitEvent(event);
}

// Reads the order and the socket; false when the watcher must end.
bool currentOrder(SocketRecord* r, int SocketRecord::*order, int* value, NetSocket* socket) {
  lockRecord(r);
  bool going = r->closePending == 0;
  *value = r->*order;
  *socket = r->socket;
  unlockRecord(r);
  return going;
}

// A connection arrived at a listener with a queue: push it at the head.
void acceptIntoQueue(SocketRecord* r, NetSocket listener) {
  uint32_t address = 0;
  int port = 0;
  NetSocket accepted = socketOs.accept(listener, &address, &port);
  if (accepted == 0) {
    int error = socketOs.lastError();
    if (error != socketOs.wouldBlockError) r->error = error;
    return;
  }
  AcceptNode* node = static_cast<AcceptNode*>(std::calloc(1, sizeof(AcceptNode)));
  if (node == nullptr) {
    socketOs.hardClose(accepted);
    return;
  }
  node->socket = accepted;
  node->peerAddress = address;
  node->peerPort = port;
  node->next = r->acceptQueue;
  r->acceptQueue = node;
  r->status = (r->status & ~(socketStateMask | socketReadableBit | socketWritableBit)) | stateConnected;
}

// The first connection to a single listen becomes the record's socket.
void acceptTakingOver(SocketRecord* r, NetSocket listener) {
  uint32_t address = 0;
  int port = 0;
  NetSocket accepted = socketOs.accept(listener, &address, &port);
  if (accepted != 0) {
    socketOs.hardClose(listener);
    socketOs.setNonBlocking(accepted);
    r->socket = accepted;
    r->status = socketWritableBit | stateConnected;
  } else {
    r->error = socketOs.lastError();
  }
  r->readOrder = readWatchData;
  r->writeOrder = writeWatchRoom;
  socketOs.setEvent(r->writeEvent);
}

}  // namespace

void readWatcher(void* argument) {
  SocketRecord* r = static_cast<SocketRecord*>(argument);
  int order;
  NetSocket socket;
  while (currentOrder(r, &SocketRecord::readOrder, &order, &socket)) {
    if (order == readNothing || socket == 0) {
      socketOs.waitEvent(r->readEvent);
      continue;
    }
    __atomic_store_n(&r->inReadSelect, 1, __ATOMIC_RELAXED);
    NetWait seen = socketOs.waitReadable(socket, socketOs.watcherWaitMs);
    int error = socketOs.lastError();
    __atomic_store_n(&r->inReadSelect, 0, __ATOMIC_RELAXED);
    if (seen == NetWait::timedOut) continue;
    Signals signals;
    bool wait = true;
    lockRecord(r);
    if (r->closePending != 0 || r->readOrder != order || r->socket != socket) {
      unlockRecord(r);
      continue;
    }
    if (seen == NetWait::failed) {
      setState(r, stateOtherEndClosed);
      r->error = error;
      signals.connection = 1;
    } else {
      switch (order) {
        case readWatchData:
          r->status |= socketReadableBit;
          signals.read = 1;
          break;
        case readFinishClose:
          setState(r, stateThisEndClosed);
          r->readOrder = readNothing;
          r->socket = 0;
          signals.connection = 1;
          break;
        case readAcceptQueued:
          acceptIntoQueue(r, socket);
          signals.connection = 1;
          wait = false;
          break;
        case readAcceptTakeOver:
          acceptTakingOver(r, socket);
          signals.connection = 1;
          wait = false;
          break;
        default:
          break;
      }
    }
    unlockRecord(r);
    signalAll(r, signals);
    if (wait) waitForOrders(r, r->readEvent);
  }
  releaseRecord(r);
}

void writeWatcher(void* argument) {
  SocketRecord* r = static_cast<SocketRecord*>(argument);
  int order;
  NetSocket socket;
  while (currentOrder(r, &SocketRecord::writeOrder, &order, &socket)) {
    if (order == writeNothing || socket == 0) {
      socketOs.waitEvent(r->writeEvent);
      continue;
    }
    __atomic_store_n(&r->inWriteSelect, 1, __ATOMIC_RELAXED);
    NetWait seen = socketOs.waitWritable(socket, socketOs.watcherWaitMs);
    int error = socketOs.lastError();
    __atomic_store_n(&r->inWriteSelect, 0, __ATOMIC_RELAXED);
    if (seen == NetWait::timedOut) continue;
    Signals signals;
    lockRecord(r);
    if (r->closePending != 0 || r->writeOrder != order || r->socket != socket) {
      unlockRecord(r);
      continue;
    }
    if (seen == NetWait::failed) {
      setState(r, stateOtherEndClosed);
      r->error = error;
      signals.connection = 1;
    } else if (seen == NetWait::exception) {
      r->error = socketOs.pendingError(socket);
      if (order == writeFinishConnect) {
        r->status = stateUnconnected;  // the connect failed; its error says why
        signals.connection = 1;
      } else {
        signals.write = 1;
      }
      r->writeOrder = writeNothing;
    } else if (order == writeWatchRoom) {
      r->status |= socketWritableBit;
      signals.write = 1;
    } else if (order == writeFinishConnect) {
      r->status = socketWritableBit | stateConnected;
      r->readOrder = readWatchData;
      socketOs.setEvent(r->readEvent);
      r->writeOrder = writeWatchRoom;
      signals.connection = 1;
      signals.write = 1;
    }
    unlockRecord(r);
    signalAll(r, signals);
    waitForOrders(r, r->writeEvent);
  }
  releaseRecord(r);
}
