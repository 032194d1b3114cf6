// Saving and loading one session directory: manifest.json, the message log, layers.json and
// the outputs/ folder of large tool results, with the checkpoint fallback for a damaged log.
//
// Every file is replaced atomically (temporary sibling, fsync, rename, directory fsync) and a
// save runs under an exclusive lock on the directory, so a crash or a second terminal on the
// same session never leaves a mix of two saves. Damaged files met by a load are copied to
// "<name>.corrupt-<time>" before the next save replaces them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "context/conversation_context.h"
#include "platform/dir_lock.h"
#include "platform/file_append.h"
#include "session/deferred_texts.h"
#include "session/loaded_session.h"

namespace kavrin::session {

inline constexpr std::chrono::milliseconds kSessionLockWait{10000};

struct StoreOptions {
  std::chrono::milliseconds lock_wait = kSessionLockWait;
  // For tests: a save stops with an error just before it writes a file of the session folder
  // ("manifest.json", "layers.json", "messages.jsonl") for which this says true, as a kill
  // there would leave it.
  std::function<bool(std::string_view)> stop_before;
};

// What a save found on disk.
enum class SaveStatus {
  Saved,
  // The session the store held was deleted meanwhile; it was saved again.
  Recreated,
  // Someone else saved the session since this store loaded or saved it: nothing was written,
  // so neither side's turns are lost; the caller keeps the conversation elsewhere.
  ChangedElsewhere,
  // Long texts the last load left in the log did not come back (another program cut or
  // rewrote the log meanwhile): nothing was written, so the log that may still hold them stays;
  // the caller keeps the conversation elsewhere.
  TextsLost,
};

// The store of one session directory, kept by the front end for the life of the session: it
// remembers which output files it wrote (so unchanged ones are not written again) and what a
// load found damaged.
class SessionStore {
 public:
  explicit SessionStore(std::filesystem::path session_dir, StoreOptions options = {});
  const std::filesystem::path& dir() const { return dir_; }

  // Nothing when the directory holds no manifest.json (no such session), or when the log or
  // manifest is damaged (unreadable, too large, not a regular file) and no checkpoint can
  // stand in for it. An error when the directory is a link or another user's, or the
  // checkpoints cannot be listed. Outputs are read from the session's own outputs folder only.
  base::Result<std::optional<LoadedSession>> load();
  // The same, leaving each moved-out tool result as its stub and each long text in the log
  // (an empty text stands for it) until read_deferred_outputs: a long session shows its first
  // prompt after one pass over the log. The long texts are read back meanwhile.
  base::Result<std::optional<LoadedSession>> load_deferring_outputs();
  // Puts the long texts the last load left in the log back into their messages, then the
  // whole text of each output it deferred in place of its stub, in the messages that still
  // hold that stub (a missing or unreadable file keeps the stub). Should a long text not come
  // back, its message holds kLostTextNote (never an empty text) and saves go to a new session
  // from then on (TextsLost), so the log that may still hold it is never replaced.
  void read_deferred_outputs(context::ConversationContext& context);
  // How many long texts of the last load did not come back.
  size_t lost_texts() const { return lost_texts_; }
  // An estimate of the tokens the deferred texts and outputs add, from their sizes.
  uint64_t deferred_output_tokens() const;
  // Whether the long texts of the last load are still being read back.
  bool reading_back() const { return deferred_texts_ && deferred_texts_->reading(); }

  // Writes the changed output files, then the manifest (whose counters, epoch and updated_at are
  // set here; its title is the one on disk, which a rename may have changed), layers.json and
  // the log (a new session's manifest last), then removes outputs nothing refers to. The
  // folders are made 0700 and the files 0600. Long texts the last load left in the log that
  // the conversation still lacks are waited for and written from what was read back. Writes
  // nothing when the log changed on disk since this store last loaded or saved it
  // (ChangedElsewhere), or when such a text did not come back (TextsLost).
  // Fails when the session or outputs folder is a link or another user's, the lock is not had
  // within the wait, or an output, the log or the manifest cannot be written; what was saved
  // before stays loadable.
  base::Result<SaveStatus> save(const context::ConversationContext& context, Manifest& manifest);
  // The log on disk as it is now is this store's own (its owner appended to it).
  void adopt_disk_log();

 private:
  struct OutputFingerprint {
    platform::FileIdentity identity;
    uint64_t size = 0;
    size_t hash = 0;
  };
  // The steps of a save.
  struct OutputNames {
    std::set<std::string> used;  // names given in this save, or held by stubs
    std::set<std::string> refs;  // names the new log refers to
    std::unordered_map<size_t, std::vector<std::string>> by_hash;
    bool folder_ready = false;
  };
  struct SaveLog {
    std::string text;
    std::set<std::string> refs;
    uint64_t read_back_tokens = 0;
  };
  std::unordered_map<size_t, std::string_view> texts_read_back(
      const context::ConversationContext& ctx);
  // Saved or Recreated; nothing when someone else saved the session since.
  std::optional<SaveStatus> check_disk(Manifest& manifest);
  void write_layers(const context::ConversationContext& ctx);
  // Writes a moved-out result's file unless a name already holds its bytes; gives its name.
  base::Result<std::string> place_output(const llm::Message& m, std::string_view text,
                                         OutputNames& names);
  base::Result<SaveLog> write_outputs_and_build_log(
      const context::ConversationContext& ctx,
      const std::unordered_map<size_t, std::string_view>& read_back);
  base::Result<void> write_session_files(const context::ConversationContext& ctx,
                                         Manifest& manifest, const std::string& log);
  void prune_after_save(std::set<std::string> refs);
  bool output_matches(const std::string& name, std::string_view text, size_t hash);
  void remember_output(const std::string& name, uint64_t size, size_t hash);
  base::Result<void> keep_damaged_files();
  void sweep_stale_temp_files();
  void refresh_disk_refs();
  base::Result<std::optional<LoadedSession>> fall_back();
  // What one pass over the message log gave; `file` stays open for the texts left in it.
  struct LoadedLog {
    std::vector<llm::Message> messages;
    std::vector<DeferredTexts::Entry> left_out;
    bool bad_lines = false;
    platform::HeldFile file;
  };
  base::Result<std::optional<LoadedSession>> load_session_files(bool defer_outputs);
  static base::Result<LoadedLog> read_loaded_log(
      const std::filesystem::path& log_path, const std::optional<platform::FileIdentity>& identity,
      uint64_t msg_count, bool defer_outputs);
  context::ContextLayers load_layers(uint32_t committed_epoch);
  // Puts each output's whole text in place of its stub, or with `defer_outputs` notes its size
  // to be read later; notes every name the log refers to.
  void take_outputs(std::vector<llm::Message>& messages, bool defer_outputs);
  // Sets up the reading back of the texts left in the log and the deferred outputs.
  void defer_long_texts(std::vector<llm::Message>& messages, LoadedLog&& log);
  void restore_deferred_texts(std::vector<llm::Message>& messages);

  std::filesystem::path dir_;
  StoreOptions options_;
  std::map<std::string, OutputFingerprint> outputs_;
  // Names the log on disk (and any kept damaged copy) refers to, and the log they came from.
  std::set<std::string> disk_refs_;
  std::optional<platform::FileIdentity> disk_log_;
  std::vector<std::string> damaged_;          // file names to keep before the next save
  std::map<std::string, uint64_t> deferred_;  // output name -> its size on disk
  std::unique_ptr<DeferredTexts> deferred_texts_;
  // Set when a long text the load left in the log did not come back.
  bool texts_lost_ = false;
  size_t lost_texts_ = 0;
  std::string layers_written_;
  std::optional<platform::FileIdentity> layers_identity_;
  bool swept_ = false;
  // The log as this store last loaded or saved it, once it has done either.
  std::optional<std::optional<platform::FileIdentity>> held_log_;
  std::optional<platform::FileIdentity> log_at_load_;
};

// One-off forms for callers that keep no store.
base::Result<std::optional<LoadedSession>> load_session(const std::filesystem::path& session_dir);
base::Result<SaveStatus> save_session(const std::filesystem::path& session_dir,
                                      const context::ConversationContext& context,
                                      Manifest& manifest);

// Deletes the ".txt" files in outputs/ that neither the log nor a kept damaged copy of it
// refers to; gives how many. A linked outputs folder is left alone.
base::Result<size_t> prune_orphan_outputs(const std::filesystem::path& session_dir);

// Removes a session directory (never following a link) under its lock.
base::Result<void> remove_session_dir(const std::filesystem::path& session_dir,
                                      std::chrono::milliseconds lock_wait = kSessionLockWait);
// The exclusive lock that save, rename and delete of a session take on its directory.
base::Result<platform::DirLock> lock_session_dir(
    const std::filesystem::path& session_dir,
    std::chrono::milliseconds lock_wait = kSessionLockWait);

}  // namespace kavrin::session
