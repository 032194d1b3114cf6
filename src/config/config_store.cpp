/*
 * Loads and saves config.toml. On load, the text is checked for UTF-8 and passed to
 * deserialize_config_toml, then repair runs the config_migrate steps in a fixed order, and the
 * file is rewritten only when a repair or the token hand-over reports a change. On save,
 * record_for_file puts the file's own LLM values back in place of the environment's,
 * serialize_config renders the whole record, and write_file_atomic replaces the file.
 * key_provenance, filled during repair and carried in the returned record, is the state that links
 * the two directions.
 */
#include "config/config_store.h"

#include <system_error>

#include "base/log.h"
#include "base/path_text.h"
#include "base/utf8.h"
#include "config/config_dir.h"
#include "config/config_migrate.h"
#include "config/config_toml.h"
#include "platform/fs.h"

namespace kavrin::config {
namespace {

namespace fs = std::filesystem;
constexpr const char* kTarget = "kavrin::config";

base::Result<std::string> read_text(const fs::path& path) {
  // Read errors pass through unchanged; the UTF-8 check runs before parsing, so the parser never
  // sees invalid bytes.
  std::string text = KV_TRY(platform::read_file(path));
  if (!base::is_valid_utf8(text)) return base::Error("stream did not contain valid UTF-8");
  return text;
}

// The five repairs, in order; returns whether one of the last four changed something.
bool repair(KavrinConfig& c) {
  // The environment overlay is not counted in the result, so a variable alone never causes a
  // write.
  apply_env_overrides(c);
  bool changed = migrate_deepseek_settings(c);
  changed |= migrate_platform_api_base(c);
  changed |= ensure_default_llm_profile(c);
  changed |= ensure_default_mcp_profile(c);
  return changed;
}

bool same_path(const fs::path& a, const fs::path& b) {
  // Purely textual: "a/./b" equals "a/b", but a symlink and its target, or a relative and an
  // absolute spelling, differ.
  return a.lexically_normal() == b.lexically_normal();
}

// A file whose token was kept only at the older location hands it over.
bool legacy_token_check(KavrinConfig& c, const fs::path& file,
                        const std::optional<fs::path>& legacy) {
  // The older file is read only when the top-level token or every profile token is blank. With a
  // top-level token but no profile token, nothing is copied, yet the sync below puts the top-level
  // token into the active profile and the call still reports a change.
  if (!legacy) return false;
  bool top_blank = !c.api_token || base::is_blank(*c.api_token);
  bool any_profile_token = false;
  for (const auto& p : c.mcp_profiles) {
    if (p.api_token && !base::is_blank(*p.api_token)) any_profile_token = true;
  }
  if (!top_blank && any_profile_token) return false;
  if (same_path(*legacy, file)) return false;
  std::error_code ec;
  if (!fs::exists(*legacy, ec)) return false;
  auto old = read_config_file(*legacy);
  if (!old || !old->api_token || base::is_blank(*old->api_token)) return false;
  if (top_blank) {
    c.api_token = old->api_token;
    if (base::is_blank(c.api_base) && !base::is_blank(old->api_base)) c.api_base = old->api_base;
  }
  sync_active_mcp_profile(c);
  KLOG_INFO(kTarget, "migrated api_token from legacy provision path",
            {"from", base::path_text(*legacy)});
  return true;
}

}  // namespace

// All failures collapse to nothing, and no repairs are applied to the result.
std::optional<KavrinConfig> read_config_file(const fs::path& path) {
  auto text = read_text(path);
  if (!text.ok()) return std::nullopt;
  auto rec = deserialize_config_toml(*text);
  if (!rec.ok()) return std::nullopt;
  return std::move(rec).value();
}

base::Result<KavrinConfig> load_config() {
  return load_config_at(config_file_path(), legacy_config_path());
}

base::Result<KavrinConfig> load_config_at(const fs::path& file,
                                          const std::optional<fs::path>& legacy) {
  std::error_code ec;
  auto st = fs::status(file, ec);
  if (ec || !fs::exists(st)) {
    // No file: an older location moves over once; otherwise defaults, and nothing is written.
    std::optional<KavrinConfig> old;
    if (legacy) old = read_config_file(*legacy);
    if (!old) {
      KavrinConfig c = default_config();
      // The repair result is ignored here, so defaults are never written to disk.
      repair(c);
      return c;
    }
    KavrinConfig c = std::move(*old);
    repair(c);
    // Run after repair, so the platform profile created there receives the migrated top-level
    // token.
    sync_active_mcp_profile(c);
    // A failed save is only logged; the migrated record is still returned.
    if (auto r = save_config_at(c, file); !r.ok()) {
      KLOG_WARN(kTarget, "failed to persist migrated legacy config",
                {"error", r.error().full_text()});
    }
    return c;
  }

  std::string text = KV_TRY(read_text(file));
  KavrinConfig c = KV_TRY(deserialize_config_toml(text));
  bool changed = repair(c);
  // Runs after repair, so it sees profiles that repair has already created.
  changed |= legacy_token_check(c, file, legacy);
  if (changed) {
    if (auto r = save_config_at(c, file); !r.ok()) {
      KLOG_WARN(kTarget, "failed to persist migrated config", {"error", r.error().full_text()});
    }
  }
  return c;
}

namespace {

// Puts the file's own value back wherever the record holds the environment's value `env` for
// one setting: at the top (`top`) and in the LLM profiles (`field`); a profile the file did not
// hold gets `missing`. The user's own choice in this run stays at the top and in the active
// profile.
template <class T>
void restore_file_value(KavrinConfig& out, const T& env, bool set_by_user, T& top,
                        const T& file_top, T LlmProfile::*field, const T& missing) {
  const KeyProvenance& p = out.key_provenance;
  // Example: environment key "E", file key "F". A top-level "E" not set by the user becomes "F". A
  // profile holding "E" gets its own file value, or, when the file had no profile of that id,
  // nothing for the key and the file's top-level value for the base and model. When the user set
  // the key to "E" in this run, both the top level and the active profile keep "E".
  bool user_gave_env_value = set_by_user && top == env;
  if (top == env && !user_gave_env_value) top = file_top;
  for (auto& prof : out.llm_profiles) {
    if (prof.*field != env) continue;
    if (user_gave_env_value && prof.id == out.active_profile_id) continue;
    auto it = p.file_profiles.find(prof.id);
    prof.*field = it != p.file_profiles.end() ? it->second.*field : missing;
  }
}

}  // namespace

KavrinConfig record_for_file(const KavrinConfig& config) {
  const KeyProvenance& p = config.key_provenance;
  // Works on a copy, so the caller's record keeps the environment's values in force.
  KavrinConfig out = config;
  if (p.env_key) {
    // The environment key is wrapped in an optional so that it compares against the optional key
    // fields.
    restore_file_value(out, std::optional<std::string>(*p.env_key), p.key_set_by_user,
                       out.llm_api_key, p.file_key, &LlmProfile::api_key,
                       std::optional<std::string>());
  }
  if (p.env_base) {
    restore_file_value(out, *p.env_base, p.base_set_by_user, out.llm_api_base, p.file_base,
                       &LlmProfile::api_base, p.file_base);
  }
  if (p.env_model) {
    restore_file_value(out, *p.env_model, p.model_set_by_user, out.llm_model, p.file_model,
                       &LlmProfile::model, p.file_model);
  }
  return out;
}

base::Result<void> save_config(const KavrinConfig& config) {
  return save_config_at(config, config_file_path());
}

base::Result<void> save_config_at(const KavrinConfig& config, const fs::path& file) {
  // Serialising first means invalid UTF-8 or an out-of-range integer fails before the file is
  // touched.
  std::string text = KV_TRY(serialize_config(record_for_file(config)));
  platform::AtomicWriteOptions opts;
  opts.mode = 0600;
  opts.create_parents_mode = 0700;
  KV_TRY_VOID(platform::write_file_atomic(file, text, opts));
  KLOG_INFO(kTarget, "config saved", {"path", base::path_text(file)});
  return base::ok();
}

}  // namespace kavrin::config
