/*
 * Turns an MCP servers JSON document into server profiles. import_mcp_servers_json parses the
 * text, choose_server_map picks the map of servers, and import_server converts each entry in key
 * order; the list is then sorted by id. Entries accept alternative member names and transport
 * spellings. When no type is given, the transport is inferred from command or url. Each entry must
 * finally hold the member its transport needs, and the first bad entry aborts the whole import.
 */
#include "mcp/json_import.h"

#include <algorithm>

#include "base/utf8.h"

namespace kavrin::mcp {

namespace {

using base::Json;

// The first name's member when present at all, else the second's.
const Json* member_or(const Json& obj, const char* first, const char* second) {
  // A member counts when it is present at all, even as null or a number. For example "name": 5
  // hides "label", trimmed_text then treats it as missing, and the label falls back to the id.
  if (auto it = obj.find(first); it != obj.end()) return &*it;
  if (second) {
    if (auto it = obj.find(second); it != obj.end()) return &*it;
  }
  return nullptr;
}

// A string that is not blank, trimmed; anything else counts as missing.
std::optional<std::string> trimmed_text(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  std::string_view t = base::trim(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool is_server_description(const Json& v) {
  return v.is_object() && (v.contains("command") || v.contains("url"));
}

const Json* choose_server_map(const Json& root) {
  // mcpServers wins over servers when both are objects.
  if (auto it = root.find("mcpServers"); it != root.end() && it->is_object()) return &*it;
  if (auto it = root.find("servers"); it != root.end() && it->is_object()) return &*it;
  // A bare map is accepted only when it is non-empty and every value is an object with command or
  // url. {"a":{"url":"x"},"b":1} is rejected.
  if (!root.empty() && std::all_of(root.begin(), root.end(), is_server_description)) return &root;
  return nullptr;
}

std::optional<std::string> transport_from_spelling(const std::string& t) {
  // Spellings arrive trimmed and lower-cased, so "Streamable-HTTP" maps to "http".
  if (t == "stdio" || t == "std-io") return "stdio";
  if (t == "http" || t == "streamablehttp" || t == "streamable-http" || t == "streamable_http")
    return "http";
  if (t == "sse" || t == "http+sse" || t == "http_sse") return "sse";
  return std::nullopt;
}

std::string quoted_id(const std::string& id) {
  return "「" + id + "」";
}

base::Result<config::McpServerProfile> import_server(const std::string& key, const Json& desc) {
  config::McpServerProfile p;
  // The id is the trimmed key, so the keys " a" and "a" give the same id.
  p.id = std::string(base::trim(key));
  if (p.id.empty()) return base::Error("服务 id 不能为空");
  if (!desc.is_object()) return base::Error("服务" + quoted_id(p.id) + "须为对象");

  p.label = trimmed_text(member_or(desc, "name", "label")).value_or(p.id);
  // Taken only when it is a boolean; otherwise the profile's default stays.
  if (auto it = desc.find("enabled"); it != desc.end() && it->is_boolean()) p.enabled = *it;

  std::string transport_text;
  if (const Json* t = member_or(desc, "type", "transport"); t && t->is_string())
    transport_text = base::ascii_lower(base::trim(t->get_ref<const std::string&>()));
  p.command = trimmed_text(member_or(desc, "command", nullptr));
  p.url = trimmed_text(member_or(desc, "url", "serverUrl"));

  // Without a type, command wins over url when both are present.
  if (transport_text.empty()) {
    if (p.command) {
      p.transport = "stdio";
    } else if (p.url) {
      p.transport = "http";
    } else {
      return base::Error("服务" + quoted_id(p.id) + "须提供 command（stdio）或 url（HTTP）");
    }
  } else {
    auto t = transport_from_spelling(transport_text);
    if (!t)
      return base::Error("不支持的传输方式：" + transport_text + "（须为 stdio / http / sse）");
    p.transport = *t;
  }

  // A string is split as a command line, an array keeps only its string items, and any other type
  // leaves args empty.
  if (auto it = desc.find("args"); it != desc.end()) {
    if (it->is_string()) {
      p.args = split_args_string(it->get_ref<const std::string&>());
    } else if (it->is_array()) {
      for (const auto& a : *it)
        if (a.is_string()) p.args.push_back(a.get<std::string>());
    }
  }
  {
    auto it = desc.find("env");
    p.env = json_object_to_string_map(it != desc.end() ? &*it : nullptr);
  }
  {
    auto it = desc.find("headers");
    p.headers = json_object_to_string_map(it != desc.end() ? &*it : nullptr);
  }
  // The "Bearer " prefix is matched case-insensitively on the first 7 bytes. "abc" becomes "Bearer
  // abc", while "bearer abc" is kept as written.
  if (auto auth = trimmed_text(member_or(desc, "authorization", "auth"))) {
    std::string value = base::ascii_lower(std::string_view(*auth).substr(0, 7)) == "bearer "
                            ? *auth
                            : "Bearer " + *auth;
    p.headers.emplace("Authorization", std::move(value));  // an existing entry is kept
  }
  p.cwd = trimmed_text(member_or(desc, "cwd", "workingDirectory"));

  // Checked after the transport is chosen, so an explicit "sse" or "stdio" without its url or
  // command is rejected.
  if ((p.transport == "http" || p.transport == "sse") && !p.url)
    return base::Error("服务" + quoted_id(p.id) + "为远程传输，须提供 url");
  if (p.transport == "stdio" && !p.command)
    return base::Error("服务" + quoted_id(p.id) + "为 stdio，须提供 command");
  return p;
}

}  // namespace

// Example: `run "a b" c` gives ["run", "a b", "c"], and `x""y` gives ["xy"]. After an unclosed
// quote, the rest, spaces included, joins the current piece.
std::vector<std::string> split_args_string(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    // next_code_point advances i past one code point. The piece copies the original bytes from
    // start to i, not a re-encoding.
    char32_t cp = base::next_code_point(text, i);
    if (cp == U'"') {
      quoted = !quoted;
    } else if (!quoted && base::is_unicode_white_space(cp)) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(start, i - start));
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::map<std::string, std::string> json_object_to_string_map(const base::Json* value) {
  std::map<std::string, std::string> out;
  if (!value || !value->is_object()) return out;
  for (const auto& [k, v] : value->items()) {
    if (v.is_string()) {
      out[k] = v.get<std::string>();
    } else if (v.is_boolean()) {
      out[k] = v.get<bool>() ? "true" : "false";
    } else if (v.is_number()) {
      // Numbers are printed by the JSON writer, so 8080 becomes "8080".
      out[k] = base::dump_json(v);
    }
  }
  return out;
}

base::Result<std::vector<config::McpServerProfile>> import_mcp_servers_json(std::string_view text) {
  auto parsed = base::parse_json(text);
  if (!parsed.ok()) return base::Error("JSON 无效：" + parsed.error().message());
  const Json& root = *parsed;
  if (!root.is_object()) return base::Error("根节点须为 JSON 对象");
  const Json* servers = choose_server_map(root);
  if (!servers)
    return base::Error(
        "需要 mcpServers（或 servers）对象，或以服务名为键、每项含 command 或 url 的对象");

  std::vector<config::McpServerProfile> out;
  for (const auto& [key, desc] : servers->items()) {  // keys in ascending byte order
    auto p = import_server(key, desc);
    if (!p.ok()) return std::move(p).error();
    out.push_back(std::move(*p));
  }
  // Reached when the chosen map is an empty object.
  if (out.empty()) return base::Error("未找到任何 MCP 服务");
  // Ids are trimmed keys, so their order can differ from key order: keys " b" and "a" arrive as b
  // then a and are sorted to a, b. Equal ids keep their key order.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

}  // namespace kavrin::mcp
