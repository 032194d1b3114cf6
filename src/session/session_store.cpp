#include "session/session_store.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "base/log.h"
#include "base/path_text.h"
#include "base/time_util.h"
#include "base/utf8.h"
#include "context/compaction.h"
#include "context/context_layers.h"
#include "context/message_content.h"
#include "llm/model_facts.h"
#include "platform/dir_entry.h"
#include "platform/fs.h"
#include "platform/heap_runway.h"
#include "platform/held_file.h"
#include "platform/regular_file.h"
#include "session/checkpoint.h"
#include "session/message_log.h"
#include "session/session_paths.h"

namespace kavrin::session {

namespace fs = std::filesystem;
using base::Error;
using base::Result;

namespace {

constexpr const char* kStoreTarget = "kavrin::agent::persist";
constexpr std::string_view kCorruptInfix = ".corrupt-";
// A session's files belong to this program: a link planted in their place (a cloned
// repository's .kavrin/sessions) is replaced, never written through to what it points at; and
// they hold file contents and command output, for this user's eyes only.
const platform::AtomicWriteOptions kOwnFile{.mode = 0600, .follow_link = false};

// The path itself names a regular file; a link to one does not count.
bool is_regular(const fs::path& p) {
  return platform::entry_kind(p) == platform::EntryKind::file;
}

// The names of the kept damaged copies of the log in the session directory.
std::vector<fs::path> corrupt_log_copies(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = base::path_text(it->path().filename());
    if (name.starts_with(std::string("messages.jsonl") + std::string(kCorruptInfix)))
      out.push_back(it->path());
  }
  return out;
}

// Output names a log refers to; lines that do not read are skipped.
Result<void> collect_refs(const fs::path& log, std::set<std::string>& refs) {
  return read_message_log(
      log,
      [&](size_t, JsonlRecord&& rec) {
        if (auto name = parse_external_output_ref(context::message_text(rec.message.content)))
          refs.emplace(*name);
      },
      [](size_t, const Error&) {});
}

size_t text_hash(std::string_view text) {
  return std::hash<std::string_view>{}(text);
}

// Deletes unreferenced ".txt" regular files of outputs/; a linked folder is never entered.
Result<size_t> prune_outputs(const fs::path& dir, const std::set<std::string>& refs) {
  fs::path outputs = dir / "outputs";
  if (platform::entry_kind(outputs) != platform::EntryKind::directory) return size_t{0};
  std::error_code ec;
  size_t removed = 0;
  fs::directory_iterator it(outputs, ec), end;
  if (ec) return Error(ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return Error(ec.message());
    std::error_code fec;
    if (!is_regular(it->path())) continue;
    std::string name = base::lossy_utf8(base::path_text(it->path().filename()));
    if (name.size() <= 3 || !name.ends_with(".txt") || refs.count(name)) continue;
    if (fs::remove(it->path(), fec)) {
      ++removed;
    } else if (fec) {
      KLOG_WARN(kStoreTarget, "failed to prune orphan output", {"e", fec.message()},
                {"file", name});
    }
  }
  if (ec) return Error(ec.message());
  return removed;
}

std::string compact_time() {
  std::string t = now_rfc3339();  // 2025-03-01T08:15:42Z -> 20250301T081542Z
  std::string out;
  for (char c : t)
    if (c != '-' && c != ':') out += c;
  return out;
}

// The manifest, refused when it does not read or names an invalid session id.
Result<Manifest> read_checked_manifest(const fs::path& manifest_path) {
  auto text = KV_TRY(read_session_file(manifest_path, kManifestMaxBytes));
  auto parsed = KV_TRY(parse_manifest(text));
  if (!valid_session_id(parsed.session_id))
    return Error("invalid session id `" + parsed.session_id + "`");
  return parsed;
}

}  // namespace

// Reads the log's messages; lines that do not read are skipped and noted. With
// `defer_outputs`, texts over the leave-out size stay in the log, read back later from `file`.
Result<SessionStore::LoadedLog> SessionStore::read_loaded_log(
    const fs::path& log_path, const std::optional<platform::FileIdentity>& identity,
    uint64_t msg_count, bool defer_outputs) {
  auto file = KV_TRY(platform::HeldFile::open(log_path, session_file_limits(kLogMaxBytes)));
  // The log's text is about to fill fresh memory: heap room for it at once, not a fault a page.
  std::optional<platform::HeapRunway> runway;
  if (identity && identity->size <= kLogMaxBytes) runway.emplace(identity->size);
  std::vector<llm::Message> messages;
  // The manifest's count spares the regrowth of a long conversation (a false count costs
  // only address space: reserved memory is not touched).
  messages.reserve(std::min<uint64_t>(msg_count, uint64_t{1} << 20));
  if (runway)
    platform::prefer_large_pages(messages.data(), messages.capacity() * sizeof(llm::Message));
  bool bad_lines = false;
  std::vector<DeferredTexts::Entry> left_out;
  KV_TRY_VOID(read_message_log(
      file, defer_outputs ? kLeaveOutTextBytes : SIZE_MAX,
      [&](const LogPlace& place, JsonlRecord&& rec) {
        if (rec.text_left_out)
          left_out.push_back({messages.size(), rec.message.role, place, *rec.text_left_out});
        messages.push_back(std::move(rec.message));
      },
      [&](size_t line, const Error& e) {
        bad_lines = true;
        KLOG_WARN(kStoreTarget, "skip bad jsonl line", {"line", line}, {"e", e.message()});
      }));
  return LoadedLog{std::move(messages), std::move(left_out), bad_lines, std::move(file)};
}

Result<platform::DirLock> lock_session_dir(const fs::path& session_dir,
                                           std::chrono::milliseconds lock_wait) {
  return platform::DirLock::acquire(session_dir, lock_wait);
}

SessionStore::SessionStore(fs::path session_dir, StoreOptions options)
    : dir_(std::move(session_dir)), options_(options) {}

bool SessionStore::output_matches(const std::string& name, std::string_view text, size_t hash) {
  fs::path path = dir_ / "outputs" / base::path_from_text(name);
  auto id = platform::file_identity(path);
  if (!id || id->size != text.size()) return false;
  auto it = outputs_.find(name);
  if (it != outputs_.end() && it->second.identity == *id)
    return it->second.size == text.size() && it->second.hash == hash;
  // Not written by this store, or changed since: compare the bytes once.
  auto content = read_session_file(path, kOutputMaxBytes);
  if (!content.ok() || *content != text) return false;
  remember_output(name, text.size(), hash);
  return true;
}

void SessionStore::remember_output(const std::string& name, uint64_t size, size_t hash) {
  auto id = platform::file_identity(dir_ / "outputs" / base::path_from_text(name));
  if (!id) {
    outputs_.erase(name);
    return;
  }
  outputs_[name] = OutputFingerprint{*id, size, hash};
}

void SessionStore::refresh_disk_refs() {
  auto id = platform::file_identity(dir_ / "messages.jsonl");
  if (id && disk_log_ && *id == *disk_log_) return;
  disk_refs_.clear();
  if (id) (void)collect_refs(dir_ / "messages.jsonl", disk_refs_);
  for (const auto& copy : corrupt_log_copies(dir_)) (void)collect_refs(copy, disk_refs_);
  disk_log_ = id;
}

Result<void> SessionStore::keep_damaged_files() {
  if (damaged_.empty()) return base::ok();
  std::string stamp = compact_time();
  for (const auto& name : damaged_) {
    fs::path src = dir_ / base::path_from_text(name);
    if (!is_regular(src)) continue;
    auto bytes = platform::read_regular_file(src, {.follow_link = false});
    if (!bytes.ok())
      return Error("cannot keep the damaged " + base::path_text(src) + ": " +
                   bytes.error().message());
    fs::path dst = dir_ / base::path_from_text(name + std::string(kCorruptInfix) + stamp);
    for (int n = 2; platform::entry_kind(dst) != platform::EntryKind::missing; ++n)
      dst = dir_ / base::path_from_text(name + std::string(kCorruptInfix) + stamp + "-" +
                                        std::to_string(n));
    auto written = platform::write_file_atomic(dst, *bytes, kOwnFile);
    if (!written.ok())
      return Error("cannot keep the damaged " + base::path_text(src) + ": " +
                   written.error().message());
    KLOG_WARN(kStoreTarget, "damaged session file kept", {"path", base::path_text(dst)});
  }
  damaged_.clear();
  disk_log_.reset();  // the copies' references count from now on
  return base::ok();
}

void SessionStore::sweep_stale_temp_files() {
  if (swept_) return;
  swept_ = true;
  // Outputs are pruned, never written again: their writers' leftovers go here, by the writer's
  // own rule. A linked folder is never entered.
  for (const fs::path& d : {dir_, dir_ / "outputs", dir_ / "checkpoints"}) {
    if (platform::entry_kind(d) == platform::EntryKind::directory)
      platform::remove_stale_temp_files(d);
  }
}

void SessionStore::adopt_disk_log() {
  held_log_ = platform::file_identity(dir_ / "messages.jsonl");
}

std::unordered_map<size_t, std::string_view> SessionStore::texts_read_back(
    const context::ConversationContext& ctx) {
  if (!deferred_texts_ || !deferred_texts_->texts_pending()) return {};
  auto texts = deferred_texts_->read_back_texts(ctx.messages);
  if (texts.ok()) return std::move(*texts);
  texts_lost_ = true;
  KLOG_ERROR(kStoreTarget, "long texts not read back from the log; saving to a new session",
             {"e", texts.error().message()}, {"path", base::path_text(dir_)});
  return {};
}

std::optional<SaveStatus> SessionStore::check_disk(Manifest& manifest) {
  SaveStatus status = SaveStatus::Saved;
  if (held_log_) {
    if (!is_regular(dir_ / "manifest.json")) {
      status = SaveStatus::Recreated;
    } else if (platform::file_identity(dir_ / "messages.jsonl") != *held_log_) {
      return std::nullopt;
    }
  }
  // A rename done meanwhile is kept.
  if (auto on_disk = read_manifest(dir_); on_disk.ok()) manifest.title = on_disk->title;
  return status;
}

void SessionStore::write_layers(const context::ConversationContext& ctx) {
  // layers.json is supplementary: a failure is logged and the save goes on.
  std::string layers = context::write_layers_file(context::layers_file_from(ctx.layers, ctx.epoch));
  fs::path layers_path = dir_ / "layers.json";
  if (layers == layers_written_ && layers_identity_ &&
      platform::file_identity(layers_path) == layers_identity_)
    return;
  auto w = platform::write_file_atomic(layers_path, layers, kOwnFile);
  if (!w.ok()) {
    KLOG_WARN(kStoreTarget, "layers.json write failed; messages still authoritative",
              {"e", w.error().message()});
    layers_identity_.reset();
    return;
  }
  layers_written_ = std::move(layers);
  layers_identity_ = platform::file_identity(layers_path);
}

Result<std::string> SessionStore::place_output(const llm::Message& m, std::string_view text,
                                               OutputNames& names) {
  std::string stem =
      sanitize_file_stem(m.tool_call_id && !m.tool_call_id->empty() ? *m.tool_call_id : "tool");
  if (stem.size() > kStemBytes) stem.resize(kStemBytes);
  size_t hash = text_hash(text);
  std::string name;
  bool same = false;
  // The name that already holds these bytes keeps them: names stay from save to save.
  if (auto known = names.by_hash.find(hash); known != names.by_hash.end()) {
    for (const std::string& candidate : known->second) {
      bool own_stem = candidate.starts_with(stem) && candidate.size() > stem.size() &&
                      (candidate[stem.size()] == '.' || candidate[stem.size()] == '-');
      if (own_stem && !names.used.count(candidate) && output_matches(candidate, text, hash)) {
        name = candidate;
        same = true;
        break;
      }
    }
  }
  for (int n = 1; !same; ++n) {
    name = n == 1 ? stem + ".txt" : stem + "-" + std::to_string(n) + ".txt";
    if (names.used.count(name)) continue;
    same = output_matches(name, text, hash);
    // A name the saved log refers to keeps its content until the new log replaces it.
    if (disk_refs_.count(name) && !same) continue;
    break;
  }
  names.used.insert(name);
  names.refs.insert(name);
  if (!same) {
    if (!names.folder_ready) {
      KV_TRY_VOID(ensure_session_folder(dir_ / "outputs"));
      names.folder_ready = true;
    }
    KV_TRY_VOID(
        platform::write_file_atomic(dir_ / "outputs" / base::path_from_text(name), text, kOwnFile));
    remember_output(name, text.size(), hash);
  }
  return name;
}

Result<SessionStore::SaveLog> SessionStore::write_outputs_and_build_log(
    const context::ConversationContext& ctx,
    const std::unordered_map<size_t, std::string_view>& read_back) {
  OutputNames names;
  // Names that stubs already in the conversation hold are never given to another result.
  for (const auto& m : ctx.messages) {
    if (m.role != llm::Role::Tool) continue;
    if (auto name = parse_external_output_ref(context::message_text(m.content)))
      names.used.emplace(*name);
  }
  names.refs = names.used;
  for (const auto& [known_name, print] : outputs_) names.by_hash[print.hash].push_back(known_name);

  SaveLog out;
  std::string ts = now_rfc3339();
  for (size_t index = 0; index < ctx.messages.size(); ++index) {
    const llm::Message& m = ctx.messages[index];
    auto back = read_back.find(index);
    std::string_view text =
        back != read_back.end() ? back->second : context::message_text(m.content);
    if (back != read_back.end()) out.read_back_tokens += llm::estimate_text_tokens(text);
    bool move_out = m.role == llm::Role::Tool && text.size() > kMoveOutBytes &&
                    !parse_external_output_ref(text);
    if (move_out) {
      std::string name = KV_TRY(place_output(m, text, names));
      llm::Message stub{m.role, external_output_stub(name, text), m.tool_calls, m.tool_call_id};
      append_jsonl_record(out.text, stub, ts);
    } else if (m.content.parts_ptr()) {
      llm::Message copy = m;
      context::retain_text_parts(copy.content);
      append_jsonl_record(out.text, copy, ts);
    } else if (back != read_back.end()) {
      llm::Message whole{m.role, llm::Content(std::string(text)), m.tool_calls, m.tool_call_id};
      append_jsonl_record(out.text, whole, ts);
    } else {
      append_jsonl_record(out.text, m, ts);
    }
  }
  out.refs = std::move(names.refs);
  return out;
}

// The manifest's epoch says which of the layers' entries count, so the three files are written
// in an order where a kill at any point leaves them loading together. A session already on disk
// gets its manifest first, then the layers, then the log: the layers are never older than the
// log beside them, nor hidden by an older epoch (a compaction's archive and the messages it
// condensed may then both be there for one load, never neither). A new session gets its
// manifest last, so no manifest ever names a log that was not written.
Result<void> SessionStore::write_session_files(const context::ConversationContext& ctx,
                                               Manifest& manifest, const std::string& log) {
  auto stop = [&](std::string_view name) -> Result<void> {
    if (options_.stop_before && options_.stop_before(name))
      return Error("stopped before " + std::string(name));
    return base::ok();
  };
  bool on_disk = is_regular(dir_ / "manifest.json");
  if (on_disk) {
    KV_TRY_VOID(stop("manifest.json"));
    KV_TRY_VOID(write_manifest(dir_, manifest));
  }
  KV_TRY_VOID(stop("layers.json"));
  write_layers(ctx);
  KV_TRY_VOID(stop("messages.jsonl"));
  KV_TRY_VOID(platform::write_file_atomic(dir_ / "messages.jsonl", log, kOwnFile));
  // The log is this store's own from here, even if the manifest below fails.
  held_log_ = platform::file_identity(dir_ / "messages.jsonl");
  if (!on_disk) {
    KV_TRY_VOID(stop("manifest.json"));
    KV_TRY_VOID(write_manifest(dir_, manifest));
  }
  return base::ok();
}

void SessionStore::prune_after_save(std::set<std::string> refs) {
  // What the new log and the kept damaged copies name stays; everything else goes.
  for (const auto& copy : corrupt_log_copies(dir_)) (void)collect_refs(copy, refs);
  auto pruned = prune_outputs(dir_, refs);
  if (!pruned.ok())
    KLOG_WARN(kStoreTarget, "orphan outputs prune after save failed",
              {"e", pruned.error().message()});
  for (auto it = outputs_.begin(); it != outputs_.end();)
    it = refs.count(it->first) ? std::next(it) : outputs_.erase(it);
  disk_refs_ = std::move(refs);
  disk_log_ = platform::file_identity(dir_ / "messages.jsonl");
  held_log_ = disk_log_;
}

Result<SaveStatus> SessionStore::save(const context::ConversationContext& ctx, Manifest& manifest) {
  // Texts the load left in the log that this conversation still lacks are written from what
  // was read back: the log is never replaced by a conversation without them.
  auto read_back = texts_read_back(ctx);
  if (texts_lost_) return SaveStatus::TextsLost;
  KV_TRY_VOID(ensure_session_folder(dir_));
  auto lock = KV_TRY(lock_session_dir(dir_, options_.lock_wait));
  std::optional<SaveStatus> status = check_disk(manifest);
  if (!status) return SaveStatus::ChangedElsewhere;
  sweep_stale_temp_files();
  KV_TRY_VOID(keep_damaged_files());
  refresh_disk_refs();
  SaveLog log = KV_TRY(write_outputs_and_build_log(ctx, read_back));
  manifest.msg_count = ctx.messages.size();
  manifest.estimated_tokens = llm::estimate_messages_tokens(ctx.messages) + log.read_back_tokens;
  manifest.committed_epoch = ctx.epoch;
  manifest.updated_at = now_rfc3339();
  manifest.log_bytes = log.text.size();
  KV_TRY_VOID(write_session_files(ctx, manifest, log.text));
  prune_after_save(std::move(log.refs));
  return *status;
}

Result<std::optional<LoadedSession>> SessionStore::fall_back() {
  // Whatever the fallback replaces is kept first.
  for (const char* name : {"manifest.json", "messages.jsonl", "layers.json"})
    if (is_regular(dir_ / base::path_from_text(name))) damaged_.emplace_back(name);
  auto restored = KV_TRY(restore_from_checkpoint(dir_));
  if (restored) held_log_ = log_at_load_;
  return restored;
}

Result<std::optional<LoadedSession>> SessionStore::load() {
  return load_session_files(false);
}

Result<std::optional<LoadedSession>> SessionStore::load_deferring_outputs() {
  return load_session_files(true);
}

Result<std::optional<LoadedSession>> SessionStore::load_session_files(bool defer_outputs) {
  damaged_.clear();
  deferred_.clear();
  deferred_texts_.reset();
  texts_lost_ = false;
  lost_texts_ = 0;
  if (!KV_TRY(session_folder_exists(dir_))) return std::optional<LoadedSession>();
  fs::path manifest_path = dir_ / "manifest.json";
  fs::path log_path = dir_ / "messages.jsonl";
  // Taken before reading: a save by someone else while this load reads shows at the next save.
  log_at_load_ = platform::file_identity(log_path);
  if (!is_regular(manifest_path)) return std::optional<LoadedSession>();
  if (!is_regular(log_path)) {
    KLOG_WARN(kStoreTarget, "messages.jsonl missing; checkpoint fallback",
              {"path", base::path_text(dir_)});
    return fall_back();
  }
  auto manifest = read_checked_manifest(manifest_path);
  if (!manifest.ok()) {
    KLOG_WARN(kStoreTarget, "corrupt manifest; trying checkpoint fallback",
              {"e", manifest.error().message()}, {"path", base::path_text(manifest_path)});
    return fall_back();
  }
  auto log = read_loaded_log(log_path, log_at_load_, manifest->msg_count, defer_outputs);
  if (!log.ok()) {
    KLOG_WARN(kStoreTarget, "corrupt messages.jsonl; checkpoint fallback",
              {"e", log.error().message()}, {"path", base::path_text(log_path)});
    return fall_back();
  }
  if (log->messages.empty()) {
    KLOG_WARN(kStoreTarget, "messages.jsonl empty or unreadable; checkpoint fallback",
              {"path", base::path_text(log_path)});
    return fall_back();
  }
  if (log->bad_lines) damaged_.emplace_back("messages.jsonl");

  LoadedSession out;
  out.context = context::new_conversation_context("");
  out.context.messages = std::move(log->messages);
  out.context.layers = load_layers(manifest->committed_epoch);
  out.context.epoch = manifest->committed_epoch;
  take_outputs(out.context.messages, defer_outputs);
  defer_long_texts(out.context.messages, std::move(*log));
  for (const auto& copy : corrupt_log_copies(dir_)) (void)collect_refs(copy, disk_refs_);
  disk_log_ = platform::file_identity(log_path);
  held_log_ = log_at_load_;
  context::repair_tool_call_blocks(out.context.messages);
  out.manifest = std::move(*manifest);
  return std::optional<LoadedSession>(std::move(out));
}

context::ContextLayers SessionStore::load_layers(uint32_t committed_epoch) {
  fs::path layers_path = dir_ / "layers.json";
  std::error_code ec;
  if (!fs::exists(layers_path, ec)) return {};
  auto text = read_session_file(layers_path, kLayersMaxBytes);
  if (!text.ok()) {
    KLOG_WARN(kStoreTarget, "layers.json unreadable", {"e", text.error().message()},
              {"path", base::path_text(layers_path)});
    return {};
  }
  auto file = context::read_layers_file(*text);
  if (!file.ok()) {
    KLOG_WARN(kStoreTarget, "layers.json corrupt", {"e", file.error().message()},
              {"path", base::path_text(layers_path)});
    damaged_.emplace_back("layers.json");
    return {};
  }
  return context::layers_from_file(*file, committed_epoch);
}

void SessionStore::take_outputs(std::vector<llm::Message>& messages, bool defer_outputs) {
  disk_refs_.clear();
  // Outputs are read only from the session's own folder, never through a link.
  auto outputs_usable = session_folder_exists(dir_ / "outputs");
  if (!outputs_usable.ok())
    KLOG_WARN(kStoreTarget, "outputs folder not used; keeping stubs",
              {"e", outputs_usable.error().message()});
  for (auto& m : messages) {
    if (m.role != llm::Role::Tool) continue;
    auto name = parse_external_output_ref(context::message_text(m.content));
    if (!name) continue;
    std::string file(*name);
    disk_refs_.insert(file);
    fs::path path = dir_ / "outputs" / base::path_from_text(file);
    if (defer_outputs) {
      // Read when the conversation is used; the size alone stands for it until then.
      auto id = outputs_usable.ok() ? platform::file_identity(path) : std::nullopt;
      if (id && id->size > 0) deferred_.insert_or_assign(file, id->size);
      continue;
    }
    auto full = outputs_usable.ok() ? read_session_file(path, kOutputMaxBytes)
                                    : Result<std::string>(outputs_usable.error());
    if (!full.ok()) {
      KLOG_WARN(kStoreTarget, "missing external tool output; keeping stub",
                {"path", base::path_text(path)}, {"e", full.error().message()});
      continue;
    }
    if (full->empty()) continue;
    remember_output(file, full->size(), text_hash(*full));
    m.content = llm::Content(std::move(*full));
  }
}

void SessionStore::defer_long_texts(std::vector<llm::Message>& messages, LoadedLog&& log) {
  if (log.left_out.empty() && deferred_.empty()) return;
  std::vector<DeferredTexts::OutputFile> files;
  for (const auto& [name, size] : deferred_)
    files.push_back({name, dir_ / "outputs" / base::path_from_text(name)});
  std::optional<platform::HeldFile> held;
  if (!log.left_out.empty()) held = std::move(log.file);
  deferred_texts_ =
      std::make_unique<DeferredTexts>(std::move(held), std::move(log.left_out), std::move(files));
  // A history the repair would change is made whole first: the places count on the order.
  if (!context::tool_call_blocks_intact(messages)) restore_deferred_texts(messages);
}

void SessionStore::restore_deferred_texts(std::vector<llm::Message>& messages) {
  if (!deferred_texts_ || !deferred_texts_->texts_pending()) return;
  auto lost = deferred_texts_->restore(messages);
  if (lost.texts == 0) return;
  texts_lost_ = true;
  lost_texts_ += lost.texts;
  KLOG_ERROR(kStoreTarget, "long texts not read back from the log; saving to a new session",
             {"texts", lost.texts}, {"e", lost.first ? lost.first->message() : std::string()},
             {"path", base::path_text(dir_)});
}

void SessionStore::read_deferred_outputs(context::ConversationContext& ctx) {
  restore_deferred_texts(ctx.messages);
  if (deferred_.empty()) {
    deferred_texts_.reset();
    return;
  }
  for (auto& m : ctx.messages) {
    if (m.role != llm::Role::Tool) continue;
    auto name = parse_external_output_ref(context::message_text(m.content));
    if (!name) continue;
    auto it = deferred_.find(std::string(*name));
    if (it == deferred_.end()) continue;
    fs::path path = dir_ / "outputs" / base::path_from_text(it->first);
    // Read meanwhile on the reading task; a second stub of the same output reads it here.
    auto taken = deferred_texts_ ? deferred_texts_->take_output(it->first) : std::nullopt;
    auto full = taken ? std::move(*taken) : read_session_file(path, kOutputMaxBytes);
    if (!full.ok()) {
      KLOG_WARN(kStoreTarget, "missing external tool output; keeping stub",
                {"path", base::path_text(path)}, {"e", full.error().message()});
      continue;
    }
    if (full->empty()) continue;
    remember_output(it->first, full->size(), text_hash(*full));
    m.content = llm::Content(std::move(*full));
  }
  deferred_.clear();
  deferred_texts_.reset();
}

uint64_t SessionStore::deferred_output_tokens() const {
  uint64_t total = 0;
  for (const auto& [name, size] : deferred_) total += size / 4;
  if (deferred_texts_) total += deferred_texts_->text_bytes() / 4;
  return total;
}

Result<std::optional<LoadedSession>> load_session(const fs::path& session_dir) {
  SessionStore store(session_dir);
  return store.load();
}

Result<SaveStatus> save_session(const fs::path& session_dir,
                                const context::ConversationContext& ctx, Manifest& manifest) {
  SessionStore store(session_dir);
  return store.save(ctx, manifest);
}

Result<size_t> prune_orphan_outputs(const fs::path& session_dir) {
  if (platform::entry_kind(session_dir / "outputs") != platform::EntryKind::directory)
    return size_t{0};
  std::set<std::string> refs;
  fs::path log = session_dir / "messages.jsonl";
  if (is_regular(log)) KV_TRY_VOID(collect_refs(log, refs));
  for (const auto& copy : corrupt_log_copies(session_dir)) (void)collect_refs(copy, refs);
  return prune_outputs(session_dir, refs);
}

Result<void> remove_session_dir(const fs::path& session_dir, std::chrono::milliseconds lock_wait) {
  if (platform::entry_kind(session_dir) == platform::EntryKind::directory) {
    // Held until the tree is gone, so no save lands half inside it.
    auto lock = KV_TRY(lock_session_dir(session_dir, lock_wait));
    return std::move(lock).remove_dir_and_unlock(session_dir);
  }
  // A link or a file: only the entry itself goes.
  platform::TreeRemoval removal = platform::remove_tree(session_dir);
  if (!removal.ok()) return Error(removal.error.message());
  return base::ok();
}

}  // namespace kavrin::session
