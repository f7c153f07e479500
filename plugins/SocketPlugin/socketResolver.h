// Name and address lookups of "SocketPlugin": one at a time, on a thread of its own, reported
// through the resolver semaphore given at network start-up.
#pragma once
#include <cstdint>

// Network start-up: keep the semaphore, take the local host's name.
void resolverNetworkStarted(int semaphore);
// Lets a running lookup go: its result is dropped when it comes (shutdown, abort).
void abandonLookup(void);

// For tests: lookup threads started since the process started, and a function a lookup thread
// calls before it looks anything up (null: none), to hold a lookup back.
extern "C" {
extern uint32_t resolverThreadsStarted;
extern void (*resolverLookupHook)(void);
}
