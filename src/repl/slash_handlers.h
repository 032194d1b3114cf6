// Handlers of the chat's slash commands for the session and its conversation, usage and cost,
// model, profile and configuration, and modes and maintenance. Each takes the pieces of the
// chat's state it reads or changes and prints its own lines on standard output; a handler that
// wants a prompt sent after it returns that prompt.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/context_services.h"
#include "base/error.h"
#include "config/config_record.h"
#include "context/conversation_context.h"
#include "llm/message.h"
#include "tools/todo.h"

namespace kavrin::repl {

class SessionPort;
using RewindSnapshots = std::vector<std::vector<llm::Message>>;

// ---- session and conversation ----

// Saves the conversation and follows where it went: a fork to a new id ("[已分支] …") or a
// session saved again after its deletion ("[会话已重新保存] …") is said and `session_id` moves.
base::Result<void> save_and_follow(SessionPort& port, std::string& session_id,
                                   const context::ConversationContext& conversation);
// The same, with a failure said ("[保存失败] {}") instead of returned; whether it was saved.
bool save_or_say(SessionPort& port, std::string& session_id,
                 const context::ConversationContext& conversation);

// /clear, /new: saves the session and continues as a new one with a fresh system prompt;
// whether the old one was saved.
bool clear_session(SessionPort& port, std::string& session_id,
                   context::ConversationContext& conversation,
                   const std::function<std::string()>& fresh_prompt, RewindSnapshots& snapshots);
// /sessions: the rows of the saved sessions, then the folders left out and why.
void list_saved_sessions(const std::filesystem::path& work_dir);
// /rewind, /undo: the messages before the last turn and that turn's file changes undone.
void rewind_turn(SessionPort& port, std::string& session_id,
                 context::ConversationContext& conversation, RewindSnapshots& snapshots);
// /export [path]: without a path, asks before replacing what stands at the default name.
void export_transcript(const std::vector<llm::Message>& messages,
                       const std::optional<std::string>& target, const std::string& session_id,
                       const std::function<bool(std::string_view)>& ask);
void search_all_sessions(const std::filesystem::path& work_dir, const std::string& keyword);
// /compact: the PreCompact hooks first, then the summary request; `interrupt` cuts either short,
// and then nothing is compacted or saved.
void compact_conversation(SessionPort& port, std::string& session_id,
                          context::ConversationContext& conversation,
                          const std::filesystem::path& work_dir,
                          const agent::ModelSettings& settings,
                          std::shared_ptr<const std::atomic<bool>> interrupt);
std::optional<std::string> retry_prompt(context::ConversationContext& conversation);
void switch_draft(bool& draft_mode, const std::vector<std::string>& words);
// The diff of `git diff HEAD` cut at 40000 characters; none when there is nothing to review.
std::optional<std::string> review_prompt(const std::filesystem::path& work_dir);
std::optional<std::string> fix_prompt(const std::optional<std::string>& last_failed);
void inspect_prompt(const std::string& prompt);

// ---- usage, cost and context ----

// /cost: the estimates, then the Notification hooks with the cost of the input estimate.
void show_cost(const context::ConversationContext& conversation, std::string_view model,
               const std::filesystem::path& work_dir, const std::string& session_id);
void show_context_usage(const context::ConversationContext& conversation, std::string_view model);

// ---- model, profile and configuration ----

// The endpoint and key of a model request, as a fresh start would take them from the current
// record: its base, and the environment's key when one was set, else the record's key (none for
// a profile without one).
agent::ModelSettings request_settings(const config::KavrinConfig& config, const std::string& model);
// "deepseek-reasoner" and "deepseek-chat" become "deepseek-v4-flash".
std::string apply_model_alias(std::string name);
// The picker's entries for the current model: the seven fixed ones, with the current model in
// front when it is none of them.
std::vector<std::string> model_picker_entries(const std::string& current);
// /model: an error only when the picker's terminal fails.
base::Result<void> model_command(std::string& model, const std::string& text);
// /profile: errors of the picker, of the switch and of saving end the chat.
base::Result<void> profile_command(config::KavrinConfig& config, std::string& model,
                                   const std::vector<std::string>& words);
// `workspace_statusline`: the work dir's own command as the chat took it (nothing when the work
// dir is not trusted).
void config_command(config::KavrinConfig& config, const std::string& model,
                    const std::filesystem::path& work_dir, const std::filesystem::path& config_dir,
                    const std::optional<std::string>& workspace_statusline,
                    const std::string& text);

// ---- modes and maintenance ----

void think_command(const std::vector<std::string>& words);
// /plan: the task to run in plan mode, when one is given.
std::optional<std::string> plan_command(bool& plan_mode, const std::string& text,
                                        const std::vector<std::string>& words);
void todo_command(const tools::TodoStore& todo, const std::vector<std::string>& words);
void upgrade_command(const std::function<base::Result<void>()>& upgrade);
void init_command(const std::function<base::Result<void>()>& init_memory);

}  // namespace kavrin::repl
