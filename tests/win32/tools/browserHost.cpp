// Plays a hosting browser for the Pemrax.exe tests: makes a window, starts the machine with
// "-browserWindow: <that window>" and the given arguments (its standard handles are ours), keeps
// the window for the given milliseconds, destroys it and waits for the machine to end.
// usage: browserHost MILLISECONDS Pemrax.exe [arguments...]
// Prints "exit N" with the machine's status; answers 0, or 2 when it had not ended after 60 s.
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 3) {
    std::fprintf(stderr, "usage: browserHost MILLISECONDS Pemrax.exe [arguments...]\n");
    return 2;
  }
  DWORD keep = static_cast<DWORD>(_wtoi(argv[1]));
  HWND browser = CreateWindowExW(0, L"STATIC", L"Pemrax test browser", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!browser) {
    std::fprintf(stderr, "browserHost: no window (%lu)\n", GetLastError());
    return 2;
  }
  std::wstring line = L"\"" + std::wstring(argv[2]) + L"\" -browserWindow: " +
                      std::to_wstring(reinterpret_cast<uintptr_t>(browser));
  for (int i = 3; i < argc; i++) line += L" \"" + std::wstring(argv[i]) + L"\"";
  STARTUPINFOW start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION machine = {};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &machine)) {
    std::fprintf(stderr, "browserHost: cannot start the machine (%lu)\n", GetLastError());
    return 2;
  }
  DWORD until = GetTickCount() + keep;
  while (static_cast<LONG>(until - GetTickCount()) > 0) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  DestroyWindow(browser);
  // Still pumping: a window of the machine may have sent ours a message and wait for the answer.
  DWORD status = 0;
  bool ended = false;
  DWORD giveUp = GetTickCount() + 60000;
  while (!ended && static_cast<LONG>(giveUp - GetTickCount()) > 0) {
    DWORD woke = MsgWaitForMultipleObjects(1, &machine.hProcess, FALSE, 100, QS_ALLINPUT);
    ended = woke == WAIT_OBJECT_0;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  if (!ended) TerminateProcess(machine.hProcess, 99);
  GetExitCodeProcess(machine.hProcess, &status);
  std::fflush(stdout);
  std::printf("exit %lu\n", status);
  return ended ? 0 : 2;
}
