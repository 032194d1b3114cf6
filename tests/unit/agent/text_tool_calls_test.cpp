/*
 * Checks extract_text_tool_calls, which turns a collected reply into a failure, an empty reply,
 * plain text or tool calls. When the reply carries no structured calls, it recognises calls
 * written in the text as name("arg", ...). Quoted arguments fill the tool's parameters by
 * position, in the order from schema_required_and_properties: required names first, then the rest.
 * Recognised calls are cut out of the text and numbered call_text_0000, call_text_0001 and so on.
 */
#include "agent/text_tool_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrin::agent {
namespace {

// Only the name and parameter schema matter here, so the description is empty.
tools::ToolDefinition def(std::string name, base::Json parameters) {
  return tools::ToolDefinition{std::move(name), "", std::move(parameters)};
}

// Five tools; git_status declares no properties.
std::vector<tools::ToolDefinition> defs() {
  return {
      def("read_file", base::Json::parse(
                           R"({"type":"object","properties":{"limit":{},"offset":{},"path":{}},
                               "required":["path"]})")),
      def("write_file", base::Json::parse(
                            R"({"type":"object","properties":{"content":{},"path":{}},
                                "required":["path","content"]})")),
      def("list_directory", base::Json::parse(R"({"type":"object","properties":{"path":{}}})")),
      def("run_command", base::Json::parse(
                             R"({"type":"object","properties":{"command":{},"input":{},
                                 "stream":{},"timeout_secs":{}},"required":["command"]})")),
      def("git_status", base::Json::parse(R"({"type":"object","properties":{}})")),
  };
}

ReplyOutcome extract(std::string text, std::vector<StreamedToolCall> calls = {}) {
  return extract_text_tool_calls(CollectedReply{std::move(text), std::move(calls), {}}, defs());
}

TEST(TextToolCalls, CallWrittenInTheTextBecomesAToolCall) {
  // The call line is removed and the remaining text trimmed; the single argument fills "path".
  auto out = extract("I'll read the file.\nread_file(\"hello.py\")");
  ASSERT_TRUE(std::holds_alternative<ReplyToolCalls>(out));
  auto& tc = std::get<ReplyToolCalls>(out);
  EXPECT_EQ(tc.text, "I'll read the file.");
  ASSERT_EQ(tc.calls.size(), 1u);
  EXPECT_EQ(tc.calls[0],
            (StreamedToolCall{"call_text_0000", "read_file", R"({"path":"hello.py"})"}));
}

TEST(TextToolCalls, Outcomes) {
  struct Case {
    std::string text;
    ReplyOutcome want;
  };
  std::vector<Case> cases = {
      // Glued to preceding letters: the name takes those letters in and names no tool.
      {"我来读取read_file(\"hello.py\")", ReplyText{"我来读取read_file(\"hello.py\")"}},
      {"<think>just thinking</think>", ReplyEmpty{}},
      {"  <think>a</think> answer <|begin_of_thought|>b<|end_of_thought|>", ReplyText{"answer"}},
      {"<think>unterminated", ReplyText{"<think>unterminated"}},
      {"foo(\"x\")", ReplyText{"foo(\"x\")"}},
      {"mcp-read_file(\"x\")",
       ReplyToolCalls{"mcp-", {{"call_text_0000", "read_file", R"({"path":"x"})"}}}},
      {"list_directory(\"src\", \"extra\")",
       ReplyToolCalls{"", {{"call_text_0000", "list_directory", R"({"path":"src"})"}}}},
      {"run_command(\"ls\", \"yes\")",
       ReplyToolCalls{"",
                      {{"call_text_0000", "run_command", R"({"command":"ls","input":"yes"})"}}}},
      {"read_file()", ReplyText{"read_file()"}},
      {"read_file(\"a\", \"b\", \"c\")", ReplyText{"read_file(\"a\", \"b\", \"c\")"}},
      // A tool without parameters has nowhere to put the argument: the text stays.
      {"git_status(\"x\")", ReplyText{"git_status(\"x\")"}},
      {"a\n\n\n\nread_file(\"x\")\n\n\n\nb",
       ReplyToolCalls{"a\n\nb", {{"call_text_0000", "read_file", R"({"path":"x"})"}}}},
      {"a\n\n\n\nb", ReplyText{"a\n\n\n\nb"}},
      {"read_file(\"x\") and read_file(\"x\")",
       ReplyToolCalls{"and",
                      {{"call_text_0000", "read_file", R"({"path":"x"})"},
                       {"call_text_0001", "read_file", R"({"path":"x"})"}}}},
      {"write_file(\"a.txt\", \"line1\\nline2 \\\\n \\u0041\")",
       ReplyToolCalls{"",
                      {{"call_text_0000", "write_file",
                        R"({"content":"line1\nline2 \\n \\u0041","path":"a.txt"})"}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract(c.text), c.want) << c.text;
}

TEST(TextToolCalls, StructuredCallsSkipRecognition) {
  StreamedToolCall call{"c1", "read_file", "{}"};
  // With a structured call present, the text is not scanned. Think blocks are still removed and
  // the ends trimmed, but inner blank lines stay.
  auto out = extract("<think>x</think>\n read_file(\"y\")\n\n\n\nz ", {call});
  EXPECT_EQ(out, (ReplyOutcome{ReplyToolCalls{"read_file(\"y\")\n\n\n\nz", {call}}}));
}

TEST(TextToolCalls, ErrorWinsAndNoDefinitionsMeanText) {
  CollectedReply failed{"text", {{"c", "read_file", "{}"}}, std::string("boom")};
  // An error wins even over tool calls, and with no definitions a call-shaped text stays text.
  EXPECT_EQ(extract_text_tool_calls(failed, defs()), (ReplyOutcome{ReplyFailed{"boom"}}));
  CollectedReply plain{"read_file(\"x\")", {}, {}};
  EXPECT_EQ(extract_text_tool_calls(plain, {}), (ReplyOutcome{ReplyText{"read_file(\"x\")"}}));
}

TEST(TextToolCalls, ParameterOrderRequiredFirst) {
  auto map = schema_required_and_properties(defs());
  EXPECT_EQ(map["run_command"],
            (std::vector<std::string>{"command", "input", "stream", "timeout_secs"}));
  // The required "path" comes first, then the other properties.
  EXPECT_EQ(map["read_file"], (std::vector<std::string>{"path", "limit", "offset"}));
  EXPECT_TRUE(map["git_status"].empty());
}

TEST(TextToolCalls, UnescapingIsOnePass) {
  EXPECT_EQ(unescape_text_call_argument(R"(a\"b\nc\td\re\\f)"), "a\"b\nc\td\re\\f");
  // A single pass: \\n decodes to a backslash followed by n, not a newline.
  EXPECT_EQ(unescape_text_call_argument(R"(\\n)"), "\\n");
  // Unknown escapes and a trailing backslash are kept as written.
  EXPECT_EQ(unescape_text_call_argument(R"(\u0041\)"), "\\u0041\\");
}

TEST(TextToolCalls, InvalidUtf8AndLongInputDoNotBreakRecognition) {
  // Invalid UTF-8 bytes before the call and a 200000-character argument must still yield tool
  // calls.
  std::string bad = "\xff\xfe read_file(\"x\")";
  auto out = extract(bad);
  ASSERT_TRUE(std::holds_alternative<ReplyToolCalls>(out));
  std::string long_arg = "read_file(\"" + std::string(200000, 'a') + "\")";
  auto out2 = extract(long_arg);
  ASSERT_TRUE(std::holds_alternative<ReplyToolCalls>(out2));
}

}  // namespace
}  // namespace kavrin::agent
