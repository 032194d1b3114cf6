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

std::optional<std::string> trimmed_or_unset(std::string_view value) {
  std::string_view t = base::trim(value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// An optional "+", then one or more digits, within 64 bits.
std::optional<uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(ch - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

Result<std::string> config_get(const KavrinConfig& c, std::string_view key) {
  auto or_empty = [](const std::optional<std::string>& v) { return v.value_or(""); };
  if (key == "api_base") return c.api_base;
  if (key == "api_token") return or_empty(c.api_token);
  if (key == "llm_provider") return c.llm_provider;
  if (key == "llm_api_base") return c.llm_api_base;
  if (key == "llm_api_key") return c.llm_api_key.value_or("(not set)");
  if (key == "llm_model") return c.llm_model;
  if (key == "max_iterations") return std::to_string(c.max_iterations);
  if (key == "work_dir") return or_empty(c.work_dir);
  if (key == "sediment_visibility") return c.sediment_visibility;
  if (key == "statusline") return or_empty(c.statusline);
  if (key == "permission_mode") return or_empty(c.permission_mode);
  if (key == "disallowed_tools") return join(c.disallowed_tools, ", ");
  if (key == "local_vision_enabled") return std::string(c.local_vision.enabled ? "true" : "false");
  if (key == "local_vision_api_base") return c.local_vision.api_base;
  if (key == "local_vision_model") return c.local_vision.model;
  return unknown_key(key);
}

std::string config_display_value(std::string_view key, const std::string& value) {
  if ((key == "api_token" || key == "llm_api_key") && !value.empty() && value != "(not set)") {
    return "**** (set)";
  }
  return value;
}

Result<void> config_set(KavrinConfig& c, std::string_view key, std::string_view value) {
  static constexpr std::string_view kKeys[] = {"api_base",
                                               "api_token",
                                               "llm_provider",
                                               "llm_api_base",
                                               "llm_api_key",
                                               "llm_model",
                                               "max_iterations",
                                               "work_dir",
                                               "sediment_visibility",
                                               "statusline",
                                               "permission_mode",
                                               "disallowed_tools",
                                               "local_vision_enabled",
                                               "local_vision_api_base",
                                               "local_vision_model"};
  if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) {
    return unknown_key(key);
  }
  // config.toml is UTF-8: a value that is not could never be saved.
  if (!base::is_valid_utf8(value)) {
    return Error("the value for " + std::string(key) + " is not valid UTF-8");
  }

  if (key == "api_base") {
    std::string_view t = trim_trailing_slashes(base::trim(value));
    c.api_base = t.empty() ? std::string(kPlatformBase) : std::string(t);
    sync_active_mcp_profile(c);
  } else if (key == "api_token") {
    c.api_token = trimmed_or_unset(value);
    sync_active_mcp_profile(c);
  } else if (key == "llm_provider") {
    c.llm_provider = std::string(value);
    sync_active_llm_profile(c);
  } else if (key == "llm_api_base") {
    std::string base = normalize_llm_api_base(value);
    if (auto root = deepseek_v1_to_root(base)) base = std::move(*root);
    c.llm_api_base = std::move(base);
    c.key_provenance.base_set_by_user = true;
    sync_active_llm_profile(c);
  } else if (key == "llm_api_key") {
    c.llm_api_key = trimmed_or_unset(value);
    c.key_provenance.key_set_by_user = true;
    sync_active_llm_profile(c);
  } else if (key == "llm_model") {
    bool retired = value == "deepseek-chat" || value == "deepseek-reasoner";
    c.llm_model = retired ? std::string(kDefaultModel) : std::string(value);
    c.key_provenance.model_set_by_user = true;
    sync_active_llm_profile(c);
  } else if (key == "max_iterations") {
    auto n = parse_unsigned(value);
    if (!n) return Error("max_iterations must be a number");
    c.max_iterations = *n;
  } else if (key == "work_dir") {
    c.work_dir = trimmed_or_unset(value);
  } else if (key == "sediment_visibility") {
    std::string v = base::ascii_lower(base::trim(value));
    if (v == "personal") {
      c.sediment_visibility = "personal";
    } else if (v == "explore" || v == "public") {
      c.sediment_visibility = "explore";
    } else {
      return Error("sediment_visibility must be personal or explore (got " + std::string(value) +
                   ")");
    }
  } else if (key == "statusline") {
    c.statusline = trimmed_or_unset(value);
  } else if (key == "permission_mode") {
    std::string v = base::ascii_lower(base::trim(value));
    if (v != "default" && v != "accept_edits" && v != "plan" && v != "bypass") {
      return Error("permission_mode must be default / accept_edits / plan / bypass (got " +
                   std::string(value) + ")");
    }
    c.permission_mode = std::move(v);
  } else if (key == "disallowed_tools") {
    std::vector<std::string> tools;
    size_t start = 0;
    while (true) {
      size_t comma = value.find(',', start);
      std::string_view piece = base::trim(value.substr(start, comma - start));
      if (!piece.empty()) tools.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    c.disallowed_tools = std::move(tools);
  } else if (key == "local_vision_enabled") {
    c.local_vision.enabled = base::trim(value) == "true";
  } else if (key == "local_vision_api_base") {
    c.local_vision.api_base = normalize_llm_api_base(value);
  } else if (key == "local_vision_model") {
    if (auto m = trimmed_or_unset(value)) c.local_vision.model = std::move(*m);
  }
  return base::ok();
}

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
  if (entry.cwd) entry.cwd = trimmed_or_unset(*entry.cwd);

  auto same = std::find_if(c.mcp_servers.begin(), c.mcp_servers.end(),
                           [&](const McpServerProfile& s) { return s.id == entry.id; });
  if (transport == "stdio") {
    if (!entry.command || base::is_blank(*entry.command)) return Error("stdio 服务须填写命令");
    entry.command = std::string(base::trim(*entry.command));
  } else {
    if (!entry.url || base::is_blank(*entry.url)) return Error("远程服务须填写地址");
    entry.url = std::string(trim_trailing_slashes(base::trim(*entry.url)));
    if (same != c.mcp_servers.end()) {
      for (const auto& [name, v] : same->headers) entry.headers.emplace(name, v);
    }
  }
  if (same != c.mcp_servers.end()) {
    *same = std::move(entry);
  } else {
    c.mcp_servers.push_back(std::move(entry));
  }
  return base::ok();
}

}  // namespace kavrin::config
