/*
 * Reads the workspace memory file, names the file a save_memory or save_skill call writes, and
 * renders a skill's SKILL.md text. The memory read folds every failure into an empty string, so
 * callers cannot tell a missing file from a refused one.
 */
#include "tools/memory_skill_text.h"

#include "base/path_text.h"
#include "base/utf8.h"
#include "platform/root_file.h"
#include "tools/skill.h"
#include "tools/tool_args.h"

namespace kavrin::tools {

std::string read_memory_file(const std::filesystem::path& work_dir) {
  auto r = platform::read_root_file(work_dir / base::path_from_text(MEMORY_FILE_NAME),
                                    {.max_bytes = MEMORY_FILE_MAX_BYTES, .root = work_dir});
  if (!r || !base::is_valid_utf8(*r)) return {};
  return std::move(*r);
}

std::optional<std::string> saved_file_path(ToolKind kind, const base::Json& args) {
  if (kind == ToolKind::SaveMemory) return std::string(MEMORY_FILE_NAME);
  if (kind != ToolKind::SaveSkill) return std::nullopt;
  auto name = string_arg(args, "name");
  if (!name) return std::nullopt;
  const std::string trimmed(base::trim(*name));
  // Checked after trimming, so the skill's folder name is exactly the trimmed name; a refused name
  // yields no path at all.
  if (!is_valid_skill_name(trimmed)) return std::nullopt;
  return ".agents/skills/" + trimmed + "/SKILL.md";
}

base::Error memory_write_error(const base::Error& error) {
  return base::Error("写入记忆文件失败：" + error.message());
}

std::string render_skill_markdown(const std::string& title, const std::string& description,
                                  const std::vector<SkillStep>& steps) {
  std::string out;
  out += "---\n";
  out += "name: " + title + "\n";
  out += "description: " + description + "\n";
  out += "---\n\n";
  out += "# " + title + "\n\n";
  out += description + "\n\n";
  out += "## 前置条件\n\n";
  out += "<!-- 运行此 Skill 前需要准备的环境或应用 -->\n\n";
  out += "## 操作步骤\n\n";
  size_t n = 0;
  for (const auto& step : steps) {
    // Steps are numbered from 1: a first step with tool read_file gives "1. `read_file` — 参数:
    // `...`", followed by its result on an indented arrow line only when one was recorded.
    out += std::to_string(++n) + ". `" + step.tool + "` — 参数: `" + step.arguments + "`\n";
    if (step.result) out += "   → " + *step.result + "\n";
  }
  out += "\n## 预期结果\n\n";
  out += "<!-- 执行完成后应达成的状态 -->\n\n";
  out += "## 使用方式\n\n";
  out += "在聊天中通过「+」菜单选择此 Skill，或直接说「用 " + title + " skill」。\n";
  return out;
}

}  // namespace kavrin::tools
