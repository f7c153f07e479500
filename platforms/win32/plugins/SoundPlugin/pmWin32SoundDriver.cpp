/*
 * Supplies the sound back ends with one table of Windows calls: process services, waveOut and
 * waveIn, and DirectSound playback and capture. Devices and objects cross it as untyped pointers,
 * and the sound calls mostly return the system's own result codes. A wave header is prepared,
 * queued, reported through waveProc when the device has finished with it, and unprepared before
 * its memory goes. A DirectSound object is created, then initialised, then asked for a buffer,
 * whose notification positions set an event; each object ends with release.
 */
#include "pmWin32SoundDriver.h"

#include <cstddef>

#include "pmWin32.h"
#include <mmsystem.h>
#include <dsound.h>

namespace sound {

// The back ends hand the driver their own header records.
static_assert(sizeof(WaveHeader) == sizeof(WAVEHDR), "header size");
// hdr reinterprets a WaveHeader in place as a WAVEHDR, so a field at another offset would have the
// system read or write the wrong member. These checks turn that into a build error.
static_assert(offsetof(WaveHeader, data) == offsetof(WAVEHDR, lpData), "header data");
static_assert(offsetof(WaveHeader, bufferLength) == offsetof(WAVEHDR, dwBufferLength), "header length");
static_assert(offsetof(WaveHeader, bytesRecorded) == offsetof(WAVEHDR, dwBytesRecorded), "header recorded");
static_assert(offsetof(WaveHeader, user) == offsetof(WAVEHDR, dwUser), "header user word");
static_assert(offsetof(WaveHeader, flags) == offsetof(WAVEHDR, dwFlags), "header flags");
static_assert(headerDoneFlag == WHDR_DONE && headerPreparedFlag == WHDR_PREPARED, "header flag bits");

namespace {

// ---- process services ----
void* allocateZeroed(uint32_t bytes) { return reinterpret_cast<void*>(GlobalAlloc(GPTR, bytes)); }
// GPTR memory is fixed, so its address serves as the handle that GlobalFree expects.
void freeBlock(void* block) { GlobalFree(reinterpret_cast<HGLOBAL>(block)); }
int32_t milliseconds() { return proxyMillisecondTime(); }
int32_t signalSemaphore(int32_t index) { return signalSemaphoreFromThread(index); }
void log(const char* text) { vmPrintf("%s\n", text); }
void logLastError(const char* text) { printLastError(text); }

// Created unowned. The thread that holds it may lock it again, and must then unlock it as many
// times.
void* createMutex() { return CreateMutexA(nullptr, FALSE, nullptr); }
void lockMutex(void* m) { WaitForSingleObject(m, INFINITE); }
void unlockMutex(void* m) { ReleaseMutex(m); }
// Auto-reset: a successful waitEvent clears it, and a set with nobody waiting is kept for the next
// wait.
void* createEvent() { return CreateEventA(nullptr, FALSE, FALSE, nullptr); }
void setEvent(void* e) { SetEvent(e); }
void resetEvent(void* e) { ResetEvent(e); }
// False covers both a timeout and a failed wait; with ms at 0 it only looks at the state.
bool waitEvent(void* e, uint32_t ms) { return WaitForSingleObject(e, ms) == WAIT_OBJECT_0; }

DWORD WINAPI threadEntry(LPVOID body) {
  // The thread's argument is the function pointer itself, so nothing has to be allocated or freed
  // for the start.
  reinterpret_cast<void (*)(void)>(body)();
  return 0;
}
void* startThread(void (*body)(void)) {
  // The thread runs at once. The caller owns the returned handle, null on failure, and gives it
  // back through closeHandle.
  return CreateThread(nullptr, 0, threadEntry, reinterpret_cast<LPVOID>(body), 0, nullptr);
}
bool raiseThreadPriority(void* t) { return SetThreadPriority(t, THREAD_PRIORITY_HIGHEST) != 0; }
// A thread's handle becomes signalled when the thread ends, so this waits up to ms for that.
bool threadEnded(void* t, uint32_t ms) { return WaitForSingleObject(t, ms) == WAIT_OBJECT_0; }
void closeHandle(void* h) { CloseHandle(h); }

// ---- waveOut / waveIn ----
WAVEFORMATEX formatOf(const WaveFormat* f) {
  // The derived fields are copied, not calculated, so the caller has to keep them consistent:
  // 44100 Hz in 16-bit stereo needs a blockAlign of 4 and 176400 bytes per second.
  WAVEFORMATEX w{};
  w.wFormatTag = f->formatTag;
  w.nChannels = f->channels;
  w.nSamplesPerSec = f->samplesPerSecond;
  w.nAvgBytesPerSec = f->averageBytesPerSecond;
  w.nBlockAlign = f->blockAlign;
  w.wBitsPerSample = f->bitsPerSample;
  w.cbSize = 0;
  return w;
}

// The driver's callback on its own thread; the back end's callback rides in the instance word.
void CALLBACK waveProc(HANDLE, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
  auto callback = reinterpret_cast<DriverCallback>(instance);
  // Opening and closing a device send messages too; they arrive as other, so the back end's
  // callback must expect calls that finish no buffer.
  callback(message == WOM_DONE ? DriverMessage::outputDone
                               : message == WIM_DATA ? DriverMessage::inputData : DriverMessage::other);
}

WAVEHDR* hdr(WaveHeader* h) { return reinterpret_cast<WAVEHDR*>(h); }

uint32_t outDeviceCount() { return waveOutGetNumDevs(); }
uint32_t outDeviceFormats(uint32_t id, uint32_t* formats) {
  WAVEOUTCAPSA caps{};
  // When the query fails the formats read as 0, so a caller that ignores the result sees a device
  // that supports nothing.
  MMRESULT r = waveOutGetDevCapsA(id, &caps, sizeof caps);
  *formats = r == MMSYSERR_NOERROR ? caps.dwFormats : 0;
  return r;
}
uint32_t outOpen(void** device, uint32_t id, const WaveFormat* f, DriverCallback callback) {
  WAVEFORMATEX w = formatOf(f);
  HWAVEOUT h = nullptr;
  // waveProc is registered as the system's callback and the back end's own function as its
  // instance word, which waveProc turns back into a call.
  MMRESULT r = waveOutOpen(&h, id, &w, reinterpret_cast<DWORD_PTR>(waveProc), reinterpret_cast<DWORD_PTR>(callback),
                           CALLBACK_FUNCTION);
  *device = r == MMSYSERR_NOERROR ? h : nullptr;
  return r;
}
uint32_t outPrepare(void* d, WaveHeader* h) { return waveOutPrepareHeader(static_cast<HWAVEOUT>(d), hdr(h), sizeof(WAVEHDR)); }
// Refused while the header is still queued, so wait for its done flag or call outReset first.
uint32_t outUnprepare(void* d, WaveHeader* h) { return waveOutUnprepareHeader(static_cast<HWAVEOUT>(d), hdr(h), sizeof(WAVEHDR)); }
uint32_t outWrite(void* d, WaveHeader* h) { return waveOutWrite(static_cast<HWAVEOUT>(d), hdr(h), sizeof(WAVEHDR)); }
// Stops playback and hands the queued headers back as done. outClose fails while headers are still
// queued, so this goes before it.
uint32_t outReset(void* d) { return waveOutReset(static_cast<HWAVEOUT>(d)); }
uint32_t outClose(void* d) { return waveOutClose(static_cast<HWAVEOUT>(d)); }
void outErrorText(uint32_t code, char* text, uint32_t size) {
  if (waveOutGetErrorTextA(code, text, size) != MMSYSERR_NOERROR && size > 0) text[0] = 0;
}
uint32_t outGetVolume(uint32_t id, uint32_t* volume) {
  DWORD v = 0;
  // The volume functions take a device number in place of an open handle, hence the casts. The low
  // 16 bits are the left channel and the high 16 the right: 0xFFFF0000 is silence on the left and
  // full volume on the right.
  MMRESULT r = waveOutGetVolume(reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(id)), &v);
  *volume = v;
  return r;
}
uint32_t outSetVolume(uint32_t id, uint32_t volume) {
  return waveOutSetVolume(reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(id)), volume);
}

uint32_t inDeviceCount() { return waveInGetNumDevs(); }
uint32_t inDeviceFormats(uint32_t id, uint32_t* formats) {
  WAVEINCAPSA caps{};
  MMRESULT r = waveInGetDevCapsA(id, &caps, sizeof caps);
  *formats = r == MMSYSERR_NOERROR ? caps.dwFormats : 0;
  return r;
}
uint32_t inOpen(void** device, uint32_t id, const WaveFormat* f, DriverCallback callback) {
  WAVEFORMATEX w = formatOf(f);
  HWAVEIN h = nullptr;
  MMRESULT r = waveInOpen(&h, id, &w, reinterpret_cast<DWORD_PTR>(waveProc), reinterpret_cast<DWORD_PTR>(callback),
                          CALLBACK_FUNCTION);
  *device = r == MMSYSERR_NOERROR ? h : nullptr;
  return r;
}
uint32_t inPrepare(void* d, WaveHeader* h) { return waveInPrepareHeader(static_cast<HWAVEIN>(d), hdr(h), sizeof(WAVEHDR)); }
uint32_t inUnprepare(void* d, WaveHeader* h) { return waveInUnprepareHeader(static_cast<HWAVEIN>(d), hdr(h), sizeof(WAVEHDR)); }
// Queues an empty, prepared header; headers fill in the order they were added, once inStart has
// run.
uint32_t inAddBuffer(void* d, WaveHeader* h) { return waveInAddBuffer(static_cast<HWAVEIN>(d), hdr(h), sizeof(WAVEHDR)); }
uint32_t inStart(void* d) { return waveInStart(static_cast<HWAVEIN>(d)); }
// Returns the waiting headers as done, each with bytesRecorded telling how much of it was filled,
// and so clears the way for inClose.
uint32_t inReset(void* d) { return waveInReset(static_cast<HWAVEIN>(d)); }
uint32_t inClose(void* d) { return waveInClose(static_cast<HWAVEIN>(d)); }
void inErrorText(uint32_t code, char* text, uint32_t size) {
  if (waveInGetErrorTextA(code, text, size) != MMSYSERR_NOERROR && size > 0) text[0] = 0;
}

// ---- DirectSound ----
// COM on the interpreter thread, the only thread that makes or releases the objects.
void comReady() {
  // A plain flag without a lock is enough because of the one-thread rule above. It is set whatever
  // CoInitialize answers, so there is no second attempt.
  static bool initialised = false;
  if (!initialised) CoInitialize(nullptr);
  initialised = true;
}

// Five members of four bytes each: size, flags, buffer bytes, a reserved word and the format
// pointer, which is thus counted as four bytes.
constexpr DWORD descriptionSize = 20;  // the first, shortest form of both buffer descriptions

int32_t dsCreate(void** ds) {
  comReady();
  *ds = nullptr;
  // An object made through CoCreateInstance is not ready yet: dsInitialize has to succeed before
  // its other methods are used.
  return CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound, ds);
}
// Null selects the default playback device.
int32_t dsInitialize(void* ds) { return static_cast<IDirectSound*>(ds)->Initialize(nullptr); }
// The main window may not exist yet (an image that never showed it): the desktop stands in.
int32_t dsSetCooperativeLevel(void* ds, uint32_t level) {
  return static_cast<IDirectSound*>(ds)->SetCooperativeLevel(stWindow ? stWindow : GetDesktopWindow(), level);
}
int32_t dsCreateBuffer(void* ds, const SoundBufferDescription* d, void** buffer) {
  WAVEFORMATEX w{};
  // DirectSound wants no format in the description of a primary buffer, so a null format is passed
  // on as null; dsSetFormat sets it afterwards.
  if (d->format != nullptr) w = formatOf(d->format);
  DSBUFFERDESC desc{};
  desc.dwSize = descriptionSize;
  desc.dwFlags = d->flags;
  desc.dwBufferBytes = d->bytes;
  desc.lpwfxFormat = d->format != nullptr ? &w : nullptr;
  LPDIRECTSOUNDBUFFER b = nullptr;
  HRESULT r = static_cast<IDirectSound*>(ds)->CreateSoundBuffer(&desc, &b, nullptr);
  *buffer = SUCCEEDED(r) ? b : nullptr;
  return r;
}
int32_t dsSetFormat(void* buffer, const WaveFormat* f) {
  WAVEFORMATEX w = formatOf(f);
  // DirectSound allows this on the primary buffer only.
  return static_cast<IDirectSoundBuffer*>(buffer)->SetFormat(&w);
}
// Serves playback and capture alike, since both kinds of buffer offer IDirectSoundNotify.
// DirectSound accepts positions only while the buffer is stopped, so this belongs before the
// looping start.
int32_t setNotifications(IUnknown* buffer, const uint32_t* offsets, int count, void* event) {
  IDirectSoundNotify* notify = nullptr;
  HRESULT r = buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify));
  if (FAILED(r)) return r;
  DSBPOSITIONNOTIFY positions[2];
  // The array has room for two positions; further offsets are dropped without an error.
  if (count > 2) count = 2;
  // Both positions set the same event, so the woken thread has to find out for itself which one
  // was reached.
  for (int i = 0; i < count; i++) positions[i] = DSBPOSITIONNOTIFY{offsets[i], static_cast<HANDLE>(event)};
  r = notify->SetNotificationPositions(static_cast<DWORD>(count), positions);
  // Drops only the reference that QueryInterface added; the positions stay with the buffer.
  notify->Release();
  return r;
}
int32_t dsSetNotifications(void* buffer, const uint32_t* offsets, int count, void* event) {
  return setNotifications(static_cast<IDirectSoundBuffer*>(buffer), offsets, count, event);
}
int32_t dsPlayLooping(void* buffer) { return static_cast<IDirectSoundBuffer*>(buffer)->Play(0, 0, DSBPLAY_LOOPING); }
int32_t dsStop(void* buffer) { return static_cast<IDirectSoundBuffer*>(buffer)->Stop(); }
int32_t dsLock(void* buffer, uint32_t offset, uint32_t bytes, void** a, uint32_t* an, void** b, uint32_t* bn) {
  // The buffer is circular, so a range past its end comes back in two parts: in a buffer of 8192
  // bytes, 4096 from offset 6144 give 2048 at a and 2048 at b, which is the buffer's start.
  // Without a wrap, b is null and its length 0.
  DWORD n1 = 0, n2 = 0;
  *a = *b = nullptr;
  HRESULT r = static_cast<IDirectSoundBuffer*>(buffer)->Lock(offset, bytes, a, &n1, b, &n2, 0);
  *an = n1;
  *bn = n2;
  return r;
}
int32_t dsUnlock(void* buffer, void* a, uint32_t an, void* b, uint32_t bn) {
  // Takes the two pointers dsLock gave, with the number of bytes actually written to each part.
  return static_cast<IDirectSoundBuffer*>(buffer)->Unlock(a, an, b, bn);
}

int32_t captureCreate(void** capture) {
  comReady();
  *capture = nullptr;
  return CoCreateInstance(CLSID_DirectSoundCapture, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSoundCapture, capture);
}
int32_t captureInitialize(void* c) { return static_cast<IDirectSoundCapture*>(c)->Initialize(nullptr); }
int32_t captureCreateBuffer(void* c, const SoundBufferDescription* d, void** buffer) {
  // Unlike dsCreateBuffer this reads the format unconditionally, so d->format must not be null.
  WAVEFORMATEX w = formatOf(d->format);
  DSCBUFFERDESC desc{};
  desc.dwSize = descriptionSize;
  desc.dwFlags = d->flags;
  desc.dwBufferBytes = d->bytes;
  desc.lpwfxFormat = &w;
  LPDIRECTSOUNDCAPTUREBUFFER b = nullptr;
  HRESULT r = static_cast<IDirectSoundCapture*>(c)->CreateCaptureBuffer(&desc, &b, nullptr);
  *buffer = SUCCEEDED(r) ? b : nullptr;
  return r;
}
int32_t captureSetNotifications(void* buffer, const uint32_t* offsets, int count, void* event) {
  return setNotifications(static_cast<IDirectSoundCaptureBuffer*>(buffer), offsets, count, event);
}
// Recording wraps round the buffer until captureStop, so data not read in time is overwritten.
int32_t captureStartLooping(void* buffer) { return static_cast<IDirectSoundCaptureBuffer*>(buffer)->Start(DSCBSTART_LOOPING); }
int32_t captureStop(void* buffer) { return static_cast<IDirectSoundCaptureBuffer*>(buffer)->Stop(); }
int32_t captureLock(void* buffer, uint32_t offset, uint32_t bytes, void** a, uint32_t* an, void** b, uint32_t* bn) {
  DWORD n1 = 0, n2 = 0;
  *a = *b = nullptr;
  // Splits a range that wraps just as dsLock does, here for reading what was recorded.
  HRESULT r = static_cast<IDirectSoundCaptureBuffer*>(buffer)->Lock(offset, bytes, a, &n1, b, &n2, 0);
  *an = n1;
  *bn = n2;
  return r;
}
int32_t captureUnlock(void* buffer, void* a, uint32_t an, void* b, uint32_t bn) {
  return static_cast<IDirectSoundCaptureBuffer*>(buffer)->Unlock(a, an, b, bn);
}

// Works for any of the COM pointers handed out above, because each interface begins with
// IUnknown's methods.
void release(void* object) { static_cast<IUnknown*>(object)->Release(); }

}  // namespace

// Filled by position, and many neighbours share a type: swapping outPrepare and outUnprepare would
// still compile. fUseDirectSound goes in by address, so the back ends see its current value.
const SoundDriver hostSoundDriver = {
  allocateZeroed, freeBlock, milliseconds, signalSemaphore, &fUseDirectSound, log, logLastError,
  createMutex, lockMutex, unlockMutex, createEvent, setEvent, resetEvent, waitEvent,
  startThread, raiseThreadPriority, threadEnded, closeHandle,
  outDeviceCount, outDeviceFormats, outOpen, outPrepare, outUnprepare, outWrite, outReset, outClose, outErrorText,
  outGetVolume, outSetVolume,
  inDeviceCount, inDeviceFormats, inOpen, inPrepare, inUnprepare, inAddBuffer, inStart, inReset, inClose, inErrorText,
  dsCreate, dsInitialize, dsSetCooperativeLevel, dsCreateBuffer, dsSetFormat, dsSetNotifications, dsPlayLooping, dsStop,
  dsLock, dsUnlock,
  captureCreate, captureInitialize, captureCreateBuffer, captureSetNotifications, captureStartLooping, captureStop,
  captureLock, captureUnlock,
  release,
};

}  // namespace sound
