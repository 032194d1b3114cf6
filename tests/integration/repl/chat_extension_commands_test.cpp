// The chat's commands for what surrounds the conversation, through the binary at a terminal:
// the status line and /statusline, /mcp, /memory, /hooks, /agents, /skill and /output-style.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <thread>

#include "chat_fixture.h"
#include "platform/process.h"

namespace kavrin::test {
namespace {

using ::testing::ContainsRegex;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Whether a process whose command line holds `marker` is still alive.
bool process_left(const std::string& marker) {
  // pgrep exits 0 only when some process's full command line matches, so a failed launch, a
  // timeout or no match all count as nothing left. The "--" keeps a marker that begins with a dash
  // from being read as an option.
  platform::ProcessSpec spec;
  spec.argv = {"pgrep", "-f", "--", marker};
  auto r = platform::run_capture(spec, std::chrono::seconds(5));
  return r.ok() && r->outcome.status.success();
}

// The line after turn `n`'s footer: the bottom line.
std::string card_after_turn(const std::string& screen, int n) {
  // The footer text ends in " ·", so turn 1 does not match turn 10's footer. The sentinel strings
  // make a failed expectation print what was missing instead of throwing. For example, "╰─ 回合 1 ·
  // …\n╰─ hi ─╯\n" gives "╰─ hi ─╯".
  size_t footer = screen.find("╰─ 回合 " + std::to_string(n) + " ·");
  if (footer == std::string::npos) return "<no footer>";
  size_t start = screen.find('\n', footer);
  if (start == std::string::npos) return "<no card>";
  // When the card is the screen's last line there is no newline after it, and npos makes substr
  // take everything to the end.
  size_t end = screen.find('\n', start + 1);
  return screen.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// With no status text the bottom line is border characters only. Text is always framed by spaces,
// as in "─ hi ─╯", so a line with no space has no text.
bool plain_card(const std::string& card) {
  return card.starts_with("╰─") && card.ends_with("─╯") && card.find(' ') == std::string::npos;
}

// Adds a helper that runs one whole turn and waits for it, and a reader for the system message
// that was sent.
class ExtensionCommandsTest : public ChatTest {
 protected:
  // Runs turn `n` and returns the screen once the prompt after it is up.
  std::string turn(TmuxSession& tmux, int n) {
    // The reply is queued before the line is typed, so the fake server has it ready when the
    // turn's request comes in.
    reply_text("answer " + std::to_string(n));
    line(tmux, "turn " + std::to_string(n));
    const std::string footer = "╰─ 回合 " + std::to_string(n) + " ·";
    // The prompt from before the turn is already on screen. Only a prompt found after this turn's
    // footer shows that the turn has ended.
    return tmux.wait_until(
        [&](const std::string& screen) {
          size_t at = screen.find(footer);
          return at != std::string::npos && screen.find("│ ❯ work", at) != std::string::npos;
        },
        "the prompt after \"" + footer + "\"");
  }
  std::string system_text(size_t request) const {
    // Message 0 of the recorded request is the system message. at() throws if fewer requests were
    // recorded than asked for.
    return server_.requests().at(request).json()["messages"][0]["content"].get<std::string>();
  }
};

// Traced through the three blocks: a --setting value beats the workspace file, which beats the
// user config. Clearing the configured value leaves the --setting value in force, and the config
// value shows only once the workspace file is gone.
TEST_F(ExtensionCommandsTest, StatusLineCommandFollowsTheSettingsPrecedence) {
  home_.root().write("work/.kavrin/settings.json", R"({"statusline": "echo from-workspace"})");
  // Trusting the work dir through the environment applies its settings without the trust question.
  const std::string env = "KAVRIN_TRUST_WORKSPACE=1";
  {
    auto tmux = start("--setting 'statusline=echo from-setting'", true, env);
    tmux->wait_for("│ ❯ work");
    line(*tmux, "/statusline");
    EXPECT_THAT(tmux->wait_for("快捷："), HasSubstr("  [状态行] 当前：echo from-setting\n"));
    EXPECT_THAT(card_after_turn(turn(*tmux, 1), 1), HasSubstr("─ from-setting ─╯"));
    line(*tmux, "/statusline clear");
    tmux->wait_for("已清除");
    line(*tmux, "/statusline");
    // The session's value still applies after the configured one is cleared.
    EXPECT_EQ(wait_count(*tmux, "当前：echo from-setting", 2).find("当前：（未设置）"),
              std::string::npos);
    line(*tmux, "/exit");
    tmux->wait_for("[exit 0]");
  }
  {
    auto tmux = start("", true, env);
    tmux->wait_for("│ ❯ work");
    // The runs of spaces are collapsed: the confirmation and the saved TOML both read "echo from
    // config".
    line(*tmux, "/statusline set echo   from   config");
    EXPECT_THAT(tmux->wait_for("已设置"), HasSubstr("  [状态行] 已设置：echo from config\n"));
    EXPECT_THAT(read_file(home_.config_file()), HasSubstr("statusline = \"echo from config\""));
    line(*tmux, "/statusline");
    EXPECT_THAT(tmux->wait_for("当前："), HasSubstr("当前：echo from-workspace"));
    EXPECT_THAT(card_after_turn(turn(*tmux, 1), 1), HasSubstr("─ from-workspace ─╯"));
    line(*tmux, "/exit");
    tmux->wait_for("[exit 0]");
  }
  std::filesystem::remove(work() / ".kavrin/settings.json");
  auto tmux = start("", true, env);
  tmux->wait_for("│ ❯ work");
  EXPECT_THAT(card_after_turn(turn(*tmux, 1), 1), HasSubstr("─ from config ─╯"));
  // Arguments are case-sensitive: "TIME" is answered with the usage line, while "time" saves a
  // date command.
  line(*tmux, "/statusline TIME");
  EXPECT_THAT(tmux->wait_for("未知参数"),
              HasSubstr("  [状态行] 未知参数「TIME」：/statusline [clear | set <命令> | time | "
                        "dir | branch]"));
  line(*tmux, "/statusline time");
  tmux->wait_for("已设置：date");
  EXPECT_THAT(read_file(home_.config_file()), HasSubstr(R"(statusline = "date \"+%H:%M\"")"));
}

// Each row sets a command, runs one turn and checks that turn's bottom line. The rows cover JSON
// output, several lines, failure, slowness, a late-writing child, endless output and oversized
// output.
TEST_F(ExtensionCommandsTest, StatusLineOutputIsReducedBoundedAndNeverHangs) {
  home_.root().write("work/json.sh", "printf '{\"text\": \"  json-text  \"}\\n'\n");
  home_.root().write("work/lines.sh", "printf 'alpha\\n\\n  beta  \\n'\n");
  home_.root().write("work/fail.sh", "echo not-shown; exit 1\n");
  // 1500 two-byte characters: 3000 bytes.
  home_.root().write("work/big.sh", "for i in $(seq 1500); do printf 'é'; done\n");
  // Prints a colour sequence, a window-title sequence and a clear-screen sequence. The checks
  // below expect only the colour to survive.
  home_.root().write("work/color.sh",
                     "printf '\\033[31mred\\033[0m \\033]0;title\\007\\033[2Jtail'\n");
  // A wide terminal, so the card shows the whole 2048-byte text; colour on. The limit leaves a
  // loaded machine room for the shell's child below to start, sleep and write.
  auto tmux =
      start("", true,
            "KAVRIN_STATUSLINE_TIMEOUT_MS=3000 KAVRIN_LOG=kavrin::statusline=warn NO_COLOR=", 2200);
  tmux->wait_for("│ ❯ work");
  struct Row {
    std::string command;
    std::string card;  // what the bottom line shows; empty: no text
  };
  const std::vector<Row> rows = {
      {"bash json.sh", "─ json-text ─╯"},
      {"bash lines.sh", "─ alpha · beta ─╯"},
      {"bash fail.sh", ""},
      {"sleep 7.77; echo late", ""},
      // What a child of the shell writes after the shell ended still counts.
      {"sleep 31.5 & (sleep 0.1; echo later) & echo hi", "─ hi · later ─╯"},
      {"yes", ""},
      {"bash big.sh", "─ " +
                          [] {
                            std::string s;
                            for (int i = 0; i < 1024; ++i) s += "é";
                            return s;
                          }() +
                          " ─╯"},
  };
  // Each row runs its own turn, so n keeps every card lookup on the footer of the turn that was
  // just run.
  int n = 0;
  for (const auto& row : rows) {
    line(*tmux, "/statusline set " + row.command);
    // Waiting for the confirmation puts the new command in place before the turn that shows its
    // output.
    tmux->wait_for("已设置：" + row.command);
    ++n;
    std::string card = card_after_turn(turn(*tmux, n), n);
    if (row.card.empty())
      EXPECT_TRUE(plain_card(card)) << row.command << ": " << card;
    else
      EXPECT_THAT(card, HasSubstr(row.card)) << row.command;
  }
  // The slow command was killed at the limit, with its whole group; so was the shell's child.
  EXPECT_THAT(err(), HasSubstr("statusline timed out"));
  EXPECT_THAT(err(), HasSubstr("sleep 7.77; echo late"));
  // The unusual sleep lengths make the pgrep markers match only the processes this test started.
  EXPECT_FALSE(process_left("sleep 7.77"));
  EXPECT_FALSE(process_left("sleep 31.5"));

  line(*tmux, "/statusline set bash color.sh");
  tmux->wait_for("已设置：bash color.sh");
  turn(*tmux, ++n);
  // The capture with escape sequences kept, which the check for the red colour needs.
  std::string styled = tmux->screen(true);
  std::string card = card_after_turn(styled, n);
  EXPECT_THAT(card, HasSubstr("\x1b[31mred")) << card;
  EXPECT_THAT(card, HasSubstr("tail"));
  EXPECT_THAT(card, Not(HasSubstr("title")));
  EXPECT_THAT(tmux->screen(), HasSubstr("│ ❯ work"));  // the clear-screen sequence was dropped
}

// Entries added and changed with /mcp are written to the user config, and the status check ends at
// its limit even for a server that never answers.
TEST_F(ExtensionCommandsTest, McpEntriesPersistAndTheStatusCheckIsBounded) {
  auto script = source_dir() /
                "tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
  // The reference server comes from the npm test peers; without them the test cannot run.
  if (!std::filesystem::exists(script)) GTEST_SKIP() << "npm test peers not installed";
  // Room for node to start the reference server on a busy machine with a cold disk cache; the
  // silent server shows the check ends at the limit all the same.
  auto tmux = start("", true, "KAVRIN_MCP_STATUS_TIMEOUT_MS=12000");
  tmux->wait_for("│ ❯ work");
  line(*tmux, "/mcp");
  EXPECT_THAT(tmux->wait_for("MCP 服务器："),
              HasSubstr("  MCP 服务器：无（/mcp add <名称> <命令> 或 <名称> --url <端点> 添加）"));
  line(*tmux, "/mcp add every node " + script.string() + " stdio");
  EXPECT_THAT(tmux->wait_for("[已添加]"),
              HasSubstr("  [已添加] MCP 服务器 `every`（当前会话连接后生效）"));
  // Covers an http URL, a ws URL stored with the sse transport, a command that cannot start, and
  // one that never answers. Each add is awaited by the entry's name in backticks, which is the
  // text before the first space.
  for (std::string name : {"web --url https://127.0.0.1:1/mcp", "old --url ws://127.0.0.1:1/sse",
                           "bad /nonexistent/kavrin-no-server", "silent sleep 77.7"}) {
    line(*tmux, "/mcp add " + name);
    tmux->wait_for("`" + name.substr(0, name.find(' ')) + "`");
  }
  line(*tmux, "/mcp off every");
  EXPECT_THAT(tmux->wait_for("[已停用]"), HasSubstr("  [已停用] MCP 服务器 `every`"));
  line(*tmux, "/mcp list");
  std::string screen = tmux->wait_for("    silent");
  // List lines show the state, the transport, and the command's first word or the URL.
  EXPECT_THAT(screen, HasSubstr("    every  [关]  stdio  node\n"));
  EXPECT_THAT(screen, HasSubstr("    web  [开]  http  https://127.0.0.1:1/mcp\n"));
  EXPECT_THAT(screen, HasSubstr("    old  [开]  sse  ws://127.0.0.1:1/sse\n"));
  std::string toml = read_file(home_.config_file());
  EXPECT_THAT(toml, HasSubstr("enabled = false"));
  EXPECT_THAT(toml, HasSubstr("transport = \"sse\""));
  // The "77.7" argument is stored as a quoted string in the TOML.
  EXPECT_THAT(toml, HasSubstr("\"77.7\""));

  line(*tmux, "/mcp on every");
  tmux->wait_for("[已启用]");
  line(*tmux, "/mcp rm web");
  EXPECT_THAT(tmux->wait_for("[已移除] MCP 服务器 `web`"),
              HasSubstr("  [已移除] MCP 服务器 `web`"));
  line(*tmux, "/mcp remove old");
  EXPECT_THAT(tmux->wait_for("[已移除] MCP 服务器 `old`"),
              HasSubstr("  [已移除] MCP 服务器 `old`"));
  line(*tmux, "/mcp rm nosuch");
  // Waits for the answer, not the typed line (which holds the name too).
  EXPECT_THAT(tmux->wait_for("找不到 MCP 服务"), HasSubstr("  找不到 MCP 服务：nosuch"));
  // The subcommand is case-sensitive: "LIST" gets the usage line.
  line(*tmux, "/mcp LIST");
  tmux->wait_for("用法：/mcp [");
  // After the two removals and "on every", the TOML holds neither URL nor a disabled entry.
  toml = read_file(home_.config_file());
  EXPECT_THAT(toml, Not(HasSubstr("127.0.0.1:1/")));
  EXPECT_THAT(toml, Not(HasSubstr("enabled = false")));

  // Three servers remain: every, bad and silent. The check must finish well inside the silent
  // server's 77.7 s, which the 12 s limit makes possible.
  line(*tmux, "/mcp");
  auto started = std::chrono::steady_clock::now();
  screen = tmux->wait_for("✗ silent", 90);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_THAT(screen, HasSubstr("  MCP 服务器（3）："));
  EXPECT_THAT(screen, ContainsRegex("    ✓ every — node（[1-9][0-9]* 工具）"));
  EXPECT_THAT(screen,
              HasSubstr("    ✗ bad — /nonexistent/kavrin-no-server（连接失败：启动 MCP 进程失败"));
  EXPECT_THAT(screen, HasSubstr("    ✗ silent — sleep（连接失败：超时"));
  EXPECT_LT(took, std::chrono::seconds(60));  // far below the silent server's 77.7 s
  tmux->wait_for("│ ❯ work");
  // The silent server's process is killed once its check times out.
  EXPECT_FALSE(process_left("sleep 77.7"));
}

TEST_F(ExtensionCommandsTest, MemoryFilesOpenInTheEditorAtTheTerminal) {
  // The editor reads a line from the terminal: it would stop for good if it were not in the
  // terminal's foreground group.
  auto editor = home_.root().write(
      "bin/ed.sh",
      "#!/bin/sh\nprintf 'editor> '\nread answer\n[ \"$answer\" = fail ] && exit 3\n"
      "printf '%s %s\\n' \"$1\" \"$answer\" >> \"$2\"\n");
  // The script must be executable for the chat to start it as the editor.
  std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
  const std::string rules =
      "# Project rules\n\n   \nalways run the whole suite first\nkeep commits small and "
      "describe them\nfourth line\n";
  home_.root().write("work/CLAUDE.md", rules);
  // The preview joins the non-blank lines with " | ", skipping the line of spaces. The joined text
  // is 71 characters, so it is cut to 60 and ends with "…".
  const std::string preview =
      std::string("# Project rules | always run the whole suite first | keep commits small")
          .substr(0, 60) +
      "…";
  home_.root().write("work/.claude/agents/rev.md",
                     "---\nname: reviewer\ndescription: Reviews code\nmodel: m1\ntools: read_file, "
                     "grep\n---\nYou review.\n");
  // A definition without a tools line is listed with all tools.
  home_.root().write("work/.claude/agents/any.md",
                     "---\nname: helper\ndescription: Does anything\n---\nHelp.\n");
  home_.root().write("config/hooks.json", R"({"PreToolUse": [{"command": "echo g"}]})");
  // EDITOR carries an extra argument. The script's $1 is "-x" and $2 is the file, which is why the
  // local file ends with "-x typed-in-editor".
  auto tmux = start("", true, "KAVRIN_TRUST_WORKSPACE=1 EDITOR='" + editor.string() + " -x'");
  tmux->wait_for("│ ❯ work");
  line(*tmux, "/memory list");
  std::string screen = tmux->wait_for("  操作：");
  EXPECT_THAT(
      screen,
      HasSubstr("[memory] 记忆三层（优先级 local > project > global，冲突后加载者覆盖）："));
  EXPECT_THAT(screen, HasSubstr("  · 全局记忆（global）\n      " +
                                (home_.config_dir() / "CLAUDE.md").string() + "\n      未创建\n"));
  EXPECT_THAT(screen,
              HasSubstr("  · 项目记忆（project）\n      " + (work() / "CLAUDE.md").string() +
                        "\n      " + std::to_string(rules.size()) + " 字节 · " + preview + "\n"));
  // The scope is case-sensitive: "Local" is answered with the usage line.
  line(*tmux, "/memory open Local");
  EXPECT_THAT(tmux->wait_for("用法"),
              HasSubstr("  [memory] 用法：/memory open <local|project|global>"));

  // Create writes the template first and then opens the editor, whose appended line follows the
  // template in the file.
  line(*tmux, "/memory create local");
  tmux->wait_for("editor>");
  line(*tmux, "typed-in-editor");
  screen = tmux->wait_for("已编辑");
  auto local = work() / "CLAUDE.local.md";
  EXPECT_THAT(screen, HasSubstr("  [memory] 已创建：" + local.string()));
  EXPECT_THAT(screen, HasSubstr("  [memory] 已编辑：" + local.string()));
  EXPECT_EQ(read_file(local),
            "# CLAUDE.local.md\n\n本机私有记忆——不提交版本库的内容放这里（已在 .gitignore）。\n"
            "-x typed-in-editor\n");
  line(*tmux, "/memory create local");
  EXPECT_THAT(tmux->wait_for("已存在"),
              HasSubstr("  [memory] 已存在：" + local.string() + "（用 /memory open local 编辑）"));
  line(*tmux, "/memory open project");
  wait_count(*tmux, "editor>", 2);
  // Answering "fail" makes the script exit with 3, which the chat reports along with the editor's
  // path.
  line(*tmux, "fail");
  EXPECT_THAT(tmux->wait_for("打开编辑器失败"),
              HasSubstr("  [memory] 打开编辑器失败：编辑器 " + editor.string() + " 退出码 3"));

  // Answering n at the question leaves the file in place; a second delete answered y removes it.
  line(*tmux, "/memory delete local");
  tmux->wait_for("[y/N]");
  tmux->text("n");
  tmux->wait_for("已取消");
  EXPECT_TRUE(std::filesystem::exists(local));
  line(*tmux, "/memory delete local");
  wait_count(*tmux, "[y/N]", 2);
  tmux->text("y");
  tmux->wait_for("已删除");
  EXPECT_FALSE(std::filesystem::exists(local));

  // Written during the session, the workspace hooks file is still shown by the next /hooks.
  home_.root().write("work/.kavrin/hooks.json", R"({"Stop": [{"command": "true"}]})");
  line(*tmux, "/hooks");
  screen = tmux->wait_for("[工作区] true");
  EXPECT_THAT(screen,
              HasSubstr("  全局 hooks：" + (home_.config_dir() / "hooks.json").string() +
                        "\n  工作区 hooks：" + (work() / ".kavrin/hooks.json").string() +
                        "\n  PreToolUse：\n    [全局] echo g\n  Stop：\n    [工作区] true\n"));
  line(*tmux, "/agents");
  screen = tmux->wait_for("工具：全部");
  EXPECT_THAT(screen, HasSubstr("  helper——Does anything\n      工具：全部\n"));
  EXPECT_THAT(screen,
              HasSubstr("  reviewer——Reviews code · 模型：m1\n      工具：read_file, grep\n"));
}

// A memory file that is there but skipped (over the cap, not a regular file, a link out of the
// work dir) is listed as there, with the reason it is not loaded: `/memory create` calls it
// existing too.
TEST_F(ExtensionCommandsTest, MemorySaysWhyAFileThatIsThereIsNotLoaded) {
  // 70 × 1024 = 71680 bytes, over the 65536-byte cap in the expected status.
  home_.root().write("work/CLAUDE.md", std::string(70 * 1024, 'x'));
  // A FIFO is there under the name but is not a regular file.
  ASSERT_EQ(::mkfifo((work() / "CLAUDE.local.md").c_str(), 0600), 0);
  home_.root().write("outside.md", "# rules from elsewhere\n");
  auto tmux = start("", true, "KAVRIN_TRUST_WORKSPACE=1");
  tmux->wait_for("│ ❯ work");
  struct Row {
    const char* label;
    std::filesystem::path path;
    std::string status;
  };
  const Row rows[] = {
      {"项目记忆（project）", work() / "CLAUDE.md",
       "存在但未加载：71680 字节，超过上限 65536 字节"},
      {"本地记忆（local）", work() / "CLAUDE.local.md", "存在但未加载：不是普通文件"},
  };
  line(*tmux, "/memory");
  std::string screen = tmux->wait_for("  操作：");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_THAT(screen, HasSubstr(std::string("  · ") + row.label + "\n      " + row.path.string() +
                                  "\n      " + row.status + "\n"));
  }
  std::filesystem::remove(work() / "CLAUDE.md");
  // The link points at a file outside the work dir, so the project memory is there but not loaded.
  std::filesystem::create_symlink(home_.root() / "outside.md", work() / "CLAUDE.md");
  line(*tmux, "/memory");
  screen = wait_count(*tmux, "  操作：", 2);
  EXPECT_THAT(screen,
              HasSubstr("  · 项目记忆（project）\n      " + (work() / "CLAUDE.md").string() +
                        "\n      存在但未加载：链接指向工作区之外\n"));
  // Create counts the skipped file as existing and does not overwrite it.
  line(*tmux, "/memory create project");
  EXPECT_THAT(tmux->wait_for("已存在"),
              HasSubstr("  [memory] 已存在：" + (work() / "CLAUDE.md").string()));
}

TEST_F(ExtensionCommandsTest, SkillsAndOutputStyleRewriteTheSystemMessage) {
  home_.root().write("work/.agents/skills/tidy/SKILL.md", "Always keep things tidy.\n");
  // A skill folder without SKILL.md is not counted: the list shows one skill.
  home_.root().write("work/.agents/skills/nofile/notes.txt", "x");
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  line(*tmux, "/skill");
  std::string screen = tmux->wait_for("可用 Skill");
  EXPECT_THAT(screen,
              HasSubstr("  已加载 Skill：（无，/skill <名称> 加载）\n  可用 Skill（1）：tidy\n"));
  // A dotted name is refused as illegal, a two-word argument gets the usage line, and an unknown
  // name is reported with the path that was looked for.
  line(*tmux, "/skill a.b");
  line(*tmux, "/skill a b");
  line(*tmux, "/skill ghost");
  line(*tmux, "/skill tidy");
  screen = tmux->wait_for("已加载「tidy」");
  EXPECT_THAT(screen, HasSubstr("  [skill] 非法名称（仅字母/数字/_/-）"));
  EXPECT_THAT(screen, HasSubstr("  用法：/skill <名称> 加载 · /skill off 清除 · /skill 列表"));
  EXPECT_THAT(screen, HasSubstr("  [skill] 未找到 Skill「ghost」（.agents/skills/ghost/SKILL.md"));
  // The second style replaces the first: the system text ends with the verbose block, and its
  // marker occurs once.
  line(*tmux, "/output-style compact");
  line(*tmux, "/output-style verbose");
  tmux->wait_for("[风格] → verbose");
  turn(*tmux, 1);
  std::string system = system_text(0);
  EXPECT_THAT(system, HasSubstr("Always keep things tidy."));
  EXPECT_THAT(system,
              EndsWith("\n[Kavrin output style: verbose--]\n"
                       "回复详尽：完整解释推理过程、每步改动与理由，示例代码贴完整内容。\n"));
  EXPECT_EQ(system.find("[Kavrin output style:"), system.rfind("[Kavrin output style:"));

  // Clearing the skill and going back to the default style take both additions out of the next
  // request's system text. "Verbose" is rejected because style names are case-sensitive.
  line(*tmux, "/skill off");
  line(*tmux, "/output-style default");
  line(*tmux, "/output-style Verbose");
  screen = tmux->wait_for("未知风格");
  EXPECT_THAT(screen, HasSubstr("  [skill] 已清除（系统提示恢复默认）"));
  EXPECT_THAT(screen, HasSubstr("  [风格] → default（恢复默认详细度）"));
  EXPECT_THAT(
      screen,
      HasSubstr("  [风格] 未知风格「Verbose」· 可用：default / compact / concise / verbose"));
  turn(*tmux, 2);
  system = system_text(1);
  EXPECT_THAT(system, Not(HasSubstr("Always keep things tidy.")));
  EXPECT_THAT(system, Not(HasSubstr("[Kavrin output style:")));

  // A new conversation starts without the skill, and says so.
  line(*tmux, "/skill tidy");
  wait_count(*tmux, "已加载「tidy」", 2);
  // /clear starts a new conversation, and /skill then shows that no skill is loaded after the
  // new-session marker.
  line(*tmux, "/clear");
  line(*tmux, "/skill");
  tmux->wait_until(
      [](const std::string& s) {
        size_t fresh = s.find("[新会话]");
        return fresh != std::string::npos &&
               s.find("已加载 Skill：（无", fresh) != std::string::npos;
      },
      "\"已加载 Skill：（无\" after \"[新会话]\"");

  // A failed save is said, not passed over.
  std::filesystem::remove_all(work() / ".kavrin/sessions");
  // A regular file where the sessions folder should be makes the save fail. The style change is
  // still shown, followed by the save failure.
  home_.root().write("work/.kavrin/sessions", "not a directory");
  line(*tmux, "/output-style concise");
  EXPECT_THAT(tmux->wait_for("[保存失败]"),
              ContainsRegex("  \\[风格\\] → concise\n  \\[保存失败\\] .+"));
}

// Each of these commands answers in the chat, none with "not built".
TEST_F(ExtensionCommandsTest, EveryExtensionCommandAnswers) {
  // Each row pairs a command line with a line of its expected answer, checked in order in one
  // chat.
  struct Row {
    std::string line;
    std::string answer;
  };
  const std::vector<Row> rows = {
      {"/statusline", "  [状态行] 当前：（未设置）"},
      {"/mcp", "  MCP 服务器：无"},
      {"/mcp list", "  暂无 MCP 服务器配置"},
      {"/mcp add x", "  用法：/mcp add <名称> <命令>  或  /mcp add <名称> --url <端点>"},
      {"/mcp on", "  用法：/mcp on <名称>"},
      {"/memory", "  操作：/memory open|create|delete <local|project|global>"},
      {"/memory delete global", "  [memory] 文件不存在："},
      {"/hooks", "  工作区 hooks：（未配置）"},
      {"/agents", "[子代理] 无定义——在 .claude/agents/*.md 或 config_dir/agents/*.md 添加"},
      {"/skill", "  可用 Skill：无（.agents/skills/ 下放 SKILL.md，或让模型 save_skill 沉淀）"},
      {"/skill off", "  [skill] 已清除（系统提示恢复默认）"},
      {"/output-style",
       "  例：/output-style concise（指令注入系统提示，仅本会话生效，/reset 后恢复 default）"},
  };
  auto tmux = start();
  tmux->wait_for("│ ❯ work");
  for (const auto& row : rows) {
    line(*tmux, row.line);
    std::string screen = tmux->wait_for(row.answer);
    EXPECT_THAT(screen, HasSubstr(row.answer)) << row.line;
    EXPECT_THAT(screen, Not(HasSubstr("尚未实现"))) << row.line;
  }
}

}  // namespace
}  // namespace kavrin::test
