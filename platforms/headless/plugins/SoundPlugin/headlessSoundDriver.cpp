/*
 * Gives the sound module working memory, mutexes, events and threads on top of the C++ library,
 * but no sound device: device counts are zero and attempts to open one fail with a fixed code. The
 * create calls and startThread hand out a Handle as an untyped pointer, which the matching calls
 * cast back and closeHandle finally deletes. The module reaches all of it through the table
 * hostSoundDriver.
 */
#include "headlessSoundDriver.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "host.h"

namespace sound {

namespace {

// Every handle is one of these records, told apart by its kind.
enum class Kind { mutex, event, thread };
// Owned jointly by the handle and the running thread. ended turns true once, under lock, and never
// goes back.
struct ThreadState {
  std::mutex lock;
  std::condition_variable changed;
  bool ended = false;
};
// The calls cast to this without checking kind, so a handle may go only to the calls for its own
// kind; closeHandle alone looks.
struct Handle {
  Kind kind;
  std::mutex mutex;                    // kind mutex
  std::mutex lock;                     // kind event
  std::condition_variable changed;
  bool signalled = false;
  std::thread thread;                  // kind thread
  std::shared_ptr<ThreadState> state;  // outlives the handle when the thread is left running
};

int useDirectSound = 1;

void* allocateZeroed(uint32_t bytes) { return std::calloc(1, bytes); }
void freeBlock(void* block) { std::free(block); }
int32_t milliseconds() { return proxyMillisecondTime(); }
int32_t signalSemaphore(int32_t index) { return signalSemaphoreFromThread(index); }
void log(const char* text) { vmPrintf("%s\n", text); }
void logLastError(const char* text) { printLastError(text); }

void* createMutex() { return new Handle{Kind::mutex}; }
void lockMutex(void* m) { static_cast<Handle*>(m)->mutex.lock(); }
void unlockMutex(void* m) { static_cast<Handle*>(m)->mutex.unlock(); }

void* createEvent() { return new Handle{Kind::event}; }
// The event stays signalled until one wait consumes it or resetEvent clears it; setting it twice
// in between counts once.
void setEvent(void* e) {
  auto* h = static_cast<Handle*>(e);
  std::lock_guard<std::mutex> g(h->lock);
  h->signalled = true;
  h->changed.notify_one();
}
void resetEvent(void* e) {
  auto* h = static_cast<Handle*>(e);
  std::lock_guard<std::mutex> g(h->lock);
  h->signalled = false;
}
// An event signalled earlier returns at once, and 0 milliseconds only asks. False means the time
// ran out.
bool waitEvent(void* e, uint32_t ms) {
  auto* h = static_cast<Handle*>(e);
  std::unique_lock<std::mutex> g(h->lock);
  auto ready = [h] { return h->signalled; };
  // waitForever is a marker and not a duration, so it must not reach wait_for.
  if (ms == waitForever) h->changed.wait(g, ready);
  else if (!h->changed.wait_for(g, std::chrono::milliseconds(ms), ready)) return false;
  h->signalled = false;  // auto-reset
  return true;
}

void* startThread(void (*body)(void)) {
  auto* h = new Handle{Kind::thread};
  h->state = std::make_shared<ThreadState>();
  // The thread captures its own reference to the state and not h, because closeHandle may delete h
  // while the body is still running.
  std::shared_ptr<ThreadState> state = h->state;
  h->thread = std::thread([body, state] {
    body();
    // Locked only after the body has returned; held any earlier, it would keep threadEnded and
    // closeHandle waiting for the whole run.
    std::lock_guard<std::mutex> g(state->lock);
    state->ended = true;
    state->changed.notify_all();
  });
  return h;
}
bool raiseThreadPriority(void*) { return true; }  // the tests need no real-time priority
// Waits at most ms for the end, and 0 just asks. It does not join, so it may be called repeatedly,
// and the handle still needs closeHandle.
bool threadEnded(void* t, uint32_t ms) {
  auto* h = static_cast<Handle*>(t);
  std::unique_lock<std::mutex> g(h->state->lock);
  return h->state->changed.wait_for(g, std::chrono::milliseconds(ms), [h] { return h->state->ended; });
}
void closeHandle(void* handle) {
  auto* h = static_cast<Handle*>(handle);
  if (h->kind == Kind::thread) {
    bool ended;
    {
      // The inner block releases the lock before the delete below, which may drop the last
      // reference to the state and its mutex.
      std::lock_guard<std::mutex> g(h->state->lock);
      ended = h->state->ended;
    }
    // Destroying a std::thread that is neither joined nor detached ends the program. A thread that
    // has ended joins almost at once; one still running is detached so that closing does not wait
    // for it.
    if (ended) h->thread.join();
    else h->thread.detach();
  }
  delete h;
}

// ---- no devices ----
constexpr uint32_t noDriver = 6;  // the multimedia code for "no driver"
// The high bit makes this negative as an int32_t, the way COM results mark a failure.
constexpr int32_t classNotRegistered = static_cast<int32_t>(0x80040154u);

uint32_t noDevices() { return 0; }
// Like the open, volume and object stubs, this clears its output as well, so a caller that
// overlooks the code finds zero or null and not an uninitialised value.
uint32_t noFormats(uint32_t, uint32_t* formats) { *formats = 0; return noDriver; }
uint32_t noOpen(void** device, uint32_t, const WaveFormat*, DriverCallback) { *device = nullptr; return noDriver; }
uint32_t noHeaderCall(void*, WaveHeader*) { return noDriver; }
uint32_t noDeviceCall(void*) { return noDriver; }
void errorText(uint32_t, char* text, uint32_t size) {
  if (size > 0) std::snprintf(text, size, "%s", "no sound device");
}
uint32_t noVolume(uint32_t, uint32_t* volume) { *volume = 0; return noDriver; }
uint32_t noSetVolume(uint32_t, uint32_t) { return noDriver; }
int32_t noObject(void** object) { *object = nullptr; return classNotRegistered; }
int32_t noCall(void*) { return classNotRegistered; }
int32_t noLevel(void*, uint32_t) { return classNotRegistered; }
int32_t noBuffer(void*, const SoundBufferDescription*, void** buffer) { *buffer = nullptr; return classNotRegistered; }
int32_t noFormat(void*, const WaveFormat*) { return classNotRegistered; }
int32_t noNotify(void*, const uint32_t*, int, void*) { return classNotRegistered; }
int32_t noLock(void*, uint32_t, uint32_t, void**, uint32_t*, void**, uint32_t*) { return classNotRegistered; }
int32_t noUnlock(void*, void*, uint32_t, void*, uint32_t) { return classNotRegistered; }
void noRelease(void*) {}

}  // namespace

// Entries go by position. Stubs with a common signature fill several slots, so giving one
// operation its own behaviour means replacing its slot, not editing the shared stub.
const SoundDriver hostSoundDriver = {
  allocateZeroed, freeBlock, milliseconds, signalSemaphore, &useDirectSound, log, logLastError,
  createMutex, lockMutex, unlockMutex, createEvent, setEvent, resetEvent, waitEvent,
  startThread, raiseThreadPriority, threadEnded, closeHandle,
  noDevices, noFormats, noOpen, noHeaderCall, noHeaderCall, noHeaderCall, noDeviceCall, noDeviceCall, errorText,
  noVolume, noSetVolume,
  noDevices, noFormats, noOpen, noHeaderCall, noHeaderCall, noHeaderCall, noDeviceCall, noDeviceCall, noDeviceCall,
  errorText,
  noObject, noCall, noLevel, noBuffer, noFormat, noNotify, noCall, noCall, noLock, noUnlock,
  noObject, noCall, noBuffer, noNotify, noCall, noCall, noLock, noUnlock,
  noRelease,
};

}  // namespace sound
