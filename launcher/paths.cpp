#include "paths.hpp"

#include <algorithm>

#include "text.hpp"

namespace quorlin {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isAbsolute(std::string_view path) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && isSeparator(path[2])) return true;
  return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
}

std::string cleanPath(std::string_view path) {
  // The root stays as it is: "C:\", "\\" of a UNC path, "\" or "C:" (relative to a drive).
  std::size_t at = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  const bool rooted = at < path.size() && isSeparator(path[at]);
  const bool unc = rooted && at == 0 && path.size() >= 2 && isSeparator(path[1]);
  std::string clean(path.substr(0, at));
  clean.append(unc ? 2 : rooted ? 1 : 0, '\\');
  at += unc ? 2 : rooted ? 1 : 0;
  std::vector<std::string_view> parts;
  while (at <= path.size()) {
    std::size_t end = at;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    const std::string_view part = path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) clean += '\\';
    clean += parts[i];
  }
  if (clean.empty()) return ".";
  return clean;
}

namespace {

template <typename Char>
std::basic_string<Char> childPathOf(std::basic_string_view<Char> folder,
                                    std::basic_string_view<Char> name) {
  std::basic_string<Char> path(folder);
  if (!path.empty() && path.back() != Char('\\') && path.back() != Char('/')) path += Char('\\');
  path += name;
  return path;
}

}  // namespace

std::string childPath(std::string_view folder, std::string_view name) {
  return childPathOf(folder, name);
}

std::wstring childPath(std::wstring_view folder, std::wstring_view name) {
  return childPathOf(folder, name);
}

std::string joinPath(std::string_view left, std::string_view right) {
  return cleanPath(childPath(left, right));
}

std::string folderOf(std::string_view path) {
  std::size_t last = path.size();
  while (last > 0 && !isSeparator(path[last - 1])) --last;
  if (last == 0) return path.size() >= 2 && path[1] == ':' ? std::string(path.substr(0, 2)) : "";
  std::string_view folder = path.substr(0, last);
  // "C:\x.exe" lies in "C:\"; elsewhere the separator before the name is not part of the folder.
  const bool root = (folder.size() == 3 && folder[1] == ':') || folder.size() == 1;
  return cleanPath(root ? folder : folder.substr(0, folder.size() - 1));
}

namespace {

std::u32string codePoints(std::string_view text) {
  std::u32string points;
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint c = decodeAt(text, at);
    points += c.value;
    at += c.length;
  }
  return points;
}

}  // namespace

bool NamePattern::hasWildcards(std::string_view component) {
  return component.find_first_of("*?[") != std::string_view::npos;
}

std::optional<NamePattern> NamePattern::parse(std::string_view pattern) {
  const std::u32string points = codePoints(pattern);
  NamePattern parsed;
  for (std::size_t at = 0; at < points.size(); ++at) {
    Token token;
    const char32_t c = points[at];
    if (c == U'*') {
      token.kind = Token::Kind::any;
    } else if (c == U'?') {
      token.kind = Token::Kind::one;
    } else if (c == U'[') {
      token.kind = Token::Kind::set;
      std::size_t i = at + 1;
      if (i < points.size() && (points[i] == U'!' || points[i] == U'^')) {
        token.negated = true;
        ++i;
      }
      // A "]" first in the class is one of its members, as in every shell.
      bool first = true;
      for (;; first = false) {
        if (i >= points.size()) return std::nullopt;
        if (points[i] == U']' && !first) break;
        Range range{points[i], points[i]};
        if (i + 2 < points.size() && points[i + 1] == U'-' && points[i + 2] != U']') {
          range.high = points[i + 2];
          i += 3;
        } else {
          i += 1;
        }
        token.ranges.push_back(range);
      }
      at = i;
    } else {
      token.kind = Token::Kind::literal;
      token.literal = c;
    }
    parsed.tokens_.push_back(std::move(token));
  }
  return parsed;
}

bool NamePattern::matches(std::string_view name) const {
  const std::u32string points = codePoints(name);
  const auto takes = [](const Token& t, char32_t c) {
    if (t.kind == Token::Kind::literal) return c == t.literal;
    if (t.kind == Token::Kind::one) return true;
    const bool inside = std::any_of(t.ranges.begin(), t.ranges.end(),
                                    [c](Range r) { return c >= r.low && c <= r.high; });
    return inside != t.negated;
  };
  // Every token but "*" takes exactly one character, so on a mismatch it is enough to let the
  // latest "*" take one more and go on from there: earlier ones never need to give back. This
  // keeps a name to tokens × characters steps, where trying every split of every "*" grows
  // exponentially with the number of stars (a variable holding "*a*a*a*a*a*a*b" would hang).
  std::size_t token = 0;
  std::size_t at = 0;
  std::optional<std::size_t> star;
  std::size_t starAt = 0;
  while (at < points.size()) {
    if (token < tokens_.size() && tokens_[token].kind == Token::Kind::any) {
      star = token++;
      starAt = at;
    } else if (token < tokens_.size() && takes(tokens_[token], points[at])) {
      ++token;
      ++at;
    } else if (star) {
      token = *star + 1;
      at = ++starAt;
    } else {
      return false;
    }
  }
  while (token < tokens_.size() && tokens_[token].kind == Token::Kind::any) ++token;
  return token == tokens_.size();
}

namespace {

void expandFrom(Platform& platform, const std::string& folder,
                const std::vector<NamePattern>& patterns, std::size_t index,
                std::vector<std::string>& found) {
  std::optional<std::vector<std::string>> names = platform.listFolder(folder);
  if (!names) return;
  // std::string compares as unsigned bytes, which is the order wanted.
  std::sort(names->begin(), names->end());
  const bool last = index + 1 == patterns.size();
  for (const std::string& name : *names) {
    if (!patterns[index].matches(name)) continue;
    std::string path = childPath(folder, name);
    if (last) {
      found.push_back(std::move(path));
    } else if (platform.fileKind(path) == FileKind::folder) {
      expandFrom(platform, path, patterns, index + 1, found);
    }
  }
}

}  // namespace

std::vector<std::string> expandPattern(Platform& platform, std::string_view pattern) {
  std::vector<std::string_view> components;
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at <= pattern.size();) {
    std::size_t end = at;
    while (end < pattern.size() && !isSeparator(pattern[end])) ++end;
    components.push_back(pattern.substr(at, end - at));
    starts.push_back(at);
    at = end + 1;
  }
  const auto wild = std::find_if(components.begin(), components.end(), NamePattern::hasWildcards);
  if (wild == components.end()) {
    if (platform.fileKind(std::string(pattern)) == FileKind::missing) return {};
    return {std::string(pattern)};
  }
  const std::size_t first = wild - components.begin();
  const std::string_view fixed = pattern.substr(0, starts[first]);
  if (fixed.empty()) return {};
  std::vector<NamePattern> patterns;
  for (std::size_t i = first; i < components.size(); ++i) {
    if (components[i].empty()) continue;  // a doubled separator
    std::optional<NamePattern> parsed = NamePattern::parse(components[i]);
    if (!parsed) return {};
    patterns.push_back(std::move(*parsed));
  }
  std::vector<std::string> found;
  if (patterns.empty()) return found;
  std::string folder = cleanPath(fixed);
  expandFrom(platform, folder, patterns, 0, found);
  return found;
}

}  // namespace quorlin
