// The sandbox module through the loader, on the test world's heap: its exports, where its two
// directories come from (the system's calls played by tables here), the three questions before a
// permission comes back, its primitives, what the core's hooks then refuse, and that nothing the
// image can reach switches a permission on again.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "imageFile.h"
#include "plugins/SecurityPlugin/sandbox.h"
#include "interpreterProxy.h"
#include "probeModules.h"
#include "systemPrimitives.h"

namespace proctest {
namespace {

// The last test looks at the spelling of these names: one that contains "OfSize" is called with a
// path and its length, the others with plain numbers. A hook added here is looked up by the export
// test and called with all permissions off by the last one.
const char* const hookNames[] = {
    "secCanOpenFileOfSizeWritable", "secCanOpenAsyncFileOfSizeWritable", "secCanDeleteFileOfSize",
    "secCanRenameFileOfSize", "secCanCreatePathOfSize", "secCanDeletePathOfSize", "secCanListPathOfSize",
    "secCanGetFileTypeOfSize", "secCanSetFileTypeOfSize", "secHasFileAccess", "secDisableFileAccess",
    "secCanWriteImage", "secCanRenameImage", "secCanCreateSocketOfType", "secCanConnectToPort",
    "secCanListenOnPort", "secHasSocketAccess", "secDisableSocketAccess",
};
const char* const primitiveNames[] = {
    "primitiveCanWriteImage", "primitiveDisableImageWrite", "primitiveGetSecureUserDirectory",
    "primitiveGetUntrustedUserDirectory",
};

// The system's side, as tables a case fills; the questions asked are recorded.
struct FakeSystem {
  // An empty user makes the user name call fail, while an empty image is still answered as an
  // empty string.
  std::string user, image;
  std::map<std::string, std::string> preferences, registry, environment;
  // Taken from the front, one for each question; when none are left the answer is no.
  std::vector<bool> answers;
  std::vector<std::string> asked;
};
// The functions in fakeCalls capture nothing and reach the tables through this one object, so
// assigning a new FakeSystem clears tables, answers and record together.
FakeSystem fake;

// The size counts the terminating zero: with a size of 4, "abc" fits and "abcd" is refused. On
// refusal the buffer is left untouched, so the caller keeps what it had there.
bool copyOut(const std::string& s, char* buffer, int size) {
  if (s.size() >= static_cast<size_t>(size)) return false;
  std::memcpy(buffer, s.c_str(), s.size() + 1);
  return true;
}
// A missing key and a value too long for the buffer both answer false. A key with an empty value
// succeeds and gives an empty string, so ignoring that is left to the module.
bool lookUp(const std::map<std::string, std::string>& m, const char* key, char* buffer, int size) {
  auto found = m.find(key);
  return found != m.end() && copyOut(found->second, buffer, size);
}
// The entries are matched to the members of SecurityHostCalls by position: user name, image
// directory, preference, registry value, expansion, question.
const SecurityHostCalls fakeCalls = {
    [](char* b, int n) { return !fake.user.empty() && copyOut(fake.user, b, n); },
    [](char* b, int n) { return copyOut(fake.image, b, n); },
    [](const char* k, char* b, int n) { return lookUp(fake.preferences, k, b, n); },
    [](const char* k, char* b, int n) { return lookUp(fake.registry, k, b, n); },
    [](const char* text, char* b, int n) {
      std::string s = text;
      for (const auto& [name, value] : fake.environment) {
        // Each occurrence is replaced, the two percent signs included, and the search starts again
        // from the front. A value must therefore not contain its own name in percent signs, or the
        // loop would not end. Names without an entry stay as they are: with HOMEDRIVE as "F:" and
        // X as "y", "%HOMEDRIVE%\%X%" becomes "F:\%X%" and then "F:\y", but "%USERNAME%" would
        // remain.
        for (size_t at; (at = s.find("%" + name + "%")) != std::string::npos;) s.replace(at, name.size() + 2, value);
      }
      return copyOut(s, b, n);
    },
    [](const char* question) {
      // Recorded before the answer is chosen, so a question that is refused for want of an answer
      // still counts.
      fake.asked.push_back(question);
      // A question the test did not prepare for is refused, so it cannot switch a permission on by
      // accident.
      if (fake.answers.empty()) return false;
      bool yes = fake.answers.front();
      fake.answers.erase(fake.answers.begin());
      return yes;
    },
};

class SecurityPlugin : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    useModuleDirectory(ModuleDirectory::empty);  // no probe library plays the module
    // Kept before the tables go in, since TearDown has to put the real calls back for the tests
    // that follow.
    saved = hostSecurity;
    hostSecurity = fakeCalls;
    fake = FakeSystem();
  }
  void TearDown() override {
    // Every permission on again, the way the menu does it.
    for (SandboxSwitch s : {SandboxSwitch::fileAccess, SandboxSwitch::imageWrite, SandboxSwitch::socketAccess}) {
      // Filled anew for each switch, because switching one on uses up three answers. A switch that
      // is already on asks nothing, and the assignment then replaces the answers left over. All
      // this has to happen while the fake calls are still in place, or the questions would go to
      // the real system.
      fake.answers = {true, true, true};
      sandboxSetSwitch(s, 1);
    }
    hostSecurity = saved;
    // Comes after the saved calls are back, so that whatever it asks of the system no longer comes
    // from the tables.
    sandboxInit();
    ModuleTest::TearDown();
  }
  // The name is looked up through the loader, which loads the module if it has to. F is not
  // checked against the function, so the caller must give the right signature; the result is null
  // when the module has no such export.
  template <typename F>
  F hook(const char* name) {
    return reinterpret_cast<F>(loadFunctionFromModule(name, "SecurityPlugin"));
  }
  // Goes by module and function name, as a method of the image would. A receiver of 0 stands for
  // nil.
  Outcome callModule(const char* function, oop receiver = 0) {
    return callNamed(makeNamedPrimitiveMethod("SecurityPlugin", function), receiver ? receiver : nilObj);
  }
  // A failed call or an answer that is not a string becomes "<failed>", which no expected
  // directory equals, so the comparison reports it instead of reading a wrong object.
  std::string answeredString(const char* function) {
    Outcome o = callModule(function);
    if (!o.succeeded || classOfOop(o.answer) != world.string) return "<failed>";
    // The length is the object's own byte count, not the place of a zero byte, so stray bytes at
    // the end would show in the comparison.
    return std::string(reinterpret_cast<const char*>(firstFixedFieldAddress(o.answer)), slotOrByteCount(o.answer));
  }
  SecurityHostCalls saved;
};

TEST_F(SecurityPlugin, ExportsItsHooksAndPrimitivesButNothingThatSwitchesOn) {
  auto name = hook<const char* (*)()>("getModuleName");
  ASSERT_NE(nullptr, name);
  EXPECT_STREQ("SecurityPlugin 8 November 2007 (i)", name());
  for (const char* h : hookNames) EXPECT_NE(nullptr, hook<void*>(h)) << h;
  for (const char* p : primitiveNames) EXPECT_NE(nullptr, hook<void*>(p)) << p;
  // These must stay out of the loader's reach, because a name it can find is one the image can
  // call.
  for (const char* h : {"win32SecuritySetFileAccess", "win32SecuritySetImageWrite", "win32SecuritySetSocketAccess",
                        "win32SecurityInit", "sandboxSetSwitch", "moduleUnloaded"})
    EXPECT_EQ(nullptr, hook<void*>(h)) << h;
}

// Each row: what the system holds, and the two directories that come out.
struct DirectoryCase {
  const char* what;
  std::map<std::string, std::string> preferences, registry, environment;
  const char* secure;
  const char* untrusted;
};

TEST_F(SecurityPlugin, TheDirectoriesComeFromDefaultsPreferencesRegistryAndTheEnvironmentInThatOrder) {
  const std::string user = "jos\xC3\xA9";  // UTF-8, as the image's names are
  // The secure directory gets a closing backslash only when it comes from the registry: "D:\s"
  // from the preferences stays, "E:\s" becomes "E:\s\". The untrusted one ends in a backslash in
  // every row. In the last row the expansion has 3 + 256 = 259 characters and would need 260 with
  // its backslash, so the text is kept unexpanded and gets the backslash instead.
  const DirectoryCase cases[] = {
      {"defaults", {}, {}, {{"USERNAME", user}}, "C:\\img\\jos\xC3\xA9", "C:\\My Pemrax\\jos\xC3\xA9\\"},
      {"defaults, no variable to expand", {}, {}, {}, "C:\\img\\jos\xC3\xA9", "C:\\My Pemrax\\%USERNAME%\\"},
      {"preferences", {{"SecureDirectory", "D:\\s"}, {"UserDirectory", "D:\\u"}}, {}, {}, "D:\\s", "D:\\u\\"},
      {"registry over preferences, a trailing backslash added",
       {{"SecureDirectory", "D:\\s"}, {"UserDirectory", "D:\\u"}},
       {{"SecureDirectory", "E:\\s"}, {"UserDirectory", "E:\\s\xC3\xA9\\"}}, {}, "E:\\s\\", "E:\\s\xC3\xA9\\"},
      {"the untrusted one expanded, the secure one not", {},
       {{"SecureDirectory", "%HOMEDRIVE%\\s"}, {"UserDirectory", "%HOMEDRIVE%\\%X%"}},
       {{"HOMEDRIVE", "F:"}, {"X", "y"}}, "%HOMEDRIVE%\\s\\", "F:\\y\\"},
      {"an empty or overlong value leaves the earlier one", {{"UserDirectory", ""}},
       {{"UserDirectory", std::string(300, 'x')}}, {{"USERNAME", "u"}}, "C:\\img\\jos\xC3\xA9", "C:\\My Pemrax\\u\\"},
      {"an expansion too long to end in a backslash is not used", {{"UserDirectory", "C:\\%LONG%"}}, {},
       {{"LONG", std::string(256, 'l')}}, "C:\\img\\jos\xC3\xA9", "C:\\%LONG%\\"},
  };
  for (const DirectoryCase& c : cases) {
    fake = FakeSystem();
    fake.user = user;
    // The closing backslash matters: the default secure directory is this text with the user name
    // put straight after it.
    fake.image = "C:\\img\\";
    fake.preferences = c.preferences;
    fake.registry = c.registry;
    fake.environment = c.environment;
    // From the second row on the module is already loaded, so its initialiser is called directly
    // to make it read this row's tables.
    auto init = hook<pemraxInt (*)()>("initialiseModule");
    ASSERT_NE(nullptr, init);
    EXPECT_EQ(1, init()) << c.what;
    EXPECT_EQ(c.secure, answeredString("primitiveGetSecureUserDirectory")) << c.what;
    EXPECT_EQ(c.untrusted, answeredString("primitiveGetUntrustedUserDirectory")) << c.what;
  }
}

// Answers given in turn; how many questions were asked; whether the permission came back.
struct QuestionCase {
  std::vector<bool> answers;
  // The questions stop at the first no, so yes followed by no gives 2.
  size_t asked;
  // Both what sandboxSetSwitch answers and the value the permission's variable holds afterwards.
  int32_t result;
};

TEST_F(SecurityPlugin, APermissionComesBackOnlyAfterThreeYesAnswersAndGoesWithoutAQuestion) {
  const QuestionCase cases[] = {
      {{false}, 1, 0}, {{true, false}, 2, 0}, {{true, true, false}, 3, 0}, {{true, true, true}, 3, 1}};
  // This list and the next are indexed by the number of the SandboxSwitch, so both must keep the
  // order of its values: files, image, sockets.
  const char* const firstWords[] = {"access arbitrary files", "write the image", "use sockets"};
  int32_t* const switches[] = {&allowFileAccess, &allowImageWrite, &allowSocketAccess};
  for (int s = 0; s < 3; s++) {
    SandboxSwitch which = static_cast<SandboxSwitch>(s);
    for (const QuestionCase& c : cases) {
      fake = FakeSystem();
      // Switching off answers 1 for done, also when the switch was off already, as the second call
      // shows. Switching on answers 0 when a question was refused.
      EXPECT_EQ(1, sandboxSetSwitch(which, 0));  // off: nobody is asked
      EXPECT_EQ(0, *switches[s]);
      EXPECT_EQ(1, sandboxSetSwitch(which, 0));
      EXPECT_TRUE(fake.asked.empty());
      fake.answers = c.answers;
      EXPECT_EQ(c.result, sandboxSetSwitch(which, 1)) << s;
      EXPECT_EQ(c.result, *switches[s]) << s;
      // Stops the test on a wrong count, because the lines below index the recorded questions.
      ASSERT_EQ(c.asked, fake.asked.size()) << s;
      EXPECT_NE(std::string::npos, fake.asked[0].find(firstWords[s])) << fake.asked[0];
      if (c.asked == 3) {
        EXPECT_EQ(0u, fake.asked[1].find("WARNING: Untrusted code could WIPE OUT"));
        EXPECT_EQ(0u, fake.asked[2].find("WARNING: This is your last chance."));
      }
      fake.asked.clear();
      if (c.result) {
        // The three answers are used up by now, so a fourth question would be met with a no.
        EXPECT_EQ(1, sandboxSetSwitch(which, 1));  // already on: nobody is asked
        EXPECT_TRUE(fake.asked.empty());
      }
    }
  }
}

TEST_F(SecurityPlugin, ThePrimitivesAndWhatTheCoreRefusesWithImageWritesOff) {
  Outcome can = callModule("primitiveCanWriteImage");
  ASSERT_TRUE(can.succeeded);
  EXPECT_EQ(trueObj, can.answer);
  // An object of its own, so that finding it as the answer shows the receiver was left in place,
  // which nil could not.
  oop receiver = makeString("receiver");
  Outcome disabled = callModule("primitiveDisableImageWrite", receiver);
  ASSERT_TRUE(disabled.succeeded);
  EXPECT_EQ(receiver, disabled.answer);
  EXPECT_EQ(falseObj, callModule("primitiveCanWriteImage").answer);
  EXPECT_EQ(0, hook<pemraxInt (*)()>("secCanWriteImage")());
  EXPECT_EQ(0, hook<pemraxInt (*)()>("secCanRenameImage")());

  // Primitive 121 with a name fails, and the name stays; without one it still answers the name.
  std::string before(imageName);
  EXPECT_FALSE(callPrimitive(primitiveImageFileName, nilObj, {makeString("renamed.image")}).succeeded);
  EXPECT_EQ(before, imageName);
  EXPECT_TRUE(callPrimitive(primitiveImageFileName, nilObj).succeeded);
  // The snapshot is refused before any file is made.
  std::string temporary = before + ".tmp";
  // Removes a leftover of an earlier run, so that a file found below can only come from this
  // snapshot.
  std::remove(temporary.c_str());
  // writeImageFile is called directly here and reports through this flag, so it is set first;
  // otherwise a failure left by an earlier primitive could pass for the refusal.
  primitiveSuccess = 1;
  writeImageFile(0);
  EXPECT_FALSE(primitiveSuccess);
  std::FILE* made = std::fopen(temporary.c_str(), "rb");
  EXPECT_EQ(nullptr, made);
  if (made) std::fclose(made);
}

TEST_F(SecurityPlugin, SocketAndFileSwitchesAsTheHooksAnswerThem) {
  auto create = hook<pemraxInt (*)(pemraxInt, pemraxInt)>("secCanCreateSocketOfType");
  auto connect = hook<pemraxInt (*)(pemraxInt, pemraxInt)>("secCanConnectToPort");
  auto listen = hook<pemraxInt (*)(pemraxInt, pemraxInt)>("secCanListenOnPort");
  auto hasSockets = hook<pemraxInt (*)()>("secHasSocketAccess");
  auto hasFiles = hook<pemraxInt (*)()>("secHasFileAccess");
  auto getType = hook<pemraxInt (*)(const char*, pemraxInt)>("secCanGetFileTypeOfSize");
  auto setType = hook<pemraxInt (*)(const char*, pemraxInt)>("secCanSetFileTypeOfSize");
  auto open = hook<pemraxInt (*)(const char*, pemraxInt, pemraxInt)>("secCanOpenFileOfSizeWritable");
  ASSERT_TRUE(create && connect && listen && hasSockets && hasFiles && getType && setType && open);
  // With & and | in place of && and ||, all four functions are called whatever the others answer.
  // The & gives 1 only if none answers 0, and the | further down gives 0 only if all do.
  EXPECT_EQ(1, create(0, 0) & connect(0x7F000001, 80) & listen(0, 80) & hasSockets());
  EXPECT_EQ(1, hook<pemraxInt (*)()>("secDisableSocketAccess")());
  EXPECT_EQ(0, create(0, 0) | connect(0x7F000001, 80) | listen(0, 80) | hasSockets());
  // Giving up sockets leaves file access as it was.
  EXPECT_EQ(1, hasFiles());
  EXPECT_EQ(1, moduleFileAccessAllowed());
  // The 11 is the length of the path, and the last argument 0 asks for reading only; even that is
  // refused once file access is off.
  EXPECT_EQ(1, open("/etc/passwd", 11, 0));
  hook<pemraxInt (*)()>("secDisableFileAccess")();
  EXPECT_EQ(0, hasFiles());
  EXPECT_EQ(0, moduleFileAccessAllowed());  // the loader's libraries named with a path
  EXPECT_EQ(0, open("/etc/passwd", 11, 0));
  EXPECT_EQ(1, getType("/etc/passwd", 11));  // type and creator stay allowed
  EXPECT_EQ(1, setType("/etc/passwd", 11));
}

// With every permission off the image calls whatever it can reach of the module (every hook and
// primitive, the life cycle again, an unload): each stays off.
TEST_F(SecurityPlugin, NothingTheImageCanCallSwitchesAPermissionOnAgain) {
  // The lookups that follow load the module again, so the rest of the test starts from a freshly
  // loaded one.
  EXPECT_EQ(1, unloadModule("SecurityPlugin"));  // all on: nothing is lost by unloading
  hook<pemraxInt (*)()>("secDisableFileAccess")();
  hook<pemraxInt (*)()>("secDisableSocketAccess")();
  ASSERT_TRUE(callModule("primitiveDisableImageWrite").succeeded);
  // The second round runs after the first has gone through the life cycle calls and the refused
  // unloads, and so shows that those left nothing open either.
  for (int round = 0; round < 2; round++) {
    for (const char* h : hookNames) {
      if (std::strstr(h, "OfSize")) {
        hook<pemraxInt (*)(const char*, pemraxInt, pemraxInt)>(h)("C:\\My Pemrax\\x", 14, 1);
      } else {
        hook<pemraxInt (*)(pemraxInt, pemraxInt)>(h)(1, 1);
      }
    }
    for (const char* p : primitiveNames) callModule(p);
    hook<pemraxInt (*)()>("initialiseModule")();
    hook<pemraxInt (*)(PemraxProxy*)>("setInterpreter")(getProxyTable());
    // With permissions off the module declines to shut down, and the unload below is refused as
    // well, both from C++ and through the image's own primitive.
    EXPECT_EQ(0, hook<pemraxInt (*)()>("shutdownModule")());
    EXPECT_EQ(0, unloadModule("SecurityPlugin")) << "an unloaded sandbox would allow everything";
    Outcome primitiveUnload = callPrimitive(primitiveUnloadModule, nilObj, {makeString("SecurityPlugin")});
    EXPECT_FALSE(primitiveUnload.succeeded);
    // The variables are read directly, so the check does not rest on the hooks that were just
    // called.
    EXPECT_EQ(0, allowFileAccess);
    EXPECT_EQ(0, allowImageWrite);
    EXPECT_EQ(0, allowSocketAccess);
    // Needed besides the three values: with no answers prepared, a call that did ask would be told
    // no and leave them at 0, and only the record would show it.
    EXPECT_TRUE(fake.asked.empty());
  }
}

}  // namespace
}  // namespace proctest
