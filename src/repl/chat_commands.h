// Slash commands of the chat that manage what surrounds the conversation: the status line,
// the MCP server entries, the memory files, hooks, sub-agents, skills and the output style.
// Each prints its own report; only an error that must end the chat is returned.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config_record.h"
#include "context/conversation_context.h"
#include "context/system_prompt.h"
#include "tools/registry.h"

namespace kavrin::repl {

// ---- status line ----

struct StatusLineLimits {
  // From the start of the command to the end of reading its output; the group is killed then.
  std::chrono::milliseconds deadline{10000};
  // Output kept from the command; the rest is read and dropped.
  size_t kept_output = 64 * 1024;
  // The status text handed to the bottom line.
  size_t text_bytes = 2048;
};

// Runs the command through bash (stdin /dev/null, stderr dropped) and reduces its output to
// the status text; none when it fails to start, exits non-zero, runs past the deadline, is
// interrupted or leaves nothing. Never fails; starts, failed checks and timeouts are logged.
std::optional<std::string> run_statusline(const std::string& command,
                                          const StatusLineLimits& limits,
                                          const std::atomic<bool>* interrupt = nullptr);

// /statusline [clear | set <command> | time | dir | branch]. `workspace` is the work dir's
// value (shown when in force). A failed save is returned: it ends the chat.
base::Result<void> statusline_command(const std::vector<std::string>& words,
                                      config::KavrinConfig& config,
                                      const std::optional<std::string>& workspace);

// ---- /mcp ----

// No text: every known server is connected once (each within `status_limit`) and reported
// with its tool count or its error. Otherwise list / add / remove|rm / on / off on the
// configuration's entries, saved at once; errors are printed in red.
void mcp_command(std::string_view text, config::KavrinConfig& config,
                 std::chrono::milliseconds status_limit, const std::atomic<bool>* interrupt,
                 bool styled);

// ---- memory, hooks, agents ----

// The file of a memory layer word ("global", "project", "local"); none for any other word.
std::optional<std::filesystem::path> memory_file_path(const std::filesystem::path& config_dir,
                                                      const std::filesystem::path& work_dir,
                                                      std::string_view layer);

// Runs $EDITOR (else `editor`, else `vi`) on the file at the terminal and waits for it.
base::Result<void> edit_in_editor(const std::filesystem::path& file);

// Opens a memory file in an editor (the chat: edit_in_editor with the terminal lent to it).
using MemoryEditor = std::function<base::Result<void>(const std::filesystem::path&)>;
// Lists the memory layers, or opens, creates or deletes one; `ask` is the delete's question.
void memory_command(const std::vector<std::string>& words, const std::filesystem::path& config_dir,
                    const std::filesystem::path& work_dir,
                    const std::function<bool(std::string_view)>& ask, const MemoryEditor& edit);
void hooks_command(const std::filesystem::path& work_dir);
void agents_command(const std::filesystem::path& config_dir, const std::filesystem::path& work_dir);

// ---- skills and output style: both rewrite the conversation's system message ----

struct SystemMessageTarget {
  std::filesystem::path work_dir;
  std::shared_ptr<tools::ToolRegistry> registry;
  std::vector<std::filesystem::path> extra_dirs;
  context::ConversationContext* conversation = nullptr;
  context::SystemPromptOptions prompt_options;
};

void skill_command(const std::vector<std::string>& words, const SystemMessageTarget& target,
                   std::optional<std::string>& loaded_skill);

// Removes the output-style block at the end of the system message and appends the one for
// `style` ("default" appends none).
void output_style_tag(context::ConversationContext& conversation, std::string_view style);

// /output-style [style]; `save` stores the session after a change ("[保存失败] …" on error).
void output_style_command(const std::vector<std::string>& words, std::string& style,
                          context::ConversationContext& conversation,
                          const std::function<base::Result<void>()>& save);

}  // namespace kavrin::repl
