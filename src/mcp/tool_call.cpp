/*
 * Calls one MCP tool over a connection of its own. call_mcp_tool normalizes the arguments, opens a
 * client and calls the tool with the options' call limit. It closes the client, then turns the
 * result into text with mcp_result_to_text. item_text and kind_name render each content item, and
 * is_error_answer decides whether that text is returned as an error.
 */
#include "mcp/tool_call.h"

#include "mcp/client.h"

namespace kavrin::mcp {

namespace {

// An unrecognised non-empty type passes through as it is, for example "text" for a text item
// without a string.
std::string kind_name(const std::string& type) {
  if (type == "image") return "Image";
  if (type == "audio") return "Audio";
  if (type == "resource") return "Resource";
  if (type == "resource_link") return "ResourceLink";
  return type.empty() ? "Unknown" : type;
}

// For example, {"type":"image","data":"…","mimeType":"image/png"} becomes Image
// {"data":"…","mimeType":"image/png"}. A non-object item such as 42 becomes "Unknown 42".
std::string item_text(const base::Json& item) {
  if (item.is_object()) {
    auto type = item.find("type");
    auto text = item.find("text");
    if (type != item.end() && *type == "text" && text != item.end() && text->is_string())
      return text->get<std::string>();
    std::string kind;
    if (type != item.end() && type->is_string()) kind = type->get<std::string>();
    base::Json fields = item;
    fields.erase("type");
    return kind_name(kind) + " " + base::dump_json(fields);
  }
  return "Unknown " + base::dump_json(item);
}

bool is_error_answer(const base::Json& result) {
  // Only a boolean true counts. A string "true" or a missing field does not.
  auto it = result.find("isError");
  return it != result.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::string mcp_result_to_text(const base::Json& result) {
  const base::Json* content = nullptr;
  if (result.is_object()) {
    if (auto it = result.find("content"); it != result.end() && it->is_array()) content = &*it;
  }
  // A result that is not an object, or that lacks a content array, is treated like empty content.
  if (!content || content->empty())
    return is_error_answer(result) ? "MCP tool reported an error (no content)" : "";
  std::string out;
  bool first = true;
  for (const auto& item : *content) {
    // Newlines go only between items, never after the last one.
    if (!first) out += '\n';
    first = false;
    out += item_text(item);
  }
  return out;
}

base::Json mcp_call_arguments(base::Json arguments) {
  if (arguments.is_null()) return base::Json::object();
  if (arguments.is_object()) return arguments;
  return base::Json{{"value", std::move(arguments)}};
}

base::Result<std::string> call_mcp_tool(const config::McpServerProfile& server,
                                        const std::string& tool_name, base::Json arguments,
                                        const McpOptions& options) {
  // The arguments are normalized before connecting, so the object sent is always a JSON object.
  base::Json args = mcp_call_arguments(std::move(arguments));
  auto client = KV_TRY(open_mcp_client(server, options));
  auto result = client->call_tool(tool_name, std::move(args), Clock::now() + options.limits.call,
                                  options.cancelled);
  // The client is closed before the result is examined, on success and failure alike.
  client->close();
  if (!result.ok()) return base::Error("tools/call 失败: " + result.error().message());
  std::string text = mcp_result_to_text(*result);
  // An isError answer that has content returns that content's text as the error message.
  if (is_error_answer(*result)) return base::Error(std::move(text));
  return text;
}

}  // namespace kavrin::mcp
