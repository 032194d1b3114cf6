// The status line: the command in force runs after each finished turn and its output, reduced
// to one short text, is shown in the turn's bottom line. The run is bounded as a whole: the
// output is read while the command runs, a child left holding the pipe (`sleep 30 & echo hi`)
// or an endless writer (`yes`) cannot keep it past the deadline, and the whole process group
// is killed when the run ends.
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/terminal_text.h"
#include "base/utf8.h"
#include "config/config_store.h"
#include "config/session_slots.h"
#include "context/status_line_text.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "repl/chat_commands.h"
#include "repl/command_output.h"

namespace kavrin::repl {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::milliseconds(20);

// The longest beginning of valid UTF-8 `s` of at most `max` bytes that ends on a character
// boundary.
std::string cut_utf8(std::string s, size_t max) {
  if (s.size() <= max) return s;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s;
}

std::chrono::milliseconds left_until(Clock::time_point deadline) {
  auto now = Clock::now();
  if (now >= deadline) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

void log_timeout(const std::string& command) {
  KLOG_WARN("kavrin::statusline", "statusline timed out", {"command", command});
}

}  // namespace

std::optional<std::string> run_statusline(const std::string& command,
                                          const StatusLineLimits& limits,
                                          const std::atomic<bool>* interrupt) {
  const auto deadline = Clock::now() + limits.deadline;
  auto kept = std::make_shared<std::string>();
  auto mu = std::make_shared<std::mutex>();
  size_t cap = limits.kept_output;
  platform::ProcessSpec spec;
  spec.argv = platform::shell_argv(command);
  auto child = platform::ChildProcess::spawn(
      spec,
      [kept, mu, cap](std::string_view chunk) {
        std::lock_guard lk(*mu);
        if (kept->size() < cap) kept->append(chunk.substr(0, cap - kept->size()));
      },
      nullptr);
  if (!child.ok()) {
    KLOG_WARN("kavrin::statusline", "statusline spawn failed", {"command", command},
              {"error", child.error().message()});
    return std::nullopt;
  }
  auto interrupted = [&] { return interrupt && interrupt->load(); };
  std::optional<platform::ExitStatus> status;
  while (!status) {
    status = (*child)->wait_for(std::min(kPoll, left_until(deadline)));
    if (status) break;
    if (interrupted()) return std::nullopt;  // the group dies with the child object
    if (Clock::now() >= deadline) {
      (*child)->kill_group();
      (void)(*child)->wait();
      log_timeout(command);
      return std::nullopt;
    }
  }
  if (!status->success()) return std::nullopt;
  // What a child of the shell still writes counts until the deadline; then reading stops.
  while (!(*child)->wait_output_closed(std::min(kPoll, left_until(deadline)), true)) {
    if (interrupted()) return std::nullopt;
    if (Clock::now() >= deadline) break;
  }
  (*child)->kill_group();
  std::string output;
  {
    std::lock_guard lk(*mu);
    output = *kept;
  }
  std::string text = context::statusline_display_text(base::lossy_utf8(output));
  if (text.empty()) return std::nullopt;
  // Colour sequences stay for the card, which measures them and removes every other control.
  return cut_utf8(std::move(text), limits.text_bytes);
}

base::Result<void> statusline_command(const std::vector<std::string>& words,
                                      config::KavrinConfig& config,
                                      const std::optional<std::string>& workspace) {
  if (words.empty()) {
    auto current = config::effective_statusline(workspace, config.statusline);
    // The command may come from the repository's settings.
    print_out("  [状态行] 当前：" +
              (current ? base::strip_terminal_controls(*current) : std::string("（未设置）")) +
              "\n");
    print_out("  用法：/statusline clear 清除 · /statusline set <shell 命令> 自定义\n");
    print_out("  快捷：/statusline time（时间）· dir（目录）· branch（git 分支）\n");
    return base::ok();
  }
  const std::string& word = words.front();
  if (word == "clear") {
    config.statusline.reset();
    KV_TRY_VOID(config::save_config(config));
    print_out("  [状态行] 已清除（恢复默认无状态行）\n");
    return base::ok();
  }
  std::optional<std::string> command;
  if (word == "set") {
    if (words.size() < 2) {
      print_out("  [状态行] 用法：/statusline set <shell 命令>（每回合后执行，输出即状态行）\n");
      return base::ok();
    }
    std::string joined;
    for (size_t i = 1; i < words.size(); ++i) {
      if (i > 1) joined += ' ';
      joined += words[i];
    }
    command = std::move(joined);
  } else if (word == "time") {
    command = "date \"+%H:%M\"";
  } else if (word == "dir") {
    command = "pwd";
  } else if (word == "branch") {
    command = "git rev-parse --abbrev-ref HEAD";
  } else {
    print_out("  [状态行] 未知参数「" + word +
              "」：/statusline [clear | set <命令> | time | dir | branch]\n");
    return base::ok();
  }
  config.statusline = *command;
  KV_TRY_VOID(config::save_config(config));
  print_out("  [状态行] 已设置：" + *command + "\n");
  return base::ok();
}

}  // namespace kavrin::repl
