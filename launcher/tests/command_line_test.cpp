#include "../command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlin {
namespace {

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

}  // namespace
}  // namespace quorlin
