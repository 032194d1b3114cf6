/*
 * Lists, titles, counts, searches and exports the sessions found under a work directory. A listing
 * reads each session folder's manifest and drops those that fail to read or carry an invalid id.
 * It sorts the rest by updated_at, newest first, then adds a title and a message count to each.
 * When asked, a count is checked against the log and written back to the manifest under the
 * session lock. Search walks each log for a substring and orders hits by the session's place in
 * that list. Text bound for a terminal or an export passes through control-character stripping
 * first.
 */
#include "session/session_list.h"

#include <algorithm>
#include <map>

#include "base/path_text.h"
#include "base/terminal_text.h"
#include "base/utf8.h"
#include "context/message_content.h"
#include "platform/file_append.h"
#include "platform/fs.h"
#include "platform/staged_file.h"
#include "session/message_log.h"
#include "session/session_paths.h"
#include "session/session_store.h"

namespace kavrin::session {

namespace fs = std::filesystem;

namespace {

constexpr size_t kTitleChars = 60;
constexpr size_t kSnippetBytes = 60;

std::vector<fs::path> session_entries(const fs::path& work_dir) {
  return session_folders(work_dir).dirs;
}

// Calls `f` with each message of the log after `skip` lines until it returns false; lines
// that do not read still count.
template <class F>
void walk_log(const fs::path& log, size_t skip, F&& f) {
  (void)for_each_log_line(log, [&](size_t number, std::optional<std::string_view> line) {
    if (number <= skip) return true;
    // An overlong line is given an error result, so it takes the same nullptr path as a line that
    // fails to parse.
    auto m = line ? llm::deserialize_message(*line) : base::Result<llm::Message>(base::Error(""));
    return f(number - 1 - skip, m.ok() ? &*m : nullptr);
  });
}

std::string derived_title(const fs::path& dir) {
  std::string title;
  walk_log(dir / "messages.jsonl", 0, [&](size_t, const llm::Message* m) {
    // The first readable User message gives the title, and returning false stops the walk there. A
    // log without one leaves the title empty.
    if (!m || m->role != llm::Role::User) return true;
    title = session_title_from_message(context::message_text(m->content));
    return false;
  });
  return title;
}

// How many messages the session's log holds: the manifest's count when the log is the one
// the manifest was written with (or the count is not shown), else the records of the log that
// read, written back for the next listing.
uint64_t logged_message_count(const fs::path& dir, const Manifest& manifest, MessageCounts counts) {
  // Unchecked takes the manifest's count without touching the log.
  if (counts == MessageCounts::Unchecked) return manifest.msg_count;
  const fs::path log = dir / "messages.jsonl";
  auto on_disk = platform::file_identity(log);
  // A missing log, or an unset log_bytes, always falls through to counting. A missing log then
  // counts 0 and is never written back.
  if (manifest.log_bytes && on_disk && on_disk->size == *manifest.log_bytes)
    return manifest.msg_count;
  // Long texts are checked, not kept: only the count is wanted.
  constexpr size_t kKeptTextBytes = 1024;
  uint64_t count = 0;
  auto read = for_each_log_line(log, [&](size_t, std::optional<std::string_view> line) {
    // Overlong lines, blank lines and records that fail to parse are not counted.
    if (!line) return true;
    auto record = parse_log_line(*line, kKeptTextBytes);
    if (record.ok() && *record) ++count;
    return true;
  });
  // The identity was taken before counting, so record_log_count can refuse if the log changed in
  // between. Its result is ignored; the next listing simply counts again.
  if (read.ok() && on_disk) (void)record_log_count(dir, manifest, *on_disk, count);
  return count;
}

struct ListedSession {
  fs::path dir;
  Manifest manifest;
  std::string updated_at;  // as shown
};

// The sessions of list_sessions in its order, from their manifests.
std::vector<ListedSession> listed_sessions(const fs::path& work_dir) {
  std::vector<ListedSession> out;
  for (const auto& entry : session_entries(work_dir)) {
    auto m = read_manifest(entry);
    // Such sessions are left out of the listing altogether, not shown as damaged.
    if (!m.ok() || !valid_session_id(m->session_id)) continue;
    // Every front end prints these in a row: no control character of a session file (line
    // breaks and tabs included) reaches a terminal.
    std::string shown = base::strip_terminal_controls_one_line(m->updated_at);
    out.push_back({entry, std::move(*m), std::move(shown)});
  }
  // Compares the updated_at strings byte by byte, greatest first. Equal strings keep the order
  // session_folders gave.
  std::stable_sort(out.begin(), out.end(), [](const ListedSession& a, const ListedSession& b) {
    return a.updated_at > b.updated_at;
  });
  return out;
}

}  // namespace

bool record_log_count(const fs::path& session_dir, const Manifest& as_read,
                      const platform::FileIdentity& counted, uint64_t count) {
  // A zero wait means the count is simply not recorded while another holds the lock.
  auto lock = lock_session_dir(session_dir, std::chrono::milliseconds(0));
  if (!lock.ok()) return false;
  auto now = platform::file_identity(session_dir / "messages.jsonl");
  // Both the log and the manifest must be exactly as they were when counted; otherwise another
  // writer came between and the count may not describe the log.
  if (!now || !(*now == counted)) return false;
  auto current = read_manifest(session_dir);
  if (!current.ok() || !(*current == as_read)) return false;
  current->msg_count = count;
  // With log_bytes equal to the counted size, the next logged_message_count returns msg_count
  // without reading the log.
  current->log_bytes = counted.size;
  return write_manifest(session_dir, *current).ok();
}

std::vector<Manifest> read_all_manifests(const fs::path& work_dir, MessageCounts counts) {
  std::vector<Manifest> out;
  for (const auto& entry : session_entries(work_dir)) {
    auto m = read_manifest(entry);
    // Unlike listed_sessions, no id check is made and the folders keep their order; only manifests
    // that fail to read are skipped.
    if (!m.ok()) continue;
    m->msg_count = logged_message_count(entry, *m, counts);
    out.push_back(std::move(*m));
  }
  return out;
}

std::vector<SessionSummary> list_sessions(const fs::path& work_dir, MessageCounts counts) {
  std::vector<SessionSummary> out;
  for (auto& s : listed_sessions(work_dir))
    out.push_back({s.manifest.session_id, std::move(s.updated_at), session_title(s.dir, s.manifest),
                   logged_message_count(s.dir, s.manifest, counts)});
  return out;
}

std::vector<std::string> session_ids_newest_first(const fs::path& work_dir) {
  std::vector<std::string> out;
  for (auto& s : listed_sessions(work_dir)) out.push_back(std::move(s.manifest.session_id));
  return out;
}

std::string session_title(const fs::path& session_dir, const Manifest& manifest) {
  return base::strip_terminal_controls_one_line(manifest.title ? *manifest.title
                                                               : derived_title(session_dir));
}

std::string session_row(const SessionSummary& s) {
  return s.session_id + "\t" + s.updated_at + "\t" + std::to_string(s.msg_count) + " 条\t" +
         s.title;
}

std::string session_title_from_message(std::string_view text) {
  // Only the first line is used. Its "\r" is removed only when a "\n" followed it.
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  line = base::trim(line);
  std::string candidate;
  constexpr std::string_view kShell = "用户执行了命令";
  constexpr std::string_view kFileRef = "[文件引用";
  // min keeps substr in range for a line shorter than the prefix; `rest` is used only when the
  // line starts with it.
  std::string_view rest = base::trim(line.substr(std::min(line.size(), kShell.size())));
  if (line.starts_with(kShell) && rest.starts_with('`')) {
    rest.remove_prefix(1);
    // For example, "用户执行了命令 `ls -la`" gives "!ls -la". With no closing backtick, everything after
    // the first one is kept.
    candidate = "!" + std::string(rest.substr(0, rest.find('`')));
  } else if (line.starts_with(kFileRef)) {
    std::string_view after = base::trim_start(line.substr(kFileRef.size()));
    size_t end = 0;
    // Steps by code point up to the first Unicode white space. "[文件引用 src/a.cc] 看看" gives the word
    // "src/a.cc]", and the title becomes "@src/a.cc".
    while (end < after.size()) {
      size_t next = end;
      if (base::is_unicode_white_space(base::next_code_point(after, next))) break;
      end = next;
    }
    std::string_view word = after.substr(0, end);
    if (word.empty()) {
      candidate = std::string(line);
    } else {
      if (word.ends_with(']')) word.remove_suffix(1);
      candidate = "@" + std::string(word);
    }
  } else {
    candidate = std::string(line);
  }
  std::string_view trimmed = base::trim(candidate);
  // An empty candidate after trimming gets the placeholder. Any other is cut to kTitleChars
  // characters.
  if (trimmed.empty()) return "<空消息>";
  return std::string(base::take_chars(trimmed, kTitleChars));
}

std::vector<SessionSearchHit> search_sessions(const fs::path& work_dir, std::string_view query) {
  // Search needs only titles and order, so no log is counted and no manifest is written back.
  auto listed = list_sessions(work_dir, MessageCounts::Unchecked);
  std::map<std::string, size_t> rank;  // list position of each id
  for (size_t i = 0; i < listed.size(); ++i) rank.emplace(listed[i].session_id, i);
  struct SessionHits {
    size_t rank;
    size_t order;
    std::vector<SessionSearchHit> hits;
  };
  std::vector<SessionHits> all;
  auto entries = session_entries(work_dir);
  for (size_t e = 0; e < entries.size(); ++e) {
    // The id here comes from the folder name. A folder missing from the list gets an empty title
    // and rank listed.size(), which sorts it after every listed session.
    std::string id = base::strip_terminal_controls_one_line(base::path_text(entries[e].filename()));
    auto r = rank.find(id);
    std::string title = r != rank.end() ? listed[r->second].title : "";
    SessionHits sh{r != rank.end() ? r->second : listed.size(), e, {}};
    walk_log(entries[e] / "messages.jsonl", 1, [&](size_t index, const llm::Message* m) {
      if (!m) return true;
      std::string_view text = context::message_text(m->content);
      // A plain, case-sensitive byte search. An empty query matches at 0 in every message that
      // reads.
      size_t pos = text.find(query);
      if (pos == std::string_view::npos) return true;
      // Takes kSnippetBytes on each side. With pos 100, a 4-byte query and 300 bytes of text, the
      // window is [40, 164) before it widens.
      size_t start = pos > kSnippetBytes ? pos - kSnippetBytes : 0;
      size_t end = std::min(text.size(), pos + query.size() + kSnippetBytes);
      // Whole characters only: the window widens to the nearest boundaries.
      start = base::floor_char_boundary(text, start);
      end = base::ceil_char_boundary(text, end);
      std::string snippet;
      if (start > 0) snippet += "…";
      snippet += text.substr(start, end - start);
      if (end < text.size()) snippet += "…";
      sh.hits.push_back(
          SessionSearchHit{id, title, base::strip_terminal_controls(snippet), index, m->role});
      return true;
    });
    // Sessions with no hit are dropped from the result.
    if (!sh.hits.empty()) all.push_back(std::move(sh));
  }
  // Listed sessions in list order; the others after them, in directory order.
  std::stable_sort(all.begin(), all.end(), [](const SessionHits& a, const SessionHits& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.order < b.order;
  });
  std::vector<SessionSearchHit> out;
  for (auto& sh : all)
    for (auto& h : sh.hits) out.push_back(std::move(h));
  return out;
}

std::string session_markdown(const std::vector<llm::Message>& messages) {
  std::string out = "# Kavrin 会话导出\n\n";
  for (size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    // Messages are numbered from 0 in the order given.
    out += "## " + std::to_string(i) + " · " + std::string(llm::role_name(m.role)) + "\n";
    if (m.tool_calls)
      for (const auto& c : *m.tool_calls)
        out += "\n**工具调用**：`" + c.function.name + "(" + c.function.arguments + ")`\n";
    out += "\n";
    out += context::message_text(m.content);
    out += "\n\n";
  }
  // A file read later with cat or less: nothing in it may drive the terminal.
  return base::strip_c0_controls(out);
}

base::Result<bool> export_session_markdown(const std::vector<llm::Message>& messages,
                                           const fs::path& path, ExportWrite how) {
  // The transcript holds what the session files hold, and those are private.
  constexpr unsigned kExportMode = 0600;
  std::string doc = session_markdown(messages);
  if (how == ExportWrite::CreateNew) {
    // A bare file name stages in the current directory, so the staged file sits beside its target.
    fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    auto staged =
        KV_TRY(platform::StagedFile::create(dir, base::path_text(path.filename()), kExportMode));
    KV_TRY_VOID(staged.write(doc));
    // Gives back place_new's result as it is; the other write modes return true whenever the write
    // succeeds.
    return staged.place_new(path);
  }
  KV_TRY_VOID(platform::write_file_atomic(
      path, doc, {.mode = kExportMode, .follow_link = how == ExportWrite::FollowPath}));
  return true;
}

}  // namespace kavrin::session
