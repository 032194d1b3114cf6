/*
 * Checks the two JSON forms of a Message and the readers that turn them back into a Message. The
 * record form, written by append_message_json, keeps the member order role, content, tool_calls,
 * tool_call_id. The value form from message_to_value dumps with sorted keys. Each case must read
 * back through deserialize_message and message_from_json_object to an equal Message. The reader
 * tests pin which members are skipped, how text is escaped, and the exact error wording for each
 * malformed input.
 */
#include "llm/message.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kavrin::llm {
namespace {

// Builds one record line. The third argument true makes append_message_json write a leading comma
// after the ts member written here; with false, as below, the text starts at the role member.
std::string record(const Message& m) {
  std::string out = R"({"ts":"2026-01-01T00:00:00Z")";
  append_message_json(m, out, true);
  out += '}';
  return out;
}

Message assistant_with_call() {
  return Message::assistant_with_calls(
      "", {ToolCall{"call_1", "function", FunctionCall{"read_file", R"({"path":"a.txt"})"}}});
}

TEST(MessageJson, RecordAndValueFormsKeepTheirMemberOrder) {
  struct Case {
    Message m;
    std::string record;
    std::string value;
  };
  // An empty tool_calls list and an empty parts array are written as [] in both forms. An absent
  // tool_calls writes nothing.
  std::vector<Case> cases = {
      {Message::user("hi"), R"({"ts":"2026-01-01T00:00:00Z","role":"user","content":"hi"})",
       R"({"content":"hi","role":"user"})"},
      {assistant_with_call(),
       R"({"ts":"2026-01-01T00:00:00Z","role":"assistant","content":"","tool_calls":[{"id":"call_1","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"a.txt\"}"}}]})",
       R"({"content":"","role":"assistant","tool_calls":[{"function":{"arguments":"{\"path\":\"a.txt\"}","name":"read_file"},"id":"call_1","type":"function"}]})"},
      {Message::tool("call_1", "ok"),
       R"({"ts":"2026-01-01T00:00:00Z","role":"tool","content":"ok","tool_call_id":"call_1"})",
       R"({"content":"ok","role":"tool","tool_call_id":"call_1"})"},
      {Message{Role::User,
               Content(std::vector<ContentPart>{ContentPart::text("look"),
                                                ContentPart::image("data:image/png;base64,AAAA")}),
               {},
               {}},
       R"({"ts":"2026-01-01T00:00:00Z","role":"user","content":[{"type":"text","text":"look"},{"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}}]})",
       R"({"content":[{"text":"look","type":"text"},{"image_url":{"url":"data:image/png;base64,AAAA"},"type":"image_url"}],"role":"user"})"},
      {Message::assistant_with_calls("x", {}),
       R"({"ts":"2026-01-01T00:00:00Z","role":"assistant","content":"x","tool_calls":[]})",
       R"({"content":"x","role":"assistant","tool_calls":[]})"},
      {Message{Role::System, Content(std::vector<ContentPart>{}), {}, {}},
       R"({"ts":"2026-01-01T00:00:00Z","role":"system","content":[]})",
       R"({"content":[],"role":"system"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record(c.m), c.record);
    EXPECT_EQ(base::dump_json(message_to_value(c.m)), c.value);
    // The record form is read back with its ts member in place, and the reader ignores it.
    auto back = deserialize_message(c.record);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, c.m);
    auto back2 = message_from_json_object(message_to_value(c.m));
    ASSERT_TRUE(back2.ok());
    EXPECT_EQ(*back2, c.m);
  }
}

TEST(MessageJson, EscapesOnlyWhatJsonRequires) {
  // The explicit length 19 covers every byte of the literal, where each CJK character takes three
  // bytes.
  Message m = Message::user(std::string("a\n\"b\" 中文 \\ \t\x01\x1f\x7f", 19));
  std::string out;
  append_message_json(m, out, false);
  EXPECT_EQ(out, "\"role\":\"user\",\"content\":\"a\\n\\\"b\\\" 中文 \\\\ \\t\\u0001\\u001f\x7f\"");
  auto back = deserialize_message("{" + out + "}");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, m);
  std::ostringstream os;
  // The stream writer produces the same bytes as the string writer.
  ASSERT_TRUE(serialize_message_json(m, os, false).ok());
  EXPECT_EQ(os.str(), out);
}

TEST(MessageJson, ReadersSkipUnknownMembersAndNulls) {
  // Unknown members are skipped, and null tool_calls and tool_call_id read as absent, so writing
  // the message again drops all of them.
  auto m = deserialize_message(
      R"({"ts":"x","role":"assistant","reasoning_content":"hmm","name":"n","content":"a","tool_calls":null,"tool_call_id":null})");
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(*m, Message::assistant("a"));
  EXPECT_EQ(record(*m), R"({"ts":"2026-01-01T00:00:00Z","role":"assistant","content":"a"})");
  auto other_type = deserialize_message(
      R"({"role":"assistant","content":"","tool_calls":[{"id":"1","type":"custom","function":{"name":"f","arguments":"{}","x":1},"extra":2}]})");
  ASSERT_TRUE(other_type.ok());
  // A call type other than function is kept as given, and unknown members inside a call are
  // skipped.
  EXPECT_EQ((*other_type->tool_calls)[0].type, "custom");
  // message_from_value reads an already parsed Json, and an empty array is a valid content of no
  // parts.
  auto flat = message_from_value({{"role", "user"}, {"content", base::Json::array()}});
  ASSERT_TRUE(flat.ok());
  EXPECT_EQ(flat->content, Content(std::vector<ContentPart>{}));
}

TEST(MessageJson, ReaderErrorTexts) {
  // Any content that is neither a string nor an array of well-formed text or image_url parts gives
  // this one text: null, a number, an object, a part missing its text, or a part with an unknown
  // or absent type.
  const std::string content_err = "data did not match any variant of untagged enum Content";
  struct Case {
    std::string text;
    std::string starts_with;
  };
  // Duplicate keys are an error, and role names are matched with case.
  std::vector<Case> cases = {
      {R"({"content":"a"})", "missing field `role`"},
      {R"({})", "missing field `role`"},
      {R"({"role":"user"})", "missing field `content`"},
      {R"({"role":"user","role":"user","content":""})", "duplicate field `role`"},
      {R"({"role":"User","content":""})",
       "unknown variant `User`, expected one of `system`, `user`, `assistant`, `tool`"},
      {R"({"role":"user","content":null})", content_err},
      {R"({"role":"user","content":5})", content_err},
      {R"({"role":"user","content":{}})", content_err},
      {R"({"role":"user","content":[{"type":"text"}]})", content_err},
      {R"({"role":"user","content":[{"type":"video","text":"a"}]})", content_err},
      {R"({"role":"user","content":[{"text":"a"}]})", content_err},
      {R"({"role":"user","content":"","tool_calls":[{"id":"1","function":{"name":"f","arguments":"{}"}}]})",
       "missing field `type`"},
      {R"({"role":"user","content":"","tool_calls":[{"id":"1","type":"function","function":{"name":"f","arguments":{}}}]})",
       "invalid type: map, expected a string"},
      {R"({"role":"user","content":"","tool_calls":{}})", "invalid type: map, expected a sequence"},
      {R"({"role":"user","content":"","tool_call_id":5})",
       "invalid type: integer `5`, expected a string"},
      {R"(5)", "invalid type: integer `5`, expected struct Message"},
      {R"({"role":"user","content":""} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto m = deserialize_message(c.text);
    ASSERT_FALSE(m.ok()) << c.text;
    EXPECT_EQ(m.error().message().rfind(c.starts_with, 0), 0u)
        << c.text << " -> " << m.error().message();
    // Errors from text parsing carry a position. Those from message_from_value below have none, so
    // they compare equal to the bare text.
    EXPECT_NE(m.error().message().find(" at line "), std::string::npos) << c.text;
  }
  auto flat = message_from_value({{"role", "user"}, {"content", nullptr}});
  ASSERT_FALSE(flat.ok());
  EXPECT_EQ(flat.error().message(), content_err);
  EXPECT_EQ(message_from_value({{"content", "a"}}).error().message(), "missing field `role`");
}

}  // namespace
}  // namespace kavrin::llm
