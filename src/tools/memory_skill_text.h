// The workspace memory file as save_memory and the system prompt read it, the error of a
// failed memory write, and the SKILL.md text that save_skill writes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "tools/tool.h"

namespace kavrin::tools {

inline constexpr const char* MEMORY_FILE_NAME = ".kavrin-memory.md";
// Its cap: the whole file goes into every request.
inline constexpr size_t MEMORY_FILE_MAX_BYTES = 256 * 1024;

// One recorded step of a skill.
struct SkillStep {
  std::string tool;
  std::string arguments;  // the call's arguments as text
  std::optional<std::string> result;

  bool operator==(const SkillStep&) const = default;
};

// The text of `.kavrin-memory.md` in the work dir; empty when missing, unreadable, not UTF-8,
// larger than the cap, not a regular file or a link leading out of the work dir.
std::string read_memory_file(const std::filesystem::path& work_dir);

// The file a call of save_memory or save_skill writes, relative to the work dir: the memory file,
// or ".agents/skills/<trimmed name>/SKILL.md"; none for another tool, or a skill name the tool
// refuses. Asked by the tool itself and by the gate's guarded-folder check.
std::optional<std::string> saved_file_path(ToolKind kind, const base::Json& args);

// "写入记忆文件失败：{}" with the file-system error's message.
base::Error memory_write_error(const base::Error& error);

std::string render_skill_markdown(const std::string& title, const std::string& description,
                                  const std::vector<SkillStep>& steps);

}  // namespace kavrin::tools
