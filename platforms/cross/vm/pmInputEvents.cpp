// Input without the operating system: the key table, the special keys, the button and modifier
// words of both modes, the event ring and the key buffer. Everything runs on the interpreter
// thread (inside the message pump or an input primitive), so nothing here takes a lock.
#include "pmInputEvents.h"
#include <cstring>
#include "processes.h"

extern "C" {

// Identity below 128; above, each value of the ANSI code page (1252) to the image's character.
const uint8_t keyTranslationTable[256] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,
    16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,
    32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,
    48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,
    64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,
    80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,
    96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127,
    173, 176, 226, 196, 227, 201, 160, 224, 246, 228, 178, 220, 206, 179, 182, 183,
    184, 212, 213, 210, 211, 165, 208, 209, 247, 170, 185, 221, 207, 186, 189, 217,
    202, 193, 162, 163, 219, 180, 195, 164, 172, 169, 187, 199, 194, 197, 168, 248,
    161, 177, 198, 215, 171, 181, 166, 225, 252, 218, 188, 200, 222, 223, 240, 192,
    203, 231, 229, 204, 128, 129, 174, 130, 233, 131, 230, 232, 237, 234, 235, 236,
    245, 132, 241, 238, 239, 205, 133, 249, 175, 244, 242, 243, 134, 250, 251, 167,
    136, 135, 137, 139, 138, 140, 190, 141, 143, 142, 144, 145, 147, 146, 148, 149,
    253, 150, 152, 151, 153, 155, 154, 214, 191, 157, 156, 158, 159, 254, 255, 216,
};

}  // extern "C"

struct SpecialKey {
  int virtualKey;
  int keyValue;
};

// Navigation keys and return, read both ways.
static const SpecialKey specialKeys[] = {
    {33, 11},  // page up
    {34, 12},  // page down
    {35, 4},   // end
    {36, 1},   // home
    {37, 28},  // left
    {38, 30},  // up
    {39, 29},  // right
    {40, 31},  // down
    {45, 5},   // insert
    {46, 127}, // delete
    {13, 13},  // return
};

// The ring is empty when the indices are equal; both count modulo its size.
static int32_t eventRing[eventRingSize][eventRecordWords];
static int eventWriteIndex, eventReadIndex;

static int keyBuffer[keyBufferSize];
static int keyWriteIndex, keyReadIndex, keysDropped;

static void raiseUserInterrupt(void) {
  setInterruptPending(1);
  setInterruptCheckCounter(0);
}

static void storeRecord(const int32_t (&words)[eventRecordWords]) {
  std::memcpy(allocateEventRecord(), words, sizeof words);
}

extern "C" {

int buttonState;
int mousePositionX, mousePositionY;

int mapSpecialKey(int virtualKey) {
  for (const SpecialKey& k : specialKeys)
    if (k.virtualKey == virtualKey) return k.keyValue;
  return 0;
}

int specialKeyVirtualKey(int keyValue) {
  for (const SpecialKey& k : specialKeys)
    if (k.keyValue == keyValue) return k.virtualKey;
  return 0;
}

// "1ButtonMouse" wins when both are set.
MouseMode mouseModeOf(int oneButtonPreference, int threeButtonPreference) {
  if (oneButtonPreference) return MouseMode::oneButton;
  return threeButtonPreference ? MouseMode::threeButton : MouseMode::standard;
}

// ---- event mode ------------------------------------------------------------------------------------

// With the red button alone, alt (and not control) makes it blue and control (and not alt)
// yellow, so that a one-button mouse reaches all three.
int eventButtons(int flags, MouseMode mode) {
  int buttons = 0;
  if (mode == MouseMode::oneButton) {
    if (flags & (inputLeft | inputMiddle | inputRight)) buttons = redButton;
  } else {
    if (flags & inputLeft) buttons |= redButton;
    if (flags & inputMiddle) buttons |= mode == MouseMode::threeButton ? yellowButton : blueButton;
    if (flags & inputRight) buttons |= mode == MouseMode::threeButton ? blueButton : yellowButton;
  }
  if (buttons == redButton) {
    bool alt = flags & inputAlt, control = flags & inputControl;
    if (alt && !control) buttons = blueButton;
    else if (control && !alt) buttons = yellowButton;
  }
  return buttons;
}

int mouseEventModifiers(int flags) {
  return (flags & inputShift ? 1 : 0) | (flags & inputControl ? 2 : 0) | (flags & inputAlt ? 8 : 0);
}

// Alt with control is AltGr on most keyboards: the character it typed is all the image needs.
int keyEventModifiers(int flags) {
  if ((flags & inputAlt) && (flags & inputControl)) flags &= ~(inputAlt | inputControl);
  return mouseEventModifiers(flags);
}

int32_t* allocateEventRecord(void) {
  int32_t* record = eventRing[eventWriteIndex];
  eventWriteIndex = (eventWriteIndex + 1) % eventRingSize;
  if (eventWriteIndex == eventReadIndex) {
    vmPrintf("WARNING: event buffer overflow\n");
    eventReadIndex = (eventReadIndex + 1) % eventRingSize;
  }
  std::memset(record, 0, sizeof eventRing[0]);
  return record;
}

bool takeEventRecord(sqInt* eightWords) {
  if (eventReadIndex == eventWriteIndex) return false;
  for (int i = 0; i < eventRecordWords; i++) eightWords[i] = eventRing[eventReadIndex][i];
  eventReadIndex = (eventReadIndex + 1) % eventRingSize;
  return true;
}

int eventRingCount(void) { return (eventWriteIndex - eventReadIndex + eventRingSize) % eventRingSize; }

void recordMouse(sqInt time, int x, int y, int flags, MouseMode mode, sqInt windowIndex) {
  storeRecord({eventMouse, time, x, y, eventButtons(flags, mode), mouseEventModifiers(flags), 0, windowIndex});
}

void recordKey(KeyMessage kind, int code, bool repeated, sqInt time, int flags, sqInt windowIndex) {
  int keyValue = code, press = keyCharacter, special = 0;
  if (kind == KeyMessage::character) {
    if (code == 13) return;  // return arrives as the copy of its key down
  } else {
    // A held shift, control or alt repeats for as long as it is down: only the first counts.
    if (kind == KeyMessage::down && repeated && code >= 16 && code <= 18) return;
    special = mapSpecialKey(code);
    if (special) keyValue = special;
    press = kind == KeyMessage::down ? keyDown : keyUp;
  }
  int32_t record[eventRecordWords] = {eventKeyboard, time, translateKey(keyValue), press,
                                      keyEventModifiers(flags), keyValue, 0, windowIndex};
  storeRecord(record);
  // Navigation keys and return come as characters too.
  if (special && press == keyDown) {
    record[3] = keyCharacter;
    storeRecord(record);
  }
}

void recordWheel(sqInt time, int delta) {
  storeRecord({eventKeyboard, time, delta > 0 ? 30 : 31, keyCharacter, 2, 0, 0, 0});
}

void recordDrag(sqInt time, int kind, int x, int y, int flags, int fileCount, sqInt windowIndex) {
  storeRecord({eventDragDrop, time, kind, x, y, mouseEventModifiers(flags), fileCount, windowIndex});
}

// ---- polled mode -----------------------------------------------------------------------------------

// With the red button alone, control makes it yellow, else alt makes it blue. The modifier bits
// stay clear: the modifier update that always follows sets them.
int polledButtons(int flags, MouseMode mode) {
  int buttons = 0;
  if (flags & inputLeft) buttons |= redButton;
  if (flags & inputMiddle)
    buttons |= mode == MouseMode::oneButton ? redButton : mode == MouseMode::threeButton ? yellowButton : blueButton;
  if (flags & inputRight)
    buttons |= mode == MouseMode::oneButton ? redButton : mode == MouseMode::threeButton ? blueButton : yellowButton;
  if (buttons == redButton) {
    if (flags & inputControl) buttons = yellowButton;
    else if (flags & inputAlt) buttons = blueButton;
  }
  return buttons;
}

int polledModifiers(int flags) {
  bool alt = flags & inputAlt, control = flags & inputControl;
  int modifiers = flags & inputShift ? polledShift : 0;
  if (control && !alt) modifiers |= polledControl;
  if (alt && !control) modifiers |= polledCommand;
  if (alt && control) modifiers |= polledOption;
  return modifiers;
}

void enqueueKey(int entry) {
  keyBuffer[keyWriteIndex] = entry;
  keyWriteIndex = (keyWriteIndex + 1) % keyBufferSize;
  if (keyWriteIndex == keyReadIndex) {
    keyReadIndex = (keyReadIndex + 1) % keyBufferSize;
    keysDropped++;
  }
}

int peekKeyFromBuffer(void) { return keyReadIndex == keyWriteIndex ? -1 : keyBuffer[keyReadIndex]; }

int nextKeyFromBuffer(void) {
  int entry = peekKeyFromBuffer();
  if (entry < 0) return -1;
  keyReadIndex = (keyReadIndex + 1) % keyBufferSize;
  buttonState = (buttonState & polledButtonBits) | ((entry >> 5) & 0xF8);
  return entry;
}

int droppedKeyCount(void) { return keysDropped; }

// Control-break raises the user interrupt; navigation keys go to the buffer with the modifiers.
bool polledKeyDown(int virtualKey) {
  if (virtualKey == 3) {
    raiseUserInterrupt();
    return true;
  }
  int keyValue = mapSpecialKey(virtualKey);
  if (!keyValue) return false;
  enqueueKey(keyValue | (buttonState >> 3) << 8);
  return true;
}

// The interrupt key (command-period at start) raises the user interrupt instead of being typed.
void polledCharacter(int character) {
  if (character == 13) return;  // its key down has buffered it already
  int entry = translateKey(character) | (buttonState >> 3) << 8;
  if (entry == interruptKeySetting()) raiseUserInterrupt();
  else enqueueKey(entry);
}

void resetInputState(void) {
  eventWriteIndex = eventReadIndex = 0;
  keyWriteIndex = keyReadIndex = keysDropped = 0;
  buttonState = mousePositionX = mousePositionY = 0;
}

}  // extern "C"
