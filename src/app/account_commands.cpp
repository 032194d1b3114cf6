// `login` and `logout`: the platform token in config.toml.
#include "app/console_out.h"
#include "app/dispatch.h"
#include "base/path_text.h"
#include "base/utf8.h"
#include "config/config_dir.h"
#include "config/config_migrate.h"
#include "config/config_store.h"
#include "platform/env.h"
#include "platform/hidden_input.h"
#include "platform/std_output.h"

namespace kavrin::app {

base::Result<int> handle_login(Invocation&) {
  config::KavrinConfig cfg = KV_TRY(config::load_config());
  // An empty variable is no token: the platform client would not use it either.
  if (auto env = platform::env_var_unicode("KAVRIN_API_TOKEN"); env && !env->empty()) {
    print_out("Using KAVRIN_API_TOKEN from environment.\n");
    return 0;
  }
  // Hidden input: the token never shows on the screen; an empty answer asks again.
  std::string token;
  while (token.empty())
    token = KV_TRY(platform::read_hidden_line("Paste your Tarnwhistle API token: "));
  cfg.api_token = token;
  KV_TRY_VOID(config::save_config(cfg));
  print_out("Logged in. Token saved to " +
            base::lossy_utf8(base::path_text(config::config_file_path())) + "\n");
  return 0;
}

base::Result<int> handle_logout(Invocation&) {
  config::KavrinConfig cfg = KV_TRY(config::load_config());
  cfg.api_token.reset();
  // The active platform profile holds a copy of the token: it goes too.
  config::sync_active_mcp_profile(cfg);
  KV_TRY_VOID(config::save_config(cfg));
  print_out("✅ Logged out. Local credentials cleared.\n");
  return 0;
}

}  // namespace kavrin::app
