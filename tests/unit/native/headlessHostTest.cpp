// What only the headless host has: the exit hook, its start-up values, the POSIX clocks, dlopen,
// and the reservation's answers to a system that refuses address space.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include "headless.h"

namespace {

// Shared by the exit tests: setjmp fills it just before the exit call, and the hook jumps back
// through it, so the frame that called setjmp must still be active.
std::jmp_buf exitJump;
// longjmp turns a value of 0 into 1, which would make status 0 look like status 1, so 0 travels as
// 1000.
void jumpOnExit(int status) { std::longjmp(exitJump, status == 0 ? 1000 : status); }

std::string attribute(sqInt index) {
  sqInt n = ioAttributeLength(index);
  if (n < 0) return "<none>";
  std::string s(static_cast<size_t>(n), '\0');
  EXPECT_EQ(ioAttributeCopy(index, &s[0], n), n);
  return s;
}

std::string currentImageName() {
  char buffer[400];
  // The returned count, not a terminator, marks the end of the name, so the string is built from
  // exactly n characters.
  sqInt n = ioImageNameCopy(buffer, sizeof buffer);
  EXPECT_EQ(n, ioImageNameLength());
  return std::string(buffer, static_cast<size_t>(n));
}

std::string makeTemporaryDirectory() {
  // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/pemrax-headless-XXXXXX";
  const char* made = mkdtemp(pattern);
  return made ? std::string(made) + "/" : std::string();
}

void copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

}  // namespace

TEST(HeadlessExit, TheHookReceivesEveryStatus) {
  struct Case { int status; int jumped; } cases[] = {{3, 3}, {-1, -1}, {0, 1000}};
  headlessExitHook = jumpOnExit;
  for (const Case& c : cases) {
    // The first return is 0 and leads into the exit call; the hook then makes setjmp return again
    // with the mapped status. If the exit call came back by itself, jumped would still be 0 and
    // the check below would fail.
    int jumped = setjmp(exitJump);
    if (jumped == 0) ioExitWithStatus(c.status);
    EXPECT_EQ(jumped, c.jumped) << c.status;
  }
  int jumped = setjmp(exitJump);
  if (jumped == 0) ioQuitNormally();
  EXPECT_EQ(jumped, 1000);
  // Left set, the hook would let a later exit jump into the frame of a test that has already
  // returned.
  headlessExitHook = nullptr;
}

TEST(HeadlessExitDeathTest, WithoutAHookTheProcessEnds) {
  headlessExitHook = nullptr;
  EXPECT_EXIT(ioExitWithStatus(7), ::testing::ExitedWithCode(7), "");
  EXPECT_EXIT(ioQuitNormally(), ::testing::ExitedWithCode(0), "");
}

TEST(HeadlessClock, LocalSecondsFollowTheSystemClock) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // 1901 to 1970 is 69 years with 17 leap days; tm_gmtoff moves UTC to local time.
  usqInt expected = static_cast<usqInt>(static_cast<int64_t>(now) + local.tm_gmtoff + 2177452800LL);
  usqInt got = ioLocalSecondsSince1901();
  // The subtraction is unsigned, so a clock that lags behind wraps to a huge value and fails too;
  // up to two seconds may pass between the two readings.
  EXPECT_LE(got - expected, 2u);
}

TEST(HeadlessClock, MillisecondsAdvanceWithinThirtyBits) {
  sqInt before = ioMillisecondTime();
  usleep(50000);
  sqInt after = ioMillisecondTime();
  // Masking keeps the difference right when the counter wraps: from 0x3FFFFFFF to 0x31 gives 0x32,
  // which is 50 ms.
  sqInt elapsed = (after - before) & 0x3FFFFFFF;
  EXPECT_GE(elapsed, 45);
  EXPECT_LT(elapsed, 5000);
  EXPECT_EQ(before & ~0x3FFFFFFF, 0);
  EXPECT_EQ(after & ~0x3FFFFFFF, 0);
}

TEST(HeadlessNames, ABareNameStaysInTheImageDirectory) {
  headlessSetImagePath("/data/images/old.image");
  EXPECT_EQ(currentImageName(), "/data/images/old.image");
  EXPECT_STREQ(headlessImageDirectory(), "/data/images/");
  ioSetImageName("new.image", 9);
  EXPECT_EQ(currentImageName(), "/data/images/new.image");
  ioSetImageName("/elsewhere/other.image", 22);
  EXPECT_EQ(currentImageName(), "/elsewhere/other.image");
  // The bare name "ign" lands in /elsewhere/, so the directory follows the last full name set, not
  // the first image path.
  ioSetImageName("ignored-tail", 3);  // only the given length counts
  EXPECT_EQ(currentImageName(), "/elsewhere/ign");

  // 301 characters go in and the first 260 are kept: ioSetImageName shortens, unlike
  // headlessSetImagePath in the next test.
  std::string longName = "/" + std::string(300, 'a');
  ioSetImageName(longName.c_str(), static_cast<sqInt>(longName.size()));
  EXPECT_EQ(currentImageName(), longName.substr(0, 260));
  char small[5];
  EXPECT_EQ(ioImageNameCopy(small, 5), 5);
  EXPECT_EQ(std::string(small, 5), "/aaaa");
}

TEST(HeadlessNames, AnImagePathOverTheLimitIsNotShortened) {
  std::string atLimit = "/" + std::string(headlessPathLimit - 1, 'a');
  // The result is the full length of the path even when it is refused, so a caller detects failure
  // by comparing it with headlessPathLimit.
  EXPECT_EQ(headlessSetImagePath(atLimit.c_str()), headlessPathLimit);
  EXPECT_EQ(currentImageName(), atLimit);
  std::string over = atLimit + "b";
  EXPECT_EQ(headlessSetImagePath(over.c_str()), headlessPathLimit + 1);
  EXPECT_EQ(currentImageName(), "");  // a shortened name would be another file
}

TEST(HeadlessNames, ARelativeImagePathBecomesAbsolute) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  headlessSetImagePath("some.image");
  EXPECT_EQ(currentImageName(), std::string(cwd) + "/some.image");
  EXPECT_EQ(std::string(headlessImageDirectory()), std::string(cwd) + "/");
}

TEST(HeadlessAttributes, ArgumentsPathsAndSystemStrings) {
  const char* vm[] = {"pemrax-run", "-headless"};
  const char* image[] = {"/x/y.image", "first", ""};
  headlessSetArguments(2, vm, 3, image);
  headlessSetVMPath("/opt/pemrax/bin/pemrax-run");
  // Index 0 is the VM path, positive indexes count through the image arguments from 1, and
  // negative ones through the VM arguments from -1. Index 3 is an empty argument that exists,
  // while 4 is past the end.
  struct Case { sqInt index; const char* value; } cases[] = {
      {0, "/opt/pemrax/bin/pemrax-run"}, {1, "/x/y.image"}, {2, "first"}, {3, ""}, {4, "<none>"},
      {1000, "<none>"}, {-1, "pemrax-run"}, {-2, "-headless"}, {-3, "<none>"},
      {1001, "unix"}, {1003, "IX86"}, {1005, "headless"}, {999999, "<none>"}, {1007, "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(attribute(c.index), c.value) << c.index;
  EXPECT_EQ(attribute(1004).rfind("Pemrax", 0), 0u);
  EXPECT_NE(attribute(1006).find("Compiler: "), std::string::npos);
  // A missing attribute copies nothing, so the buffer must keep its old text.
  char none[8] = "unset";
  EXPECT_EQ(ioAttributeCopy(4, none, 8), 0);
  EXPECT_STREQ(none, "unset");

  char directory[64];
  sqInt n = ioVMDirectoryCopy(directory, sizeof directory);
  EXPECT_EQ(n, ioVMDirectoryLength());
  EXPECT_EQ(std::string(directory, static_cast<size_t>(n)), "/opt/pemrax/bin/");
}

TEST(HeadlessLibraries, SystemSearchThenTheImageDirectory) {
  std::string directory = makeTemporaryDirectory();
  ASSERT_FALSE(directory.empty());
  copyFile(PEMRAX_TEST_LIBRARY, directory + "PemraxProbe.so");
  copyFile(PEMRAX_TEST_LIBRARY, directory + "libPemraxOther.so");
  headlessSetImagePath((directory + "test.image").c_str());

  struct Case { const char* name; bool found; } cases[] = {
      {"PemraxProbe", true},   // <image directory>/PemraxProbe.so
      {"PemraxOther", true},   // <image directory>/libPemraxOther.so
      {"PemraxMissing", false},
      {"", false},
  };
  for (const Case& c : cases) {
    void* handle = ioLoadExternalModule(c.name);
    EXPECT_EQ(handle != nullptr, c.found) << c.name;
    if (!handle) continue;
    auto answer = reinterpret_cast<int (*)(void)>(ioFindExternalSymbol("pemraxTestAnswer", handle));
    ASSERT_NE(answer, nullptr) << c.name;
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(ioFindExternalSymbol("noSuchFunction", handle), nullptr);
    EXPECT_EQ(ioFreeExternalModule(handle), 1);
  }
  void* libm = ioLoadExternalModule("libm.so.6");  // found by the system's own search
  ASSERT_NE(libm, nullptr);
  auto cosine = reinterpret_cast<double (*)(double)>(ioFindExternalSymbol("cos", libm));
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(cosine(0.0), 1.0);
  ioFreeExternalModule(libm);

  // rmdir removes only an empty directory, so both copies have to go first.
  std::remove((directory + "PemraxProbe.so").c_str());
  std::remove((directory + "libPemraxOther.so").c_str());
  rmdir(directory.c_str());
}

TEST(HeadlessHeap, AHeapAboveTheUsualReservationStillFits) {
  char* base = ioReserveObjectHeap(0, 0x28000000);  // 640 MB
  ASSERT_NE(base, nullptr);
  EXPECT_GE(headlessReservedBytes(), 0x28001000u);
  EXPECT_EQ(headlessCommittedBytes(), 0x28001000u);
  // The committed size is the heap plus 0x1000 bytes, which makes this the last committed byte;
  // the write would fault if it were not really usable.
  base[0x28000FFF] = 1;
  headlessReleaseObjectHeap();
  EXPECT_EQ(headlessReservedBytes(), 0u);
}

namespace {

// Limits the address space to what the process uses now plus `extra` bytes, then reserves.
[[noreturn]] void reserveUnderLimit(uint64_t extra, usqInt heapBytes, usqInt expectedReservation) {
  // Runs in the child process of EXPECT_EXIT, because the lowered limit would otherwise stay in
  // force for later tests. Codes 90 to 93 tell which step failed.
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  // The first field of statm is the total program size in pages, the same quantity that RLIMIT_AS
  // restricts.
  unsigned long pages = 0;
  if (!statm || std::fscanf(statm, "%lu", &pages) != 1) _exit(90);
  std::fclose(statm);
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) + extra;
  if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(91);
  char* base = ioReserveObjectHeap(0, heapBytes);
  if (!base) _exit(92);
  _exit(headlessReservedBytes() == expectedReservation ? 0 : 93);
}

}  // namespace

TEST(HeadlessHeapDeathTest, ReservesLessWhenTheSystemRefuses) {
  // 512 MB and 384 MB are refused, 256 MB fits.
  EXPECT_EXIT(reserveUnderLimit(300u << 20, 0x100000, 0x10000000), ::testing::ExitedWithCode(0), "");
  // Even 128 MB is refused: the heap's own size is the last try.
  EXPECT_EXIT(reserveUnderLimit(100u << 20, 0x4000000, 0x4001000), ::testing::ExitedWithCode(0), "");
}

TEST(HeadlessClipboard, WhatTheImageWritesItReadsBack) {
  const char text[] = "..a\rb";
  // Offset 2 skips the two dots, so the three characters stored are "a\rb", with the carriage
  // return unchanged.
  EXPECT_EQ(ioClipboardWrite(3, text, 2), 1);
  EXPECT_EQ(ioClipboardSize(), 3);
  char back[8] = "-------";
  EXPECT_EQ(ioClipboardRead(3, back, 1), 3);
  // Reading to offset 1 fills positions 1 to 3; the dashes on both sides show that nothing else
  // was written.
  EXPECT_EQ(std::string(back, 5), "-a\rb-");
  EXPECT_EQ(ioClipboardRead(4, back, 0), 0);  // more than there is
}
