/*
 * Converts chat messages to and from JSON in two ways. The tree form uses content_to_value,
 * message_to_value and message_from_json_object. The direct form uses append_message_json, which
 * writes members into an object the caller has opened, and deserialize_message with
 * read_message_field, which read through a streaming JsonReader. Both readers report errors in the
 * same shapes ("invalid type: …, expected …", "missing field `…`", "unknown variant …"), so a bad
 * message reads the same either way. Content is either one string or a list of text and image_url
 * parts, and one part of any other shape fails the whole content. read_message_field's index
 * follows the order role, content, tool_calls, tool_call_id that deserialize_message hands to
 * read_record_fields.
 */
#include "llm/message.h"

#include "base/utf8.h"

namespace kavrin::llm {

using base::Error;
using base::Json;
using base::JsonKind;
using base::JsonReader;
using base::Result;

namespace {

// The single text for content that is neither a string nor an array of valid parts, whatever went
// wrong inside it.
constexpr std::string_view kContentMismatch =
    "data did not match any variant of untagged enum Content";
constexpr std::string_view kRoleNames = "one of `system`, `user`, `assistant`, `tool`";

Error invalid_type(const Json& v, std::string_view expected) {
  return Error("invalid type: " + base::describe_json_value(v) + ", expected " +
               std::string(expected));
}

Result<Role> role_from_json(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "enum Role");
  const auto& s = v.get_ref<const std::string&>();
  if (auto r = role_from_name(s)) return *r;
  return Error("unknown variant `" + s + "`, expected " + std::string(kRoleNames));
}

Result<std::string> string_member(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

// Presence is checked before types, so an object missing both members reports `name`.
Result<FunctionCall> function_from_json(const Json& v) {
  if (!v.is_object()) return invalid_type(v, "struct FunctionCall");
  FunctionCall f;
  auto name = v.find("name");
  auto args = v.find("arguments");
  if (name == v.end()) return Error("missing field `name`");
  if (args == v.end()) return Error("missing field `arguments`");
  f.name = KV_TRY(string_member(*name));
  f.arguments = KV_TRY(string_member(*args));
  return f;
}

Result<ToolCall> tool_call_from_json(const Json& v) {
  if (!v.is_object()) return invalid_type(v, "struct ToolCall");
  auto id = v.find("id");
  auto type = v.find("type");
  auto fn = v.find("function");
  // The checks run in the order id, type, function, and that order decides which missing field is
  // reported first.
  if (id == v.end()) return Error("missing field `id`");
  if (type == v.end()) return Error("missing field `type`");
  if (fn == v.end()) return Error("missing field `function`");
  ToolCall c;
  c.id = KV_TRY(string_member(*id));
  c.type = KV_TRY(string_member(*type));
  c.function = KV_TRY(function_from_json(*fn));
  return c;
}

// A null gives an absent list. An empty array gives a present list with no calls.
Result<std::optional<std::vector<ToolCall>>> tool_calls_from_json(const Json& v) {
  if (v.is_null()) return std::optional<std::vector<ToolCall>>();
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<ToolCall> calls;
  calls.reserve(v.size());
  for (const auto& e : v) calls.push_back(KV_TRY(tool_call_from_json(e)));
  return std::optional<std::vector<ToolCall>>(std::move(calls));
}

Result<std::optional<std::string>> tool_call_id_from_json(const Json& v) {
  if (v.is_null()) return std::optional<std::string>();
  return std::optional<std::string>(KV_TRY(string_member(v)));
}

// An unknown "type" or a wrong shape gives nothing, and extra members are ignored. For example,
// {"type":"text","text":"hi","x":1} reads as a text part.
std::optional<ContentPart> part_from_json(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto type = v.find("type");
  if (type == v.end() || !type->is_string()) return std::nullopt;
  const auto& t = type->get_ref<const std::string&>();
  if (t == "text") {
    auto text = v.find("text");
    if (text == v.end() || !text->is_string()) return std::nullopt;
    return ContentPart::text(text->get<std::string>());
  }
  if (t == "image_url") {
    auto iu = v.find("image_url");
    if (iu == v.end() || !iu->is_object()) return std::nullopt;
    auto url = iu->find("url");
    if (url == iu->end() || !url->is_string()) return std::nullopt;
    return ContentPart::image(url->get<std::string>());
  }
  return std::nullopt;
}

// Writes the value only, with no key. Each part is written with "type" first, while
// content_to_value builds a key-ordered object.
void append_content_record(std::string& out, const Content& c) {
  if (auto* t = c.text_ptr()) {
    append_json_string(out, *t);
    return;
  }
  out += '[';
  bool first = true;
  for (const auto& p : *c.parts_ptr()) {
    if (!first) out += ',';
    first = false;
    if (auto* t = p.text_ptr()) {
      out += R"({"type":"text","text":)";
      append_json_string(out, *t);
      out += '}';
    } else {
      out += R"({"type":"image_url","image_url":{"url":)";
      // Any part that is not text is taken as an image here.
      append_json_string(out, std::get<ContentPart::Image>(p.value).image_url.url);
      out += "}}";
    }
  }
  out += ']';
}

}  // namespace

std::string_view role_name(Role role) {
  switch (role) {
    case Role::System:
      return "system";
    case Role::User:
      return "user";
    case Role::Assistant:
      return "assistant";
    case Role::Tool:
      return "tool";
  }
  // Reached only for a value outside the four named roles.
  return "user";
}

std::optional<Role> role_from_name(std::string_view name) {
  if (name == "system") return Role::System;
  if (name == "user") return Role::User;
  if (name == "assistant") return Role::Assistant;
  if (name == "tool") return Role::Tool;
  return std::nullopt;
}

// Image-only content and an empty part list both give nothing.
std::optional<std::string_view> Content::first_text() const {
  if (auto* t = text_ptr()) return std::string_view(*t);
  for (const auto& p : *parts_ptr()) {
    if (auto* t = p.text_ptr()) return std::string_view(*t);
  }
  return std::nullopt;
}

// Writes members without braces, so the caller owns the object. For example, with
// object_has_members false this writes "role":"user","content":"hi", and with true it writes the
// same text after a leading comma.
void append_message_json(const Message& m, std::string& out, bool object_has_members) {
  if (object_has_members) out += ',';
  out += R"("role":")";
  out += role_name(m.role);
  out += R"(","content":)";
  append_content_record(out, m.content);
  // An absent list is left out, while a present empty one writes "tool_calls":[].
  if (m.tool_calls) {
    out += R"(,"tool_calls":[)";
    bool first = true;
    for (const auto& c : *m.tool_calls) {
      if (!first) out += ',';
      first = false;
      out += R"({"id":)";
      append_json_string(out, c.id);
      out += R"(,"type":)";
      append_json_string(out, c.type);
      out += R"(,"function":{"name":)";
      append_json_string(out, c.function.name);
      out += R"(,"arguments":)";
      append_json_string(out, c.function.arguments);
      out += "}}";
    }
    out += ']';
  }
  if (m.tool_call_id) {
    out += R"(,"tool_call_id":)";
    append_json_string(out, *m.tool_call_id);
  }
}

// The record is built in memory and written in one call, and the stream's state is checked only
// after that write.
Result<void> serialize_message_json(const Message& message, std::ostream& out,
                                    bool object_has_members) {
  std::string buf;
  append_message_json(message, buf, object_has_members);
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  if (!out) return Error("failed to write message record");
  return base::ok();
}

Json content_to_value(const Content& c) {
  if (auto* t = c.text_ptr()) return Json(*t);
  Json arr = Json::array();
  for (const auto& p : *c.parts_ptr()) {
    Json o = Json::object();
    if (auto* t = p.text_ptr()) {
      // Keys are assigned in their sorted order, matching the key-ordered object.
      o["text"] = *t;
      o["type"] = "text";
    } else {
      o["image_url"] = Json{{"url", std::get<ContentPart::Image>(p.value).image_url.url}};
      o["type"] = "image_url";
    }
    arr.push_back(std::move(o));
  }
  return arr;
}

Json tool_call_to_value(const ToolCall& c) {
  Json fn = Json::object();
  fn["arguments"] = c.function.arguments;
  fn["name"] = c.function.name;
  Json o = Json::object();
  o["function"] = std::move(fn);
  o["id"] = c.id;
  o["type"] = c.type;
  return o;
}

// tool_call_id and tool_calls appear only when present; content and role always do.
Json message_to_value(const Message& m) {
  Json o = Json::object();
  o["content"] = content_to_value(m.content);
  o["role"] = role_name(m.role);
  if (m.tool_call_id) o["tool_call_id"] = *m.tool_call_id;
  if (m.tool_calls) {
    Json arr = Json::array();
    for (const auto& c : *m.tool_calls) arr.push_back(tool_call_to_value(c));
    o["tool_calls"] = std::move(arr);
  }
  return o;
}

// An empty array gives content with no parts. A single bad element fails the whole content with
// the mismatch text.
Result<Content> deserialize_content(const Json& v) {
  if (v.is_string()) return Content(v.get<std::string>());
  if (v.is_array()) {
    std::vector<ContentPart> parts;
    parts.reserve(v.size());
    for (const auto& e : v) {
      auto p = part_from_json(e);
      if (!p) return Error(std::string(kContentMismatch));
      parts.push_back(std::move(*p));
    }
    return Content(std::move(parts));
  }
  return Error(std::string(kContentMismatch));
}

Result<void> read_message_field(JsonReader& r, size_t index, Message& m) {
  // Uses a default LongTextSkip and throws away what it records.
  LongTextSkip keep_all;
  return read_message_field(r, index, m, keep_all);
}

Result<void> read_message_field(JsonReader& r, size_t index, Message& m, LongTextSkip& skip) {
  switch (index) {
    case 0: {
      // The type is peeked first, so a non-string role reports "enum Role" at the reader's
      // position.
      if (r.peek() != JsonKind::String) return r.invalid_type("enum Role");
      auto s = KV_TRY(r.read_string());
      auto role = role_from_name(s);
      if (!role) return r.error("unknown variant `" + s + "`, expected " + std::string(kRoleNames));
      m.role = *role;
      break;
    }
    case 1: {
      // The text form, by far the most common (and the largest), is read without a tree.
      if (r.peek() == JsonKind::String) {
        // A text longer than skip.over_bytes is not kept. The content becomes empty and left_out
        // records its byte count, while a kept text clears left_out, so the caller can check it
        // after each message.
        size_t bytes = 0;
        auto text = KV_TRY(r.read_string_unless_longer(skip.over_bytes, bytes));
        m.content = Content(text ? std::move(*text) : std::string());
        skip.left_out = text ? std::nullopt : std::optional<size_t>(bytes);
        break;
      }
      // Non-string content is read as a tree. Any failure to convert it is reported at the
      // reader's position with the mismatch text.
      auto c = deserialize_content(KV_TRY(r.read_value()));
      if (!c.ok()) return r.error(kContentMismatch);
      m.content = std::move(*c);
      break;
    }
    case 2: {
      // The type is peeked before reading, so a string or number reports "a sequence" and is not
      // parsed into a tree first.
      if (r.peek() != JsonKind::Null && r.peek() != JsonKind::Array)
        return r.invalid_type("a sequence");
      auto calls = tool_calls_from_json(KV_TRY(r.read_value()));
      if (!calls.ok()) return r.error(calls.error().message());
      m.tool_calls = std::move(*calls);
      break;
    }
    // Every index past 2 lands here as tool_call_id, and a null clears it.
    default:
      if (KV_TRY(r.read_null())) {
        m.tool_call_id.reset();
      } else {
        m.tool_call_id = KV_TRY(r.read_string("a string"));
      }
  }
  return base::ok();
}

Result<Message> deserialize_message(std::string_view text) {
  // A repeated key in the message fails the read instead of overwriting the earlier one.
  JsonReader r(text, base::JsonReadOptions{.refuse_duplicate_keys = true});
  if (r.peek() != JsonKind::Object) {
    // Empty input reports EOF rather than a type error.
    if (r.peek() == JsonKind::End) return r.error("EOF while parsing a value");
    return r.invalid_type("struct Message");
  }
  KV_TRY_VOID(r.begin_object("struct Message"));
  Message m;
  auto seen =
      KV_TRY(base::read_record_fields(r, {"role", "content", "tool_calls", "tool_call_id"},
                                      [&](size_t i) { return read_message_field(r, i, m); }));
  // Only role and content are required; tool_calls and tool_call_id may be absent.
  if (!seen[0]) return r.missing_field("role");
  if (!seen[1]) return r.missing_field("content");
  // The message is returned only after the reader's finish check passes on the rest of the text.
  KV_TRY_VOID(r.finish());
  return m;
}

// Members are handled in list order, so the first bad or repeated member decides the error.
// Unknown keys are ignored.
Result<Message> message_from_value(const std::vector<std::pair<std::string, Json>>& members) {
  Message m;
  bool has_role = false, has_content = false, has_calls = false, has_id = false;
  for (const auto& [k, v] : members) {
    auto dup = [&](bool& seen) -> bool {
      if (seen) return true;
      seen = true;
      return false;
    };
    if (k == "role") {
      if (dup(has_role)) return Error("duplicate field `role`");
      m.role = KV_TRY(role_from_json(v));
    } else if (k == "content") {
      if (dup(has_content)) return Error("duplicate field `content`");
      m.content = KV_TRY(deserialize_content(v));
    } else if (k == "tool_calls") {
      if (dup(has_calls)) return Error("duplicate field `tool_calls`");
      m.tool_calls = KV_TRY(tool_calls_from_json(v));
    } else if (k == "tool_call_id") {
      if (dup(has_id)) return Error("duplicate field `tool_call_id`");
      m.tool_call_id = KV_TRY(tool_call_id_from_json(v));
    }
  }
  if (!has_role) return Error("missing field `role`");
  if (!has_content) return Error("missing field `content`");
  return m;
}

Result<Message> message_from_json_object(const Json& object) {
  if (!object.is_object()) return invalid_type(object, "struct Message");
  std::vector<std::pair<std::string, Json>> members;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& k = it.key();
    // Only the four known keys are copied into the member list before message_from_value is
    // called.
    if (k == "role" || k == "content" || k == "tool_calls" || k == "tool_call_id")
      members.emplace_back(k, it.value());
  }
  return message_from_value(members);
}

}  // namespace kavrin::llm
