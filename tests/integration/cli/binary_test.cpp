// The kavrin binary from the outside: exit statuses, streams, start-up work and the config
// subcommand.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kavrin_run.h"
#include "platform/process.h"

namespace kavrin::test {
namespace {

TEST(KavrinBinary, VersionPrintsOnlyTheVersionLine) {
  KavrinHome home;
  // Both spellings print exactly one line on standard output and nothing on standard error.
  for (const char* flag : {"-V", "--version"}) {
    auto r = home.run({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "kavrin 0.5.5\n");
    EXPECT_EQ(r.err, "");
  }
}

// The light commands parse and print: no thread, no config or settings file, no module,
// no child process, no connection.
TEST(KavrinBinary, LightCommandsDoNoStartUpWork) {
  KavrinHome home;
  // The config file and the workspace settings both exist, so a read of either would show up in
  // the trace.
  std::filesystem::create_directories(home.config_dir());
  home.root().write("config/config.toml", "max_iterations = 3\n");
  home.root().write("work/.kavrin/settings.json", "{}");
  struct Case {
    std::vector<std::string> args;
    // Expected exit status: 0, or 2 for a usage error.
    int status;
    bool reads_settings;  // the start-up steps of a subcommand read the two settings files
  };
  // Only the completions cases go through the start-up steps that read the settings; help, version
  // and usage errors finish before them.
  const Case cases[] = {
      {{"-V"}, 0, false},
      {{"--help"}, 0, false},
      {{"-h"}, 0, false},
      {{"help", "run"}, 0, false},
      {{"--nope"}, 2, false},
      {{"--max-turns", "x"}, 2, false},
      {{"completions"}, 0, true},
      {{"completions", "bash"}, 0, true},
      {{"completions", "zsh"}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::string trace;
    auto r = home.run_traced(c.args, trace);
    EXPECT_EQ(r.status, c.status) << r.err;
    // An empty trace would let every absence check below pass; asserting it is not empty keeps
    // them meaningful.
    ASSERT_FALSE(trace.empty());
    // The trace is searched as text: process-creation and connect calls, the two settings file
    // names and the "libkavrin-" module prefix.
    EXPECT_FALSE(has(trace, "clone(") || has(trace, "clone3(") || has(trace, "fork(")) << trace;
    EXPECT_EQ(has(trace, "config.toml"), c.reads_settings) << trace;
    EXPECT_EQ(has(trace, "settings.json"), c.reads_settings) << trace;
    EXPECT_FALSE(has(trace, "libkavrin-")) << trace;
    EXPECT_FALSE(has(trace, "connect(")) << trace;
  }
}

TEST(KavrinBinary, HelpTexts) {
  KavrinHome home;
  auto h = home.run({"-h"});
  EXPECT_EQ(h.status, 0);
  EXPECT_TRUE(has(h.out, "Tarnwhistle Agent CLI"));
  EXPECT_EQ(h.err, "");
  // Both "help" and "sessions help" print the usage text with status 0.
  for (auto args : std::vector<std::vector<std::string>>{{"help"}, {"sessions", "help"}}) {
    auto r = home.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "Usage: kavrin"));
  }
}

TEST(KavrinBinary, UsageErrorsGoToStandardErrorWithStatusTwo) {
  KavrinHome home;
  // Each of these argument lists is a usage error: status 2, nothing on standard output and
  // "error: " on standard error.
  const std::vector<std::vector<std::string>> cases = {
      {"--output-format", "yaml"}, {"--budget", "abc"},          {"--max-turns", "-1"},
      {"--max-turns", "0x10"},     {"--verbose", "--verbose"},   {"run", "--yes", "fix"},
      {"completions", "Bash"},     {"sessions", "rename", "ID"}, {"--nope"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    auto r = home.run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "error: ")) << r.err;
  }
  // The message for a bad output format names the accepted formats.
  EXPECT_TRUE(has(home.run({"--output-format", "yaml"}).err, "text, json, stream-json"));
  // The quoted argument cannot drive the terminal.
  auto quoted =
      home.run({"x\x1b]0;title\x07\xc2\x9b"
                "2J"});
  EXPECT_EQ(quoted.status, 2);
  // The expected text is the argument with its control bytes removed and its printable characters
  // kept.
  EXPECT_TRUE(has(quoted.err, "'x]0;title2J'")) << quoted.err;
}

TEST(KavrinBinary, OutputThatCannotBeWrittenIsAFailure) {
  KavrinHome home;
  // Two commands that write to standard output.
  for (const char* args : {"completions bash", "config list"}) {
    SCOPED_TRACE(args);
    platform::ProcessSpec spec;
    // The shell receives the binary path as "$0" and sends standard output to /dev/full, where
    // every write fails.
    spec.argv = {"/bin/sh", "-c", std::string("\"$0\" ") + args + " > /dev/full",
                 kavrin_binary().string()};
    spec.cwd = home.work_dir();
    spec.env = home.env();
    auto r = platform::run_capture(spec, std::chrono::seconds(10));
    ASSERT_TRUE(r.ok()) << r.error().message();
    // A failed write ends with status 1 and a single error line on standard error.
    EXPECT_EQ(r->outcome.status.code_or_signal(), 1);
    EXPECT_EQ(r->err, "Error: failed to write to standard output\n");
  }
}

TEST(KavrinBinary, DangerousSwitchAloneStopsEveryCommand) {
  KavrinHome home;
  // Without its unlock switch the dangerous switch stops the run with status 1 and the same
  // message, before a subcommand or after "sessions".
  for (auto args : std::vector<std::vector<std::string>>{
           {"--dangerously-skip-permissions"},
           {"sessions", "--dangerously-skip-permissions"},
           {"--dangerously-skip-permissions", "completions", "bash"}}) {
    auto r = home.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Error: --dangerously-skip-permissions 默认禁用：须 "
              "--allow-dangerously-skip-permissions 显式解锁（防误用）\n");
  }
}

TEST(KavrinBinary, StartUpStepsStopEvenCompletions) {
  KavrinHome home;
  // A file with an array where the servers belong, for the --mcp-config case below that expects an
  // error.
  home.root().write("work/bad-mcp.json", "{\"mcpServers\": []}");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Each option or start-up error stops even completions with status 1 and no standard output; the
  // messages are compared by prefix because some go on with a reason.
  const Case cases[] = {
      {{"--setting", "foo=1", "completions", "bash"},
       "Error: 不支持的 --setting 键 `foo`（支持 permission_mode / disallowed_tools / "
       "append_system_prompt / statusline / model）\n"},
      {{"--setting", "nonsense", "completions"},
       "Error: --setting 需要 KEY=VALUE 格式，得到 `nonsense`\n"},
      {{"--permission-mode", "nope", "completions"},
       "Error: 无效权限模式 `nope`（可选：default / accept_edits / plan / bypass）\n"},
      {{"--setting", "permission_mode=", "completions"},
       "Error: 无效权限模式 ``（可选：default / accept_edits / plan / bypass）\n"},
      {{"--mcp-config", "missing.json", "completions"}, "Error: 读取 MCP 配置失败 missing.json: "},
      {{"--mcp-config", "bad-mcp.json", "completions"}, "Error: "},
      {{"--model-config", "missing.json", "completions"}, "Error: 读取模型配置失败 missing.json: "},
      {{"--include", "notes.md", "completions"}, "Error: 读取 --include 文件失败 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    auto r = home.run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // rfind at position 0 returns 0 only when err starts with the expected text.
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
  }
  // Both dangerous switches together replace the mode; the unlock switch alone changes nothing.
  EXPECT_EQ(home.run({"--permission-mode", "plan", "--dangerously-skip-permissions",
                      "--allow-dangerously-skip-permissions", "completions"})
                .status,
            0);
  EXPECT_EQ(home.run({"--allow-dangerously-skip-permissions", "completions"}).status, 0);
  // The workspace settings are read for every subcommand: a mode they name must be valid.
  home.root().write("work/.kavrin/settings.json", "{\"permission_mode\": \"nope\"}");
  // The file is written only after the cases above, which ran without a workspace settings file;
  // now even completions fails on its mode.
  auto from_settings = home.run({"completions", "bash"});
  EXPECT_EQ(from_settings.status, 1);
  EXPECT_EQ(from_settings.out, "");
  EXPECT_EQ(from_settings.err,
            "Error: 无效权限模式 `nope`（可选：default / accept_edits / plan / bypass）\n");
}

TEST(KavrinBinary, DeletedWorkDirStillStarts) {
  KavrinHome home;
  std::filesystem::create_directories(home.work_dir() / "gone");
  platform::ProcessSpec spec;
  // The shell enters "gone", removes it and then runs the binary from the deleted directory.
  spec.argv = {"bash", "-c", "cd gone && rmdir ../gone && exec \"$0\" config path",
               kavrin_binary().string()};
  spec.cwd = home.work_dir();
  spec.env = home.env();
  auto r = platform::run_capture(spec, std::chrono::seconds(30));
  ASSERT_TRUE(r.ok());
  // The binary still starts there and reports the config path as not yet created.
  EXPECT_EQ(r->outcome.status.code, 0) << r->err;
  EXPECT_EQ(r->out, "Config: " + home.config_file().string() + " (not created yet)\n");
}

TEST(KavrinBinary, ForkConflictComesBeforeTheConfiguration) {
  KavrinHome home;
  // The config file is not valid TOML, yet the conflict between --fork and --resume or --continue
  // is reported first.
  home.root().write("config/config.toml", "this is = = not toml\n");
  for (auto args : std::vector<std::vector<std::string>>{
           {"chat", "--fork", "--continue"}, {"chat", "--fork", "abc", "--resume", "def"}}) {
    auto r = home.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: --fork 不能与 --resume / --continue 同时使用\n");
  }
  // Without the conflict the broken file stops the chat.
  auto chat = home.run({"chat"});
  // Without the conflict the run reaches the configuration and fails there.
  EXPECT_EQ(chat.status, 1);
  EXPECT_TRUE(has(chat.err, "Error: ")) << chat.err;
  EXPECT_FALSE(has(chat.err, "--fork")) << chat.err;
}

TEST(KavrinBinary, ConfigSubcommand) {
  KavrinHome home;
  auto path = home.run({"config", "path"});
  EXPECT_EQ(path.status, 0);
  EXPECT_EQ(path.out, "Config: " + home.config_file().string() + " (not created yet)\n");
  // The third argument gives standard input, so "config" alone, without a terminal, prints the
  // same as "config path".
  auto piped = home.run({"config"}, {}, std::string());
  EXPECT_EQ(piped.out, path.out);

  auto set = home.run({"config", "set", "max_iterations", "7"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "max_iterations = 7\n");
  EXPECT_EQ(home.run({"config", "get", "max_iterations"}).out, "max_iterations = 7\n");
  // After the set the file exists and "(not created yet)" is gone.
  EXPECT_EQ(home.run({"config"}, {}, std::string()).out,
            "Config: " + home.config_file().string() + "\n");

  struct stat st {};
  ASSERT_EQ(::stat(home.config_file().c_str(), &st), 0);
  // The saved file is readable and writable only by its owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(home.run({"config", "get", "llm_api_key"}).out, "llm_api_key = (not set)\n");
  // Every set of the key echoes a mask whatever the value, even an empty one; get then adds
  // "(set)".
  EXPECT_EQ(home.run({"config", "set", "llm_api_key", "x"}).out, "llm_api_key = ****\n");
  EXPECT_EQ(home.run({"config", "set", "llm_api_key", ""}).out, "llm_api_key = ****\n");
  EXPECT_EQ(home.run({"config", "set", "llm_api_key", "sk-secret"}).out, "llm_api_key = ****\n");
  EXPECT_EQ(home.run({"config", "get", "llm_api_key"}).out, "llm_api_key = **** (set)\n");
  EXPECT_EQ(home.run({"config", "set", "llm_model", "gpt-4o"}).out, "llm_model = gpt-4o\n");

  auto list = home.run({"config", "list"});
  EXPECT_EQ(list.status, 0);
  // Every key is listed in a fixed order, the API key masked and the values set above shown.
  EXPECT_EQ(list.out,
            "api_base = https://www.tarnwhistle.com\n"
            "api_token = \n"
            "llm_provider = deepseek\n"
            "llm_api_base = https://api.deepseek.com\n"
            "llm_api_key = **** (set)\n"
            "llm_model = gpt-4o\n"
            "max_iterations = 7\n"
            "local_vision_enabled = true\n"
            "local_vision_api_base = http://127.0.0.1:11434/v1\n"
            "local_vision_model = qwen3-vl:8b\n"
            "work_dir = \n"
            "sediment_visibility = explore\n"
            "statusline = \n"
            "permission_mode = \n"
            "disallowed_tools = \n");
  // The key's value appears on neither stream.
  EXPECT_FALSE(has(list.out + list.err, "sk-secret"));

  auto bad = home.run({"config", "set", "max_iterations", "x"});
  // An invalid number fails with status 1 and leaves standard output empty.
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(has(bad.err, "Error: max_iterations must be a number")) << bad.err;
  auto unknown = home.run({"config", "get", "nope"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_TRUE(has(unknown.err, "Error: Unknown config key: nope")) << unknown.err;
  // Control sequences in an error text never reach the terminal.
  auto escaped = home.run({"config", "get", "\x1b[2Jnope\x07"});
  EXPECT_EQ(escaped.status, 1);
  EXPECT_TRUE(has(escaped.err, "Error: Unknown config key: [2Jnope.")) << escaped.err;
  // The escape and bell bytes of the key never reach standard error.
  EXPECT_FALSE(has(escaped.err, "\x1b") || has(escaped.err, "\x07"));
}

TEST(KavrinBinary, TheEnvironmentSettingsAreNeverSaved) {
  const EnvList env{{"KAVRIN_LLM_API_KEY", "sk-from-env"},
                    {"KAVRIN_LLM_API_BASE", "http://base-from-env/v1"},
                    {"KAVRIN_LLM_MODEL", "model-from-env"}};
  const std::vector<std::vector<std::string>> saving_commands = {
      {"config", "set", "max_iterations", "9"},
      {"mcp", "add", "srv", "--url", "http://127.0.0.1:9/mcp"},
      {"logout"}};
  // Once with a config file holding its own base and model, once without any file.
  for (bool file_has_its_own : {false, true}) {
    KavrinHome home;
    if (file_has_its_own)
      home.root().write(
          "config/config.toml",
          "llm_api_base = \"http://base-of-file/v1\"\nllm_model = \"model-of-file\"\n");
    for (const auto& args : saving_commands)
      EXPECT_EQ(home.run(args, env).status, 0) << args[0] << home.run(args, env).err;
    // The environment value is what get reports.
    EXPECT_EQ(home.run({"config", "get", "llm_model"}, env).out, "llm_model = model-from-env\n");
    std::string file = read_file(home.config_file());
    // After the saving commands the file holds none of the environment values.
    for (const char* from_env : {"sk-from-env", "base-from-env", "model-from-env"})
      EXPECT_FALSE(has(file, from_env)) << from_env << " in\n" << file;
    if (file_has_its_own) {
      // Values the file had before survive the saves.
      EXPECT_TRUE(has(file, "http://base-of-file/v1") && has(file, "model-of-file")) << file;
    }
  }
  // A value the user gives is written, even one the environment also holds.
  KavrinHome home;
  // An explicit set is saved even when its value equals the environment's.
  EXPECT_EQ(home.run({"config", "set", "llm_model", "model-from-env"}, env).status, 0);
  EXPECT_TRUE(has(read_file(home.config_file()), "llm_model = \"model-from-env\""));
}

TEST(KavrinBinary, BrokenConfigStopsTheConfigCommandsBeforeAnyOutput) {
  KavrinHome home;
  // A string where a number belongs makes the config invalid.
  home.root().write("config/config.toml", "max_iterations = \"many\"\n");
  for (auto args : std::vector<std::vector<std::string>>{
           {"config", "path"}, {"config", "list"}, {"logout"}, {"login"}}) {
    auto r = home.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "Error: ")) << r.err;
  }
  // None of the commands rewrote the broken file.
  EXPECT_EQ(read_file(home.config_file()), "max_iterations = \"many\"\n");
}

TEST(KavrinBinary, LoginAndLogout) {
  KavrinHome home;
  auto env_login = home.run({"login"}, {{"KAVRIN_API_TOKEN", "tok-from-env"}});
  EXPECT_EQ(env_login.status, 0);
  // A token from the environment is used as is and no config file is written.
  EXPECT_EQ(env_login.out, "Using KAVRIN_API_TOKEN from environment.\n");
  EXPECT_FALSE(std::filesystem::exists(home.config_file()));
  // An empty variable is no token: the prompt is asked for (and fails without a terminal).
  auto empty_env = home.run({"login"}, {{"KAVRIN_API_TOKEN", ""}});
  EXPECT_EQ(empty_env.status, 1);
  EXPECT_FALSE(std::filesystem::exists(home.config_file()));

  // Without a terminal the hidden prompt cannot be shown.
  auto no_tty = home.run({"login"}, {}, std::string("token\n"));
  // Piped input does not stand in for the terminal, and no config file is written.
  EXPECT_EQ(no_tty.status, 1);
  EXPECT_TRUE(has(no_tty.err, "Error: ")) << no_tty.err;
  EXPECT_FALSE(std::filesystem::exists(home.config_file()));

  // The active platform profile keeps a copy of the token; logging out clears both.
  home.root().write("config/config.toml",
                    "api_token = \"tok-in-file\"\nactive_mcp_id = \"work\"\n\n"
                    "[[mcp_profiles]]\nid = \"work\"\nlabel = \"Work\"\n"
                    "api_base = \"https://www.tarnwhistle.com\"\napi_token = \"tok-in-file\"\n");
  // get shows the stored token only as a mask.
  EXPECT_EQ(home.run({"config", "get", "api_token"}).out, "api_token = **** (set)\n");
  auto out = home.run({"logout"});
  EXPECT_EQ(out.status, 0);
  // Logout succeeds with this exact message.
  EXPECT_EQ(out.out, "✅ Logged out. Local credentials cleared.\n");
  EXPECT_EQ(home.run({"config", "get", "api_token"}).out, "api_token = \n");
  // No copy of the token remains anywhere in the file.
  EXPECT_FALSE(has(read_file(home.config_file()), "tok-in-file")) << read_file(home.config_file());
}

}  // namespace
}  // namespace kavrin::test
