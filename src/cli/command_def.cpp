/*
 * Builds the one command-line definition tree that parsing, help and completions read. Small local
 * helpers make argument and command records with only the fields each kind uses. Per-command
 * builders fill in arguments, aliases and nested actions. declare_subcommands appends the 14
 * subcommands, and declare_global_options appends the 18 global options, marks each as global, and
 * sets the root's about, version and long help. build_cli_command just names the root and runs
 * these steps.
 */
#include "cli/command_def.h"

#include <utility>

namespace kavrin::cli {

namespace {

// A flag takes no value. Its short name is left at 0, so callers set it where a short form exists.
ArgSpec flag(std::string id, std::string long_name, std::string help) {
  ArgSpec a;
  a.id = std::move(id);
  a.kind = ArgKind::Flag;
  a.long_name = std::move(long_name);
  a.help = std::move(help);
  return a;
}

// An option takes exactly one value unless the caller later sets optional_value or repeatable.
ArgSpec option(std::string id, std::string long_name, std::string value_name, std::string help) {
  ArgSpec a;
  a.id = std::move(id);
  a.kind = ArgKind::Option;
  a.long_name = std::move(long_name);
  a.value_name = std::move(value_name);
  a.help = std::move(help);
  return a;
}

// A positional has no long or short name; display() shows it as <VALUE_NAME>.
ArgSpec positional(std::string id, std::string value_name, bool required, std::string help) {
  ArgSpec a;
  a.id = std::move(id);
  a.kind = ArgKind::Positional;
  a.value_name = std::move(value_name);
  a.required = required;
  a.help = std::move(help);
  return a;
}

// Starts with no arguments, aliases or subcommands; callers push them afterwards.
CommandSpec command(std::string name, std::string about) {
  CommandSpec c;
  c.name = std::move(name);
  c.about = std::move(about);
  return c;
}

// Shared by the delete and rename id arguments.
const char* const kSessionIdHelp = "Session id (see `kavrin sessions`)";

CommandSpec chat_command() {
  CommandSpec c = command(
      "chat",
      "Start an interactive chat session (REPL with history and slash commands). This is the "
      "default: running `kavrin` with no arguments enters chat");
  // find_subcommand matches the alias as well as the name, so `kavrin c` selects chat.
  c.aliases = {"c"};
  ArgSpec resume = option("resume", "resume", "RESUME",
                          "Resume a saved session by id (use `kavrin sessions` to list). With no "
                          "value (`--resume`), pick interactively");
  // Lets --resume stand alone, which parses into an OptionalArg that is present but has no value.
  resume.optional_value = true;
  c.args.push_back(resume);
  c.args.push_back(
      flag("continue_", "continue", "Continue the most recent session in this workspace"));
  ArgSpec fork = option(
      "fork", "fork", "FORK",
      "Fork a saved session: start a NEW session that reuses its context up to the latest user "
      "message, or up to message `seq` when written `id:seq` (counted from 1); the saved session "
      "is preserved. With no value (`--fork`), pick interactively");
  fork.optional_value = true;
  c.args.push_back(fork);
  ArgSpec model = option("model", "model", "MODEL", "Override the LLM model for this session");
  // The same -m short name is declared separately on chat and run, since lookups only search the
  // current command's own args.
  model.short_name = 'm';
  c.args.push_back(model);
  return c;
}

CommandSpec sessions_command() {
  CommandSpec c =
      command("sessions", "Manage saved sessions in this workspace (list / delete / rename)");
  // list takes no arguments.
  c.subcommands.push_back(command("list", "List saved sessions (default when omitted)"));
  CommandSpec del = command("delete", "Delete a session by id (removes its directory and history)");
  del.args.push_back(positional("id", "ID", true, kSessionIdHelp));
  c.subcommands.push_back(del);
  CommandSpec ren = command("rename", "Rename a session (overrides the auto-extracted title)");
  ren.args.push_back(positional("id", "ID", true, kSessionIdHelp));
  ren.args.push_back(
      positional("title", "TITLE", true, "New title (empty clears back to auto-extracted)"));
  c.subcommands.push_back(ren);
  return c;
}

CommandSpec run_command() {
  CommandSpec c = command("run", "Run a single task with the agent (non-interactive)");
  c.aliases = {"r"};
  ArgSpec prompt = positional(
      "prompt", "PROMPT", false,
      "Task description in natural language. Omitted when piped via stdin (`echo \"…\" | kavrin "
      "run`)");
  // With many_words, `kavrin run fix the bug` collects fix, the and bug into one prompt. Because
  // it is not required, the prompt can come from stdin instead.
  prompt.many_words = true;
  c.args.push_back(prompt);
  ArgSpec model = option("model", "model", "MODEL", "Override the LLM model for this run");
  model.short_name = 'm';
  c.args.push_back(model);
  // The empty long name makes this a short-only flag: display() yields -y and find_long never
  // returns it.
  ArgSpec yes = flag("yes", "",
                     "Skip confirmation prompts for file writes and commands （短名 -y "
                     "向后兼容；长名由全局 --dangerously-skip-permissions 接管， 需 "
                     "--allow-dangerously-skip-permissions 解锁）");
  yes.short_name = 'y';
  c.args.push_back(yes);
  return c;
}

CommandSpec config_command() {
  CommandSpec c = command("config", "Show or edit kavrin configuration");
  CommandSpec set = command("set", "Set a config value");
  // set takes two required positionals in order, key then value, both with empty help.
  set.args.push_back(positional("key", "KEY", true, ""));
  set.args.push_back(positional("value", "VALUE", true, ""));
  c.subcommands.push_back(set);
  CommandSpec get = command("get", "Get a config value");
  get.args.push_back(positional("key", "KEY", true, ""));
  c.subcommands.push_back(get);
  c.subcommands.push_back(command("list", "List all config values (secrets masked)"));
  c.subcommands.push_back(command("path", "Print the config file path"));
  return c;
}

CommandSpec mcp_command() {
  CommandSpec c = command("mcp", "Manage MCP server connections (stdio command or HTTP URL)");
  c.subcommands.push_back(command("list", "List configured MCP servers"));
  CommandSpec add =
      command("add", "Add an MCP server (stdio: `--command \"npx -y pkg args\"`, or `--url`)");
  add.args.push_back(positional("name", "NAME", true, "Server name (id)"));
  add.args.push_back(
      option("command", "command", "COMMAND", "stdio 启动命令（可含参数，空格拆分）"));
  add.args.push_back(option("url", "url", "URL", "http/sse 端点 URL"));
  c.subcommands.push_back(add);
  CommandSpec remove = command("remove", "Remove an MCP server by name");
  remove.args.push_back(positional("name", "NAME", true, ""));
  c.subcommands.push_back(remove);
  return c;
}

CommandSpec completions_command() {
  CommandSpec c =
      command("completions", "Generate shell completion scripts (bash / zsh / fish / powershell)");
  ArgSpec shell = positional("shell", "SHELL", false, "Target shell (omit to list available)");
  // As an enum positional, its five names are offered as completion words for the completions
  // command. The empty help strings leave their descriptions blank.
  shell.type = ValueType::Enum;
  shell.values = {{"bash", ""}, {"elvish", ""}, {"fish", ""}, {"powershell", ""}, {"zsh", ""}};
  c.args.push_back(shell);
  return c;
}

}  // namespace

// The push order must match the alternatives of the Commands variant, whose index is the dispatch
// number. Chat is first, completions last; moving one entry here without the variant changes which
// command runs.
CommandSpec declare_subcommands(CommandSpec c) {
  c.subcommands.push_back(chat_command());
  c.subcommands.push_back(sessions_command());
  c.subcommands.push_back(
      command("stats", "Show workspace session statistics (session count, messages, tokens)"));
  c.subcommands.push_back(run_command());
  CommandSpec suite = command("suite", "Run a task suite from Tarnwhistle");
  suite.args.push_back(positional("slug", "SLUG", true, "Suite slug or ID from Tarnwhistle"));
  c.subcommands.push_back(suite);
  CommandSpec agent = command("agent", "Start an interactive agent session with a Dovrak agent");
  agent.args.push_back(positional("slug", "SLUG", true, "Agent slug or ID from Tarnwhistle"));
  c.subcommands.push_back(agent);
  c.subcommands.push_back(command("login", "Log in to Tarnwhistle"));
  c.subcommands.push_back(command("logout", "Log out and clear local credentials"));
  c.subcommands.push_back(config_command());
  c.subcommands.push_back(
      command("doctor", "Diagnose the environment (config, LLM key, connectivity)"));
  c.subcommands.push_back(
      command("init", "Initialize a CLAUDE.md project-memory file in this workspace"));
  c.subcommands.push_back(mcp_command());
  c.subcommands.push_back(command(
      "upgrade", "Upgrade to the latest version (downloads from downloads.tarnwhistle.com)"));
  c.subcommands.push_back(completions_command());
  return c;
}

CommandSpec declare_global_options(CommandSpec c) {
  // Subcommands go in first; the global options then append to the root's args, which start out
  // empty.
  c = declare_subcommands(std::move(c));
  std::vector<ArgSpec> g;
  g.push_back(
      option("permission_mode", "permission-mode", "PERMISSION_MODE",
             "权限模式：default / accept_edits / plan / bypass（全局，优先级高于 config）"));
  g.push_back(
      flag("verbose", "verbose", "详细输出：debug 日志 + 回合级明细（模型/API/迭代/tokens）"));
  ArgSpec add_dir = option("add_dir", "add-dir", "PATH",
                           "附加工作目录（可重复）：与主目录同为工作区，模型可读写其中的文件");
  // Repeatable and typed as a path, so completions offer file names after --add-dir.
  add_dir.repeatable = true;
  add_dir.type = ValueType::Path;
  g.push_back(add_dir);
  ArgSpec budget = option("budget", "budget", "YUAN",
                          "会话成本预算（元 ¥）：累计达到后提示并停止，防长任务跑飞超支");
  // Float lets budgets with a fractional part, such as 1.5, be given.
  budget.type = ValueType::Float;
  g.push_back(budget);
  ArgSpec print = option("print", "print", "PROMPT",
                         "单次管道模式：`kavrin -p \"prompt\"` 或 `echo \"…\" | kavrin -p`（无值 → "
                         "读 stdin），跑完即退； 配 `--output-format` 出机器可读结果。与 `kavrin "
                         "run` 等价，仅语法不同。");
  print.short_name = 'p';
  // Takes zero or one value, so -p may appear bare; completion scripts then only skip the next
  // word when it doesn't start with a dash.
  print.optional_value = true;
  g.push_back(print);
  ArgSpec max_turns = option("max_turns", "max-turns", "N",
                             "最大回合数：自动模式（accept_edits/bypass）下达到上限自动停，防模型跑"
                             "飞。 交互会话到数后提示退出；run 单次任务覆盖 max_iterations。");
  // Unsigned rules out negative turn limits.
  max_turns.type = ValueType::Unsigned;
  g.push_back(max_turns);
  g.push_back(
      flag("json", "json",
           "机器可读 JSON 输出（仅 -p/--print 与 run 生效）：response / iterations / cost / "
           "cache。Shorthand for `--output-format json`。"));
  ArgSpec format = option("output_format", "output-format", "OUTPUT_FORMAT",
                          "输出格式（仅 -p/--print 与 run 生效）：text（默认）、json（汇总）、 "
                          "stream-json（NDJSON 事件流，CI / 脚本用）");
  // The enum's three names are the only accepted values and are offered with their descriptions in
  // completions.
  format.type = ValueType::Enum;
  format.values = {{"text", "Human-readable text (default)"},
                   {"json", "Single JSON document (response, iterations, cost, cache)"},
                   {"stream-json", "NDJSON event stream (tokens, tool calls, done, errors)"}};
  g.push_back(format);
  ArgSpec append = option("append_system_prompt", "append-system-prompt", "TEXT",
                          "追加自定义系统提示（可重复）：角色设定 / 行为约束 / 个性注入， "
                          "追加在系统提示最末尾（最高优先），与项目规则叠加。");
  append.repeatable = true;
  g.push_back(append);
  ArgSpec disallowed = option("disallowed_tools", "disallowed-tools", "TOOL",
                              "禁用工具列表（可重复，逗号分隔）：与 config 的 disallowed_tools 合"
                              "并， 始终生效（bypass 模式下也不放行）——CI / 受限场景禁危险工具。");
  disallowed.repeatable = true;
  // Comma splitting turns `--disallowed-tools a,b` into two entries, the same as giving the option
  // twice.
  disallowed.split_commas = true;
  g.push_back(disallowed);
  ArgSpec allowed = option("allowed_tools", "allowed-tools", "TOOL",
                           "工具白名单（可重复，逗号分隔）：非空时只允许列表内的工具， "
                           "其余直接拒绝（deny 规则仍优先）——最小权限执行环境。");
  allowed.repeatable = true;
  allowed.split_commas = true;
  g.push_back(allowed);
  ArgSpec setting = option("setting", "setting", "KEY=VALUE",
                           "会话级快速配置（可重复，`KEY=VALUE`）：permission_mode / "
                           "disallowed_tools / append_system_prompt / statusline / model， "
                           "优先级高于 config 与 settings.json（不落盘，仅本次会话）。");
  setting.repeatable = true;
  g.push_back(setting);
  ArgSpec model_config = option("model_config", "model-config", "FILE",
                                "模型参数配置（JSON 文件）：{\"temperature\": 0.7, \"top_p\": 0.9, "
                                "\"max_tokens\": 4096} ——覆盖默认采样参数（DeepSeek V4 支持）。");
  model_config.type = ValueType::Path;
  g.push_back(model_config);
  ArgSpec include = option("include", "include", "PATH",
                           "附加文件到上下文（可重复）：内容注入每次请求的系统提示末尾， "
                           "模型始终可见。");
  include.repeatable = true;
  include.type = ValueType::Path;
  g.push_back(include);
  g.push_back(option("session_id", "session-id", "ID",
                     "精确恢复指定会话 id： 跳过交互选择直接进入该会话；`kavrin sessions` 查看 "
                     "id。 chat 子命令下优先 --resume，其次 --session-id。"));
  ArgSpec mcp_config = option("mcp_config", "mcp-config", "FILE",
                              "外部 MCP 服务器配置文件： 兼容 `mcpServers` JSON，会话级加载合并 "
                              "（同 id 覆盖 config.toml 配置，不落盘）。");
  mcp_config.type = ValueType::Path;
  g.push_back(mcp_config);
  g.push_back(flag("dangerously_skip_permissions", "dangerously-skip-permissions",
                   "跳过全部权限确认： 等价 bypass 模式；默认不可用，须 "
                   "--allow-dangerously-skip-permissions 显式解锁（安全门，防 CI "
                   "脚本误传后无保护执行）。"));
  g.push_back(flag("allow_dangerously_skip_permissions", "allow-dangerously-skip-permissions",
                   "解锁 --dangerously-skip-permissions（默认禁用， 仅明确选择时放行）。"));
  // Marking each option global lets it follow a subcommand too. Moving out of g is fine because g
  // is not used afterwards.
  for (auto& a : g) {
    a.global = true;
    c.args.push_back(std::move(a));
  }
  c.about = "Tarnwhistle Agent CLI";
  // A non-empty version makes both completion scripts offer -V and --version at the root.
  c.version = kVersion;
  c.long_about =
      "An AI coding agent that turns your prompt workflows into executable actions.\n"
      "\n"
      "Examples:\n"
      "  kavrin chat              Start an interactive session\n"
      "  kavrin chat --continue   Continue your last session\n"
      "  kavrin run \"fix the bug\"  Run a one-shot task\n"
      "  kavrin sessions          List your saved sessions\n"
      "\n"
      "Docs: https://www.tarnwhistle.com/docs/kavrin";
  return c;
}

// The root name is also where completion scripts start their command tracking.
CommandSpec build_cli_command() {
  CommandSpec c;
  c.name = "kavrin";
  return declare_global_options(std::move(c));
}

}  // namespace kavrin::cli
