#include "tools/glob.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

namespace kavrin::tools {
namespace {

struct GlobCase {
  const char* pattern;
  const char* text;
  bool matches;
};

TEST(GlobMatch, Table) {
  const GlobCase cases[] = {
      {"**/*.rs", "main.rs", true},
      {"**/*.rs", "src/a/b/lib.rs", true},
      {"*.toml", "Cargo.toml", true},
      {"*.toml", "crates/x/Cargo.toml", false},
      {"src/**/*.ts", "src/a.ts", true},
      {"src/**/*.ts", "src/x/y/a.ts", true},
      {"src/**/*.ts", "lib/src/a.ts", false},
      {"src/*/mod.rs", "src/llm/mod.rs", true},
      {"src/*/mod.rs", "src/a/b/mod.rs", false},
      {"foo*", "foo1", true},
      {"foo*", "foo", false},
      {"src/**", "src/a.rs", false},
      {"**", "a.rs", false},
      {"**", "", true},
      {"?.md", "a.md", true},
      {"?.md", "ab.md", false},
      {"a?b", "a/b", false},
      {"*.TOML", "config.toml", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", false},
      {"*", "abc", true},
      {"*", "a/b", false},
      {"*/b", "a/b", true},
      {"a*/b", "a/b", true},
      {"a**b", "ab", false},
      {"**/", "", true},
      {"**/x", "a/b/x", true},
      {"**/x", "a/bx", false},
      {"build", "build", true},
      {"docs/private", "docs/private", true},
      {"文档/*.md", "文档/说明.md", true},
      {"?.md", "说.md", true},
      {"??.md", "说.md", false},
      {"*说*", "小说集", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches)
        << "pattern '" << c.pattern << "' text '" << c.text << "'";
  }
}

// Without case, as Windows compares names: each character by its simple upper-case mapping;
// the wildcards keep their meaning, and a name never matches another of a different length.
TEST(GlobMatch, CaselessTable) {
  const GlobCase cases[] = {
      {"**/IN.TXT", "Sub/in.txt", true},
      {"sub/*.txt", "Sub/in.txt", true},
      {"SUB/?N.TXT", "sub/in.txt", true},
      {"*.TOML", "config.toml", true},
      {"Ä*/ß.md", "äx/ß.md", true},
      {"ÄX/*", "äx/Ω.md", true},
      {"σ*", "Σigma", true},
      {"sub/*.txt", "Sub/deep/in.txt", false},
      {"sub?in.txt", "Sub/in.txt", false},
      {"in.txt", "in.txt2", false},
      {"𐐨*", "𐐀x", false},  // past the basic plane a character has no case there
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text, true), c.matches)
        << "pattern '" << c.pattern << "' text '" << c.text << "'";
    // With case, only the texts spelled alike match.
    if (c.matches && std::string_view(c.pattern) != c.text)
      EXPECT_FALSE(glob_match(c.pattern, c.text, false)) << c.pattern;
  }
}

// The matching rules written as plain recursion: exponential, but an independent reading of
// the rules to compare the table-driven matcher against on short random inputs.
bool reference_match(std::u32string_view p, std::u32string_view t) {
  if (p.empty()) return t.empty();
  if (p.size() >= 3 && p.substr(0, 3) == U"**/") {
    auto rest = p.substr(3);
    if (reference_match(rest, t)) return true;
    for (size_t i = 0; i < t.size(); ++i)
      if (t[i] == U'/' && reference_match(rest, t.substr(i + 1))) return true;
    return false;
  }
  if (t.empty()) return p == U"**";
  if (p[0] == U'?') return t[0] != U'/' && reference_match(p.substr(1), t.substr(1));
  if (p[0] == U'*') {
    if (p.size() > 1 && p[1] == U'*') return false;
    for (size_t i = 0; i <= t.size(); ++i) {
      if (reference_match(p.substr(1), t.substr(i))) return true;
      if (i < t.size() && t[i] == U'/') break;
    }
    return false;
  }
  return p[0] == t[0] && reference_match(p.substr(1), t.substr(1));
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

TEST(GlobMatch, AgreesWithPlainRecursionOnRandomInputs) {
  std::mt19937 rng(12345);
  const char32_t pattern_alphabet[] = {U'a', U'b', U'/', U'*', U'?', U'说'};
  const char32_t text_alphabet[] = {U'a', U'b', U'/', U'说'};
  for (int n = 0; n < 20000; ++n) {
    std::u32string p, t;
    size_t plen = rng() % 8, tlen = rng() % 9;
    for (size_t i = 0; i < plen; ++i) p += pattern_alphabet[rng() % 6];
    for (size_t i = 0; i < tlen; ++i) t += text_alphabet[rng() % 4];
    ASSERT_EQ(glob_match(to_utf8(p), to_utf8(t)), reference_match(p, t))
        << "pattern '" << to_utf8(p) << "' text '" << to_utf8(t) << "'";
  }
}

TEST(GlobMatch, ManyStarsAgainstLongNameStayPolynomial) {
  std::string pattern = "*a*a*a*a*a*a*a*a*a*a*a*a*b";  // twelve stars, no match possible
  std::string text(200, 'a');
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(glob_match(pattern, text));
  EXPECT_FALSE(glob_match(pattern + "*", text));           // past the literal-ends check
  EXPECT_TRUE(glob_match("************", text) == false);  // "**" never matches text left
  EXPECT_TRUE(glob_match("*a*a*a*a*a*a*a*a*a*a*a*a", text));
  // Generous bound: exponential work would take far longer than this.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace kavrin::tools
