// `sessions` (list, delete, rename), `stats` and the resume picker: the command-line views of
// the sessions saved under the work dir.
#include <algorithm>

#include "app/chat_options.h"
#include "app/console_out.h"
#include "app/dispatch.h"
#include "base/path_text.h"
#include "base/terminal_text.h"
#include "base/utf8.h"
#include "render/select_prompt.h"
#include "session/manifest.h"
#include "session/session_list.h"
#include "session/session_paths.h"
#include "session/session_store.h"

namespace kavrin::app {

namespace fs = std::filesystem;

namespace {

// Custom titles are cut by take_chars to at most this many, after trimming.
constexpr size_t kTitleChars = 60;

// Folders of the sessions store that were left out, named on standard error.
void warn_refused(const fs::path& work_dir) {
  // Each refused entry is printed on its own line, and the sessions themselves are left untouched.
  for (const auto& refused : session::session_folders(work_dir).refused)
    print_err("警告：未使用 " + refused + "\n");
}

// Returned when session_dir maps no folder to the id, before any file is looked at.
base::Error invalid_id(const std::string& id) {
  return base::Error("非法会话 id：" + id);
}

base::Result<int> list(const fs::path& work_dir) {
  // The warning comes first, so it precedes both the rows and the empty-store text.
  warn_refused(work_dir);
  auto sessions = session::list_sessions(work_dir, session::MessageCounts::Checked);
  if (sessions.empty()) {
    print_out(kNoSessionsText);
    return 0;
  }
  std::string out;
  // Every row is gathered and then written with one print_out call, each row ending in a newline.
  for (const auto& s : sessions) out += session::session_row(s) + "\n";
  print_out(out);
  return 0;
}

base::Result<int> remove(const fs::path& work_dir, const std::string& id) {
  auto dir = session::session_dir(work_dir, id);
  if (!dir) return invalid_id(id);
  std::error_code ec;
  // A session counts as present only when its manifest.json is a regular file. The error_code
  // overload turns a filesystem error into the not-found result instead of an exception.
  if (!fs::is_regular_file(*dir / "manifest.json", ec)) return session::session_not_found_error(id);
  // Removal runs only after that check, so this command never deletes a folder without a manifest.
  KV_TRY_VOID(session::remove_session_dir(*dir));
  print_out("已删除会话：" + id + "\n");
  return 0;
}

base::Result<int> rename(const fs::path& work_dir, const std::string& id,
                         const std::string& title) {
  auto dir = session::session_dir(work_dir, id);
  if (!dir) return invalid_id(id);
  // The sessions root is checked before the folder, so a bad root fails with its own error rather
  // than as a missing session.
  KV_TRY_VOID(session::check_sessions_root(work_dir));
  if (!KV_TRY(session::session_folder_exists(*dir))) return session::session_not_found_error(id);
  // Held over read, change and write, so a save of the same session cannot slip in between.
  auto lock = KV_TRY(session::lock_session_dir(*dir));
  // The read is capped at kManifestMaxBytes. A failed read, or text that is not valid UTF-8, is
  // reported as a missing session; a manifest that fails to parse returns the parser's error.
  auto text = session::read_session_file(*dir / "manifest.json", session::kManifestMaxBytes);
  if (!text.ok() || !base::is_valid_utf8(*text)) return session::session_not_found_error(id);
  auto manifest = KV_TRY(session::parse_manifest(*text));
  std::string_view trimmed = base::trim(title);
  // A title that is blank after trimming clears the custom title, so "   " resets it; otherwise "
  // Plan  " is stored as "Plan".
  if (trimmed.empty()) {
    manifest.title.reset();
  } else {
    manifest.title = std::string(base::take_chars(trimmed, kTitleChars));
  }
  KV_TRY_VOID(session::write_manifest(*dir, manifest));
  if (!manifest.title) {
    print_out("已清除 " + id + " 的自定义标题（恢复自动提取）\n");
  } else {
    // The stored title is user text, so it is echoed with terminal controls stripped.
    print_out("已重命名会话 " + id + " → " +
              base::strip_terminal_controls_one_line(*manifest.title) + "\n");
  }
  return 0;
}

base::Result<int> stats(const fs::path& work_dir) {
  auto manifests = session::read_all_manifests(work_dir, session::MessageCounts::Checked);
  if (manifests.empty()) {
    print_out("本工作区暂无会话数据（运行 kavrin chat 开始一个会话）\n");
    return 0;
  }
  // created_at is compared as a string. The stable sort keeps read order for equal timestamps, so
  // front is the earliest created and back the latest created, and it is back's updated_at that is
  // shown.
  std::stable_sort(manifests.begin(), manifests.end(),
                   [](const session::Manifest& a, const session::Manifest& b) {
                     return a.created_at < b.created_at;
                   });
  // n is at least 1 here because the empty case has returned. The averages truncate: 7 messages
  // over 2 sessions gives 3.
  uint64_t n = manifests.size(), messages = 0, tokens = 0;
  for (const auto& m : manifests) {
    messages += m.msg_count;
    tokens += m.estimated_tokens;
  }
  const auto& first = manifests.front();
  const auto& last = manifests.back();
  print_out("会话统计（共 " + std::to_string(n) + " 个会话）：\n" + "  总消息数：" +
            std::to_string(messages) + "（平均 " + std::to_string(messages / n) + " 条/会话）\n" +
            "  总 tokens（估算）：" + std::to_string(tokens) + "（平均 " +
            std::to_string(tokens / n) + " tokens/会话）\n" + "  最早会话：" +
            base::strip_terminal_controls_one_line(first.session_id) + "（创建于 " +
            base::strip_terminal_controls_one_line(first.created_at) + "）\n" + "  最近会话：" +
            base::strip_terminal_controls_one_line(last.session_id) + "（更新于 " +
            base::strip_terminal_controls_one_line(last.updated_at) + "）\n");
  return 0;
}

}  // namespace

base::Result<int> handle_sessions(Invocation& inv) {
  const auto& c = std::get<cli::SessionsCommand>(*inv.cli.command);
  fs::path work_dir = base::path_from_text(inv.work_dir);
  // No action and an explicit list both list, a delete removes, and any other action is read as a
  // rename.
  if (!c.action) return list(work_dir);
  if (std::holds_alternative<cli::SessionsList>(*c.action)) return list(work_dir);
  if (auto* d = std::get_if<cli::SessionsDelete>(&*c.action)) return remove(work_dir, d->id);
  const auto& r = std::get<cli::SessionsRename>(*c.action);
  return rename(work_dir, r.id, r.title);
}

}  // namespace kavrin::app

namespace kavrin::app {

base::Result<int> handle_stats(Invocation& inv) {
  return stats(base::path_from_text(inv.work_dir));
}

std::string session_picker_label(const session::SessionSummary& s) {
  // For example "abc · 12 条 · (无标题)" for an untitled session with 12 messages.
  return s.session_id + " · " + std::to_string(s.msg_count) + " 条 · " +
         (s.title.empty() ? std::string("(无标题)") : s.title);
}

base::Result<ResumePick> pick_session_to_resume(const std::string& work_dir) {
  auto sessions =
      session::list_sessions(base::path_from_text(work_dir), session::MessageCounts::Checked);
  // With no sessions a default ResumePick comes back and no picker is shown.
  if (sessions.empty()) return ResumePick{};
  std::vector<std::string> labels;
  for (const auto& s : sessions) labels.push_back(session_picker_label(s));
  // Ctrl+C gives up the choice as Esc does, as the chat's own pickers do: the chat starts fresh.
  render::SelectOptions options;
  options.interrupt_cancels = true;
  auto chosen = KV_TRY(render::select_one("选择要恢复的会话", labels, options));
  // An empty choice, from Esc or Ctrl+C, marks the pick as abandoned.
  if (!chosen) return ResumePick{.abandoned = true};
  // The chosen index maps straight back into sessions because the labels were built in the same
  // order.
  return ResumePick{.session_id = sessions[*chosen].session_id};
}

}  // namespace kavrin::app
