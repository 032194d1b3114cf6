// The user's global configuration record (config.toml) and its nested records, with the
// value every field takes when its key is absent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kavrin::config {

// Base URL of the Tarnwhistle platform API (default of `api_base`).
inline constexpr const char* kPlatformBase = "https://www.tarnwhistle.com";
// Older forms of the same address, rewritten to kPlatformBase at load.
inline constexpr const char* kLegacyPlatformHttpsBare = "https://tarnwhistle.com";
inline constexpr const char* kLegacyPlatformHttpBare = "http://tarnwhistle.com";
inline constexpr const char* kLegacyPlatformHttpWww = "http://www.tarnwhistle.com";
// Root of the DeepSeek API (default of `llm_api_base`); older files carry it with "/v1".
inline constexpr const char* kDeepseekRoot = "https://api.deepseek.com";
inline constexpr const char* kDeepseekV1Base = "https://api.deepseek.com/v1";
inline constexpr const char* kDefaultProvider = "deepseek";
inline constexpr const char* kDefaultModel = "deepseek-v4-flash";
// A local model server on the loopback address.
inline constexpr const char* kLocalVisionBase = "http://127.0.0.1:11434/v1";
inline constexpr const char* kLocalVisionModel = "qwen3-vl:8b";
inline constexpr const char* kDefaultProfileId = "default";
inline constexpr const char* kDefaultPlatformLabel = "Tarnwhistle";

// One named LLM endpoint.
struct LlmProfile {
  std::string id;
  std::string label;
  std::string provider = kDefaultProvider;
  std::string api_base = kDeepseekRoot;
  std::optional<std::string> api_key;
  std::string model = kDefaultModel;

  bool operator==(const LlmProfile&) const = default;
};

// One account of the Tarnwhistle platform API.
struct McpProfile {
  std::string id;
  std::string label;
  std::string api_base = kPlatformBase;
  std::optional<std::string> api_token;

  bool operator==(const McpProfile&) const = default;
};

// One MCP server entry.
struct McpServerProfile {
  std::string id;
  std::string label;
  std::string transport = "stdio";  // "stdio", "http" or "sse"; checked where it is set
  bool enabled = true;
  std::optional<std::string> command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::optional<std::string> cwd;
  std::optional<std::string> url;
  std::map<std::string, std::string> headers;

  bool operator==(const McpServerProfile&) const = default;
};

// Settings of a local vision model.
struct LocalVisionConfig {
  bool enabled = true;
  std::string api_base = kLocalVisionBase;
  std::string model = kLocalVisionModel;
  uint64_t timeout_secs = 30;

  bool operator==(const LocalVisionConfig&) const = default;
};

// Where the LLM key, base and model in force came from. The environment's values are laid over
// the record at load but are never written into config.toml, so the file's own values are kept
// here and written in their place. Never serialised; two records compare equal whatever it
// holds.
struct KeyProvenance {
  // The environment's key (KAVRIN_LLM_API_KEY, else OPENAI_API_KEY) when one was laid over.
  std::optional<std::string> env_key;
  // The environment's base (KAVRIN_LLM_API_BASE, else OPENAI_API_BASE) and model
  // (KAVRIN_LLM_MODEL) when laid over.
  std::optional<std::string> env_base;
  std::optional<std::string> env_model;
  // Set once the file's own values below have been taken, before the environment hid them.
  bool file_taken = false;
  // The file's own top-level `llm_api_key`, `llm_api_base` and `llm_model`.
  std::optional<std::string> file_key;
  std::string file_base;
  std::string file_model;
  // The file's own LLM profiles, by id (first entry of an id wins).
  std::map<std::string, LlmProfile> file_profiles;
  // Set when the user gave that setting in this run: the value is written even when it equals
  // the environment's.
  bool key_set_by_user = false;
  bool base_set_by_user = false;
  bool model_set_by_user = false;

  friend bool operator==(const KeyProvenance&, const KeyProvenance&) { return true; }
};

// The global configuration, fields in the order of the file.
struct KavrinConfig {
  std::string api_base = kPlatformBase;
  std::optional<std::string> api_token;
  std::vector<McpProfile> mcp_profiles;
  std::optional<std::string> active_mcp_id;
  std::vector<McpServerProfile> mcp_servers;
  std::string llm_provider = kDefaultProvider;
  std::string llm_api_base = kDeepseekRoot;
  std::optional<std::string> llm_api_key;
  std::string llm_model = kDefaultModel;
  std::vector<LlmProfile> llm_profiles;
  std::optional<std::string> active_profile_id;
  uint64_t max_iterations = 25;
  std::optional<std::string> work_dir;
  std::string sediment_visibility = "explore";
  LocalVisionConfig local_vision;
  std::optional<std::string> permission_mode;
  std::vector<std::string> disallowed_tools;
  std::optional<std::string> statusline;

  KeyProvenance key_provenance;

  bool operator==(const KavrinConfig&) const = default;
};

// Every field at its missing value.
KavrinConfig default_config();
LocalVisionConfig default_local_vision();

}  // namespace kavrin::config
