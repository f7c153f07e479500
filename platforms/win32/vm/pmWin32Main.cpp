// Program entry of Pemrax.exe. Start-up (options, preferences, window, reading the image) is not
// built yet; until it is, the program says so and fails.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <cstdio>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  (void)instance, (void)previous, (void)commandLine, (void)show;
  std::printf("Pemrax: no image runner yet\n");
  std::fflush(stdout);
  return 1;
}
