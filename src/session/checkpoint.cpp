/*
 * Writes and reads per-epoch checkpoint summaries as JSON and rebuilds a session from the newest
 * one that reads. checkpoint_text emits an ordered object and leaves empty optional members out.
 * parse_checkpoint reads it back through record_members, which accepts a record as an object or as
 * an array in key order, and through the as_* helpers, which turn a wrong type into an error.
 * restore_from_checkpoint lists the epoch files by name, tries them from the highest epoch down,
 * and turns the first that parses into one user message made of labelled blocks.
 */
#include "session/checkpoint.h"

#include <algorithm>

#include "base/json.h"
#include "base/path_text.h"
#include "base/text.h"
#include "base/utf8.h"
#include "llm/model_facts.h"
#include "session/session_paths.h"

namespace kavrin::session {

namespace fs = std::filesystem;
using base::Error;
using base::Json;
using base::OrderedJson;
using base::Result;

namespace {

// The system prompt of every conversation that restore_from_checkpoint rebuilds.
constexpr const char* kRestoredSystem =
    "You are a coding agent. Earlier conversation was restored from a checkpoint after storage "
    "damage.";

Error type_error(const Json& v, std::string_view expected) {
  return Error("invalid type: " + base::describe_json_value(v) + ", expected " +
               std::string(expected));
}

Result<std::string> as_string(const Json& v) {
  if (!v.is_string()) return type_error(v, "a string");
  return v.get<std::string>();
}

// A negative integer gets its own message naming its value; any other value that is not an
// unsigned number, floats included, gets the type error.
Result<uint64_t> as_u64(const Json& v) {
  if (!v.is_number_unsigned()) {
    if (v.is_number_integer())
      return Error("invalid value: integer `" + v.dump() + "`, expected u64");
    return type_error(v, "u64");
  }
  return v.get<uint64_t>();
}

// Range-checked on top of as_u64: 4294967296 passes as_u64 but fails here.
Result<uint32_t> as_u32(const Json& v) {
  uint64_t n = KV_TRY(as_u64(v));
  if (n > UINT32_MAX) return Error("invalid value: integer `" + v.dump() + "`, expected u32");
  return static_cast<uint32_t>(n);
}

Result<std::vector<std::string>> as_strings(const Json& v) {
  if (!v.is_array()) return type_error(v, "a sequence");
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(KV_TRY(as_string(e)));
  return out;
}

// The members of a record by name, from its object form or its array form (values in key
// order). Missing optional members are null.
Result<std::vector<const Json*>> record_members(const Json& v, std::string_view what,
                                                std::initializer_list<std::string_view> keys,
                                                size_t required) {
  // Slots follow the order of keys, and a slot stays null for an absent optional member, so
  // callers test m[i] before reading it.
  std::vector<const Json*> out(keys.size(), nullptr);
  if (v.is_array()) {
    // The array form is positional and sized between required and the key count: a Checkpoint
    // needs exactly twelve elements, while a CheckpointArtifact takes two to four.
    if (v.size() < required || v.size() > keys.size())
      return Error("invalid length " + std::to_string(v.size()) + ", expected " +
                   std::string(what));
    for (size_t i = 0; i < v.size(); ++i) out[i] = &v[i];
    return out;
  }
  if (!v.is_object()) return type_error(v, what);
  size_t i = 0;
  // Only the listed keys are looked up, so unknown keys are ignored. A key missing among the first
  // `required` ones fails with its name.
  for (std::string_view k : keys) {
    auto it = v.find(std::string(k));
    if (it != v.end()) out[i] = &*it;
    if (!out[i] && i < required) return Error("missing field `" + std::string(k) + "`");
    ++i;
  }
  return out;
}

Result<CheckpointDecision> decision_from(const Json& v) {
  // Only `what` is required; `why` and `files` stay empty when absent.
  auto m = KV_TRY(record_members(v, "struct CheckpointDecision", {"what", "why", "files"}, 1));
  CheckpointDecision d;
  d.what = KV_TRY(as_string(*m[0]));
  if (m[1]) d.why = KV_TRY(as_string(*m[1]));
  if (m[2]) d.files = KV_TRY(as_strings(*m[2]));
  return d;
}

Result<CheckpointArtifact> artifact_from(const Json& v) {
  // `local_id` and `title` are required; the hash and path stay empty when absent.
  auto m = KV_TRY(record_members(v, "struct CheckpointArtifact",
                                 {"local_id", "title", "content_hash", "relative_path"}, 2));
  CheckpointArtifact a;
  a.local_id = KV_TRY(as_string(*m[0]));
  a.title = KV_TRY(as_string(*m[1]));
  if (m[2]) a.content_hash = KV_TRY(as_string(*m[2]));
  if (m[3]) a.relative_path = KV_TRY(as_string(*m[3]));
  return a;
}

}  // namespace

fs::path checkpoint_path(const fs::path& session_dir, uint32_t epoch) {
  return session_dir / "checkpoints" /
         base::path_from_text("epoch-" + std::to_string(epoch) + ".json");
}

std::optional<uint32_t> checkpoint_epoch_from_name(std::string_view name) {
  // For example, "epoch-12.json" gives 12 and "epoch-+7.json" gives 7. "epoch-4294967296.json"
  // gives nothing, because it is past UINT32_MAX.
  if (!name.starts_with("epoch-") || !name.ends_with(".json")) return std::nullopt;
  // Guards the substr arithmetic below: both affixes together take 6 + 5 = 11 bytes.
  if (name.size() < 11) return std::nullopt;
  std::string_view digits = name.substr(6, name.size() - 6 - 5);
  auto v = base::parse_u64(digits, base::PlusSign::Allowed);
  if (!v || *v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

Result<std::vector<uint32_t>> list_checkpoint_epochs(const fs::path& session_dir) {
  std::vector<uint32_t> out;
  fs::path dir = session_dir / "checkpoints";
  // A linked or foreign folder is neither read nor pruned.
  if (auto exists = session_folder_exists(dir); !exists.ok() || !*exists) return out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return Error(ec.message());
  // The error_code overloads keep iteration from throwing. increment reports through ec, which is
  // checked at the top of the next pass and once more after the loop.
  for (; it != end; it.increment(ec)) {
    if (ec) return Error(ec.message());
    // Files with any other name are skipped silently.
    if (auto n = checkpoint_epoch_from_name(base::path_text(it->path().filename())))
      out.push_back(*n);
  }
  if (ec) return Error(ec.message());
  return out;
}

std::string checkpoint_text(const Checkpoint& c) {
  // OrderedJson keeps insertion order, so the keys come out in the order written here.
  OrderedJson j;
  j["version"] = c.version;
  j["session_id"] = c.session_id;
  j["epoch"] = c.epoch;
  j["parent_epoch"] = c.parent_epoch;
  j["compression_level"] = c.compression_level;
  j["msg_range"] = OrderedJson::array({c.msg_range[0], c.msg_range[1]});
  j["summary_natural"] = c.summary_natural;
  j["goals"] = c.goals;
  j["decisions"] = OrderedJson::array();
  for (const auto& d : c.decisions) {
    OrderedJson o;
    o["what"] = d.what;
    // Empty optional members are left out. parse_checkpoint reads an absent member as empty, so
    // these fields come back equal.
    if (!d.why.empty()) o["why"] = d.why;
    if (!d.files.empty()) o["files"] = d.files;
    j["decisions"].push_back(std::move(o));
  }
  j["open_items"] = c.open_items;
  j["artifacts"] = OrderedJson::array();
  for (const auto& a : c.artifacts) {
    OrderedJson o;
    o["local_id"] = a.local_id;
    o["title"] = a.title;
    if (!a.content_hash.empty()) o["content_hash"] = a.content_hash;
    if (!a.relative_path.empty()) o["relative_path"] = a.relative_path;
    j["artifacts"].push_back(std::move(o));
  }
  j["created_at"] = c.created_at;
  return base::dump_json_pretty(j) + "\n";
}

Result<Checkpoint> parse_checkpoint(std::string_view text) {
  // Duplicate keys are refused while parsing, so each required key can appear only once.
  Json v = KV_TRY(base::parse_json(text, {.refuse_duplicate_keys = true}));
  // All twelve keys are required, so any missing key, or an array shorter than twelve, fails the
  // whole checkpoint.
  auto m = KV_TRY(record_members(
      v, "struct Checkpoint",
      {"version", "session_id", "epoch", "parent_epoch", "compression_level", "msg_range",
       "summary_natural", "goals", "decisions", "open_items", "artifacts", "created_at"},
      12));
  Checkpoint c;
  c.version = KV_TRY(as_u32(*m[0]));
  c.session_id = KV_TRY(as_string(*m[1]));
  c.epoch = KV_TRY(as_u32(*m[2]));
  c.parent_epoch = KV_TRY(as_u32(*m[3]));
  c.compression_level = KV_TRY(as_string(*m[4]));
  const Json& range = *m[5];
  // msg_range must be an array of exactly two unsigned integers.
  if (!range.is_array()) return type_error(range, "a sequence");
  if (range.size() != 2)
    return Error("invalid length " + std::to_string(range.size()) +
                 ", expected an array of length 2");
  c.msg_range[0] = KV_TRY(as_u64(range[0]));
  c.msg_range[1] = KV_TRY(as_u64(range[1]));
  c.summary_natural = KV_TRY(as_string(*m[6]));
  c.goals = KV_TRY(as_strings(*m[7]));
  // The type is checked before iterating, so an object or a scalar is never walked as a list of
  // decisions.
  if (!m[8]->is_array()) return type_error(*m[8], "a sequence");
  for (const auto& d : *m[8]) c.decisions.push_back(KV_TRY(decision_from(d)));
  c.open_items = KV_TRY(as_strings(*m[9]));
  if (!m[10]->is_array()) return type_error(*m[10], "a sequence");
  for (const auto& a : *m[10]) c.artifacts.push_back(KV_TRY(artifact_from(a)));
  c.created_at = KV_TRY(as_string(*m[11]));
  return c;
}

Result<std::optional<LoadedSession>> restore_from_checkpoint(const fs::path& session_dir) {
  auto epochs = KV_TRY(list_checkpoint_epochs(session_dir));
  // The highest epoch goes first. An unreadable or unparseable file falls through to the next
  // lower epoch, so one damaged checkpoint does not stop the restore.
  std::sort(epochs.rbegin(), epochs.rend());
  for (uint32_t n : epochs) {
    auto text = read_session_file(checkpoint_path(session_dir, n), kCheckpointMaxBytes);
    if (!text.ok()) continue;
    auto parsed = parse_checkpoint(*text);
    if (!parsed.ok()) continue;
    const Checkpoint& c = *parsed;

    std::vector<std::string> blocks;
    // A summary that is only whitespace adds no block.
    std::string summary(base::trim(c.summary_natural));
    if (!summary.empty()) blocks.push_back(summary);
    // Each list becomes a heading followed by dash lines: goals ["a","b"] give "Goals:\n- a\n- b".
    // The blocks are then joined by blank lines.
    if (!c.goals.empty()) blocks.push_back("Goals:\n- " + base::join(c.goals, "\n- "));
    if (!c.decisions.empty()) {
      std::vector<std::string> items;
      for (const auto& d : c.decisions)
        items.push_back(d.why.empty() ? d.what : d.what + " (" + d.why + ")");
      blocks.push_back("Decisions:\n- " + base::join(items, "\n- "));
    }
    if (!c.open_items.empty()) blocks.push_back("Open:\n- " + base::join(c.open_items, "\n- "));
    if (!c.artifacts.empty()) {
      std::vector<std::string> items;
      // Artifacts show only their title and local_id.
      for (const auto& a : c.artifacts) items.push_back(a.title + " (" + a.local_id + ")");
      blocks.push_back("Artifacts:\n- " + base::join(items, "\n- "));
    }

    LoadedSession out;
    out.context = context::new_conversation_context(kRestoredSystem);
    out.context.epoch = c.epoch;
    out.context.messages.push_back(
        llm::Message::user("[Restored checkpoint epoch " + std::to_string(c.epoch) +
                           " — prior tool chain unavailable]\n\n" + base::join(blocks, "\n\n")));
    // The directory's name, not the copied-in id: the listed id must lead back here.
    fs::path named = session_dir.filename().empty() ? session_dir.parent_path() : session_dir;
    out.manifest = new_session_manifest(base::path_text(named.filename()), "");
    out.manifest.committed_epoch = c.epoch;
    out.manifest.msg_count = 2;
    out.manifest.estimated_tokens = llm::estimate_messages_tokens(out.context.messages);
    out.manifest.restore_degraded = std::string(kCheckpointFallback);
    return std::optional<LoadedSession>(std::move(out));
  }
  // When no checkpoint reads, the result is an empty optional rather than an error; only a failed
  // listing is an error.
  return std::optional<LoadedSession>();
}

}  // namespace kavrin::session
