/*
 * Imitates sound devices in memory, with all state in one global Fake that the driver functions
 * use unchecked, so installFakeDriver has to run first. It fills a driver table and points
 * soundDriver at it. Output headers wait in outQueue until finishOutput moves their bytes to
 * played or outReset drops them; recordInput fills the headers waiting in inQueue. DirectSound
 * buffers are byte vectors that lock exposes directly, and passHalf sets their event to wake
 * whoever waits on it. Calls in a forbidden order are noted as violations for the tests to find.
 */
#include "fakeSoundDriver.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace soundtest {

using namespace sound;

// Replaced by installFakeDriver and left in place by removeFakeDriver, so its counters and
// violations can still be read once the driver is gone.
Fake* fake;

namespace {

// True only on the thread that runs a callback for finishOutput or recordInput; being
// thread_local, it leaves a reset or close made meanwhile by another thread unflagged.
thread_local bool inDriverCallback = false;
constexpr uint32_t stillPlaying = 33;  // the multimedia code for a header still queued
constexpr uint32_t unprepared = 34;
constexpr int32_t failed = static_cast<int32_t>(0x80004005u);

const SoundDriver& host() { return hostSoundDriver; }

void* allocateZeroed(uint32_t bytes) {
  fake->liveBlocks++;
  return std::calloc(1, bytes);
}
// A prepared header's data is still in the device's hands, so the check runs before the free. It
// reads through the header pointers in both sets, which means a header has to be unprepared before
// its own memory goes.
void freeBlock(void* block) {
  for (auto* set : {&fake->prepared, &fake->inPrepared})
    for (WaveHeader* h : *set)
      if (h->data == block) fake->violation("a prepared header's data was freed");
  fake->liveBlocks--;
  std::free(block);
}
int32_t milliseconds() { return fake->now.load(); }
int32_t signalSemaphore(int32_t index) {
  fake->noteSignal(index);
  return 1;
}
void log(const char* text) { fake->logs.push_back(text); }
void logLastError(const char* text) { fake->logs.push_back(text); }

// Counts only handles that were really made, so that a closeHandle for each brings the count back.
// startThread passes an argument and therefore does its own counting.
template <typename F>
auto counted(F make) {
  void* h = make();
  if (h != nullptr) fake->liveHandles++;
  return h;
}
void* createMutex() { return counted(host().createMutex); }
void* createEvent() { return counted(host().createEvent); }
void* startThread(void (*body)(void)) {
  void* h = host().startThread(body);
  if (h != nullptr) fake->liveHandles++;
  return h;
}
void closeHandle(void* h) {
  fake->liveHandles--;
  host().closeHandle(h);
}

// A real driver can deadlock when waveOut is called from its own callback; here the call goes on
// and only leaves a violation behind.
void noteIfInCallback(const char* what) {
  if (inDriverCallback) fake->violation(std::string(what) + " from inside the driver's callback");
}

// ---- waveOut ----
int outDevice;  // its address is the one device handle
uint32_t outDeviceCount() { return static_cast<uint32_t>(fake->outDeviceFormats.size()); }
uint32_t outDeviceFormats(uint32_t id, uint32_t* formats) {
  if (id >= fake->outDeviceFormats.size()) return 2;
  *formats = fake->outDeviceFormats[id];
  return 0;
}
uint32_t outOpen(void** device, uint32_t id, const WaveFormat* f, DriverCallback callback) {
  *device = nullptr;
  if (!fake->outAccepts || !fake->outAccepts(id, *f)) return fake->openFailureCode;
  fake->outOpens++;
  fake->outId = id;
  fake->outFormat = *f;
  fake->callback = callback;
  *device = &outDevice;
  return 0;
}
uint32_t outPrepare(void*, WaveHeader* h) {
  if (fake->prepared.count(h)) fake->violation("a prepared header was prepared again");
  fake->prepared.insert(h);
  h->flags |= headerPreparedFlag;
  return 0;
}
uint32_t outUnprepare(void*, WaveHeader* h) {
  noteIfInCallback("unprepare");
  for (WaveHeader* q : fake->outQueue)
    if (q == h) {
      fake->violation("a queued header was unprepared");
      return stillPlaying;
    }
  fake->prepared.erase(h);
  h->flags &= ~headerPreparedFlag;
  return 0;
}
uint32_t outWrite(void*, WaveHeader* h) {
  if (!(h->flags & headerPreparedFlag)) return unprepared;
  if (fake->writeFails) return 1;
  h->flags &= ~headerDoneFlag;
  fake->outQueue.push_back(h);
  return 0;
}
// Gives back every queued header as done without adding its bytes to played, which therefore holds
// finished sound only. The callbacks run on the caller's thread, and inDriverCallback is not set
// for them.
uint32_t outReset(void*) {
  noteIfInCallback("reset");
  while (!fake->outQueue.empty()) {
    WaveHeader* h = fake->outQueue.front();
    fake->outQueue.pop_front();
    __atomic_or_fetch(&h->flags, headerDoneFlag, __ATOMIC_RELEASE);
    fake->callback(DriverMessage::outputDone);
  }
  return 0;
}
uint32_t outClose(void*) {
  noteIfInCallback("close");
  if (!fake->outQueue.empty()) {
    fake->violation("closed with headers queued");
    return stillPlaying;
  }
  if (!fake->prepared.empty()) fake->violation("closed with headers still prepared");
  fake->outCloses++;
  return 0;
}
void errorText(uint32_t code, char* text, uint32_t size) { std::snprintf(text, size, "fake device error %u", code); }
uint32_t outGetVolume(uint32_t id, uint32_t* volume) {
  if (id != 0) fake->violation("volume of a device other than 0");
  if (fake->volumeFails) return 5;
  *volume = fake->volume;
  return 0;
}
uint32_t outSetVolume(uint32_t id, uint32_t volume) {
  if (id != 0) fake->violation("volume of a device other than 0");
  // Kept apart from volume, so a later outGetVolume still answers what the test configured.
  fake->volumeSet = volume;
  return 0;
}

// ---- waveIn ----
int inDevice;
uint32_t inDeviceCount() { return static_cast<uint32_t>(fake->inDeviceFormats.size()); }
uint32_t inDeviceFormats(uint32_t id, uint32_t* formats) {
  if (id >= fake->inDeviceFormats.size()) return 2;
  *formats = fake->inDeviceFormats[id];
  return 0;
}
uint32_t inOpen(void** device, uint32_t id, const WaveFormat* f, DriverCallback callback) {
  *device = nullptr;
  if (!fake->inAccepts || !fake->inAccepts(id, *f)) return fake->openFailureCode;
  fake->inOpens++;
  fake->inId = id;
  fake->inFormat = *f;
  // The one callback field serves both directions: with input and output open together,
  // finishOutput and recordInput both use the function passed last.
  fake->callback = callback;
  *device = &inDevice;
  return 0;
}
uint32_t inPrepare(void*, WaveHeader* h) {
  if (fake->inPrepared.count(h)) fake->violation("a prepared input header was prepared again");
  fake->inPrepared.insert(h);
  h->flags |= headerPreparedFlag;
  return 0;
}
uint32_t inUnprepare(void*, WaveHeader* h) {
  for (WaveHeader* q : fake->inQueue)
    if (q == h) {
      fake->violation("a queued input header was unprepared");
      return stillPlaying;
    }
  fake->inPrepared.erase(h);
  h->flags &= ~headerPreparedFlag;
  return 0;
}
uint32_t inAddBuffer(void*, WaveHeader* h) {
  if (!(h->flags & headerPreparedFlag)) return unprepared;
  h->flags &= ~headerDoneFlag;
  fake->inQueue.push_back(h);
  return 0;
}
uint32_t inStart(void*) {
  fake->inStarts++;
  return 0;
}
// Unlike outReset this makes no callback; a bytesRecorded of zero marks the returned headers as
// holding no sound.
uint32_t inReset(void*) {
  while (!fake->inQueue.empty()) {
    WaveHeader* h = fake->inQueue.front();
    fake->inQueue.pop_front();
    h->bytesRecorded = 0;
    h->flags |= headerDoneFlag;
  }
  return 0;
}
uint32_t inClose(void*) {
  if (!fake->inQueue.empty()) {
    fake->violation("input closed with headers queued");
    return stillPlaying;
  }
  if (!fake->inPrepared.empty()) fake->violation("input closed with headers still prepared");
  fake->inCloses++;
  return 0;
}

// ---- DirectSound ----
int directSoundObject, captureObject;
// The thread compared with is the one that called installFakeDriver, so the driver must be
// installed on the thread that runs the primitives.
void noteRelease() {
  if (std::this_thread::get_id() != fake->interpreterThread) fake->violation("released off the interpreter thread");
  fake->liveObjects--;
}
int32_t dsCreate(void** ds) {
  *ds = nullptr;
  if (fake->dsCreateFails) return static_cast<int32_t>(0x80070005u);
  fake->liveObjects++;
  *ds = &directSoundObject;
  return 0;
}
int32_t dsInitialize(void*) { return fake->dsInitialiseFails ? failed : 0; }
int32_t dsSetCooperativeLevel(void*, uint32_t level) {
  if (level != priorityCooperativeLevel) fake->violation("cooperative level");
  return 0;
}
// The buffer starts as zero bytes, which are silence in 16-bit samples. The format is copied, so
// the description need not outlive the call.
FakeBuffer* makeBuffer(const SoundBufferDescription* d, bool capture) {
  auto* b = new FakeBuffer;
  b->bytes.assign(d->bytes, 0);
  b->flags = d->flags;
  b->hasFormat = d->format != nullptr;
  if (b->hasFormat) b->format = *d->format;
  b->capture = capture;
  b->primary = !capture && (d->flags & primaryBufferFlag) != 0;
  fake->buffers.push_back(b);
  fake->liveObjects++;
  return b;
}
int32_t dsCreateBuffer(void*, const SoundBufferDescription* d, void** buffer) {
  *buffer = nullptr;
  // The primary buffer is still granted, so the failure strikes the buffer that would carry the
  // sound.
  if (fake->dsBufferFails && !(d->flags & primaryBufferFlag)) return failed;
  *buffer = makeBuffer(d, false);
  return 0;
}
int32_t dsSetFormat(void* buffer, const WaveFormat* f) {
  auto* b = static_cast<FakeBuffer*>(buffer);
  if (!b->primary) fake->violation("format set on a secondary buffer");
  b->format = *f;
  b->hasFormat = true;
  return 0;
}
// The offsets are only recorded for the tests to compare; no play position moves past them, and
// the event is set when a test calls passHalf.
int32_t setNotifications(void* buffer, const uint32_t* offsets, int count, void* event) {
  auto* b = static_cast<FakeBuffer*>(buffer);
  b->offsets.assign(offsets, offsets + count);
  b->event = event;
  return 0;
}
int32_t startLooping(void* buffer) {
  static_cast<FakeBuffer*>(buffer)->running = true;
  return 0;
}
int32_t stop(void* buffer) {
  static_cast<FakeBuffer*>(buffer)->running = false;
  return 0;
}
int32_t lock(void* buffer, uint32_t offset, uint32_t bytes, void** a, uint32_t* an, void** b, uint32_t* bn) {
  auto* f = static_cast<FakeBuffer*>(buffer);
  // Widened to 64 bits because a 32-bit sum could wrap: offset 0xFFFFFFF0 plus 32 would give 16
  // and pass.
  if (uint64_t{offset} + bytes > f->bytes.size()) {
    fake->violation("lock beyond the buffer");
    return failed;
  }
  // With splitLocksAt at 6 a lock of 16 bytes gives regions of 6 and 10 that lie next to each
  // other; with 0, or with 16 or more, it gives one region of 16 and a null second.
  uint32_t first = fake->splitLocksAt != 0 && fake->splitLocksAt < bytes ? fake->splitLocksAt : bytes;
  *a = f->bytes.data() + offset;
  *an = first;
  *b = first < bytes ? f->bytes.data() + offset + first : nullptr;
  *bn = bytes - first;
  return 0;
}
int32_t unlock(void*, void*, uint32_t, void*, uint32_t) { return 0; }
int32_t captureCreate(void** c) {
  *c = nullptr;
  if (fake->captureCreateFails) return static_cast<int32_t>(0x80070005u);
  fake->liveObjects++;
  *c = &captureObject;
  return 0;
}
int32_t captureInitialize(void*) { return 0; }
int32_t captureCreateBuffer(void*, const SoundBufferDescription* d, void** buffer) {
  *buffer = nullptr;
  if (fake->captureBufferFails) return failed;
  *buffer = makeBuffer(d, true);
  return 0;
}
void release(void* object) {
  noteRelease();
  // The two object addresses belong to plain ints and must not be cast to FakeBuffer. The buffer
  // itself is not deleted, so tests can look at it after its release.
  if (object != &directSoundObject && object != &captureObject) static_cast<FakeBuffer*>(object)->running = false;
}

SoundDriver fakeTable;

}  // namespace

void installFakeDriver() {
  delete fake;
  fake = new Fake;
  fake->interpreterThread = std::this_thread::get_id();
  fake->outAccepts = [](uint32_t id, const WaveFormat& f) { return id == waveMapper && f.bitsPerSample == 16; };
  fake->inAccepts = fake->outAccepts;
  // Starting from the host's table keeps the entries not replaced below real, setEvent among them.
  fakeTable = hostSoundDriver;
  SoundDriver& t = fakeTable;
  t.allocateZeroed = allocateZeroed;
  t.freeBlock = freeBlock;
  t.milliseconds = milliseconds;
  t.signalSemaphore = signalSemaphore;
  t.useDirectSound = &fake->useDirectSound;
  t.log = log;
  t.logLastError = logLastError;
  t.createMutex = createMutex;
  t.createEvent = createEvent;
  t.startThread = startThread;
  t.closeHandle = closeHandle;
  t.outDeviceCount = outDeviceCount;
  t.outDeviceFormats = outDeviceFormats;
  t.outOpen = outOpen;
  t.outPrepare = outPrepare;
  t.outUnprepare = outUnprepare;
  t.outWrite = outWrite;
  t.outReset = outReset;
  t.outClose = outClose;
  t.outErrorText = errorText;
  t.outGetVolume = outGetVolume;
  t.outSetVolume = outSetVolume;
  t.inDeviceCount = inDeviceCount;
  t.inDeviceFormats = inDeviceFormats;
  t.inOpen = inOpen;
  t.inPrepare = inPrepare;
  t.inUnprepare = inUnprepare;
  t.inAddBuffer = inAddBuffer;
  t.inStart = inStart;
  t.inReset = inReset;
  t.inClose = inClose;
  t.inErrorText = errorText;
  t.dsCreate = dsCreate;
  t.dsInitialize = dsInitialize;
  t.dsSetCooperativeLevel = dsSetCooperativeLevel;
  t.dsCreateBuffer = dsCreateBuffer;
  t.dsSetFormat = dsSetFormat;
  t.dsSetNotifications = setNotifications;
  t.dsPlayLooping = startLooping;
  t.dsStop = stop;
  t.dsLock = lock;
  t.dsUnlock = unlock;
  t.captureCreate = captureCreate;
  t.captureInitialize = captureInitialize;
  t.captureCreateBuffer = captureCreateBuffer;
  t.captureSetNotifications = setNotifications;
  t.captureStartLooping = startLooping;
  t.captureStop = stop;
  t.captureLock = lock;
  t.captureUnlock = unlock;
  t.release = release;
  soundDriver = &fakeTable;
}

void removeFakeDriver() {
  soundDriver = &hostSoundDriver;
  // Buffers live until here even when released earlier, so pointers from lastBuffer end with this
  // call.
  for (FakeBuffer* b : fake->buffers) delete b;
  fake->buffers.clear();
}

// The bytes are copied to played before the done flag is raised, as from then on the back end may
// refill or free them. The callback may queue more headers, so count, not the starting queue
// length, sets the limit.
void finishOutput(int count) {
  for (int i = 0; i < count && !fake->outQueue.empty(); i++) {
    WaveHeader* h = fake->outQueue.front();
    fake->outQueue.pop_front();
    fake->played.append(h->data, h->bufferLength);
    __atomic_or_fetch(&h->flags, headerDoneFlag, __ATOMIC_RELEASE);
    inDriverCallback = true;
    fake->callback(DriverMessage::outputDone);
    inDriverCallback = false;
  }
}

void recordInput(const std::string& bytes) {
  if (fake->inQueue.empty()) {
    fake->violation("recorded with no input buffer queued");
    return;
  }
  WaveHeader* h = fake->inQueue.front();
  fake->inQueue.pop_front();
  // Bytes beyond the header's bufferLength are dropped, not carried over to the next header: 5000
  // bytes for a buffer of 4096 record 4096.
  uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(bytes.size()), h->bufferLength);
  std::memcpy(h->data, bytes.data(), n);
  h->bytesRecorded = n;
  h->flags |= headerDoneFlag;
  inDriverCallback = true;
  fake->callback(DriverMessage::inputData);
  inDriverCallback = false;
}

// Both offsets share one event, so the event itself does not tell which half has passed.
void passHalf(FakeBuffer* buffer) { hostSoundDriver.setEvent(buffer->event); }

// Searches from the newest and does not skip released buffers, so an old one can be the answer
// after a stop.
FakeBuffer* lastBuffer(bool capture) {
  for (auto it = fake->buffers.rbegin(); it != fake->buffers.rend(); ++it)
    if ((*it)->capture == capture && !(*it)->primary) return *it;
  return nullptr;
}

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 400; i++) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One more look after the last sleep, in case the condition came true during it.
  return condition();
}

}  // namespace soundtest
