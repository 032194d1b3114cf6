/*
 * Builds a skill file from the desktop_ tool calls of the newest saved session. save_skill_tool
 * checks the arguments and finds the newest messages.jsonl with latest_session_messages. It
 * streams that log through a SkillStepCollector, which pairs each assistant's desktop call with
 * the tool message carrying the same call id. The kept steps are then rendered to markdown and
 * written atomically below the work dir.
 */
#include "tools/skill.h"

#include <map>
#include <system_error>

#include "base/utf8.h"
#include "platform/dir_entry.h"
#include "platform/fs.h"
#include "platform/private_dir.h"
#include "tools/fs_errors.h"
#include "tools/paths.h"
#include "tools/tool_args.h"

namespace kavrin::tools {

namespace fs = std::filesystem;

namespace {

constexpr size_t kPreviewChars = 120;

struct CallOutcome {
  bool success = true;
  std::optional<std::string> preview;
};

// A result that is not JSON, or not a JSON object, counts as a success with no preview; only a
// boolean "success" field can mark a call failed.
CallOutcome outcome_of(std::string_view text) {
  CallOutcome outcome;
  base::Json parsed = base::Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return outcome;
  if (parsed.is_object()) {
    auto success = parsed.find("success");
    if (success != parsed.end() && success->is_boolean()) outcome.success = success->get<bool>();
    auto output = parsed.find("output");
    if (output != parsed.end() && output->is_string()) {
      std::string_view out = output->get_ref<const std::string&>();
      // The preview is the output's first line; a trailing CR is cut only when a newline follows,
      // so "ok\r\nmore" previews as "ok" while a lone "ok\r" keeps its CR.
      std::string_view line = out.substr(0, out.find('\n'));
      if (out.find('\n') != std::string_view::npos && !line.empty() && line.back() == '\r')
        line.remove_suffix(1);
      if (!line.empty()) {
        // The ellipsis is added only when take_chars shortened the line, so a line within the
        // 120-character bound is kept whole.
        std::string_view cut = base::take_chars(line, kPreviewChars);
        outcome.preview = cut.size() < line.size() ? std::string(cut) + "…" : std::string(cut);
      }
    }
  }
  return outcome;
}

}  // namespace

bool is_valid_skill_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  size_t i = 0;
  while (i < name.size()) {
    char32_t cp = base::next_code_point(name, i);
    // Whole code points are checked, so C0 controls, DEL and the C1 range 0x80 to 0x9F are refused
    // along with both separators, while other non-ASCII characters pass.
    if (cp == U'/' || cp == U'\\' || cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0))
      return false;
  }
  return true;
}

base::Result<std::optional<fs::path>> latest_session_messages(const fs::path& work_dir) {
  const fs::path sessions = work_dir / ".kavrin" / "sessions";
  // The repository's .kavrin: a linked or foreign folder there is not followed.
  for (const fs::path& dir : {work_dir / ".kavrin", sessions}) {
    auto own = platform::own_dir_exists(dir);
    // A missing or foreign directory, or a failed check, means no session rather than an error.
    if (!own.ok() || !*own) return std::optional<fs::path>();
  }
  std::error_code ec;
  fs::directory_iterator it(sessions, ec);
  if (ec) return base::Error(fs_error_text(ec));
  std::optional<fs::path> best;
  fs::file_time_type best_time;
  // An iteration error ends the loop through `ec` and is reported after it; entries that are not
  // directories, or lack a messages.jsonl file, are skipped.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code tec;
    if (platform::entry_kind(entry.path()) != platform::EntryKind::directory) continue;
    fs::path file = entry.path() / "messages.jsonl";
    if (platform::entry_kind(file) != platform::EntryKind::file) continue;
    fs::file_time_type when = fs::last_write_time(file, tec);
    if (tec) return base::Error(fs_error_text(tec));
    if (!best || when > best_time) {
      best = file;
      best_time = when;
    }
  }
  if (ec) return base::Error(fs_error_text(ec));
  return best;
}

void SkillStepCollector::add(const llm::Message& m) {
  if (m.role == llm::Role::Tool && m.tool_call_id) {
    // by_id_ holds every position a call id was issued at, so a repeated id gives each of those
    // calls the same outcome.
    auto it = by_id_.find(*m.tool_call_id);
    if (it == by_id_.end()) return;
    CallOutcome seen = outcome_of(m.content.first_text().value_or(""));
    for (size_t at : it->second) calls_[at].outcome = Outcome{seen.success, seen.preview};
    return;
  }
  if (m.role != llm::Role::Assistant || !m.tool_calls) return;
  for (const auto& call : *m.tool_calls) {
    if (!call.function.name.starts_with("desktop_")) continue;
    by_id_[call.id].push_back(calls_.size());
    calls_.push_back(
        Call{SkillStep{call.function.name, call.function.arguments, std::nullopt}, std::nullopt});
  }
}

std::vector<SkillStep> SkillStepCollector::steps() const {
  std::vector<SkillStep> steps;
  for (const auto& call : calls_) {
    // A call with no result yet, or a failed one, is left out of the steps.
    if (!call.outcome || !call.outcome->success) continue;
    steps.push_back(call.step);
    steps.back().result = call.outcome->preview;
  }
  return steps;
}

base::Result<ToolResult> save_skill_tool(const base::Json& args, const fs::path& work_dir,
                                         const SessionLogReader& read_log) {
  auto name_arg = string_arg(args, "name");
  if (!name_arg) return base::Error("Missing 'name' argument");
  auto title_arg = string_arg(args, "title");
  if (!title_arg) return base::Error("Missing 'title' argument");
  auto description_arg = string_arg(args, "description");
  if (!description_arg) return base::Error("Missing 'description' argument");
  const std::string name(base::trim(*name_arg));
  const std::string title(base::trim(*title_arg));
  const std::string description(base::trim(*description_arg));
  // A value that is blank after trimming counts as empty, and the name check runs on the trimmed
  // name.
  if (name.empty() || title.empty() || description.empty())
    return tool_result_failure("参数 name、title、description 均不能为空");
  if (!is_valid_skill_name(name)) return tool_result_failure("非法技能名：" + name);

  auto latest = latest_session_messages(work_dir);
  if (!latest.ok()) return tool_result_failure("读取会话失败：" + latest.error().message());
  if (!*latest) {
    return tool_result_failure(
        "未找到会话记录。请先完成一次对话，或确认工作区下存在 .kavrin/sessions/ 目录。");
  }
  // Read a message at a time: only the desktop calls and their outcomes are kept.
  SkillStepCollector collector;
  auto read = read_log(**latest, [&](llm::Message&& m) { collector.add(m); });
  if (!read.ok()) return tool_result_failure("解析会话消息失败：" + read.error().message());
  std::vector<SkillStep> steps = collector.steps();

  // Resolved like a model path, so that a linked .agents cannot lead the write elsewhere.
  fs::path file =
      KV_TRY(resolve_scoped_path({work_dir}, *saved_file_path(ToolKind::SaveSkill, args)));
  std::error_code ec;
  // Looked up before the write, so the message can say an existing skill was replaced.
  const bool existed = platform::entry_kind(file) == platform::EntryKind::file;
  std::string text = render_skill_markdown(title, description, steps);
  // The skill's directory may not exist yet; it must be made before the atomic write.
  fs::create_directories(file.parent_path(), ec);
  if (ec) return base::Error(fs_error_text(ec));
  KV_TRY_VOID(platform::write_file_atomic(file, text, {.refuse_link = true}));
  std::string message = "Skill 已保存到 .agents/skills/" + name + "/SKILL.md";
  if (existed) message += "（已覆盖同名 Skill）";
  return tool_result_success(message);
}

}  // namespace kavrin::tools
