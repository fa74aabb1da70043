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

}  // namespace
}  // namespace quorlin
