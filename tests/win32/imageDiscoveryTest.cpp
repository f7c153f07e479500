// Which files hold an image, how big their image data is, and the search for the one image of the
// current directory; the paths derived from the image name.
#include <cstring>
#include "win32TestSupport.h"

using win32test::ScratchDirectory;
using win32test::imageBytes;

namespace {

// Each case is a file whose size answer and yes-or-no answer must agree: isImageFileName holds
// exactly when imageSizeOfFile is not zero.
TEST(ImageDiscovery, TheVersionWordAtZeroOrFiveTwelveInEitherOrder) {
  ScratchDirectory scratch;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    // Zero means no image. Bytes ahead of a version word at 512 are not counted, so 1000 bytes
    // give 488; a 515-byte file has only three bytes left there, too few for the word.
    usqInt size;
  } cases[] = {
      {"little.image", imageBytes(6502, false, false, 1000), 1000},
      {"big.image", imageBytes(6502, true, false, 1000), 1000},
      {"preamble.image", imageBytes(6502, false, true, 1000), 1000 - 512},
      {"preamble-big.image", imageBytes(6502, true, true, 1000), 1000 - 512},
      {"header-only.image", imageBytes(6502, false, false, 4), 4},
      {"other-version.image", imageBytes(6504, false, false, 1000), 0},
      {"version-at-4.image", [] {
         std::vector<uint8_t> b(1000, 0);
         // Low byte first, 0x66 and 0x19 make 0x1966, which is 6502.
         b[4] = 0x66, b[5] = 0x19;  // 6502 one word too late
         return b;
       }(), 0},
      {"short.image", {0x66, 0x19, 0}, 0},
      {"short-preamble.image", imageBytes(6502, false, true, 515), 0},
      {"empty.image", {}, 0},
  };
  // The bare names resolve only because the scratch directory is the current one while it lives.
  for (const Case& c : cases) scratch.write(c.name, c.bytes);
  for (const Case& c : cases) {
    EXPECT_EQ(imageSizeOfFile(c.name), c.size) << c.name;
    EXPECT_EQ(isImageFileName(c.name), c.size != 0) << c.name;
  }
  EXPECT_EQ(imageSizeOfFile("missing.image"), 0u);
  EXPECT_EQ(imageSizeOfFile((scratch.path() + "little.image").c_str()), 1000u);  // absolute, too
  // The size above is 0 for this file, yet its version can still be read; -1 means that no version
  // word could be read at all.
  EXPECT_EQ(foreignImageVersionOfFile("other-version.image"), 6504);
  EXPECT_EQ(foreignImageVersionOfFile("missing.image"), -1);
  EXPECT_EQ(foreignImageVersionOfFile("short.image"), -1);
}

TEST(ImageDiscovery, NamesWithAnyCharacters) {
  ScratchDirectory scratch;
  // The literal is split because a hex escape takes every hex digit that follows, and the "e"
  // would join \x9F.
  std::string name = "gr\xC3\xBC\xC3\x9F" "e \xCE\xA9.image";  // "grüße Ω.image"
  scratch.write(name, imageBytes(6502, false, false, 100));
  EXPECT_EQ(imageSizeOfFile(name.c_str()), 100u);
  imageName[0] = 0;
  EXPECT_EQ(findSingleImageFile(), 1);
  EXPECT_EQ(std::string(imageName), name);
  imageName[0] = 0;
}

TEST(ImageDiscovery, OnlyASingleImageFileIsTaken) {
  ScratchDirectory scratch;
  imageName[0] = 0;
  EXPECT_EQ(findSingleImageFile(), 0);  // none
  EXPECT_EQ(imageName[0], 0);
  scratch.write("notes.txt", {'x'});
  scratch.makeDirectory("folder.image");  // a directory is no image file
  scratch.write("one.image", {'y'});      // taken by its name alone: the start-up checks it later
  EXPECT_EQ(findSingleImageFile(), 1);
  EXPECT_STREQ(imageName, "one.image");
  // Cleared so that the empty name checked below comes from the failed search, not from a
  // leftover.
  imageName[0] = 0;
  // Real image data does not make this file win over one.image, which holds a single byte.
  scratch.write("two.image", imageBytes(6502, false, false, 64));
  EXPECT_EQ(findSingleImageFile(), 0);  // two: the user must choose
  EXPECT_EQ(imageName[0], 0);
}

TEST(ImagePaths, TheImageNameBecomesAbsoluteAndGivesBothDirectories) {
  ScratchDirectory scratch;
  std::strcpy(vmPath, "C:\\Program Files\\Pemrax\\Pemrax.exe");
  std::strcpy(imageName, "sub\\my.image");
  // Neither file exists, so the paths are worked out from the text and the current directory
  // alone.
  resolveImagePaths();
  EXPECT_EQ(std::string(imageName), scratch.path() + "sub\\my.image");
  EXPECT_EQ(std::string(imageDirectory), scratch.path() + "sub\\");
  EXPECT_STREQ(vmDirectory, "C:\\Program Files\\Pemrax\\");
  std::strcpy(imageName, "D:\\x\\..\\y.image");
  resolveImagePaths();
  EXPECT_STREQ(imageName, "D:\\y.image");
  EXPECT_STREQ(imageDirectory, "D:\\");
  imageName[0] = vmPath[0] = 0;
  // Emptying the names alone would leave this test's paths in the two derived directories.
  resolveImagePaths();
}

}  // namespace
