/*
 * Runs the repairs applied to every loaded record, each editing the record in place. The migrate_
 * and ensure_ functions return whether they changed anything, so the loader can tell whether the
 * file needs rewriting; apply_env_overrides returns nothing, because its values are kept out of
 * the file. apply_env_overrides snapshots the file's LLM values into key_provenance the first time
 * any LLM variable is set, so the snapshot holds whatever the record holds at that moment.
 * sync_active_mcp_profile runs ensure_default_mcp_profile first, so it always finds an active
 * platform profile to copy into.
 */
#include "config/config_migrate.h"

#include <algorithm>

#include "base/log.h"
#include "base/utf8.h"
#include "platform/env.h"

namespace kavrin::config {
namespace {

constexpr const char* kMigrateTarget = "kavrin::config";

// Exact, case-sensitive match: "DeepSeek-Chat" is left as it is.
bool is_retired_model(std::string_view m) {
  return m == "deepseek-chat" || m == "deepseek-reasoner";
}

// An unset id never matches, so a missing active id counts as pointing at nothing.
template <class T>
bool has_id(const std::vector<T>& list, const std::optional<std::string>& id) {
  return id && std::any_of(list.begin(), list.end(), [&](const T& p) { return p.id == *id; });
}

}  // namespace

// Returns a view into the same storage, so the source must outlive it; "a///" gives "a" and "/"
// gives "".
std::string_view trim_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// The raw env_var is used here, not env_var_unicode, so that invalid bytes are seen; unset
// variables pass, and the first failing name in this list order is the one reported.
base::Result<void> check_environment_values() {
  for (const char* name :
       {"KAVRIN_CONFIG_DIR", "KAVRIN_LLM_API_KEY", "OPENAI_API_KEY", "KAVRIN_LLM_API_BASE",
        "OPENAI_API_BASE", "KAVRIN_LLM_MODEL", "KAVRIN_API_TOKEN"}) {
    auto v = platform::env_var(name);
    if (v && !base::is_valid_utf8(*v))
      return base::Error(std::string("环境变量 ") + name + " 已设置，但其值不是有效的 UTF-8");
  }
  return base::ok();
}

void apply_env_overrides(KavrinConfig& config) {
  // The second name is consulted only when the first yields nothing; a first variable set to an
  // empty string still wins, so an empty KAVRIN_LLM_API_KEY hides OPENAI_API_KEY.
  auto first_of = [](const char* a, const char* b) {
    auto v = platform::env_var_unicode(a);
    if (!v && b) v = platform::env_var_unicode(b);
    return v;
  };
  auto key = first_of("KAVRIN_LLM_API_KEY", "OPENAI_API_KEY");
  auto base = first_of("KAVRIN_LLM_API_BASE", "OPENAI_API_BASE");
  auto model = first_of("KAVRIN_LLM_MODEL", nullptr);
  KeyProvenance& p = config.key_provenance;
  // The snapshot is taken once per record: a later call keeps the first values. emplace keeps the
  // first profile of a duplicated id.
  if ((key || base || model) && !p.file_taken) {
    // Remember the file's own values before the environment hides them.
    p.file_taken = true;
    p.file_key = config.llm_api_key;
    p.file_base = config.llm_api_base;
    p.file_model = config.llm_model;
    for (const auto& prof : config.llm_profiles) p.file_profiles.emplace(prof.id, prof);
  }
  // The environment's value is also kept in provenance, because record_for_file finds the fields
  // still holding it by comparing against this copy.
  if (key) {
    p.env_key = *key;
    config.llm_api_key = std::move(*key);
  }
  if (base) {
    p.env_base = *base;
    config.llm_api_base = std::move(*base);
  }
  if (model) {
    p.env_model = *model;
    config.llm_model = std::move(*model);
  }
}

// For example, the "/v1" base in upper case with spaces around it and two trailing slashes still
// becomes the root; any other path is left alone.
std::optional<std::string> deepseek_v1_to_root(std::string_view text) {
  std::string_view t = trim_trailing_slashes(base::trim(text));
  if (base::ascii_iequals(t, kDeepseekV1Base)) return std::string(kDeepseekRoot);
  return std::nullopt;
}

bool migrate_deepseek_settings(KavrinConfig& config) {
  bool changed = false;
  // Only top-level changes are logged; the per-profile rewrites below are silent.
  if (is_retired_model(config.llm_model)) {
    KLOG_INFO(kMigrateTarget, "migrated retired DeepSeek model alias", {"from", config.llm_model},
              {"to", kDefaultModel});
    config.llm_model = kDefaultModel;
    changed = true;
  }
  if (auto root = deepseek_v1_to_root(config.llm_api_base)) {
    KLOG_INFO(kMigrateTarget, "migrated DeepSeek API base to official root",
              {"from", config.llm_api_base}, {"to", *root});
    config.llm_api_base = std::move(*root);
    changed = true;
  }
  // Every profile is rewritten, not only the active one.
  for (auto& p : config.llm_profiles) {
    if (is_retired_model(p.model)) {
      p.model = kDefaultModel;
      changed = true;
    }
    if (auto root = deepseek_v1_to_root(p.api_base)) {
      p.api_base = std::move(*root);
      changed = true;
    }
  }
  return changed;
}

std::optional<std::string> is_legacy_platform_api_base(std::string_view text) {
  // The whole text is lower-cased and compared exactly, so a legacy host followed by a path is not
  // matched here.
  std::string t = base::ascii_lower(trim_trailing_slashes(base::trim(text)));
  if (t == kLegacyPlatformHttpBare || t == kLegacyPlatformHttpWww ||
      t == kLegacyPlatformHttpsBare) {
    return std::string(kPlatformBase);
  }
  return std::nullopt;
}

bool migrate_platform_api_base(KavrinConfig& config) {
  bool changed = false;
  if (auto base = is_legacy_platform_api_base(config.api_base)) {
    KLOG_INFO(kMigrateTarget, "migrated Tarnwhistle API base to www", {"from", config.api_base},
              {"to", *base});
    config.api_base = std::move(*base);
    changed = true;
  }
  for (auto& p : config.mcp_profiles) {
    if (auto base = is_legacy_platform_api_base(p.api_base)) {
      p.api_base = std::move(*base);
      changed = true;
    }
  }
  // Server URLs may carry a path, so they are matched by prefix instead, and case-sensitively,
  // since the text is only trimmed.
  for (auto& s : config.mcp_servers) {
    if (!s.url) continue;
    std::string_view u = trim_trailing_slashes(base::trim(*s.url));
    for (const char* legacy :
         {kLegacyPlatformHttpsBare, kLegacyPlatformHttpBare, kLegacyPlatformHttpWww}) {
      if (!base::starts_with(u, legacy)) continue;
      std::string_view rest = u.substr(std::string_view(legacy).size());
      // Only the same host: "https://tarnwhistle.com.example" is another site.
      if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') continue;
      // The rebuilt URL drops surrounding whitespace and trailing slashes: the https bare form
      // followed by "/mcp/" becomes the platform base followed by "/mcp"; a bare host with nothing
      // after becomes the base itself. The break rewrites a URL at most once.
      s.url = std::string(kPlatformBase) + std::string(rest);
      changed = true;
      break;
    }
  }
  return changed;
}

bool ensure_default_llm_profile(KavrinConfig& config) {
  // The new profile copies the top-level fields as they are at this point, so environment values
  // already laid over end up in it too.
  if (config.llm_profiles.empty()) {
    LlmProfile p;
    p.id = kDefaultProfileId;
    p.label = provider_label(config.llm_provider);
    p.provider = config.llm_provider;
    p.api_base = config.llm_api_base;
    p.api_key = config.llm_api_key;
    p.model = config.llm_model;
    config.llm_profiles.push_back(std::move(p));
    config.active_profile_id = kDefaultProfileId;
    return true;
  }
  if (has_id(config.llm_profiles, config.active_profile_id)) return false;
  // An unset or dangling active id falls back to the first profile.
  config.active_profile_id = config.llm_profiles.front().id;
  return true;
}

bool ensure_default_mcp_profile(KavrinConfig& config) {
  if (config.mcp_profiles.empty()) {
    McpProfile p;
    p.id = kDefaultProfileId;
    p.label = kDefaultPlatformLabel;
    // A blank top-level base falls back to the platform base in the new profile only; the
    // top-level field is unchanged.
    p.api_base = base::is_blank(config.api_base) ? std::string(kPlatformBase) : config.api_base;
    p.api_token = config.api_token;
    config.mcp_profiles.push_back(std::move(p));
    config.active_mcp_id = kDefaultProfileId;
    return true;
  }
  if (has_id(config.mcp_profiles, config.active_mcp_id)) return false;
  config.active_mcp_id = config.mcp_profiles.front().id;
  return true;
}

void sync_active_mcp_profile(KavrinConfig& config) {
  ensure_default_mcp_profile(config);
  for (auto& p : config.mcp_profiles) {
    // The dereference holds because the ensure call above leaves active_mcp_id set to an existing
    // id; only the first profile with that id is updated.
    if (p.id != *config.active_mcp_id) continue;
    p.api_base = config.api_base;
    p.api_token = config.api_token;
    if (base::is_blank(p.label)) p.label = kDefaultPlatformLabel;
    break;
  }
}

std::string provider_label(std::string_view provider) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"kimi", "Kimi"},           {"zhipu", "智谱"},      {"openai", "OpenAI"},
      {"ollama", "Ollama 本地"},  {"minimax", "MiniMax"}, {"deepseek", "DeepSeek"},
      {"anthropic", "Anthropic"},
  };
  for (const auto& [id, label] : kLabels) {
    // Exact, case-sensitive lookup: "DeepSeek" gets the custom label.
    if (id == provider) return std::string(label);
  }
  return "自定义";
}

}  // namespace kavrin::config
