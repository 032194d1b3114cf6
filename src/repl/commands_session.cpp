// /clear, /sessions, /rewind, /export, /search, /compact, /retry, /draft, /review, /fix and
// /inspect.
#include <chrono>
#include <thread>
#include <utility>

#include "base/path_text.h"
#include "base/terminal_text.h"
#include "base/utf8.h"
#include "context/compaction.h"
#include "context/condensation.h"
#include "context/message_content.h"
#include "gate/hook_runner.h"
#include "llm/model_facts.h"
#include "repl/chat.h"
#include "repl/command_output.h"
#include "repl/slash_handlers.h"
#include "session/session_list.h"
#include "session/session_paths.h"
#include "tools/git_tools.h"
#include "tools/undo_history.h"

namespace kavrin::repl {

namespace {

// The most hits /search lists; the header text says 20 to match this value.
constexpr size_t kSearchShown = 20;
// The review diff is cut at the same size as the git tools' own diff output.
constexpr size_t kReviewChars = tools::kGitDiffCharLimit;
// git diff of a large work tree can take a while; it is still bounded.
constexpr std::chrono::seconds kReviewLimit{120};

std::string_view role_label(llm::Role role) {
  switch (role) {
    case llm::Role::System:
      return "系统";
    case llm::Role::User:
      return "你";
    case llm::Role::Assistant:
      return "Kavrin";
    case llm::Role::Tool:
      return "工具";
  }
  return "";
}

}  // namespace

// port.save may store the conversation under a different id. session_id always follows the id it
// returns, and a fork or a recreation is reported first.
base::Result<void> save_and_follow(SessionPort& port, std::string& session_id,
                                   const context::ConversationContext& conversation) {
  SavedSession saved = KV_TRY(port.save(session_id, conversation));
  if (saved.kind == SavedSession::Kind::Forked) {
    print_out("[已分支] " + session_id + " → " + saved.id +
              "（该会话已在别处保存过，本会话另存为新会话）\n");
  } else if (saved.kind == SavedSession::Kind::ForkedTextsLost) {
    print_out("[已分支] " + session_id + " → " + saved.id +
              "（原会话日志缺少读回的长文本，原会话保持原样，本会话另存为新会话）\n");
  } else if (saved.kind == SavedSession::Kind::Recreated) {
    print_out("[会话已重新保存] " + saved.id + "（该会话已在别处删除）\n");
  }
  session_id = std::move(saved.id);
  return base::ok();
}

// Used by commands that carry on after a failed save: the error is printed and false is returned.
bool save_or_say(SessionPort& port, std::string& session_id,
                 const context::ConversationContext& conversation) {
  auto saved = save_and_follow(port, session_id, conversation);
  if (saved.ok()) return true;
  print_out("[保存失败] " + base::strip_terminal_controls(saved.error().full_text()) + "\n");
  return false;
}

// The old conversation is saved before it is replaced, but the new session starts even if that
// save fails. The snapshots belong to the old conversation and are dropped. The return value says
// whether the save worked.
bool clear_session(SessionPort& port, std::string& session_id,
                   context::ConversationContext& conversation,
                   const std::function<std::string()>& fresh_prompt, RewindSnapshots& snapshots) {
  bool saved = save_or_say(port, session_id, conversation);
  std::string old_id = std::exchange(session_id, port.new_id());
  conversation = context::new_conversation_context(fresh_prompt());
  snapshots.clear();
  if (saved)
    print_out("[新会话] 上一个会话已保存为 " + old_id + "，当前 " + session_id + "\n");
  else
    print_out("[新会话] 当前 " + session_id + "\n");
  return saved;
}

void list_saved_sessions(const std::filesystem::path& work_dir) {
  std::string text;
  for (const auto& s : session::list_sessions(work_dir, session::MessageCounts::Checked))
    text += "  " + session::session_row(s) + "\n";
  // Folders the session lister refused are printed after the sessions and marked as unused.
  for (const auto& refused : session::session_folders(work_dir).refused)
    text += "  [未使用] " + refused + "\n";
  print_out(text);
}

// Each snapshot holds the messages as they were before a turn. The latest one is restored and
// saved, and then that turn's file changes are undone.
void rewind_turn(SessionPort& port, std::string& session_id,
                 context::ConversationContext& conversation, RewindSnapshots& snapshots) {
  if (snapshots.empty()) {
    print_out("[回滚] 没有可回滚的回合\n");
    return;
  }
  conversation.messages = std::move(snapshots.back());
  snapshots.pop_back();
  save_or_say(port, session_id, conversation);
  auto undone = tools::undo_turn();
  // If undoing the files fails, the messages stay restored and saved, and only the file part is
  // reported.
  if (!undone.ok()) {
    print_out("[回滚] 消息已恢复，但文件回滚失败：" + undone.error().full_text() + "\n");
    return;
  }
  std::string text =
      "[回滚] 已恢复到上一回合（" + std::to_string(conversation.messages.size()) + " 条消息）\n";
  for (const auto& line : undone->reverted)
    text += "  · " + base::strip_terminal_controls(line) + "\n";
  // Changes that could not be reverted are listed apart from those that were.
  if (!undone->failed.empty()) {
    text += "[回滚] 以下改动无法撤销：\n";
    for (const auto& line : undone->failed)
      text += "  · " + base::strip_terminal_controls(line) + "\n";
  }
  print_out(text);
}

void export_transcript(const std::vector<llm::Message>& messages,
                       const std::optional<std::string>& target, const std::string& session_id,
                       const std::function<bool(std::string_view)>& ask) {
  // Without a target, the file is kavrin-export-<session id>.md, relative to the current
  // directory.
  std::string path = target ? *target : "kavrin-export-" + session_id + ".md";
  std::string shown = base::strip_terminal_controls(path);
  // The default name is the session's, which a repository that ships the session picks: it
  // is made new, never written through a link planted there nor over a file unasked.
  auto written = session::export_session_markdown(
      messages, base::path_from_text(path),
      target ? session::ExportWrite::FollowPath : session::ExportWrite::CreateNew);
  // An ok result holding false means the file was already there and nothing was written. Only
  // after a yes is it written again, replacing that entry.
  if (written.ok() && !*written) {
    if (!ask("[导出] " + shown + " 已存在，覆盖？")) {
      print_out("[导出] 已取消（" + shown + " 未改动）\n");
      return;
    }
    written = session::export_session_markdown(messages, base::path_from_text(path),
                                               session::ExportWrite::ReplaceEntry);
  }
  if (!written.ok())
    print_out("[导出失败] " + base::strip_terminal_controls(written.error().full_text()) + "\n");
  else
    print_out("[导出] " + shown + "\n");
}

void search_all_sessions(const std::filesystem::path& work_dir, const std::string& keyword) {
  if (keyword.empty()) {
    print_out("  [搜索] 用法：/search <关键词>（跨全部会话全文搜索）\n");
    return;
  }
  std::string shown = base::strip_terminal_controls(keyword);
  auto hits = session::search_sessions(work_dir, keyword);
  if (hits.empty()) {
    print_out("  [搜索] 「" + shown + "」无命中\n");
    return;
  }
  std::string text =
      "  [搜索] 「" + shown + "」命中 " + std::to_string(hits.size()) + " 条（显示前 20 条）：\n";
  // Points into hits, which is not changed while the loop runs. A new heading is printed each time
  // a hit's session id differs from the previous hit's.
  const std::string* group = nullptr;
  for (size_t i = 0; i < hits.size() && i < kSearchShown; ++i) {
    const auto& hit = hits[i];
    if (!group || *group != hit.session_id) {
      text += "    ── " + (hit.title.empty() ? hit.session_id : hit.title) + "（" + hit.session_id +
              "）\n";
      group = &hit.session_id;
    }
    text += "      [" + std::string(role_label(hit.role)) + "] " + hit.snippet + "\n";
  }
  // Reports how many hits lie beyond the first 20.
  if (hits.size() > kSearchShown)
    text += "    … 其余 " + std::to_string(hits.size() - kSearchShown) +
            " 条略（结果按会话分组，新会话在前）\n";
  print_out(text);
}

namespace {

// Why a conversation over the mark has nothing older to condense: the condensation never cuts
// past the latest user message, so the excess is that message or the results after it.
std::string nothing_to_compact_cause(const std::vector<llm::Message>& messages) {
  // Walks back to the latest user message, then compares that message's estimated tokens with the
  // sum of the tool results after it. A 400-token question followed by 3 results totalling 9000
  // tokens names those 3 results and 9000 tokens; when the question is the larger, the question
  // itself is named.
  size_t latest_user = messages.size();
  while (latest_user > 0 && messages[latest_user - 1].role != llm::Role::User) --latest_user;
  if (latest_user == 0) return "没有可压缩的较早消息";
  uint64_t question = llm::estimate_message_tokens(messages[latest_user - 1]);
  uint64_t results = 0;
  size_t count = 0;
  for (size_t i = latest_user; i < messages.size(); ++i) {
    if (messages[i].role != llm::Role::Tool) continue;
    results += llm::estimate_message_tokens(messages[i]);
    ++count;
  }
  if (results <= question) return "没有可压缩的较早消息：超出的部分在最新的用户消息里";
  return "没有可压缩的较早消息：超出的部分是最新一轮的 " + std::to_string(count) +
         " 个工具结果（约 " + std::to_string(results) + " tokens）";
}

}  // namespace

void compact_conversation(SessionPort& port, std::string& session_id,
                          context::ConversationContext& conversation,
                          const std::filesystem::path& work_dir,
                          const agent::ModelSettings& settings,
                          std::shared_ptr<const std::atomic<bool>> interrupt) {
  // The threshold is the hard mark for the model's context window. The same number decides whether
  // old results are cleared below and feeds the compaction parameters.
  uint64_t threshold = context::hard_mark(llm::context_window_for_model(settings.model));
  uint64_t tokens = llm::estimate_messages_tokens(conversation.messages);
  gate::HookRunOptions hook_options;
  hook_options.interrupt = std::move(interrupt);
  // The hook sees the message count and token estimate before anything changes.
  gate::HookOutcome pre =
      gate::run_pre_compact_hook(work_dir, conversation.messages.size(), tokens, hook_options);
  // Hooks a stop cut short let nothing through, as a veto does not.
  if (pre.stopped()) {
    print_out("[压缩] 已中断：PreCompact hook 未完成，上下文未改动\n");
    return;
  }
  // A veto shows the hook's reason and leaves the conversation as it was.
  if (pre.blocked()) {
    print_out("[压缩] 被 hook 拒绝：" + outside_text(pre.reason) + "\n");
    return;
  }
  size_t before = conversation.messages.size();
  print_out("[压缩] 正在整理上下文…\n");
  // What a stop gives back: the conversation as it was, the old tool results included.
  context::ConversationContext kept = conversation;
  // As in a turn: old tool results go first, and the condensation runs only if the rest still
  // passes the mark.
  bool cleared = tokens > threshold &&
                 context::clear_old_tool_results(conversation, context::KEEP_TOOL_RESULTS);
  context::CompactionParams params =
      context::window_compaction_params(llm::context_window_for_model(settings.model), threshold);
  // The summary request honours a stop as the turn's own compaction does.
  net::CancelToken stop;
  context::CondenseOptions options;
  options.interrupt = stop;
  size_t condensed = 0;
  {
    std::jthread watcher = context::cancel_when_raised(stop, hook_options.interrupt);
    condensed = context::compact_context_now(
        conversation, context::LlmSettings{settings.api_base, settings.model, settings.api_key},
        params, options);
  }
  // Either signal restores the copy, which also undoes the tool-result clearing.
  if (stop.cancelled() || (hook_options.interrupt && hook_options.interrupt->load())) {
    conversation = std::move(kept);
    print_out("[压缩] 已中断：上下文未改动\n");
    return;
  }
  // When nothing was condensed, the conversation is saved only if clearing changed it. The message
  // then says whether it is still over the mark, was only cleared, or was never over.
  if (condensed == 0) {
    if (cleared) save_or_say(port, session_id, conversation);
    if (llm::estimate_messages_tokens(conversation.messages) > threshold)
      print_out("[压缩] " + nothing_to_compact_cause(conversation.messages) + "\n");
    else if (cleared)
      print_out("[压缩] 完成：较早的工具结果已清理\n");
    else
      print_out("[压缩] 无需压缩（上下文未超限）\n");
    return;
  }
  save_or_say(port, session_id, conversation);
  print_out("[压缩] 完成：" + std::to_string(before) + " → " +
            std::to_string(conversation.messages.size()) + " 条消息\n");
}

// Drops the latest user message and everything after it, and returns that message's text to be
// sent again. For example, [system, user A, reply, user B, tool, reply] becomes [system, user A,
// reply] and B is returned.
std::optional<std::string> retry_prompt(context::ConversationContext& conversation) {
  auto& messages = conversation.messages;
  size_t at = messages.size();
  while (at > 0 && messages[at - 1].role != llm::Role::User) --at;
  std::string text;
  if (at > 0) text = std::string(context::message_text(messages[at - 1].content));
  // No user message, or one whose text is blank, leaves the conversation untouched.
  if (at == 0 || base::trim(text).empty()) {
    print_out("  [retry] 没有可重试的用户消息\n");
    return std::nullopt;
  }
  messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(at - 1), messages.end());
  print_out("  [retry] 重新生成上次回答：" + base::strip_terminal_controls(text) + "\n");
  return text;
}

// No argument toggles the mode; anything other than on or off prints usage and leaves the mode as
// it was.
void switch_draft(bool& draft_mode, const std::vector<std::string>& words) {
  if (words.empty()) {
    draft_mode = !draft_mode;
  } else if (words[0] == "on") {
    draft_mode = true;
  } else if (words[0] == "off") {
    draft_mode = false;
  } else {
    print_out("  [draft] 用法：/draft [on|off]\n");
    return;
  }
  print_out(std::string("  [draft] 草稿模式已") + (draft_mode ? "开启" : "关闭") +
            "——文件改动只预览不落盘（命令照常执行）\n");
}

std::optional<std::string> review_prompt(const std::filesystem::path& work_dir) {
  const tools::GitTree tree = tools::find_git_tree(work_dir, {.timeout = kReviewLimit});
  if (tree.kind == tools::GitTree::Kind::NotARepository) {
    print_out("  [review] 不在 git 仓库中（或没有安装 git）\n");
    return std::nullopt;
  }
  const tools::GitLimits limits{.timeout = kReviewLimit, .head_chars = kReviewChars};
  tools::GitOutput run = tools::run_git(tree, {"diff", "HEAD"}, limits);
  // When diff HEAD fails for a reason other than the time limit and HEAD has no commit yet, the
  // empty tree's hash is computed from empty stdin and the diff is taken against that hash
  // instead.
  if (!run.ok() && run.end != tools::GitOutput::End::TimedOut &&
      tools::git_head_unborn(tree, limits)) {
    // Before the first commit everything is uncommitted: the diff starts from the empty tree.
    tools::GitOutput empty = tools::run_git(tree, {"hash-object", "-t", "tree", "--stdin"}, limits);
    // If hashing fails, run keeps the first failure, which is then reported.
    if (empty.ok()) run = tools::run_git(tree, {"diff", empty.text}, limits);
  }
  if (!run.ok()) {
    print_out("  [review] " + base::strip_terminal_controls(run.failure) + "\n");
    return std::nullopt;
  }
  if (run.text.empty()) {
    print_out("  [review] 没有未提交的改动（git diff HEAD 为空）\n");
    return std::nullopt;
  }
  std::string diff = tools::git_text_with_note(run, "diff", kReviewChars);
  return "请审查以下未提交的 git 改动。找出 bug、安全问题、逻辑遗漏与风格问题，按严重程度从高到低"
         "列出，每条给出文件位置和修改建议。需要更多上下文时自行读取相关文件核实。\n\n<diff>\n" +
         diff + "\n</diff>";
}

// The text of last_failed leads the prompt, followed by the request to diagnose and fix the
// failure.
std::optional<std::string> fix_prompt(const std::optional<std::string>& last_failed) {
  if (!last_failed) {
    print_out("  [fix] 没有失败的 ! 命令记录（!命令失败后可用 /fix 让模型修复）\n");
    return std::nullopt;
  }
  return *last_failed +
         "\n\n请诊断失败原因并修复：检查命令与相关代码，直接修改或给出修复后的命令，修复后重新执行"
         "验证是否成功。";
}

// Lines are split on '\n' with any trailing '\r' dropped, and those starting with "## " are listed
// as sections ahead of the full prompt; "a\n## B\r\nc" lists "## B". The start <= size condition,
// together with the npos break, also visits a final line with no newline and the empty line after
// a trailing one.
void inspect_prompt(const std::string& prompt) {
  std::vector<std::string> headings;
  size_t start = 0;
  while (start <= prompt.size()) {
    size_t nl = prompt.find('\n', start);
    std::string line =
        prompt.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("## ")) headings.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  std::string text = "[inspect] 系统提示共 " + std::to_string(prompt.size()) + " 字符 · " +
                     std::to_string(headings.size()) + " 节（记忆/工具/规则注入核查用）：\n";
  for (const auto& h : headings) text += "  " + h + "\n";
  text += "\n" + base::strip_terminal_controls(prompt) + "\n";
  print_out(text);
}

}  // namespace kavrin::repl
