// `chat` and the default road without a subcommand: the option checks, the configuration and
// the session to resume or fork, then the interactive chat.
#include <cstdio>

#include "app/chat_options.h"
#include "app/dispatch.h"
#include "cli/workdir.h"
#include "config/config_store.h"
#include "platform/std_output.h"

namespace kavrin::app {

namespace {

// Sessions exist but none was chosen: saying there are none would be untrue.
const char* const kPickAbandoned = "未恢复会话，开始新的对话\n";

}  // namespace

base::Result<int> handle_chat(Invocation& inv) {
  const auto& chat = std::get<cli::ChatCommand>(*inv.cli.command);
  // Checked before the configuration is loaded, so a broken config.toml cannot hide it.
  if (chat.fork.present && (chat.resume.present || chat.continue_))
    return base::Error("--fork 不能与 --resume / --continue 同时使用");
  ChatOptions options;
  options.config = KV_TRY(config::load_config());
  options.budget = inv.cli.budget;
  options.max_turns = inv.cli.max_turns;
  options.add_dirs = inv.cli.add_dir;
  options.continue_ = chat.continue_;
  options.model = chat.model ? chat.model : inv.overrides.model;

  std::optional<std::string> session_id = inv.cli.session_id;
  const char* none_picked = nullptr;
  auto pick = [&]() -> base::Result<std::optional<std::string>> {
    auto chosen = KV_TRY(pick_session_to_resume(cli::current_dir_text()));
    if (!chosen.session_id) none_picked = chosen.abandoned ? kPickAbandoned : kNoSessionsText;
    return chosen.session_id;
  };
  if (chat.resume.present) {
    if (chat.resume.value) {
      options.resume_session_id = chat.resume.value;
    } else if (session_id) {
      options.resume_session_id = session_id;
    } else {
      options.resume_session_id = KV_TRY(pick());
    }
  } else {
    options.resume_session_id = session_id;
  }
  if (chat.fork.present) options.fork_spec = chat.fork.value ? chat.fork.value : KV_TRY(pick());
  if (none_picked) (void)platform::write_stdout(none_picked);
  return enter_chat(std::move(options), inv);
}

base::Result<int> handle_default_chat(Invocation& inv) {
  ChatOptions options;
  options.config = KV_TRY(config::load_config());
  options.budget = inv.cli.budget;
  options.max_turns = inv.cli.max_turns;
  options.add_dirs = inv.cli.add_dir;
  options.resume_session_id = inv.cli.session_id;
  options.model = inv.overrides.model;
  return enter_chat(std::move(options), inv);
}

}  // namespace kavrin::app
