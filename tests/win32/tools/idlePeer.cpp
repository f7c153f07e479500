// Plain Win32 programs beside which the benchmarks put the machine's idle wait, wake-up and timer:
//   idlePeer wait MS SECONDS   a loop of MsgWaitForMultipleObjects with MS timeouts for SECONDS
//   idlePeer wake N            a thread sets an event N times; prints the median and 99th
//                              percentile microseconds until the waiting main thread runs
//   idlePeer sleep N           N Sleep(1) under timeBeginPeriod(1); prints the mean milliseconds
#include <windows.h>
#include <mmsystem.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

LARGE_INTEGER frequency;
HANDLE wake;
volatile LONGLONG setAt;
int rounds;

LONGLONG now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

DWORD WINAPI setter(void*) {
  for (int i = 0; i < rounds; i++) {
    Sleep(2);
    setAt = now();
    SetEvent(wake);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QueryPerformanceFrequency(&frequency);
  if (argc == 4 && !std::strcmp(argv[1], "wait")) {
    DWORD ms = static_cast<DWORD>(std::atoi(argv[2]));
    DWORD until = GetTickCount() + 1000u * static_cast<DWORD>(std::atoi(argv[3]));
    while (static_cast<LONG>(until - GetTickCount()) > 0) MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT);
    return 0;
  }
  if (argc == 3 && !std::strcmp(argv[1], "wake")) {
    rounds = std::atoi(argv[2]);
    wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, setter, nullptr, 0, nullptr);
    std::vector<double> latencies;
    for (int i = 0; i < rounds; i++) {
      WaitForSingleObject(wake, INFINITE);
      latencies.push_back(static_cast<double>(now() - setAt) * 1e6 / static_cast<double>(frequency.QuadPart));
    }
    WaitForSingleObject(thread, INFINITE);
    std::sort(latencies.begin(), latencies.end());
    std::printf("median=%.0f p99=%.0f\n", latencies[latencies.size() / 2], latencies[latencies.size() * 99 / 100]);
    return 0;
  }
  if (argc == 3 && !std::strcmp(argv[1], "sleep")) {
    int n = std::atoi(argv[2]);
    timeBeginPeriod(1);
    LONGLONG start = now();
    for (int i = 0; i < n; i++) Sleep(1);
    timeEndPeriod(1);
    std::printf("mean=%.3f\n", static_cast<double>(now() - start) * 1e3 / static_cast<double>(frequency.QuadPart) / n);
    return 0;
  }
  std::fprintf(stderr, "usage: idlePeer wait MS SECONDS | wake N | sleep N\n");
  return 2;
}
