// The web_search tool: the HTML result page of a public search engine (DuckDuckGo's HTML page,
// Bing's Chinese site when it gives nothing), cut into a numbered list of title, address and
// snippet. Result pages are read up to 2 MB; the rest is not downloaded.
//
// KAVRIN_TEST_SEARCH_BASES replaces the two sites for the tests: two base addresses separated
// by white space ("http://127.0.0.1:P1 http://127.0.0.1:P2"), to which "/html/?q=…" and
// "/search?q=…" are appended. It is no user setting and is documented only here and in
// docs/ARCHITECTURE.md.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "tools/tool_result.h"

namespace kavrin::tools {

inline constexpr size_t kSearchPageCap = 2 * 1024 * 1024;
inline constexpr const char* kSearchUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/126.0 Safari/537.36";

struct SearchSites {
  std::string primary = "https://html.duckduckgo.com";  // + "/html/?q="
  std::string fallback = "https://cn.bing.com";         // + "/search?q="
};
// The sites, or the ones of KAVRIN_TEST_SEARCH_BASES when it holds two addresses.
SearchSites search_sites_from_environment();

// "query" (string, required, used as given); "max_results" (integer, 5 when absent or of any
// other kind, clamped to 1..8). success false for "Search failed: {}" (the last source error)
// and "No results found for: {}".
base::Result<ToolResult> web_search(const base::Json& args, const SearchSites& sites);
base::Result<ToolResult> web_search_tool(const base::Json& args);

// "max_results" as the tool reads it.
size_t search_result_limit(const base::Json& args);

// Each UTF-8 byte but ASCII letters, digits and "-._~" as "%XX" (a space is "%20").
std::string percent_encode_component(std::string_view text);
// "+" as a space, "%XX" as its byte, then lossy UTF-8.
std::string percent_decode_query(std::string_view text);
// Tags as spaces, seven entities decoded, white space runs as one space, no blank ends.
std::string clean_result_text(std::string_view fragment);

// Entry texts "{n}. {title}\n   {address}\n   {snippet}", at most `limit` of them.
std::vector<std::string> parse_search_results(std::string_view page, size_t limit);
// The same from Bing's page; `limit` counts result blocks, also those giving no entry.
std::vector<std::string> parse_bing_results(std::string_view page, size_t limit);

}  // namespace kavrin::tools
