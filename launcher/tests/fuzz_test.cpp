// Seeded mutation fuzzing of the two readers of outside text in runtime discovery: the probe's
// output (`compatible`) and the folder-name wildcards (`NamePattern`). Each input is a realistic
// seed mutated a few times (bit flips, random bytes, tokens that matter to the format, cuts,
// copies, splices of another seed), and every answer is compared with a small reference written
// out here from the documented rules, in a different shape from the code's.
//
// QUORLIN_FUZZ_SEED=s sets the seed and QUORLIN_FUZZ_ITERATIONS=n the inputs per target;
// QUORLIN_LONG_RUN=1 runs 100 times the usual number. A failure names the seed, the input's
// number and the input itself, escaped, so that it can be run again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../launcher.hpp"
#include "../paths.hpp"

namespace quorlin {
namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

std::uint64_t seed() {
  const char* value = std::getenv("QUORLIN_FUZZ_SEED");
  return value != nullptr ? std::strtoull(value, nullptr, 10) : 20251216;
}

std::size_t iterations(std::size_t usual) {
  if (const char* value = std::getenv("QUORLIN_FUZZ_ITERATIONS")) {
    return std::strtoull(value, nullptr, 10);
  }
  const char* longRun = std::getenv("QUORLIN_LONG_RUN");
  return longRun != nullptr && std::string(longRun) == "1" ? usual * 100 : usual;
}

// The input as a C string literal, so that a failure can be pasted back into a test.
std::string escaped(const std::string& bytes) {
  std::ostringstream out;
  out << '"';
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const char c = bytes[at];
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out << '\\' << c;
    } else if (c == '\n') {
      out << "\\n";
    } else if (c == '\r') {
      out << "\\r";
    } else if (c == '\t') {
      out << "\\t";
    } else if (b < 0x20 || b >= 0x7F) {
      static const char digits[] = "0123456789abcdef";
      out << "\\x" << digits[b >> 4] << digits[b & 15];
      // Closed and reopened before a hex digit, which would otherwise extend the escape.
      if (at + 1 < bytes.size() && std::isxdigit(static_cast<unsigned char>(bytes[at + 1]))) {
        out << "\"\"";
      }
    } else {
      out << c;
    }
  }
  out << '"';
  return out.str();
}

// The mutator. Only raw draws of the engine are used: the standard distributions differ between
// libraries, and a seed must give the same inputs everywhere.
class Mutator {
 public:
  Mutator(std::uint64_t seed, std::vector<std::string> tokens)
      : random_(seed), tokens_(std::move(tokens)) {}

  std::size_t below(std::size_t bound) { return bound == 0 ? 0 : random_() % bound; }

  const std::string& pick(const std::vector<std::string>& from) { return from[below(from.size())]; }

  // One to eight mutations of a copy of the input; `others` gives material for splices.
  std::string mutate(std::string bytes, const std::vector<std::string>& others) {
    const std::size_t count = 1 + below(8);
    for (std::size_t m = 0; m < count; ++m) {
      const std::size_t at = below(bytes.size() + 1);
      const std::size_t rest = bytes.size() - at;
      switch (below(8)) {
        case 0:
          if (at < bytes.size()) bytes[at] = static_cast<char>(bytes[at] ^ (1 << below(8)));
          break;
        case 1:
          if (at < bytes.size()) bytes[at] = static_cast<char>(below(256));
          break;
        case 2:
          bytes.insert(at, pick(tokens_));
          break;
        case 3:
          bytes.replace(at, std::min(rest, 1 + below(16)), pick(tokens_));
          break;
        case 4:
          bytes.erase(at, std::min(rest, below(32)));
          break;
        case 5: {
          const std::string copy = bytes.substr(at, below(64));
          bytes.insert(below(bytes.size() + 1), copy);
          break;
        }
        case 6: {
          // A piece of another seed, in place of the tail or inserted.
          const std::string& other = pick(others);
          const std::size_t from = below(other.size() + 1);
          const std::string piece = other.substr(from, below(other.size() - from + 1));
          if (below(2) == 0) {
            bytes.replace(at, rest, piece);
          } else {
            bytes.insert(at, piece);
          }
          break;
        }
        default:
          bytes.insert(at, 1, static_cast<char>(below(256)));
          break;
      }
    }
    return bytes;
  }

 private:
  std::mt19937_64 random_;
  std::vector<std::string> tokens_;
};

// The slowest single input and the whole loop, for the summary line.
struct Timing {
  Clock::duration slowest{};
  std::size_t slowestInput = 0;
  Clock::time_point began = Clock::now();

  template <typename F>
  auto measure(std::size_t input, F&& call) {
    const Clock::time_point start = Clock::now();
    auto result = call();
    if (Clock::now() - start > slowest) {
      slowest = Clock::now() - start;
      slowestInput = input;
    }
    return result;
  }
  double slowestMs() const { return std::chrono::duration<double, std::milli>(slowest).count(); }
  std::string summary() const {
    using S = std::chrono::duration<double>;
    std::ostringstream out;
    out.precision(3);
    out << "slowest " << slowestMs() << " ms (input " << slowestInput << "), "
        << S(Clock::now() - began).count() << " s in all (seed " << seed() << ")";
    return out.str();
  }
};

// Generous, so that a loaded machine cannot fail it; it is there for runaway work on one input.
constexpr double RUNAWAY_MS = 2000;

// ---- compatible ---------------------------------------------------------------------------

// The Unicode White_Space characters, in UTF-8.
const std::vector<std::string> WHITE_SPACE = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
    "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
    "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
    "\xe3\x80\x80"};

std::string referenceStrip(std::string text) {
  for (bool again = true; again;) {
    again = false;
    for (const std::string& space : WHITE_SPACE) {
      if (text.starts_with(space)) {
        text.erase(0, space.size());
        again = true;
      }
      if (text.ends_with(space)) {
        text.erase(text.size() - space.size());
        again = true;
      }
    }
  }
  return text;
}

// An optional sign and digits at the start, read as a number that fits an int, at least 17.
bool referenceAtLeast17(const std::string& value) {
  std::size_t at = 0;
  const bool sign = at < value.size() && (value[at] == '+' || value[at] == '-');
  const bool negative = sign && value[at] == '-';
  if (sign) ++at;
  const std::size_t digits = at;
  while (at < value.size() && value[at] >= '0' && value[at] <= '9') ++at;
  if (at == digits || negative) return false;  // unreadable, or below 17 whatever its size
  std::string number = value.substr(digits, at - digits);
  number.erase(0, std::min(number.find_first_not_of('0'), number.size()));
  if (number.size() > 10) return false;  // does not fit an int, so it is not read at all
  if (number.size() == 10) return number <= "2147483647";
  return number.size() > 2 || (number.size() == 2 && number >= "17");
}

bool referenceCompatible(const std::string& output) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line, '\n');) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos &&
        referenceStrip(line.substr(0, equals)) == "java.specification.version") {
      return referenceAtLeast17(referenceStrip(line.substr(equals + 1)));
    }
  }
  return false;
}

// What a runtime prints for the probe: its properties, then its version, with Windows line ends.
std::string probeOutput(const std::string& specification, const std::string& versionLines,
                        const std::string& end = "\r\n") {
  std::string text = "Property settings:" + end + "    file.encoding = Cp1252" + end +
                     "    file.separator = \\" + end + "    java.class.path = " + end +
                     "    java.home = C:\\Program Files\\Eclipse Adoptium\\jdk-17.0.15.6-hotspot" +
                     end + "    java.library.path = C:\\Program Files\\Eclipse Adoptium\\bin" +
                     end + "        C:\\WINDOWS\\Sun\\Java\\bin" + end +
                     "        C:\\WINDOWS\\system32" + end +
                     "    java.runtime.name = OpenJDK Runtime Environment" + end +
                     "    java.specification.name = Java Platform API Specification" + end +
                     "    java.specification.vendor = Oracle Corporation" + end +
                     "    java.specification.version = " + specification + end +
                     "    java.vendor = Eclipse Adoptium" + end +
                     "    java.vm.specification.version = " + specification + end +
                     "    line.separator = \\r \\n " + end + "    user.name = Player" + end + end;
  return text + versionLines;
}

std::vector<std::string> probeSeeds() {
  const std::string v17 =
      "openjdk version \"17.0.15\" 2025-04-15\r\nOpenJDK Runtime Environment Temurin-17.0.15+6 "
      "(build 17.0.15+6)\r\nOpenJDK 64-Bit Server VM Temurin-17.0.15+6 (build 17.0.15+6, mixed "
      "mode, sharing)\r\n";
  const std::string v8 =
      "java version \"1.8.0_391\"\r\nJava(TM) SE Runtime Environment (build 1.8.0_391-b13)\r\n"
      "Java HotSpot(TM) 64-Bit Server VM (build 25.391-b13, mixed mode)\r\n";
  const std::string v21 =
      "openjdk version \"21\" 2023-09-19\nOpenJDK Runtime Environment (build 21+35-2513)\n"
      "OpenJDK 64-Bit Server VM (build 21+35-2513, mixed mode, sharing)\n";
  return {
      probeOutput("17", v17),
      probeOutput("1.8", v8),
      probeOutput("21", v21, "\n"),
      probeOutput("16", "openjdk version \"16.0.2\" 2021-07-20\r\n"),
      probeOutput("11", "openjdk version \"11.0.22\" 2024-01-16 LTS\r\n"),
      "Picked up JAVA_TOOL_OPTIONS: -Djava.specification.version=21\r\n" + probeOutput("11", v17),
      v17,
      v8,
      "openjdk version 21 2023-09-19\r\n",
      "java.specification.version = 2147483647\r\n",
      "java.specification.version = 99999999999999999999999\r\n",
      "java.specification.version = -21\r\njava.specification.version = 21\r\n",
      "\tjava.specification.version\t=\t+017\r",
      "java.specification.version\xc2\xa0=\xe3\x80\x80"
      "21\xe2\x80\xa8",
      "java.specification.version = 2\0"
      "1\r\n"s,
      "Error: Could not create the Java Virtual Machine.\r\nError: A fatal exception has "
      "occurred. Program will exit.\r\n",
      "    java.class.path = " + std::string(8000, 'x') + "\r\n    java.specification.version = 17",
      "",
  };
}

const std::vector<std::string> PROBE_TOKENS = {
    "\n", "\r\n", "\r", "=", " = ", "==", "java.specification.version",
    "java.specification.version = ", "java.vm.specification.version = ", "java.specification",
    ".version", "17", "16", "21", "1.8", "0", "+", "-", "2147483647", "2147483648", "-2147483648",
    "99999999999999999999", "\"", "\0"s, "\t", " ", "\v", "\f", "\x1c", "\xc2\xa0", "\xc2\x85",
    "\xe1\x9a\x80", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xaf", "\xe3\x80\x80",
    // Look-alikes of white space that are not: zero width space, byte order mark, an overlong
    // space, a cut sequence, a lone continuation byte, an encoded surrogate.
    "\xe2\x80\x8b", "\xef\xbb\xbf", "\xc0\xa0", "\xe0\x80\xa0", "\xc2", "\xe2\x80", "\x85",
    "\xed\xa0\x80", "\xf4\x90\x80\x80", "openjdk version \"17.0.15\" 2025-04-15",
    "java version \"1.8.0_391\"", std::string(300, '7')};

TEST(FuzzTest, CompatibleAgreesWithTheDocumentedRuleOnMutatedProbeOutput) {
  const std::vector<std::string> seeds = probeSeeds();
  const std::size_t count = iterations(100000);
  Mutator mutator(seed() ^ 0x636f6d70617469ULL, PROBE_TOKENS);
  Timing timing;
  std::size_t accepted = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string input = mutator.mutate(mutator.pick(seeds), seeds);
    const bool expected = referenceCompatible(input);
    bool actual = false;
    try {
      actual = timing.measure(i, [&] { return compatible(input); });
    } catch (const std::exception& e) {
      FAIL() << "compatible threw " << e.what() << " on input " << i << " of seed " << seed()
             << ": " << escaped(input);
    }
    if (expected != actual) {
      FAIL() << "compatible says " << actual << ", the rule says " << expected << ", on input " << i
             << " of seed " << seed() << ": " << escaped(input);
    }
    accepted += actual;
  }
  std::cout << "fuzz compatible: " << count << " inputs, " << accepted << " accepted, "
            << timing.summary() << std::endl;
  EXPECT_LT(timing.slowestMs(), RUNAWAY_MS);
  // Both answers must come up, or the mutations no longer reach the rule.
  if (count >= 1000) {
    EXPECT_GT(accepted, count / 50);
    EXPECT_LT(accepted, count - count / 50);
  }
}

// ---- NamePattern --------------------------------------------------------------------------

// Characters by the table of well-formed UTF-8 byte sequences; a byte that starts none stands
// for itself as U+DC00 plus its value.
std::u32string referenceCharacters(const std::string& text) {
  std::u32string characters;
  const auto byte = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  const auto within = [](unsigned b, unsigned low, unsigned high) { return b >= low && b <= high; };
  for (std::size_t at = 0; at < text.size();) {
    const unsigned b0 = byte(at), b1 = byte(at + 1), b2 = byte(at + 2), b3 = byte(at + 3);
    const bool c1 = within(b1, 0x80, 0xBF), c2 = within(b2, 0x80, 0xBF),
               c3 = within(b3, 0x80, 0xBF);
    std::size_t length = 0;
    if (b0 < 0x80) {
      length = 1;
    } else if (within(b0, 0xC2, 0xDF) && c1) {
      length = 2;
    } else if ((b0 == 0xE0 && within(b1, 0xA0, 0xBF) && c2) ||
               ((within(b0, 0xE1, 0xEC) || within(b0, 0xEE, 0xEF)) && c1 && c2) ||
               (b0 == 0xED && within(b1, 0x80, 0x9F) && c2)) {
      length = 3;
    } else if ((b0 == 0xF0 && within(b1, 0x90, 0xBF) && c2 && c3) ||
               (within(b0, 0xF1, 0xF3) && c1 && c2 && c3) ||
               (b0 == 0xF4 && within(b1, 0x80, 0x8F) && c2 && c3)) {
      length = 4;
    }
    if (length == 0) {
      characters += static_cast<char32_t>(0xDC00 + b0);
      at += 1;
      continue;
    }
    const unsigned first[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t value = b0 & first[length];
    for (std::size_t i = 1; i < length; ++i) value = value << 6 | (byte(at + i) & 0x3F);
    characters += value;
    at += length;
  }
  return characters;
}

struct ReferenceToken {
  enum Kind { literal, one, any, set };
  Kind kind = literal;
  char32_t character = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool takes(char32_t c) const {
    if (kind == one) return true;
    if (kind == literal) return c == character;
    bool inside = false;
    for (const auto& [low, high] : ranges) inside = inside || (low <= c && c <= high);
    return inside != negated;
  }
};

// A class runs from "[" (and "!" or "^") to the next "]" after its first member; inside it,
// "x-y" is a range unless the "-" comes last. No closing "]" makes the pattern malformed.
std::optional<std::vector<ReferenceToken>> referenceParse(const std::u32string& pattern) {
  std::vector<ReferenceToken> tokens;
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    ReferenceToken token;
    token.character = pattern[at];
    if (pattern[at] == U'*') {
      token.kind = ReferenceToken::any;
    } else if (pattern[at] == U'?') {
      token.kind = ReferenceToken::one;
    } else if (pattern[at] == U'[') {
      token.kind = ReferenceToken::set;
      std::size_t first = at + 1;
      if (first < pattern.size() && (pattern[first] == U'!' || pattern[first] == U'^')) {
        token.negated = true;
        ++first;
      }
      if (first >= pattern.size()) return std::nullopt;
      const std::size_t close = pattern.find(U']', first + 1);
      if (close == std::u32string::npos) return std::nullopt;
      const std::u32string members = pattern.substr(first, close - first);
      for (std::size_t m = 0; m < members.size();) {
        if (m + 2 < members.size() && members[m + 1] == U'-') {
          token.ranges.emplace_back(members[m], members[m + 2]);
          m += 3;
        } else {
          token.ranges.emplace_back(members[m], members[m]);
          m += 1;
        }
      }
      at = close;
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// Whole-name matching by a table of (token, position) answers, from the end backwards.
bool referenceMatches(const std::vector<ReferenceToken>& tokens, const std::u32string& name) {
  const std::size_t n = name.size();
  std::vector<char> next(n + 1, 0), here(n + 1, 0);
  next[n] = 1;  // no tokens left: only the end of the name matches
  for (std::size_t t = tokens.size(); t-- > 0;) {
    for (std::size_t j = n + 1; j-- > 0;) {
      if (tokens[t].kind == ReferenceToken::any) {
        here[j] = next[j] || (j < n && here[j + 1]);
      } else {
        here[j] = j < n && tokens[t].takes(name[j]) && next[j + 1];
      }
    }
    std::swap(next, here);
  }
  return next[0];
}

// A name the pattern should match: each wildcard replaced by characters it takes, and each
// class by a member (or, once negated, a character outside it when one is easy to find).
std::string nameFor(Mutator& mutator, const std::string& pattern) {
  static const std::vector<std::string> fill = {
      "a", "-", "1", "\xc3\xbc", " ", "%", "=", "#", "\xf0\x9f\x98\x80", ".", "J", "\xe2\x80\x80"};
  std::string name;
  const std::u32string points = referenceCharacters(pattern);
  const std::optional<std::vector<ReferenceToken>> tokens = referenceParse(points);
  if (!tokens) return pattern;
  const auto utf8 = [](char32_t c) {
    std::string out;
    if (c >= 0xDC80 && c <= 0xDCFF) {
      out += static_cast<char>(c - 0xDC00);  // a lone byte goes back as itself
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6), out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12), out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18), out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F)), out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
  };
  for (const ReferenceToken& token : *tokens) {
    if (token.kind == ReferenceToken::literal) {
      name += utf8(token.character);
    } else if (token.kind == ReferenceToken::one) {
      name += mutator.pick(fill);
    } else if (token.kind == ReferenceToken::any) {
      for (std::size_t k = mutator.below(4); k > 0; --k) name += mutator.pick(fill);
    } else if (!token.negated && !token.ranges.empty()) {
      const auto& [low, high] = token.ranges[mutator.below(token.ranges.size())];
      const char32_t c =
          low + (high >= low ? static_cast<char32_t>(mutator.below(high - low + 1)) : 0);
      name += utf8(c >= 0xD800 && c < 0xDC80 ? low : c);
    } else {
      name += mutator.pick(fill);
    }
  }
  return name;
}

const std::vector<std::string> PATTERN_SEEDS = {"jdk*",
                                                "windows-*",
                                                "Microsoft.4297127D64EC6_*",
                                                "*",
                                                "?",
                                                "jdk-1?",
                                                "[a-c]x",
                                                "[!a-c]x",
                                                "[^0-9]*",
                                                "[]]",
                                                "[a-]",
                                                "[]-a]",
                                                "[\xc3\xa0-\xc3\xbf]*",
                                                "jdk[",
                                                "x[^]",
                                                "[z-a]",
                                                "[[]",
                                                "*[!*]*",
                                                "?\?-*[0-9]",
                                                "*a*a*a*b",
                                                "*?*?*?*",
                                                "Eclipse Adoptium",
                                                "java.exe",
                                                "Zulu",
                                                "\u00dc*",
                                                "*%x%*",
                                                "bin",
                                                ""};

const std::vector<std::string> NAME_SEEDS = {"jdk-17.0.9",
                                             "jdk-21.0.1+12",
                                             "JDK-21",
                                             "jdk",
                                             "windows-x64",
                                             "java-runtime-gamma",
                                             "Microsoft.4297127D64EC6_8wekyb3d8bbwe",
                                             "\u00dcber Pack #1 %x% = \u00fc",
                                             "",
                                             "bin",
                                             "Bin",
                                             "]",
                                             "-",
                                             "bx",
                                             "dx",
                                             std::string(60, 'a'),
                                             "aaaaaaaaaaaaaaaaaaaab",
                                             "\xed\xa0\x80",
                                             "\xc0\xaf",
                                             "\xff\xfe",
                                             "a\0b"s,
                                             "\xf0\x9f\x98\x80"};

const std::vector<std::string> PATTERN_TOKENS = {"*",
                                                 "?",
                                                 "[",
                                                 "]",
                                                 "!",
                                                 "^",
                                                 "-",
                                                 "[a-z]",
                                                 "[!0-9]",
                                                 "[]",
                                                 "[^]]",
                                                 "**",
                                                 "*a",
                                                 "a*",
                                                 "\xc3\xbc",
                                                 "\xc3",
                                                 "\x80",
                                                 "\xf0\x9f\x98\x80",
                                                 "\0"s,
                                                 "\xc0\xaf",
                                                 "\xed\xa0\x80",
                                                 "\xf4\x90\x80\x80",
                                                 "\xff",
                                                 "jdk",
                                                 "a",
                                                 "aaaaaaaa",
                                                 "\\",
                                                 "/",
                                                 ".",
                                                 " "};

TEST(FuzzTest, NamePatternAgreesWithAReferenceMatcherOnMutatedPatternsAndNames) {
  const std::size_t count = iterations(100000);
  Mutator mutator(seed() ^ 0x676c6f62ULL, PATTERN_TOKENS);
  std::vector<std::string> both = PATTERN_SEEDS;
  both.insert(both.end(), NAME_SEEDS.begin(), NAME_SEEDS.end());
  Timing timing;
  std::size_t malformed = 0, matched = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::string pattern = mutator.pick(PATTERN_SEEDS);
    if (mutator.below(4) != 0) pattern = mutator.mutate(pattern, both);
    // Names made from the pattern match about half the time; mutated or seed names rarely do.
    std::string name;
    switch (mutator.below(3)) {
      case 0:
        name = nameFor(mutator, pattern);
        break;
      case 1:
        name = mutator.mutate(nameFor(mutator, pattern), both);
        break;
      default:
        name = mutator.mutate(mutator.pick(NAME_SEEDS), both);
        break;
    }
    const auto replay = [&] {
      return "on input " + std::to_string(i) + " of seed " + std::to_string(seed()) + ": pattern " +
             escaped(pattern) + ", name " + escaped(name);
    };
    const std::optional<std::vector<ReferenceToken>> reference =
        referenceParse(referenceCharacters(pattern));
    std::optional<bool> actual;
    bool parsed = false;
    try {
      actual = timing.measure(i, [&]() -> std::optional<bool> {
        const std::optional<NamePattern> code = NamePattern::parse(pattern);
        if (!code) return std::nullopt;
        return code->matches(name);
      });
      parsed = actual.has_value();
    } catch (const std::exception& e) {
      FAIL() << "NamePattern threw " << e.what() << " " << replay();
    }
    if (reference.has_value() != parsed) {
      FAIL() << "NamePattern " << (parsed ? "accepts" : "refuses") << " the pattern, the "
             << "reference " << (parsed ? "refuses" : "accepts") << " it, " << replay();
    }
    if (!reference) {
      ++malformed;
      continue;
    }
    const bool expected = referenceMatches(*reference, referenceCharacters(name));
    if (expected != *actual) {
      FAIL() << "NamePattern says " << *actual << ", the reference says " << expected << ", "
             << replay();
    }
    matched += expected;
  }
  std::cout << "fuzz NamePattern: " << count << " inputs, " << malformed << " malformed, "
            << matched << " matched, " << timing.summary() << std::endl;
  EXPECT_LT(timing.slowestMs(), RUNAWAY_MS);
  if (count >= 1000) {
    EXPECT_GT(matched, count / 20);
    EXPECT_GT(malformed, count / 100);
    EXPECT_GT(count - matched - malformed, count / 20);
  }
}

}  // namespace
}  // namespace quorlin
