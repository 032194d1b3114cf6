// What the user must know of a chat's start and turns (a rules file skipped, an MCP server that
// failed, an invalid hooks file, a hook that failed, a session file not written) reaches the
// chat's screen in its own lines while the log goes to its file (no KAVRIN_LOG): the start-up's
// before the greeting, a turn's after its footer, and none inside the turn's answer.
#include <gmock/gmock.h>

#include <fstream>
#include <functional>

#include "chat_fixture.h"
#include "support/saved_session.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Where a warning must first show.
enum class WarnedAt { BeforeGreeting, BeforeFirstPrompt, AfterTurn };

class ChatWarningsTest : public ChatTest {
 public:
  ChatWarningsTest() { log_env_.clear(); }
  using ChatTest::home_;
  using ChatTest::work;

  fs::path real_work() const { return fs::canonical(work()); }

  // `name` in the work dir as a link to a file outside it.
  void link_out(const std::string& name) {
    const fs::path outside = home_.root().path() / "outside" / name;
    fs::create_directories(outside.parent_path());
    std::ofstream(outside) << "secret rules\n";
    fs::create_directories((work() / name).parent_path());
    fs::create_symlink(outside, work() / name);
  }
};

struct WarningRow {
  const char* name;
  std::function<void(ChatWarningsTest&)> arrange;
  // The warning's text as the chat shows it after "[警告] ".
  std::function<std::string(const ChatWarningsTest&)> text;
  WarnedAt when;
  // Said once in the whole chat; otherwise once at the start and once in each batch that read
  // the file again.
  bool once = true;
  const char* args = "";
  friend void PrintTo(const WarningRow& row, std::ostream* out) { *out << row.name; }
};

const WarningRow kWarningRows[] = {
    {"RulesFileLinkingOut", [](ChatWarningsTest& t) { t.link_out("AGENTS.md"); },
     [](const ChatWarningsTest& t) {
       return (t.real_work() / "AGENTS.md").string() + " leads outside the workspace; not read";
     },
     WarnedAt::BeforeGreeting},
    {"BrokenMcpServer",
     [](ChatWarningsTest& t) {
       auto added = t.home_.run({"mcp", "add", "broken", "--command", "/nonexistent/mcp-server"});
       ASSERT_EQ(added.status, 0) << added.err;
     },
     [](const ChatWarningsTest&) {
       return std::string("MCP server skipped (list_tools failed) server=broken");
     },
     WarnedAt::BeforeGreeting},
    {"InvalidHooksFile",
     [](ChatWarningsTest& t) { t.home_.root().write("config/hooks.json", "{"); },
     [](const ChatWarningsTest& t) {
       return "invalid hooks file, ignored path=" + (t.home_.config_dir() / "hooks.json").string();
     },
     WarnedAt::BeforeFirstPrompt, false},
    {"InvalidWorkspaceHooksFile",
     [](ChatWarningsTest& t) { t.home_.root().write("work/.kavrin/hooks.json", "{"); },
     [](const ChatWarningsTest& t) {
       return "invalid hooks file, ignored path=" + (t.real_work() / ".kavrin/hooks.json").string();
     },
     WarnedAt::BeforeFirstPrompt, false},
    {"InvalidWorkspaceSettings",
     [](ChatWarningsTest& t) { t.home_.root().write("work/.kavrin/settings.json", "{"); },
     [](const ChatWarningsTest& t) {
       return "bad .kavrin/settings.json; using defaults path=" +
              (t.real_work() / ".kavrin/settings.json").string();
     },
     WarnedAt::BeforeGreeting},
    {"NestedRulesFileReadDuringTheTurn", [](ChatWarningsTest& t) { t.link_out("sub/AGENTS.md"); },
     [](const ChatWarningsTest& t) {
       return (t.real_work() / "sub/AGENTS.md").string() + " leads outside the workspace; not read";
     },
     WarnedAt::AfterTurn},
    {"HookFailingDuringTheTurn",
     [](ChatWarningsTest& t) {
       t.home_.root().write("config/hooks.json", R"({"PostToolUse": [{"command": "exit 3"}]})");
     },
     [](const ChatWarningsTest&) { return std::string("hook exited non-zero hook=exit 3 exit=3"); },
     WarnedAt::AfterTurn},
    {"LayersFileNotWritten",
     [](ChatWarningsTest& t) {
       const fs::path dir = make_session_dir(t.work(), "s1");
       std::ofstream(dir / "messages.jsonl")
           << R"({"ts":"2026-01-01T00:00:00Z","role":"system","content":"sys"})"
              "\n"
              R"({"ts":"2026-01-01T00:00:00Z","role":"user","content":"old question"})"
              "\n"
              R"({"ts":"2026-01-01T00:00:00Z","role":"assistant","content":"old answer"})"
              "\n";
       write_session_manifest(dir, t.work(), "s1", 3);
       // A folder where the file goes: every write of it fails.
       fs::create_directory(dir / "layers.json");
     },
     [](const ChatWarningsTest&) {
       return std::string("layers.json write failed; messages still authoritative");
     },
     WarnedAt::AfterTurn, true, "chat --resume s1"},
};

class ChatWarningsTable : public ChatWarningsTest,
                          public ::testing::WithParamInterface<WarningRow> {};

// Each row's warning shows in the chat's own line where it belongs, never inside the turn
// (between "❯ 你" and the footer), and never on standard error.
TEST_P(ChatWarningsTable, SaidInTheChatsOwnLinesBetweenTurns) {
  const WarningRow& row = GetParam();
  home_.root().write("work/sub/note.txt", "note\n");
  row.arrange(*this);
  if (HasFatalFailure()) return;
  const std::string warning = "[警告] " + row.text(*this);

  auto tmux = start(row.args);
  tmux->wait_for("│ ❯ work");
  reply_call("c1", "read_file", {{"path", "sub/note.txt"}});
  reply_text("all done");
  line(*tmux, "go");
  tmux->wait_for("╰─ 回合 1");
  line(*tmux, "/exit");
  tmux->wait_for("[exit 0]");

  const std::string shown = tmux->transcript();
  const size_t greeting = shown.find("Tarnwhistle Agent CLI");
  const size_t first_prompt = shown.find("│ ❯ work");
  const size_t turn = shown.find("❯ 你");
  const size_t footer = shown.find("╰─ 回合 1");
  ASSERT_TRUE(greeting < first_prompt && first_prompt < turn && turn < footer) << shown;
  const size_t at = shown.find(warning);
  ASSERT_NE(at, std::string::npos) << warning << "\n" << shown;
  switch (row.when) {
    case WarnedAt::BeforeGreeting:
      EXPECT_LT(at, greeting) << shown;
      break;
    case WarnedAt::BeforeFirstPrompt:
      EXPECT_TRUE(greeting < at && at < first_prompt) << shown;
      break;
    case WarnedAt::AfterTurn:
      EXPECT_GT(at, footer) << shown;
      break;
  }
  if (row.once) EXPECT_EQ(count_of(shown, warning), 1u) << shown;
  // The start says each warning once, however often the start-up read the file.
  if (row.when != WarnedAt::AfterTurn) {
    EXPECT_EQ(count_of(shown.substr(0, first_prompt), warning), 1u) << shown;
  }
  std::string answer = shown.substr(turn, footer - turn);
  EXPECT_THAT(answer, HasSubstr("all done"));
  EXPECT_THAT(answer, Not(HasSubstr("[警告]"))) << answer;
  EXPECT_THAT(answer, Not(HasSubstr("WARN"))) << answer;
  EXPECT_THAT(err(), Not(HasSubstr(row.text(*this)))) << err();
  // The log file keeps the record too.
  EXPECT_THAT(read_file(home_.config_dir() / "kavrin.log"), HasSubstr(row.text(*this)));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChatWarningsTable, ::testing::ValuesIn(kWarningRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrin::test
