// The operating-system calls the socket module makes, as one table that each host fills: Winsock
// and Win32 threads on Windows (platforms/win32/plugins/SocketPlugin), BSD sockets and pthreads on
// the headless host (platforms/headless/plugins/SocketPlugin). Everything above the table (records,
// handles, checks, the watcher loops, the resolver, the options) is written once, over it.
//
// Addresses and ports cross the table in host byte order. A socket is a non-zero number (0 means
// none); calls that fail answer -1 (or 0 for a socket) and leave their error for lastError, in the
// host's own numbering (Winsock codes on Windows, errno values on the headless host).
#pragma once
#include <cstdint>

using NetSocket = uintptr_t;

// What a wait in a watcher saw.
enum class NetWait : int { timedOut = 0, ready = 1, exception = 2, failed = -1 };

struct SocketOs {
  // ---- the network ------------------------------------------------------------------------------
  int (*startNetwork)(void);   // 1 when started (a version the module can use), else 0
  void (*stopNetwork)(void);
  int (*localHostName)(char* buffer, int size);  // 1 and a NUL-terminated name, else 0
  uint32_t (*tickCount)(void);                   // milliseconds, for the session id
  int (*lastError)(void);
  int wouldBlockError;   // "the call would block"
  int messageSizeError;  // "a datagram was longer than the buffer"
  int hostNotFoundError; // a name that resolves to nothing
  int notSocketError;    // what a call on a socket already closed answers

  // ---- sockets ----------------------------------------------------------------------------------
  NetSocket (*open)(int datagram);  // IPv4 TCP (0) or UDP (1)
  int (*setReusable)(NetSocket s);  // SO_REUSEADDR := 1
  int (*setNonBlocking)(NetSocket s);
  int (*connect)(NetSocket s, uint32_t address, int port);
  int (*bind)(NetSocket s, uint32_t address, int port);
  int (*listen)(NetSocket s, int backlog);
  NetSocket (*accept)(NetSocket s, uint32_t* peerAddress, int* peerPort);
  // from is null for TCP; for UDP it receives the sender. The answer is the byte count, -1 on
  // error; a datagram longer than the buffer answers the bytes delivered and sets *cutShort.
  int (*receive)(NetSocket s, void* buffer, int count, uint32_t* fromAddress, int* fromPort, int* cutShort);
  int (*send)(NetSocket s, const void* buffer, int count, const uint32_t* toAddress, int toPort);
  int (*close)(NetSocket s);      // graceful: 0, or -1 with lastError (wouldBlockError: later)
  void (*hardClose)(NetSocket s); // SO_LINGER {on, 0}, then close: a reset, at once
  int (*localName)(NetSocket s, uint32_t* address, int* port);
  int (*peerName)(NetSocket s, uint32_t* address, int* port);
  // Options by the module's own table (Winsock version-1 levels and numbers), translated by the
  // host where its numbers differ. getOption's length is in and out.
  int (*getOption)(NetSocket s, int level, int name, void* value, int* length);
  int (*setOption)(NetSocket s, int level, int name, const void* value, int length);
  int (*pendingError)(NetSocket s);  // SO_ERROR

  // ---- waits (the watchers' select; 0 ms polls) ---------------------------------------------------
  NetWait (*waitReadable)(NetSocket s, int milliseconds);
  NetWait (*waitWritable)(NetSocket s, int milliseconds);  // exception: failed connect, urgent data
  int watcherWaitMs;  // one wait of a watcher; when it ends with nothing it simply waits again

  // ---- name lookup (blocking; the lookup thread and the local address call them) --------------------
  // 0 and the official name (NUL-terminated, cut to size) and first IPv4 address, else the error.
  int (*lookupName)(const char* name, char* officialName, int size, uint32_t* address);
  int (*lookupAddress)(uint32_t address, char* officialName, int size, uint32_t* firstAddress);

  // ---- threads ------------------------------------------------------------------------------------
  void* (*newMutex)(void);
  void (*freeMutex)(void* mutex);
  int (*lock)(void* mutex);    // 1, or 0 when it failed
  int (*unlock)(void* mutex);
  void* (*newEvent)(void);     // auto-reset, clear
  void (*freeEvent)(void* event);
  void (*setEvent)(void* event);
  void (*waitEvent)(void* event);
  // A running thread, or null. A watcher thread gets a stack of one page (where the host can say so)
  // and the highest priority; a lookup thread the defaults. A detached thread's handle is closed at
  // once, so the answer only tells that it started.
  void* (*startThread)(void (*body)(void*), void* argument, int watcher, int detached);
  void (*freeThread)(void* thread);  // the handle only; the thread is not waited for
  void (*sleepMs)(uint32_t milliseconds);
};

// The host's table.
extern const SocketOs socketOs;
