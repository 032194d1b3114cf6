// The repairs run on every loaded record: the environment's LLM settings laid over it,
// retired DeepSeek names and bases, older forms of the platform URL, and the profile lists
// kept non-empty with their active ids pointing at an entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config_record.h"

namespace kavrin::config {

// An error naming the first of the variables Kavrin reads its settings from (the LLM key, base
// and model, KAVRIN_CONFIG_DIR, KAVRIN_API_TOKEN) that is set but not valid UTF-8: such a value
// must not be passed over silently for a default. The value itself is never quoted.
base::Result<void> check_environment_values();

// KAVRIN_LLM_API_KEY (else OPENAI_API_KEY), KAVRIN_LLM_API_BASE (else OPENAI_API_BASE) and
// KAVRIN_LLM_MODEL replace their fields unchanged when set to valid Unicode, even when empty.
// Where the key came from is kept in `key_provenance`, so that a save never writes it.
void apply_env_overrides(KavrinConfig& config);

// "deepseek-chat"/"deepseek-reasoner" become "deepseek-v4-flash"; the DeepSeek "/v1" base
// becomes the root; the same for every LLM profile. Returns whether anything changed.
bool migrate_deepseek_settings(KavrinConfig& config);
// The DeepSeek root when `text`, trimmed and without trailing slashes, is the DeepSeek "/v1"
// base in any ASCII letter case.
std::optional<std::string> deepseek_v1_to_root(std::string_view text);

// Older platform URL forms in `api_base`, the platform profiles and the server URLs become the
// current platform base. Returns whether anything changed.
bool migrate_platform_api_base(KavrinConfig& config);
// The platform base when `text` (trimmed, without trailing slashes, ASCII lower-cased) is one
// of the older forms.
std::optional<std::string> is_legacy_platform_api_base(std::string_view text);

// Adds the "default" LLM profile from the top-level fields when there is none, and points
// `active_profile_id` at an existing profile. Returns whether anything changed.
bool ensure_default_llm_profile(KavrinConfig& config);
// The same for the platform accounts and `active_mcp_id`.
bool ensure_default_mcp_profile(KavrinConfig& config);
// Copies the top-level platform base and token into the active platform profile.
void sync_active_mcp_profile(KavrinConfig& config);

// Display label of a provider id ("deepseek" -> "DeepSeek"; unknown ids -> "自定义").
std::string provider_label(std::string_view provider);

// Removes every "/" at the end.
std::string_view trim_trailing_slashes(std::string_view s);

}  // namespace kavrin::config
