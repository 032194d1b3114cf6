// Read-only views over the saved sessions of a work dir: the list with its titles, the
// full-text search over every message log, and the Markdown export of a conversation.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "llm/message.h"
#include "platform/file_append.h"
#include "session/manifest.h"

namespace kavrin::session {

struct SessionSummary {
  std::string session_id;  // the manifest's id
  std::string updated_at;
  // The manifest's title, else from the first user message, else empty; this and updated_at
  // come without control characters, tabs and line breaks included.
  std::string title;
  // The messages the log holds: the manifest's count unless its log is not the one written with
  // it (a save failed after the manifest), then the log's records that read.
  uint64_t msg_count = 0;
  bool operator==(const SessionSummary&) const = default;
};

struct SessionSearchHit {
  std::string session_id;  // the directory's name
  std::string title;
  std::string snippet;       // title and snippet come without control characters
  size_t message_index = 0;  // the second line of the log is 0
  llm::Role role = llm::Role::User;
  bool operator==(const SessionSearchHit&) const = default;
};

// Whether the message counts of a listing are shown, and so must be those of the logs.
enum class MessageCounts {
  // A manifest that does not say it describes its log (written by a build that did not record
  // the log's size, or by a save that failed before its log) has its log counted; the count
  // and the log's size are then written back (record_log_count), so the next listing reads
  // the manifest alone.
  Checked,
  // The manifests' own counts, unchecked: no log is opened for a count nobody sees.
  Unchecked,
};

// Every manifest that reads, in the order the sessions root lists its entries, with its
// msg_count as `counts` says; never fails.
std::vector<Manifest> read_all_manifests(const std::filesystem::path& work_dir,
                                         MessageCounts counts);

// Most recently updated first (stable for equal times). Sessions whose manifest does not read
// or whose id breaks the id rule are left out.
std::vector<SessionSummary> list_sessions(const std::filesystem::path& work_dir,
                                          MessageCounts counts);

// The ids of list_sessions, in its order, from the manifests alone: no log is opened.
std::vector<std::string> session_ids_newest_first(const std::filesystem::path& work_dir);

// Writes `count` and the size of the log `counted` describes into the manifest of
// `session_dir`, when the manifest is still `as_read` and the log is still that very file
// (same size, time and file), under the session's lock, not waited for: a session that is
// being saved keeps its manifest, and is counted again next time. Whether it wrote.
bool record_log_count(const std::filesystem::path& session_dir, const Manifest& as_read,
                      const platform::FileIdentity& counted, uint64_t count);

// The title a session is listed under: the manifest's, else one from the first user message of
// its log, else empty; without control characters, tabs and line breaks included.
std::string session_title(const std::filesystem::path& session_dir, const Manifest& manifest);

// "{id}\t{updated_at}\t{count} 条\t{title}": one session in the lists of `kavrin sessions`
// and /sessions.
std::string session_row(const SessionSummary& summary);

// The first line of the text, trimmed, as a title of at most 60 characters ("!cmd" for a
// shell line, "@path" for a file reference, "<空消息>" when blank).
std::string session_title_from_message(std::string_view text);

// Every message (the system message aside) whose text holds `query` byte for byte, with 60
// bytes around the first match; sessions in list order, messages in log order.
std::vector<SessionSearchHit> search_sessions(const std::filesystem::path& work_dir,
                                              std::string_view query);

// The conversation as Markdown: "# Kavrin 会话导出", then per message its number and role,
// its tool calls and its text; C0 controls other than tab and line feed left out.
std::string session_markdown(const std::vector<llm::Message>& messages);

enum class ExportWrite {
  FollowPath,    // a path the user typed: a link there is followed, a file there replaced
  CreateNew,     // only where nothing of that name stands (a link included); false otherwise
  ReplaceEntry,  // over what stands there, a link replaced rather than written through
};
// Writes the Markdown of the conversation, mode 0600 (it holds what the private session files
// hold); false only when CreateNew found the name taken.
base::Result<bool> export_session_markdown(const std::vector<llm::Message>& messages,
                                           const std::filesystem::path& path, ExportWrite how);

}  // namespace kavrin::session
