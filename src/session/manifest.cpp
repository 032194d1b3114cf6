/*
 * Turns a session's Manifest into the text of manifest.json and back, and writes or reads that
 * file in a session directory. manifest_text builds the object by hand, so key order and layout
 * stay fixed. parse_manifest walks the same key names with a JsonReader and fills the fields as it
 * goes. Only after the whole object is read does it check that every required key came.
 * write_manifest and read_manifest pair these with an atomic replace and a capped read.
 */
#include "session/manifest.h"

#include "base/json.h"
#include "base/path_text.h"
#include "base/utf8.h"
#include "llm/message.h"
#include "platform/fs.h"
#include "session/session_paths.h"

namespace kavrin::session {

namespace {

// Reads through the 64-bit reader and then narrows. A value such as 4294967296 fails with the
// reader's error instead of wrapping to 0.
base::Result<uint32_t> read_u32(base::JsonReader& r) {
  uint64_t v = KV_TRY(r.read_u64("u32"));
  if (v > UINT32_MAX)
    return r.error("invalid value: integer `" + std::to_string(v) + "`, expected u32");
  return static_cast<uint32_t>(v);
}

}  // namespace

Manifest new_session_manifest(std::string session_id, const std::filesystem::path& work_dir) {
  Manifest m;
  m.session_id = std::move(session_id);
  m.work_dir = base::lossy_utf8(base::path_text(work_dir));
  m.created_at = now_rfc3339();
  // Copied from created_at rather than taken again, so a new manifest shows both times as the same
  // string.
  m.updated_at = m.created_at;
  return m;
}

std::string manifest_text(const Manifest& m) {
  std::string out = "{\n";
  auto member = [&](std::string_view key) {
    // `out` starts as "{\n", which is 2 bytes. Any greater size means a member is already written
    // and needs the separator, so the first member gets none.
    if (out.size() > 2) out += ",\n";
    out += "  \"";
    out += key;
    out += "\": ";
  };
  auto str = [&](std::string_view key, std::string_view value) {
    member(key);
    llm::append_json_string(out, value);
  };
  auto num = [&](std::string_view key, uint64_t value) {
    member(key);
    out += std::to_string(value);
  };
  num("version", m.version);
  str("session_id", m.session_id);
  str("work_dir", m.work_dir);
  num("committed_epoch", m.committed_epoch);
  num("msg_count", m.msg_count);
  num("estimated_tokens", m.estimated_tokens);
  str("created_at", m.created_at);
  str("updated_at", m.updated_at);
  // Optional keys are written only when set. parse_manifest then leaves them unset, so a manifest
  // written here reads back equal.
  if (m.title) str("title", *m.title);
  if (m.restore_degraded) str("restore_degraded", *m.restore_degraded);
  if (m.log_bytes) num("log_bytes", *m.log_bytes);
  out += "\n}\n";
  return out;
}

base::Result<Manifest> parse_manifest(std::string_view text) {
  base::JsonReader r(text);
  KV_TRY_VOID(r.begin_object("struct Manifest"));
  Manifest m;
  // These are the first eight names of the field list below, in the same order. seen[i] for i < 8
  // therefore matches kRequired[i], and reordering one list without the other checks the wrong
  // key.
  static constexpr std::string_view kRequired[] = {
      "version",   "session_id",       "work_dir",   "committed_epoch",
      "msg_count", "estimated_tokens", "created_at", "updated_at"};
  auto seen = KV_TRY(base::read_record_fields(
      r,
      {"version", "session_id", "work_dir", "committed_epoch", "msg_count", "estimated_tokens",
       "created_at", "updated_at", "title", "restore_degraded", "log_bytes"},
      [&](size_t i) -> base::Result<void> {
        // `i` is the key's position in the list passed to read_record_fields. Index 10,
        // "log_bytes", falls to default. A new key needs an entry in both the list and this
        // switch.
        switch (i) {
          case 0:
            m.version = KV_TRY(read_u32(r));
            break;
          case 1:
            m.session_id = KV_TRY(r.read_string());
            break;
          case 2:
            m.work_dir = KV_TRY(r.read_string());
            break;
          case 3:
            m.committed_epoch = KV_TRY(read_u32(r));
            break;
          case 4:
            m.msg_count = KV_TRY(r.read_u64());
            break;
          case 5:
            m.estimated_tokens = KV_TRY(r.read_u64());
            break;
          case 6:
            m.created_at = KV_TRY(r.read_string());
            break;
          case 7:
            m.updated_at = KV_TRY(r.read_string());
            break;
          case 8:
            m.title = KV_TRY(r.read_optional_string());
            break;
          case 9:
            m.restore_degraded = KV_TRY(r.read_optional_string());
            break;
          default:
            m.log_bytes = KV_TRY(r.read_u64());
        }
        return base::ok();
      }));
  // Runs after the whole object is read. When several required keys are absent, the first one in
  // list order is the error.
  for (size_t i = 0; i < std::size(kRequired); ++i)
    if (!seen[i]) return r.missing_field(kRequired[i]);
  KV_TRY_VOID(r.finish());
  return m;
}

base::Result<void> write_manifest(const std::filesystem::path& session_dir,
                                  const Manifest& manifest) {
  return platform::write_file_atomic(
      session_dir / "manifest.json", manifest_text(manifest),
      {.mode = 0600, .create_parents_mode = 0700, .follow_link = false});
}

base::Result<Manifest> read_manifest(const std::filesystem::path& session_dir) {
  auto text = KV_TRY(read_session_file(session_dir / "manifest.json", kManifestMaxBytes));
  return parse_manifest(text);
}

}  // namespace kavrin::session
