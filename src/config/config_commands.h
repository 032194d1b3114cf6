// Changing the configuration record by name: `config get`, `config set`, the LLM profiles and
// the MCP server entries. Everything here changes the record in memory only; the caller saves
// it with save_config() and shows any error text to the user.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config_record.h"

namespace kavrin::config {

// One key of the record as `config get` / `config set` see it.
struct ConfigKey {
  std::string_view name;
  std::string (*get)(const KavrinConfig&);
  base::Result<void> (*set)(KavrinConfig&, std::string_view value);
  bool secret = false;  // never shown, never echoed back
};

// The fifteen keys, in the order a listing of all settings prints them ("{key} = {value}").
std::span<const ConfigKey> config_keys();

// api_token and llm_api_key: a listing masks them and a change echoes "****".
bool is_secret_key(std::string_view key);

// The raw value of a key as text, secrets included ("(not set)" for an unset llm_api_key).
base::Result<std::string> config_get(const KavrinConfig& config, std::string_view key);

// What a listing shows for a value: "**** (set)" for a set api_token or llm_api_key.
std::string config_display_value(std::string_view key, const std::string& value);

// Sets one key, normalising its value; the record is unchanged on error.
base::Result<void> config_set(KavrinConfig& config, std::string_view key, std::string_view value);

// Copies the top-level LLM settings into the active LLM profile (creating "default" if the
// list is empty).
void sync_active_llm_profile(KavrinConfig& config);

// Trims, drops trailing slashes and one endpoint suffix ("/chat/completions", "/completions",
// "/v1/responses", "/responses", matched in any ASCII case).
std::string normalize_llm_api_base(std::string_view text);

// Makes the profile with this id (exact) the active one; "找不到模型配置：{id}" otherwise.
base::Result<void> use_llm_profile(KavrinConfig& config, std::string_view id);
const LlmProfile* find_llm_profile(const KavrinConfig& config, std::string_view id);

// Checks and normalises an MCP server entry, then replaces the entry of the same id in place
// or appends it. A remote entry re-added without some header keeps the old entry's value.
base::Result<void> add_mcp_server(KavrinConfig& config, McpServerProfile entry);

}  // namespace kavrin::config
