// `config`: show, change or locate config.toml.
#include "app/config_wizard.h"
#include "app/console_out.h"
#include "app/dispatch.h"
#include "base/path_text.h"
#include "base/terminal_text.h"
#include "base/utf8.h"
#include "config/config_commands.h"
#include "config/config_dir.h"
#include "config/config_store.h"
#include "platform/std_output.h"
#include "platform/terminal.h"

namespace kavrin::app {

namespace {

// Values come from a file the user may have edited by hand: no control sequence reaches the
// terminal.
std::string line(const std::string& key, const std::string& value) {
  // Key and value are joined before stripping, so the key is cleaned too. For example,
  // line("llm_model", "x") gives "llm_model = x\n".
  return base::strip_terminal_controls(key + " = " + value) + "\n";
}

void print_path() {
  auto path = config::config_file_path();
  std::error_code ec;
  // The error_code form never throws. Any error, or a missing file, is reported as "(not created
  // yet)".
  auto status = std::filesystem::status(path, ec);
  bool readable = !ec && status.type() != std::filesystem::file_type::not_found;
  std::string shown = base::lossy_utf8(base::path_text(path));
  print_out(readable ? "Config: " + shown + "\n" : "Config: " + shown + " (not created yet)\n");
}

}  // namespace

// With no action given, a terminal on standard input gets the wizard, and anything else gets only
// the path.
base::Result<int> handle_config(Invocation& inv) {
  const auto& c = std::get<cli::ConfigCommand>(*inv.cli.command);
  config::KavrinConfig cfg = KV_TRY(config::load_config());
  if (!c.action) {
    if (platform::is_terminal(platform::StdStream::In)) {
      KV_TRY_VOID(run_config_wizard(cfg));
      return 0;
    }
    print_path();
    return 0;
  }
  const cli::ConfigAction& action = *c.action;
  if (auto* set = std::get_if<cli::ConfigSet>(&action)) {
    KV_TRY_VOID(config::config_set(cfg, set->key, set->value));
    KV_TRY_VOID(config::save_config(cfg));
    // A secret key is echoed as **** after it is set, never as the value just typed.
    print_out(line(set->key, config::is_secret_key(set->key) ? "****" : set->value));
  } else if (auto* get = std::get_if<cli::ConfigGet>(&action)) {
    std::string value = KV_TRY(config::config_get(cfg, get->key));
    print_out(line(get->key, config::config_display_value(get->key, value)));
  } else if (std::holds_alternative<cli::ConfigList>(action)) {
    // Every key is listed in config_keys order, each value passed through config_display_value.
    for (const config::ConfigKey& key : config::config_keys()) {
      std::string name(key.name);
      print_out(line(name, config::config_display_value(name, key.get(cfg))));
    }
  } else {
    // The only action left is the one that shows the path.
    print_path();
  }
  return 0;
}

}  // namespace kavrin::app
