/*
 * Handles the /permissions sub-commands against the process-wide permission settings, the
 * session's allow rules and the config record. Each call writes its whole reply into one buffer,
 * which is printed once when the call returns by any path. Mode and deny changes update the
 * process settings and the config record, then save through `io.save_config`. Rule changes edit
 * the shared rule set under its mutex and save to `io.allow_rules_file`. A failed save only adds a
 * warning line after the usual reply.
 */
#include "repl/permissions_command.h"

#include <algorithm>
#include <sstream>

#include "base/path_text.h"
#include "base/terminal_text.h"
#include "config/config_dir.h"
#include "config/config_store.h"
#include "gate/permission_settings.h"
#include "platform/std_output.h"

namespace kavrin::repl {

namespace {

void print_permissions_usage(std::ostream& out) {
  out << "  用法：/permissions（列出）\n"
         "        /permissions mode <default|accept_edits|plan|bypass>\n"
         "        /permissions deny <tool>   /   undeny <tool>\n"
         "        /permissions add <tool> <scope> <value>\n"
         "        /permissions remove <tool> <scope> <value>\n"
         "        /permissions clear\n";
}

// Rules and tool names may come from files other programs wrote.
std::string shown_rule_text(const std::string& s) {
  // Rule parts and tool names are printed only after terminal control sequences are stripped, so a
  // crafted name cannot drive the terminal.
  return base::strip_terminal_controls(s);
}

void warn_if_save_failed(std::ostream& out, const base::Result<void>& r,
                         const std::filesystem::path& file) {
  // A successful save prints nothing; a failure names the file and the error, both stripped like
  // rule text.
  if (!r.ok())
    out << "[警告] 未能保存 " << shown_rule_text(base::path_text(file)) << "："
        << shown_rule_text(r.error().full_text()) << "\n";
}

void save_permission_config(std::ostream& out, const PermissionsCommandIo& io,
                            const config::KavrinConfig& config) {
  // Without a `save_config` hook the config change stays in memory for the session only, with no
  // warning.
  if (!io.save_config) return;
  warn_if_save_failed(out, io.save_config(config), io.config_file);
}

void save_permission_rules(std::ostream& out, const PermissionsCommandIo& io,
                           const gate::AllowRules& rules) {
  warn_if_save_failed(out, gate::save_allow_rules(rules, io.allow_rules_file), io.allow_rules_file);
}

void list_permissions(std::ostream& out, const gate::AllowRules& rules) {
  gate::PermissionSettings s = gate::permission_settings_snapshot();
  // Shows the process-wide settings snapshot. Disallowed tools come from there, not from `config`,
  // so this lists what is enforced now.
  out << "  权限模式：" << gate::permission_mode_name(s.mode) << "\n";
  if (s.disallowed_tools.empty()) {
    out << "  禁用工具：无\n";
  } else {
    std::string joined;
    for (size_t i = 0; i < s.disallowed_tools.size(); ++i) {
      if (i) joined += ", ";
      joined += s.disallowed_tools[i];
    }
    out << "  禁用工具：" << shown_rule_text(joined) << "\n";
  }
  if (rules.rules.empty()) {
    out << "  暂无允许规则（对话确认卡勾选「记住此规则」后出现）\n";
    return;
  }
  // One line per rule, in the set's order: tool, scope, value.
  for (const auto& r : rules.rules)
    out << "  " << shown_rule_text(r.tool) << " " << shown_rule_text(r.scope) << " "
        << shown_rule_text(r.value) << "\n";
}

}  // namespace

PermissionsCommandIo default_permissions_io() {
  PermissionsCommandIo io;
  // The write's result is discarded; a failed print is not reported.
  io.print = [](std::string_view text) { (void)platform::write_stdout(text); };
  io.save_config = [](const config::KavrinConfig& c) { return config::save_config(c); };
  io.config_file = config::config_file_path();
  io.allow_rules_file = gate::allow_rules_path();
  return io;
}

void permissions_command(const gate::SharedAllowRules& shared, config::KavrinConfig& config,
                         const std::vector<std::string>& words, const PermissionsCommandIo& io) {
  // Composed first and printed once, through the shared standard output.
  std::ostringstream out;
  // Its destructor runs on every return below. It is declared before `lk`, so it is destroyed
  // after it: the text is printed once the rules mutex has been released.
  struct PrintAtEnd {
    std::ostringstream& text;
    const PermissionsCommandIo& io;
    ~PrintAtEnd() {
      if (io.print) io.print(text.str());
    }
  } print_at_end{out, io};
  // Held for the whole command, file write included, so a lookup never sees half a change.
  std::lock_guard lk(shared->mu);
  gate::AllowRules& rules = shared->value;

  if (words.empty()) {
    list_permissions(out, rules);
    return;
  }
  const std::string& sub = words[0];
  const size_t n = words.size();

  // The mode is parsed first. The name stored in config comes from `permission_mode_name`, the
  // canonical name, not the typed word. Only then are both the process settings and the config
  // record changed.
  if (sub == "mode") {
    if (n != 2) {
      out << "[用法] /permissions mode <default|accept_edits|plan|bypass>\n";
      return;
    }
    auto mode = gate::parse_permission_mode(words[1]);
    if (!mode) {
      out << "[无效模式] 可选：default / accept_edits / plan / bypass\n";
      return;
    }
    std::string name(gate::permission_mode_name(*mode));
    config.permission_mode = name;
    gate::PermissionSettings s = gate::permission_settings_snapshot();
    s.mode = *mode;
    gate::set_permission_settings(std::move(s));
    out << "[权限模式] → " << name << "\n";
    save_permission_config(out, io, config);
    return;
  }

  // "allow" is accepted as a synonym and falls into the undeny path below.
  if (sub == "deny" || sub == "undeny" || sub == "allow") {
    if (n != 2) {
      out << "[用法] /permissions deny <tool>   /   /permissions undeny <tool>\n";
      return;
    }
    const std::string& tool = words[1];
    gate::PermissionSettings s = gate::permission_settings_snapshot();
    auto& list = s.disallowed_tools;
    if (sub == "deny") {
      // A tool already in the process list is rejected before anything changes. The config list is
      // checked separately, because it may not match the process list.
      if (std::find(list.begin(), list.end(), tool) != list.end()) {
        out << "[已存在] " << shown_rule_text(tool) << " 已在禁用列表\n";
        return;
      }
      list.push_back(tool);
      gate::set_permission_settings(std::move(s));
      auto& cfg = config.disallowed_tools;
      if (std::find(cfg.begin(), cfg.end(), tool) == cfg.end()) cfg.push_back(tool);
      out << "[已禁用] " << shown_rule_text(tool) << "（该工具将始终被拒绝，含 bypass 模式）\n";
      save_permission_config(out, io, config);
      return;
    }
    // Erasing an absent tool is harmless. The same confirmation is printed whether or not the tool
    // was listed.
    std::erase(list, tool);
    gate::set_permission_settings(std::move(s));
    std::erase(config.disallowed_tools, tool);
    out << "[已解禁] " << shown_rule_text(tool) << "\n";
    save_permission_config(out, io, config);
    return;
  }

  // Exactly words 1 to 3 form the rule; any further words are ignored. With fewer than four words
  // "add" falls through to the usage text. For example, `add bash prefix git` adds {bash, prefix,
  // git}.
  if (sub == "add" && n >= 4) {
    if (!gate::add_allow_rule(rules, gate::AllowRule{words[1], words[2], words[3]})) {
      out << "[已存在] 同规则已记住\n";
      return;
    }
    out << "[已添加] " << shown_rule_text(words[1]) << " " << shown_rule_text(words[2]) << " "
        << shown_rule_text(words[3]) << "\n";
    // The save runs while `shared->mu` is still held, so no lookup sees the in-memory change
    // before the file write has been tried.
    save_permission_rules(out, io, rules);
    return;
  }

  if (sub == "remove" && n >= 4) {
    if (!gate::remove_allow_rule(rules, words[1], words[2], words[3])) {
      out << "[未找到] 该规则不存在\n";
      return;
    }
    out << "[已移除] " << shown_rule_text(words[1]) << " " << shown_rule_text(words[2]) << " "
        << shown_rule_text(words[3]) << "\n";
    save_permission_rules(out, io, rules);
    return;
  }

  if (sub == "clear") {
    // The rules are cleared, and the empty set is saved, even when there was nothing to clear.
    gate::clear_allow_rules(rules);
    out << "[已清空] 所有允许规则\n";
    save_permission_rules(out, io, rules);
    return;
  }

  // Reached for unknown sub-commands and for "add" or "remove" with too few words.
  print_permissions_usage(out);
}

}  // namespace kavrin::repl
