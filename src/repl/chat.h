// The interactive chat: what the main body prepares for it (the run set-up, the session and
// its conversation), and the chat itself from the greeting to the user's leaving.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/model_request.h"
#include "base/error.h"
#include "base/held_warnings.h"
#include "config/config_record.h"
#include "context/conversation_context.h"
#include "context/system_prompt.h"
#include "tools/registry.h"
#include "tools/subagent_context.h"
#include "tools/todo.h"

namespace kavrin::repl {

// Where a save put the conversation.
struct SavedSession {
  enum class Kind {
    Same,
    // The session had been saved by someone else since: the conversation went to a new id.
    Forked,
    // The session had been deleted meanwhile: it was saved again.
    Recreated,
    // Long texts of the resumed session did not come back from its log: the conversation went
    // to a new id, and the old log stays as it is.
    ForkedTextsLost,
  };
  std::string id;  // the id the conversation is saved under from now on
  Kind kind = Kind::Same;
};

// Where the chat keeps its conversation. The main body supplies the store.
class SessionPort {
 public:
  virtual ~SessionPort() = default;
  // Writes the session's files (creating the session on its first save). Never overwrites
  // turns saved under the id by someone else: those make a new session of this conversation.
  virtual base::Result<SavedSession> save(const std::string& id,
                                          const context::ConversationContext& conversation) = 0;
  // The session's directory (its messages.jsonl is the hooks' transcript path).
  virtual std::filesystem::path session_path(const std::string& id) const = 0;
  virtual std::string new_id() = 0;
  // Whether the id may name a session directory.
  virtual bool valid_id(const std::string& id) const = 0;
  // The saved conversation; none when nothing is saved under the id.
  virtual base::Result<std::optional<context::ConversationContext>> load(const std::string& id) = 0;
  // `load` may leave large tool results as their stubs: this puts their whole text back before
  // the conversation is used (a turn, a command); nothing is left to read afterwards.
  virtual void read_deferred(const std::string& /*id*/,
                             context::ConversationContext& /*conversation*/) {}
  // The tokens that read_deferred would add, estimated from the sizes.
  virtual uint64_t deferred_tokens(const std::string& /*id*/) const { return 0; }
  // Whether read_deferred would wait for a reading still at work.
  virtual bool reading_deferred(const std::string& /*id*/) const { return false; }
  // How many long texts read_deferred could not bring back from the log (their messages hold
  // a note saying so).
  virtual size_t lost_texts(const std::string& /*id*/) const { return 0; }
  // The most recently updated session of the work dir.
  virtual std::optional<std::string> newest() = 0;
  // The title of a loaded session, whose conversation is `messages`: by default the first line
  // of its first user message; empty: none.
  virtual std::string title(const std::string& id, const std::vector<llm::Message>& messages);
};

// The conversation the chat starts with and the greeting's line about it.
struct ChosenSession {
  std::string id;
  context::ConversationContext conversation;
  std::optional<std::string> note;
};

// --fork (id, or id:SEQ), an explicit id (--resume, --session-id), --continue, else a new
// session. A refused id, an unknown explicit or forked session and a fork source that fails to
// load are errors; a newest session that fails to load gives a new session and a note.
base::Result<ChosenSession> choose_session(SessionPort& port,
                                           const std::optional<std::string>& fork_spec,
                                           const std::optional<std::string>& explicit_id,
                                           bool continue_newest,
                                           const std::function<std::string()>& fresh_prompt);

// The text before the last ":" and the number after it, when that part is an optional "+"
// and decimal digits that fit 64 bits; else the whole text and none.
std::pair<std::string, std::optional<uint64_t>> split_colon_number(std::string_view text);

struct ChatSetup {
  config::KavrinConfig config;
  std::filesystem::path config_dir;
  std::string work_dir;
  std::string model;
  std::vector<std::filesystem::path> extra_dirs;
  std::shared_ptr<tools::ToolRegistry> registry;
  tools::SubagentContextHandle subagents;
  tools::TodoStore todo;
  // A fresh system prompt (with the attached-folders section) for a new conversation.
  std::function<std::string()> fresh_system_prompt;
  // What the run's system prompts are built with (the project summary detected at start-up).
  context::SystemPromptOptions prompt_options;
  std::shared_ptr<SessionPort> sessions;
  std::string session_id;
  context::ConversationContext conversation;
  // The greeting's line about the session: "[已分支] …", "[会话已恢复] …" or the note that the
  // newest session could not be loaded.
  std::optional<std::string> session_note;
  std::optional<double> budget;
  std::optional<uint64_t> max_turns;
  std::string version;
  // /upgrade and /init: the self-upgrade and the project-memory template of the main body.
  std::function<base::Result<void>()> upgrade;
  std::function<base::Result<void>()> init_memory;
  // Test seam: the model stream of every request; none: the model client.
  agent::StreamFunction stream;
  // The work dir's status-line command (none when the work dir is not trusted for one).
  std::optional<std::string> workspace_statusline;
  // How long a status-line command may run, and how long /mcp waits for each server.
  std::chrono::milliseconds statusline_limit{10000};
  std::chrono::milliseconds mcp_status_limit{15000};
  // How long a tool call's question waits for its answer before it is withdrawn.
  std::chrono::milliseconds confirmation_limit{60000};
  // The warnings the log route keeps while the chat owns the terminal: the chat says them
  // before its greeting, after a turn's footer and before each prompt. None: the log writes
  // them itself.
  std::shared_ptr<base::HeldWarnings> warnings;
};

// The chat until the user leaves: success for every normal end, an error for the ends that
// stop the program ("输入错误：{}", "回合执行失败：{}", "命令执行失败：{}", a SessionStart veto)
// and for an end with turns no save could write ("会话未保存：{}", naming them).
base::Result<void> run_chat(ChatSetup setup);

// "  模型 {} · 目录 {} · 权限 {}{}": the greeting's info line without colour.
std::string info_line(std::string_view model, std::string_view dir_name, std::string_view mode,
                      size_t extra_dirs);
// The part of the work dir after its last "/" or "\" (a Windows path has either), or the
// whole text when that part is empty.
std::string dir_name_of(std::string_view work_dir);

}  // namespace kavrin::repl
