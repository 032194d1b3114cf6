// Plain text from an HTML page, for the model: script and style elements dropped, every tag a
// line break, six common entities decoded, lines trimmed and empty ones removed.
//
// Hand-written rather than run as regular expressions: the three patterns it stands for
// (`(?is)<script[^>]*>.*?</script>`, the same for style, and `<[^>]*>`) each have exactly one
// possible match at the leftmost opening, so a single forward scan finds the same matches, and
// it stays linear on a hostile page full of unclosed "<" where a backtracking engine goes
// quadratic.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kavrin::tools {

// Valid UTF-8 in, valid UTF-8 out:
// 1. every `<script…>…</script>` and then every `<style…>…</style>` (names in any case) becomes
//    one space;
// 2. every tag `<…>` becomes a line feed;
// 3. "&amp;", "&lt;", "&gt;", "&quot;", "&#39;", "&nbsp;" are replaced in that order, each over
//    the result of the one before ("&amp;lt;" ends as "<"); other entities stay;
// 4. lines are trimmed of Unicode white space, empty ones dropped, the rest joined with "\n".
std::string html_to_text(std::string_view html);

// Every tag `<[^>]*>` replaced by `with`.
std::string replace_tags(std::string_view text, char with);

// Each pair's first text replaced by its second, one pair after the other over the result of the
// pair before (so "&amp;lt;" becomes "<" when "&amp;" comes before "&lt;").
using TextReplacement = std::pair<std::string_view, std::string_view>;
std::string replace_in_order(std::string_view text, std::span<const TextReplacement> pairs);

}  // namespace kavrin::tools
