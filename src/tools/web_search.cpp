/*
 * Runs the web_search tool: the query is percent-encoded into two result-page addresses, which are
 * fetched in turn, and the first page whose parser yields any entry becomes the answer. The first
 * source's page is matched by flagless patterns over a copy whose line feeds are spaces. The
 * second source's page is cut into result blocks, and each block is searched for a link and a
 * snippet. Titles and snippets pass through clean_result_text. A transport error, a non-2xx status
 * or an unreadable body moves on to the next source and is kept as the failure to report.
 */
#include "tools/web_search.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/text.h"
#include "base/text_pattern.h"
#include "base/utf8.h"
#include "platform/env.h"
#include "platform/env_knobs.h"
#include "tools/html_text.h"
#include "tools/web_request.h"

namespace kavrin::tools {

namespace {

using base::PatternMatch;
using base::TextPattern;

// DuckDuckGo's patterns have no flags (case-sensitive, "." stops at a line feed); Bing's are
// case-insensitive with "." crossing lines.
const TextPattern& link_regex() {
  // Group 1 is the href and group 2 the anchor's inner HTML used as the title; the lazy `.*?`
  // stops at the first closing </a>.
  static const TextPattern p(
      R"re(<a[^>]*class="[^"]*result__a[^"]*"[^>]*href="([^"]+)"[^>]*>(.*?)</a>)re");
  return p;
}
const TextPattern& snippet_regex() {
  static const TextPattern p(R"re(<a[^>]*class="[^"]*result__snippet[^"]*"[^>]*>(.*?)</a>)re");
  return p;
}
const TextPattern& bing_li_regex() {
  // Each match is one whole result block, so a block's link and snippet are looked for only inside
  // it.
  static const TextPattern p(R"re((?is)<li class="b_algo".*?</li>)re");
  return p;
}
const TextPattern& bing_link_regex() {
  static const TextPattern p(R"re((?is)<a[^>]*href="(https?://[^"]+)"[^>]*>(.*?)</a>)re");
  return p;
}
const TextPattern& bing_snippet_regex() {
  static const TextPattern p(R"re((?is)<div class="b_caption".*?<p[^>]*>(.*?)</p>)re");
  return p;
}

// Gives an empty view for a group out of range or not taking part in the match, so callers need no
// checks.
std::string_view group(const PatternMatch& m, std::string_view subject, size_t g) {
  if (g >= m.groups.size() || !m.groups[g]) return {};
  return subject.substr(m.groups[g]->first, m.groups[g]->second - m.groups[g]->first);
}

std::string entry_text(size_t number, std::string_view title, std::string_view address,
                       std::string_view snippet) {
  std::string out = std::to_string(number) + ". ";
  out.append(title);
  out += "\n   ";
  out.append(address);
  out += "\n   ";
  out.append(snippet);
  return out;
}

// -1 marks a non-hex character, so percent_decode_query keeps a malformed escape as literal text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using Parser = std::vector<std::string> (*)(std::string_view, size_t);

}  // namespace

// An unsigned value above the int64 range keeps the default, and the rest are clamped: 20 gives 8,
// 0 and -3 give 1, and 2^63 gives 5.
size_t search_result_limit(const base::Json& args) {
  int64_t value = 5;
  if (args.is_object()) {
    auto it = args.find("max_results");
    if (it != args.end() && it->is_number_unsigned()) {
      auto u = it->get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        value = static_cast<int64_t>(u);
    } else if (it != args.end() && it->is_number_integer()) {
      value = it->get<int64_t>();
    }
  }
  return static_cast<size_t>(std::clamp<int64_t>(value, 1, 8));
}

std::string percent_encode_component(std::string_view text) {
  // Each escaped byte is written as two uppercase hex digits of its value: a space (0x20) becomes
  // "%20" and byte 0xE4 becomes "%E4".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string percent_decode_query(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  return base::lossy_utf8(bytes);
}

std::string clean_result_text(std::string_view fragment) {
  static constexpr TextReplacement kEntities[] = {{"&amp;", "&"},   {"&lt;", "<"},   {"&gt;", ">"},
                                                  {"&quot;", "\""}, {"&#x27;", "'"}, {"&#39;", "'"},
                                                  {"&nbsp;", " "}};
  // Tags become spaces first so that words on either side of a tag stay apart; the entities are
  // decoded afterwards, so an encoded "&lt;b&gt;" ends up as visible text rather than being
  // stripped as a tag.
  std::string text = replace_in_order(replace_tags(fragment, ' '), kEntities);
  std::string out;
  out.reserve(text.size());
  bool gap = false;
  size_t i = 0;
  // A white-space code point only sets `gap`; one space is written before the next visible code
  // point, and only when output is non-empty, so leading and trailing runs vanish: " a \n b "
  // becomes "a b".
  while (i < text.size()) {
    size_t start = i;
    char32_t cp = base::next_code_point(text, i);
    if (base::is_unicode_white_space(cp)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    out.append(text, start, i - start);
  }
  return out;
}

std::vector<std::string> parse_search_results(std::string_view page, size_t limit) {
  // Line feeds become spaces so that the flagless patterns can span the page's lines.
  std::string flat(page);
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  std::vector<std::string> snippets;
  // Snippets and links are matched separately and paired by position, so the k-th link takes the
  // k-th snippet, or an empty one when there are fewer snippets.
  for (const auto& m : snippet_regex().find_all(flat, limit))
    snippets.push_back(clean_result_text(group(m, flat, 1)));

  std::vector<std::string> entries;
  auto links = link_regex().find_all(flat, limit);
  for (size_t k = 0; k < links.size(); ++k) {
    std::string address = percent_decode_query(group(links[k], flat, 1));
    // An address starting with "//" is given the https: scheme.
    if (address.starts_with("//")) address = "https:" + address;
    // A redirect link carries its target in the uddg parameter; the value up to the next '&' is
    // decoded once more and replaces the whole address.
    if (size_t at = address.find("uddg="); at != std::string::npos) {
      std::string_view target = std::string_view(address).substr(at + 5);
      target = target.substr(0, target.find('&'));
      address = percent_decode_query(target);
    }
    std::string title = clean_result_text(group(links[k], flat, 2));
    std::string_view snippet = k < snippets.size() ? std::string_view(snippets[k]) : "";
    entries.push_back(entry_text(entries.size() + 1, title, address, snippet));
  }
  return entries;
}

std::vector<std::string> parse_bing_results(std::string_view page, size_t limit) {
  std::vector<std::string> entries;
  // find_all stops at `limit` blocks, and a block without a link or with an empty address or title
  // is skipped, so fewer than `limit` entries can come back.
  for (const auto& block_match : bing_li_regex().find_all(page, limit)) {
    std::string_view block = page.substr(block_match.start, block_match.end - block_match.start);
    auto link = bing_link_regex().find_first(block);
    if (!link) continue;
    std::string address = clean_result_text(group(*link, block, 1));
    std::string title = clean_result_text(group(*link, block, 2));
    if (address.empty() || title.empty()) continue;
    std::string snippet;
    if (auto s = bing_snippet_regex().find_first(block))
      snippet = clean_result_text(group(*s, block, 1));
    entries.push_back(entry_text(entries.size() + 1, title, address, snippet));
  }
  return entries;
}

// Anything but exactly two white-space-separated tokens, an unset variable included, keeps the
// default sites.
SearchSites search_sites_from_environment() {
  SearchSites sites;
  auto value = platform::env_var_unicode(platform::kTestSearchBases);
  if (!value) return sites;
  std::vector<std::string> parts;
  std::string_view rest = *value;
  while (!(rest = base::trim_start(rest)).empty()) {
    size_t end = rest.find_first_of(" \t\n");
    parts.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  if (parts.size() != 2) return sites;
  sites.primary = parts[0];
  sites.fallback = parts[1];
  return sites;
}

base::Result<ToolResult> web_search(const base::Json& args, const SearchSites& sites) {
  const std::string* query = nullptr;
  if (args.is_object()) {
    if (auto it = args.find("query"); it != args.end() && it->is_string())
      query = &it->get_ref<const std::string&>();
  }
  if (!query) return base::Error("Missing 'query' argument");
  size_t limit = search_result_limit(args);

  auto client = net::http_client();
  if (!client.ok()) return std::move(client).error();

  std::string encoded = percent_encode_component(*query);
  // The order sets the priority: the second source is asked only when the first fails or its page
  // gives no entries.
  const std::pair<std::string, Parser> sources[] = {
      {sites.primary + "/html/?q=" + encoded, &parse_search_results},
      {sites.fallback + "/search?q=" + encoded, &parse_bing_results},
  };
  std::string last_error;
  for (const auto& [url, parse] : sources) {
    auto sent = (*client)->send(web_get(url, {{"User-Agent", kSearchUserAgent}}));
    if (!sent.ok()) {
      last_error = sent.error.description;
      continue;
    }
    int status = (*sent.value)->status();
    if (status < 200 || status > 299) {
      last_error = "HTTP " + status_text(status);
      continue;
    }
    // A result page is small; a longer answer is cut rather than held whole.
    auto body = net::read_capped(**sent.value, kSearchPageCap, net::PastCap::Stop);
    if (!body.ok()) {
      last_error = body.error.description;
      continue;
    }
    sent.value->reset();
    auto entries = parse(base::lossy_utf8(body.value->head), limit);
    // An empty parse is not recorded as a failure, so when an earlier source errored and a later
    // page merely held no results, the final message still reports that earlier error.
    if (!entries.empty()) {
      return tool_result_success("Search results for \"" + *query + "\":\n\n" +
                                 base::join(entries, "\n\n"));
    }
  }
  if (!last_error.empty()) return tool_result_failure("Search failed: " + last_error);
  return tool_result_failure("No results found for: " + *query);
}

// The sites are read anew on each call, so the test variable takes effect without a restart.
base::Result<ToolResult> web_search_tool(const base::Json& args) {
  return web_search(args, search_sites_from_environment());
}

}  // namespace kavrin::tools
