/*
 * Decides whether a work dir's own files may take effect by matching a SHA-256 of their bytes
 * against a per-work-dir record in a JSON store in the configuration directory. read_store loads
 * the whole store for each lookup and each write. remember_workspace_trust rewrites the store
 * whole and atomically with the new record. workspace_trusted checks the environment override
 * before it consults the store.
 */
#include "config/workspace_trust.h"

#include "base/json.h"
#include "base/log.h"
#include "base/path_text.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "config/config_dir.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace kavrin::config {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTrustTarget = "kavrin::workspace_settings";

// The store is a few records: anything past this is no file of ours.
constexpr size_t kStoreLimit = 4 << 20;

// A missing, unreadable or oversized store counts as empty without a warning; only bytes that do
// not parse as a JSON object are logged.
base::Json read_store() {
  auto bytes = platform::read_file(trust_store_path());
  if (!bytes.ok() || bytes->size() > kStoreLimit) return base::Json::object();
  auto parsed = base::parse_json(*bytes);
  if (!parsed.ok() || !parsed->is_object()) {
    KLOG_WARN(kTrustTarget, "unreadable workspace trust store, treated as empty",
              {"path", base::path_text(trust_store_path())});
    return base::Json::object();
  }
  return std::move(parsed).value();
}

// The length prefix keeps the two files apart in the digest. An absent file ("absent") differs
// from an empty one ("present 0"), and bytes cannot shift from settings to hooks without changing
// the digest.
void add_file(std::string& acc, const std::optional<std::string>& bytes) {
  if (!bytes) {
    acc += "absent\n";
    return;
  }
  acc += "present " + std::to_string(bytes->size()) + "\n";
  acc += *bytes;
}

}  // namespace

std::string workspace_files_digest(const WorkspaceFiles& files) {
  std::string acc;
  add_file(acc, files.settings);
  add_file(acc, files.hooks);
  return base::sha256_hex(acc);
}

fs::path trust_store_path() {
  return config_dir() / "trusted_workspaces.json";
}

TrustRecord stored_workspace_trust(std::string_view work_dir, std::string_view digest) {
  base::Json store = read_store();
  auto it = store.find(std::string(work_dir));
  if (it == store.end() || !it->is_object()) return TrustRecord::None;
  auto d = it->find("digest");
  auto t = it->find("trusted");
  // A digest of other bytes, or a malformed record, counts as no decision, so the person is asked
  // again.
  if (d == it->end() || !d->is_string() || d->get<std::string>() != digest)
    return TrustRecord::None;
  if (t == it->end() || !t->is_boolean()) return TrustRecord::None;
  return t->get<bool>() ? TrustRecord::Trusted : TrustRecord::Refused;
}

base::Result<void> remember_workspace_trust(std::string_view work_dir, std::string_view digest,
                                            bool trusted) {
  base::Json store = read_store();
  store[std::string(work_dir)] = base::Json{{"digest", std::string(digest)}, {"trusted", trusted}};
  platform::AtomicWriteOptions opts;
  // The store is readable by its owner only; parent directories it creates get 0700.
  opts.mode = 0600;
  opts.create_parents_mode = 0700;
  return platform::write_file_atomic(trust_store_path(), base::dump_json_pretty(store) + "\n",
                                     opts);
}

bool trust_forced_by_environment() {
  auto v = platform::env_var("KAVRIN_TRUST_WORKSPACE");
  return v && *v == "1";
}

bool workspace_trusted(const WorkspaceFiles& files) {
  if (trust_forced_by_environment()) return true;
  std::string text = base::path_text(files.work_dir);
  // A path whose text is not valid UTF-8 could not be a JSON key, so it is never trusted.
  if (!base::is_valid_utf8(text)) return false;
  return stored_workspace_trust(text, workspace_files_digest(files)) == TrustRecord::Trusted;
}

}  // namespace kavrin::config
