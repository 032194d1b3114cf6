// /cost and /context (/usage): local estimates of what the conversation costs and how much of
// the model's window it fills; /cost also tells the Notification hooks.
#include <limits>

#include "base/json.h"
#include "context/layer_archive.h"
#include "context/message_content.h"
#include "gate/hook_runner.h"
#include "gate/hooks_file.h"
#include "llm/model_facts.h"
#include "repl/command_output.h"
#include "repl/slash_handlers.h"
#include "session/session_list.h"
#include "session/session_paths.h"

namespace kavrin::repl {

namespace {

// Prices a bare token count as prompt tokens only, for totals that have no input/output split.
double input_cost(uint64_t tokens, std::string_view model) {
  llm::UsageCounts usage;
  usage.prompt_tokens = tokens;
  return llm::estimate_cost(usage, model);
}

}  // namespace

void show_cost(const context::ConversationContext& conversation, std::string_view model,
               const std::filesystem::path& work_dir, const std::string& session_id) {
  const auto& messages = conversation.messages;
  // Input is estimated over every message; output separately estimates only the text of assistant
  // messages.
  uint64_t input = llm::estimate_messages_tokens(messages);
  uint64_t output = 0;
  for (const auto& m : messages)
    if (m.role == llm::Role::Assistant)
      output += llm::estimate_text_tokens(context::message_text(m.content));
  llm::UsageCounts usage;
  usage.prompt_tokens = input;
  usage.completion_tokens = output;
  std::string text = "  会话估算：输入 " + std::to_string(input) + " tokens · 输出 " +
                     std::to_string(output) + " tokens · 成本约 ¥" +
                     fixed_places(llm::estimate_cost(usage, model), 4) +
                     "（服务端缓存统计见回合输出）\n";
  std::error_code ec;
  // Without a sessions folder there are no manifests to read, so the all-sessions line is skipped;
  // an error from the check counts as no folder.
  if (std::filesystem::is_directory(session::sessions_root(work_dir), ec)) {
    uint64_t sum = 0;
    for (const auto& manifest :
         session::read_all_manifests(work_dir, session::MessageCounts::Unchecked))
      sum += manifest.estimated_tokens;
    // A zero sum (no manifests, or none with an estimate) leaves the line out rather than printing
    // a zero cost.
    if (sum != 0)
      text += "  全部会话累计（估算）：" + std::to_string(sum) + " tokens · 成本约 ¥" +
              fixed_places(input_cost(sum, model), 4) + "\n";
  }
  print_out(text);

  // Hooks are loaded only after the estimate is printed, so the figures appear whether or not a
  // Notification hook is configured.
  gate::LoadedHooks hooks = gate::load_hooks(work_dir);
  if (!hooks.has(gate::HookEvent::Notification)) return;
  base::Json extra = base::Json::object();
  // The hook's message prices only the input estimate through input_cost; the hook's result is
  // discarded and changes nothing already printed.
  extra["message"] = "Cost: ¥" + fixed_places(input_cost(input, model), 4);
  (void)gate::run_hook_command(gate::HookEvent::Notification, hooks, session_id, std::nullopt,
                               extra);
}

void show_context_usage(const context::ConversationContext& conversation, std::string_view model) {
  uint64_t window = llm::context_window_for_model(model);
  uint64_t used = llm::estimate_messages_tokens(conversation.messages);
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // used * 100 would overflow past kMax / 100, so it saturates at kMax instead. Example: used
  // 50,000 and window 200,000 give 5,000,000 / 200,000 = 25%, integer division rounding down.
  uint64_t product = used > kMax / 100 ? kMax : used * 100;
  // A model with a zero window reports 0% rather than dividing by zero.
  uint64_t percent = window ? product / window : 0;
  std::string text = "  上下文 " + std::to_string(used) + " / " + std::to_string(window) +
                     " tokens（" + std::to_string(percent) + "%），消息 " +
                     std::to_string(conversation.messages.size()) + " 条\n";
  // Layer counts are shown only when layering is on; the stats are computed against the same
  // window.
  if (conversation.layers_enabled) {
    events::LayerStats stats =
        context::compute_layer_stats(conversation.layers, conversation.messages, window);
    text += "  分层：热 " + std::to_string(stats.hot_msgs) + " 条 · 温 " +
            std::to_string(stats.warm_entries) + " 条目 · 冷 " +
            std::to_string(stats.cold_entries) + " 条目\n";
  }
  print_out(text);
}

}  // namespace kavrin::repl
