// The host's image-file functions, on both hosts: handles that are never 0, reading and writing
// whole elements, 64-bit positions, and a close that cuts the file at the current position.
#include <gtest/gtest.h>
#include <cstdint>
#include <cstdio>
#include <string>
#include "host.h"
#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// A file name of the running test, in the current directory (ctest runs tests in parallel).
std::string scratch(const char* suffix) {
  // Works only inside a running test, since current_test_info() is null elsewhere; the suffix
  // keeps two files of one test apart.
  return std::string("imageFile-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
         suffix;
}

void removeFile(const std::string& name) {
#ifdef _WIN32
  wchar_t wide[MAX_PATH + 1];
  // A length of -1 converts the terminating zero too; the answer is 0 when the name is invalid or
  // too long, and then nothing is deleted.
  if (MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide, MAX_PATH + 1) > 0) DeleteFileW(wide);
#else
  std::remove(name.c_str());
#endif
}

// A failing ASSERT leaves only this helper, and the calling test runs on. With elements of 1 byte
// the count written is the byte count.
void writeWhole(const std::string& name, const std::string& bytes) {
  sqImageFile f = ioImageFileOpen(name.c_str(), "wb");
  ASSERT_NE(f, 0u) << name;
  ASSERT_EQ(ioImageFileWrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ASSERT_EQ(ioImageFileClose(f), 1);
}

std::string readWhole(const std::string& name) {
  sqImageFile f = ioImageFileOpen(name.c_str(), "rb");
  if (!f) return "<none>";
  std::string bytes(static_cast<size_t>(ioImageFileSize(f)), '\0');
  size_t got = ioImageFileRead(&bytes[0], 1, bytes.size(), f);
  ioImageFileClose(f);
  return bytes.substr(0, got);
}

}  // namespace

TEST(HostImageFile, CloseCutsTheFileAtThePosition) {
  std::string name = scratch(".image");
  sqImageFile f = ioImageFileOpen(name.c_str(), "wb");
  ASSERT_NE(f, 0u);
  uint32_t words[16];
  for (uint32_t i = 0; i < 16; i++) words[i] = i;
  EXPECT_EQ(ioImageFileWrite(words, 4, 16, f), 16u);
  EXPECT_EQ(ioImageFilePosition(f), 64);
  EXPECT_EQ(ioImageFileSize(f), 64);
  // Back to the third word: the patch covers bytes 8-11 and leaves the position at 12, so closing
  // drops the other 52 of the 64 bytes.
  EXPECT_EQ(ioImageFileSeek(f, 8), 8);
  uint32_t patch = 0xDEADBEEF;
  EXPECT_EQ(ioImageFileWrite(&patch, 4, 1, f), 1u);
  EXPECT_EQ(ioImageFilePosition(f), 12);
  EXPECT_EQ(ioImageFileClose(f), 1);

  f = ioImageFileOpen(name.c_str(), "rb");
  ASSERT_NE(f, 0u);
  EXPECT_EQ(ioImageFileSize(f), 12);
  uint32_t back[16] = {};
  EXPECT_EQ(ioImageFileRead(back, 4, 16, f), 3u);  // whole elements read
  EXPECT_EQ(back[0], 0u);
  EXPECT_EQ(back[1], 1u);
  EXPECT_EQ(back[2], 0xDEADBEEFu);
  EXPECT_EQ(ioImageFileClose(f), 1);
  removeFile(name);
}

TEST(HostImageFile, ClosingAFileOpenedToReadLeavesItWhole) {
  std::string name = scratch(".image");
  writeWhole(name, "0123456789");
  sqImageFile f = ioImageFileOpen(name.c_str(), "rb");
  ASSERT_NE(f, 0u);
  EXPECT_EQ(ioImageFileSeek(f, 4), 4);
  char four[4];
  // Two elements of 2 bytes from position 4 end at 8 of 10.
  EXPECT_EQ(ioImageFileRead(four, 2, 2, f), 2u);
  EXPECT_EQ(std::string(four, 4), "4567");
  EXPECT_EQ(ioImageFileRead(four, 4, 1, f), 0u);  // only 2 bytes left: no whole element
  ioImageFileClose(f);
  EXPECT_EQ(readWhole(name), "0123456789");
  removeFile(name);
}

TEST(HostImageFile, WritingEmptiesAndAppendingIsRefused) {
  std::string name = scratch(".image");
  writeWhole(name, std::string(100, 'x'));
  // An 'a' anywhere in the mode is refused, as is a null mode.
  EXPECT_EQ(ioImageFileOpen(name.c_str(), "ab"), 0u);
  EXPECT_EQ(ioImageFileOpen(name.c_str(), "r+a"), 0u);
  EXPECT_EQ(ioImageFileOpen(name.c_str(), nullptr), 0u);
  sqImageFile f = ioImageFileOpen(name.c_str(), "wb");
  ASSERT_NE(f, 0u);
  // Opening with "wb" has already dropped the 100 bytes, before anything is written.
  EXPECT_EQ(ioImageFileSize(f), 0);
  ioImageFileClose(f);
  EXPECT_EQ(readWhole(name), "");
  removeFile(name);
  EXPECT_EQ(ioImageFileOpen(name.c_str(), "rb"), 0u);  // gone
}

TEST(HostImageFile, ReplaceMovesTheNewSnapshotOverTheOld) {
  std::string name = scratch(".image"), temporary = scratch(".image.new");
  writeWhole(name, "old image");
  writeWhole(temporary, "new");
  // The target exists here, a case in which plain std::rename fails on Windows.
  EXPECT_EQ(ioImageFileReplace(temporary.c_str(), name.c_str()), 1);
  EXPECT_EQ(readWhole(name), "new");
  EXPECT_EQ(readWhole(temporary), "<none>");
  // The first move consumed the source; this failure must not cost the existing target, which is
  // read again below.
  EXPECT_EQ(ioImageFileReplace(temporary.c_str(), name.c_str()), 0);  // nothing to move
  EXPECT_EQ(readWhole(name), "new");
  removeFile(name);
}

TEST(HostImageFile, NamesAreUtf8) {
  // The literal is split before "e-" because a hex escape takes every hex digit that follows:
  // \x9Fe would be read as one escape.
  std::string name = scratch("-gr\xC3\xBC\xC3\x9F" "e-\xCE\xA9.image");  // "grüße-Ω"
  writeWhole(name, "utf8");
  EXPECT_EQ(readWhole(name), "utf8");
#ifdef _WIN32
  // The file carries the characters themselves, not their UTF-8 bytes as eight-bit characters.
  std::wstring wide = L"imageFile-NamesAreUtf8-gr\u00FC\u00DFe-\u03A9.image";
  // The wide name spells out what scratch() builds, so renaming this test or changing the prefix
  // means changing it too.
  EXPECT_NE(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
#else
  // Plain fopen with the same bytes must find the file, so the host may not re-encode the name
  // here.
  std::FILE* plain = std::fopen(name.c_str(), "rb");
  EXPECT_NE(plain, nullptr);
  if (plain) std::fclose(plain);
#endif
  removeFile(name);
}
