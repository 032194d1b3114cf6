/*
 * Tests the web_search tool with no real network. Pure helper checks come first: percent coding,
 * result-text cleanup, the result-count limit, and the DuckDuckGo and Bing HTML parsers. A fixture
 * then runs two local HTTP servers in the search sites' places, each answering with a status and
 * body the test sets before each call. Only the primary site is asked when it yields entries. When
 * the primary fails or yields none, the fallback is asked.
 */
#include "tools/web_search.h"

#include <gtest/gtest.h>

#include "support/local_http_server.h"
#include "support/test_util.h"

namespace kavrin::tools {
namespace {

using base::Json;

// The title and href go into the markup unescaped, so a test writes any entity such as &amp;
// itself.
std::string ddg_link(const std::string& href, const std::string& title) {
  return "<a rel=\"nofollow\" class=\"result__a\" href=\"" + href + "\">" + title + "</a>\n";
}
// In DuckDuckGoAddresses a snippet joins the link before it; a link with no snippet ends in an
// empty third line.
std::string ddg_snippet(const std::string& text) {
  return "<a class=\"result__snippet\" href=\"x\">" + text + "</a>\n";
}
std::string bing_block(const std::string& inner) {
  return "<li class=\"b_algo\">" + inner + "</li>\n";
}

// Space becomes %20, never '+', and "é" is encoded byte by byte from UTF-8. Decoding turns '+'
// into a space and leaves a malformed "%zz" or a cut-off "%4" as text; the lone %ff becomes the
// UTF-8 replacement character.
TEST(SearchText, PercentCoding) {
  EXPECT_EQ(percent_encode_component("a+b & c"), "a%2Bb%20%26%20c");
  EXPECT_EQ(percent_encode_component("é-._~"), "%C3%A9-._~");
  EXPECT_EQ(percent_encode_component(""), "");
  EXPECT_EQ(percent_decode_query("a%2Fb+c%zz%4"), "a/b c%zz%4");
  EXPECT_EQ(percent_decode_query("%e2%82%AC%ff"), "€\xEF\xBF\xBD");
}

// Tags go and runs of space, tab, newline and ideographic space shrink to one space, trimmed at
// both ends. "&amp;lt;" ends as "<", while "&#8217;" stays as written and "&#x27;" and "&#39;"
// become apostrophes.
TEST(SearchText, CleanResultText) {
  EXPECT_EQ(clean_result_text("<b>Cats</b> &amp; dogs"), "Cats & dogs");
  EXPECT_EQ(clean_result_text(" it&#8217;s &#x27;a&#39; &amp;lt;\n\t b\u3000 "),
            "it&#8217;s 'a' < b");
}

// Whole integers are clamped into 1..8 (0 and -3 give 1, 20 gives 8). A missing key and the float,
// string and huge-number cases all give the default 5, even 3.0.
TEST(SearchText, MaxResults) {
  const std::pair<Json, size_t> cases[] = {
      {Json::object(), 5},
      {{{"max_results", 0}}, 1},
      {{{"max_results", -3}}, 1},
      {{{"max_results", 20}}, 8},
      {{{"max_results", 2.5}}, 5},
      {{{"max_results", 3.0}}, 5},
      {{{"max_results", "3"}}, 5},
      {{{"max_results", 3}}, 3},
      {{{"max_results", Json::parse("18446744073709551615")}}, 5},
  };
  for (const auto& [args, limit] : cases) EXPECT_EQ(search_result_limit(args), limit) << args;
}

// A plain https href is kept exactly as it appears in the page, "&amp;" included, and entries are
// numbered from 1 in page order.
TEST(SearchParse, DuckDuckGoAddresses) {
  std::string page =
      ddg_link("//duckduckgo.com/l/?uddg=a%2Fb&amp;rut=1", "<b>Cats</b> &amp; dogs") +
      ddg_snippet("first <b>snippet</b>") +
      ddg_link("//duckduckgo.com/l/?uddg=p%3Fx%3D1%26y%3D2&amp;rut=2", "two") +
      ddg_link("//duckduckgo.com/l/?uddg=a%2Bb", "three") +
      ddg_link("https://plain.example/?a=1&amp;b=2", "four");
  auto entries = parse_search_results(page, 8);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0], "1. Cats & dogs\n   a/b\n   first snippet");
  EXPECT_EQ(entries[1], "2. two\n   p?x=1\n   ");
  EXPECT_EQ(entries[2], "3. three\n   a b\n   ");
  EXPECT_EQ(entries[3], "4. four\n   https://plain.example/?a=1&amp;b=2\n   ");
  // The limit stops parsing once two entries exist.
  EXPECT_EQ(parse_search_results(page, 2).size(), 2u);
}

// In a block the relative "/rel" link is passed over, and the first absolute link gives the
// address and title. The b_caption paragraph gives the snippet, and upper-case tags and attributes
// are still found.
TEST(SearchParse, BingBlocks) {
  std::string page =
      bing_block(
          "<a href=\"/rel\">relative</a><h2><a href=\"https://a.example/\">A &amp; "
          "B</a></h2><div class=\"b_caption\"><p class=\"x\">snip <b>a</b></p></div>") +
      bing_block("<A HREF=\"http://b.example/\">B</A>");
  auto entries = parse_bing_results(page, 8);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], "1. A & B\n   https://a.example/\n   snip a");
  EXPECT_EQ(entries[1], "2. B\n   http://b.example/\n   ");

  // An absolute link with empty text gives no entry but uses up its place.
  std::string empty_first = bing_block("<a href=\"https://e.example/\"> </a>") + page;
  EXPECT_TRUE(parse_bing_results(empty_first, 1).empty());
  EXPECT_EQ(parse_bing_results(empty_first, 2).size(), 1u);
}

// Two local servers in place of the search sites.
class WebSearch : public ::testing::Test {
 protected:
  // The default is status 200 with an empty body, which parses to no entries.
  struct Page {
    int status = 200;
    std::string body;
  };
  // Each handler reads these on every request, so a test can change them between search calls.
  Page primary_, fallback_;
  test::LocalHttpServer ddg_{[this](const httplib::Request&, httplib::Response& res) {
    res.status = primary_.status;
    res.set_content(primary_.body, "text/html");
  }};
  test::LocalHttpServer bing_{[this](const httplib::Request&, httplib::Response& res) {
    res.status = fallback_.status;
    res.set_content(fallback_.body, "text/html");
  }};
  // Each proxy variable is held unset for the fixture's life, so requests go straight to the local
  // servers.
  test::EnvGuard p1_{"HTTPS_PROXY", std::nullopt}, p2_{"https_proxy", std::nullopt},
      p3_{"HTTP_PROXY", std::nullopt}, p4_{"http_proxy", std::nullopt};

  // Primary origin first. A call that returns an error, not a failing ToolResult, fails the test
  // and yields an empty ToolResult.
  ToolResult search(const Json& args) {
    auto r = web_search(args, {ddg_.origin(), bing_.origin()});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().full_text());
    return r.ok() ? *r : ToolResult{};
  }
};

TEST_F(WebSearch, FallbackAndErrors) {
  fallback_.body = bing_block("<a href=\"https://b.example/\">B</a>");
  primary_.status = 403;
  EXPECT_EQ(
      search({{"query", "a+b & c"}}),
      tool_result_success("Search results for \"a+b & c\":\n\n1. B\n   https://b.example/\n   "));
  // Both sites get the same encoded query, under "/html/" on the primary and "/search" on the
  // fallback.
  EXPECT_EQ(ddg_.requests().at(0).path, "/html/?q=a%2Bb%20%26%20c");
  EXPECT_EQ(bing_.requests().at(0).path, "/search?q=a%2Bb%20%26%20c");
  EXPECT_EQ(ddg_.requests().at(0).header("User-Agent"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/126.0 Safari/537.36");

  fallback_.body = "<html>nothing</html>";
  // When both sites give nothing, the primary's HTTP status is reported rather than the fallback's
  // lack of entries.
  EXPECT_EQ(search({{"query", "q"}}), tool_result_failure("Search failed: HTTP 403 Forbidden"));
  primary_.status = 200;
  // A 200 primary with no entries and a fallback with none end as "No results found".
  EXPECT_EQ(search({{"query", "q"}}), tool_result_failure("No results found for: q"));
  fallback_.status = 500;
  EXPECT_EQ(search({{"query", "q"}}),
            tool_result_failure("Search failed: HTTP 500 Internal Server Error"));

  // A missing query is an error of the call itself, not a failing ToolResult.
  auto missing = web_search(Json::object(), {ddg_.origin(), bing_.origin()});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Missing 'query' argument");
}

// An empty query is still sent as "q=". Entries from the primary mean the fallback gets no request
// at all.
TEST_F(WebSearch, PrimaryEntriesEndTheSearch) {
  primary_.body =
      ddg_link("//duckduckgo.com/l/?uddg=https%3A%2F%2Fa.example%2F", "A") + ddg_snippet("s");
  EXPECT_EQ(search({{"query", ""}}),
            tool_result_success("Search results for \"\":\n\n1. A\n   https://a.example/\n   s"));
  EXPECT_EQ(ddg_.requests().at(0).path, "/html/?q=");
  EXPECT_TRUE(bing_.requests().empty());
}

// 3 MiB of spaces push the second link past the 2 MiB read limit, so only the first can be found.
TEST_F(WebSearch, PageIsReadUpToTwoMegabytes) {
  std::string filler(3 * 1024 * 1024, ' ');
  primary_.body = ddg_link("https://early.example/", "early") + filler +
                  ddg_link("https://late.example/", "late");
  ToolResult r = search({{"query", "q"}});
  EXPECT_NE(r.output.find("early.example"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("late.example"), std::string::npos);
}

}  // namespace
}  // namespace kavrin::tools
