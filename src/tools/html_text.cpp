#include "tools/html_text.h"

#include "base/utf8.h"

namespace kavrin::tools {

namespace {

constexpr size_t npos = std::string_view::npos;

// End of `word` (lower-case ASCII letters) when it stands at `pos` in any case, else npos. As
// under Unicode case folding, "s" also matches U+017F LATIN SMALL LETTER LONG S.
size_t match_name(std::string_view s, size_t pos, std::string_view word) {
  size_t i = pos;
  for (char w : word) {
    if (i < s.size() && (s[i] | 0x20) == w) {
      ++i;
    } else if (w == 's' && s.substr(i, 2) == "\xC5\xBF") {
      i += 2;
    } else {
      return npos;
    }
  }
  return i;
}

// End of the first "</name>" at or after `from`, else npos.
size_t find_closing(std::string_view s, size_t from, std::string_view name) {
  for (size_t lt = s.find("</", from); lt != npos; lt = s.find("</", lt + 2)) {
    size_t end = match_name(s, lt + 2, name);
    if (end != npos && end < s.size() && s[end] == '>') return end + 1;
  }
  return npos;
}

// Every "<name[^>]*>.*?</name>" becomes one space. When the leftmost opening has no match,
// none after it has one either (fewer ">" and closings lie ahead), so the scan stops there.
std::string drop_elements(std::string_view s, std::string_view name) {
  std::string out;
  out.reserve(s.size());
  size_t copied = 0;
  size_t search = 0;
  while (true) {
    size_t open = npos;
    size_t name_end = npos;
    for (size_t lt = s.find('<', search); lt != npos; lt = s.find('<', lt + 1)) {
      name_end = match_name(s, lt + 1, name);
      if (name_end != npos) {
        open = lt;
        break;
      }
    }
    if (open == npos) break;
    size_t gt = s.find('>', name_end);
    if (gt == npos) break;
    size_t end = find_closing(s, gt + 1, name);
    if (end == npos) break;
    out.append(s.substr(copied, open - copied));
    out.push_back(' ');
    copied = search = end;
  }
  out.append(s.substr(copied));
  return out;
}

}  // namespace

std::string replace_tags(std::string_view s, char with) {
  std::string out;
  out.reserve(s.size());
  size_t copied = 0;
  for (size_t lt = s.find('<'); lt != npos; lt = s.find('<', copied)) {
    size_t gt = s.find('>', lt + 1);
    if (gt == npos) break;
    out.append(s.substr(copied, lt - copied));
    out.push_back(with);
    copied = gt + 1;
  }
  out.append(s.substr(copied));
  return out;
}

namespace {

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t copied = 0;
  for (size_t at = s.find(from); at != npos; at = s.find(from, copied)) {
    out.append(s.substr(copied, at - copied));
    out.append(to);
    copied = at + from.size();
  }
  out.append(s.substr(copied));
  return out;
}

}  // namespace

std::string replace_in_order(std::string_view text, std::span<const TextReplacement> pairs) {
  std::string out(text);
  for (const auto& [from, to] : pairs) {
    if (out.find(from) != npos) out = replace_all(out, from, to);
  }
  return out;
}

std::string html_to_text(std::string_view html) {
  static constexpr TextReplacement kEntities[] = {{"&amp;", "&"}, {"&lt;", "<"},
                                                  {"&gt;", ">"},  {"&quot;", "\""},
                                                  {"&#39;", "'"}, {"&nbsp;", " "}};
  std::string text = drop_elements(html, "script");
  text = drop_elements(text, "style");
  text = replace_in_order(replace_tags(text, '\n'), kEntities);
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  while (true) {
    size_t nl = rest.find('\n');
    std::string_view line = base::trim(rest.substr(0, nl));
    if (!line.empty()) {
      if (!out.empty()) out.push_back('\n');
      out.append(line);
    }
    if (nl == npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace kavrin::tools
