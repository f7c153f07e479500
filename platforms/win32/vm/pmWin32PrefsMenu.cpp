// The preferences menu: a popup in the main window's system menu ("&VM Preferences") that F2 also
// opens at the cursor. Its entries toggle the preferences of pmWin32Prefs.cpp, writing each back
// to the file at once, switch the sandbox's permissions (on only after the sandbox's questions),
// and run the debugging reports. Command numbers are multiples of 16: the system keeps the low
// four bits of its menu commands for itself.
#include "pmWin32.h"
#include "pmWin32Display.h"
#include "platforms/win32/plugins/SecurityPlugin/pmWin32Security.h"
#include "plugins/SocketPlugin/SocketPlugin.h"
#include "stackPrinter.h"

namespace {

// Builds the menu from a table and carries out the commands chosen from it. buildPreferencesMenu
// walks menuRows once, and the numbers it gives the items are those handleMenuCommand tells apart.
// A number found in integerPreferences flips that preference, its check mark and its file entry;
// the others reach a switch for the allocation display, the sandbox permissions and the actions.
// refreshMenuChecks takes the marks from the current variables, at the build and before the menu
// pops up at the cursor. Until the menu is built, marking an item or popping it up does nothing.
enum class Row : int { title, separator, group, groupEnd, item, end };
struct MenuRow {
  Row kind;
  int command;
  const char* text;
};

// The menu in its order; the items after a group row go into that group's popup.
const MenuRow menuRows[] = {
    {Row::title, 0, "[VM Preferences]"},
    {Row::separator, 0, nullptr},
    {Row::group, 0, "Mouse Mapping"},
    {Row::item, 176, "1 button mouse"},
    {Row::item, 112, "3 button mouse"},
    {Row::groupEnd, 0, nullptr},
    {Row::group, 0, "Security Settings"},
    {Row::item, 208, "Allow file access"},
    {Row::item, 224, "Allow image writes"},
    {Row::item, 240, "Allow socket access"},
    {Row::groupEnd, 0, nullptr},
    {Row::group, 0, "Display and Sound"},
    {Row::item, 192, "Use DirectSound"},
    {Row::item, 288, "Use OpenGL (instead of D3D)"},
    {Row::item, 32, "Defer display update"},
    {Row::groupEnd, 0, nullptr},
    {Row::group, 0, "System Configuration"},
    {Row::item, 96, "Reduce CPU usage"},
    {Row::item, 160, "Reduce background CPU usage"},
    {Row::item, 272, "Thread Priority Boost"},
    {Row::separator, 0, nullptr},
    {Row::item, 128, "Printer configuration ..."},
    {Row::groupEnd, 0, nullptr},
    {Row::group, 0, "Debug Options"},
    {Row::item, 304, "Case sensitive files"},
    {Row::separator, 0, nullptr},
    {Row::item, 48, "Show output console"},
    {Row::item, 80, "Show console on errors"},
    {Row::item, 144, "Show allocation activity"},
    {Row::separator, 0, nullptr},
    {Row::item, 64, "Dump network state"},
    {Row::item, 256, "Dump call stack"},
    {Row::item, 320, "Dump all processes"},
    {Row::groupEnd, 0, nullptr},
    {Row::separator, 0, nullptr},
    {Row::item, 16, "Display version information"},
    {Row::end, 0, nullptr},
};

// These numbers must agree with the ones in menuRows; the other commands appear as plain numbers
// in handleMenuCommand and are bound by the same rule.
constexpr int fileAccessCommand = 208, imageWriteCommand = 224, socketAccessCommand = 240;
constexpr int consoleCommand = 48, caseCommand = 304, allocationCommand = 144;

// Null until buildPreferencesMenu has run, which the functions below use as their test for a menu.
HMENU preferencesMenu;

// The list ends at a null key. A null result tells handleMenuCommand that the command belongs to
// its switch.
const IntegerPreference* storedPreferenceOf(int command) {
  for (const IntegerPreference* p = integerPreferences; p->key; p++)
    if (p->command == command) return p;
  return nullptr;
}

// Does nothing while either window is missing; a later refreshMenuChecks then applies the setting.
void applyConsoleVisibility() {
  if (stWindow && consoleWindow) ShowWindow(consoleWindow, fShowConsole ? SW_SHOW : SW_HIDE);
}

// A permission's switch, asked to become the opposite of what it is; the check mark shows what
// it became (a No leaves it as it was).
void toggleSecurity(int command) {
  // No setter's outcome is looked at here, so handleMenuCommand calls checkSecuritySwitches
  // afterwards to read back what really holds.
  switch (command) {
    case fileAccessCommand: win32SecuritySetFileAccess(!win32SecurityFileAccessAllowed()); break;
    case imageWriteCommand: win32SecuritySetImageWrite(!win32SecurityImageWriteAllowed()); break;
    case socketAccessCommand: win32SecuritySetSocketAccess(!win32SecuritySocketAccessAllowed()); break;
  }
}

void checkSecuritySwitches() {
  checkPreferencesMenuItem(fileAccessCommand, win32SecurityFileAccessAllowed());
  checkPreferencesMenuItem(imageWriteCommand, win32SecurityImageWriteAllowed());
  checkPreferencesMenuItem(socketAccessCommand, win32SecuritySocketAccessAllowed());
}

// Negation leaves 0 or 1 whatever was there: a variable holding 5 becomes 0, and 1 at the next
// toggle.
void toggleStored(const IntegerPreference* p) {
  *p->variable = !*p->variable;
  checkPreferencesMenuItem(p->command, *p->variable);
  writePreferenceInt(p->key, *p->variable);
}

}  // namespace

extern "C" {

void buildPreferencesMenu(void) {
  // A second call must stop here, or the system menu would get a second copy of the entry.
  if (!stWindow || preferencesMenu) return;
  preferencesMenu = CreatePopupMenu();
  HMENU current = preferencesMenu, group = nullptr;
  const char* groupText = nullptr;
  for (const MenuRow* row = menuRows; row->kind != Row::end; row++) {
    switch (row->kind) {
      case Row::title: AppendMenuA(current, MF_STRING | MF_GRAYED, 0, row->text); break;
      case Row::separator: AppendMenuA(current, MF_SEPARATOR, 0, nullptr); break;
      // Rows go into the new popup until groupEnd attaches it under the saved text and turns back
      // to the top menu. There is one group variable, so groups in menuRows cannot be nested.
      case Row::group:
        group = CreatePopupMenu();
        groupText = row->text;
        current = group;
        break;
      case Row::groupEnd:
        AppendMenuA(preferencesMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(group), groupText);
        current = preferencesMenu;
        break;
      case Row::item: AppendMenuA(current, MF_STRING, static_cast<UINT_PTR>(row->command), row->text); break;
      case Row::end: break;
    }
  }
  // FALSE asks for the window's own copy of the system menu, which may be changed. Without one,
  // the popup at the cursor still works.
  HMENU systemMenu = GetSystemMenu(stWindow, FALSE);
  if (systemMenu) {
    AppendMenuA(systemMenu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(systemMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(preferencesMenu), "&VM Preferences");
  }
  // Comes last because an item must exist before it can be checked.
  refreshMenuChecks();
}

void refreshMenuChecks(void) {
  for (const IntegerPreference* p = integerPreferences; p->key; p++) {
    // A preference with command 0 has no menu entry, so it is neither marked nor written here.
    if (!p->command) continue;
    checkPreferencesMenuItem(p->command, *p->variable);
    writePreferenceInt(p->key, *p->variable);
  }
  // Set separately because its toggle in handleMenuCommand changes the variable without writing a
  // preference.
  checkPreferencesMenuItem(allocationCommand, fShowAllocations);
  checkSecuritySwitches();
  applyConsoleVisibility();
}

void popUpPreferencesMenu(void) {
  if (!preferencesMenu) return;
  refreshMenuChecks();
  POINT p;
  GetCursorPos(&p);
  // The position is in screen coordinates, as GetCursorPos gives it. The choice is not returned
  // here but sent to stWindow as a command message.
  TrackPopupMenu(preferencesMenu, TPM_LEFTALIGN | TPM_TOPALIGN, p.x, p.y, 0, stWindow, nullptr);
}

// Searching by command also finds items inside the group popups, so the top menu's handle is
// enough. Any nonzero value checks the item.
void checkPreferencesMenuItem(int command, int on) {
  if (preferencesMenu) CheckMenuItem(preferencesMenu, static_cast<UINT>(command), MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

void handleMenuCommand(int command) {
  if (command == caseCommand) vmPrintf("case files %d\n", fCaseSensitiveFileMode);
  // Stored preferences come first and return, so a command listed in integerPreferences never
  // reaches the switch below.
  if (const IntegerPreference* p = storedPreferenceOf(command)) {
    toggleStored(p);
    if (command == consoleCommand) applyConsoleVisibility();
    if (command == caseCommand) vmPrintf("case files %d\n", fCaseSensitiveFileMode);
    return;
  }
  switch (command) {
    case allocationCommand:
      fShowAllocations = !fShowAllocations;
      checkPreferencesMenuItem(command, fShowAllocations);
      break;
    case fileAccessCommand:
    case imageWriteCommand:
    case socketAccessCommand:
      toggleSecurity(command);
      checkSecuritySwitches();
      break;
    // The version text is passed as an argument, so a percent sign in it is not taken for a
    // format.
    case 16: messageBoxPrintf(MB_OK, "About Pemrax on Win32", "%s", vmVersionText); break;
    case 64: win32DebugPrintSocketState(); break;
    case 128: printerSetupDialog(); break;
    case 256: printCurrentStack(); break;
    case 320:
      vmPrintf("Printing all processes:\n");
      printAllProcessStacks();
      break;
    default: break;
  }
}

}  // extern "C"
