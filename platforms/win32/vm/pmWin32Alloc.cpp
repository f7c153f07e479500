// The object heap: one range of address space reserved up front, of which only what the heap needs
// is committed. The committed part grows and shrinks at its end only, so the heap never moves
// after the image has been read into it.
#include "pmWin32.h"

static usqInt pageSize;
static usqInt pageMask;
static char* reservedBase;
static usqInt reservedSize;
static char* committedEnd;
static usqInt committedBytes;

constexpr usqInt preferredReservation = 0x20000000;  // 512 MB
constexpr usqInt reservationStep = 0x8000000;        // 128 MB
constexpr usqInt largestReservation = 0x7FFF0000;

// The page boundary above count, a whole page more when count is one already; 0 when that
// would not fit 32 bits.
static usqInt roundedUp(usqInt count) {
  if (count > 0xFFFFFFFFu - pageSize) return 0;
  return (count + pageSize) & pageMask;
}

static void readPageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  pageSize = info.dwPageSize;
  pageMask = 0u - pageSize;
}

extern "C" {

// The first argument is not needed: the heap bytes already cover the image and its headroom.
char* ioReserveObjectHeap(usqInt minimumBytes, usqInt heapBytes) {
  (void)minimumBytes;
  readPageSize();
  usqInt commitSize = roundedUp(heapBytes);
  if (commitSize == 0) {  // no system could give it: say so without asking anyone
    vmPrintf("Unable to allocate memory (%u bytes requested)\n", heapBytes);
    return nullptr;
  }
  // -memory: sets the ceiling the heap may grow to (no process of 32 bits has more than 2 GB to
  // give); the image itself always fits.
  uint64_t ceiling = memoryMegabytes ? static_cast<uint64_t>(memoryMegabytes) << 20 : preferredReservation;
  if (ceiling > largestReservation) ceiling = largestReservation;
  usqInt size = commitSize > ceiling ? commitSize : static_cast<usqInt>(ceiling);
  void* base;
  for (;;) {
    base = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
    if (base) break;
    if (size == commitSize) {
      messageBoxPrintf(MB_OK | MB_ICONERROR, "VM Error:", "Unable to allocate memory (%u bytes requested)",
                       size);
      return nullptr;
    }
    size = size - commitSize > reservationStep ? size - reservationStep : commitSize;
  }
  if (!VirtualAlloc(base, commitSize, MEM_COMMIT, PAGE_READWRITE)) {
    messageBoxPrintf(MB_OK | MB_ICONERROR, "VM Error:", "Unable to commit memory (%u bytes requested)",
                     commitSize);
    VirtualFree(base, 0, MEM_RELEASE);
    return nullptr;
  }
  reservedBase = static_cast<char*>(base);
  reservedSize = size;
  committedEnd = reservedBase + commitSize;
  committedBytes = commitSize;
  return reservedBase;
}

// Never past the reservation: the pages behind it may belong to another reservation of the
// process, where a commit would succeed.
char* ioGrowObjectHeap(char* currentEnd, usqInt bytes) {
  if (fShowAllocations) vmPrintf("Growing memory by %d...", static_cast<int>(bytes));
  usqInt size = reservedBase ? roundedUp(bytes) : 0;
  if (size == 0 || size > reservedSize - committedBytes ||
      !VirtualAlloc(committedEnd, size, MEM_COMMIT, PAGE_READWRITE)) {
    if (fShowAllocations) vmPrintf("failed\n");
    return currentEnd;
  }
  if (fShowAllocations) vmPrintf("okay\n");
  committedEnd += size;
  committedBytes += size;
  return committedEnd;
}

// Never the whole heap: at least its first page stays.
char* ioShrinkObjectHeap(char* currentEnd, usqInt bytes) {
  if (fShowAllocations) vmPrintf("Shrinking by %d...", static_cast<int>(bytes));
  usqInt size = bytes & pageMask;
  if (!reservedBase || size == 0 || size >= committedBytes ||
      !VirtualFree(committedEnd - size, size, MEM_DECOMMIT)) {
    if (fShowAllocations) vmPrintf("failed\n");
    return currentEnd;
  }
  if (fShowAllocations) vmPrintf("okay\n");
  committedEnd -= size;
  committedBytes -= size;
  return committedEnd;
}

// Free physical memory (and page file), but never more than the reservation can still commit.
usqInt ioAvailableMemory(sqInt includePageFile) {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  uint64_t available = 0;
  if (GlobalMemoryStatusEx(&status)) {
    available = status.ullAvailPhys;
    if (includePageFile) available += status.ullAvailPageFile;
  }
  uint64_t uncommitted = reservedSize - committedBytes;
  return static_cast<usqInt>(available < uncommitted ? available : uncommitted);
}

usqInt reservedHeapBytes(void) { return reservedSize; }
usqInt committedHeapBytes(void) { return committedBytes; }

}  // extern "C"
