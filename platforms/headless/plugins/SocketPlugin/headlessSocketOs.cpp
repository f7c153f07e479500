// The socket module's calls on the headless host: BSD sockets, poll and pthreads. A socket is its
// descriptor plus one, so that 0 means none. Errors are errno values, except the lookups', which
// take Winsock's numbers (host not found 11001 ...), as the image sees them on Windows.
//
// Linux does not end another thread's wait when a socket is closed (close only drops this
// thread's reference), so a hard close first disconnects the socket (connect to AF_UNSPEC, which
// also sends the reset an abort owes the peer) and shuts it down, which wakes every waiter.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "plugins/SocketPlugin/socketOs.h"

namespace {

// Undoes the plus one: socket 5 is descriptor 4, and 0 (none) becomes -1, which is no descriptor.
int fd(NetSocket s) { return static_cast<int>(s) - 1; }

sockaddr_in socketAddress(uint32_t address, int port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(address);
  return a;
}

void readAddress(const sockaddr_in& a, uint32_t* address, int* port) {
  if (address) *address = ntohl(a.sin_addr.s_addr);
  if (port) *port = ntohs(a.sin_port);
}

int startNetwork() { return 1; }
void stopNetwork() {}

int localHostName(char* buffer, int size) {
  if (gethostname(buffer, size) != 0) return 0;
  // POSIX does not promise a terminator when the name had to be cut, so the last byte is forced to
  // zero.
  buffer[size - 1] = 0;
  return 1;
}

// The monotonic clock does not jump when the wall clock is set. The 32-bit count wraps after about
// 49.7 days, so two ticks should be compared by their unsigned difference.
uint32_t tickCount() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint32_t>(t.tv_sec * 1000u + t.tv_nsec / 1000000);
}

// errno belongs to the calling thread and later calls may overwrite it, so this has to be asked
// right after the call that failed.
int lastError() { return errno; }

NetSocket openSocket(int datagram) {
  int s = socket(AF_INET, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  return s < 0 ? 0 : static_cast<NetSocket>(s) + 1;
}

// This and setNonBlocking answer 1 for success, whereas connectSocket, bindSocket and listenSocket
// answer 0 for success and -1 for failure.
int setReusable(NetSocket s) {
  int on = 1;
  return setsockopt(fd(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

int setNonBlocking(NetSocket s) {
  // The present flags are read first because F_SETFL replaces the whole set.
  int flags = fcntl(fd(s), F_GETFL);
  return flags >= 0 && fcntl(fd(s), F_SETFL, flags | O_NONBLOCK) == 0;
}

// On a non-blocking socket the usual answer is -1 with EWOULDBLOCK, which means under way rather
// than failed. waitWritable can then tell when the attempt is over, and pendingError how it ended.
int connectSocket(NetSocket s, uint32_t address, int port) {
  sockaddr_in a = socketAddress(address, port);
  if (connect(fd(s), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return 0;
  if (errno == EINPROGRESS) errno = EWOULDBLOCK;  // Winsock's word for a connect under way
  return -1;
}

int bindSocket(NetSocket s, uint32_t address, int port) {
  sockaddr_in a = socketAddress(address, port);
  return bind(fd(s), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : -1;
}

int listenSocket(NetSocket s, int backlog) { return listen(fd(s), backlog) == 0 ? 0 : -1; }

NetSocket acceptSocket(NetSocket s, uint32_t* peerAddress, int* peerPort) {
  sockaddr_in a;
  socklen_t length = sizeof a;
  // On Linux the new socket does not inherit O_NONBLOCK from the listener, so it blocks until
  // setNonBlocking is called on it.
  int c = accept4(fd(s), reinterpret_cast<sockaddr*>(&a), &length, SOCK_CLOEXEC);
  if (c < 0) return 0;
  readAddress(a, peerAddress, peerPort);
  return static_cast<NetSocket>(c) + 1;
}

// Without fromAddress this is a plain recv and cutShort is left alone. With it, recvmsg is used
// because its message flags report a datagram that did not fit: 1,500 bytes arriving for a
// 512-byte buffer give 512 with cutShort set, and the rest is lost. Either way -1 is a failure,
// with the reason in errno.
int receiveSocket(NetSocket s, void* buffer, int count, uint32_t* fromAddress, int* fromPort, int* cutShort) {
  if (fromAddress == nullptr) return static_cast<int>(recv(fd(s), buffer, count, 0));
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  iovec part = {buffer, static_cast<size_t>(count)};
  msghdr message;
  std::memset(&message, 0, sizeof message);
  message.msg_name = &a;
  message.msg_namelen = sizeof a;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  int n = static_cast<int>(recvmsg(fd(s), &message, 0));
  if (n < 0) return -1;
  readAddress(a, fromAddress, fromPort);
  *cutShort = (message.msg_flags & MSG_TRUNC) != 0;
  return n;
}

int sendSocket(NetSocket s, const void* buffer, int count, const uint32_t* toAddress, int toPort) {
  // MSG_NOSIGNAL turns a send to a peer that has gone into an EPIPE error; without it SIGPIPE
  // would by default end the whole process. The answer may be less than count.
  if (toAddress == nullptr) return static_cast<int>(send(fd(s), buffer, count, MSG_NOSIGNAL));
  sockaddr_in a = socketAddress(*toAddress, toPort);
  return static_cast<int>(sendto(fd(s), buffer, count, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a));
}

int closeSocket(NetSocket s) {
  shutdown(fd(s), SHUT_RDWR);  // the end of the data, and it wakes the watchers
  // Only close decides the answer: shutdown may fail on a socket that was never connected, and
  // that is ignored.
  return close(fd(s)) == 0 ? 0 : -1;
}

void hardCloseSocket(NetSocket s) {
  // The steps below may themselves fail, for instance on an unconnected socket, so the caller's
  // errno is kept across them. The close comes last because the descriptor number can be reused by
  // another thread as soon as it is free.
  int saved = errno;
  sockaddr none;
  std::memset(&none, 0, sizeof none);
  none.sa_family = AF_UNSPEC;
  connect(fd(s), &none, sizeof none);
  shutdown(fd(s), SHUT_RDWR);
  // Lingering on with zero seconds makes close discard unsent data instead of trying to deliver
  // it.
  linger off = {1, 0};
  setsockopt(fd(s), SOL_SOCKET, SO_LINGER, &off, sizeof off);
  close(fd(s));
  errno = saved;
}

// A socket not yet bound still answers 1, with address 0 and port 0; peerName, by contrast,
// answers 0 until there is a peer.
int localName(NetSocket s, uint32_t* address, int* port) {
  sockaddr_in a;
  socklen_t length = sizeof a;
  if (getsockname(fd(s), reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.sin_family != AF_INET) return 0;
  readAddress(a, address, port);
  return 1;
}

int peerName(NetSocket s, uint32_t* address, int* port) {
  sockaddr_in a;
  socklen_t length = sizeof a;
  if (getpeername(fd(s), reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.sin_family != AF_INET) return 0;
  readAddress(a, address, port);
  return 1;
}

// Winsock version 1's levels and numbers, as the module's table gives them, to Linux's.
bool translateOption(int level, int name, int* hostLevel, int* hostName) {
  struct Row {
    int level, name, hostLevel, hostName;
  };
  // The numbers cannot be passed through as they come: 4 is the reuse-address option in Winsock
  // but SO_ERROR on Linux. An option becomes available to getOption and setOption only by a row
  // here.
  static const Row rows[] = {
    {0xFFFF, 1, SOL_SOCKET, SO_DEBUG},       {0xFFFF, 4, SOL_SOCKET, SO_REUSEADDR},
    {0xFFFF, 16, SOL_SOCKET, SO_DONTROUTE},  {0xFFFF, 32, SOL_SOCKET, SO_BROADCAST},
    {0xFFFF, 4097, SOL_SOCKET, SO_SNDBUF},   {0xFFFF, 4098, SOL_SOCKET, SO_RCVBUF},
    {0xFFFF, 8, SOL_SOCKET, SO_KEEPALIVE},   {0xFFFF, 256, SOL_SOCKET, SO_OOBINLINE},
    {0xFFFF, 128, SOL_SOCKET, SO_LINGER},    {0xFFFF, 4100, SOL_SOCKET, SO_RCVLOWAT},
    {0xFFFF, 4099, SOL_SOCKET, SO_SNDLOWAT}, {0, 2, IPPROTO_IP, IP_MULTICAST_IF},
    {0, 3, IPPROTO_IP, IP_MULTICAST_TTL},    {0, 4, IPPROTO_IP, IP_MULTICAST_LOOP},
    {0, 5, IPPROTO_IP, IP_ADD_MEMBERSHIP},   {0, 6, IPPROTO_IP, IP_DROP_MEMBERSHIP},
    {6, 1, IPPROTO_TCP, TCP_NODELAY},
  };
  for (const Row& row : rows) {
    if (row.level == level && row.name == name) {
      *hostLevel = row.hostLevel;
      *hostName = row.hostName;
      return true;
    }
  }
  // A pair without a row fails as if the system had refused it, so lastError has a reason to
  // report after the -1.
  errno = ENOPROTOOPT;
  return false;
}

// SO_LINGER travels as Winsock's 4 bytes: on/off in the low half, the seconds in the high half.
int getOption(NetSocket s, int level, int name, void* value, int* length) {
  int hostLevel, hostName;
  if (!translateOption(level, name, &hostLevel, &hostName)) return -1;
  if (hostLevel == SOL_SOCKET && hostName == SO_LINGER) {
    linger l;
    socklen_t size = sizeof l;
    if (getsockopt(fd(s), hostLevel, hostName, &l, &size) != 0 || *length < 4) return -1;
    // Linux keeps two ints where Winsock has two 16-bit halves: on with 30 seconds packs to
    // 0x001E0001.
    uint32_t packed = (static_cast<uint32_t>(l.l_onoff) & 0xFFFF) | static_cast<uint32_t>(l.l_linger) << 16;
    std::memcpy(value, &packed, 4);
    *length = 4;
    return 0;
  }
  // length goes in as the room in value and comes back as the bytes written.
  socklen_t size = static_cast<socklen_t>(*length);
  if (getsockopt(fd(s), hostLevel, hostName, value, &size) != 0) return -1;
  *length = static_cast<int>(size);
  return 0;
}

int setOption(NetSocket s, int level, int name, const void* value, int length) {
  int hostLevel, hostName;
  if (!translateOption(level, name, &hostLevel, &hostName)) return -1;
  // Only the packed 4-byte form is unpacked, so 0x00050001 means on with 5 seconds; a linger value
  // of another length goes to the system as it is.
  if (hostLevel == SOL_SOCKET && hostName == SO_LINGER && length == 4) {
    uint32_t packed;
    std::memcpy(&packed, value, 4);
    linger l = {static_cast<int>(packed & 0xFFFF), static_cast<int>(packed >> 16)};
    return setsockopt(fd(s), hostLevel, hostName, &l, sizeof l) == 0 ? 0 : -1;
  }
  return setsockopt(fd(s), hostLevel, hostName, value, static_cast<socklen_t>(length)) == 0 ? 0 : -1;
}

// Reading SO_ERROR also clears it, so the caller must keep the answer: a second call gives 0
// unless a new error has arisen.
int pendingError(NetSocket s) {
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd(s), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

// The shared wait behind waitReadable and waitWritable. Zero milliseconds polls without waiting,
// and a negative number waits without limit.
NetWait waitFor(NetSocket s, short events, int milliseconds, bool writing) {
  pollfd p = {fd(s), events, 0};
  int n = poll(&p, 1, milliseconds);
  // A signal that interrupts the wait counts as a timeout, so timedOut can come before the time is
  // up.
  if (n < 0) return errno == EINTR ? NetWait::timedOut : NetWait::failed;
  if (n == 0) return NetWait::timedOut;
  // poll reports a descriptor that is not open inside a successful answer, not as a failure, so
  // errno has to be set by hand.
  if (p.revents & POLLNVAL) {
    errno = EBADF;
    return NetWait::failed;
  }
  if (!writing) return NetWait::ready;  // data, an end or an error: the receive tells which
  // A refused connect can report POLLOUT together with POLLERR, so the error bits are tested
  // before the socket is called ready.
  if (p.revents & (POLLERR | POLLHUP)) return NetWait::exception;
  return NetWait::ready;
}

NetWait waitReadable(NetSocket s, int milliseconds) { return waitFor(s, POLLIN, milliseconds, false); }
NetWait waitWritable(NetSocket s, int milliseconds) { return waitFor(s, POLLOUT, milliseconds, true); }

// h_errno's codes are Winsock's less 11000.
int lookupError(int code) { return code > 0 ? 11000 + code : 11003; }

// Only the first address is used. A name longer than size - 1 is cut, and strncpy does not
// terminate it in that case, hence the explicit zero.
int copyHost(const hostent* h, char* officialName, int size, uint32_t* address) {
  if (h->h_addrtype != AF_INET || h->h_addr_list[0] == nullptr) return 11004;  // no IPv4 address
  std::strncpy(officialName, h->h_name ? h->h_name : "", size - 1);
  officialName[size - 1] = 0;
  uint32_t network;
  std::memcpy(&network, h->h_addr_list[0], 4);
  *address = ntohl(network);
  return 0;
}

int lookupName(const char* name, char* officialName, int size, uint32_t* address) {
  hostent h, *found = nullptr;
  char work[8192];
  int code = 0;
  // The reentrant call lets several threads look up names at once. A zero return with found still
  // null means no match, so both are tested. The result points into work, so copyHost must copy it
  // out before this function returns.
  if (gethostbyname_r(name, &h, work, sizeof work, &found, &code) != 0 || found == nullptr) return lookupError(code);
  return copyHost(found, officialName, size, address);
}

int lookupAddress(uint32_t address, char* officialName, int size, uint32_t* firstAddress) {
  uint32_t network = htonl(address);
  hostent h, *found = nullptr;
  char work[8192];
  int code = 0;
  if (gethostbyaddr_r(&network, 4, AF_INET, &h, work, sizeof work, &found, &code) != 0 || found == nullptr)
    return lookupError(code);
  return copyHost(found, officialName, size, firstAddress);
}

// A default mutex is not recursive: a thread that locks it twice without unlocking may wait for
// itself forever. Null means there was no memory.
void* newMutex() {
  auto* m = static_cast<pthread_mutex_t*>(std::malloc(sizeof(pthread_mutex_t)));
  if (m != nullptr) pthread_mutex_init(m, nullptr);
  return m;
}

void freeMutex(void* m) {
  pthread_mutex_destroy(static_cast<pthread_mutex_t*>(m));
  std::free(m);
}

int lockMutex(void* m) { return pthread_mutex_lock(static_cast<pthread_mutex_t*>(m)) == 0; }
int unlockMutex(void* m) { return pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m)) == 0; }

// An auto-reset event: a set with nobody waiting is kept for the next wait.
struct Event {
  // Guards set; the condition only announces that it has changed.
  pthread_mutex_t mutex;
  pthread_cond_t condition;
  bool set;
};

void* newEvent() {
  // The zeroed block leaves set false, so a new event makes its first waiter wait.
  Event* e = static_cast<Event*>(std::calloc(1, sizeof(Event)));
  if (e == nullptr) return nullptr;
  pthread_mutex_init(&e->mutex, nullptr);
  pthread_cond_init(&e->condition, nullptr);
  return e;
}

void freeEvent(void* event) {
  Event* e = static_cast<Event*>(event);
  pthread_cond_destroy(&e->condition);
  pthread_mutex_destroy(&e->mutex);
  std::free(e);
}

// Several sets before a wait count as one, because set is a flag and not a counter.
void setEvent(void* event) {
  Event* e = static_cast<Event*>(event);
  pthread_mutex_lock(&e->mutex);
  e->set = true;
  pthread_cond_signal(&e->condition);
  pthread_mutex_unlock(&e->mutex);
}

// pthread_cond_wait releases the mutex while it sleeps, so setEvent can get in. It may also return
// without a signal, which is why set is tested in a loop.
void waitEvent(void* event) {
  Event* e = static_cast<Event*>(event);
  pthread_mutex_lock(&e->mutex);
  while (!e->set) pthread_cond_wait(&e->condition, &e->mutex);
  // Cleared while the mutex is still held, so one set lets exactly one waiter through.
  e->set = false;
  pthread_mutex_unlock(&e->mutex);
}

// Carries two values through pthread_create's single pointer. runThread frees it, or startThread
// does when no thread was made.
struct ThreadStart {
  void (*body)(void*);
  void* argument;
};

void* runThread(void* start) {
  // Copied and freed before the body runs, since the body may go on for as long as the program
  // does.
  ThreadStart s = *static_cast<ThreadStart*>(start);
  std::free(start);
  s.body(s.argument);
  return nullptr;
}

// Every thread is detached (nothing ever joins one); the default stack and priority serve.
void* startThread(void (*body)(void*), void* argument, int watcher, int detached) {
  (void)watcher;
  (void)detached;
  ThreadStart* start = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
  if (start == nullptr) return nullptr;
  start->body = body;
  start->argument = argument;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int failed = pthread_create(&thread, &attributes, runThread, start);
  pthread_attr_destroy(&attributes);
  if (failed) {
    std::free(start);
    // pthread_create returns its error instead of setting errno, so it is stored here for
    // lastError.
    errno = failed;
    return nullptr;
  }
  // Only a non-null mark of success: a detached thread's id may not be used once it has ended, so
  // none is handed out and freeThread has nothing to release.
  return reinterpret_cast<void*>(1);
}

void freeThread(void*) {}
void sleepMs(uint32_t milliseconds) { usleep(milliseconds * 1000); }

}  // namespace

// The entries go by position and must follow the field order of SocketOs. Neighbours such as
// waitReadable and waitWritable have the same signature, so swapping them would still compile.
const SocketOs socketOs = {
  startNetwork, stopNetwork, localHostName, tickCount, lastError,
  EWOULDBLOCK, EMSGSIZE, 11001, EBADF,
  openSocket, setReusable, setNonBlocking, connectSocket, bindSocket, listenSocket, acceptSocket,
  receiveSocket, sendSocket, closeSocket, hardCloseSocket, localName, peerName, getOption, setOption,
  pendingError,
  waitReadable, waitWritable, 1000,
  lookupName, lookupAddress,
  newMutex, freeMutex, lockMutex, unlockMutex, newEvent, freeEvent, setEvent, waitEvent, startThread, freeThread,
  sleepMs,
};
