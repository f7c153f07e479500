// Full-window draws per second under Wine: the host's ioShowDisplayBits of a 1024 x 768 display
// Form (followed by ioForceDisplayUpdate, as primitive 127 does) at depths 8, 16 and 32 with
// "DeferUpdate" off and on, beside a plain Win32 window drawing the same bitmap with
// SetDIBitsToDevice and no conversion. Prints "case draws/s" lines, the best of RUNS rounds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "pmWin32Display.h"
#include "pmDisplayPixels.h"

static const int W = 1024, H = 768;

static double now() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

static void drainMessages(void) {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

template <typename Draw>
static double drawsPerSecond(int rounds, int frames, Draw draw) {
  double best = 0;
  for (int r = 0; r < rounds; r++) {
    double start = now();
    for (int i = 0; i < frames; i++) draw(i);
    GdiFlush();
    double rate = frames / (now() - start);
    if (rate > best) best = rate;
    drainMessages();
  }
  return best;
}

// The peer: a window of its own, one DIB header, SetDIBitsToDevice of the whole bitmap.
static LRESULT CALLBACK peerProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_PAINT) {
    ValidateRect(w, nullptr);
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

// Made and destroyed for each measurement, so that it never covers the host's window.
static double peer(int depth, int rounds, int frames, std::vector<uint32_t>& words) {
  HWND window;
  {
    WNDCLASSW c = {};
    c.style = CS_OWNDC;
    c.lpfnWndProc = peerProc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = L"PemraxDrawPeer";
    RegisterClassW(&c);
    RECT r = {0, 0, W, H};
    AdjustWindowRect(&r, WS_POPUP, FALSE);
    window = CreateWindowW(L"PemraxDrawPeer", L"peer", WS_POPUP | WS_VISIBLE, 0, 0, r.right - r.left,
                           r.bottom - r.top, nullptr, nullptr, c.hInstance, nullptr);
    drainMessages();
  }
  struct {
    BITMAPINFOHEADER h;
    DWORD colours[256];
  } info = {};
  info.h.biSize = sizeof info.h;
  info.h.biWidth = W;
  info.h.biHeight = -H;
  info.h.biPlanes = 1;
  info.h.biBitCount = static_cast<WORD>(depth);
  info.h.biCompression = depth == 8 ? BI_RGB : BI_BITFIELDS;
  if (depth == 8)
    for (int i = 0; i < 256; i++) info.colours[i] = static_cast<DWORD>(i * 0x010101);
  else if (depth == 16)
    info.colours[0] = 0x7C00, info.colours[1] = 0x03E0, info.colours[2] = 0x001F;
  else
    info.colours[0] = 0xFF0000, info.colours[1] = 0xFF00, info.colours[2] = 0xFF;
  HDC dc = GetDC(window);
  double rate = drawsPerSecond(rounds, frames, [&](int) {
    SetDIBitsToDevice(dc, 0, 0, W, H, 0, 0, 0, H, words.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  });
  ReleaseDC(window, dc);
  DestroyWindow(window);
  drainMessages();
  return rate;
}

static std::vector<uint32_t>* shown;
static int shownDepth;

// As the core's whole-display update does for a paint: the display Form, drawn again.
static void showWholeForm(void) { ioShowDisplayBits(shown->data(), W, H, shownDepth, 0, W, 0, H); }

int main() {
  int rounds = std::getenv("RUNS") ? std::atoi(std::getenv("RUNS")) : 5;
  const int frames = 100;
  fDynamicConsole = 0;
  showWholeDisplayHook = showWholeForm;
  createMainWindow();
  buildPaletteAndHeaders();
  ioForceDisplayUpdate();
  ioSetDisplayMode(W, H, 32, 0);
  drainMessages();
  std::printf("%-14s %10s %10s %8s\n", "case", "host", "peer", "host/peer");
  for (int depth : {8, 16, 32}) {
    std::vector<uint32_t> words(wordsPerRow(W, depth) * H);
    for (size_t i = 0; i < words.size(); i++) words[i] = static_cast<uint32_t>(i * 2654435761u);
    double plain = peer(depth, rounds, frames, words);
    shown = &words, shownDepth = depth;
    for (int defer : {0, 1}) {
      fDeferUpdate = defer;
      double host = drawsPerSecond(rounds, frames, [&](int) {
        ioShowDisplayBits(words.data(), W, H, depth, 0, W, 0, H);
        ioForceDisplayUpdate();
      });
      std::printf("depth%-2d %-6s %10.0f %10.0f %8.2f\n", depth, defer ? "defer" : "direct", host, plain, plain / host);
    }
  }
  std::printf("(draws per second of a %d x %d window, the best of %d rounds of %d; host/peer is the time "
              "ratio)\n", W, H, rounds, frames);
  return 0;
}
