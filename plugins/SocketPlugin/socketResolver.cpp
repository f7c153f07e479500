// The resolver: host-name and address lookups on a background thread, one at a time.
//
// The lookup thread works on a job of its own (the name or address asked for, its generation) and
// publishes its result under the resolver's mutex, and only when its generation is still the
// current one: an abort or a shutdown abandons a lookup by moving the generation on, so a thread
// stuck in the system's resolver can never write over a later lookup, and no thread is ever killed
// (killing one can leave the heap's or the loader's lock held). Its handle is closed at its start.
#include "socketResolver.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "SocketPlugin.h"
#include "host.h"

extern "C" {
uint32_t resolverThreadsStarted;
void (*resolverLookupHook)(void);
}

namespace {

constexpr int nameLimit = 256;

struct LookupJob {
  uint32_t generation;
  bool byAddress;
  char name[nameLimit + 1];
  uint32_t address;
};

// Shared with the lookup thread, under resolverMutex.
std::mutex resolverMutex;
uint32_t generation;
bool lookupRunning;
char nameBuffer[nameLimit + 1];
uint32_t lookupAddress;
int resolverError;

// Interpreter thread only.
int resolverSemaphore;
char localHostName[nameLimit];

void lookupThread(void* argument);
bool startLookup(bool byAddress, const uint8_t* name, int length, uint32_t address);

}  // namespace

void resolverNetworkStarted(int semaphore) {
  resolverSemaphore = semaphore;
  if (!socketOs.localHostName(localHostName, sizeof localHostName)) localHostName[0] = 0;
}

void abandonLookup(void) {
  std::lock_guard<std::mutex> guard(resolverMutex);
  if (!lookupRunning) return;
  generation++;
  lookupRunning = false;
  nameBuffer[0] = 0;
}

extern "C" {

// Host name (bytes). Ignored while a lookup runs; a repeat of the last successful lookup, by its
// official name, signals at once and starts nothing.
void primitiveResolverStartNameLookup(void) {
  if (!socketArgumentCountIs(1)) return;
  int length = 0;
  const uint8_t* name = bytesArgument(0, &length);
  if (name == nullptr) return;
  bool signalNow = false;
  {
    std::lock_guard<std::mutex> guard(resolverMutex);
    if (lookupRunning) {
      socketVM->popStackItems(1);
      return;
    }
    if (length > nameLimit) {
      // Resolving a prefix of the name would answer for another host.
      resolverError = socketOs.hostNotFoundError;
      signalNow = true;
    } else if (resolverError == 0 && static_cast<size_t>(length) == std::strlen(nameBuffer) &&
               std::memcmp(name, nameBuffer, length) == 0) {
      signalNow = true;
    }
  }
  if (signalNow) signalSemaphoreFromThread(resolverSemaphore);
  else startLookup(false, name, length, 0);
  socketVM->popStackItems(1);
}

// Address (4 bytes, most significant first). Ignored while a lookup runs.
void primitiveResolverStartAddressLookup(void) {
  if (!socketArgumentCountIs(1)) return;
  int length = 0;
  const uint8_t* bytes = bytesArgument(0, &length);
  if (bytes == nullptr) return;
  if (length != 4) {
    socketVM->primitiveFailAlways();
    return;
  }
  uint32_t address = static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
  startLookup(true, nullptr, 0, address);
  socketVM->popStackItems(1);
}

void primitiveResolverNameLookupResult(void) {
  if (!socketArgumentCountIs(0)) return;
  uint32_t address;
  {
    std::lock_guard<std::mutex> guard(resolverMutex);
    address = lookupAddress;
  }
  pemraxOop bytes = newAddressBytes(address);
  if (bytes != 0) socketVM->dropThenPush(1, bytes);
}

void primitiveResolverAddressLookupResult(void) {
  if (!socketArgumentCountIs(0)) return;
  char name[nameLimit + 1];
  {
    std::lock_guard<std::mutex> guard(resolverMutex);
    std::memcpy(name, nameBuffer, sizeof name);
  }
  int length = static_cast<int>(std::strlen(name));
  pemraxOop string = socketVM->newInstanceOf(socketVM->stringClass(), length);
  if (string == 0 || socketVM->lastPrimitiveFailed()) return;
  std::memcpy(socketVM->bodyPointerOf(string), name, length);
  socketVM->dropThenPush(1, string);
}

void primitiveResolverAbortLookup(void) {
  if (!socketArgumentCountIs(0)) return;
  abandonLookup();
}

// The local host's first address, looked up here and now; 0.0.0.0 when that fails.
void primitiveResolverLocalAddress(void) {
  if (!socketArgumentCountIs(0)) return;
  char official[nameLimit + 1];
  uint32_t address = 0;
  int error = socketOs.lookupName(localHostName, official, sizeof official, &address);
  if (error != 0) address = 0;
  {
    std::lock_guard<std::mutex> guard(resolverMutex);
    resolverError = error;
  }
  pemraxOop bytes = newAddressBytes(address);
  if (bytes != 0) socketVM->dropThenPush(1, bytes);
}

// 0 network not started, 2 a lookup runs, 3 the last one failed, else 1.
void primitiveResolverStatus(void) {
  if (!socketArgumentCountIs(0)) return;
  int status;
  {
    std::lock_guard<std::mutex> guard(resolverMutex);
    status = networkSession == 0 ? 0 : lookupRunning ? 2 : resolverError != 0 ? 3 : 1;
  }
  socketVM->dropThenPush(1, socketVM->signed32ToObject(status));
}

void primitiveResolverError(void) {
  if (!socketArgumentCountIs(0)) return;
  int error;
  {
    std::lock_guard<std::mutex> guard(resolverMutex);
    error = resolverError;
  }
  socketVM->dropThenPush(1, socketVM->signed32ToObject(error));
}

}  // extern "C"

namespace {

bool startLookup(bool byAddress, const uint8_t* name, int length, uint32_t address) {
  LookupJob* job = static_cast<LookupJob*>(std::calloc(1, sizeof(LookupJob)));
  if (job == nullptr) return false;
  job->byAddress = byAddress;
  job->address = address;
  {
    std::lock_guard<std::mutex> guard(resolverMutex);
    if (lookupRunning) {
      std::free(job);
      return false;
    }
    if (!byAddress) {
      std::memcpy(nameBuffer, name, length);
      nameBuffer[length] = 0;
      std::memcpy(job->name, nameBuffer, sizeof job->name);
      resolverError = 0;
    }
    job->generation = ++generation;
    lookupRunning = true;
  }
  if (socketOs.startThread(lookupThread, job, 0, 1) == nullptr) {
    printLastError("CreateThread() failed");
    std::free(job);
    std::lock_guard<std::mutex> guard(resolverMutex);
    lookupRunning = false;
    resolverError = socketOs.hostNotFoundError;
    return false;
  }
  resolverThreadsStarted++;
  return true;
}

void lookupThread(void* argument) {
  LookupJob* job = static_cast<LookupJob*>(argument);
  if (resolverLookupHook != nullptr) resolverLookupHook();
  char official[nameLimit + 1] = {0};
  uint32_t first = 0;
  int error = job->byAddress ? socketOs.lookupAddress(job->address, official, sizeof official, &first)
                             : socketOs.lookupName(job->name, official, sizeof official, &first);
  bool current;
  {
    std::lock_guard<std::mutex> guard(resolverMutex);
    current = job->generation == generation && lookupRunning;
    if (current) {
      if (error == 0) {
        std::memcpy(nameBuffer, official, sizeof nameBuffer);
        lookupAddress = first;
      }
      resolverError = error;
      lookupRunning = false;
    }
  }
  std::free(job);
  if (current) signalSemaphoreFromThread(resolverSemaphore);
}

}  // namespace
