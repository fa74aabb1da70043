#include "../text.hpp"

#include <gtest/gtest.h>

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

// Where the last UTF-8 sequence before a point starts, and what a cut at the end keeps: the
// cut falls inside sequences of two, three and four bytes, after them and on runs of continuation
// bytes up to the three a sequence can hold and one more.
struct CutCase {
  std::string text;
  std::size_t end;
  std::size_t from;
  std::size_t start;  // of the sequence that ends at `end`
  std::string kept;   // of the whole text, cut at its end
};

void PrintTo(const CutCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.text) << " at " << c.end << " from " << c.from;
}

class CutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutTest, StepsBackToTheSequenceStart) {
  EXPECT_EQ(GetParam().start, sequenceStart(GetParam().text, GetParam().end, GetParam().from));
}

TEST_P(CutTest, DropsOnlyACharacterTheEndSplit) {
  std::string text = GetParam().text;
  dropSplitCharacter(text);
  EXPECT_EQ(GetParam().kept, text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutTest,
    ::testing::Values(CutCase{"", 0, 0, 0, ""}, CutCase{"ab", 2, 0, 1, "ab"},
                      // Two bytes (U+00E9): cut after one, and whole.
                      CutCase{"a\xc3", 2, 0, 1, "a"}, CutCase{"a\xc3\xa9", 3, 0, 1, "a\xc3\xa9"},
                      // Three bytes (U+65E5): cut after one and after two, and whole.
                      CutCase{"a\xe6", 2, 0, 1, "a"}, CutCase{"a\xe6\x97", 3, 0, 1, "a"},
                      CutCase{"a\xe6\x97\xa5", 4, 0, 1, "a\xe6\x97\xa5"},
                      // Four bytes (U+1F3AE): cut after one, two and three, and whole, which is
                      // the longest step back.
                      CutCase{"a\xf0", 2, 0, 1, "a"}, CutCase{"a\xf0\x9f", 3, 0, 1, "a"},
                      CutCase{"a\xf0\x9f\x8e", 4, 0, 1, "a"},
                      CutCase{"a\xf0\x9f\x8e\xae", 5, 0, 1, "a\xf0\x9f\x8e\xae"},
                      // Four continuation bytes: the step back ends after three, on a byte that
                      // starts nothing, and nothing is dropped.
                      CutCase{"a\x80\x80\x80\x80", 5, 0, 1, "a\x80\x80\x80\x80"},
                      CutCase{"\x80\x80", 2, 0, 0, "\x80\x80"},
                      // Not before `from`, and from a point inside the text.
                      CutCase{"ab\xc3\xa9", 4, 3, 3, "ab\xc3\xa9"},
                      CutCase{"ab\xc3\xa9", 2, 2, 2, "ab\xc3\xa9"},
                      CutCase{"\xc3\xa9\xe6\x97\xa5", 2, 0, 0, "\xc3\xa9\xe6\x97\xa5"}));

}  // namespace
}  // namespace quorlin
