#include "repl/chat.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "agent/hooked_tool_gate.h"
#include "agent/repl_turn.h"
#include "agent/subagent_parent.h"
#include "base/terminal_text.h"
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
#include "platform/raw_input.h"
#include "platform/std_output.h"
#include "platform/terminal.h"
#include "render/cards.h"
#include "render/markdown_stream.h"
#include "render/output_sink.h"
#include "repl/chat_commands.h"
#include "repl/command_output.h"
#include "repl/custom_commands.h"
#include "repl/line_editor.h"
#include "repl/permissions_command.h"
#include "repl/prompt_material.h"
#include "repl/repl_helper.h"
#include "repl/slash_command.h"
#include "repl/slash_handlers.h"
#include "tools/git_runner.h"
#include "tools/undo_history.h"

namespace kavrin::repl {

namespace {

constexpr const char* kGrey = "\x1b[90m";
constexpr const char* kCyan = "\x1b[1;36m";
constexpr const char* kYellow = "\x1b[1;33m";
constexpr const char* kBlue = "\x1b[1;34m";
constexpr const char* kGreen = "\x1b[1;32m";
constexpr const char* kRed = "\x1b[1;31m";
constexpr const char* kDim = "\x1b[2m";
constexpr const char* kReset = "\x1b[0m";

constexpr const char* kBanner[] = {
    "██╗  ██╗ █████╗ ██╗   ██╗██████╗ ██╗███╗   ██╗",
    "██║ ██╔╝██╔══██╗██║   ██║██╔══██╗██║████╗  ██║",
    "█████╔╝ ███████║██║   ██║██████╔╝██║██╔██╗ ██║",
    "██╔═██╗ ██╔══██║╚██╗ ██╔╝██╔══██╗██║██║╚██╗██║",
    "██║  ██╗██║  ██║ ╚████╔╝ ██║  ██║██║██║ ╚████║",
    "╚═╝  ╚═╝╚═╝  ╚═╝  ╚═══╝  ╚═╝  ╚═╝╚═╝╚═╝  ╚═══╝",
};

std::string fixed(double v, int places) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, v);
  return buf;
}

// Text from outside (the model, tools, files, hooks, session files) on its way to the screen.
std::string outside_text(std::string_view text) {
  return base::strip_terminal_controls(text);
}

std::optional<std::string> git_current_branch(const std::string& dir) {
  auto run = tools::run_git(dir, {"symbolic-ref", "--short", "HEAD"},
                            {.timeout = std::chrono::seconds(5), .head_chars = 1'000});
  if (!run.ok() || run.text.empty()) return std::nullopt;
  return std::move(run.text);
}

// Whether the chat draws anything for the event (a usage count or a sub-agent's bookkeeping
// draws nothing).
bool shows_something(const events::AgentEvent& event) {
  if (const auto* token = event.get_if<events::TokenEvent>()) return !token->text.empty();
  return !event.is<events::UsageEvent>() && !event.is<events::SubagentStartEvent>() &&
         !event.is<events::SubagentDoneEvent>() && !event.is<events::PlanStepDoneEvent>();
}

enum class Flow { Continue, End };

class Chat {
 public:
  explicit Chat(ChatSetup setup) : s_(std::move(setup)) {
    styled_ = platform::color_enabled(platform::StdStream::Out);
    // The waiting line and its erasing are for a terminal only.
    live_ = platform::is_terminal(platform::StdStream::Out);
    dir_name_ = outside_text(dir_name_of(s_.work_dir));
  }

  base::Result<void> run();

 private:
  base::Result<void> run_loop();
  std::string paint(std::string_view code, std::string_view text) const {
    if (!styled_) return std::string(text);
    return std::string(code) + std::string(text) + kReset;
  }

  void greet();
  base::Result<Flow> handle_input(std::string input);
  base::Result<Flow> handle_slash(const std::string& line);
  base::Result<Flow> submit_prompt(const std::string& text);
  base::Result<Flow> run_turn(const std::string& text);
  base::Result<Flow> close_turn(agent::ReplTurnOutput output, bool awaiting,
                                std::optional<double> turn_cost,
                                std::chrono::steady_clock::time_point started);
  void show_event(const events::AgentEvent& event, render::StreamingMarkdownRenderer& renderer,
                  bool& thinking_at_line_start);
  bool ask(std::string_view question);
  void answer_pending(const std::string& id, std::string_view question);
  void draft_rollback();
  void save_session();
  void run_end_hooks(gate::HookEvent event);
  std::optional<std::string> read_block();
  void end_chat();

  ChatSetup s_;
  bool styled_ = false;
  bool live_ = false;
  std::string dir_name_;
  std::shared_ptr<ReplHelper> helper_;
  std::unique_ptr<LineEditor> editor_;
  std::filesystem::path history_path_;
  std::shared_ptr<std::atomic<bool>> interrupt_ = std::make_shared<std::atomic<bool>>(false);
  // Raised by SIGTERM or SIGHUP (with the interrupt flag, so a turn stops): the chat ends in
  // order.
  std::atomic<bool> terminate_{false};
  // Set once SessionStart let the chat begin, and once it ended.
  bool started_ = false;
  bool ended_ = false;
  gate::PendingConfirmations pending_ = gate::make_pending_confirmations();
  gate::SharedAllowRules allow_rules_;
  std::vector<std::vector<llm::Message>> rewind_snapshots_;
  std::optional<std::string> last_failed_shell_command_;
  std::optional<std::string> pending_prompt_;
  uint64_t turn_count_ = 0;
  double total_cost_ = 0;
  std::vector<double> turn_durations_;
  bool draft_mode_ = false;
  bool plan_mode_ = false;
  std::string output_style_ = "default";
  bool unsaved_ = false;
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
  text += paint(kGrey, info_line(s_.model, dir_name_, mode, s_.extra_dirs.size())) + "\n";
  text += "\n";
  if (s_.session_note) text += outside_text(*s_.session_note) + "\n";
  text += "工作目录：" + outside_text(s_.work_dir) + "\n\n";
  print_out(text);
  std::fflush(stdout);
}

void Chat::run_end_hooks(gate::HookEvent event) {
  gate::LoadedHooks hooks = gate::load_hooks(std::filesystem::path(s_.work_dir));
  if (!hooks.has(event)) return;
  base::Json extra = base::Json::object();
  extra["cwd"] = s_.work_dir;
  extra["transcript_path"] = (s_.sessions->session_path(s_.session_id) / "messages.jsonl").string();
  (void)gate::run_hook_command(event, hooks, s_.session_id, std::nullopt, extra);
}

// A failure is said and the conversation stays unsaved: the next turn and the exit try again.
void Chat::save_session() {
  if (!s_.sessions) return;
  if (save_or_say(*s_.sessions, s_.session_id, s_.conversation)) unsaved_ = false;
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
  interrupt_->store(false);
  return text;
}

base::Result<void> Chat::save_now() {
  if (!s_.sessions) return base::ok();
  KV_TRY_VOID(save_and_follow(*s_.sessions, s_.session_id, s_.conversation));
  unsaved_ = false;
  return base::ok();
}

void Chat::end_chat() {
  ended_ = true;
  run_end_hooks(gate::HookEvent::SessionEnd);
  if (unsaved_) save_session();
  std::fflush(stdout);
}

// A question of the turn stays open only while the turn still waits for it: once its time
// limit ended the wait, it is withdrawn and no key answers it any more.
void Chat::answer_pending(const std::string& id, std::string_view question) {
  std::fflush(stdout);
  gate::TerminalReply reply = gate::confirm_while_waiting(
      question, platform::StdStream::Out, [&] { return gate::confirmation_waiting(pending_, id); });
  if (reply == gate::TerminalReply::Withdrawn) {
    print_out(paint(kGrey, "  [确认] 超时未作答，问题已撤回，操作未执行") + "\n");
    return;
  }
  (void)gate::answer_confirmation(pending_, id, reply == gate::TerminalReply::Yes);
}

bool Chat::ask(std::string_view question) {
  std::fflush(stdout);
  // Asked where the chat is shown: standard error may go elsewhere.
  return gate::confirm_yes_no_on(question, platform::StdStream::Out);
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
  } else if (!undone->reverted.empty()) {
    print_out("  [draft] 草稿预览（已回滚，未落盘）：\n");
    for (const auto& line : undone->reverted) print_out("    · " + outside_text(line) + "\n");
    print_out("  [draft] 确认后：/draft 关闭草稿模式，重新发送请求即真正写入\n");
  }
}

std::optional<std::string> Chat::read_block() {
  print_out(paint(kGrey, "  多行输入中：每行回车收集，单独一行 } 结束，Ctrl+C 取消") + "\n");
  EditorPrompt prompt{"│ … ", paint(kGrey, "│") + " " + paint(kCyan, "…") + " "};
  std::string block;
  bool any = false;
  while (true) {
    ReadOutcome r = editor_->read_line(prompt);
    if (r.status != ReadStatus::Line) {
      if (r.status != ReadStatus::Line) print_out("\n");
      return std::nullopt;
    }
    if (base::trim(r.line) == "}") break;
    block += r.line;
    block += "\n";
    any = true;
  }
  if (!any) return std::nullopt;
  return std::string(base::trim_end(block));
}

base::Result<Flow> Chat::handle_input(std::string input) {
  if (input == "{") {
    std::optional<std::string> block = read_block();
    if (!block) {
      print_out(paint(kGrey, "  已取消") + "\n");
      return Flow::Continue;
    }
    input = std::move(*block);
  }
  if (input.starts_with('!') && !input.starts_with("!!")) {
    std::string command(base::trim(std::string_view(input).substr(1)));
    if (command.empty()) {
      print_out("  用法：!命令 —— 直接执行 shell 命令，输出并入上下文\n");
      return Flow::Continue;
    }
    std::fflush(stdout);
    ShellPrompt shell = KV_TRY(run_shell_prompt(command, s_.work_dir, interrupt_.get()));
    if (shell.failure) last_failed_shell_command_ = shell.failure;
    print_out(paint(kGrey, "  ! " + outside_text(shell.command)) + "\n");
    input = std::move(shell.prompt);
  } else if (input.starts_with('/')) {
    return handle_slash(input);
  }
  if (input.find('@') != std::string::npos) {
    std::vector<std::filesystem::path> roots{std::filesystem::path(s_.work_dir)};
    roots.insert(roots.end(), s_.extra_dirs.begin(), s_.extra_dirs.end());
    input = expand_file_references(input, roots);
    if (input.starts_with('/')) return handle_slash(input);
  }
  return submit_prompt(input);
}

base::Result<Flow> Chat::handle_slash(const std::string& line) {
  pending_prompt_.reset();
  SlashCommand cmd = parse_slash_command(line);
  switch (cmd.kind) {
    case SlashKind::Help:
      print_out(slash_help_text());
      print_out(custom_commands_help(
          load_custom_commands(s_.config_dir, std::filesystem::path(s_.work_dir))));
      break;
    case SlashKind::Exit:
      print_out("[退出]\n");
      end_chat();
      return Flow::End;
    case SlashKind::Invalid:
      print_out(cmd.name + "\n");
      break;
    case SlashKind::Custom: {
      auto commands = load_custom_commands(s_.config_dir, std::filesystem::path(s_.work_dir));
      const CustomCommand* found = find_custom_command(commands, cmd.name);
      if (!found) {
        print_out("未知命令 /" + cmd.name + "，输入 /help 查看可用命令\n");
        break;
      }
      pending_prompt_ = substitute_arguments(*found, cmd.text);
      break;
    }
    case SlashKind::Clear:
      clear_session(*s_.sessions, s_.session_id, s_.conversation, s_.fresh_system_prompt,
                    rewind_snapshots_);
      loaded_skill_.reset();  // the new conversation starts from the plain system prompt
      unsaved_ = false;
      break;
    case SlashKind::Sessions:
      list_saved_sessions(s_.work_dir);
      break;
    case SlashKind::Rewind:
      rewind_turn(*s_.sessions, s_.session_id, s_.conversation, rewind_snapshots_);
      break;
    case SlashKind::Export:
      export_transcript(s_.conversation.messages, cmd.word(), s_.session_id,
                        [this](std::string_view q) { return ask(q); });
      break;
    case SlashKind::Search:
      search_all_sessions(s_.work_dir, cmd.text);
      break;
    case SlashKind::Compact:
      compact_conversation(*s_.sessions, s_.session_id, s_.conversation, s_.work_dir,
                           request_settings(s_.config, s_.model));
      break;
    case SlashKind::Retry:
      pending_prompt_ = retry_prompt(s_.conversation);
      break;
    case SlashKind::Draft:
      switch_draft(draft_mode_, cmd.words);
      break;
    case SlashKind::Review:
      pending_prompt_ = review_prompt(s_.work_dir);
      break;
    case SlashKind::Fix:
      pending_prompt_ = fix_prompt(last_failed_shell_command_);
      break;
    case SlashKind::Inspect:
      inspect_prompt(s_.fresh_system_prompt());
      break;
    case SlashKind::Cost:
      show_cost(s_.conversation, s_.model, s_.work_dir, s_.session_id);
      break;
    case SlashKind::Context:
      show_context_usage(s_.conversation, s_.model);
      break;
    case SlashKind::Model:
      KV_TRY_VOID(model_command(s_.model, cmd.text));
      break;
    case SlashKind::Profile:
      KV_TRY_VOID(profile_command(s_.config, s_.model, cmd.words));
      break;
    case SlashKind::Config:
      config_command(s_.config, s_.model, s_.work_dir, s_.config_dir, s_.workspace_statusline,
                     cmd.text);
      break;
    case SlashKind::Think:
      think_command(cmd.words);
      break;
    case SlashKind::PlanMode:
      pending_prompt_ = plan_command(plan_mode_, cmd.text, cmd.words);
      break;
    case SlashKind::Todo:
      todo_command(s_.todo, cmd.words);
      break;
    case SlashKind::Permissions:
      permissions_command(allow_rules_, s_.config, cmd.words, default_permissions_io());
      break;
    case SlashKind::Upgrade:
      upgrade_command(s_.upgrade);
      break;
    case SlashKind::Init:
      init_command(s_.init_memory);
      break;
    case SlashKind::Statusline:
      KV_TRY_VOID(statusline_command(cmd.words, s_.config, s_.workspace_statusline));
      break;
    case SlashKind::Mcp:
      mcp_command(cmd.text, s_.config, s_.mcp_status_limit, interrupt_.get(), styled_);
      interrupt_->store(false);  // Ctrl+C ended the check, not the chat
      break;
    case SlashKind::Memory:
      memory_command(cmd.words, s_.config_dir, s_.work_dir,
                     [this](std::string_view q) { return ask(q); });
      break;
    case SlashKind::Hooks:
      hooks_command(s_.work_dir);
      break;
    case SlashKind::Agents:
      agents_command(s_.config_dir, s_.work_dir);
      break;
    case SlashKind::Skill:
      skill_command(cmd.words,
                    {s_.work_dir, s_.registry, s_.extra_dirs, &s_.conversation, s_.prompt_options},
                    loaded_skill_);
      break;
    case SlashKind::Verbosity:
      output_style_command(cmd.words, output_style_, s_.conversation,
                           [this] { return save_now(); });
      break;
  }
  if (pending_prompt_) {
    std::string prompt = std::move(*pending_prompt_);
    pending_prompt_.reset();
    return submit_prompt(prompt);
  }
  return Flow::Continue;
}

base::Result<Flow> Chat::submit_prompt(const std::string& text) {
  gate::LoadedHooks hooks = gate::load_hooks(std::filesystem::path(s_.work_dir));
  if (hooks.has(gate::HookEvent::UserPromptSubmit)) {
    base::Json extra = base::Json::object();
    extra["prompt"] = text;
    extra["cwd"] = s_.work_dir;
    gate::HookOutcome outcome = gate::run_hook_command(gate::HookEvent::UserPromptSubmit, hooks,
                                                       s_.session_id, std::nullopt, extra);
    if (outcome.blocked) {
      print_out("[输入被 hook 拒绝] " + outside_text(*outcome.blocked) + "\n");
      return Flow::Continue;
    }
  }
  rewind_snapshots_.push_back(s_.conversation.messages);
  tools::push_turn_marker();
  s_.conversation.messages.push_back(llm::Message::user(text));
  unsaved_ = true;
  return run_turn(text);
}

void Chat::show_event(const events::AgentEvent& event, render::StreamingMarkdownRenderer& renderer,
                      bool& thinking_at_line_start) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, events::TokenEvent>) {
          (void)render::markdown_stream_push(renderer, e.text);
        } else if constexpr (std::is_same_v<T, events::ThinkingEvent>) {
          std::string text;
          size_t start = 0;
          bool first = true;
          while (true) {
            size_t nl = e.text.find('\n', start);
            std::string_view piece = std::string_view(e.text).substr(
                start, nl == std::string::npos ? std::string::npos : nl - start);
            if (!first) text += "\n";
            if (!piece.empty() && (!first || thinking_at_line_start))
              text += paint(kGrey, "┆") + " ";
            text += outside_text(piece);
            first = false;
            if (nl == std::string::npos) break;
            start = nl + 1;
          }
          thinking_at_line_start = !e.text.empty() && e.text.back() == '\n';
          print_out(text);
          std::fflush(stdout);
        } else if constexpr (std::is_same_v<T, events::ToolStartEvent>) {
          (void)render::markdown_stream_finish(renderer);
          print_out("\n" + paint(kGrey, "·") + " " + paint(kCyan, outside_text(e.name)) + " ");
          std::fflush(stdout);
        } else if constexpr (std::is_same_v<T, events::ToolOutputEvent>) {
          print_out(paint(kDim, outside_text(e.text)));
          std::fflush(stdout);
        } else if constexpr (std::is_same_v<T, events::ToolDoneEvent>) {
          std::string summary(base::take_chars(outside_text(e.summary), 140));
          print_out((e.success ? paint(kGreen, "✓") : paint(kRed, "✗")) + " " +
                    paint(kGrey, summary) + "\n");
        } else if constexpr (std::is_same_v<T, events::ConfirmRequestEvent>) {
          (void)render::markdown_stream_finish(renderer);
          answer_pending(e.id, e.tool + ": " + e.message);
        } else if constexpr (std::is_same_v<T, events::PlanProposedEvent>) {
          (void)render::markdown_stream_finish(renderer);
          print_out("\n" + paint(kCyan, "计划（批准后逐步执行）") + "\n" +
                    outside_text(render::render_plan_checklist(e.plan)) + "\n");
          answer_pending(e.id, "批准计划并开始执行？");
        } else if constexpr (std::is_same_v<T, events::PlanApprovedEvent>) {
          print_out(paint(kCyan, "计划已批准，开始逐步执行") + "\n");
        } else if constexpr (std::is_same_v<T, events::PlanRejectedEvent>) {
          print_out(paint(kGrey, "计划未获批准，未执行任何改动") + "\n");
        } else if constexpr (std::is_same_v<T, events::PlanStepStartEvent>) {
          (void)render::markdown_stream_finish(renderer);
          print_out("\n" +
                    paint(kYellow, "步骤 " + std::to_string(e.index + 1) + "/" +
                                       std::to_string(e.total) + "：" +
                                       outside_text(e.description)) +
                    "\n");
        } else if constexpr (std::is_same_v<T, events::DoneEvent>) {
          (void)render::markdown_stream_finish(renderer);
          print_out("\n");
        } else if constexpr (std::is_same_v<T, events::ErrorEvent>) {
          (void)render::markdown_stream_finish(renderer);
          print_out("\n" + paint(kRed, "✗ 错误：") + outside_text(e.message) + "\n");
        }
      },
      event.v);
}

base::Result<Flow> Chat::run_turn(const std::string& text) {
  ++turn_count_;
  interrupt_->store(false);
  // Keys typed during the turn wait for the next prompt instead of showing in the answer.
  platform::EchoOff quiet;
  auto started = std::chrono::steady_clock::now();
  uint64_t tool_steps = 0;
  auto last_arrival = started;

  std::string previous =
      turn_durations_.empty() ? "" : " · 上轮 " + fixed(turn_durations_.back(), 1) + "s";
  bool plan = plan_mode_ || gate::permission_settings_snapshot().mode == gate::PermissionMode::Plan;
  std::string header = "╭─ 回合 " + std::to_string(turn_count_) + " · " + s_.model + previous +
                       (draft_mode_ ? " · draft" : "") +
                       (output_style_ != "default" ? " · " + output_style_ : "") +
                       (plan ? " · plan" : "");
  print_out(paint(kGrey, header) + "\n");
  // The prompt carries "@file" contents, diffs and "!" output.
  print_out("\n" + paint(kYellow, "❯ 你") + "\n" + outside_text(text) + "\n\n");
  print_out(paint(kBlue, "❯ Kavrin") + "\n");
  std::fflush(stdout);

  auto [sink, receiver] = events::make_agent_event_channel();
  agent::ReplTurnInput input;
  input.conversation = std::move(s_.conversation);
  input.settings = request_settings(s_.config, s_.model);
  input.work_dir = s_.work_dir;
  input.registry = s_.registry;
  input.pending = pending_;
  input.allow_rules = allow_rules_;
  input.sink = sink;
  input.interrupt = interrupt_;
  input.max_iterations = s_.config.max_iterations;
  input.plan_mode = plan;
  input.deps.stream = s_.stream;
  gate::GateLimits limits;
  limits.confirmation = s_.confirmation_limit;
  agent::EventToolCallGate tool_gate(limits);
  input.deps.gate = &tool_gate;
  {
    // A sub-agent's questions come through this turn's events and confirmation table.
    agent::AgentHandles parent;
    parent.pending = pending_;
    parent.allow_rules = allow_rules_;
    parent.sink = sink;
    parent.interrupt = interrupt_;
    agent::lend_parent_to_subagents(s_.subagents, agent::event_subagent_parent(parent, limits));
  }
  sink = events::AgentEventSink();

  std::atomic<bool> finished{false};
  agent::ReplTurnOutput output;
  tools::SubagentContextHandle subagents = s_.subagents;
  std::thread task([&, input = std::move(input)]() mutable {
    output = agent::run_repl_turn(std::move(input));
    agent::lend_parent_to_subagents(subagents, nullptr);
    finished.store(true);
  });

  render::StreamingOptions options;
  options.styled = styled_;
  render::StreamingMarkdownRenderer renderer(render::stdout_sink(), options);
  bool awaiting = true;
  bool thinking_at_line_start = true;
  std::optional<double> turn_cost;
  int64_t seconds_shown = 0;
  auto whole_seconds = [&](auto since) {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                            since)
        .count();
  };
  auto show = [&](const events::AgentEvent& event) {
    last_arrival = std::chrono::steady_clock::now();
    // Only what shows something ends the wait: a usage count before the request shows nothing.
    if (awaiting && shows_something(event)) {
      awaiting = false;
      if (live_) print_out("\r\x1b[K");
      std::fflush(stdout);
    }
    if (event.is<events::ToolStartEvent>()) ++tool_steps;
    if (const auto* done = event.get_if<events::DoneEvent>()) turn_cost = done->cost;
    show_event(event, renderer, thinking_at_line_start);
  };
  while (true) {
    events::AgentEvent event;
    base::RecvStatus status = receiver.recv_for(event, std::chrono::milliseconds(100));
    if (status == base::RecvStatus::Closed) break;
    if (status == base::RecvStatus::Ok) {
      show(event);
    } else {
      (void)renderer.poll();
      if (interrupt_->load()) {
        // Nothing more is shown once Ctrl+C was pressed.
      } else if (awaiting && live_ && whole_seconds(started) > seconds_shown) {
        seconds_shown = whole_seconds(started);
        print_out("\r\x1b[K" +
                  paint(kGrey, "正在生成 · " + std::to_string(seconds_shown) + "s（Ctrl+C 中断）"));
        std::fflush(stdout);
      } else if (!awaiting && whole_seconds(last_arrival) >= 10) {
        // Said only after 10 s without anything new, and never inside a line of the answer.
        last_arrival = std::chrono::steady_clock::now();
        (void)render::markdown_stream_finish(renderer);
        print_out(std::string(platform::stdout_line_open() ? "\n" : "") +
                  paint(kGrey, "… 仍在处理 · 已 " + std::to_string(whole_seconds(started)) +
                                   "s · 第 " + std::to_string(tool_steps) +
                                   " 步工具（Ctrl+C 中断）") +
                  "\n");
        std::fflush(stdout);
      }
    }
    if (finished.load()) {
      // Whatever is still queued is shown before the turn closes.
      while (auto rest = receiver.try_recv()) show(*rest);
      break;
    }
  }
  task.join();
  if (awaiting && live_) {
    print_out("\r\x1b[K");
    std::fflush(stdout);
  }
  (void)render::markdown_stream_finish(renderer);
  std::fflush(stdout);
  return close_turn(std::move(output), awaiting, turn_cost, started);
}

base::Result<Flow> Chat::close_turn(agent::ReplTurnOutput output, bool,
                                    std::optional<double> turn_cost,
                                    std::chrono::steady_clock::time_point started) {
  bool interrupted = interrupt_->exchange(false);
  s_.conversation = std::move(output.conversation);
  if (!output.result.ok()) {
    if (output.result.error().is(base::ErrorKind::TurnFailed)) return output.result.error();
    const std::string& message = output.result.error().message();
    // What the turn did stays: its messages are saved and its tool calls closed.
    context::repair_tool_call_blocks(s_.conversation.messages);
    platform::write_stderr("[回合错误] " + outside_text(message) + "\n");
    print_out("\n");
    save_session();
    draft_rollback();
    std::fflush(stdout);
    return Flow::Continue;
  }
  save_session();
  run_end_hooks(gate::HookEvent::Stop);
  double duration =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  turn_durations_.push_back(duration);
  std::string interrupted_text = interrupted ? " · 已中断" : "";
  std::string footer = "╰─ 回合 " + std::to_string(turn_count_) + " · " + fixed(duration, 1) + "s";
  if (turn_cost) {
    footer += " · 成本 ¥" + fixed(*turn_cost, 4);
    total_cost_ += *turn_cost;
  }
  footer += interrupted_text;
  print_out("\n" + paint(kGrey, footer) + "\n");
  if (s_.max_turns && turn_count_ >= *s_.max_turns) {
    print_out("\n[回合] 已达到 --max-turns " + std::to_string(*s_.max_turns) + " 上限，自动停止\n");
    draft_rollback();
    end_chat();
    return Flow::End;
  }
  if (s_.budget && total_cost_ >= *s_.budget) {
    print_out("\n[预算] 累计成本 ¥" + fixed(total_cost_, 4) + " 已达到预算 ¥" +
              fixed(*s_.budget, 4) + "\n");
    if (!ask("已达到成本预算，继续会话？")) {
      print_out("[预算] 已停止（用 --budget 加大限额后重开）\n");
      draft_rollback();
      end_chat();
      return Flow::End;
    }
    print_out("[预算] 继续（累计成本将超出预算）\n");
  }
  draft_rollback();
  auto items = tools::todo_items(s_.todo);
  if (!items.empty()) {
    size_t done = 0;
    for (const auto& item : items) done += item.completed ? 1 : 0;
    print_out("  [todo] 任务进度 " + std::to_string(done) + "/" + std::to_string(items.size()) +
              " 完成（/todo 查看）\n");
  }
  std::optional<std::string> status = status_text();
  print_out(render::render_card(status ? std::optional<std::string_view>(*status) : std::nullopt,
                                static_cast<uint16_t>(platform::output_columns()), styled_) +
            "\n");
  std::fflush(stdout);
  return Flow::Continue;
}

base::Result<void> Chat::run() {
  platform::set_termination_flag(&terminate_);
  base::Result<void> result = run_loop();
  platform::set_termination_flag(nullptr);
  // An end by error still runs the SessionEnd hooks and saves what the chat did.
  if (started_ && !ended_) end_chat();
  return result;
}

base::Result<void> Chat::run_loop() {
  greet();
  {
    gate::LoadedHooks hooks = gate::load_hooks(std::filesystem::path(s_.work_dir));
    if (hooks.has(gate::HookEvent::SessionStart)) {
      base::Json extra = base::Json::object();
      extra["cwd"] = s_.work_dir;
      gate::HookOutcome outcome = gate::run_hook_command(gate::HookEvent::SessionStart, hooks,
                                                         s_.session_id, std::nullopt, extra);
      if (outcome.blocked)
        return base::Error("session start rejected by hook: " + *outcome.blocked);
    }
  }
  started_ = true;
  helper_ =
      std::make_shared<ReplHelper>(std::filesystem::path(s_.work_dir), s_.config_dir, styled_);
  editor_ = std::make_unique<LineEditor>(helper_);
  history_path_ = s_.config_dir / "history.txt";
  (void)editor_->history().load(history_path_);
  platform::set_interrupt_flag(interrupt_.get());
  struct Restore {
    ~Restore() { platform::set_interrupt_flag(nullptr); }
  } restore;
  allow_rules_ = gate::make_shared_allow_rules(gate::load_allow_rules());

  EditorPrompt prompt{"│ ❯ " + dir_name_ + " ", paint(kGrey, "│") + " " + paint(kCyan, "❯") + " " +
                                                    paint(kGrey, dir_name_) + " "};
  while (true) {
    if (interrupt_->load() || terminate_.load()) {
      print_out("\n[退出]\n");
      end_chat();
      return base::ok();
    }
    gate::PermissionSettings settings = gate::permission_settings_snapshot();
    uint64_t tokens = llm::estimate_messages_tokens(s_.conversation.messages) +
                      (s_.sessions ? s_.sessions->deferred_tokens(s_.session_id) : 0);
    uint64_t window = llm::context_window_for_model(s_.model);
    uint64_t percent =
        window ? (tokens > UINT64_MAX / 100 ? UINT64_MAX : tokens * 100) / window : 0;
    std::optional<std::string> branch = git_current_branch(s_.work_dir);
    int width = platform::is_terminal(platform::StdStream::Out) ? platform::output_columns() : 80;
    print_out(render::usage_bar(s_.model, gate::permission_mode_name(settings.mode), percent,
                                branch ? std::optional<std::string_view>(*branch) : std::nullopt,
                                static_cast<uint16_t>(width), styled_) +
              "\n");
    std::fflush(stdout);
    // Nobody sees this chat any more: it ends (saved) instead of working on unseen.
    if (platform::stdout_failed()) {
      end_chat();
      return base::ok();
    }

    ReadOutcome read = editor_->read_line(prompt);
    if (read.status == ReadStatus::Interrupted) {
      if (interrupt_->load()) {
        print_out("\n[已中断当前回合]\n");
        continue;
      }
      print_out("\n[退出]（Ctrl+D 或 /exit）\n");
      end_chat();
      return base::ok();
    }
    if (read.status == ReadStatus::End) {
      print_out("\n[退出]\n");
      end_chat();
      return base::ok();
    }
    if (read.status == ReadStatus::Failed) return base::Error("输入错误：" + read.error);
    if (!sets_secret_through_config(read.line))
      (void)editor_->history().add_and_append(read.line, history_path_);
    std::string input(base::trim(read.line));
    if (input.empty()) continue;
    // A resumed conversation is made whole before anything uses it.
    if (s_.sessions) s_.sessions->read_deferred(s_.session_id, s_.conversation);
    Flow flow = KV_TRY(handle_input(std::move(input)));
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
  size_t slash = work_dir.rfind('/');
  std::string_view name = slash == std::string_view::npos ? work_dir : work_dir.substr(slash + 1);
  return std::string(name.empty() ? work_dir : name);
}

base::Result<void> run_chat(ChatSetup setup) {
  Chat chat(std::move(setup));
  return chat.run();
}

}  // namespace kavrin::repl
