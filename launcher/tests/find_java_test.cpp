#include <gtest/gtest.h>

#include "../launcher.hpp"
#include "../paths.hpp"
#include "fake_platform.hpp"

namespace quorlin {
namespace {

using testing::FakePlatform;
using Strings = std::vector<std::string>;

const std::string V21 = "    java.specification.version = 21\r\n";
const std::string V17 = "    java.specification.version = 17\r\n";
const std::string V11 = "    java.specification.version = 11\r\n";

std::string bin(const std::string& home) { return home + "\\bin\\java.exe"; }

TEST(PlatformJavaTest, EveryPatternInOrder) {
  FakePlatform fake;
  fake.env = {{"ProgramFiles", "C:\\PF"},
              {"ProgramFiles(x86)", "C:\\PF86"},
              {"ProgramW6432", "D:\\PF64"},
              {"APPDATA", "C:\\Users\\Ann\\AppData\\Roaming"},
              {"LOCALAPPDATA", "C:\\Users\\Ann\\AppData\\Local"},
              {"USERPROFILE", "C:\\Users\\Ann"}};
  Strings expected;
  for (const std::string root : {"C:\\PF", "C:\\PF86", "D:\\PF64"}) {
    for (const std::string vendor :
         {"Eclipse Adoptium", "Java", "Microsoft", "Amazon Corretto", "Zulu"}) {
      expected.push_back(bin(root + "\\" + vendor + "\\jdk-21"));
    }
    expected.push_back(bin(root + "\\Minecraft Launcher\\runtime\\java-runtime-gamma\\windows-x64"
                                  "\\java-runtime-gamma"));
  }
  expected.push_back(
      bin("C:\\Users\\Ann\\AppData\\Roaming\\.minecraft\\runtime\\java-runtime-delta"
          "\\windows-x64\\java-runtime-delta"));
  expected.push_back(
      bin("C:\\Users\\Ann\\AppData\\Local\\Packages\\Microsoft.4297127D64EC6_8wekyb3d8"
          "bbwe\\LocalCache\\Local\\runtime\\java-runtime-gamma\\windows-x64"
          "\\java-runtime-gamma"));
  expected.push_back(
      bin("C:\\Users\\Ann\\curseforge\\minecraft\\Install\\runtime\\java-runtime-"
          "gamma\\windows-x64\\java-runtime-gamma"));
  // Added in reverse, so the order can only come from the patterns.
  for (auto path = expected.rbegin(); path != expected.rend(); ++path) fake.file(*path);

  EXPECT_EQ(expected, platformJava(fake));
}

TEST(PlatformJavaTest, OnlyAbsoluteValuesAddPatterns) {
  FakePlatform fake;
  fake.env = {{"ProgramFiles", "C:PF"},
              {"ProgramFiles(x86)", "\\PF86"},
              {"ProgramW6432", "PF64"},
              {"APPDATA", ""},
              {"LOCALAPPDATA", "Local"}};
  for (const std::string root : {"C:PF", "\\PF86", "PF64"}) {
    fake.file(bin(root + "\\Java\\jdk-21"));
  }
  fake.file(
      bin("Local\\Packages\\Microsoft.4297127D64EC6_x\\LocalCache\\Local\\runtime\\r"
          "\\windows-x64\\r"));

  EXPECT_EQ(Strings{}, platformJava(fake));
  EXPECT_EQ(Strings{}, fake.log);
}

TEST(PlatformJavaTest, NamesInByteOrderAndCaseSensitive) {
  FakePlatform fake;
  fake.env = {{"ProgramFiles", "C:\\Program Files"}};
  const std::string vendor = "C:\\Program Files\\Eclipse Adoptium\\";
  for (const std::string name :
       {"jdk-8", "jdk-21.0.1", "JDK-22", "jdk-17.0.9", "jdk-\u00e9", "jdkZ"}) {
    fake.file(bin(vendor + name));
  }
  fake.file(vendor + "jdk-17.0.9\\Bin\\java.exe");  // "bin" is matched with its case
  fake.file(vendor + "jdk-file");                   // a file is never descended into

  EXPECT_EQ((Strings{bin(vendor + "jdk-17.0.9"), bin(vendor + "jdk-21.0.1"), bin(vendor + "jdk-8"),
                     bin(vendor + "jdk-\u00e9"), bin(vendor + "jdkZ")}),
            platformJava(fake));
}

TEST(PlatformJavaTest, MatchesOfOneFolderComeBeforeTheNext) {
  FakePlatform fake;
  fake.env = {{"APPDATA", "C:\\Roaming"}};
  const std::string runtime = "C:\\Roaming\\.minecraft\\runtime\\";
  fake.file(bin(runtime + "beta\\windows-x86\\beta"));
  fake.file(bin(runtime + "alpha\\windows-x64\\b"));
  fake.file(bin(runtime + "alpha\\windows-arm64\\z"));
  fake.file(bin(runtime + "alpha\\windows-x64\\a"));
  fake.file(bin(runtime + "alpha\\linux\\a"));
  fake.link(runtime + "linked", "D:\\Elsewhere");  // a link to a folder is descended into
  fake.file(bin("D:\\Elsewhere\\windows-x64\\l"));

  EXPECT_EQ(
      (Strings{bin(runtime + "alpha\\windows-arm64\\z"), bin(runtime + "alpha\\windows-x64\\a"),
               bin(runtime + "alpha\\windows-x64\\b"), bin(runtime + "beta\\windows-x86\\beta"),
               bin(runtime + "linked\\windows-x64\\l")}),
      platformJava(fake));
}

TEST(PlatformJavaTest, WildcardsInVariableValuesAreWildcards) {
  FakePlatform fake;
  fake.env = {{"ProgramFiles", "C:\\Prog*"}, {"ProgramW6432", "C:\\Pro[gq]ram Files"}};
  fake.file(bin("C:\\Program Files\\Zulu\\jdk-21"));
  fake.file(bin("C:\\Programs\\Java\\jdk-17"));
  fake.file(bin("C:\\program files\\Zulu\\jdk-11"));  // case still matters

  EXPECT_EQ((Strings{bin("C:\\Programs\\Java\\jdk-17"), bin("C:\\Program Files\\Zulu\\jdk-21"),
                     bin("C:\\Program Files\\Zulu\\jdk-21")}),
            platformJava(fake));
}

TEST(PlatformJavaTest, MalformedMissingOrUnreadableAddNothing) {
  FakePlatform fake;
  fake.env = {{"ProgramFiles", "C:\\Pro[gram Files"},  // a literal folder of that name
              {"ProgramFiles(x86)", "C:\\Missing"},
              {"ProgramW6432", "C:\\Locked"},
              {"USERPROFILE", "C:\\Users\\Ann"}};
  fake.file(bin("C:\\Pro[gram Files\\Java\\jdk-21"));
  fake.file(bin("C:\\Locked\\Java\\jdk-21"));
  fake.unreadable("C:\\Locked\\Java");
  const std::string kept =
      bin("C:\\Users\\Ann\\curseforge\\minecraft\\Install\\runtime\\r\\windows-x64\\r");
  fake.file(kept);

  EXPECT_EQ(Strings{kept}, platformJava(fake));
}

class FindJavaTest : public ::testing::Test {
 protected:
  FakePlatform fake;
  const std::string adoptium = "C:\\Program Files\\Eclipse Adoptium\\";

  void SetUp() override {
    fake.env = {{"ProgramFiles", "C:\\Program Files"}, {"ProgramW6432", "C:\\Program Files"}};
  }
};

TEST_F(FindJavaTest, JavaHomeElevenIsRefusedAndAdoptiumTwentyOneChosen) {
  fake.env["JAVA_HOME"] = "C:\\Java\\jdk-11\\";
  fake.runtime(bin("C:\\Java\\jdk-11"), V11);
  fake.runtime(bin(adoptium + "jdk-21.0.1"), V21);

  const Result<std::string> found = findJava(fake);

  ASSERT_TRUE(found.ok()) << found.failure();
  EXPECT_EQ(adoptium + "jdk-21.0.1\\bin\\javaw.exe", found.value());
  EXPECT_EQ((Strings{bin("C:\\Java\\jdk-11"), bin(adoptium + "jdk-21.0.1")}), fake.probed());
}

TEST_F(FindJavaTest, ProbesWithTheTwoArgumentsAndFiveSeconds) {
  fake.runtime(bin(adoptium + "jdk-21"), V21);

  ASSERT_TRUE(findJava(fake).ok());

  ASSERT_EQ(1u, fake.runs.size());
  EXPECT_EQ((Strings{"-XshowSettings:properties", "-version"}), fake.runs[0].arguments);
  EXPECT_EQ("", fake.runs[0].workingFolder);
  EXPECT_EQ(std::optional<std::chrono::milliseconds>(5000), fake.runs[0].timeLimit);
}

TEST_F(FindJavaTest, EachPathProbedOnceInCandidateOrder) {
  // JAVA_HOME, PATH and both program-file roots all name the same runtime.
  fake.env["JAVA_HOME"] = adoptium + "jdk-21\\";
  fake.env["PATH"] = "C:\\Windows;;\"" + adoptium + "jdk-21\\bin\";C:\\Tools";
  fake.runtime(bin(adoptium + "jdk-21"), V21, 1);
  fake.runtime(bin(adoptium + "jdk-22"), V21, 1);
  fake.runtime(bin("C:\\Tools"), V21, 1);
  fake.runtime(bin("C:\\Program Files\\Zulu\\jdk-17"), V17, 1);

  const Result<std::string> found = findJava(fake);

  EXPECT_FALSE(found.ok());
  EXPECT_EQ(NO_JAVA, found.failure());
  EXPECT_EQ((Strings{bin(adoptium + "jdk-21"), bin(adoptium + "jdk-22"),
                     bin("C:\\Program Files\\Zulu\\jdk-17")}),
            fake.probed());
}

TEST_F(FindJavaTest, PathSearchTakesTheFirstAbsoluteEntryThatHoldsJava) {
  fake.env["PATH"] = ".;bin;C:\\Empty;\"C:\\Java Home\\bin\";C:\\Other\\bin";
  fake.runtime(".\\java.exe", V21);
  fake.runtime("bin\\java.exe", V21);
  fake.folder("C:\\Empty");
  fake.runtime(bin("C:\\Java Home"), V11);
  fake.runtime(bin("C:\\Other"), V21);

  EXPECT_EQ(NO_JAVA, findJava(fake).failure());
  EXPECT_EQ(Strings{bin("C:\\Java Home")}, fake.probed());
}

TEST_F(FindJavaTest, RelativeOrUnsetJavaHomeAddsNothing) {
  for (const std::string home : {"jdk-21", "\\Java\\jdk-21", ""}) {
    FakePlatform fresh;
    fresh.env["JAVA_HOME"] = home;
    fresh.runtime(bin(home), V21);
    EXPECT_EQ(NO_JAVA, findJava(fresh).failure()) << home;
    EXPECT_EQ(Strings{}, fresh.probed()) << home;
  }
}

TEST_F(FindJavaTest, LowerVersionFolderChosenFirstByNameOrder) {
  fake.runtime(bin(adoptium + "jdk-21.0.1"), V21);
  fake.runtime(bin(adoptium + "jdk-17.0.9"), V17);

  EXPECT_EQ(adoptium + "jdk-17.0.9\\bin\\javaw.exe", findJava(fake).value());
  EXPECT_EQ(Strings{bin(adoptium + "jdk-17.0.9")}, fake.probed());
}

TEST_F(FindJavaTest, WithoutJavawNeverProbed) {
  fake.file(bin(adoptium + "jdk-17"));
  fake.programs[bin(adoptium + "jdk-17")] = FakePlatform::exited(V21, 0);
  fake.runtime(bin(adoptium + "jdk-21"), V21);

  EXPECT_EQ(adoptium + "jdk-21\\bin\\javaw.exe", findJava(fake).value());
  EXPECT_EQ(Strings{bin(adoptium + "jdk-21")}, fake.probed());
}

TEST_F(FindJavaTest, FailedProbesAreSkipped) {
  fake.runtime(bin(adoptium + "jdk-a"), V21, 1);  // right version, failing status
  ProcessResult hung = FakePlatform::exited(V21, 0);
  hung.ending = ProcessResult::Ending::timedOut;  // killed at the time limit
  fake.runtime(bin(adoptium + "jdk-b"), V21);
  fake.programs[bin(adoptium + "jdk-b")] = hung;
  fake.runtime(bin(adoptium + "jdk-c"), V21);
  fake.programs.erase(bin(adoptium + "jdk-c"));  // cannot be started
  fake.runtime(bin(adoptium + "jdk-d"), "java.specification.version = 16\n");
  fake.runtime(bin(adoptium + "jdk-e"), V17);

  EXPECT_EQ(adoptium + "jdk-e\\bin\\javaw.exe", findJava(fake).value());
  EXPECT_EQ(5u, fake.runs.size());
}

TEST_F(FindJavaTest, NoCandidateStartsNothing) {
  fake.env["PATH"] = "C:\\Windows\\system32";
  fake.folder("C:\\Program Files\\Eclipse Adoptium\\jdk-21\\bin");

  EXPECT_EQ(NO_JAVA, findJava(fake).failure());
  EXPECT_EQ(Strings{}, fake.probed());
}

struct CompatibleCase {
  std::string output;
  bool accepted;
};

void PrintTo(const CompatibleCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.output);
}

class CompatibleTest : public ::testing::TestWithParam<CompatibleCase> {};

TEST_P(CompatibleTest, ReadsTheFirstSpecificationVersionLine) {
  EXPECT_EQ(GetParam().accepted, compatible(GetParam().output));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompatibleTest,
    ::testing::Values(
        CompatibleCase{"java.specification.version=17", true},
        CompatibleCase{"Property settings:\n    java.specification.name = Java Platform API "
                       "Specification\n    java.specification.vendor = Oracle Corporation\n"
                       "    java.specification.version = 21\r\n    java.vendor = Eclipse\r\n",
                       true},
        CompatibleCase{"\tjava.specification.version\t=\t21\r", true},
        CompatibleCase{"java.specification.version = 1.8", false},
        CompatibleCase{"java.specification.version = 16", false},
        CompatibleCase{"java.specification.version = 21.0.1-beta", true},
        CompatibleCase{"java.specification.version = abc\njava.specification.version = 21", false},
        CompatibleCase{"java.specification.version = +17", true},
        CompatibleCase{"java.specification.version = -21", false},
        CompatibleCase{"java.specification.version = 2147483647", true},
        CompatibleCase{"java.specification.version = 2147483648", false},
        CompatibleCase{"java.specification.version = 99999999999999999999", false},
        CompatibleCase{"java.specification.version = ", false},
        CompatibleCase{"java.specification.version = + 17", false},
        CompatibleCase{"java.specification.version\u00a0=\u3000017\u2028", true},
        CompatibleCase{"java.specification.version = \x1c"
                       "21",
                       false},
        CompatibleCase{"java.vm.specification.version = 21\njava.specification.version = 11",
                       false},
        CompatibleCase{"java.specification.versions = 21", false},
        CompatibleCase{"java.specification.version 21", false},
        CompatibleCase{"java.specification.version == 21", false},
        CompatibleCase{"openjdk version \"21\" 2023-09-19", false}, CompatibleCase{"", false}));

TEST(JavaGuiTest, NamesTheWindowedProgramBesideTheConsoleOne) {
  EXPECT_EQ("C:\\Program Files\\Zulu\\jdk-21\\bin\\javaw.exe",
            javaGui("C:\\Program Files\\Zulu\\jdk-21\\bin\\java.exe"));
  EXPECT_EQ("C:\\javaw.exe", javaGui("C:\\java.exe"));
}

}  // namespace
}  // namespace quorlin
