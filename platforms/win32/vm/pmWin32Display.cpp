// The display on the screen (see pmWin32Display.h). Every draw selects the fixed palette into the
// window's own device context and clips to the update region, so that only the changed rectangle
// reaches the screen. The Form's words hold their first pixel in the high bits, a bitmap of the
// system in its lowest-addressed byte: the covered words are turned round in place just for the
// draw and always turned back, whatever fails, since the image reads the same bits.
#include "pmWin32Display.h"
#include <commdlg.h>
#include <cstdlib>
#include <cstring>
#include "displayInputPrimitives.h"
#include "imageFile.h"
#include "pmDisplayPixels.h"

// A paint shows the image's whole display through the core (proxy slot 77).
static void showCoreDisplay(void) { showWholeDisplay(); }

extern "C" {
void (*showWholeDisplayHook)(void) = showCoreDisplay;
}

static HPALETTE palette;
static DisplayBitmapHeader headers[5];  // depths 1, 4, 8, 16, 32
static RECT updateRect;
static bool paintPending;
static HCURSOR imageCursor;
static int cursorWidth, cursorHeight;
static uint8_t* cursorAndMask;
static uint8_t* cursorXorMask;
static sqInt lastFullScreen;
static PRINTDLGA printer;
static bool printerFetched;

// ---- palette and headers -----------------------------------------------------------------

static int headerIndexOfDepth(sqInt depth) {
  switch (depth) {
    case 1: return 0;
    case 4: return 1;
    case 8: return 2;
    case 16: return 3;
    case 32: return 4;
    default: return -1;
  }
}

static void fillHeader(DisplayBitmapHeader* h, sqInt depth) {
  std::memset(h, 0, sizeof *h);
  h->header.biSize = sizeof(BITMAPINFOHEADER);
  h->header.biPlanes = 1;
  h->header.biBitCount = static_cast<WORD>(depth);
  int entries = paletteEntriesForDepth(depth);
  if (entries) {
    h->header.biCompression = BI_RGB;
    h->header.biClrUsed = static_cast<DWORD>(entries);
    for (int i = 0; i < entries; i++)
      h->colours[i] = {displayPalette[i].blue, displayPalette[i].green, displayPalette[i].red, 0};
    return;
  }
  h->header.biCompression = BI_BITFIELDS;
  DWORD masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (depth == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  std::memcpy(h->colours, masks, sizeof masks);
}

extern "C" {

void buildPaletteAndHeaders(void) {
  struct {
    WORD version, count;
    PALETTEENTRY entries[256];
  } logical;
  logical.version = 0x300;
  logical.count = 256;
  for (int i = 0; i < 256; i++)
    logical.entries[i] = {displayPalette[i].red, displayPalette[i].green, displayPalette[i].blue, 0};
  if (!palette) palette = CreatePalette(reinterpret_cast<LOGPALETTE*>(&logical));
  const sqInt depths[5] = {1, 4, 8, 16, 32};
  for (int i = 0; i < 5; i++) fillHeader(&headers[i], depths[i]);
}

void deletePalette(void) {
  if (palette) DeleteObject(palette);
  palette = nullptr;
}

DisplayBitmapHeader* bitmapHeaderForDepth(sqInt depth) {
  int i = headerIndexOfDepth(depth);
  return i < 0 ? nullptr : &headers[i];
}

}  // extern "C"

// ---- drawing -------------------------------------------------------------------------------

// When the whole-form draw fails: row by row, each from the first byte that holds the
// rectangle's left edge to the word after its right edge, as a bitmap one row high.
static int drawRowByRow(HDC dc, DisplayBitmapHeader* h, const uint8_t* bits, sqInt width, sqInt depth,
                        const DisplayRect& r) {
  size_t pitch = wordsPerRow(width, depth) * 4;
  size_t firstByte = ((static_cast<size_t>(r.left) * depth) & ~size_t{31}) / 8;
  size_t endByte = ((static_cast<size_t>(r.right) * depth + 31) & ~size_t{31}) / 8;
  int x = static_cast<int>(firstByte * 8 / depth), pixels = static_cast<int>((endByte - firstByte) * 8 / depth);
  h->header.biWidth = pixels;
  h->header.biHeight = 1;
  int drawn = 1;
  for (sqInt y = r.top; y < r.bottom && drawn; y++)
    drawn = SetDIBitsToDevice(dc, x, y, pixels, 1, 0, 0, 0, 1, bits + static_cast<size_t>(y) * pitch + firstByte,
                              reinterpret_cast<BITMAPINFO*>(h), DIB_RGB_COLORS);
  return drawn;
}

extern "C" {

sqInt ioShowDisplayBits(void* bits, sqInt width, sqInt height, sqInt depth, sqInt left, sqInt right, sqInt top,
                        sqInt bottom) {
  if (!stWindow) return 0;
  if (right < left || bottom < top) return 1;
  bool fromPaint = paintPending;
  if (paintPending) {
    paintPending = false;  // the paint message kept the rectangle and the region to draw
  } else {
    updateRect = {left, top, right, bottom};
    if (fDeferUpdate && !deferDisplayUpdates) {
      InvalidateRect(stWindow, &updateRect, FALSE);  // drawn by the next paint
      return 1;
    }
    SetRectRgn(updateRegion, left, top, right, bottom);
  }
  DisplayRect r = {updateRect.left, updateRect.top, updateRect.right, updateRect.bottom};
  // Right and bottom clip to the width and height themselves, so the last column and row show.
  if (!clipDisplayRect(&r, width, height)) return 1;

  bool systemOrder = depth < 0;  // least significant pixel first already
  if (systemOrder) depth = -depth;
  DisplayBitmapHeader* h = bitmapHeaderForDepth(depth);
  if (!h) fatalMessageBox("Aborting!!!!\nColor depth %d not supported", depth);
  uint32_t* words = static_cast<uint32_t*>(bits);
  if (!systemOrder) convertPixelOrderInRect(words, depth, width, &r);
  h->header.biWidth = width;
  h->header.biHeight = -height;  // rows top to bottom
  h->header.biSizeImage = 0;

  HDC dc = GetDC(stWindow);
  if (!dc) {
    printLastError("ioShowDisplayBits: GetDC() failed");
    if (!systemOrder) convertPixelOrderInRect(words, depth, width, &r);
    return 0;
  }
  // The palette matters only to a device that has one; on a true-colour screen selecting and
  // realising it for every draw changes no pixel and costs a third of a full-window draw.
  if (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) {
    SelectPalette(dc, palette, FALSE);
    RealizePalette(dc);
  }
  // A region that is the whole Form clips nothing: the Form is all that is drawn.
  bool clipped = fromPaint || r.left > 0 || r.top > 0 || r.right < width || r.bottom < height;
  if (clipped) SelectClipRgn(dc, updateRegion);
  int drawn = SetDIBitsToDevice(dc, 0, 0, width, height, 0, 0, 0, height, bits, reinterpret_cast<BITMAPINFO*>(h),
                                DIB_RGB_COLORS);
  if (!drawn) drawn = drawRowByRow(dc, h, static_cast<uint8_t*>(bits), width, depth, r);
  if (clipped) SelectClipRgn(dc, nullptr);
  ReleaseDC(stWindow, dc);
  if (!drawn) {
    printLastError("SetDIBitsToDevice failed");
    vmPrintf("width=%d,height=%d,bits=%X,dc=%X\n", width, height, static_cast<unsigned>(reinterpret_cast<uintptr_t>(bits)),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(dc)));
  }
  if (!systemOrder) convertPixelOrderInRect(words, depth, width, &r);
  return 1;
}

// The window first appears here; under "DeferUpdate" the paints pending are drawn now.
sqInt ioForceDisplayUpdate(void) {
  if (!fHeadless && stWindow && !IsWindowVisible(stWindow)) {
    hideSplash();
    ShowWindow(stWindow, SW_SHOW);
    UpdateWindow(stWindow);
  }
  if (fDeferUpdate && stWindow && !deferDisplayUpdates) UpdateWindow(stWindow);
  return 1;
}

void paintDisplay(HWND window) {
  GetUpdateRgn(window, updateRegion, FALSE);
  GetUpdateRect(window, &updateRect, FALSE);
  paintPending = true;
  // Validated, so that the message does not come again while the image idles; without the
  // device context a BeginPaint and EndPaint would fetch for nothing.
  ValidateRgn(window, updateRegion);
  if (showWholeDisplayHook) showWholeDisplayHook();
}

sqInt ioScreenDepth(void) {
  if (!stWindow) return 0;
  HDC dc = GetDC(stWindow);
  if (!dc) return 0;
  int depth = GetDeviceCaps(dc, BITSPIXEL);
  ReleaseDC(stWindow, dc);
  return depth;
}

sqInt ioIsSupportedDepth(sqInt depth) {
  switch (depth) {
    case 1: case 4: case 8: case 16: case 32: case -8: case -16: case -32: return 1;
    default: return 0;
  }
}

// ---- window size and full screen -----------------------------------------------------------------

// The client area becomes width x height (this host ignores depth and the full-screen flag).
sqInt ioSetDisplayMode(sqInt width, sqInt height, sqInt depth, sqInt fullScreen) {
  (void)depth, (void)fullScreen;
  if (!stWindow || !IsWindowVisible(stWindow)) return 0;
  if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF) return 0;  // no window that size
  RECT r = {0, 0, width, height};
  if (browserWindow) {
    r.right = GetSystemMetrics(SM_CXSCREEN);
    r.bottom = GetSystemMetrics(SM_CYSCREEN);
  } else {
    // With the extended style too: its client edge would otherwise take 2 pixels off each side.
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongW(stWindow, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(stWindow, GWL_EXSTYLE)));
  }
  SetWindowPos(stWindow, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
  SetFocus(stWindow);
  return 1;
}

// Full screen takes the main window out of a hosting browser: it is made again as a window of
// its own, and going back makes it the browser's child again.
static void recreateMainWindow(bool asChild) {
  DestroyWindow(stWindow);
  stWindow = nullptr;
  sqInt browser = browserWindow;
  if (!asChild) browserWindow = 0;
  createMainWindow();
  browserWindow = browser;
}

sqInt ioSetFullScreen(sqInt fullScreen) {
  fullScreen = fullScreen ? 1 : 0;
  if (!stWindow || fullScreen == lastFullScreen || !IsWindowVisible(stWindow)) return 1;
  if (fullScreen) {
    if (browserWindow) {
      recreateMainWindow(false);
      SetForegroundWindow(stWindow);
      SetActiveWindow(stWindow);
      BringWindowToTop(stWindow);
    }
    SetWindowLongW(stWindow, GWL_STYLE, WS_POPUP | WS_CLIPCHILDREN);
    SetWindowLongW(stWindow, GWL_EXSTYLE, WS_EX_APPWINDOW);
    ShowWindow(stWindow, SW_SHOWMAXIMIZED);
  } else {
    ShowWindow(stWindow, SW_RESTORE);
    ShowWindow(stWindow, SW_HIDE);
    SetWindowLongW(stWindow, GWL_STYLE, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN);
    SetWindowLongW(stWindow, GWL_EXSTYLE, WS_EX_APPWINDOW | WS_EX_OVERLAPPEDWINDOW);
    SetWindowPos(stWindow, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOREDRAW | SWP_FRAMECHANGED);
    if (browserWindow) recreateMainWindow(true);
    ShowWindow(stWindow, SW_SHOWNORMAL);
  }
  setFullScreenFlag(fullScreen);
  SetForegroundWindow(stWindow);
  lastFullScreen = fullScreen;
  return 1;
}

// ---- the cursor ----------------------------------------------------------------------------------

sqInt ioSetCursorWithMask(void* cursorBits, void* maskBits, sqInt offsetX, sqInt offsetY) {
  if (!stWindow) return 1;
  if (!cursorAndMask) {
    cursorWidth = GetSystemMetrics(SM_CXCURSOR);
    cursorHeight = GetSystemMetrics(SM_CYCURSOR);
    size_t bytes = static_cast<size_t>(cursorWidth) * static_cast<size_t>(cursorHeight) / 8;
    cursorAndMask = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
    cursorXorMask = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
    if (!cursorAndMask || !cursorXorMask) {
      std::free(cursorAndMask), std::free(cursorXorMask);
      cursorAndMask = cursorXorMask = nullptr;
      return 1;
    }
  }
  buildCursorMasks(static_cast<const uint32_t*>(cursorBits), static_cast<const uint32_t*>(maskBits), cursorWidth,
                   cursorHeight, cursorAndMask, cursorXorMask);
  HCURSOR cursor = CreateCursor(hInstance, -offsetX, -offsetY, cursorWidth, cursorHeight, cursorAndMask,
                                cursorXorMask);
  if (!cursor) {
    printLastError("CreateCursor failed");
    return 1;
  }
  SetCursor(nullptr);
  SetCursor(cursor);
  if (imageCursor) DestroyCursor(imageCursor);  // only once it is no longer the one shown
  imageCursor = cursor;
  return 1;
}

sqInt ioSetCursor(void* cursorBits, sqInt offsetX, sqInt offsetY) {
  return ioSetCursorWithMask(cursorBits, nullptr, offsetX, offsetY);
}

int setImageCursor(HWND window, LPARAM hitTest) {
  (void)window;
  if (LOWORD(hitTest) != HTCLIENT || !imageCursor) return 0;
  SetCursor(imageCursor);
  return 1;
}

// ---- printing ------------------------------------------------------------------------------------

static void fetchDefaultPrinter(void) {
  if (printerFetched) return;
  printerFetched = true;
  std::memset(&printer, 0, sizeof printer);
  printer.lStructSize = sizeof printer;
  printer.hwndOwner = stWindow;
  printer.Flags = PD_RETURNDEFAULT;
  printer.nFromPage = printer.nToPage = 1;
  printer.nMinPage = printer.nMaxPage = 1;
  PrintDlgA(&printer);
}

// The printer's device context, in the orientation asked for; null when there is none.
static HDC openPrinter(sqInt landscape) {
  DEVNAMES* names = static_cast<DEVNAMES*>(GlobalLock(printer.hDevNames));
  if (!names) return nullptr;
  DEVMODEA* mode = printer.hDevMode ? static_cast<DEVMODEA*>(GlobalLock(printer.hDevMode)) : nullptr;
  if (mode) {
    mode->dmOrientation = landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    mode->dmFields |= DM_ORIENTATION;
  }
  const char* base = reinterpret_cast<const char*>(names);
  HDC dc = CreateDCA(base + names->wDriverOffset, base + names->wDeviceOffset, base + names->wOutputOffset, mode);
  if (mode) GlobalUnlock(printer.hDevMode);
  GlobalUnlock(printer.hDevNames);
  return dc;
}

sqInt ioPrintForm(void* bits, sqInt width, sqInt height, sqInt depth, double horizontalDpi, double verticalDpi,
                  sqInt landscape) {
  fetchDefaultPrinter();
  if (!printer.hDevNames) {
    vmPrintf("No printer configured\n");
    return 0;
  }
  HDC dc = openPrinter(landscape);
  if (!dc) {
    vmPrintf("Unable to open printer.\n");
    return 0;
  }
  DisplayBitmapHeader* h = bitmapHeaderForDepth(depth);
  int destinationWidth, destinationHeight;
  if (!h) vmPrintf("Color depth %d not supported", depth);
  if (!h || width <= 0 || height <= 0 ||
      !printedExtent(width, height, horizontalDpi, verticalDpi, &destinationWidth, &destinationHeight)) {
    DeleteDC(dc);
    return 0;
  }
  DOCINFOA document;
  std::memset(&document, 0, sizeof document);
  document.cbSize = sizeof document;
  document.lpszDocName = "Pemrax Print Job";
  StartDocA(dc, &document);
  StartPage(dc);
  h->header.biWidth = width;
  h->header.biHeight = height;  // rows bottom to top, against y growing upwards on the page
  h->header.biSizeImage = 0;
  SetMapMode(dc, MM_HIENGLISH);
  uint32_t* words = static_cast<uint32_t*>(bits);
  DisplayRect whole = {0, 0, width, height};
  convertPixelOrderInRect(words, depth, width, &whole);
  if (StretchDIBits(dc, 0, -destinationHeight, destinationWidth, destinationHeight, 0, 0, width, height, bits,
                    reinterpret_cast<BITMAPINFO*>(h), DIB_RGB_COLORS, SRCCOPY) == static_cast<int>(GDI_ERROR))
    printLastError("StretchDIBits failed");
  convertPixelOrderInRect(words, depth, width, &whole);
  EndPage(dc);
  EndDoc(dc);
  DeleteDC(dc);
  return 1;
}

void printerSetupDialog(void) {
  fetchDefaultPrinter();
  printer.hwndOwner = stWindow;
  printer.Flags = PD_PRINTSETUP;
  PrintDlgA(&printer);
}

}  // extern "C"
