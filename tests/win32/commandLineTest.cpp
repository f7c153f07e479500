// The command line as the Windows host parses it: VM options (separate and joined values, flags,
// numbers and their limits), the image word, the image's own arguments, quoting, and the limits of
// both argument lists. Image words are real files in a scratch directory, so the image test runs.
#include <cstring>
#include "win32TestSupport.h"

using win32test::ScratchDirectory;
using win32test::imageBytes;

namespace {

struct Parsed {
  bool ok;
  std::vector<std::string> vm, image;
  std::string imageName, logFile;
  int headless;
  usqInt memory;
  sqInt browser;
};

// Parses `line` from a buffer whose bytes after the terminator are a trap: an option read past
// the end of the line would pick them up.
Parsed parse(const std::string& line, const char* preferredImage = "") {
  resetCommandLine();
  std::strcpy(imageName, preferredImage);
  static const char trap[] = " -headless -log: trap.log";
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back(0);
  buffer.insert(buffer.end(), trap, trap + sizeof trap);
  Parsed p;
  p.ok = parseCommandLine(buffer.data());
  for (int i = 0; i < vmArgumentCount(); i++) p.vm.push_back(vmArgumentAt(i));
  for (int i = 0; i < imageArgumentCount(); i++) p.image.push_back(imageArgumentAt(i));
  p.imageName = imageName;
  p.logFile = logFileName;
  p.headless = fHeadless;
  p.memory = memoryMegabytes;
  p.browser = browserWindow;
  resetCommandLine();  // nothing may point into the buffer once it is gone
  imageName[0] = 0;
  return p;
}

using Words = std::vector<std::string>;

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch.write("my.image", imageBytes(6502, false, false, 64));
    scratch.write("my big.image", imageBytes(6502, true, false, 64));
    scratch.write("notes.txt", {'h', 'i'});
  }
  ScratchDirectory scratch;
};

TEST_F(CommandLine, OptionsImageAndImageArguments) {
  struct Case {
    const char* line;
    Words vm, image;
    const char* imageName;
    const char* logFile;
    int headless;
  } cases[] = {
      {"pemrax -headless -log: vm.log my.image a b", {"pemrax", "-headless", "-log:", "vm.log"},
       {"my.image", "a", "b"}, "my.image", "vm.log", 1},
      // The value joined to its option, and several blanks after it.
      {"pemrax -log:vm.log my.image", {"pemrax", "-log:", "vm.log"}, {"my.image"}, "my.image", "vm.log", 0},
      {"pemrax -log:    vm.log my.image", {"pemrax", "-log:", "vm.log"}, {"my.image"}, "my.image", "vm.log", 0},
      {"pemrax -log:\"my log.txt\" my.image", {"pemrax", "-log:", "my log.txt"}, {"my.image"}, "my.image",
       "my log.txt", 0},
      // Quoted words lose their quotes and keep their blanks.
      {"\"C:\\Program Files\\Pemrax.exe\" -headless \"my big.image\" \"arg with blanks\" x",
       {"C:\\Program Files\\Pemrax.exe", "-headless"}, {"my big.image", "arg with blanks", "x"}, "my big.image",
       "", 1},
      {"pemrax \"my big.image", {"pemrax"}, {"my big.image"}, "my big.image", "", 0},  // unterminated
      {"pemrax my.image \"a\\\"b\" c", {"pemrax"}, {"my.image", "a\\\"b", "c"}, "my.image", "", 0},
      {"pemrax my.image \"\" c", {"pemrax"}, {"my.image", "", "c"}, "my.image", "", 0},
      // An unknown option ends the options: last VM argument and first image word at once.
      {"pemrax -foo my.image", {"pemrax", "-foo"}, {"-foo", "my.image"}, "", "", 0},
      {"pemrax -headless -foo -log: x my.image", {"pemrax", "-headless", "-foo"},
       {"-foo", "-log:", "x", "my.image"}, "", "", 1},
      // A word that names no image file is only an argument; the image search will run.
      {"pemrax notes.txt my.image", {"pemrax"}, {"notes.txt", "my.image"}, "", "", 0},
      {"pemrax missing.image", {"pemrax"}, {"missing.image"}, "", "", 0},
      {"pemrax", {"pemrax"}, {""}, "", "", 0},
      // A flag matches by prefix; its word is cut at the name and the next character taken for
      // the separator, so what follows is the next word.
      {"pemrax -headlessly my.image", {"pemrax", "-headless"}, {"y", "my.image"}, "", "", 1},
      // Blanks after the last word make one last, empty argument; the blank that ends a word does not.
      {"pemrax my.image a  b   ", {"pemrax"}, {"my.image", "a", "b", ""}, "my.image", "", 0},
      {"pemrax my.image a ", {"pemrax"}, {"my.image", "a"}, "my.image", "", 0},
      {"pemrax   my.image", {"pemrax"}, {"my.image"}, "my.image", "", 0},
      // Options as the last word: the end of the line is never read past.
      {"pemrax -headless", {"pemrax", "-headless"}, {""}, "", "", 1},
      {"pemrax -service: svc -service95 my.image", {"pemrax", "-service:", "svc", "-service95"}, {"my.image"},
       "my.image", "", 0},
      // A quoted word does not begin with '-': it is no option.
      {"pemrax \"-headless\" my.image", {"pemrax"}, {"-headless", "my.image"}, "", "", 0},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.line);
    EXPECT_TRUE(p.ok) << c.line;
    EXPECT_EQ(p.vm, c.vm) << c.line;
    EXPECT_EQ(p.image, c.image) << c.line;
    EXPECT_EQ(p.imageName, c.imageName) << c.line;
    EXPECT_EQ(p.logFile, c.logFile) << c.line;
    EXPECT_EQ(p.headless, c.headless) << c.line;
  }
}

// A log needs a value of its own: none at all (also when only blanks follow: the end of the line
// is never read past), or a file that holds an image, is the usage text, since the image would
// otherwise be appended to.
TEST_F(CommandLine, ALogWithoutAValueOfItsOwnIsRefused) {
  for (const char* line : {"pemrax -log:", "pemrax -log: ", "pemrax -log: my.image", "pemrax -log:my.image",
                           "pemrax -headless -log: \"my big.image\" my.image"})
    EXPECT_FALSE(parse(line).ok) << line;
  Parsed p = parse("pemrax -log: notes.txt my.image");
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.logFile, "notes.txt");
}

TEST_F(CommandLine, NumbersAreDecimalAndFitThirtyTwoBits) {
  struct Case {
    const char* line;
    bool ok;
    usqInt memory;
    sqInt browser;
  } cases[] = {
      {"pemrax -memory: 512 my.image", true, 512, 0},
      {"pemrax -memory:512 my.image", true, 512, 0},
      {"pemrax -memory: 4294967295 my.image", true, 4294967295u, 0},
      {"pemrax -memory: 00000000000000000064 my.image", true, 64, 0},
      {"pemrax -memory: 4294967296 my.image", false, 0, 0},
      {"pemrax -memory: 99999999999999999999999 my.image", false, 0, 0},
      {"pemrax -memory: 12x my.image", false, 0, 0},
      {"pemrax -memory: x12 my.image", false, 0, 0},
      {"pemrax -memory: -5 my.image", false, 0, 0},
      {"pemrax -memory:", false, 0, 0},
      {"pemrax -memory: ", false, 0, 0},
      {"pemrax -browserWindow: 1234 my.image", true, 0, 1234},
      {"pemrax -browserWindow: -5 my.image", true, 0, -5},
      {"pemrax -browserWindow:-2147483648 my.image", true, 0, INT32_MIN},
      {"pemrax -browserWindow: 2147483647 my.image", true, 0, INT32_MAX},
      {"pemrax -browserWindow: 2147483648 my.image", false, 0, 0},
      {"pemrax -browserWindow: -2147483649 my.image", false, 0, 0},
      {"pemrax -browserWindow: 4294967297 my.image", false, 0, 0},
      {"pemrax -browserWindow: - 5 my.image", false, 0, 0},
      {"pemrax -browserWindow: -", false, 0, 0},
      {"pemrax -browserWindow: 12a my.image", false, 0, 0},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.line);
    EXPECT_EQ(p.ok, c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(p.memory, c.memory) << c.line;
    EXPECT_EQ(p.browser, c.browser) << c.line;
    EXPECT_EQ(p.imageName, "my.image") << c.line;
  }
  // The value is recorded as a VM argument as written.
  Parsed p = parse("pemrax -memory: 64 -browserWindow:-7 my.image");
  EXPECT_EQ(p.vm, (Words{"pemrax", "-memory:", "64", "-browserWindow:", "-7"}));
}

TEST_F(CommandLine, ThePreferredImageComesFirstAndTheWordFollows) {
  const char* preferred = "C:\\images\\preferred.image";
  Parsed p = parse("pemrax -headless my.image a", preferred);
  EXPECT_EQ(p.imageName, preferred);  // even though my.image is an image file too
  EXPECT_EQ(p.image, (Words{preferred, "my.image", "a"}));
  p = parse("pemrax", preferred);
  EXPECT_EQ(p.image, (Words{preferred, ""})) << "the command line's empty first word is argument 1";
  p = parse("pemrax \"\" x", preferred);
  EXPECT_EQ(p.image, (Words{preferred, "", "x"}));
}

TEST_F(CommandLine, ArgumentListsHoldAThousandAndTwentyFourWords) {
  std::string line = "pemrax";
  for (int i = 1; i < maxArguments; i++) line += " -headless";
  Parsed p = parse(line + " my.image");
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.vm.size(), static_cast<size_t>(maxArguments));
  EXPECT_FALSE(parse(line + " -headless my.image").ok);  // one option word more does not fit
  // An option and its value that would not fit together fail as well.
  std::string almost = "pemrax";
  for (int i = 2; i < maxArguments; i++) almost += " -headless";
  EXPECT_TRUE(parse(almost + " -headless my.image").ok);
  EXPECT_FALSE(parse(almost + " -log: x my.image").ok);

  std::string many = "pemrax my.image";
  for (int i = 1; i <= 1100; i++) many += " w" + std::to_string(i);
  p = parse(many);
  EXPECT_TRUE(p.ok);
  ASSERT_EQ(p.image.size(), static_cast<size_t>(maxArguments));  // later words are ignored
  EXPECT_EQ(p.image.back(), "w1023");
}

TEST(CommandLineWords, TokenizerAndDecimalParsers) {
  char text[] = "  first \"sec ond\"third  ";
  char* word;
  char* rest = nextArgumentToken(text, &word);
  EXPECT_STREQ(word, "first");
  rest = nextArgumentToken(rest, &word);
  EXPECT_STREQ(word, "sec ond");
  EXPECT_STREQ(rest, "third  ");
  rest = nextArgumentToken(rest, &word);
  EXPECT_STREQ(word, "third");
  rest = nextArgumentToken(rest, &word);
  EXPECT_STREQ(word, "");
  EXPECT_EQ(*rest, 0);
  EXPECT_EQ(nextArgumentToken(rest, &word), rest);  // the end stays the end

  char number[] = "  123 rest";
  usqInt u = 0;
  EXPECT_STREQ(parseUnsignedDecimal(number, &u), "rest");
  EXPECT_EQ(u, 123u);
  char negative[] = "-42";
  sqInt s = 0;
  char* end = parseSignedDecimal(negative, &s);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(*end, 0);
  EXPECT_EQ(s, -42);
  char bad[] = "42x";
  EXPECT_EQ(parseUnsignedDecimal(bad, &u), nullptr);
  EXPECT_STREQ(bad, "42x");  // a failed parse leaves the text alone
}

TEST(CommandLineWords, HeadlessIsFoundWhereTheParseFails) {
  char a[] = "pemrax -memory: 12x -headless my.image";
  EXPECT_TRUE(commandLineAsksHeadless(a));
  char b[] = "pemrax -memory: 12x my.image";
  EXPECT_FALSE(commandLineAsksHeadless(b));
}

}  // namespace
