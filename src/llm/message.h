// The conversation's message model (Chat Completions shape) and its two JSON forms:
// the record form, written member by member into an object the caller has opened (one line
// of messages.jsonl), and the value form, a key-ordered JSON tree (one element of a request's
// "messages"). Two strict readers go with them.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace kavrin::llm {

enum class Role { System, User, Assistant, Tool };

// "system", "user", "assistant", "tool".
std::string_view role_name(Role role);
std::optional<Role> role_from_name(std::string_view name);

struct ImageUrl {
  std::string url;
  bool operator==(const ImageUrl&) const = default;
};

// A part of a message's content: {"type":"text","text":...} or
// {"type":"image_url","image_url":{"url":...}}.
struct ContentPart {
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct Image {
    ImageUrl image_url;
    bool operator==(const Image&) const = default;
  };
  std::variant<Text, Image> value;

  static ContentPart text(std::string t) { return ContentPart{Text{std::move(t)}}; }
  static ContentPart image(std::string url) { return ContentPart{Image{ImageUrl{std::move(url)}}}; }
  bool is_text() const { return std::holds_alternative<Text>(value); }
  // The text of a text part; nullptr for an image part.
  const std::string* text_ptr() const {
    auto* t = std::get_if<Text>(&value);
    return t ? &t->text : nullptr;
  }
  bool operator==(const ContentPart&) const = default;
};

// A message's content: one text, or a list of parts (both possibly empty).
struct Content {
  std::variant<std::string, std::vector<ContentPart>> value;

  Content() = default;
  Content(std::string text) : value(std::move(text)) {}                 // NOLINT
  Content(const char* text) : value(std::string(text)) {}               // NOLINT
  Content(std::vector<ContentPart> parts) : value(std::move(parts)) {}  // NOLINT

  bool is_text() const { return std::holds_alternative<std::string>(value); }
  // The text of the text form; nullptr for the part-list form.
  const std::string* text_ptr() const { return std::get_if<std::string>(&value); }
  const std::vector<ContentPart>* parts_ptr() const {
    return std::get_if<std::vector<ContentPart>>(&value);
  }
  // The text form's text, or the first text part's text; nullopt when there is none.
  std::optional<std::string_view> first_text() const;
  bool operator==(const Content&) const = default;
};

struct FunctionCall {
  std::string name;
  std::string arguments;  // the arguments object as JSON text, held verbatim
  bool operator==(const FunctionCall&) const = default;
};

struct ToolCall {
  std::string id;
  std::string type = "function";  // any string on reading; written back unchanged
  FunctionCall function;
  bool operator==(const ToolCall&) const = default;
};

struct Message {
  Role role = Role::User;
  Content content;
  std::optional<std::vector<ToolCall>> tool_calls;  // absent and empty differ
  std::optional<std::string> tool_call_id;

  static Message system(std::string text) { return Message{Role::System, std::move(text), {}, {}}; }
  static Message user(std::string text) { return Message{Role::User, std::move(text), {}, {}}; }
  static Message assistant(std::string text) {
    return Message{Role::Assistant, std::move(text), {}, {}};
  }
  static Message assistant_with_calls(std::string text, std::vector<ToolCall> calls) {
    return Message{Role::Assistant, std::move(text), std::move(calls), {}};
  }
  static Message tool(std::string tool_call_id, std::string text) {
    return Message{Role::Tool, std::move(text), {}, std::move(tool_call_id)};
  }
  bool operator==(const Message&) const = default;
};

// Record form: appends the message's members (role, content, tool_calls, tool_call_id, in that
// order) to a compact JSON object the caller opened and will close. `object_has_members` says
// whether a comma must come first. Only the escapes JSON requires are written, so a record
// never spans lines; invalid UTF-8 becomes U+FFFD.
void append_message_json(const Message& message, std::string& out, bool object_has_members);
// The same onto a stream; returns the stream's failure, if any.
base::Result<void> serialize_message_json(const Message& message, std::ostream& out,
                                          bool object_has_members);
using base::append_json_string;

// Value form: keys in ascending byte order.
base::Json message_to_value(const Message& message);
base::Json content_to_value(const Content& content);
base::Json tool_call_to_value(const ToolCall& call);

// Plain reader: one message from a whole JSON text; unknown members are skipped.
base::Result<Message> deserialize_message(std::string_view text);
// Pull reader of one member of a message inside a record the caller walks (with
// base::read_record_fields): `index` counts in the order role, content, tool_calls,
// tool_call_id. The reader's errors, at the member's position.
base::Result<void> read_message_field(base::JsonReader& r, size_t index, Message& m);

// A text content whose token is longer than `over_bytes` may be left out of the message:
// checked as closely, not built. The message keeps an empty text and `left_out` the length of
// the text it stands for.
struct LongTextSkip {
  size_t over_bytes = SIZE_MAX;
  std::optional<size_t> left_out;
};
base::Result<void> read_message_field(base::JsonReader& r, size_t index, Message& m,
                                      LongTextSkip& skip);
// Flattened reader: the members an enclosing record left over (name, parsed value).
base::Result<Message> message_from_value(
    const std::vector<std::pair<std::string, base::Json>>& members);
// Convenience: the members of a JSON object value.
base::Result<Message> message_from_json_object(const base::Json& object);
// "data did not match any variant of untagged enum Content" when it fits neither form.
base::Result<Content> deserialize_content(const base::Json& value);

}  // namespace kavrin::llm
