// /model, /profile and /config: which model and endpoint the chat talks to, and the
// configuration record behind them.
#include <algorithm>
#include <array>

#include "base/path_text.h"
#include "base/terminal_text.h"
#include "base/text.h"
#include "base/utf8.h"
#include "config/config_commands.h"
#include "config/config_dir.h"
#include "config/config_migrate.h"
#include "config/config_store.h"
#include "config/session_slots.h"
#include "config/workspace_settings.h"
#include "gate/permission_settings.h"
#include "platform/terminal.h"
#include "render/select_prompt.h"
#include "repl/command_output.h"
#include "repl/slash_handlers.h"

namespace kavrin::repl {

namespace {

// shown is the picker's text and model is the name set when that row is chosen; the two differ
// only in the last entry.
struct PickerEntry {
  std::string_view shown;
  std::string_view model;
};

// The last entry's text after the id is a note, not part of the model's name.
constexpr std::array<PickerEntry, 7> kPickerEntries = {{
    {"deepseek-v4-flash", "deepseek-v4-flash"},
    {"deepseek-v4-pro", "deepseek-v4-pro"},
    {"gpt-4o", "gpt-4o"},
    {"glm-4-flash", "glm-4-flash"},
    {"kimi-k2.5", "kimi-k2.5"},
    {"MiniMax-M2.5", "MiniMax-M2.5"},
    {"qwen3-vl:8b (Ollama 本地)", "qwen3-vl:8b"},
}};

// A model the last entry set ("qwen3-vl:8b") is that entry, not an eighth one.
bool is_fixed_entry(const std::string& model) {
  // Comparing with both fields means a current model equal to either the label or the bare id
  // counts as listed.
  return std::any_of(kPickerEntries.begin(), kPickerEntries.end(),
                     [&](const PickerEntry& e) { return e.shown == model || e.model == model; });
}

// The chat's pickers: on the terminal the chat reads from, Ctrl+C giving up like Esc.
render::SelectOptions chat_picker_options() {
  render::SelectOptions options;
  options.terminal = platform::StdStream::In;
  options.interrupt_cancels = true;
  return options;
}

// When the current model is not in the table, it leads the list at index 0 and shifts the table
// down by one. With current "foo", choosing index 3 gives kPickerEntries[2], "gpt-4o", and
// choosing 0 keeps "foo".
base::Result<std::string> pick_model(const std::string& current) {
  std::vector<std::string> items = model_picker_entries(current);
  bool extra = !is_fixed_entry(current);
  auto chosen = KV_TRY(render::select_one("选择模型（Esc 取消）", items, chat_picker_options()));
  // A cancelled pick keeps the current model.
  if (!chosen) return current;
  if (extra && *chosen == 0) return current;
  return std::string(kPickerEntries[*chosen - (extra ? 1 : 0)].model);
}

std::string key_state(const std::optional<std::string>& key) {
  return key ? "有 Key" : "无 Key";
}

// One row per profile, in profile order, so a chosen index maps straight back into profiles.
std::vector<std::string> key_status_rows(const std::vector<config::LlmProfile>& profiles) {
  std::vector<std::string> rows;
  for (const auto& p : profiles)
    rows.push_back(p.label + " · " + p.model + " · " + key_state(p.api_key));
  return rows;
}

// The profile is made active and saved before model is read back from config, so an error from
// either call returns before model changes.
base::Result<void> switch_profile(config::KavrinConfig& config, std::string& model,
                                  const std::string& id) {
  KV_TRY_VOID(config::use_llm_profile(config, id));
  KV_TRY_VOID(config::save_config(config));
  model = config.llm_model;
  return base::ok();
}

std::string display(const std::filesystem::path& path) {
  return base::strip_terminal_controls(base::path_text(path));
}

}  // namespace

// A key found in the environment takes precedence over the one stored in config; with neither, the
// request carries an empty key.
agent::ModelSettings request_settings(const config::KavrinConfig& config,
                                      const std::string& model) {
  const auto& env_key = config.key_provenance.env_key;
  std::string key = env_key ? *env_key : config.llm_api_key.value_or("");
  return agent::ModelSettings{config.llm_api_base, model, std::move(key)};
}

// The two listed names both map to deepseek-v4-flash; every other name passes through unchanged.
std::string apply_model_alias(std::string name) {
  if (name == "deepseek-reasoner" || name == "deepseek-chat") return "deepseek-v4-flash";
  return name;
}

// Must build the same list that pick_model indexes into, with current placed first only when
// is_fixed_entry rejects it.
std::vector<std::string> model_picker_entries(const std::string& current) {
  std::vector<std::string> items;
  if (!is_fixed_entry(current)) items.push_back(current);
  for (const auto& e : kPickerEntries) items.emplace_back(e.shown);
  return items;
}

base::Result<void> model_command(std::string& model, const std::string& text) {
  std::string chosen = text;
  // With no text a picker chooses the model; with text, the text is the name. Either way the alias
  // map runs before model is set.
  if (text.empty()) {
    auto picked = pick_model(model);
    if (!picked.ok()) {
      // A picker that cannot run costs the chat nothing.
      print_out("  [模型] 无法显示选择列表：" +
                base::strip_terminal_controls(picked.error().message()) +
                "（用 /model <名称> 直接切换）\n");
      return base::ok();
    }
    chosen = std::move(*picked);
  }
  model = apply_model_alias(std::move(chosen));
  print_out("[模型] → " + base::strip_terminal_controls(model) + "\n");
  return base::ok();
}

base::Result<void> profile_command(config::KavrinConfig& config, std::string& model,
                                   const std::vector<std::string>& words) {
  // A default profile is ensured first, so profiles is never empty below.
  config::ensure_default_llm_profile(config);
  const auto& profiles = config.llm_profiles;
  // More than one word is a usage error.
  if (words.size() >= 2) {
    print_out("  用法：/profile [编号或 id]\n");
    return base::ok();
  }
  if (words.empty()) {
    if (profiles.size() == 1) {
      print_out("  当前只有默认配置（" + profiles[0].label + " · " + profiles[0].model +
                "）——用 `kavrin config` 向导换模型/Key 后，\n  再次 `kavrin config` "
                "可另存新配置（config 向导第 5 项「保存为新配置」）。\n");
      return base::ok();
    }
    std::string text = "  已保存的模型配置：\n";
    // active stays 0 when no profile id matches active_profile_id, so the picker then starts on
    // the first row.
    size_t active = 0;
    for (size_t i = 0; i < profiles.size(); ++i) {
      const auto& p = profiles[i];
      bool is_active = config.active_profile_id == p.id;
      if (is_active) active = i;
      text += "    " + std::to_string(i + 1) + ". " + (is_active ? "✓" : " ") + " " + p.label +
              " · " + p.model + " · " + p.api_base + " · " + key_state(p.api_key) + "\n";
    }
    print_out(base::strip_terminal_controls(text));
    // The picker needs stdin to be a terminal; without one, only the list and a usage line are
    // printed.
    if (!platform::is_terminal(platform::StdStream::In)) {
      print_out("  用法：/profile <编号或 id> 直接切换\n");
      return base::ok();
    }
    render::SelectOptions options = chat_picker_options();
    options.initial = active;
    options.cancellable = false;
    auto chosen = render::select_one("切换模型配置", key_status_rows(profiles), options);
    if (!chosen.ok()) {
      print_out("  无法显示选择列表：" + base::strip_terminal_controls(chosen.error().message()) +
                "（用法：/profile <编号或 id> 直接切换）\n");
      return base::ok();
    }
    // An empty result from the picker returns without switching anything.
    if (!*chosen) return base::ok();
    std::string id = profiles[**chosen].id;
    KV_TRY_VOID(switch_profile(config, model, id));
    const config::LlmProfile* p = config::find_llm_profile(config, id);
    print_out(
        base::strip_terminal_controls("  [已切换] " + (p ? p->label : id) + " · " + model + "\n"));
    return base::ok();
  }
  const std::string& word = words[0];
  std::optional<std::string> target;
  // The word is first tried as a 1-based position from 1 to the profile count, then compared with
  // each id and label. "/profile 2" picks profiles[1], and a label spelled as an in-range number
  // is taken as a position.
  if (auto n = base::parse_u64(word, base::PlusSign::Allowed);
      n && *n >= 1 && *n <= profiles.size())
    target = profiles[*n - 1].id;
  if (!target) {
    for (const auto& p : profiles)
      if (p.id == word || p.label == word) {
        target = p.id;
        break;
      }
  }
  if (!target) {
    print_out("  [错误] 找不到模型配置：" + base::strip_terminal_controls(word) +
              "（/profile 查看列表）\n");
    return base::ok();
  }
  KV_TRY_VOID(switch_profile(config, model, *target));
  // If the lookup finds no profile, the id is shown in place of its label.
  const config::LlmProfile* p = config::find_llm_profile(config, *target);
  print_out(base::strip_terminal_controls("  [已切换] " + (p ? p->label : *target) + " · " + model +
                                          "\n"));
  return base::ok();
}

void config_command(config::KavrinConfig& config, const std::string& model,
                    const std::filesystem::path& work_dir, const std::filesystem::path& config_dir,
                    const std::optional<std::string>& workspace_statusline,
                    const std::string& text) {
  // With no text the current settings are listed; otherwise the text must have the form key=value.
  if (text.empty()) {
    std::string s = "  当前配置：\n";
    s += "    模型：" + model + "\n";
    s += "    API：" + config.llm_api_base + "\n";
    s += "    最大迭代：" + std::to_string(config.max_iterations) + "\n";
    // The permission mode comes from the live permission settings, not from the config record.
    s += "    权限模式：" +
         std::string(gate::permission_mode_name(gate::permission_settings_snapshot().mode)) + "\n";
    auto statusline = config::effective_statusline(workspace_statusline, config.statusline);
    s += "    statusLine：" + (statusline ? *statusline : std::string("（未配置）")) + "\n";
    std::string labels;
    for (const auto& server : config.mcp_servers)
      labels += (labels.empty() ? "" : ", ") + server.label;
    s += "    MCP 服务器：" + (labels.empty() ? std::string("（无）") : labels) + "\n";
    s += "    hooks 配置：" + display(config_dir / "hooks.json") + "\n";
    std::filesystem::path workspace_hooks = work_dir / ".kavrin" / "hooks.json";
    std::error_code ec;
    // The error_code form keeps a failed check from throwing; the workspace hooks line appears
    // only when that file exists.
    if (std::filesystem::exists(workspace_hooks, ec))
      s += "    hooks（工作区）：" + display(workspace_hooks) + "\n";
    s += "    配置文件：" + display(config_dir / "config.toml") + "\n";
    s += "    日志文件：" + display(config::log_file_path()) + "\n";
    s += "  编辑入口：/model 切模型 · /permissions 权限 · 其他项改 config.toml\n";
    print_out(base::strip_terminal_controls(s));
    return;
  }
  // The text is split at the first '=', so the value may contain more of them: "a=b=c" sets a to
  // "b=c". Both sides are then trimmed.
  size_t eq = text.find('=');
  if (eq == std::string::npos) {
    print_out("[用法] /config <键>=<值>；无参数显示当前配置\n");
    return;
  }
  std::string key(base::trim(std::string_view(text).substr(0, eq)));
  std::string value(base::trim(std::string_view(text).substr(eq + 1)));
  if (key.empty()) {
    print_out("[用法] /config <键>=<值>（如 /config max_iterations=20）\n");
    return;
  }
  // A rejected key or value stops here, before anything is saved.
  if (auto set = config::config_set(config, key, value); !set.ok()) {
    print_out("[设置失败] " + base::strip_terminal_controls(set.error().message()) + "\n");
    return;
  }
  // For a key that config reports as secret, the confirmation shows **** in place of the value.
  bool secret = config::is_secret_key(key);
  if (auto saved = config::save_config(config); !saved.ok()) {
    print_out("[保存失败] " + saved.error().message() + "\n");
    return;
  }
  print_out("[已设置] " + base::strip_terminal_controls(key) + " = " +
            (secret ? std::string("****") : base::strip_terminal_controls(value)) + "\n");
}

}  // namespace kavrin::repl
