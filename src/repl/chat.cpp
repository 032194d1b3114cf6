#include "repl/chat.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "agent/hooked_tool_gate.h"
#include "agent/loop_task.h"
#include "agent/repl_turn.h"
#include "agent/subagent_parent.h"
#include "base/path_text.h"
#include "base/utf8.h"
#include "config/session_slots.h"
#include "context/compaction.h"
#include "gate/allow_rules.h"
#include "gate/confirm_prompt.h"
#include "gate/confirmation.h"
#include "gate/hook_runner.h"
#include "gate/hooks_file.h"
#include "gate/permission_settings.h"
#include "llm/model_facts.h"
#include "platform/process.h"
#include "platform/std_output.h"
#include "platform/terminal.h"
#include "render/cards.h"
#include "repl/chat_commands.h"
#include "repl/chat_input.h"
#include "repl/command_output.h"
#include "repl/custom_commands.h"
#include "repl/line_editor.h"
#include "repl/permissions_command.h"
#include "repl/prompt_material.h"
#include "repl/session_read_back.h"
#include "repl/slash_command.h"
#include "repl/slash_handlers.h"
#include "repl/turn_view.h"
#include "repl/warning_lines.h"
#include "tools/git_runner.h"
#include "tools/undo_history.h"

namespace kavrin::repl {

namespace {

constexpr const char* kBanner[] = {
    "██╗  ██╗ █████╗ ██╗   ██╗██████╗ ██╗███╗   ██╗",
    "██║ ██╔╝██╔══██╗██║   ██║██╔══██╗██║████╗  ██║",
    "█████╔╝ ███████║██║   ██║██████╔╝██║██╔██╗ ██║",
    "██╔═██╗ ██╔══██║╚██╗ ██╔╝██╔══██╗██║██║╚██╗██║",
    "██║  ██╗██║  ██║ ╚████╔╝ ██║  ██║██║██║ ╚████║",
    "╚═╝  ╚═╝╚═╝  ╚═╝  ╚═══╝  ╚═╝  ╚═╝╚═╝╚═╝  ╚═══╝",
};

std::optional<std::string> git_current_branch(const std::string& dir) {
  constexpr tools::GitLimits kLimits{.timeout = std::chrono::seconds(5), .head_chars = 1'000};
  auto run = tools::run_git(tools::find_git_tree(base::path_from_text(dir), kLimits),
                            {"symbolic-ref", "--short", "HEAD"}, kLimits);
  if (!run.ok() || run.text.empty()) return std::nullopt;
  return std::move(run.text);
}

bool is_shell_line(std::string_view input) {
  return input.starts_with('!') && !input.starts_with("!!");
}

enum class Flow { Continue, End };

// What a slash command does to the chat; an error ends the chat.
using SlashAction = std::function<base::Result<void>(const SlashCommand&)>;

// An action that cannot fail.
template <class F>
SlashAction infallible(F f) {
  return [f = std::move(f)](const SlashCommand& cmd) -> base::Result<void> {
    f(cmd);
    return base::ok();
  };
}

class Chat {
 public:
  explicit Chat(ChatSetup setup) : s_(std::move(setup)) {
    styled_ = platform::color_enabled(platform::StdStream::Out);
    // The waiting line and its erasing are for a terminal only.
    live_ = platform::is_terminal(platform::StdStream::Out);
    dir_name_ = outside_text(dir_name_of(s_.work_dir));
    read_back_.emplace(styled_, live_);
    add_slash_actions();
  }

  base::Result<void> run();

 private:
  base::Result<void> run_loop();
  std::string paint(std::string_view code, std::string_view text) const {
    return repl::paint(styled_, code, text);
  }

  void greet();
  base::Result<void> run_start_hooks();
  void show_usage_bar();
  base::Result<std::optional<std::string>> read_input(const EditorPrompt& prompt);
  base::Result<Flow> handle_input(std::string input);
  base::Result<Flow> run_shell_line(std::string_view input);
  base::Result<Flow> submit_with_references(std::string input);
  void add_slash_actions();
  base::Result<Flow> handle_slash(const std::string& line);
  void show_help();
  void run_custom_command(const SlashCommand& cmd);
  base::Result<Flow> submit_prompt(const std::string& typed);
  base::Result<Flow> run_turn(const std::string& text);
  TurnHead turn_head(bool plan) const;
  agent::ReplTurnInput turn_input(bool plan, events::AgentEventSink sink,
                                  agent::EventToolCallGate& gate) const;
  base::Result<Flow> close_turn(agent::ReplTurnOutput output, TurnView& view);
  Flow close_failed_turn(const std::string& message);
  std::optional<Flow> stop_at_limits();
  void show_todo_progress();
  void show_card();
  bool ask(std::string_view question);
  void draft_rollback();
  void save_session();
  void run_end_hooks(gate::HookEvent event);
  void say_warnings();
  Flow end_chat();
  bool stopped() const { return interrupt_->load() || terminate_.load(); }
  void take_interrupt() { platform::lower_interrupt(*interrupt_); }
  Flow stopped_before_turn();

  ChatSetup s_;
  bool styled_ = false;
  bool live_ = false;
  std::string dir_name_;
  // The keyboard, from the chat's start to its end however it ends.
  std::optional<ChatInput> input_;
  std::optional<SessionReadBack> read_back_;
  std::shared_ptr<std::atomic<bool>> interrupt_ = std::make_shared<std::atomic<bool>>(false);
  // Raised by the turn while it condenses the conversation.
  std::shared_ptr<std::atomic<bool>> compacting_ = std::make_shared<std::atomic<bool>>(false);
  // Raised by SIGTERM or SIGHUP (with the interrupt flag, so a turn stops): the chat ends in
  // order.
  std::atomic<bool> terminate_{false};
  // Set once SessionStart let the chat begin, and once it ended.
  bool started_ = false;
  bool ended_ = false;
  gate::PendingConfirmations pending_ = gate::make_pending_confirmations();
  gate::SharedAllowRules allow_rules_;
  std::unordered_map<SlashKind, SlashAction> slash_actions_;
  std::vector<std::vector<llm::Message>> rewind_snapshots_;
  std::optional<std::string> last_failed_shell_command_;
  // The prompt a slash command asks a turn for.
  std::optional<std::string> pending_prompt_;
  uint64_t turn_count_ = 0;
  double total_cost_ = 0;
  std::vector<double> turn_durations_;
  bool draft_mode_ = false;
  bool plan_mode_ = false;
  std::string output_style_ = "default";
  bool unsaved_ = false;
  // Turns since the conversation was last saved, and those a /clear left behind unsaved
  // (session id, turns).
  uint64_t unsaved_turns_ = 0;
  std::vector<std::pair<std::string, uint64_t>> lost_turns_;
  std::optional<std::string> loaded_skill_;

  std::optional<std::string> status_text();
  base::Result<void> save_now();
};

void Chat::greet() {
  std::string text = "\n";
  for (const char* line : kBanner) text += "  " + std::string(line) + "\n";
  text += "  Tarnwhistle Agent CLI v" + s_.version +
          " — type /help for commands, Ctrl+C to interrupt\n\n";
  std::string mode(gate::permission_mode_name(gate::permission_settings_snapshot().mode));
  text +=
      paint(sgr::kBrightBlack, info_line(s_.model, dir_name_, mode, s_.extra_dirs.size())) + "\n";
  text += "\n";
  if (s_.session_note) text += outside_text(*s_.session_note) + "\n";
  text += "工作目录：" + outside_text(s_.work_dir) + "\n\n";
  print_out(text);
  std::fflush(stdout);
}

// Said between turns only, so that none lands inside an answer or across the prompt.
void Chat::say_warnings() {
  if (!s_.warnings) return;
  std::string lines = warning_lines(s_.warnings->take(), styled_);
  if (lines.empty()) return;
  print_out(lines);
  std::fflush(stdout);
}

// A SessionStart hook may refuse the chat; hooks that a stop cut short or kept from starting
// did not let it start either.
base::Result<void> Chat::run_start_hooks() {
  gate::LoadedHooks hooks = gate::load_hooks(base::path_from_text(s_.work_dir));
  if (!hooks.has(gate::HookEvent::SessionStart)) return base::ok();
  base::Json extra = base::Json::object();
  extra["cwd"] = s_.work_dir;
  gate::HookRunOptions options;
  options.interrupt = interrupt_;
  gate::HookOutcome outcome = gate::run_hook_command(gate::HookEvent::SessionStart, hooks,
                                                     s_.session_id, std::nullopt, extra, options);
  if (outcome.stopped())
    return base::Error("session start stopped by " +
                       platform::stop_cause_name(platform::stop_cause()) +
                       " before its SessionStart hooks finished");
  if (outcome.blocked()) return base::Error("session start rejected by hook: " + outcome.reason);
  return base::ok();
}

// The Stop and SessionEnd hooks run after a stop too (the turn stopped, the chat ending), so a
// stop that came before them does not stop them; one that comes while they run (a Ctrl+C, a
// first SIGTERM or SIGHUP) does, and the chat goes on to its save.
void Chat::run_end_hooks(gate::HookEvent event) {
  gate::LoadedHooks hooks = gate::load_hooks(base::path_from_text(s_.work_dir));
  if (!hooks.has(event)) return;
  base::Json extra = base::Json::object();
  extra["cwd"] = s_.work_dir;
  extra["transcript_path"] =
      base::path_text(s_.sessions->session_path(s_.session_id) / "messages.jsonl");
  gate::HookRunOptions options;
  auto during = std::make_shared<std::atomic<bool>>(false);
  options.interrupt = during;
  std::atomic<bool>* before = platform::set_interrupt_flag(during.get());
  (void)gate::run_hook_command(event, hooks, s_.session_id, std::nullopt, extra, options);
  platform::set_interrupt_flag(before);
  // A termination that came meanwhile stops whatever honours Ctrl+C, as its signal would have.
  if (terminate_.load()) interrupt_->store(true);
}

// A failure is said and the conversation stays unsaved: the next turn and the exit try again.
void Chat::save_session() {
  if (!s_.sessions) return;
  if (!save_or_say(*s_.sessions, s_.session_id, s_.conversation)) return;
  unsaved_ = false;
  unsaved_turns_ = 0;
}

// The status-line command in force is looked up afresh after every turn.
std::optional<std::string> Chat::status_text() {
  auto command = config::effective_statusline(s_.workspace_statusline, s_.config.statusline);
  if (!command) return std::nullopt;
  std::fflush(stdout);
  StatusLineLimits limits;
  limits.deadline = s_.statusline_limit;
  auto text = run_statusline(*command, limits, interrupt_.get());
  // A Ctrl+C meant for the command does not end the chat.
  take_interrupt();
  return text;
}

base::Result<void> Chat::save_now() {
  if (!s_.sessions) return base::ok();
  KV_TRY_VOID(save_and_follow(*s_.sessions, s_.session_id, s_.conversation));
  unsaved_ = false;
  unsaved_turns_ = 0;
  return base::ok();
}

Flow Chat::end_chat() {
  ended_ = true;
  run_end_hooks(gate::HookEvent::SessionEnd);
  if (unsaved_) save_session();
  std::fflush(stdout);
  return Flow::End;
}

// No question opens once a stop came; a terminal that hung up under one is that stop.
bool Chat::ask(std::string_view question) {
  if (stopped()) return false;
  std::fflush(stdout);
  // Asked where the chat is shown: standard error may go elsewhere.
  bool yes = gate::confirm_yes_no_on(question, platform::StdStream::Out);
  if (!yes) platform::take_terminal_hang_up(platform::StdStream::Out);
  return yes && !stopped();
}

void Chat::draft_rollback() {
  if (!draft_mode_) return;
  auto undone = tools::undo_turn();
  if (!undone.ok()) {
    print_out("  [draft] 回滚失败：" + outside_text(undone.error().message()) + "\n");
    return;
  }
  for (const auto& failure : undone->failed)
    print_out("  [draft] 回滚失败：" + outside_text(failure) + "\n");
  if (undone->reverted.empty() && undone->failed.empty()) {
    print_out("  [draft] 本回合无文件改动\n");
    return;
  }
  if (undone->reverted.empty()) return;
  print_out("  [draft] 草稿预览（已回滚，未落盘）：\n");
  for (const auto& line : undone->reverted) print_out("    · " + outside_text(line) + "\n");
  print_out("  [draft] 确认后：/draft 关闭草稿模式，重新发送请求即真正写入\n");
}

base::Result<Flow> Chat::handle_input(std::string input) {
  if (input == "{") {
    std::optional<std::string> block = input_->read_block();
    if (!block) {
      print_out(paint(sgr::kBrightBlack, "  已取消") + "\n");
      return Flow::Continue;
    }
    input = std::move(*block);
  }
  if (is_shell_line(input)) return run_shell_line(input);
  if (input.starts_with('/')) return handle_slash(input);
  return submit_with_references(std::move(input));
}

// "!command": bash in the work dir, its output composed into the prompt of a turn.
base::Result<Flow> Chat::run_shell_line(std::string_view input) {
  std::string command(base::trim(input.substr(1)));
  if (command.empty()) {
    print_out("  用法：!命令 —— 直接执行 shell 命令，输出并入上下文\n");
    return Flow::Continue;
  }
  std::fflush(stdout);
  ShellPrompt shell =
      KV_TRY(run_shell_prompt(command, base::path_from_text(s_.work_dir), interrupt_.get()));
  if (shell.failure) last_failed_shell_command_ = shell.failure;
  print_out(paint(sgr::kBrightBlack, "  ! " + outside_text(shell.command)) + "\n");
  if (stopped()) return stopped_before_turn();
  // What the command printed is sent as it is: an "@name" in a file it printed is no
  // reference the user typed.
  return submit_prompt(shell.prompt);
}

// "@file" references are expanded first; what then reads as a slash line is one.
base::Result<Flow> Chat::submit_with_references(std::string input) {
  if (input.find('@') == std::string::npos) return submit_prompt(input);
  std::vector<std::filesystem::path> roots{base::path_from_text(s_.work_dir)};
  roots.insert(roots.end(), s_.extra_dirs.begin(), s_.extra_dirs.end());
  input = expand_file_references(input, roots);
  if (input.starts_with('/')) return handle_slash(input);
  return submit_prompt(input);
}

void Chat::show_help() {
  print_out(slash_help_text());
  print_out(
      custom_commands_help(load_custom_commands(s_.config_dir, base::path_from_text(s_.work_dir))));
}

void Chat::run_custom_command(const SlashCommand& cmd) {
  auto commands = load_custom_commands(s_.config_dir, base::path_from_text(s_.work_dir));
  const CustomCommand* found = find_custom_command(commands, cmd.name);
  if (!found) {
    print_out("未知命令 /" + cmd.name + "，输入 /help 查看可用命令\n");
    return;
  }
  pending_prompt_ = substitute_arguments(*found, cmd.text);
}

void Chat::add_slash_actions() {
  auto asker = [this](std::string_view q) { return ask(q); };
  slash_actions_ = {
      {SlashKind::Help, infallible([this](const SlashCommand&) { show_help(); })},
      {SlashKind::Exit, infallible([this](const SlashCommand&) {
         print_out("[退出]\n");
         end_chat();
       })},
      {SlashKind::Invalid, infallible([](const SlashCommand& cmd) { print_out(cmd.name + "\n"); })},
      {SlashKind::Custom, infallible([this](const SlashCommand& cmd) { run_custom_command(cmd); })},
      {SlashKind::Clear, infallible([this](const SlashCommand&) {
         std::string old_id = s_.session_id;
         if (!clear_session(*s_.sessions, s_.session_id, s_.conversation, s_.fresh_system_prompt,
                            rewind_snapshots_) &&
             unsaved_turns_ > 0)
           lost_turns_.emplace_back(old_id, unsaved_turns_);
         loaded_skill_.reset();  // the new conversation starts from the plain system prompt
         unsaved_ = false;
         unsaved_turns_ = 0;
       })},
      {SlashKind::Sessions, infallible([this](const SlashCommand&) {
         list_saved_sessions(base::path_from_text(s_.work_dir));
       })},
      {SlashKind::Rewind, infallible([this](const SlashCommand&) {
         size_t before = rewind_snapshots_.size();
         rewind_turn(*s_.sessions, s_.session_id, s_.conversation, rewind_snapshots_);
         // A turn taken back is no turn lost.
         if (rewind_snapshots_.size() < before && unsaved_turns_ > 0) --unsaved_turns_;
       })},
      {SlashKind::Export, infallible([this, asker](const SlashCommand& cmd) {
         export_transcript(s_.conversation.messages, cmd.word(), s_.session_id, asker);
       })},
      {SlashKind::Search, infallible([this](const SlashCommand& cmd) {
         search_all_sessions(base::path_from_text(s_.work_dir), cmd.text);
       })},
      {SlashKind::Compact, infallible([this](const SlashCommand&) {
         compact_conversation(*s_.sessions, s_.session_id, s_.conversation,
                              base::path_from_text(s_.work_dir),
                              request_settings(s_.config, s_.model), interrupt_);
         take_interrupt();  // Ctrl+C ended the compaction, not the chat
       })},
      {SlashKind::Retry, infallible([this](const SlashCommand&) {
         pending_prompt_ = retry_prompt(s_.conversation);
       })},
      {SlashKind::Draft,
       infallible([this](const SlashCommand& cmd) { switch_draft(draft_mode_, cmd.words); })},
      {SlashKind::Review, infallible([this](const SlashCommand&) {
         pending_prompt_ = review_prompt(base::path_from_text(s_.work_dir));
       })},
      {SlashKind::Fix, infallible([this](const SlashCommand&) {
         pending_prompt_ = fix_prompt(last_failed_shell_command_);
       })},
      {SlashKind::Inspect,
       infallible([this](const SlashCommand&) { inspect_prompt(s_.fresh_system_prompt()); })},
      {SlashKind::Cost, infallible([this](const SlashCommand&) {
         show_cost(s_.conversation, s_.model, base::path_from_text(s_.work_dir), s_.session_id);
       })},
      {SlashKind::Context,
       infallible([this](const SlashCommand&) { show_context_usage(s_.conversation, s_.model); })},
      {SlashKind::Model,
       [this](const SlashCommand& cmd) { return model_command(s_.model, cmd.text); }},
      {SlashKind::Profile,
       [this](const SlashCommand& cmd) { return profile_command(s_.config, s_.model, cmd.words); }},
      {SlashKind::Config, infallible([this](const SlashCommand& cmd) {
         config_command(s_.config, s_.model, base::path_from_text(s_.work_dir), s_.config_dir,
                        s_.workspace_statusline, cmd.text);
       })},
      {SlashKind::Think, infallible([](const SlashCommand& cmd) { think_command(cmd.words); })},
      {SlashKind::PlanMode, infallible([this](const SlashCommand& cmd) {
         pending_prompt_ = plan_command(plan_mode_, cmd.text, cmd.words);
       })},
      {SlashKind::Todo,
       infallible([this](const SlashCommand& cmd) { todo_command(s_.todo, cmd.words); })},
      {SlashKind::Permissions, infallible([this](const SlashCommand& cmd) {
         permissions_command(allow_rules_, s_.config, cmd.words, default_permissions_io());
       })},
      {SlashKind::Upgrade,
       infallible([this](const SlashCommand&) { upgrade_command(s_.upgrade); })},
      {SlashKind::Init, infallible([this](const SlashCommand&) { init_command(s_.init_memory); })},
      {SlashKind::Statusline,
       [this](const SlashCommand& cmd) {
         return statusline_command(cmd.words, s_.config, s_.workspace_statusline);
       }},
      {SlashKind::Mcp, infallible([this](const SlashCommand& cmd) {
         mcp_command(cmd.text, s_.config, s_.mcp_status_limit, interrupt_.get(), styled_);
         take_interrupt();  // Ctrl+C ended the check, not the chat
       })},
      {SlashKind::Memory, infallible([this, asker](const SlashCommand& cmd) {
         // The editor it may open gets the terminal as the user had it; its question does not.
         auto edit = [this](const std::filesystem::path& file) {
           base::Result<void> edited = base::ok();
           input_->lend_terminal([&] { edited = edit_in_editor(file); });
           return edited;
         };
         memory_command(cmd.words, s_.config_dir, base::path_from_text(s_.work_dir), asker, edit);
       })},
      {SlashKind::Hooks, infallible([this](const SlashCommand&) {
         hooks_command(base::path_from_text(s_.work_dir));
       })},
      {SlashKind::Agents, infallible([this](const SlashCommand&) {
         agents_command(s_.config_dir, base::path_from_text(s_.work_dir));
       })},
      {SlashKind::Skill, infallible([this](const SlashCommand& cmd) {
         skill_command(cmd.words,
                       {base::path_from_text(s_.work_dir), s_.registry, s_.extra_dirs,
                        &s_.conversation, s_.prompt_options},
                       loaded_skill_);
       })},
      {SlashKind::Verbosity, infallible([this](const SlashCommand& cmd) {
         output_style_command(cmd.words, output_style_, s_.conversation,
                              [this] { return save_now(); });
       })},
  };
}

base::Result<Flow> Chat::handle_slash(const std::string& line) {
  pending_prompt_.reset();
  SlashCommand cmd = parse_slash_command(line);
  auto action = slash_actions_.find(cmd.kind);
  if (action != slash_actions_.end()) KV_TRY_VOID(action->second(cmd));
  if (ended_) return Flow::End;
  if (!pending_prompt_) return Flow::Continue;
  std::string prompt = std::move(*pending_prompt_);
  pending_prompt_.reset();
  return submit_prompt(prompt);
}

// A Ctrl+C ends what ran (a `!` line, a hook, a slash command's preparation) and the chat goes
// back to its prompt; after SIGTERM or SIGHUP the chat ends at the top of its loop.
Flow Chat::stopped_before_turn() {
  if (terminate_.load()) return Flow::Continue;
  take_interrupt();
  print_out("[已中断当前回合]\n");
  return Flow::Continue;
}

// Every road to a turn (a typed prompt, a `!` line, a slash command's prompt) comes here: once a
// stop came, neither the hook nor the turn starts.
base::Result<Flow> Chat::submit_prompt(const std::string& typed) {
  if (stopped()) return stopped_before_turn();
  // No message the window cannot hold enters the conversation.
  std::string text = fit_prompt_to_window(typed, llm::context_window_for_model(s_.model));
  gate::LoadedHooks hooks = gate::load_hooks(base::path_from_text(s_.work_dir));
  if (hooks.has(gate::HookEvent::UserPromptSubmit)) {
    base::Json extra = base::Json::object();
    extra["prompt"] = text;
    extra["cwd"] = s_.work_dir;
    gate::HookRunOptions options;
    options.interrupt = interrupt_;
    gate::HookOutcome outcome = gate::run_hook_command(gate::HookEvent::UserPromptSubmit, hooks,
                                                       s_.session_id, std::nullopt, extra, options);
    // Hooks the stop cut short let nothing through, as a veto does not.
    if (stopped() || outcome.stopped()) return stopped_before_turn();
    if (outcome.blocked()) {
      print_out("[输入被 hook 拒绝] " + outside_text(outcome.reason) + "\n");
      return Flow::Continue;
    }
  }
  rewind_snapshots_.push_back(s_.conversation.messages);
  tools::push_turn_marker();
  s_.conversation.messages.push_back(llm::Message::user(text));
  unsaved_ = true;
  ++unsaved_turns_;
  return run_turn(text);
}

TurnHead Chat::turn_head(bool plan) const {
  TurnHead head;
  head.number = turn_count_;
  head.model = s_.model;
  if (!turn_durations_.empty()) head.previous_seconds = turn_durations_.back();
  head.draft = draft_mode_;
  head.output_style = output_style_;
  head.plan = plan;
  return head;
}

// The turn takes the conversation; everything else it is lent.
agent::ReplTurnInput Chat::turn_input(bool plan, events::AgentEventSink sink,
                                      agent::EventToolCallGate& gate) const {
  agent::ReplTurnInput input;
  input.plan_mode = plan;
  agent::LoopTaskInput& loop = input.loop;
  loop.settings = request_settings(s_.config, s_.model);
  loop.work_dir = s_.work_dir;
  loop.registry = s_.registry;
  loop.handles.pending = pending_;
  loop.handles.allow_rules = allow_rules_;
  loop.handles.sink = std::move(sink);
  loop.handles.interrupt = interrupt_;
  loop.handles.compacting = compacting_;
  loop.max_iterations = s_.config.max_iterations;
  loop.deps.stream = s_.stream;
  loop.deps.gate = &gate;
  return input;
}

// A stop that comes from here on stops the turn itself: it is never lowered before the turn.
base::Result<Flow> Chat::run_turn(const std::string& text) {
  ++turn_count_;
  TurnView view(styled_, live_, pending_, interrupt_);
  view.watch_compaction(compacting_);
  bool plan = plan_mode_ || gate::permission_settings_snapshot().mode == gate::PermissionMode::Plan;
  view.show_head(turn_head(plan), text);

  auto [sink, receiver] = events::make_agent_event_channel();
  gate::GateLimits limits;
  limits.confirmation = s_.confirmation_limit;
  agent::EventToolCallGate tool_gate(limits);
  agent::ReplTurnInput input = turn_input(plan, std::move(sink), tool_gate);
  input.conversation = std::move(s_.conversation);
  // A sub-agent's questions come through this turn's events and confirmation table.
  agent::lend_parent_to_subagents(s_.subagents,
                                  agent::event_subagent_parent(input.loop.handles, limits));

  std::atomic<bool> finished{false};
  agent::ReplTurnOutput output;
  tools::SubagentContextHandle subagents = s_.subagents;
  std::thread task([&, input = std::move(input)]() mutable {
    output = agent::run_repl_turn(std::move(input));
    agent::lend_parent_to_subagents(subagents, nullptr);
    finished.store(true);
  });
  view.pump(receiver, finished);
  task.join();
  view.finish();
  return close_turn(std::move(output), view);
}

// What the turn did stays: its messages are saved and its tool calls closed.
Flow Chat::close_failed_turn(const std::string& message) {
  context::repair_tool_call_blocks(s_.conversation.messages);
  platform::write_stderr("[回合错误] " + outside_text(message) + "\n");
  print_out("\n");
  say_warnings();
  save_session();
  draft_rollback();
  std::fflush(stdout);
  return Flow::Continue;
}

// --max-turns and --budget: none when the chat goes on.
std::optional<Flow> Chat::stop_at_limits() {
  if (s_.max_turns && turn_count_ >= *s_.max_turns) {
    print_out("\n[回合] 已达到 --max-turns " + std::to_string(*s_.max_turns) + " 上限，自动停止\n");
    draft_rollback();
    return end_chat();
  }
  if (!s_.budget || total_cost_ < *s_.budget) return std::nullopt;
  print_out("\n[预算] 累计成本 ¥" + fixed_places(total_cost_, 4) + " 已达到预算 ¥" +
            fixed_places(*s_.budget, 4) + "\n");
  if (!ask("已达到成本预算，继续会话？")) {
    print_out("[预算] 已停止（用 --budget 加大限额后重开）\n");
    draft_rollback();
    return end_chat();
  }
  print_out("[预算] 继续（累计成本将超出预算）\n");
  return std::nullopt;
}

void Chat::show_todo_progress() {
  auto items = tools::todo_items(s_.todo);
  if (items.empty()) return;
  size_t done = 0;
  for (const auto& item : items) done += item.completed ? 1 : 0;
  print_out("  [todo] 任务进度 " + std::to_string(done) + "/" + std::to_string(items.size()) +
            " 完成（/todo 查看）\n");
}

void Chat::show_card() {
  std::optional<std::string> status = status_text();
  print_out(
      render::render_card(status ? std::optional<std::string_view>(*status) : std::nullopt,
                          static_cast<uint16_t>(platform::stream_columns(platform::StdStream::Out)),
                          styled_) +
      "\n");
  std::fflush(stdout);
}

base::Result<Flow> Chat::close_turn(agent::ReplTurnOutput output, TurnView& view) {
  bool interrupted = interrupt_->load();
  take_interrupt();
  s_.conversation = std::move(output.conversation);
  if (!output.result.ok()) {
    if (output.result.error().is(base::ErrorKind::TurnFailed)) return output.result.error();
    return close_failed_turn(output.result.error().message());
  }
  save_session();
  run_end_hooks(gate::HookEvent::Stop);
  double duration =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - view.started()).count();
  turn_durations_.push_back(duration);
  if (view.cost()) total_cost_ += *view.cost();
  view.show_footer(turn_count_, duration, view.cost(), interrupted);
  say_warnings();
  if (std::optional<Flow> stop = stop_at_limits()) return *stop;
  draft_rollback();
  show_todo_progress();
  show_card();
  return Flow::Continue;
}

base::Result<void> Chat::run() {
  platform::set_termination_flag(&terminate_);
  // The terminal is the chat's from here to its end, however it ends: pastes are marked and
  // keys held for the prompt.
  input_.emplace(base::path_from_text(s_.work_dir), s_.config_dir, styled_);
  struct GiveBack {
    Chat& chat;
    ~GiveBack() { chat.input_.reset(); }
  } give_back{*this};
  base::Result<void> result = run_loop();
  platform::set_termination_flag(nullptr);
  // An end by error still runs the SessionEnd hooks and saves what the chat did.
  if (started_ && !ended_) end_chat();
  say_warnings();
  // Turns that never reached the disk make no successful end.
  if (result.ok() && s_.sessions && unsaved_ && unsaved_turns_ > 0)
    lost_turns_.emplace_back(s_.session_id, unsaved_turns_);
  if (result.ok() && !lost_turns_.empty()) {
    std::string what;
    for (const auto& [id, turns] : lost_turns_)
      what += (what.empty() ? "会话 " : "、会话 ") + id + " 的最近 " + std::to_string(turns) +
              " 个回合";
    return base::Error("会话未保存：" + what + "没有写入磁盘（原因见上方 [保存失败]）");
  }
  return result;
}

void Chat::show_usage_bar() {
  gate::PermissionSettings settings = gate::permission_settings_snapshot();
  uint64_t tokens = llm::estimate_messages_tokens(s_.conversation.messages) +
                    (s_.sessions ? s_.sessions->deferred_tokens(s_.session_id) : 0);
  uint64_t window = llm::context_window_for_model(s_.model);
  uint64_t percent = window ? (tokens > UINT64_MAX / 100 ? UINT64_MAX : tokens * 100) / window : 0;
  std::optional<std::string> branch = git_current_branch(s_.work_dir);
  int width = platform::is_terminal(platform::StdStream::Out)
                  ? platform::stream_columns(platform::StdStream::Out)
                  : 80;
  print_out(render::usage_bar(s_.model, gate::permission_mode_name(settings.mode), percent,
                              branch ? std::optional<std::string_view>(*branch) : std::nullopt,
                              static_cast<uint16_t>(width), styled_) +
            "\n");
  std::fflush(stdout);
}

// The next line typed, trimmed and kept in the history; an empty text for a line with nothing to
// do; none when the chat ends.
base::Result<std::optional<std::string>> Chat::read_input(const EditorPrompt& prompt) {
  ReadOutcome read = input_->read_line(prompt);
  if (read.status == ReadStatus::Interrupted) {
    if (interrupt_->load()) {
      print_out("\n[已中断当前回合]\n");
      return std::optional<std::string>(std::string());
    }
    print_out("\n[退出]（Ctrl+D 或 /exit）\n");
    end_chat();
    return std::optional<std::string>();
  }
  // A terminal that hung up under the editor is the hang-up's stop, its signal still to come.
  bool hung_up = (read.status == ReadStatus::End || read.status == ReadStatus::Failed) &&
                 platform::take_terminal_hang_up(platform::StdStream::In);
  if (read.status == ReadStatus::End || hung_up) {
    print_out("\n[退出]\n");
    end_chat();
    return std::optional<std::string>();
  }
  if (read.status == ReadStatus::Failed) return base::Error("输入错误：" + read.error);
  return std::optional<std::string>(std::string(base::trim(read.line)));
}

base::Result<void> Chat::run_loop() {
  say_warnings();  // the start-up's
  greet();
  // A Ctrl+C from here on is the chat's: one during the SessionStart hooks stops them.
  platform::set_interrupt_flag(interrupt_.get());
  struct Restore {
    ~Restore() { platform::set_interrupt_flag(nullptr); }
  } restore;
  KV_TRY_VOID(run_start_hooks());
  started_ = true;
  allow_rules_ = gate::make_shared_allow_rules(gate::load_allow_rules());

  EditorPrompt prompt{"│ ❯ " + dir_name_ + " ", paint(sgr::kBrightBlack, "│") + " " +
                                                    paint(sgr::kBoldCyan, "❯") + " " +
                                                    paint(sgr::kBrightBlack, dir_name_) + " "};
  while (true) {
    if (interrupt_->load() || terminate_.load()) {
      print_out("\n[退出]\n");
      end_chat();
      return base::ok();
    }
    say_warnings();
    show_usage_bar();
    // Nobody sees this chat any more: it ends (saved) instead of working on unseen.
    if (platform::stdout_failed()) {
      end_chat();
      return base::ok();
    }
    std::optional<std::string> input = KV_TRY(read_input(prompt));
    if (!input) return base::ok();
    if (input->empty()) continue;
    // A resumed conversation is made whole before anything uses it.
    if (s_.sessions && !read_back_->complete(*s_.sessions, s_.session_id, s_.conversation,
                                             *interrupt_, terminate_)) {
      if (terminate_.load()) continue;  // the chat ends at the top of the loop
      take_interrupt();
      print_out("[已中断当前回合]\n");
      continue;
    }
    Flow flow = KV_TRY(handle_input(std::move(*input)));
    std::fflush(stdout);
    if (flow == Flow::End) return base::ok();
  }
}

}  // namespace

std::string info_line(std::string_view model, std::string_view dir_name, std::string_view mode,
                      size_t extra_dirs) {
  std::string line = "  模型 " + std::string(model) + " · 目录 " + std::string(dir_name) +
                     " · 权限 " + std::string(mode);
  if (extra_dirs) line += " · 附加目录 " + std::to_string(extra_dirs);
  return line;
}

std::string dir_name_of(std::string_view work_dir) {
  size_t slash = work_dir.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? work_dir : work_dir.substr(slash + 1);
  return std::string(name.empty() ? work_dir : name);
}

base::Result<void> run_chat(ChatSetup setup) {
  Chat chat(std::move(setup));
  return chat.run();
}

}  // namespace kavrin::repl
