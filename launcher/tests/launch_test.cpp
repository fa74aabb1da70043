#include <gtest/gtest.h>

#include "../launcher.hpp"
#include "fake_platform.hpp"

namespace quorlin {
namespace {

using testing::FakePlatform;
using Strings = std::vector<std::string>;

class LaunchTest : public ::testing::Test {
 protected:
  FakePlatform fake;
  const std::string folder = "C:\\Games\\Pack #1 %x% = \u00fc";
  const std::string java = "C:\\Program Files\\Zulu\\jdk-21\\bin\\java.exe";
  const std::string javaw = "C:\\Program Files\\Zulu\\jdk-21\\bin\\javaw.exe";
  const std::string temp = "C:\\Temp\\quorlin-fernshade-patch-4711";

  void SetUp() override {
    fake.executable = folder + "\\Quorlin Fernshade Echoes Patch.exe";
    fake.resolved = fake.executable.value();
    fake.file(folder + "\\feed.properties");
    fake.env["ProgramFiles"] = "C:\\Program Files";
    fake.runtime(java, "java.specification.version = 21\n");
    fake.programs[javaw] = FakePlatform::exited("", 0);
  }

  std::string lastStep() const { return fake.log.back(); }
  bool made(const std::string& step) const {
    return std::any_of(fake.log.begin(), fake.log.end(),
                       [&](const std::string& entry) { return entry.starts_with(step); });
  }
};

TEST_F(LaunchTest, HandsOverWithThreeArgumentsInTheLauncherFolder) {
  EXPECT_EQ(std::nullopt, launch(fake));

  ASSERT_EQ(2u, fake.runs.size());
  const FakePlatform::Run& patcher = fake.runs[1];
  EXPECT_EQ(javaw, patcher.program);
  EXPECT_EQ((Strings{"-Dquorlin.patch.launcherDirectory=" + folder, "-jar",
                     temp + "\\Quorlin-Fernshade-Patch.jar"}),
            patcher.arguments);
  EXPECT_EQ(folder, patcher.workingFolder);
  EXPECT_EQ(std::nullopt, patcher.timeLimit);
  EXPECT_EQ(std::string(fake.archive.value()),
            fake.written[temp + "\\Quorlin-Fernshade-Patch.jar"]);
  EXPECT_TRUE(made("temp quorlin-fernshade-patch-"));
  EXPECT_EQ("remove " + temp, lastStep());
}

TEST_F(LaunchTest, UsesTheFolderOfTheRealExecutable) {
  fake.executable = std::string("C:\\Links\\Patch.exe");
  fake.resolved = folder + "\\Quorlin Fernshade Echoes Patch.exe";

  EXPECT_EQ(std::nullopt, launch(fake));

  EXPECT_EQ("resolve C:\\Links\\Patch.exe", fake.log[1]);
  EXPECT_EQ("status " + folder + "\\feed.properties", fake.log[2]);
  EXPECT_EQ(folder, fake.runs[1].workingFolder);
  EXPECT_EQ("-Dquorlin.patch.launcherDirectory=" + folder, fake.runs[1].arguments[0]);
}

TEST_F(LaunchTest, KeepsTheGivenPathWhenLinksCannotBeResolved) {
  fake.resolved.reset();

  EXPECT_EQ(std::nullopt, launch(fake));

  EXPECT_EQ(folder, fake.runs[1].workingFolder);
}

TEST_F(LaunchTest, OwnPathUnknown) {
  fake.executable = Failure{"The handle is invalid."};

  EXPECT_EQ("could not locate the patcher: The handle is invalid.", launch(fake)->message);
  EXPECT_EQ(Strings{"locate"}, fake.log);
}

TEST_F(LaunchTest, KitMustBeARegularFileFollowingLinks) {
  struct Kit {
    std::string name;
    FileKind kind;  // missing for a link to a regular file elsewhere
    bool passes;
  };
  for (const Kit& kit :
       {Kit{"missing", FileKind::missing, false}, Kit{"folder", FileKind::folder, false},
        Kit{"device", FileKind::other, false}, Kit{"link", FileKind::missing, true}}) {
    FakePlatform fresh;
    fresh.executable = fake.executable;
    fresh.resolved = fake.resolved;
    fresh.env = fake.env;
    fresh.runtime(java, "java.specification.version = 21\n");
    fresh.programs[javaw] = FakePlatform::exited("", 0);
    if (kit.name == "link") {
      fresh.file("D:\\Kits\\feed.properties");
      fresh.link(folder + "\\feed.properties", "D:\\Kits\\feed.properties");
    } else if (kit.kind != FileKind::missing) {
      fresh.add(folder + "\\feed.properties", kit.kind);
    }

    const std::optional<Failure> failure = launch(fresh);

    if (kit.passes) {
      EXPECT_EQ(std::nullopt, failure) << kit.name;
    } else {
      ASSERT_TRUE(failure.has_value()) << kit.name;
      EXPECT_EQ(KIT_MISSING, failure->message) << kit.name;
      EXPECT_EQ(Strings{}, fresh.probed()) << kit.name;
    }
  }
}

TEST_F(LaunchTest, KitAndRuntimeMissingShowsOnlyTheKit) {
  fake = FakePlatform();
  fake.executable = folder + "\\Quorlin Fernshade Echoes Patch.exe";
  fake.env["ProgramFiles"] = "C:\\Program Files";
  fake.folder("C:\\Program Files\\Zulu");

  EXPECT_EQ(KIT_MISSING, launch(fake)->message);
  EXPECT_FALSE(made("temp"));
  EXPECT_FALSE(made("list"));
}

TEST_F(LaunchTest, NoRuntimeMakesNoTemporaryFolder) {
  fake.programs[java] = FakePlatform::exited("java.specification.version = 16\n", 0);

  EXPECT_EQ(NO_JAVA, launch(fake)->message);
  EXPECT_FALSE(made("temp"));
  EXPECT_FALSE(made("remove"));
}

TEST_F(LaunchTest, TemporaryFolderNotCreated) {
  fake.temp = Failure{"Access is denied."};

  EXPECT_EQ("could not open a temporary folder: Access is denied.", launch(fake)->message);
  EXPECT_EQ("temp quorlin-fernshade-patch-", lastStep());
}

TEST_F(LaunchTest, ArchiveNotWrittenRemovesTheFolderLast) {
  fake.writeFailure = Failure{"There is not enough space on the disk."};

  EXPECT_EQ("could not open the patcher's Java files: There is not enough space on the disk.",
            launch(fake)->message);
  EXPECT_EQ("remove " + temp, lastStep());
  EXPECT_EQ(1u, fake.runs.size());
}

TEST_F(LaunchTest, ArchiveMissingFromTheExecutable) {
  fake.archive = Failure{"The specified resource type cannot be found in the image file."};

  EXPECT_EQ(
      "could not open the patcher's Java files: The specified resource type cannot be found "
      "in the image file.",
      launch(fake)->message);
  EXPECT_EQ("remove " + temp, lastStep());
}

// The Windows Java launcher reads its arguments in the ANSI code page; the fake's holds Latin-1.
TEST_F(LaunchTest, PassesShortFormsOfFoldersOutsideTheCodePage) {
  const std::string kit = "C:\\Users\\\u0141ukasz\\Pack";
  const std::string temp =
      "C:\\Users\\\u0141ukasz\\AppData\\Local\\Temp\\quorlin-fernshade-patch-4711";
  fake.executable = kit + "\\Quorlin Fernshade Echoes Patch.exe";
  fake.resolved = fake.executable.value();
  fake.file(kit + "\\feed.properties");
  fake.temp = temp;
  fake.shortNames = {{"C:\\Users\\\u0141ukasz", "_UKA~KJT"},
                     {temp, "QUORLI~1"},
                     {temp + "\\Quorlin-Fernshade-Patch.jar", "QUORLI~1.JAR"}};

  EXPECT_EQ(std::nullopt, launch(fake));

  ASSERT_EQ(2u, fake.runs.size());
  EXPECT_EQ((Strings{"-Dquorlin.patch.launcherDirectory=C:\\Users\\_UKA~KJT\\Pack", "-jar",
                     "C:\\Users\\_UKA~KJT\\AppData\\Local\\Temp\\QUORLI~1\\QUORLI~1.JAR"}),
            fake.runs[1].arguments);
  EXPECT_EQ(kit, fake.runs[1].workingFolder);
  EXPECT_TRUE(fake.written.contains(temp + "\\Quorlin-Fernshade-Patch.jar"));
}

struct Unreadable {
  std::string name;
  bool kit;  // the kit folder, else the temporary folder, has no short form
};

void PrintTo(const Unreadable& c, std::ostream* out) { *out << c.name; }

class UnreadableFolderTest : public LaunchTest, public ::testing::WithParamInterface<Unreadable> {};

// Wine makes a plain short alias for every such name, so only here can a folder lack one, as on
// a volume with 8.3 names turned off.
TEST_P(UnreadableFolderTest, StartsNoPatcherAndSaysWhatToMove) {
  const std::string outside = "D:\\\U0001F3AE \u65e5\u672c";
  if (GetParam().kit) {
    fake.executable = outside + "\\Quorlin Fernshade Echoes Patch.exe";
    fake.resolved = fake.executable.value();
    fake.file(outside + "\\feed.properties");
  } else {
    fake.temp = outside + "\\quorlin-fernshade-patch-4711";
  }

  const std::optional<Failure> failure = launch(fake);

  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(GetParam().kit ? KIT_FOLDER_NAME : TEMP_FOLDER_NAME, failure->message);
  // A kit folder stops the launch before any probe; a temporary folder goes as on any failure.
  EXPECT_EQ(GetParam().kit ? Strings{} : Strings{java}, fake.probed());
  EXPECT_EQ(!GetParam().kit, made("temp"));
  if (!GetParam().kit) {
    EXPECT_EQ("remove " + fake.temp.value(), lastStep());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, UnreadableFolderTest,
                         ::testing::Values(Unreadable{"KitFolder", true},
                                           Unreadable{"TemporaryFolder", false}),
                         [](const auto& info) { return info.param.name; });

struct Naming {
  std::string name;
  std::string path;
  std::map<std::string, std::string> shortNames;
  std::optional<std::string> expected;
};

void PrintTo(const Naming& c, std::ostream* out) { *out << c.name; }

class JavaReadablePathTest : public ::testing::TestWithParam<Naming> {};

TEST_P(JavaReadablePathTest, KeepsTheLongPathWhereItSurvivesElseTheShortForm) {
  FakePlatform fake;
  if (GetParam().name != "Missing") fake.folder(GetParam().path);
  fake.shortNames = GetParam().shortNames;

  EXPECT_EQ(GetParam().expected, javaReadablePath(fake, GetParam().path));
  // A path that survives as it stands is passed without asking for its alias.
  const bool asked =
      std::find(fake.log.begin(), fake.log.end(), "short " + GetParam().path) != fake.log.end();
  EXPECT_EQ(GetParam().expected != GetParam().path, asked);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JavaReadablePathTest,
    ::testing::Values(Naming{"Ascii",
                             "C:\\Games\\Pack #1",
                             {{"C:\\Games\\Pack #1", "PACK_1~1"}},
                             "C:\\Games\\Pack #1"},
                      Naming{"InsideTheCodePage",
                             "C:\\Users\\Zo\u00eb\\Pack",
                             {{"C:\\Users\\Zo\u00eb", "ZO_~1"}},
                             "C:\\Users\\Zo\u00eb\\Pack"},
                      Naming{"Polish",
                             "C:\\Users\\\u0141ukasz\\Temp",
                             {{"C:\\Users\\\u0141ukasz", "_UKA~KJT"}},
                             "C:\\Users\\_UKA~KJT\\Temp"},
                      Naming{"Cjk",
                             "D:\\\u65e5\u672c\u8a9e\\Kit",
                             {{"D:\\\u65e5\u672c\u8a9e", "___~~NU1"}},
                             "D:\\___~~NU1\\Kit"},
                      Naming{"NoShortNames", "D:\\\U0001F3AE Games\\Kit", {}, std::nullopt},
                      Naming{"OneComponentWithout",
                             "D:\\\u0141ukasz\\\u65e5\u672c\u8a9e",
                             {{"D:\\\u0141ukasz", "_UKA~KJT"}},
                             std::nullopt},
                      Naming{"Missing",
                             "D:\\\u0141ukasz\\Gone",
                             {{"D:\\\u0141ukasz", "_UKA~KJT"}},
                             std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct Outcome {
  std::string name;
  ProcessResult result;
  std::optional<std::string> message;
};

void PrintTo(const Outcome& c, std::ostream* out) { *out << c.name; }

ProcessResult ended(ProcessResult::Ending ending, std::string output, unsigned long status,
                    std::string error) {
  ProcessResult result;
  result.ending = ending;
  result.output = std::move(output);
  result.exitStatus = status;
  result.error = std::move(error);
  return result;
}

class PatcherOutcomeTest : public LaunchTest, public ::testing::WithParamInterface<Outcome> {};

TEST_P(PatcherOutcomeTest, TurnsTheEndingIntoOneMessage) {
  fake.programs[javaw] = GetParam().result;

  const std::optional<Failure> failure = launch(fake);

  EXPECT_EQ(GetParam().message, failure ? std::optional(failure->message) : std::nullopt);
  EXPECT_EQ("remove " + temp, lastStep());
}

using E = ProcessResult::Ending;
INSTANTIATE_TEST_SUITE_P(
    Table, PatcherOutcomeTest,
    ::testing::Values(
        Outcome{"SuccessDiscardsOutput", ended(E::exited, "Window closed.\n", 0, ""), std::nullopt},
        Outcome{"OneLine", ended(E::exited, "Patch stopped: no feed.\r\n", 1, ""),
                "Patch stopped: no feed."},
        Outcome{"KeepsInnerLines",
                ended(E::exited, "\u00a0Error: Unable to access jarfile\n  x.jar\n\n", 1, ""),
                "Error: Unable to access jarfile\n  x.jar"},
        Outcome{"WhiteSpaceOnly", ended(E::exited, " \r\n\t\u0085\u3000", 1, ""),
                "could not launch the patcher: exit status 1"},
        Outcome{"Silent", ended(E::exited, "", 3221225477ul, ""),
                "could not launch the patcher: exit status 3221225477"},
        Outcome{"NotStarted", ended(E::notStarted, "", 0, "Access is denied."),
                "could not launch the patcher: Access is denied."},
        Outcome{"WaitFailedWithOutput",
                ended(E::waitFailed, "half a message", 0, "The wait failed."), "half a message"},
        Outcome{"WaitFailedSilently", ended(E::waitFailed, "", 0, "The wait failed."),
                "could not launch the patcher: The wait failed."}),
    [](const auto& info) { return info.param.name; });

TEST_F(LaunchTest, MainReportsAfterCleanUpAndExitsOne) {
  fake.programs[javaw] = FakePlatform::exited("Patch stopped: offline.\n", 1);

  EXPECT_EQ(1, main(fake));

  ASSERT_EQ(1u, fake.boxes.size());
  EXPECT_EQ(std::optional<std::string>("Patch stopped: offline."), fake.boxes[0].text);
  EXPECT_EQ("Quorlin Fernshade Echoes Patch", fake.boxes[0].caption);
  EXPECT_EQ((Strings{"remove " + temp, "box"}), Strings(fake.log.end() - 2, fake.log.end()));
}

TEST_F(LaunchTest, MainShowsNothingOnSuccess) {
  EXPECT_EQ(0, main(fake));
  EXPECT_TRUE(fake.boxes.empty());
}

TEST(ReportTest, TextWithNulShowsAnEmptyBox) {
  FakePlatform fake;
  report(fake, std::string("bad\0text", 8));
  report(fake, "The patcher needs Java 17 or newer. Install Java 21, then open the patcher again.");

  ASSERT_EQ(2u, fake.boxes.size());
  EXPECT_EQ(std::nullopt, fake.boxes[0].text);
  EXPECT_EQ("Quorlin Fernshade Echoes Patch", fake.boxes[0].caption);
  EXPECT_EQ(std::optional<std::string>(NO_JAVA), fake.boxes[1].text);
}

}  // namespace
}  // namespace quorlin
