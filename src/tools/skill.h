// save_skill: turns the successful desktop steps of the newest saved session into
// .agents/skills/<name>/SKILL.md.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "llm/message.h"
#include "tools/memory_skill_text.h"
#include "tools/tool_result.h"

namespace kavrin::tools {

// A skill name is used as one directory name: empty names, "." and "..", and names holding
// "/", "\", NUL or another control character are refused.
bool is_valid_skill_name(std::string_view name);

// The messages.jsonl of the session directory under <work dir>/.kavrin/sessions whose file
// was modified last (the first listed wins a tie); none when there is no such session.
base::Result<std::optional<std::filesystem::path>> latest_session_messages(
    const std::filesystem::path& work_dir);

// Every non-blank line as one message; the first line that does not read is the error.
base::Result<std::vector<llm::Message>> read_session_messages(const std::filesystem::path& path);

// The desktop_* calls whose tool message reports success, in call order, each with the first
// line of its output (at most 120 characters, then "…") as the preview.
std::vector<SkillStep> collect_skill_steps(const std::vector<llm::Message>& messages);

// The save_skill executor.
base::Result<ToolResult> save_skill_tool(const base::Json& args,
                                         const std::filesystem::path& work_dir);

}  // namespace kavrin::tools
