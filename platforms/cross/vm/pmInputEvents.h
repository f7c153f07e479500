// Keyboard and mouse input as the image receives it, without the operating system: the key table
// and the special keys, the button and modifier words of both input modes, the event ring of
// event mode and the key buffer of polled mode. The Windows host reads its messages into these
// (pmWin32Events.cpp); the native tests check them directly.
#pragma once
#include <cstdint>
#include "host.h"

// What a mouse or key message says of the buttons and modifier keys, in one word.
enum InputFlag : int {
  inputLeft = 1,
  inputRight = 2,
  inputMiddle = 4,
  inputShift = 8,
  inputControl = 16,
  inputAlt = 32,
};

// Which mouse button plays which part: the "1ButtonMouse" and "3ButtonMouse" preferences.
enum class MouseMode { standard, oneButton, threeButton };

// Buttons as the image names them.
enum MouseButton : int { blueButton = 1, yellowButton = 2, redButton = 4 };

enum EventType : int { eventNone = 0, eventMouse = 1, eventKeyboard = 2, eventDragDrop = 3, eventHostWindow = 5 };
enum KeyPress : int { keyCharacter = 0, keyDown = 1, keyUp = 2 };
enum class KeyMessage { down, up, character };

constexpr int eventRecordWords = 8;
constexpr int eventRingSize = 1024;  // holds at most 1,023 records
constexpr int keyBufferSize = 64;    // holds at most 63 entries

// The polled-mode button word: bits 0-2 buttons, bits 3-7 the modifiers (8 shift, 16 control,
// 32 option = alt and control, 64 command = alt alone).
constexpr int polledButtonBits = 7;
constexpr int polledShift = 8, polledControl = 16, polledOption = 32, polledCommand = 64;

extern "C" {

// Key value (an ANSI code-page character or a special key) -> the image's character code.
extern const uint8_t keyTranslationTable[256];
inline int translateKey(int keyValue) { return keyTranslationTable[keyValue & 255]; }

// Virtual key -> key value of a navigation key (0: none), and back (0: none).
int mapSpecialKey(int virtualKey);
int specialKeyVirtualKey(int keyValue);

MouseMode mouseModeOf(int oneButtonPreference, int threeButtonPreference);

// ---- event mode ------------------------------------------------------------------------------------
int eventButtons(int flags, MouseMode mode);
int mouseEventModifiers(int flags);  // 1 shift, 2 control, 8 alt
int keyEventModifiers(int flags);    // the same, except that AltGr (alt with control) reports neither

// The next record to fill (eight words, zeroed); the oldest is dropped, with a warning, when the
// ring is full.
int32_t* allocateEventRecord(void);
// Copies the oldest record into eightWords and removes it; false (buffer untouched) when none.
bool takeEventRecord(sqInt* eightWords);
int eventRingCount(void);

void recordMouse(sqInt time, int x, int y, int flags, MouseMode mode, sqInt windowIndex);
void recordKey(KeyMessage kind, int code, bool repeated, sqInt time, int flags, sqInt windowIndex);
// Control-up (away from the user) or control-down as a character.
void recordWheel(sqInt time, int delta);
void recordDrag(sqInt time, int kind, int x, int y, int flags, int fileCount, sqInt windowIndex);

// ---- polled mode -----------------------------------------------------------------------------------
extern int buttonState;
extern int mousePositionX, mousePositionY;  // client coordinates, 16 bits each

int polledButtons(int flags, MouseMode mode);
int polledModifiers(int flags);
void enqueueKey(int entry);
// The oldest entry (-1: none); taking it restores the modifiers it was typed with.
int nextKeyFromBuffer(void);
int peekKeyFromBuffer(void);
int droppedKeyCount(void);
// A key down or character of polled mode; the key down answers whether it was consumed.
bool polledKeyDown(int virtualKey);
void polledCharacter(int character);

// Empties the ring and the key buffer and forgets the polled state (tests, and nothing else).
void resetInputState(void);

}  // extern "C"
