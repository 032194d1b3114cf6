/*
 * Implements config get and set over one table, kConfigKeys, which pairs each key name with a
 * reader, a writer and a secret flag. config_get, config_set, is_secret_key and config_keys all go
 * through it. Writers normalise text by trimming, lowercasing, and stripping slashes or endpoint
 * suffixes before storing. The writers for the flat LLM fields, the platform base and the token
 * push the new values into profiles through sync_active_llm_profile or sync_active_mcp_profile.
 * The remaining functions switch the active LLM profile and add or replace MCP server entries.
 */
#include "config/config_commands.h"

#include <algorithm>

#include "base/text.h"
#include "base/utf8.h"
#include "config/config_migrate.h"

namespace kavrin::config {

using base::join;
namespace {

using base::Error;
using base::Result;

Error unknown_key(std::string_view key) {
  return Error("Unknown config key: " + std::string(key) +
               ". Valid keys: api_base, api_token, llm_provider, llm_api_base, llm_api_key, "
               "llm_model, max_iterations, work_dir, sediment_visibility, statusline, "
               "permission_mode, disallowed_tools");
}

// Whitespace-only text clears the setting: "  " gives nullopt, and " abc " gives "abc".
std::optional<std::string> trimmed_or_unset(std::string_view value) {
  std::string_view t = base::trim(value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

namespace {

// An unset optional reads back as empty text, which config_display_value then shows without
// masking.
std::string text_or_empty(const std::optional<std::string>& v) {
  return v.value_or("");
}

Result<void> set_api_base(KavrinConfig& c, std::string_view value) {
  std::string_view t = trim_trailing_slashes(base::trim(value));
  c.api_base = t.empty() ? std::string(kPlatformBase) : std::string(t);
  sync_active_mcp_profile(c);
  return base::ok();
}

Result<void> set_api_token(KavrinConfig& c, std::string_view value) {
  c.api_token = trimmed_or_unset(value);
  sync_active_mcp_profile(c);
  return base::ok();
}

Result<void> set_llm_provider(KavrinConfig& c, std::string_view value) {
  // Stored exactly as given, without the trimming the other writers apply.
  c.llm_provider = std::string(value);
  sync_active_llm_profile(c);
  return base::ok();
}

Result<void> set_llm_api_base(KavrinConfig& c, std::string_view value) {
  // After normalize_llm_api_base strips known endpoint suffixes, deepseek_v1_to_root may rewrite
  // the base further. key_provenance then records that the user set it.
  std::string base = normalize_llm_api_base(value);
  if (auto root = deepseek_v1_to_root(base)) base = std::move(*root);
  c.llm_api_base = std::move(base);
  c.key_provenance.base_set_by_user = true;
  sync_active_llm_profile(c);
  return base::ok();
}

Result<void> set_llm_api_key(KavrinConfig& c, std::string_view value) {
  c.llm_api_key = trimmed_or_unset(value);
  c.key_provenance.key_set_by_user = true;
  sync_active_llm_profile(c);
  return base::ok();
}

Result<void> set_llm_model(KavrinConfig& c, std::string_view value) {
  // Two retired model names are replaced with kDefaultModel; the comparison is exact and
  // untrimmed.
  bool retired = value == "deepseek-chat" || value == "deepseek-reasoner";
  c.llm_model = retired ? std::string(kDefaultModel) : std::string(value);
  c.key_provenance.model_set_by_user = true;
  sync_active_llm_profile(c);
  return base::ok();
}

Result<void> set_max_iterations(KavrinConfig& c, std::string_view value) {
  // PlusSign::Allowed lets "+20" through. Text that does not parse returns the error and leaves
  // max_iterations unchanged.
  auto n = base::parse_u64(value, base::PlusSign::Allowed);
  if (!n) return Error("max_iterations must be a number");
  c.max_iterations = *n;
  return base::ok();
}

Result<void> set_sediment_visibility(KavrinConfig& c, std::string_view value) {
  std::string v = base::ascii_lower(base::trim(value));
  if (v == "personal") {
    c.sediment_visibility = "personal";
  } else if (v == "explore" || v == "public") {
    c.sediment_visibility = "explore";
  } else {
    return Error("sediment_visibility must be personal or explore (got " + std::string(value) +
                 ")");
  }
  return base::ok();
}

Result<void> set_permission_mode(KavrinConfig& c, std::string_view value) {
  // The lowercased, trimmed spelling is what gets stored, so " Plan " is saved as plan; the error
  // message echoes the raw value.
  std::string v = base::ascii_lower(base::trim(value));
  if (v != "default" && v != "accept_edits" && v != "plan" && v != "bypass") {
    return Error("permission_mode must be default / accept_edits / plan / bypass (got " +
                 std::string(value) + ")");
  }
  c.permission_mode = std::move(v);
  return base::ok();
}

Result<void> set_disallowed_tools(KavrinConfig& c, std::string_view value) {
  std::vector<std::string> tools;
  size_t start = 0;
  // Splits on commas, trims each piece and drops empty ones, so "a, ,b," gives [a, b]. When no
  // comma is left, substr takes the rest of the string and the loop ends after that piece.
  while (true) {
    size_t comma = value.find(',', start);
    std::string_view piece = base::trim(value.substr(start, comma - start));
    if (!piece.empty()) tools.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  c.disallowed_tools = std::move(tools);
  return base::ok();
}

// Every key `config get` / `config set` know, in listing order: adding a key here is all it
// takes for get, set, the listing and the secret masking to agree.
constexpr ConfigKey kConfigKeys[] = {
    {"api_base", [](const KavrinConfig& c) { return c.api_base; }, set_api_base},
    {"api_token", [](const KavrinConfig& c) { return text_or_empty(c.api_token); }, set_api_token,
     true},
    {"llm_provider", [](const KavrinConfig& c) { return c.llm_provider; }, set_llm_provider},
    {"llm_api_base", [](const KavrinConfig& c) { return c.llm_api_base; }, set_llm_api_base},
    {"llm_api_key", [](const KavrinConfig& c) { return c.llm_api_key.value_or("(not set)"); },
     set_llm_api_key, true},
    {"llm_model", [](const KavrinConfig& c) { return c.llm_model; }, set_llm_model},
    {"max_iterations", [](const KavrinConfig& c) { return std::to_string(c.max_iterations); },
     set_max_iterations},
    {"local_vision_enabled",
     [](const KavrinConfig& c) { return std::string(c.local_vision.enabled ? "true" : "false"); },
     [](KavrinConfig& c, std::string_view value) -> Result<void> {
       // Only the exact trimmed text "true" enables it; "TRUE", "yes" or anything else disables
       // it.
       c.local_vision.enabled = base::trim(value) == "true";
       return base::ok();
     }},
    {"local_vision_api_base", [](const KavrinConfig& c) { return c.local_vision.api_base; },
     [](KavrinConfig& c, std::string_view value) -> Result<void> {
       c.local_vision.api_base = normalize_llm_api_base(value);
       return base::ok();
     }},
    {"local_vision_model", [](const KavrinConfig& c) { return c.local_vision.model; },
     [](KavrinConfig& c, std::string_view value) -> Result<void> {
       // Blank input is ignored, so the previous model is kept rather than cleared.
       if (auto m = trimmed_or_unset(value)) c.local_vision.model = std::move(*m);
       return base::ok();
     }},
    {"work_dir", [](const KavrinConfig& c) { return text_or_empty(c.work_dir); },
     [](KavrinConfig& c, std::string_view value) -> Result<void> {
       c.work_dir = trimmed_or_unset(value);
       return base::ok();
     }},
    {"sediment_visibility", [](const KavrinConfig& c) { return c.sediment_visibility; },
     set_sediment_visibility},
    {"statusline", [](const KavrinConfig& c) { return text_or_empty(c.statusline); },
     [](KavrinConfig& c, std::string_view value) -> Result<void> {
       c.statusline = trimmed_or_unset(value);
       return base::ok();
     }},
    {"permission_mode", [](const KavrinConfig& c) { return text_or_empty(c.permission_mode); },
     set_permission_mode},
    {"disallowed_tools", [](const KavrinConfig& c) { return join(c.disallowed_tools, ", "); },
     set_disallowed_tools},
};

// Scans the table in order and returns the first match; an unknown name gives nullptr, which
// callers turn into unknown_key.
const ConfigKey* find_config_key(std::string_view name) {
  for (const ConfigKey& k : kConfigKeys) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

}  // namespace

std::span<const ConfigKey> config_keys() {
  return kConfigKeys;
}

bool is_secret_key(std::string_view key) {
  const ConfigKey* k = find_config_key(key);
  return k && k->secret;
}

Result<std::string> config_get(const KavrinConfig& c, std::string_view key) {
  const ConfigKey* k = find_config_key(key);
  if (!k) return unknown_key(key);
  return k->get(c);
}

std::string config_display_value(std::string_view key, const std::string& value) {
  // Secrets are masked only when they hold something; empty text and the "(not set)" placeholder
  // from the llm_api_key reader are shown as they are.
  if (is_secret_key(key) && !value.empty() && value != "(not set)") return "**** (set)";
  return value;
}

Result<void> config_set(KavrinConfig& c, std::string_view key, std::string_view value) {
  const ConfigKey* k = find_config_key(key);
  if (!k) return unknown_key(key);
  // config.toml is UTF-8: a value that is not could never be saved.
  if (!base::is_valid_utf8(value)) {
    return Error("the value for " + std::string(key) + " is not valid UTF-8");
  }
  return k->set(c, value);
}

// Copies the four flat LLM fields into the profile whose id is the active one. Only that profile
// changes, and a blank label gets the provider's label.
void sync_active_llm_profile(KavrinConfig& c) {
  ensure_default_llm_profile(c);
  for (auto& p : c.llm_profiles) {
    if (p.id != *c.active_profile_id) continue;
    p.provider = c.llm_provider;
    p.api_base = c.llm_api_base;
    p.api_key = c.llm_api_key;
    p.model = c.llm_model;
    if (base::is_blank(p.label)) p.label = provider_label(p.provider);
    break;
  }
}

std::string normalize_llm_api_base(std::string_view text) {
  std::string_view t = trim_trailing_slashes(base::trim(text));
  if (t.empty()) return {};
  std::string lower = base::ascii_lower(t);
  for (std::string_view ending :
       {"/chat/completions", "/completions", "/v1/responses", "/responses"}) {
    if (base::ends_with(lower, ending)) {
      t.remove_suffix(ending.size());
      break;
    }
  }
  return std::string(trim_trailing_slashes(t));
}

const LlmProfile* find_llm_profile(const KavrinConfig& c, std::string_view id) {
  for (const auto& p : c.llm_profiles) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// Copies the profile's fields into the flat fields and makes it active; an unknown id returns an
// error and changes nothing.
Result<void> use_llm_profile(KavrinConfig& c, std::string_view id) {
  const LlmProfile* p = find_llm_profile(c, id);
  if (!p) return Error("找不到模型配置：" + std::string(id));
  c.llm_provider = p->provider;
  c.llm_api_base = p->api_base;
  c.llm_api_key = p->api_key;
  c.llm_model = p->model;
  c.active_profile_id = p->id;
  return base::ok();
}

// Validates and normalises the entry, then replaces the server with the same trimmed id or appends
// a new one. The transport is lowercased; stdio needs a non-blank command, and http or sse need a
// non-blank url.
Result<void> add_mcp_server(KavrinConfig& c, McpServerProfile entry) {
  std::string_view id = base::trim(entry.id);
  if (id.empty()) return Error("服务 id 不能为空");
  entry.id = std::string(id);
  if (base::is_blank(entry.label)) entry.label = entry.id;
  std::string transport = base::ascii_lower(base::trim(entry.transport));
  if (transport != "stdio" && transport != "http" && transport != "sse") {
    return Error("传输方式须为 stdio、http 或 sse");
  }
  entry.transport = transport;
  // A cwd that is only whitespace becomes unset.
  if (entry.cwd) entry.cwd = trimmed_or_unset(*entry.cwd);

  auto same = std::find_if(c.mcp_servers.begin(), c.mcp_servers.end(),
                           [&](const McpServerProfile& s) { return s.id == entry.id; });
  if (transport == "stdio") {
    if (!entry.command || base::is_blank(*entry.command)) return Error("stdio 服务须填写命令");
    entry.command = std::string(base::trim(*entry.command));
  } else {
    if (!entry.url || base::is_blank(*entry.url)) return Error("远程服务须填写地址");
    entry.url = std::string(trim_trailing_slashes(base::trim(*entry.url)));
    // The stored headers are merged in for remote servers. emplace skips names the new entry
    // already has, so the new values win.
    if (same != c.mcp_servers.end()) {
      for (const auto& [name, v] : same->headers) entry.headers.emplace(name, v);
    }
  }
  // The replacement happens only after every check has passed, so a failed add leaves
  // c.mcp_servers as it was.
  if (same != c.mcp_servers.end()) {
    *same = std::move(entry);
  } else {
    c.mcp_servers.push_back(std::move(entry));
  }
  return base::ok();
}

}  // namespace kavrin::config
