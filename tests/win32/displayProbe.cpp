// The display functions of the Windows host alone, driven by a script, for screenshots taken from
// outside (tests/win32/displayScreens.py). One command a line:
//   window W H          make the main window, show it, make its client area W x H
//   create              make the main window, hidden
//   form FILE W H D     the display Form: W x H pixels of depth D, its words read from FILE
//   show L R T B        ioShowDisplayBits of the Form
//   defer N             the "DeferUpdate" preference
//   force | pump        ioForceDisplayUpdate | ioPumpMessages
//   same FILE           whether the Form's words equal FILE's
//   cursor FILE X Y     ioSetCursor (16 words in FILE) or ioSetCursorWithMask (32 words)
//   fullscreen N        ioSetFullScreen
//   mode W H            ioSetDisplayMode
//   extent | depth      ioWindowExtent | ioScreenDepth
//   ready NAME          say "ready NAME" and wait for the file NAME.go, dispatching nothing
// Each command prints one line of what it answered.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "pmWin32Display.h"

static std::vector<uint32_t> form;
static sqInt formWidth, formHeight, formDepth;

static std::vector<uint32_t> readWords(const char* name) {
  std::vector<uint32_t> words;
  FILE* f = std::fopen(name, "rb");
  if (!f) return words;
  uint32_t w;
  while (std::fread(&w, 4, 1, f) == 1) words.push_back(w);
  std::fclose(f);
  return words;
}

// As the core's whole-display update: the paint message's rectangle is drawn from the Form.
static void showWholeForm(void) {
  if (!form.empty()) ioShowDisplayBits(form.data(), formWidth, formHeight, formDepth, 0, formWidth, 0, formHeight);
}

// Waits without dispatching anything: looking for a message nobody sends still lets Wine read
// the X server's events and put what was drawn on the screen.
static void waitFor(const std::string& name) {
  std::string go = name + ".go";
  for (int i = 0; i < 6000; i++) {
    if (GetFileAttributesA(go.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    MSG m;
    PeekMessageW(&m, nullptr, WM_APP + 0x3FFF, WM_APP + 0x3FFF, PM_REMOVE);
    Sleep(10);
  }
}

static void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  FILE* script = std::fopen(argv[1], "r");
  if (!script) return 2;
  fDynamicConsole = 0;  // the console would cover the bottom 100 pixels
  std::snprintf(windowTitle, sizeof windowTitle, "%s", argc > 2 ? argv[2] : "PemraxDisplayProbe");
  showWholeDisplayHook = showWholeForm;
  char line[1024];
  while (std::fgets(line, sizeof line, script)) {
    char command[32] = "", text[900] = "";
    int a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(line, "%31s", command) != 1) continue;
    const char* rest = line + std::strlen(command);
    if (!std::strcmp(command, "window")) {
      std::sscanf(rest, "%d %d", &a, &b);
      createMainWindow();
      buildPaletteAndHeaders();
      ioForceDisplayUpdate();
      ioSetDisplayMode(a, b, 32, 0);
      sqInt e = ioWindowExtent();
      say("window %d %d", static_cast<usqInt>(e) >> 16, e & 0xFFFF);
    } else if (!std::strcmp(command, "create")) {
      createMainWindow();
      buildPaletteAndHeaders();
      say("create %d", IsWindowVisible(stWindow) ? 1 : 0);
    } else if (!std::strcmp(command, "form")) {
      std::sscanf(rest, "%899s %d %d %d", text, &a, &b, &c);
      form = readWords(text);
      formWidth = a, formHeight = b, formDepth = c;
      say("form %u", static_cast<unsigned>(form.size()));
    } else if (!std::strcmp(command, "show")) {
      std::sscanf(rest, "%d %d %d %d", &a, &b, &c, &d);
      say("show %d", ioShowDisplayBits(form.data(), formWidth, formHeight, formDepth, a, b, c, d));
    } else if (!std::strcmp(command, "defer")) {
      std::sscanf(rest, "%d", &fDeferUpdate);
      say("defer %d", fDeferUpdate);
    } else if (!std::strcmp(command, "force")) {
      say("force %d", ioForceDisplayUpdate());
    } else if (!std::strcmp(command, "pump")) {
      say("pump %d", ioPumpMessages());
    } else if (!std::strcmp(command, "same")) {
      std::sscanf(rest, "%899s", text);
      say("same %d", readWords(text) == form ? 1 : 0);
    } else if (!std::strcmp(command, "cursor")) {
      std::sscanf(rest, "%899s %d %d", text, &a, &b);
      std::vector<uint32_t> words = readWords(text);
      if (words.size() < 16) return 3;
      say("cursor %d", words.size() >= 32 ? ioSetCursorWithMask(words.data(), words.data() + 16, a, b)
                                          : ioSetCursor(words.data(), a, b));
    } else if (!std::strcmp(command, "fullscreen")) {
      std::sscanf(rest, "%d", &a);
      say("fullscreen %d", ioSetFullScreen(a));
    } else if (!std::strcmp(command, "mode")) {
      std::sscanf(rest, "%d %d", &a, &b);
      say("mode %d", ioSetDisplayMode(a, b, 32, 0));
    } else if (!std::strcmp(command, "extent")) {
      sqInt e = ioWindowExtent();
      say("extent %d %d", static_cast<usqInt>(e) >> 16, e & 0xFFFF);
    } else if (!std::strcmp(command, "depth")) {
      say("depth %d", ioScreenDepth());
    } else if (!std::strcmp(command, "ready")) {
      std::sscanf(rest, "%899s", text);
      say("ready %s", text);
      waitFor(text);
    } else {
      say("unknown %s", command);
      return 3;
    }
  }
  return 0;
}
