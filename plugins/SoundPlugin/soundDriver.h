// The operating-system calls beneath "SoundPlugin": the two back ends (waveOut/waveIn and
// DirectSound) are portable code that reaches the sound devices, the clock, threads and events
// only through this one table. The Windows layer fills it with the multimedia and DirectSound
// calls (platforms/win32/plugins/SoundPlugin); the headless twin fills it with real threads and
// events and no device at all; the tests put a driver of their own in place through soundDriver.
//
// Results follow the calls they stand for: the multimedia ones answer 0 for success and an error
// code otherwise, the DirectSound ones answer a status that is negative on failure.
#pragma once
#include <cstdint>

namespace sound {

// The device format record both back ends share (PCM only).
struct WaveFormat {
  uint16_t formatTag;  // 1: PCM
  uint16_t channels;
  uint32_t samplesPerSecond;
  uint32_t averageBytesPerSecond;
  uint16_t blockAlign;  // bytes per frame
  uint16_t bitsPerSample;
};
constexpr uint16_t pcmFormatTag = 1;

// A multimedia buffer header, laid out as the driver's own (the Windows layer checks that it is),
// so the driver reads and writes these very records; the driver sets its flags on its own thread.
struct WaveHeader {
  char* data;
  uint32_t bufferLength;
  uint32_t bytesRecorded;
  uintptr_t user;
  uint32_t flags;
  uint32_t loops;
  WaveHeader* next;
  uintptr_t reserved;
};
static_assert(sizeof(void*) != 4 || sizeof(WaveHeader) == 32, "the driver's 32-byte header");
constexpr uint32_t headerDoneFlag = 0x1;
constexpr uint32_t headerPreparedFlag = 0x2;

constexpr uint32_t waveMapper = 0xFFFFFFFFu;
constexpr uint32_t waitForever = 0xFFFFFFFFu;

// What the driver's callback reports, on the driver's thread.
enum class DriverMessage : int { outputDone, inputData, other };
using DriverCallback = void (*)(DriverMessage message);

// A DirectSound buffer description: flags, bytes, and the format (null: none).
struct SoundBufferDescription {
  uint32_t flags;
  uint32_t bytes;
  const WaveFormat* format;
};
constexpr uint32_t primaryBufferFlag = 0x1;
constexpr uint32_t outputBufferFlags = 0x18108;  // position 2, global focus, notification, software
constexpr uint32_t waveMappedCaptureFlag = 0x80000000u;
constexpr uint32_t priorityCooperativeLevel = 2;

struct SoundDriver {
  // ---- process services ----
  void* (*allocateZeroed)(uint32_t bytes);  // null on failure
  void (*freeBlock)(void* block);
  int32_t (*milliseconds)(void);            // the machine's millisecond clock
  int32_t (*signalSemaphore)(int32_t index);  // from any thread
  int* useDirectSound;                      // the host's preference, cleared when DirectSound fails
  void (*log)(const char* text);            // one line, through the machine's printf
  void (*logLastError)(const char* text);   // the text and the system's last error

  // ---- mutexes, auto-reset events, threads (handles are never null) ----
  void* (*createMutex)(void);
  void (*lockMutex)(void* mutex);
  void (*unlockMutex)(void* mutex);
  void* (*createEvent)(void);  // unsignalled
  void (*setEvent)(void* event);
  void (*resetEvent)(void* event);
  bool (*waitEvent)(void* event, uint32_t milliseconds);  // true when it was signalled
  void* (*startThread)(void (*body)(void));
  bool (*raiseThreadPriority)(void* thread);  // to the highest
  bool (*threadEnded)(void* thread, uint32_t milliseconds);  // waits at most that long
  void (*closeHandle)(void* handle);  // a mutex, an event, or a thread (ended or not)

  // ---- waveOut ----
  uint32_t (*outDeviceCount)(void);
  uint32_t (*outDeviceFormats)(uint32_t device, uint32_t* formats);  // the capabilities' format bits
  uint32_t (*outOpen)(void** device, uint32_t id, const WaveFormat* format, DriverCallback callback);
  uint32_t (*outPrepare)(void* device, WaveHeader* header);
  uint32_t (*outUnprepare)(void* device, WaveHeader* header);
  uint32_t (*outWrite)(void* device, WaveHeader* header);
  uint32_t (*outReset)(void* device);
  uint32_t (*outClose)(void* device);
  void (*outErrorText)(uint32_t code, char* text, uint32_t size);
  uint32_t (*outGetVolume)(uint32_t id, uint32_t* volume);
  uint32_t (*outSetVolume)(uint32_t id, uint32_t volume);

  // ---- waveIn ----
  uint32_t (*inDeviceCount)(void);
  uint32_t (*inDeviceFormats)(uint32_t device, uint32_t* formats);
  uint32_t (*inOpen)(void** device, uint32_t id, const WaveFormat* format, DriverCallback callback);
  uint32_t (*inPrepare)(void* device, WaveHeader* header);
  uint32_t (*inUnprepare)(void* device, WaveHeader* header);
  uint32_t (*inAddBuffer)(void* device, WaveHeader* header);
  uint32_t (*inStart)(void* device);
  uint32_t (*inReset)(void* device);
  uint32_t (*inClose)(void* device);
  void (*inErrorText)(uint32_t code, char* text, uint32_t size);

  // ---- DirectSound output ----
  int32_t (*dsCreate)(void** directSound);  // the COM object, not yet initialised
  int32_t (*dsInitialize)(void* directSound);  // the default device
  int32_t (*dsSetCooperativeLevel)(void* directSound, uint32_t level);  // on the main window
  int32_t (*dsCreateBuffer)(void* directSound, const SoundBufferDescription* description, void** buffer);
  int32_t (*dsSetFormat)(void* buffer, const WaveFormat* format);
  // Asks the buffer for its notify interface, sets the positions (each with event) and lets it go.
  int32_t (*dsSetNotifications)(void* buffer, const uint32_t* offsets, int count, void* event);
  int32_t (*dsPlayLooping)(void* buffer);
  int32_t (*dsStop)(void* buffer);
  int32_t (*dsLock)(void* buffer, uint32_t offset, uint32_t bytes, void** first, uint32_t* firstBytes,
                    void** second, uint32_t* secondBytes);
  int32_t (*dsUnlock)(void* buffer, void* first, uint32_t firstBytes, void* second, uint32_t secondBytes);

  // ---- DirectSoundCapture ----
  int32_t (*captureCreate)(void** capture);
  int32_t (*captureInitialize)(void* capture);
  int32_t (*captureCreateBuffer)(void* capture, const SoundBufferDescription* description, void** buffer);
  int32_t (*captureSetNotifications)(void* buffer, const uint32_t* offsets, int count, void* event);
  int32_t (*captureStartLooping)(void* buffer);
  int32_t (*captureStop)(void* buffer);
  int32_t (*captureLock)(void* buffer, uint32_t offset, uint32_t bytes, void** first, uint32_t* firstBytes,
                         void** second, uint32_t* secondBytes);
  int32_t (*captureUnlock)(void* buffer, void* first, uint32_t firstBytes, void* second, uint32_t secondBytes);

  void (*release)(void* object);  // any of the COM objects above
};

// The host's table, and the one the back ends use (the host's unless a test puts its own).
extern const SoundDriver hostSoundDriver;
extern const SoundDriver* soundDriver;

}  // namespace sound
