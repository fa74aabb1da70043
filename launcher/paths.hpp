// Windows paths as text: absoluteness, joining, and the file-name wildcards of runtime discovery.
// Portable, so that the native tests reach them; the Win32 side joins its paths here too.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.hpp"

namespace quorlin {

bool isSeparator(char c);
// A drive letter, a colon and a separator, or two separators (UNC).
bool isAbsolute(std::string_view path);
// Backslashes only, no repeated separators, no "." and no ".." that can be resolved.
std::string cleanPath(std::string_view path);
// A name in a folder, as it stands: one backslash between them unless the folder is empty or
// already ends in a separator; nothing is cleaned. The Win32 side joins its UTF-16 paths with the
// second form, so that a name the system gave comes back unchanged.
std::string childPath(std::string_view folder, std::string_view name);
std::wstring childPath(std::wstring_view folder, std::wstring_view name);
// childPath, then cleanPath: the form for paths put together from settings.
std::string joinPath(std::string_view left, std::string_view right);
// Everything before the last separator, keeping the root's own separator.
std::string folderOf(std::string_view path);

// One path component of wildcards: "*" any run, "?" one character, "[...]" a class with
// ranges and "!" or "^" for negation. Characters are code points; letter case matters.
class NamePattern {
 public:
  // Nothing when the pattern is malformed (an unclosed class).
  static std::optional<NamePattern> parse(std::string_view pattern);
  bool matches(std::string_view name) const;
  static bool hasWildcards(std::string_view component);

 private:
  struct Range {
    char32_t low, high;
  };
  struct Token {
    enum class Kind { literal, one, any, set } kind;
    char32_t literal = 0;
    bool negated = false;
    std::vector<Range> ranges;
  };
  std::vector<Token> tokens_;
};

// Every existing path that the pattern names, in ascending byte order within each folder.
// Components before the first wildcard component are taken as they stand; from there on each
// is matched against folder listings and only folders are descended into. A malformed pattern,
// or one that reaches nothing, gives an empty list.
std::vector<std::string> expandPattern(Platform& platform, std::string_view pattern);

}  // namespace quorlin
