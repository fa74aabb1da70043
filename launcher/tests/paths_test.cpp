#include "../paths.hpp"

#include <gtest/gtest.h>

namespace quorlin {
namespace {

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
        PathCase{"jdk\\..\\..", "bin", "..\\bin"},
        PathCase{"", "bin\\.\\java.exe", "bin\\java.exe"},
        // A root of one separator stays one: a second would make it a UNC server's name.
        PathCase{"\\", "java.exe", "\\java.exe"}));

// A name in a folder as it stands, in UTF-8 and, for the Win32 side, in UTF-16.
class ChildPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(ChildPathTest, AddsOneSeparatorAndCleansNothing) {
  const PathCase& c = GetParam();
  EXPECT_EQ(c.joined, childPath(c.left, c.right));
  const auto widened = [](const std::string& text) {
    return std::wstring(text.begin(), text.end());
  };
  EXPECT_EQ(widened(c.joined), childPath(widened(c.left), widened(c.right)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChildPathTest,
    ::testing::Values(PathCase{"C:\\Games", "Pack", "C:\\Games\\Pack"},
                      PathCase{"C:\\Games\\", "Pack", "C:\\Games\\Pack"},
                      PathCase{"C:/Games/", "Pack", "C:/Games/Pack"},
                      PathCase{"C:\\", "Temp", "C:\\Temp"}, PathCase{"", "Pack", "Pack"},
                      // Folders of one character.
                      PathCase{"\\", "Pack", "\\Pack"}, PathCase{"a", "Pack", "a\\Pack"},
                      PathCase{"C:\\Games", "", "C:\\Games\\"},
                      PathCase{"C:\\Games\\\\", "..", "C:\\Games\\\\.."},
                      PathCase{"\\\\server\\share", "*", "\\\\server\\share\\*"}));

// A UTF-16 name as the system gave it, an unpaired surrogate included, comes back unchanged.
TEST(ChildPathTest, KeepsUtf16AsItStands) {
  const std::wstring folder = std::wstring(L"C:\\Temp ") + wchar_t(0xD800);
  EXPECT_EQ(folder + L"\\x", childPath(folder, L"x"));
}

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
