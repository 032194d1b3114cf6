/*
 * Writes and reads layers.json. Writing builds an ordered JSON object (version, then the warm and
 * cold records, each an epoch and an entry) and dumps it. Reading walks the text with a
 * JsonReader. read_members visits each object's keys, rejects repeats and skips unknown ones, and
 * require checks the mandatory keys after the walk, so the top level, records and entries share
 * the same strictness. layers_file_from stamps entries with one epoch for a save, and
 * layers_from_file drops records newer than the committed epoch on load.
 */
#include <algorithm>
#include <limits>
#include <set>

#include "base/json.h"
#include "context/context_layers.h"
#include "context/layer_archive.h"

namespace kavrin::context {

namespace {

base::OrderedJson string_list(const std::vector<std::string>& items) {
  base::OrderedJson a = base::OrderedJson::array();
  for (const auto& s : items) a.push_back(s);
  return a;
}

base::OrderedJson turn_json(const CompressedTurn& t) {
  base::OrderedJson j = base::OrderedJson::object();
  j["user_goal"] = t.user_goal;
  j["tool_summaries"] = string_list(t.tool_summaries);
  j["decisions"] = string_list(t.decisions);
  j["files"] = string_list(t.files);
  j["keywords"] = string_list(t.keywords);
  return j;
}

base::OrderedJson cold_json(const ColdEntry& c) {
  base::OrderedJson j = base::OrderedJson::object();
  j["goal"] = c.goal;
  j["conclusion"] = c.conclusion;
  j["keywords"] = string_list(c.keywords);
  return j;
}

// Each record becomes an object with "epoch" then "entry", in vector order, so reading returns the
// same order.
template <class Entry, class F>
base::OrderedJson records_json(const std::vector<LayerRecord<Entry>>& records, F entry_json) {
  base::OrderedJson a = base::OrderedJson::array();
  for (const auto& r : records) {
    base::OrderedJson j = base::OrderedJson::object();
    j["epoch"] = r.epoch;
    j["entry"] = entry_json(r.entry);
    a.push_back(std::move(j));
  }
  return a;
}

// Walks the members of one object, refusing a key given twice; `on_member` reads the value of
// a known key and returns false for an unknown one (which is then skipped).
template <class F>
base::Result<std::set<std::string>> read_members(base::JsonReader& r, std::string_view expected,
                                                 F on_member) {
  // A value that is not an object fails here, with the struct name as the expected kind.
  KV_TRY_VOID(r.begin_object(expected));
  std::set<std::string> seen;
  while (true) {
    auto key = KV_TRY(r.next_key());
    if (!key) break;
    // A repeated key fails the whole read, even when both values are equal.
    if (!seen.insert(*key).second) return r.duplicate_field(*key);
    bool known = KV_TRY(on_member(*key));
    // The value of an unknown key is skipped, so the walk can continue at the next key.
    if (!known) KV_TRY_VOID(r.skip_value());
  }
  // The keys seen are returned so the caller can check required ones once the whole object has
  // been read, whatever their order.
  return seen;
}

base::Result<void> require(base::JsonReader& r, const std::set<std::string>& seen,
                           std::initializer_list<std::string_view> names) {
  for (auto n : names) {
    if (!seen.count(std::string(n))) return r.missing_field(n);
  }
  return base::ok();
}

base::Result<uint32_t> read_u32(base::JsonReader& r) {
  // Reading 64 bits first lets an out-of-range value such as 4294967296 get a u32 error instead of
  // being cut by the cast.
  uint64_t v = KV_TRY(r.read_u64("u32"));
  if (v > std::numeric_limits<uint32_t>::max())
    return r.error("invalid value: integer `" + std::to_string(v) + "`, expected u32");
  return static_cast<uint32_t>(v);
}

base::Result<std::vector<std::string>> read_strings(base::JsonReader& r) {
  std::vector<std::string> out;
  KV_TRY_VOID(r.begin_array("a sequence"));
  while (KV_TRY(r.next_element())) out.push_back(KV_TRY(r.read_string()));
  return out;
}

base::Result<CompressedTurn> read_turn(base::JsonReader& r) {
  CompressedTurn t;
  auto seen = KV_TRY(
      read_members(r, "struct CompressedTurn", [&](const std::string& k) -> base::Result<bool> {
        if (k == "user_goal") {
          t.user_goal = KV_TRY(r.read_string());
        } else if (k == "tool_summaries") {
          t.tool_summaries = KV_TRY(read_strings(r));
        } else if (k == "decisions") {
          t.decisions = KV_TRY(read_strings(r));
        } else if (k == "files") {
          t.files = KV_TRY(read_strings(r));
        } else if (k == "keywords") {
          t.keywords = KV_TRY(read_strings(r));
        } else {
          return false;
        }
        return true;
      }));
  // All five fields are required, so an entry without "files" invalidates the whole file.
  KV_TRY_VOID(require(r, seen, {"user_goal", "tool_summaries", "decisions", "files", "keywords"}));
  return t;
}

base::Result<ColdEntry> read_cold(base::JsonReader& r) {
  ColdEntry c;
  auto seen =
      KV_TRY(read_members(r, "struct ColdEntry", [&](const std::string& k) -> base::Result<bool> {
        if (k == "goal") {
          c.goal = KV_TRY(r.read_string());
        } else if (k == "conclusion") {
          c.conclusion = KV_TRY(r.read_string());
        } else if (k == "keywords") {
          c.keywords = KV_TRY(read_strings(r));
        } else {
          return false;
        }
        return true;
      }));
  KV_TRY_VOID(require(r, seen, {"goal", "conclusion", "keywords"}));
  return c;
}

template <class Entry, class F>
base::Result<std::vector<LayerRecord<Entry>>> read_records(base::JsonReader& r, F read_entry) {
  std::vector<LayerRecord<Entry>> out;
  KV_TRY_VOID(r.begin_array("a sequence"));
  while (KV_TRY(r.next_element())) {
    LayerRecord<Entry> rec;
    auto seen = KV_TRY(
        read_members(r, "struct LayerRecord", [&](const std::string& k) -> base::Result<bool> {
          if (k == "epoch") {
            rec.epoch = KV_TRY(read_u32(r));
          } else if (k == "entry") {
            rec.entry = KV_TRY(read_entry(r));
          } else {
            return false;
          }
          return true;
        }));
    // Both fields are required; a record with only an epoch fails the file.
    KV_TRY_VOID(require(r, seen, {"epoch", "entry"}));
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace

std::string write_layers_file(const LayersFile& file) {
  base::OrderedJson j = base::OrderedJson::object();
  j["version"] = file.version;
  j["warm"] = records_json(file.warm, turn_json);
  j["cold"] = records_json(file.cold, cold_json);
  return base::dump_json(j);
}

base::Result<LayersFile> read_layers_file(std::string_view text) {
  base::JsonReader r(text);
  LayersFile file;
  auto seen =
      KV_TRY(read_members(r, "struct LayersFile", [&](const std::string& k) -> base::Result<bool> {
        if (k == "version") {
          file.version = KV_TRY(read_u32(r));
        } else if (k == "warm") {
          file.warm = KV_TRY(read_records<CompressedTurn>(r, read_turn));
        } else if (k == "cold") {
          file.cold = KV_TRY(read_records<ColdEntry>(r, read_cold));
        } else {
          return false;
        }
        return true;
      }));
  // Only version is required at the top, so a file holding just {"version":1} reads as empty
  // layers.
  KV_TRY_VOID(require(r, seen, {"version"}));
  // Trailing characters after the object make the whole text invalid.
  KV_TRY_VOID(r.finish());
  return file;
}

// Every entry gets the same epoch, and the warm and cold orders are kept, so the file mirrors
// memory.
LayersFile layers_file_from(const ContextLayers& layers, uint32_t epoch) {
  LayersFile f;
  for (const auto& t : layers.warm) f.warm.push_back({epoch, t});
  for (const auto& c : layers.cold) f.cold.push_back({epoch, c});
  return f;
}

// A record stamped later than committed_epoch is dropped. For example, committed 4 keeps records
// stamped 3 and 4 and drops 5. warm_max and cold_max are not stored, so they take their defaults.
ContextLayers layers_from_file(const LayersFile& file, uint32_t committed_epoch) {
  ContextLayers layers;
  for (const auto& r : file.warm)
    if (r.epoch <= committed_epoch) layers.warm.push_back(r.entry);
  for (const auto& r : file.cold)
    if (r.epoch <= committed_epoch) layers.cold.push_back(r.entry);
  // An archive written before goals were bounded holds them whole.
  for (auto& c : layers.cold) bound_cold_goal(c.goal);
  return layers;
}

}  // namespace kavrin::context
