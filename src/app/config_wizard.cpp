// `config` on a terminal: the four settings a new user must get right, asked first, then
// applied through the same setter as `config set` and saved.
#include "app/config_wizard.h"

#include "app/console_out.h"
#include "base/path_text.h"
#include "base/utf8.h"
#include "cli/value_parse.h"
#include "config/config_commands.h"
#include "config/config_dir.h"
#include "config/config_store.h"
#include "platform/hidden_input.h"
#include "render/select_prompt.h"

namespace kavrin::app {

namespace {

// Always the last item; choosing it asks for a model name typed in.
constexpr const char* kCustom = "自定义…";

// A visible answer; an empty one takes the default.
base::Result<std::string> ask_with_default(const std::string& label, const std::string& fallback) {
  std::string answer = KV_TRY(platform::read_terminal_line(label + " [" + fallback + "]: ", true));
  std::string trimmed(base::trim(answer));
  return trimmed.empty() ? fallback : trimmed;
}

}  // namespace

base::Result<void> run_config_wizard(config::KavrinConfig& cfg) {
  print_out("配置向导（直接回车 = 保留当前值）\n");
  const std::string start_model = cfg.llm_model;
  std::vector<std::string> items = {"deepseek-v4-flash", "deepseek-v4-pro"};
  // A current model that is not one of the two presets gets its own entry. For example, with
  // "foo": {flash, pro, foo, 自定义…}, and initial becomes 2.
  if (start_model != items[0] && start_model != items[1]) items.push_back(start_model);
  items.push_back(kCustom);
  size_t initial = 0;
  // The cursor starts on the current model's entry, and stays at 0 when none matches.
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == start_model) initial = i;
  render::SelectOptions opts;
  opts.initial = initial;
  opts.cancellable = false;
  auto chosen = KV_TRY(render::select_one("模型", items, opts));
  // No answer from the picker keeps the entry that started under the cursor.
  std::string model = items[chosen.value_or(initial)];
  // An empty custom name falls back to the current model, so nothing changes.
  if (model == kCustom) model = KV_TRY(ask_with_default("模型名称", start_model));

  std::string base = KV_TRY(ask_with_default("API Base", cfg.llm_api_base));

  bool has_key = cfg.llm_api_key && !cfg.llm_api_key->empty();
  std::string key_label =
      std::string("API Key ") + (has_key ? "（已设置，留空保留）" : "（未设置）");
  // The key is read hidden and trimmed. An empty answer leaves the stored key as it was, because
  // only a non-empty key is set.
  std::string key(base::trim(KV_TRY(platform::read_hidden_line(key_label + ": "))));

  std::string iterations =
      KV_TRY(ask_with_default("单次任务最大迭代数", std::to_string(cfg.max_iterations)));
  // A non-numeric answer fails here, before any config_set, so nothing is saved.
  auto number = cli::parse_unsigned(iterations);
  if (!number) return base::Error("迭代数必须是数字");

  // Only values that changed go through config_set. A refusal returns before save_config, so the
  // file stays untouched.
  if (model != start_model) KV_TRY_VOID(config::config_set(cfg, "llm_model", model));
  if (base != cfg.llm_api_base) KV_TRY_VOID(config::config_set(cfg, "llm_api_base", base));
  if (!key.empty()) KV_TRY_VOID(config::config_set(cfg, "llm_api_key", key));
  if (*number != cfg.max_iterations)
    KV_TRY_VOID(config::config_set(cfg, "max_iterations", std::to_string(*number)));
  KV_TRY_VOID(config::save_config(cfg));
  print_out("已保存到 " + base::lossy_utf8(base::path_text(config::config_file_path())) + "\n");
  return base::ok();
}

}  // namespace kavrin::app
