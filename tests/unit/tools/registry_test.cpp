/*
 * Tests the tool registry and dispatch. build_tool_registry fills a ToolRegistry with built-in
 * tools, and tool_definitions lists their definitions sorted by name. register_mcp_tools adds
 * tools listed by MCP servers under sanitized names, and execute_tool runs a Tool with its
 * payload. Definitions are compared as dumped JSON against a golden file, so any change to a
 * built-in description or schema shows up as a text diff. Later tests cover the sub-agent's copy
 * of the registry, the JSON form of a ToolResult, and how MCP and web tools reach their executors.
 */
#include "tools/registry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/json.h"
#include "support/test_util.h"
#include "tools/definitions.h"
#include "tools/dispatch.h"
#include "tools/subagent_context.h"

namespace kavrin::tools {
namespace {

// Iterating a registry yields pairs keyed by name. The names are sorted so that two registries
// compare equal whatever their iteration order.
std::vector<std::string> tool_names(const ToolRegistry& r) {
  std::vector<std::string> names;
  for (const auto& entry : r) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  return names;
}

// A single array in tool_definitions order, so the string captures order as well as content.
std::string definitions_json(const ToolRegistry& r) {
  base::Json arr = base::Json::array();
  for (const auto& d : tool_definitions(r)) arr.push_back(tool_definition_to_json(d));
  return base::dump_json(arr);
}

TEST(Registry, BuiltInDefinitionsMatchGoldenFile) {
  ToolRegistry r = build_tool_registry("/w", {}, nullptr);
  std::string golden =
      test::read_file(test::source_dir() / "tests/unit/tools/golden/builtin_definitions.json");
  while (!golden.empty() && golden.back() == '\n') golden.pop_back();
  EXPECT_EQ(definitions_json(r), golden);
}

TEST(Registry, SortedByteOrderTodoWriteFirstWriteFileLast) {
  ToolRegistry r = build_tool_registry("/w", {"/a"}, nullptr);
  auto defs = tool_definitions(r);
  EXPECT_EQ(defs.front().name, "TodoWrite");
  EXPECT_EQ(defs.back().name, "write_file");
  for (size_t i = 1; i < defs.size(); ++i) EXPECT_LT(defs[i - 1].name, defs[i].name);
}

TEST(Registry, DefinitionsDoNotDependOnPayload) {
  // The work dir and extra roots live only in payloads, so they never show up in the definitions.
  EXPECT_EQ(definitions_json(build_tool_registry("/w", {}, nullptr)),
            definitions_json(build_tool_registry("/other", {"/x", "/y"}, nullptr)));
}

TEST(Registry, DescriptionFactsOfLongTexts) {
  auto browser = desktop_browser_tool_definition();
  // Exact sizes and a line count of the long descriptions catch any edit to them.
  EXPECT_EQ(browser.description.size(), 2175u);
  EXPECT_EQ(std::count(browser.description.begin(), browser.description.end(), '\n'), 23);
  EXPECT_EQ(desktop_window_action_tool_definition().description.size(), 711u);
  // "required" absent versus empty.
  EXPECT_FALSE(list_directory_tool_definition().parameters.contains("required"));
  EXPECT_FALSE(git_status_tool_definition().parameters.contains("required"));
  EXPECT_FALSE(git_diff_tool_definition().parameters.contains("required"));
  EXPECT_EQ(undo_last_edit_tool_definition().parameters.at("required"), base::Json::array());
  EXPECT_EQ(desktop_screenshot_tool_definition().parameters.at("required"), base::Json::array());
  EXPECT_EQ(base::dump_json(read_file_tool_definition().parameters),
            R"({"properties":{"path":{"description":"Path to the file, relative to the working )"
            R"(directory","type":"string"}},"required":["path"],"type":"object"})");
}

TEST(Registry, RegisterToolReplacesSameName) {
  ToolRegistry r;
  r.register_tool(Tool::work_dir_tool(ToolKind::FindPath, "/a"));
  r.register_tool(Tool::work_dir_tool(ToolKind::FindPath, "/b"));
  ASSERT_EQ(r.size(), 1u);
  // Registering under an existing name replaces the earlier tool, so the later work dir wins.
  EXPECT_EQ(r.find("find_path")->work_dir_payload()->work_dir, "/b");
}

TEST(Registry, McpToolsSanitisedFirstWinsUnknownServerSkipped) {
  config::McpServerProfile s1;
  s1.id = "my srv";
  config::McpServerProfile s2;
  s2.id = "文件";
  ToolRegistry r;
  std::vector<McpToolInfo> listed = {
      {"my srv", "read.file", "first", base::Json{{"type", "object"}}},
      {"my srv", "read_file", "second", base::Json::object()},
      {"nowhere", "x", "", base::Json::object()},
      {"文件", "a.b", "", base::Json::array()},
      {"文件", "sp", " ", base::Json::object()},
  };
  // "read.file" and "read_file" on one server sanitize to the same name, and the first one listed
  // wins. A tool whose server isn't among the profiles is skipped. Each of the two CJK characters
  // in the server id becomes one "_".
  register_mcp_tools(r, listed, {s1, s2}, nullptr);
  ASSERT_EQ(r.size(), 3u);
  const Tool* t = r.find("mcp__my_srv__read_file");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->mcp_payload()->description, "first");
  EXPECT_EQ(t->mcp_payload()->server->id, "my srv");
  const Tool* u = r.find("mcp______a_b");
  ASSERT_NE(u, nullptr);
  ToolDefinition d = tool_definition(*u);
  // An empty description falls back to "MCP tool " followed by the tool's unsanitized name, while
  // a single space is kept as given. The schema passes through even when it is an array.
  EXPECT_EQ(d.description, "MCP tool a.b");
  EXPECT_EQ(d.parameters, base::Json::array());
  EXPECT_EQ(tool_definition(*r.find("mcp______sp")).description, " ");
  // MCP names sort between list_directory and read_file.
  r = build_tool_registry("/w", {}, nullptr);
  register_mcp_tools(r, listed, {s1, s2}, nullptr);
  auto defs = tool_definitions(r);
  auto pos = [&](std::string_view n) {
    return std::find_if(defs.begin(), defs.end(), [&](auto& x) { return x.name == n; }) -
           defs.begin();
  };
  EXPECT_LT(pos("list_directory"), pos("mcp______a_b"));
  // In a full registry, MCP names sort by bytes with the rest, so "mcp" falls between
  // "list_directory" and "read_file".
  EXPECT_LT(pos("mcp__my_srv__read_file"), pos("read_file"));
}

TEST(Registry, SanitizeCountsCharactersNotBytes) {
  EXPECT_EQ(sanitize_tool_name_part("文件"), "__");
  // Each character other than a letter, digit, "-" or "_" becomes a single "_". "." does, and so
  // does "é", despite being two bytes.
  EXPECT_EQ(sanitize_tool_name_part("a-b_C9.é"), "a-b_C9__");
  EXPECT_EQ(mcp_tool_name("my srv", "read.file"), "mcp__my_srv__read_file");
}

TEST(Registry, SubagentCopyHasNoTask) {
  ToolRegistry r = build_tool_registry("/w", {}, nullptr);
  auto ctx = new_subagent_context("http://x", "m", "k", 7, std::string("/w"), r, {}, nullptr);
  r.register_tool(Tool::task(ctx));
  EXPECT_TRUE(r.contains("Task"));
  // The context copies the registry when it is made, so the Task tool registered afterwards is
  // only in the original.
  EXPECT_FALSE(ctx->registry.contains("Task"));
  EXPECT_EQ(tool_names(ctx->registry), tool_names(build_tool_registry("/w", {}, nullptr)));
  EXPECT_EQ(ctx->max_depth, 2u);
  EXPECT_EQ(ctx->api_key_copy(), "k");
  EXPECT_FALSE(ctx->event_sender_copy().has_value());
  EXPECT_EQ(tool_definitions(r).front().name, "Task");
}

TEST(ToolResultJson, MembersInKeyOrderMetricsOnlyWhenSet) {
  EXPECT_EQ(base::dump_json(tool_result_to_json(tool_result_success("hi"))),
            R"({"output":"hi","success":true})");
  ToolResult r = tool_result_failure("no");
  r.metrics = std::map<std::string, double>{{"a", 1.5}, {"duration_ms", 3}};
  r = with_duration_metric(std::move(r), std::chrono::steady_clock::now());
  // duration_ms was already a key, so setting it leaves two entries, and "a" is untouched.
  EXPECT_EQ(r.metrics->size(), 2u);
  EXPECT_EQ(r.metrics->at("a"), 1.5);
  EXPECT_GE(r.metrics->at("duration_ms"), 0.0);
  EXPECT_LT(r.metrics->at("duration_ms"), 60'000.0);  // milliseconds, not a clock's raw count
  std::string text = base::dump_json(tool_result_to_json(r));
  // rfind at position 0 checks that the text starts with "metrics", the first key in order.
  EXPECT_EQ(text.rfind(R"({"metrics":{"a":1.5,"duration_ms":)", 0), 0u) << text;
  EXPECT_NE(text.find(R"(},"output":"no","success":false})"), std::string::npos) << text;
}

TEST(Dispatch, McpCallGoesThroughTheToolsOwnCaller) {
  McpToolPayload p;
  p.name = "mcp__s__t";
  p.tool_name = "t";
  p.server = std::make_shared<const config::McpServerProfile>();
  // With no caller set, the call still returns ok but reports failure.
  auto r = execute_tool(Tool::mcp(p), base::Json::object(), {});
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->success);
  std::shared_ptr<const std::atomic<bool>> seen_cancel;
  p.caller = [&](const config::McpServerProfile&, const std::string& name, const base::Json& args,
                 std::shared_ptr<const std::atomic<bool>> cancel) -> base::Result<std::string> {
    seen_cancel = cancel;
    if (args.contains("fail")) return base::Error("connection refused", {"deeper cause"});
    return "called " + name;
  };
  // Registered copies keep the caller: a sub-agent's copy of the registry reaches it too.
  ToolRegistry reg;
  register_mcp_tools(reg, {{"s", "t", "", base::Json::object()}}, {config::McpServerProfile{}},
                     p.caller);
  ASSERT_EQ(reg.size(), 0u);  // the server id must name a listed server
  config::McpServerProfile s;
  s.id = "s";
  register_mcp_tools(reg, {{"s", "t", "", base::Json::object()}}, {s}, p.caller);
  // The tool in the copy still holds the caller.
  ToolRegistry copy = reg;
  const Tool* t = copy.find("mcp__s__t");
  ASSERT_NE(t, nullptr);
  r = execute_tool(*t, base::Json{{"fail", true}}, {});
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->success);
  // Only the error's own message becomes the output; its cause is not included.
  EXPECT_EQ(r->output, "connection refused");
  r = execute_tool(*t, base::Json::object(), {});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->success);
  EXPECT_EQ(r->output, "called t");
  // The call's Ctrl+C flag reaches the MCP client.
  ToolRunContext ctx;
  ctx.cancel = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(execute_tool(*t, base::Json::object(), ctx).ok());
  // The very flag object reaches the caller, compared by pointer.
  EXPECT_EQ(seen_cancel, ctx.cancel);
}

TEST(Dispatch, WebToolsReachTheirExecutors) {
  auto search = execute_tool(Tool::plain(ToolKind::WebSearch), base::Json::object(), {});
  // A missing query is an error result.
  ASSERT_FALSE(search.ok());
  EXPECT_EQ(search.error().message(), "Missing 'query' argument");
  auto fetch = execute_tool(Tool::plain(ToolKind::WebFetch), {{"url", "ftp://x"}}, {});
  // A non-http URL gives an ok result with the explanation as its output.
  ASSERT_TRUE(fetch.ok());
  EXPECT_EQ(fetch->output, "Only http:// and https:// URLs are supported.");
}

}  // namespace
}  // namespace kavrin::tools
