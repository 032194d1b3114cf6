// What the main body hands to the interactive chat.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/invocation.h"
#include "base/error.h"
#include "config/config_record.h"

namespace kavrin::app {

struct ChatOptions {
  std::optional<double> budget;
  std::optional<uint64_t> max_turns;
  config::KavrinConfig config;
  std::vector<std::string> add_dirs;
  std::optional<std::string> resume_session_id;
  std::optional<std::string> model;
  std::optional<std::string> fork_spec;  // "id" or "id:seq", passed on unparsed
  bool continue_ = false;
};

// The chat's set-up (the same tools, MCP servers, Task and prompt as a one-shot run), the
// session to resume, fork or start, then the chat until the user leaves it.
base::Result<int> enter_chat(ChatOptions options, const Invocation& inv);
// What the resume picker gave: the chosen session, or none because none is saved or because
// the user gave up the choice.
// Said where a work dir has no saved session to list or resume.
inline constexpr const char* kNoSessionsText =
    "本工作区暂无保存的会话（运行 kavrin chat 开始一个）\n";

struct ResumePick {
  std::optional<std::string> session_id;
  bool abandoned = false;
};
// The single-selection picker over the saved sessions.
base::Result<ResumePick> pick_session_to_resume(const std::string& work_dir);

}  // namespace kavrin::app
