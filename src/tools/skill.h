// save_skill: turns the successful desktop steps of the newest saved session into
// .agents/skills/<name>/SKILL.md.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "llm/message.h"
#include "tools/memory_skill_text.h"
#include "tools/session_log_reader.h"
#include "tools/tool_result.h"

namespace kavrin::tools {

// A skill name is used as one directory name: empty names, "." and "..", and names holding
// "/", "\", NUL or another control character are refused.
bool is_valid_skill_name(std::string_view name);

// The messages.jsonl of the session directory under <work dir>/.kavrin/sessions whose file
// was modified last (the first listed wins a tie); none when there is no such session.
base::Result<std::optional<std::filesystem::path>> latest_session_messages(
    const std::filesystem::path& work_dir);

// The desktop_* calls whose tool message reports success, in call order, each with the first
// line of its output (at most 120 characters, then "…") as the preview. Fed one message at a
// time, it keeps only the desktop calls and the outcomes of their results (a later result of
// the same call replaces the earlier one; a result before its call is not one of its steps).
class SkillStepCollector {
 public:
  void add(const llm::Message& message);
  std::vector<SkillStep> steps() const;

 private:
  struct Outcome {
    bool success = true;
    std::optional<std::string> preview;
  };
  struct Call {
    SkillStep step;
    std::optional<Outcome> outcome;
  };
  std::vector<Call> calls_;
  std::map<std::string, std::vector<size_t>> by_id_;  // call id -> its places in calls_
};

// The save_skill executor; the newest session's log is read through `read_log`.
base::Result<ToolResult> save_skill_tool(const base::Json& args,
                                         const std::filesystem::path& work_dir,
                                         const SessionLogReader& read_log);

}  // namespace kavrin::tools
