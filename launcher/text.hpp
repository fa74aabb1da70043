// Text rules of the launcher: UTF-8 code points and the Unicode White_Space set.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorlin {

// The code point that starts at `at` and its length in bytes; a byte that starts no valid
// sequence reads as itself (as U+DC80..U+DCFF, which no valid text holds) with length 1.
struct CodePoint {
  char32_t value;
  std::size_t length;
};
CodePoint decodeAt(std::string_view text, std::size_t at);
// Where the UTF-8 sequence that ends at `end` starts, for reading text backwards or cutting it:
// the byte before `end`, stepped back over at most three continuation bytes (10xxxxxx) and never
// before `from`. `end` itself when it is not past `from`.
std::size_t sequenceStart(std::string_view text, std::size_t end, std::size_t from = 0);
// Drops the last character when a cut at the end of the text split it (a lead byte followed by
// fewer continuation bytes than it announces), so that text that was valid UTF-8 before the cut
// still is.
void dropSplitCharacter(std::string& text);

bool isWhiteSpace(char32_t c);
// Removes White_Space characters from both ends.
std::string_view strip(std::string_view text);
// An optional sign and one or more digits at the start; nothing when there are none or the
// number does not fit an int.
std::optional<int> leadingInteger(std::string_view text);

}  // namespace quorlin
