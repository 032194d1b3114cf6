// /permissions (also /allowed-tools): shows and changes the session's mode, disallowed tools
// and allow rules. Mode and disallowed-tool changes go to the process-wide settings and to
// config.toml; rule changes to the session's set and to allow_rules.json.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config_record.h"
#include "gate/allow_rules.h"

namespace kavrin::repl {

struct PermissionsCommandIo {
  // Where the command's text goes (standard output in the chat).
  std::function<void(std::string_view)> print;
  // Writes config.toml; `config_file` names it in the warning when that fails.
  std::function<base::Result<void>(const config::KavrinConfig&)> save_config;
  std::filesystem::path config_file;
  std::filesystem::path allow_rules_file;
};

// Standard output, config.toml and allow_rules.json of the configuration directory in force.
PermissionsCommandIo default_permissions_io();

// `words`: the rest of the REPL line split at white space; the first is the sub-command.
// Never fails towards the REPL: a failed save keeps the change for the session and adds
// "[警告] 未能保存 {file}：{error}" after the usual line.
void permissions_command(const gate::SharedAllowRules& rules, config::KavrinConfig& config,
                         const std::vector<std::string>& words, const PermissionsCommandIo& io);

}  // namespace kavrin::repl
