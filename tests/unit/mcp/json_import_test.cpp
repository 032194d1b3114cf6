/*
 * Tests import_mcp_servers_json and split_args_string with tables of JSON inputs. The import_ok
 * and import_error helpers wrap each import so that a wrong outcome is recorded as a test failure.
 * They still return something comparable, an empty list or an empty message, so each table loop
 * carries on past a bad case instead of stopping. The cases cover which top-level layout holds the
 * server map, the wording and order of errors, transport spellings, per-field normalisation,
 * authorization headers and the splitting of argument strings.
 */
#include "mcp/json_import.h"

#include <gtest/gtest.h>

namespace kavrin::mcp {
namespace {

using config::McpServerProfile;

// On failure EXPECT_TRUE logs the error text, and an empty list is returned instead of
// dereferencing the failed result, so callers see an id mismatch rather than a crash.
std::vector<McpServerProfile> import_ok(const std::string& text) {
  auto r = import_mcp_servers_json(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : std::vector<McpServerProfile>{};
}

// Works like import_ok in reverse: an unexpected success gives an empty message, which fails any
// prefix comparison below.
std::string import_error(const std::string& text) {
  auto r = import_mcp_servers_json(text);
  EXPECT_FALSE(r.ok());
  return r.ok() ? "" : r.error().message();
}

TEST(McpJsonImport, ServerMapLayouts) {
  struct Case {
    const char* text;
    std::vector<std::string> ids;
  };
  // Ids come back sorted by key, so "b","a" yields a,b. mcpServers wins when both maps are
  // present, and a null mcpServers falls through to servers. A root whose values look like servers
  // is taken as the map itself. Ids are trimmed, so " x " and "x" both import as "x" and are not
  // merged.
  const Case cases[] = {
      {R"({"mcpServers": {"b": {"command": "x"}, "a": {"url": "http://h"}}})", {"a", "b"}},
      {R"({"servers": {"s": {"command": "x"}}})", {"s"}},
      {R"({"mcpServers": {"m": {"command": "x"}}, "servers": {"s": {"command": "x"}}})", {"m"}},
      {R"({"mcpServers": null, "servers": {"s": {"command": "x"}}})", {"s"}},
      {R"({"one": {"command": "x"}, "two": {"url": "http://h"}})", {"one", "two"}},
      {R"({" x ": {"command": "a"}, "x": {"command": "b"}})", {"x", "x"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const auto& p : import_ok(c.text)) ids.push_back(p.id);
    EXPECT_EQ(ids, c.ids) << c.text;
  }
}

TEST(McpJsonImport, ErrorsNameTheFault) {
  struct Case {
    std::string text;
    std::string message_prefix;
  };
  // Only the prefix of each message is compared, so detail appended after it does not break a
  // case. The env-only case shows that the root is not taken as a bare map when one of its values
  // names neither command nor url. The websocket case shows that the type is trimmed and
  // lower-cased before it appears in the message.
  const Case cases[] = {
      {"\xEF\xBB\xBF{\"mcpServers\": {}}", "JSON 无效："},
      {"{\"mcpServers\": {}} x", "JSON 无效："},
      {"[1]", "根节点须为 JSON 对象"},
      {"{}", "需要 mcpServers（或 servers）对象"},
      {R"({"a": {"command": "x"}, "b": {"env": {}}})", "需要 mcpServers（或 servers）对象"},
      {R"({"mcpServers": {}})", "未找到任何 MCP 服务"},
      {R"({"mcpServers": {"  ": {"command": "x"}}})", "服务 id 不能为空"},
      {R"({"mcpServers": {"s": 5}})", "服务「s」须为对象"},
      {R"({"mcpServers": {"s": {"args": []}}})", "服务「s」须提供 command（stdio）或 url（HTTP）"},
      {R"({"mcpServers": {"s": {"type": " WebSocket ", "url": "ws://h"}}})",
       "不支持的传输方式：websocket（须为 stdio / http / sse）"},
      {R"({"mcpServers": {"s": {"type": "sse", "command": "x"}}})",
       "服务「s」为远程传输，须提供 url"},
      {R"({"mcpServers": {"s": {"type": "stdio", "url": "http://h"}}})",
       "服务「s」为 stdio，须提供 command"},
      {R"({"mcpServers": {"s": {"type": "stdio", "command": "  "}}})",
       "服务「s」为 stdio，须提供 command"},
      // The first faulty server in key order is named.
      {R"({"mcpServers": {"z": {}, "b": {"type": "stdio"}}})", "服务「b」为 stdio，须提供 command"},
  };
  for (const auto& c : cases) {
    std::string m = import_error(c.text);
    EXPECT_EQ(m.substr(0, c.message_prefix.size()), c.message_prefix) << c.text << " -> " << m;
  }
  EXPECT_NE(import_error("{\"a\": 1,}").find("line 1 column"), std::string::npos);
}

TEST(McpJsonImport, TransportSpellingsAndInference) {
  struct Case {
    const char* desc;
    const char* transport;
  };
  // Both type and transport are read, trimmed and case-folded, and aliases such as std-io,
  // http+sse and streamable_http map to stdio, sse or http. A type that is not a string, or is
  // empty, falls back to inference: a command means stdio even when a url is also present, and
  // serverUrl is accepted as the url.
  const Case cases[] = {
      {R"({"type": "Streamable-HTTP", "url": "http://h"})", "http"},
      {R"({"transport": " SSE ", "url": "http://h"})", "sse"},
      {R"({"type": "std-io", "command": "x"})", "stdio"},
      {R"({"type": "http+sse", "url": "http://h"})", "sse"},
      {R"({"type": "streamable_http", "url": "http://h"})", "http"},
      {R"({"type": 5, "url": "http://h"})", "http"},
      {R"({"type": "", "command": "x", "url": "http://h"})", "stdio"},
      {R"({"serverUrl": " http://h "})", "http"},
  };
  for (const auto& c : cases) {
    // Each description becomes the only server "s", so the transport is the only thing that
    // varies.
    auto list = import_ok(std::string(R"({"mcpServers": {"s": )") + c.desc + "}}");
    ASSERT_EQ(list.size(), 1u) << c.desc;
    EXPECT_EQ(list[0].transport, c.transport) << c.desc;
  }
}

TEST(McpJsonImport, FieldsOfOneServer) {
  // The id, command and workingDirectory are trimmed, and a string args value is split with its
  // quotes honoured. Env scalars of any type become text: null is dropped and string values are
  // not trimmed. The string "false" does not disable the server. An empty name falls back to the
  // id, label is ignored, and a bare authorization value gains a Bearer prefix.
  auto list = import_ok(R"({"mcpServers": {" fs ": {
      "command": " npx ",
      "args": "-y @scope/server \"C:/My Files/data\"",
      "env": {"PORT": 8080, "DEBUG": true, "NONE": null, "RATIO": 1.5, "NAME": " v "},
      "enabled": "false",
      "name": "",
      "label": "ignored",
      "authorization": "x",
      "workingDirectory": " /tmp/w "
  }}})");
  ASSERT_EQ(list.size(), 1u);
  const auto& p = list[0];
  EXPECT_EQ(p.id, "fs");
  EXPECT_EQ(p.label, "fs");
  EXPECT_TRUE(p.enabled);
  EXPECT_EQ(p.transport, "stdio");
  EXPECT_EQ(p.command, "npx");
  EXPECT_EQ(p.args, (std::vector<std::string>{"-y", "@scope/server", "C:/My Files/data"}));
  EXPECT_EQ(p.env, (std::map<std::string, std::string>{
                       {"DEBUG", "true"}, {"NAME", " v "}, {"PORT", "8080"}, {"RATIO", "1.5"}}));
  EXPECT_EQ(p.headers, (std::map<std::string, std::string>{{"Authorization", "Bearer x"}}));
  EXPECT_EQ(p.cwd, "/tmp/w");
  // A server resolved as stdio gets no url.
  EXPECT_EQ(p.url, std::nullopt);
}

TEST(McpJsonImport, ArgsArrayKeepsStringsOnly) {
  // In an args array, elements that are not strings are dropped, while strings, even empty or
  // padded ones, are kept as written. A JSON false does disable the server, unlike the string
  // "false" above.
  auto list = import_ok(
      R"({"mcpServers": {"s": {"command": "x", "args": ["a", 1, "", " b "], "enabled": false}}})");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].args, (std::vector<std::string>{"a", "", " b "}));
  EXPECT_FALSE(list[0].enabled);
}

TEST(McpJsonImport, AuthorizationHeader) {
  struct Case {
    const char* members;
    std::map<std::string, std::string> headers;
  };
  // auth and authorization values are trimmed; one already starting with bearer in any case is
  // kept as is, and any other gets "Bearer " in front. An empty authorization means no header even
  // when auth is set. An explicit Authorization header wins, but the match is case-sensitive, so a
  // lower-case authorization header ends up beside the generated one.
  const Case cases[] = {
      {R"("auth": " bearer tok ")", {{"Authorization", "bearer tok"}}},
      {R"("authorization": "Basic abc")", {{"Authorization", "Bearer Basic abc"}}},
      {R"("authorization": "", "auth": "ignored")", {}},
      {R"("headers": {"Authorization": "mine"}, "auth": "x")", {{"Authorization", "mine"}}},
      {R"("headers": {"authorization": "low"}, "auth": "x")",
       {{"Authorization", "Bearer x"}, {"authorization", "low"}}},
  };
  for (const auto& c : cases) {
    auto list =
        import_ok(std::string(R"({"mcpServers": {"s": {"url": "http://h", )") + c.members + "}}}");
    ASSERT_EQ(list.size(), 1u) << c.members;
    EXPECT_EQ(list[0].headers, c.headers) << c.members;
  }
}

TEST(McpJsonImport, SplitArgsString) {
  struct Case {
    const char* text;
    std::vector<std::string> args;
  };
  // White space, including the ideographic space, separates words. Double quotes group text and
  // are removed even in the middle of a word. An empty quoted pair yields no argument, an unclosed
  // quote runs to the end, and backslashes stay literal.
  const Case cases[] = {
      {"", {}},
      {"  a   b\tc ", {"a", "b", "c"}},
      {"a \"\" b", {"a", "b"}},
      {"x\"y z\"w", {"xy zw"}},
      {"\"unclosed  rest", {"unclosed  rest"}},
      {"back\\slash", {"back\\slash"}},
      {"a\u3000b", {"a", "b"}},  // ideographic space is white space
  };
  for (const auto& c : cases) EXPECT_EQ(split_args_string(c.text), c.args) << c.text;
}

}  // namespace
}  // namespace kavrin::mcp
