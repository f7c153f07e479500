// Socket options by name, and the dump of every live socket.
#include "socketOptions.h"

#include <cstdlib>
#include <cstring>

#include "SocketPlugin.h"
#include "host.h"

// Looks up socket options by name in a fixed table, reads or sets them on a live socket, and
// prints the state of the live sockets for debugging. Both option primitives check the argument
// count, resolve the socket and then the name, and go through socketOs with the row's level and
// number. The row's kind decides how the value bytes are treated. Success ends in answerPair,
// which replaces the receiver and arguments with a two-element array; a failure leaves them on the
// stack.
const SocketOptionRow socketOptionTable[17] = {
  {"SO_DEBUG", optionLevelSocket, 1, optionKindInteger},
  {"SO_REUSEADDR", optionLevelSocket, 4, optionKindInteger},
  {"SO_DONTROUTE", optionLevelSocket, 16, optionKindInteger},
  {"SO_BROADCAST", optionLevelSocket, 32, optionKindInteger},
  {"SO_SNDBUF", optionLevelSocket, 4097, optionKindInteger},
  {"SO_RCVBUF", optionLevelSocket, 4098, optionKindInteger},
  {"SO_KEEPALIVE", optionLevelSocket, 8, optionKindInteger},
  {"SO_OOBINLINE", optionLevelSocket, 256, optionKindInteger},
  {"SO_LINGER", optionLevelSocket, 128, optionKindInteger},
  {"IP_MULTICAST_IF", optionLevelIp, 2, optionKindInteger},
  {"IP_MULTICAST_TTL", optionLevelIp, 3, optionKindInteger},
  {"IP_MULTICAST_LOOP", optionLevelIp, 4, optionKindInteger},
  {"TCP_NODELAY", optionLevelTcp, 1, optionKindInteger},
  {"SO_RCVLOWAT", optionLevelSocket, 4100, optionKindInteger},
  {"SO_SNDLOWAT", optionLevelSocket, 4099, optionKindInteger},
  {"IP_ADD_MEMBERSHIP", optionLevelIp, 5, optionKindMembership},
  {"IP_DROP_MEMBERSHIP", optionLevelIp, 6, optionKindMembership},
};

namespace {

constexpr int optionNameLimit = 128;
constexpr int optionValueLimit = 255;

const SocketOptionRow* optionArgument(int depth);
void answerPair(int pops, int value);

}  // namespace

// Copies the name because image bytes carry no terminator, then searches the table in order,
// case-sensitively. The longest name accepted is 127 bytes, leaving one for the zero. The result
// points into the static table, so it stays valid and must not be freed.
const SocketOptionRow* findSocketOption(const char* name, int length) {
  if (length < 0 || length >= optionNameLimit) return nullptr;
  char text[optionNameLimit];
  std::memcpy(text, name, length);
  text[length] = 0;
  for (const SocketOptionRow& row : socketOptionTable)
    if (std::strcmp(row.name, text) == 0) return &row;
  return nullptr;
}

extern "C" {

// Socket, option name: {0, value}; integer options only.
void primitiveSocketGetOptions(void) {
  if (!socketArgumentCountIs(2)) return;
  // Depth counts from the top of the stack, so the last argument is at 0 and the socket, passed
  // first, is at 1. The helper has already failed the primitive when it returns null.
  SocketRecord* r = socketArgument(1);
  if (r == nullptr) return;
  const SocketOptionRow* row = optionArgument(0);
  if (row == nullptr) return;
  if (row->kind != optionKindInteger) {
    socketVM->primitiveFailAlways();
    return;
  }
  // Some stacks answer fewer bytes (Wine gives one for the flag options): the rest stay zero.
  uint8_t value[4] = {0, 0, 0, 0};
  int length = sizeof value;
  if (socketOs.getOption(r->socket, row->level, row->number, value, &length) != 0 || length < 1 || length > 4) {
    socketVM->primitiveFailAlways();
    return;
  }
  // Assembles the bytes lowest first: 0, 0, 1, 0 gives 65536, and four bytes of 255 give -1. The
  // top byte is widened to unsigned before its shift so that it never shifts into the sign bit of
  // an int.
  int32_t number = static_cast<int32_t>(value[0] | value[1] << 8 | value[2] << 16 | static_cast<uint32_t>(value[3]) << 24);
  // Pops the two arguments and the receiver.
  answerPair(3, number);
}

// Socket, option name, value (bytes): decimal text for integer options; 4 or 8 raw bytes of
// addresses for the memberships.
void primitiveSocketSetOptions(void) {
  if (!socketArgumentCountIs(3)) return;
  SocketRecord* r = socketArgument(2);
  if (r == nullptr) return;
  const SocketOptionRow* row = optionArgument(1);
  if (row == nullptr) return;
  int length = 0;
  const uint8_t* bytes = bytesArgument(0, &length);
  if (bytes == nullptr) return;
  if (length > optionValueLimit) {
    socketVM->primitiveFailAlways();
    return;
  }
  char text[optionValueLimit + 1];
  std::memcpy(text, bytes, length);
  text[length] = 0;
  int result;
  if (row->kind == optionKindInteger) {
    // Text that does not start with a number, or an empty value, gives 0.
    int32_t number = std::atoi(text);
    result = socketOs.setOption(r->socket, row->level, row->number, &number, sizeof number);
  } else {
    if (length != 4 && length != 8) {
      socketVM->primitiveFailAlways();
      return;
    }
    uint8_t membership[8] = {0};
    std::memcpy(membership, bytes, length);
    result = socketOs.setOption(r->socket, row->level, row->number, membership, sizeof membership);
  }
  if (result != 0) {
    socketVM->primitiveFailAlways();
    return;
  }
  answerPair(4, 0);
}

void win32DebugPrintSocketState(void) {
  for (SocketRecord* r = liveSocketList; r != nullptr; r = r->next) {
    // Held for one record at a time, so its fields and accept queue are printed under a single
    // lock.
    lockRecord(r);
    // The cast keeps the low 32 bits of the pointer to match %x.
    vmPrintf("### Socket [%x]\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(r)));
    vmPrintf("\tHandle: %x\n", static_cast<unsigned>(r->socket));
    vmPrintf("\tType: %d\n", r->type);
    vmPrintf("\tState: %x", static_cast<unsigned>(r->status));
    if (r->status & socketReadableBit) vmPrintf(" [readable]");
    if (r->status & socketWritableBit) vmPrintf(" [writable]");
    if (r->status & socketUdpBoundBit) vmPrintf(" [bound for udp]");
    vmPrintf("\n");
    vmPrintf("\tError: %x\n", static_cast<unsigned>(r->error));
    vmPrintf("\treadSema: %d\n", r->readSemaphore);
    vmPrintf("\twriteSema: %d\n", r->writeSemaphore);
    vmPrintf("\tconnSema: %d\n", r->connectionSemaphore);
    int pending = 0;
    for (AcceptNode* n = r->acceptQueue; n != nullptr; n = n->next) pending++;
    vmPrintf("\tPending accepts: %d\n", pending);
    vmPrintf("\tRead Watcher Op: %d\n", r->readOrder);
    vmPrintf("\tWrite Watcher Op: %d\n", r->writeOrder);
    vmPrintf("\tClose pending: %d\n", r->closePending);
    // Both select flags are loaded atomically, with no ordering relative to the other fields.
    vmPrintf("\tIn read select: %d\n", __atomic_load_n(&r->inReadSelect, __ATOMIC_RELAXED));
    vmPrintf("\tIn write select: %d\n", __atomic_load_n(&r->inWriteSelect, __ATOMIC_RELAXED));
    unlockRecord(r);
  }
}

}  // extern "C"

namespace {

const SocketOptionRow* optionArgument(int depth) {
  int length = 0;
  const uint8_t* name = bytesArgument(depth, &length);
  if (name == nullptr) return nullptr;
  const SocketOptionRow* row = findSocketOption(reinterpret_cast<const char*>(name), length);
  if (row == nullptr) socketVM->primitiveFailAlways();
  return row;
}

// {0, value}
void answerPair(int pops, int value) {
  pemraxOop number = socketVM->signed32ToObject(value);
  // Allocating the array can move objects, so the number waits on the remap stack and is fetched
  // back afterwards. The pop comes before the failure test to keep that stack balanced.
  socketVM->pushRemapStack(number);
  pemraxOop pair = socketVM->newInstanceOf(socketVM->arrayClass(), 2);
  number = socketVM->popRemapStack();
  if (pair == 0 || socketVM->lastPrimitiveFailed()) return;
  socketVM->storePointerField(0, pair, socketVM->signed32ToObject(0));
  socketVM->storePointerField(1, pair, number);
  socketVM->dropThenPush(pops, pair);
}

}  // namespace
