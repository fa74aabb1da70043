#include "../text.hpp"

#include <gtest/gtest.h>

#include "../command_line.hpp"
#include "../launcher.hpp"
#include "../paths.hpp"

namespace quorlin {
namespace {

struct StripCase {
  std::string text;
  std::string stripped;
};

void PrintTo(const StripCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.text); }

class StripTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripTest, RemovesUnicodeWhiteSpaceFromBothEnds) {
  EXPECT_EQ(GetParam().stripped, strip(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StripTest,
    ::testing::Values(StripCase{" \t\r\n\v\fa b\r\n", "a b"},
                      StripCase{"\u0085\u00a0Patch stopped.\u2028\u3000", "Patch stopped."},
                      StripCase{"\u1680\u2000\u200a\u202f\u205f\u2029x", "x"},
                      // Not White_Space, although the patcher's own rules strip some of them.
                      StripCase{"\x1c"
                                "a\u200b",
                                "\x1c"
                                "a\u200b"},
                      StripCase{"\ufeffa", "\ufeffa"},
                      // Invalid UTF-8 is kept, and a broken sequence never hides white space.
                      StripCase{" \xc2", "\xc2"}, StripCase{"\xe2\x80 ", "\xe2\x80"},
                      StripCase{" \t ", ""}, StripCase{"", ""}));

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

struct QuoteCase {
  std::string argument;
  std::string quoted;
};

// CommandLineToArgvW's rules, written out as Microsoft documents them, to read quoted text back.
std::vector<std::string> splitArguments(const std::string& line) {
  std::vector<std::string> arguments;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at == line.size()) break;
    std::string argument;
    bool quoted = false;
    while (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) {
      std::size_t backslashes = 0;
      while (at < line.size() && line[at] == '\\') ++backslashes, ++at;
      if (at < line.size() && line[at] == '"') {
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument += '"';
        } else if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
          argument += '"';
          ++at;
        } else {
          quoted = !quoted;
        }
        ++at;
      } else {
        argument.append(backslashes, '\\');
        if (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) {
          argument += line[at++];
        }
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

void PrintTo(const QuoteCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.argument);
}

class QuoteTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, QuotesOnlyWhatTheParserWouldSplitOrChange) {
  EXPECT_EQ(GetParam().quoted, quoteArgument(GetParam().argument));
  EXPECT_EQ(std::vector<std::string>{GetParam().argument},
            splitArguments(quoteArgument(GetParam().argument)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuoteTest,
    ::testing::Values(QuoteCase{"-jar", "-jar"}, QuoteCase{"", "\"\""},
                      QuoteCase{"C:\\Pack Folder\\x.jar", "\"C:\\Pack Folder\\x.jar\""},
                      QuoteCase{"C:\\a\\\\b", "C:\\a\\\\b"},
                      QuoteCase{"C:\\Pack Folder\\", "\"C:\\Pack Folder\\\\\""},
                      QuoteCase{"C:\\Pack Folder\\\\", "\"C:\\Pack Folder\\\\\\\\\""},
                      QuoteCase{"say \"hi\"", "\"say \\\"hi\\\"\""},
                      QuoteCase{"a\\\"b", "\"a\\\\\\\"b\""}, QuoteCase{"\"", "\"\\\"\""},
                      QuoteCase{"tab\there", "\"tab\there\""},
                      QuoteCase{"line\nbreak", "\"line\nbreak\""},
                      QuoteCase{"-Dquorlin.patch.launcherDirectory=C:\\Pack #1 %x% = \u00fc",
                                "\"-Dquorlin.patch.launcherDirectory=C:\\Pack #1 %x% = \u00fc\""}));

TEST(CommandLineTest, ProgramFirstThenEachArgumentAsOneWord) {
  const std::vector<std::string> arguments = {"-Dquorlin.patch.launcherDirectory=C:\\My Pack\\",
                                              "-jar", "C:\\Temp Dir\\a.jar", ""};
  const std::string line = commandLine("C:\\Program Files\\Java\\bin\\javaw.exe", arguments);
  EXPECT_EQ(
      "\"C:\\Program Files\\Java\\bin\\javaw.exe\" "
      "\"-Dquorlin.patch.launcherDirectory=C:\\My Pack\\\\\" -jar \"C:\\Temp Dir\\a.jar\" \"\"",
      line);
  std::vector<std::string> expected = {"C:\\Program Files\\Java\\bin\\javaw.exe"};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(expected, splitArguments(line));
}

struct PathCase {
  std::string left;
  std::string right;
  std::string joined;
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.left << " + " << c.right; }

class JoinTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(JoinTest, JoinsAndCleans) {
  EXPECT_EQ(GetParam().joined, joinPath(GetParam().left, GetParam().right));
}

INSTANTIATE_TEST_SUITE_P(
    Table, JoinTest,
    ::testing::Values(
        PathCase{"C:\\Java\\jdk-21", "bin\\java.exe", "C:\\Java\\jdk-21\\bin\\java.exe"},
        PathCase{"C:\\Java\\jdk-21\\", "bin\\java.exe", "C:\\Java\\jdk-21\\bin\\java.exe"},
        PathCase{"C:/Java//jdk-21/", "bin\\java.exe", "C:\\Java\\jdk-21\\bin\\java.exe"},
        PathCase{"C:\\Java\\.\\old\\..\\jdk", "java.exe", "C:\\Java\\jdk\\java.exe"},
        PathCase{"C:\\..\\Java", "java.exe", "C:\\Java\\java.exe"},
        PathCase{"\\\\server\\share\\jdk\\", "bin", "\\\\server\\share\\jdk\\bin"},
        PathCase{"C:\\", "feed.properties", "C:\\feed.properties"},
        PathCase{"jdk\\..\\..", "bin", "..\\bin"}));

struct AbsoluteCase {
  std::string path;
  bool absolute;
};

void PrintTo(const AbsoluteCase& c, std::ostream* out) { *out << c.path; }

class AbsoluteTest : public ::testing::TestWithParam<AbsoluteCase> {};

TEST_P(AbsoluteTest, NeedsDriveAndSeparatorOrTwoSeparators) {
  EXPECT_EQ(GetParam().absolute, isAbsolute(GetParam().path));
}

INSTANTIATE_TEST_SUITE_P(
    Table, AbsoluteTest,
    ::testing::Values(AbsoluteCase{"C:\\Java", true}, AbsoluteCase{"z:/java", true},
                      AbsoluteCase{"\\\\server\\share", true}, AbsoluteCase{"//server/share", true},
                      AbsoluteCase{"C:Java", false}, AbsoluteCase{"\\Java", false},
                      AbsoluteCase{"Java\\jdk", false}, AbsoluteCase{"1:\\Java", false},
                      AbsoluteCase{"", false}));

TEST(FolderTest, KeepsTheRootSeparator) {
  EXPECT_EQ("C:\\Games\\Pack", folderOf("C:\\Games\\Pack\\Patch.exe"));
  EXPECT_EQ("C:\\", folderOf("C:\\Patch.exe"));
  EXPECT_EQ("\\\\server\\share", folderOf("\\\\server\\share\\Patch.exe"));
}

TEST(JavaGuiTest, NamesTheWindowedProgramBesideTheConsoleOne) {
  EXPECT_EQ("C:\\Program Files\\Zulu\\jdk-21\\bin\\javaw.exe",
            javaGui("C:\\Program Files\\Zulu\\jdk-21\\bin\\java.exe"));
  EXPECT_EQ("C:\\javaw.exe", javaGui("C:\\java.exe"));
}

struct NameCase {
  std::string pattern;
  std::string name;
  bool matches;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.pattern << " ~ " << c.name; }

class NamePatternTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NamePatternTest, MatchesWholeNamesByCodePointWithCase) {
  const std::optional<NamePattern> pattern = NamePattern::parse(GetParam().pattern);
  ASSERT_TRUE(pattern.has_value());
  EXPECT_EQ(GetParam().matches, pattern->matches(GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(
    Table, NamePatternTest,
    ::testing::Values(
        NameCase{"jdk*", "jdk-21.0.1", true}, NameCase{"jdk*", "jdk", true},
        NameCase{"jdk*", "JDK-21", false}, NameCase{"jdk*", "openjdk-21", false},
        NameCase{"bin", "Bin", false}, NameCase{"bin", "bin", true},
        NameCase{"windows-*", "windows-x64", true}, NameCase{"*", "", true},
        NameCase{"a*b*c", "aXXbYYc", true}, NameCase{"a*b", "abab", true},
        NameCase{"a*b", "abc", false}, NameCase{"?", "\u00fc", true},
        NameCase{"??", "\u00fc", false}, NameCase{"jdk-1?", "jdk-17", true},
        NameCase{"jdk-1?", "jdk-170", false}, NameCase{"[a-c]x", "bx", true},
        NameCase{"[a-c]x", "dx", false}, NameCase{"[!a-c]x", "bx", false},
        NameCase{"[^a-c]x", "dx", true}, NameCase{"[]]", "]", true}, NameCase{"[a-]", "-", true},
        NameCase{"[\u00e0-\u00ff]", "\u00fc", true},
        NameCase{"Microsoft.4297127D64EC6_*", "Microsoft.4297127D64EC6_8wekyb3d8bbwe", true},
        NameCase{"Microsoft.4297127D64EC6_*", "microsoft.4297127d64ec6_8wekyb3d8bbwe", false},
        // Many stars against a long name that almost fits: a matcher that tries every split of
        // every star never ends on these.
        NameCase{"*a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(200, 'a'), false},
        NameCase{"*a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(200, 'a') + "b", true},
        NameCase{"*?*?*?*?*?*?*?*?*?*?*?*?*[!a]", std::string(200, 'a'), false}));

TEST(NamePatternTest, UnclosedClassIsMalformed) {
  for (const char* pattern : {"jdk[", "jdk[a-", "[!", "[]", "x[^]"}) {
    EXPECT_FALSE(NamePattern::parse(pattern).has_value()) << pattern;
  }
}

}  // namespace
}  // namespace quorlin
