#include <gtest/gtest.h>

#include "mcp/header_check.h"
#include "mcp/tool_call.h"
#include "mcp/tool_listing.h"

namespace kavrin::mcp {
namespace {

using base::Json;

TEST(McpResultText, ContentItems) {
  struct Case {
    Json result;
    std::string text;
  };
  const Case cases[] = {
      {Json::parse(
           R"({"content": [{"type": "text", "text": "a"}, {"type": "text", "text": "b"}]})"),
       "a\nb"},
      {Json::parse(R"({"content": [], "isError": true})"),
       "MCP tool reported an error (no content)"},
      {Json::parse(R"({"content": [], "isError": false})"), ""},
      {Json::parse(R"({"isError": true, "content": [{"type": "text", "text": "bad"}]})"), "bad"},
      {Json::parse(R"({"content": [{"type": "image", "data": "AAAA", "mimeType": "image/png"}]})"),
       R"(Image {"data":"AAAA","mimeType":"image/png"})"},
      {Json::parse(R"({"content": [{"type": "resource_link", "uri": "file:///x", "name": "x"}]})"),
       R"(ResourceLink {"name":"x","uri":"file:///x"})"},
      {Json::parse(R"({"content": [{"type": "audio", "data": "UklG", "mimeType": "audio/wav"}]})"),
       R"(Audio {"data":"UklG","mimeType":"audio/wav"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp_result_to_text(c.result), c.text) << c.result;
}

TEST(McpResultText, CallArguments) {
  EXPECT_EQ(mcp_call_arguments(nullptr), Json::object());
  EXPECT_EQ(mcp_call_arguments(Json::object()), Json::object());
  EXPECT_EQ(mcp_call_arguments(Json{{"a", 1}}), (Json{{"a", 1}}));
  EXPECT_EQ(mcp_call_arguments(Json::array({1, 2})), (Json{{"value", Json::array({1, 2})}}));
  EXPECT_EQ(mcp_call_arguments("s"), (Json{{"value", "s"}}));
  EXPECT_EQ(mcp_call_arguments(false), (Json{{"value", false}}));
}

TEST(McpToolInfo, FromListedTool) {
  auto info = to_mcp_tool_info("srv", Json::parse(R"({"name": "t", "title": "T",
      "inputSchema": {"type": "object"}, "annotations": {}})"));
  EXPECT_EQ(info.server_id, "srv");
  EXPECT_EQ(info.tool_name, "t");
  EXPECT_EQ(info.description, "");
  EXPECT_EQ(info.input_schema, Json::parse(R"({"type": "object"})"));
}

TEST(McpHeaders, NamesAndValues) {
  EXPECT_TRUE(is_valid_header_value("a\tb 中文"));
  EXPECT_TRUE(is_valid_header_value("\x80\xff"));
  for (const char* bad : {"a\nb", "a\rb", "a\x7f", "a\x01"})
    EXPECT_FALSE(is_valid_header_value(bad)) << bad;
  EXPECT_TRUE(is_valid_header_name("X-Api_Key!"));
  for (const char* bad : {"", "a b", "a:b", "中"}) EXPECT_FALSE(is_valid_header_name(bad)) << bad;

  auto merged = build_extra_headers({{"X-Key", "1"}, {"x-key", "2"}});
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(*merged, (std::map<std::string, std::string>{{"x-key", "2"}}));

  auto bad_value = build_extra_headers({{"X-Secret", "tok\nen"}});
  ASSERT_FALSE(bad_value.ok());
  EXPECT_EQ(bad_value.error().message().rfind("无效请求头值 X-Secret: ", 0), 0u);
  EXPECT_EQ(bad_value.error().message().find("tok"), std::string::npos);
  auto bad_name = build_extra_headers({{"My Header", "v"}});
  ASSERT_FALSE(bad_name.ok());
  EXPECT_EQ(bad_name.error().message().rfind("无效请求头名 My Header: ", 0), 0u);
}

}  // namespace
}  // namespace kavrin::mcp
