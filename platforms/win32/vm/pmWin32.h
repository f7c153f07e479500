// The Windows host's own shared state and functions: what its files (start-up, options, heap, log,
// preferences, window, timer, image files) and its tests need of one another. What the core needs
// of a host is in vm/host.h; the core never includes this file.
#pragma once
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <cstdarg>
#include <cstdio>
#include <string>
#include "host.h"

// Every name buffer of the host: 260 bytes of UTF-8 (or units of UTF-16) and a terminator.
constexpr int hostNameBytes = MAX_PATH;

extern "C" {

// ---- start-up and paths (pmWin32Main.cpp, pmWin32Window.cpp) -----------------------------------
extern HINSTANCE hInstance;
extern int fWindows95;
extern char vmPath[hostNameBytes + 1];         // the executable, UTF-8
extern char vmDirectory[hostNameBytes + 1];    // ends in '\'
extern char imageDirectory[hostNameBytes + 1]; // ends in '\'
extern int fNormalExit;
extern int fImageLoaded;   // a Smalltalk stack exists only once the image is read
extern int fStackPrinted;  // the core printed it before its fatal exit

int vmMain(void);
void resolveImagePaths(void);
[[noreturn]] void startupFailure(int failureCase);
void vmExitHandler(void);

// ---- the command line (pmWin32Options.cpp) -----------------------------------------------------
enum OptionKind : int { optionEnd = 0, optionFlag = 1, optionString = 2, optionSigned = 3, optionUnsigned = 4 };
struct OptionRow {
  int kind;
  void* variable;
  const char* name;
};
extern const OptionRow optionTable[];
constexpr int maxArguments = 1024;

extern int fHeadless;
extern char* logFileName;       // "" when there is no log
extern char* serviceName;
extern usqInt memoryMegabytes;
extern sqInt browserWindow;
extern int fService95;
extern int fBroadcast95;
extern const char usageText[];

bool parseCommandLine(char* commandLine);
// Whether a word of the command line asks for "-headless" (read from a copy where the parse failed).
bool commandLineAsksHeadless(char* commandLine);
char* parseVMOptions(char* rest);
char* parseImageArguments(char* rest);
char* nextArgumentToken(char* text, char** wordStart);
char* parseUnsignedDecimal(char* text, usqInt* value);
char* parseSignedDecimal(char* text, sqInt* value);
const char* vmArgumentAt(int index);
const char* imageArgumentAt(int index);
int vmArgumentCount(void);
int imageArgumentCount(void);
// Forget every argument and option value (a test parses many command lines in one process).
void resetCommandLine(void);
// "-log:" named relative to the directory of the start, before the image's directory becomes current.
void makeLogFileNameAbsolute(void);

// ---- image files and finding the image (pmWin32ImageFile.cpp, pmWin32FileNames.cpp) --------------
int isImageFileName(const char* name);
usqInt imageSizeOfFile(const char* name);
usqInt imageSizeOfHandle(HANDLE file);
// The version word of a file that is no image of this machine (-1 when it has none to read).
int64_t foreignImageVersionOfFile(const char* name);
int findSingleImageFile(void);
int askForImageFile(void);
// UTF-8 (NUL-terminated) to UTF-16 in wide[hostNameBytes + 1]; false when the name needs more.
bool utf8ToWidePath(const char* name, wchar_t* wide);
// UTF-8 (counted) to UTF-16; false when more than hostNameBytes units or a NUL among the bytes.
bool countedUtf8ToWidePath(const char* name, int count, wchar_t* wide);
// UTF-16 to UTF-8 into buffer[size]; false (and "") when it does not fit.
bool wideToUtf8(const wchar_t* wide, char* buffer, int size);
int hasCaseSensitiveDuplicate(const wchar_t* path);

// ---- heap (pmWin32Alloc.cpp) ---------------------------------------------------------------------
usqInt reservedHeapBytes(void);
usqInt committedHeapBytes(void);

// ---- the log and message boxes (pmWin32Log.cpp) ------------------------------------------------
int vmFprintf(FILE* stream, const char* format, ...);
int messageBoxPrintf(UINT style, const char* caption, const char* format, ...);
[[noreturn]] void fatalMessageBox(const char* format, ...);
// From any thread; the window's thread appends what has gathered at its next message pump.
void appendToConsole(const char* text);
void appendPendingConsoleText(void);  // the window procedure's, for consoleTextMessage
// While file is set, what goes to the standard output goes there instead (null: back to stdout).
void redirectStandardOutput(FILE* file);

// ---- preferences (pmWin32Prefs.cpp) --------------------------------------------------------------
extern char iniFileName[hostNameBytes + 1];
extern char windowTitle[hostNameBytes + 1];
extern int fDeferUpdate, fShowConsole, fDynamicConsole, fReduceCPUUsage, fReduceCPUInBackground;
extern int f1ButtonMouse, f3ButtonMouse, fPriorityBoost, fUseDirectSound, fUseOpenGL;
extern int fCaseSensitiveFileMode, fEnableAltF4Quit, fEnableF2Menu, fShowAllocations;
struct IntegerPreference {
  const char* key;
  int* variable;
  int command;  // its preferences menu command; 0: never written
};
extern const IntegerPreference integerPreferences[];  // ended by a row without a key
void loadPreferences(void);
// A string of section "Global" into buffer[size] (UTF-8), the default when the key is missing.
void preferenceString(const char* key, const char* defaultValue, char* buffer, int size);
// The value of key in section as UTF-8 into buffer[size]; false (buffer untouched) when the key is
// missing or the value does not fit.
bool preferenceSectionString(const char* section, const char* key, char* buffer, int size);
int preferenceInt(const char* key, int defaultValue);
void writePreferenceInt(const char* key, int value);  // "1" or "0" in section "Global"

// ---- the preferences menu (pmWin32PrefsMenu.cpp) -------------------------------------------------
// In the system menu of stWindow (built by createMainWindow) and at the cursor for F2; commands
// 16-320 of the window's command messages go to handleMenuCommand.
void buildPreferencesMenu(void);
// Every check mark from its variable, every stored integer preference written back to the file,
// the console shown or hidden as "ShowConsole" says.
void refreshMenuChecks(void);
void popUpPreferencesMenu(void);
void checkPreferencesMenuItem(int command, int on);
void handleMenuCommand(int command);

// ---- the main window (pmWin32Window.cpp) ---------------------------------------------------------
extern HWND stWindow;
extern HWND consoleWindow;
extern HRGN updateRegion;  // what a paint leaves to draw (the display's)
// Asked first (pre) or for what the window itself leaves alone (first); non-zero ends the handling.
extern int (*preMessageHook)(HWND, UINT, WPARAM, LPARAM);
extern int (*firstMessageHook)(HWND, UINT, WPARAM, LPARAM);
constexpr UINT trayIconMessage = 1066;
constexpr UINT consoleTextMessage = WM_APP + 1;  // text waits for the console
sqInt createMainWindow(void);
void updateWindowTitle(void);
void setInitialWindowSize(void);

// ---- splash screen and tray icon (pmWin32Splash.cpp) ---------------------------------------------
void showSplash(void);
void hideSplash(void);
void setTrayIcon(int add);
extern int trayIconShown;  // setTrayIcon made the icon, so minimising may hide the headless window
void showHeadlessWindowWithoutTray(void);

// ---- timer, idle wait, signals (pmWin32Timer.cpp) ------------------------------------------------
int startTimer(void);
void stopTimer(void);
void createSignalObjects(void);
extern MSG* currentMessage;
// A child window of stWindow that posts its own mouse messages to stWindow sets this property
// (SetPropA, any non-null value), so the pump does not forward them a second time.
constexpr const char ownMouseForwardingProperty[] = "PemraxForwardsOwnMouse";

// ---- host services (pmWin32HostServices.cpp) -----------------------------------------------------
extern const char interpreterVersion[];
extern const char vmBuildText[];
extern const char vmVersionText[];
char* copyToNameBuffer(const char* bytes, int length);
char* duplicateString(const char* text);
char* findLastChar(const char* text, int character);
sqInt ioCopyAndTerminate(char* destination, const char* source, sqInt length);

// ---- what later parts of the host fill in (pmWin32Placeholders.cpp) ------------------------------
void registerBrowserMessages(void);
void closeBrowserPipes(void);
void dispatchBrowserMessage(MSG* message);
void registerDropTarget(void);

}  // extern "C"

// For the messages that name a path the host cannot open: pathTooLongNote (pmPathLength.h) for a
// UTF-8 name that needs more UTF-16 units than a path may have (the terminator counts), else "".
std::string hostPathTooLongNote(const char* name);

