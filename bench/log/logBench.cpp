// Lines per second of the machine's printf: to the standard output alone, and with a "-log:" file
// (opened and closed for every text, so that it survives a crash), beside fprintf to a FILE kept
// open. The standard output is a file here, as when a log is captured. A figure to size logging
// in hot paths with, not a goal.
#include <chrono>
#include <cstdio>
#include <cstring>
#include "pmWin32.h"

namespace {

template <typename Print>
double linesPerSecond(int lines, Print print) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < lines; i++) print(i);
  std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  return lines / seconds.count();
}

}  // namespace

int main() {
  fHeadless = 1;
  static char logName[] = "bench.log";
  static char noLog[] = "";
  FILE* open = std::fopen("open.txt", "w");
  if (!open) return 1;
  logFileName = noLog;
  double plain = linesPerSecond(20000, [](int i) { vmPrintf("line %d of the log benchmark\n", i); });
  logFileName = logName;
  double logged = linesPerSecond(5000, [](int i) { vmPrintf("line %d of the log benchmark\n", i); });
  logFileName = noLog;
  double direct = linesPerSecond(20000, [open](int i) { std::fprintf(open, "line %d of the log benchmark\n", i); });
  std::fclose(open);
  std::fprintf(stderr, "%-28s %12.0f\n%-28s %12.0f\n%-28s %12.0f\n", "printf", plain, "printf with -log:", logged,
               "fprintf to an open FILE", direct);
  return 0;
}
