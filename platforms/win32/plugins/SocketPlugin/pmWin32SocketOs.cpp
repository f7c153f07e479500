// The socket module's calls on Windows: Winsock version 1 (wsock32, whose option numbers the
// module's table uses) and Win32 threads, mutexes and events. closesocket ends another thread's
// select at once, so a close alone wakes the watchers.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winsock.h>

#include <cstdlib>
#include <cstring>

#include "host.h"
#include "plugins/SocketPlugin/socketOs.h"

namespace {

SOCKET native(NetSocket s) { return static_cast<SOCKET>(s); }

sockaddr_in socketAddress(uint32_t address, int port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = htonl(address);
  return a;
}

void readAddress(const sockaddr_in& a, uint32_t* address, int* port) {
  // Either pointer may be null when the caller does not want that half.
  if (address) *address = ntohl(a.sin_addr.s_addr);
  if (port) *port = ntohs(a.sin_port);
}

// Version 2.0 asked; a stack that answers a minor version of 3 or more is not one we know.
int startNetwork() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 0), &data) != 0) return 0;
  // The major version sits in the low byte and the minor in the high one: 2.0 reads 0x0002. A
  // refused stack has already been started, so it needs the matching WSACleanup.
  if (HIBYTE(data.wVersion) >= 3) {
    WSACleanup();
    return 0;
  }
  return 1;
}

void stopNetwork() { WSACleanup(); }

int localHostName(char* buffer, int size) {
  if (gethostname(buffer, size) != 0) return 0;
  // Forces an end to the name within the buffer, so size must be at least 1.
  buffer[size - 1] = 0;
  return 1;
}

uint32_t tickCount() { return GetTickCount(); }
int lastError() { return WSAGetLastError(); }

NetSocket openSocket(int datagram) {
  SOCKET s = socket(AF_INET, datagram ? SOCK_DGRAM : SOCK_STREAM, 0);
  // The module's "no socket" is 0, while Winsock's INVALID_SOCKET has all bits set.
  return s == INVALID_SOCKET ? 0 : static_cast<NetSocket>(s);
}

// This call and setNonBlocking answer 1 for success, unlike connectSocket and its neighbours,
// which answer 0 for success and -1 for failure.
int setReusable(NetSocket s) {
  BOOL on = TRUE;
  return setsockopt(native(s), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

int setNonBlocking(NetSocket s) {
  u_long on = 1;
  return ioctlsocket(native(s), FIONBIO, &on) == 0;
}

int connectSocket(NetSocket s, uint32_t address, int port) {
  sockaddr_in a = socketAddress(address, port);
  // On a non-blocking socket a connection that is merely under way also gives -1, with
  // WSAEWOULDBLOCK as the last error; waitWritable then tells how it ended.
  return connect(native(s), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : -1;
}

int bindSocket(NetSocket s, uint32_t address, int port) {
  sockaddr_in a = socketAddress(address, port);
  return bind(native(s), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : -1;
}

int listenSocket(NetSocket s, int backlog) { return listen(native(s), backlog) == 0 ? 0 : -1; }

NetSocket acceptSocket(NetSocket s, uint32_t* peerAddress, int* peerPort) {
  sockaddr_in a;
  int length = sizeof a;
  SOCKET c = accept(native(s), reinterpret_cast<sockaddr*>(&a), &length);
  if (c == INVALID_SOCKET) return 0;
  readAddress(a, peerAddress, peerPort);
  return static_cast<NetSocket>(c);
}

// A datagram longer than the buffer fills it and fails with WSAEMSGSIZE: that is a delivery.
int receiveSocket(NetSocket s, void* buffer, int count, uint32_t* fromAddress, int* fromPort, int* cutShort) {
  if (fromAddress == nullptr) return recv(native(s), static_cast<char*>(buffer), count, 0);
  sockaddr_in a;
  // On a connected stream recvfrom does not fill in the sender, so the zeroes make it read as
  // address 0 and port 0.
  std::memset(&a, 0, sizeof a);
  int length = sizeof a;
  int n = recvfrom(native(s), static_cast<char*>(buffer), count, 0, reinterpret_cast<sockaddr*>(&a), &length);
  if (n == SOCKET_ERROR) {
    if (WSAGetLastError() != WSAEMSGSIZE) return -1;
    *cutShort = 1;
    // A datagram of 1500 bytes read into 512 returns 512 with *cutShort at 1. The flag is written
    // nowhere else here, so the caller must clear it beforehand.
    n = count;
  }
  readAddress(a, fromAddress, fromPort);
  return n;
}

int sendSocket(NetSocket s, const void* buffer, int count, const uint32_t* toAddress, int toPort) {
  // The result is the number of bytes accepted, which on a non-blocking stream can be less than
  // count, or -1 on failure.
  if (toAddress == nullptr) return send(native(s), static_cast<const char*>(buffer), count, 0);
  sockaddr_in a = socketAddress(*toAddress, toPort);
  return sendto(native(s), static_cast<const char*>(buffer), count, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

int closeSocket(NetSocket s) { return closesocket(native(s)) == 0 ? 0 : -1; }

void hardCloseSocket(NetSocket s) {
  // The calls below may replace the thread's last error; putting it back lets the caller still
  // read the failure that came before the close.
  int saved = WSAGetLastError();
  // Linger switched on with a time of zero makes closesocket drop unsent data and reset the
  // connection instead of ending it gracefully.
  linger off = {1, 0};
  setsockopt(native(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&off), sizeof off);
  closesocket(native(s));
  WSASetLastError(saved);
}

int localName(NetSocket s, uint32_t* address, int* port) {
  sockaddr_in a;
  int length = sizeof a;
  // Another address family counts as failure, because readAddress understands only the IPv4
  // layout.
  if (getsockname(native(s), reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.sin_family != AF_INET) return 0;
  readAddress(a, address, port);
  return 1;
}

int peerName(NetSocket s, uint32_t* address, int* port) {
  sockaddr_in a;
  int length = sizeof a;
  if (getpeername(native(s), reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.sin_family != AF_INET) return 0;
  readAddress(a, address, port);
  return 1;
}

// On entry *length is the room at value; on success it becomes the size of the option.
int getOption(NetSocket s, int level, int name, void* value, int* length) {
  return getsockopt(native(s), level, name, static_cast<char*>(value), length) == 0 ? 0 : -1;
}

int setOption(NetSocket s, int level, int name, const void* value, int length) {
  return setsockopt(native(s), level, name, static_cast<const char*>(value), length) == 0 ? 0 : -1;
}

// Reading SO_ERROR also clears it, so an error is reported once and the caller has to keep it. If
// the query itself fails, that failure's code is the answer.
int pendingError(NetSocket s) {
  int error = 0;
  int length = sizeof error;
  if (getsockopt(native(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
    return WSAGetLastError();
  return error;
}

// 1500 ms become 1 second and 500000 microseconds; 0 makes select poll without waiting.
timeval timeoutOf(int milliseconds) {
  timeval t;
  t.tv_sec = milliseconds / 1000;
  t.tv_usec = (milliseconds % 1000) * 1000;
  return t;
}

NetWait waitReadable(NetSocket s, int milliseconds) {
  fd_set reading;
  FD_ZERO(&reading);
  FD_SET(native(s), &reading);
  timeval t = timeoutOf(milliseconds);
  // Winsock ignores the first argument. Ready also covers a listener with a connection to accept
  // and a stream the peer has closed, where the next receive returns 0.
  int n = select(0, &reading, nullptr, nullptr, &t);
  if (n == SOCKET_ERROR) return NetWait::failed;
  return n == 0 ? NetWait::timedOut : NetWait::ready;
}

NetWait waitWritable(NetSocket s, int milliseconds) {
  fd_set writing, exceptions;
  FD_ZERO(&writing);
  FD_ZERO(&exceptions);
  FD_SET(native(s), &writing);
  // Windows reports a failed non-blocking connect in the exception set, not as writable, so both
  // sets are watched.
  FD_SET(native(s), &exceptions);
  timeval t = timeoutOf(milliseconds);
  int n = select(0, nullptr, &writing, &exceptions, &t);
  if (n == SOCKET_ERROR) return NetWait::failed;
  if (n == 0) return NetWait::timedOut;
  // The exception is tested first, so it wins if both sets are marked.
  return FD_ISSET(native(s), &exceptions) ? NetWait::exception : NetWait::ready;
}

// Winsock keeps a hostent per thread, so the lookup thread and the interpreter do not collide.
int copyHost(const hostent* h, char* officialName, int size, uint32_t* address) {
  if (h->h_addrtype != AF_INET || h->h_addr_list[0] == nullptr) return WSANO_DATA;
  std::strncpy(officialName, h->h_name ? h->h_name : "", size - 1);
  // strncpy leaves no terminator when it cuts a long name.
  officialName[size - 1] = 0;
  uint32_t network;
  std::memcpy(&network, h->h_addr_list[0], 4);
  *address = ntohl(network);
  return 0;
}

// Answers 0 or a Winsock error code. The result is copied out at once, since the thread's next
// lookup overwrites the same hostent.
int lookupName(const char* name, char* officialName, int size, uint32_t* address) {
  hostent* h = gethostbyname(name);
  if (h == nullptr) return WSAGetLastError();
  return copyHost(h, officialName, size, address);
}

int lookupAddress(uint32_t address, char* officialName, int size, uint32_t* firstAddress) {
  u_long network = htonl(address);
  hostent* h = gethostbyaddr(reinterpret_cast<const char*>(&network), 4, AF_INET);
  if (h == nullptr) return WSAGetLastError();
  return copyHost(h, officialName, size, firstAddress);
}

// A record's lock is taken several times by every send and receive: a critical section, which
// stays in the process while nobody else holds it (a mutex is a kernel object, and under Wine
// every wait on one and every release is a round trip to the server).
void* newMutex() {
  CRITICAL_SECTION* section = static_cast<CRITICAL_SECTION*>(std::malloc(sizeof(CRITICAL_SECTION)));
  if (section != nullptr) InitializeCriticalSection(section);
  return section;
}
void freeMutex(void* m) {
  // No thread may hold or be waiting for the section at this point.
  DeleteCriticalSection(static_cast<CRITICAL_SECTION*>(m));
  std::free(m);
}
int lockMutex(void* m) {
  // The owning thread may enter again without blocking, but each entry needs its own unlockMutex.
  EnterCriticalSection(static_cast<CRITICAL_SECTION*>(m));
  return 1;
}
int unlockMutex(void* m) {
  LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(m));
  return 1;
}
// An auto-reset event, initially clear: a set with nobody waiting is kept for the next waitEvent,
// several sets before a wait count as one, and each wait that returns uses the signal up.
void* newEvent() { return CreateEventA(nullptr, FALSE, FALSE, nullptr); }
void freeEvent(void* e) { CloseHandle(e); }
void setEvent(void* e) { SetEvent(e); }
void waitEvent(void* e) { WaitForSingleObject(e, INFINITE); }

// CreateThread passes on a single pointer, so the body and its argument travel together in one
// heap block.
struct ThreadStart {
  void (*body)(void*);
  void* argument;
};

DWORD WINAPI runThread(void* start) {
  // The new thread owns the block: it copies the contents and frees it before the body runs,
  // however long that lasts.
  ThreadStart s = *static_cast<ThreadStart*>(start);
  std::free(start);
  s.body(s.argument);
  return 0;
}

DWORD pageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

// Created suspended, prioritised, then resumed. A watcher's one page is the stack's commit; the
// reservation stays the executable's default.
void* startThread(void (*body)(void*), void* argument, int watcher, int detached) {
  ThreadStart* start = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
  if (start == nullptr) return nullptr;
  start->body = body;
  start->argument = argument;
  DWORD id;
  HANDLE thread = CreateThread(nullptr, watcher ? pageSize() : 0, runThread, start, CREATE_SUSPENDED, &id);
  if (thread == nullptr) {
    // No thread exists to free the block, so it is freed here; once CreateThread has succeeded it
    // must not be touched.
    std::free(start);
    return nullptr;
  }
  // A failure to set the priority is only logged, and the thread still starts.
  if (!SetThreadPriority(thread, watcher ? THREAD_PRIORITY_HIGHEST : THREAD_PRIORITY_NORMAL))
    printLastError("SetThreadPriority() failed");
  if (ResumeThread(thread) == static_cast<DWORD>(-1)) printLastError("ResumeThread() failed");
  // Closing the handle does not end the thread. The 1 only says that it started and must not reach
  // freeThread; for a thread that is not detached the caller gets the real handle and has to free
  // it.
  if (detached) {
    CloseHandle(thread);
    return reinterpret_cast<void*>(1);
  }
  return thread;
}

void freeThread(void* thread) { CloseHandle(thread); }
void sleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace

// Filled by position, so the order must follow the members of SocketOs. The Winsock error codes
// ride along for comparison with what lastError returns.
const SocketOs socketOs = {
  startNetwork, stopNetwork, localHostName, tickCount, lastError,
  WSAEWOULDBLOCK, WSAEMSGSIZE, WSAHOST_NOT_FOUND, WSAENOTSOCK,
  openSocket, setReusable, setNonBlocking, connectSocket, bindSocket, listenSocket, acceptSocket,
  receiveSocket, sendSocket, closeSocket, hardCloseSocket, localName, peerName, getOption, setOption,
  pendingError,
  waitReadable, waitWritable, 1000 * 1000,
  lookupName, lookupAddress,
  newMutex, freeMutex, lockMutex, unlockMutex, newEvent, freeEvent, setEvent, waitEvent, startThread, freeThread,
  sleepMs,
};
