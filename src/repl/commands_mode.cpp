// /think, /plan, /todo, /upgrade and /init.
#include <mutex>

#include "base/terminal_text.h"
#include "llm/service_choice.h"
#include "platform/terminal.h"
#include "repl/command_output.h"
#include "repl/slash_handlers.h"

namespace kavrin::repl {

namespace {

// The message loses its control characters before it is coloured, and dark red is applied only
// when stdout allows colour; indent is printed exactly as given.
void print_red(std::string_view indent, std::string_view message) {
  std::string text = base::strip_terminal_controls(message);
  text = paint(platform::color_enabled(platform::StdStream::Out), sgr::kDarkRed, text);
  print_out(std::string(indent) + text + "\n");
}

}  // namespace

// The flag is read and set through llm, so a change holds for every later request, not only for
// this command.
void think_command(const std::vector<std::string>& words) {
  if (words.empty()) {
    print_out(std::string("  [思考] 当前：") + (llm::thinking_enabled() ? "开" : "关") +
              " · /think on 显示模型思考过程（费 token）· /think off 恢复默认\n");
  } else if (words[0] == "on") {
    llm::set_thinking_enabled(true);
    print_out("  [思考] 已开启——从下一回合起显示思考过程（浅色，不入会话记录）\n");
  } else if (words[0] == "off") {
    llm::set_thinking_enabled(false);
    print_out("  [思考] 已关闭（默认）\n");
  } else {
    print_out("  [思考] 未知参数「" + base::strip_terminal_controls(words[0]) +
              "」：/think [on|off]\n");
  }
}

// plan_mode is changed in place. A returned value is a task to run as the next turn, and one is
// returned only when the argument is neither on nor off.
std::optional<std::string> plan_command(bool& plan_mode, const std::string& text,
                                        const std::vector<std::string>& words) {
  if (words.empty()) {
    plan_mode = !plan_mode;
    print_out(std::string("  [plan] 规划模式已") + (plan_mode ? "开启" : "关闭") + "\n");
    return std::nullopt;
  }
  if (words[0] == "on") {
    plan_mode = true;
    print_out("  [plan] 规划模式已开启——每回合先出计划，批准后执行\n");
    return std::nullopt;
  }
  if (words[0] == "off") {
    plan_mode = false;
    print_out("  [plan] 规划模式已关闭\n");
    return std::nullopt;
  }
  // Any other argument switches planning on even if it was already on, unlike the bare command,
  // which toggles it.
  plan_mode = true;
  print_out("  [plan] 规划模式已开启——先出计划，批准后执行\n");
  // The whole task, not its first word.
  return text;
}

void todo_command(const tools::TodoStore& todo, const std::vector<std::string>& words) {
  // An empty store handle does nothing. The store's mutex is held for both clearing and listing.
  if (!todo) return;
  std::lock_guard lock(todo->mu);
  auto& items = todo->record.items;
  if (!words.empty() && words[0] == "clear") {
    items.clear();
    print_out("  [todo] 已清空任务清单\n");
    return;
  }
  if (items.empty()) {
    print_out("  [todo] 暂无任务（模型用 TodoWrite 工具维护任务清单）\n");
    return;
  }
  size_t done = 0;
  for (const auto& item : items) done += item.completed ? 1 : 0;
  std::string text = "  [todo] 任务清单（" + std::to_string(done) + "/" +
                     std::to_string(items.size()) + " 完成）：\n";
  for (const auto& item : items) {
    // Completed takes precedence over in progress when both are set.
    std::string_view mark = item.completed ? "✓" : item.in_progress ? "▶" : " ";
    text += "    [" + std::string(mark) + "] " + item.id + " " +
            base::strip_terminal_controls(item.content) + "\n";
  }
  text += "  用 /todo clear 清空清单\n";
  print_out(text);
}

void upgrade_command(const std::function<base::Result<void>()>& upgrade) {
  print_out("  [upgrade] 检查并升级…\n");
  // A missing upgrade callback is reported in the same way as a failed upgrade.
  auto done = upgrade ? upgrade() : base::Result<void>(base::Error("升级不可用"));
  if (!done.ok())
    print_red("  [upgrade] ", done.error().message());
  else
    print_out("  [upgrade] 完成\n");
}

void init_command(const std::function<base::Result<void>()>& init_memory) {
  // Success prints nothing here; only a missing callback or an error is shown, in red.
  auto done = init_memory ? init_memory() : base::Result<void>(base::Error("初始化不可用"));
  if (!done.ok()) print_red("  ", done.error().message());
}

}  // namespace kavrin::repl
