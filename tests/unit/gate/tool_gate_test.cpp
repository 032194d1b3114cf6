#include "gate/tool_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "gate/permission_settings.h"
#include "support/test_util.h"

using namespace kavrin;
using namespace std::chrono_literals;
using base::Json;
using gate::PermissionMode;
using gate::PermissionSettings;

namespace {

class ToolGate : public ::testing::Test {
 protected:
  ToolGate() {
    auto [sink, rx] = events::make_agent_event_channel();
    ctx.events = sink;
    events_rx = std::move(rx);
    ctx.pending = gate::make_pending_confirmations();
    ctx.allow_rules = gate::make_shared_allow_rules();
    ctx.limits.confirmation = 5s;
  }

  std::string work_dir() const { return work.path().string(); }

  std::string call(std::string_view name, std::string_view args, std::string_view id = "c1") {
    return base::dump_json(
        gate::execute_tool_with_confirmation(ctx, registry, {id, name, args}, work_dir()));
  }

  void mode(PermissionMode m, std::vector<std::string> disallowed = {}) {
    gate::set_permission_settings(PermissionSettings{std::move(disallowed), {}, m});
  }

  // Global hooks file; each hook also records that it ran.
  void hooks(const std::string& json) { cfg.write("hooks.json", json); }
  std::string hook_file(const std::string& name) const { return (work.path() / name).string(); }
  bool ran(const std::string& name) const { return std::filesystem::exists(work.path() / name); }

  // A front end on its own thread: answers the next question with `answer`.
  std::thread answer_next(bool answer, events::ConfirmRequestEvent* seen) {
    return std::thread([this, answer, seen] {
      events::AgentEvent ev;
      while (events_rx.recv_for(ev, 10s) == base::RecvStatus::Ok) {
        if (auto* c = ev.get_if<events::ConfirmRequestEvent>()) {
          if (seen) *seen = *c;
          gate::answer_confirmation(ctx.pending, c->id, answer);
          return;
        }
      }
    });
  }

  test::TempDir cfg, work;
  test::EnvGuard env{"KAVRIN_CONFIG_DIR", cfg.path().string()};
  gate::ScopedPermissionSettings restore{PermissionSettings{}};
  tools::ToolRegistry registry = tools::build_default_tool_registry(work.path());
  gate::GateContext ctx;
  base::Receiver<events::AgentEvent> events_rx;
};

TEST_F(ToolGate, UnknownToolAndBadArgumentsRunNothing) {
  mode(PermissionMode::Bypass);
  hooks(R"({"PreToolUse": [{"command": "touch )" + hook_file("pre") + R"("}]})");
  EXPECT_EQ(call("nope", "{}"), R"({"error":"Unknown tool: nope"})");
  for (std::string_view bad : {"", "{", "{\"command\": }"}) {
    EXPECT_EQ(
        call("run_command", bad),
        Json({{"error", "Invalid arguments: " + base::parse_json(bad).error().message()}}).dump());
  }
  EXPECT_FALSE(ran("pre"));
  EXPECT_FALSE(events_rx.try_recv());
  // Arguments that are no object pass the gate; the tool names what is missing.
  EXPECT_EQ(call("run_command", "[1,2]"), R"({"error":"Missing 'command' argument"})");
  EXPECT_TRUE(ran("pre"));
}

TEST_F(ToolGate, DeniedCallStartsNoHook) {
  mode(PermissionMode::Default, {"run_command"});
  hooks(R"({"PreToolUse": [{"command": "touch )" + hook_file("pre") +
        R"("}], "PermissionRequest": [{"command": "touch )" + hook_file("perm") + R"("}]})");
  EXPECT_EQ(
      call("run_command", R"({"command":"echo hi"})"),
      R"({"cancelled":true,"message":"denied by permission rules: tool `run_command` is disallowed"})");
  EXPECT_FALSE(ran("pre"));
  EXPECT_FALSE(ran("perm"));
  EXPECT_FALSE(events_rx.try_recv());
}

TEST_F(ToolGate, QuestionAnsweredThroughTheTable) {
  mode(PermissionMode::Default);
  // A PermissionRequest veto does not answer the question.
  hooks(R"({"PermissionRequest": [{"command": "cat > )" + hook_file("perm.json") +
        R"(; exit 2"}]})");
  events::ConfirmRequestEvent seen;
  auto front = answer_next(false, &seen);
  EXPECT_EQ(call("run_command", R"({"command":"echo hi"})", "call_7"),
            R"({"cancelled":true,"message":"User denied the operation."})");
  front.join();
  EXPECT_EQ(seen.id, "confirm-call_7");
  EXPECT_EQ(seen.tool, "run_command");
  EXPECT_EQ(seen.message, "Run command: echo hi\nAllow?");
  EXPECT_EQ(work.read("perm.json"), Json({{"message", "Run command: echo hi\nAllow?"},
                                          {"session_id", work_dir()},
                                          {"tool_name", "run_command"}})
                                        .dump());

  front = answer_next(true, nullptr);
  EXPECT_EQ(call("run_command", R"({"command":"echo hi"})"), R"({"output":"hi\n","success":true})");
  front.join();

  // Nobody answers: refused as unanswered when the limit passes, and the table is left empty.
  ctx.limits.confirmation = 200ms;
  EXPECT_EQ(call("run_command", R"({"command":"echo hi"})"),
            R"({"cancelled":true,"message":"The confirmation timed out unanswered; )"
            R"(the operation was not run."})");
  std::lock_guard lk(ctx.pending->mu);
  EXPECT_TRUE(ctx.pending->slots.empty());
}

TEST_F(ToolGate, AllowRuleSparesTheQuestion) {
  mode(PermissionMode::Default);
  {
    std::lock_guard lk(ctx.allow_rules->mu);
    ctx.allow_rules->value.rules.push_back({"run_command", "command", "echo"});
  }
  EXPECT_EQ(call("run_command", R"({"command":"echo hi"})"), R"({"output":"hi\n","success":true})");

  // Without a confirmation table nobody can answer: refused at once.
  ctx.pending = nullptr;
  EXPECT_EQ(call("write_file", R"({"path":"a.txt","content":"x"})"),
            R"({"cancelled":true,"message":"User denied the operation."})");
}

TEST_F(ToolGate, PreToolUseBlockAndPostToolUseSeesTheResult) {
  mode(PermissionMode::Bypass);
  hooks(R"({"PreToolUse": [{"command": "exit 2", "matcher": "write_file"}],
            "PostToolUse": [{"command": "cat > )" +
        hook_file("post.json") + R"(; echo '{\"decision\":\"block\"}'; exit 2"}]})");
  EXPECT_EQ(
      call("write_file", R"({"path":"a.txt","content":"x"})"),
      R"j({"cancelled":true,"message":"blocked by PreToolUse hook: blocked by hook (exit code 2) (hook: exit 2)"})j");
  EXPECT_FALSE(ran("post.json"));

  // A tool error is a result, and PostToolUse hooks see it; their verdict changes nothing.
  EXPECT_EQ(call("run_command", R"({"cmd":"x"})"), R"({"error":"Missing 'command' argument"})");
  EXPECT_EQ(work.read("post.json"),
            Json({{"session_id", work_dir()},
                  {"tool_input", {{"cmd", "x"}}},
                  {"tool_name", "run_command"},
                  {"tool_response", {{"error", "Missing 'command' argument"}}}})
                .dump());
  EXPECT_EQ(call("run_command", R"({"command":"exit 4"})"),
            R"j({"output":"Exit code 4\n(no output)","success":false})j");
}

TEST_F(ToolGate, ScopedMarkerOnlyForAnApprovedOutsideRead) {
  test::TempDir outside;
  auto secret = outside.write("secret.txt", "s");
  hooks(R"({"PreToolUse": [{"command": "cat > )" + hook_file("pre.json") +
        R"("}], "PostToolUse": [{"command": "cat > )" + hook_file("post.json") + R"("}]})");
  auto input_of = [&](const std::string& file) {
    return base::parse_json(work.read(file)).value()["tool_input"];
  };

  // Bypass waives the question; the marker is set for PreToolUse and gone for PostToolUse.
  mode(PermissionMode::Bypass);
  call("read_file", Json({{"path", secret.string()}}).dump());
  EXPECT_EQ(input_of("pre.json"), Json({{"path", secret.string()}, {"__kavrin_scoped", true}}));
  EXPECT_EQ(input_of("post.json"), Json({{"path", secret.string()}}));
  EXPECT_FALSE(events_rx.try_recv());

  // A marker sent by the model is removed before anything looks at the arguments.
  work.write("in.txt", "i");
  call("read_file", R"({"path":"in.txt","__kavrin_scoped":true})");
  EXPECT_EQ(input_of("pre.json"), Json({{"path", "in.txt"}}));

  // Plan mode lets read_file run unasked, but not a read outside the work dir.
  mode(PermissionMode::Plan);
  events::ConfirmRequestEvent seen;
  auto front = answer_next(false, &seen);
  std::filesystem::remove(work.path() / "pre.json");
  EXPECT_EQ(call("read_file", Json({{"path", secret.string()}}).dump()),
            R"({"cancelled":true,"message":"User denied the operation."})");
  front.join();
  EXPECT_EQ(seen.message,
            "Read outside workspace: " + std::filesystem::canonical(secret).string() + "\nAllow?");
  EXPECT_FALSE(ran("pre.json"));
}

TEST_F(ToolGate, EditsOfTheKavrinAndGitFoldersAreAlwaysAsked) {
  // Hooks, settings and git config name commands to run, so accept_edits, the whitelist and a
  // saved rule for the whole work dir do not spare the question.
  std::filesystem::create_directories(work.path() / ".kavrin");
  std::filesystem::create_directories(work.path() / "sub");
  std::filesystem::create_directory_symlink(work.path() / ".kavrin", work.path() / "cfg");
  ctx.allow_rules->value.rules.push_back({"write_file", "path", "."});
  const std::string hooks = (work.path() / ".kavrin" / "hooks.json").string();
  struct Case {
    PermissionSettings settings;
    std::string path;
    bool asked;
  } cases[] = {
      {{{}, {}, PermissionMode::AcceptEdits}, ".kavrin/hooks.json", true},
      {{{}, {}, PermissionMode::AcceptEdits}, " ./sub/../.kavrin//hooks.json", true},
      {{{}, {}, PermissionMode::AcceptEdits}, hooks, true},
      {{{}, {}, PermissionMode::AcceptEdits}, "cfg/hooks.json", true},
      {{{}, {"write_file"}, PermissionMode::Default}, ".kavrin/settings.json", true},
      {{{}, {}, PermissionMode::Default}, ".kavrin/hooks.json", true},
      {{{}, {}, PermissionMode::AcceptEdits}, ".git/config", true},
      {{{}, {}, PermissionMode::AcceptEdits}, ".kavrinx/hooks.json", false},
      {{{}, {}, PermissionMode::AcceptEdits}, ".github/x.yml", false},
      {{{}, {}, PermissionMode::Default}, "sub/a.txt", false},
      {{{}, {}, PermissionMode::Bypass}, ".kavrin/hooks.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    gate::set_permission_settings(c.settings);
    std::filesystem::remove(hooks);
    const std::string args = Json({{"path", c.path}, {"content", "{}"}}).dump();
    events::ConfirmRequestEvent seen;
    std::thread front;
    if (c.asked) front = answer_next(false, &seen);
    std::string got = call("write_file", args);
    if (front.joinable()) front.join();
    if (c.asked) {
      EXPECT_EQ(got, R"({"cancelled":true,"message":"User denied the operation."})");
      EXPECT_EQ(seen.message, "Write to file: " + c.path + "\nAllow?");
      EXPECT_FALSE(std::filesystem::exists(hooks));
    } else {
      EXPECT_EQ(base::parse_json(got).value()["success"], true) << got;
      EXPECT_FALSE(events_rx.try_recv());
    }
  }

  // Where nobody can be asked, the edit is refused.
  gate::set_permission_settings({{}, {}, PermissionMode::AcceptEdits});
  std::filesystem::remove(hooks);
  const std::string args = Json({{"path", ".kavrin/hooks.json"}, {"content", "{}"}}).dump();
  EXPECT_EQ(
      gate::execute_tool_subagent({}, registry, {"c3", "write_file", args}, work_dir()).dump(),
      R"({"cancelled":true,"message":"User denied the operation."})");
  EXPECT_FALSE(std::filesystem::exists(hooks));
}

TEST_F(ToolGate, CommandOutputStreamsAsEventsBeforeTheCallReturns) {
  mode(PermissionMode::Bypass);
  std::atomic<bool> returned{false};
  std::string result;
  std::thread loop([&] {
    result = call("run_command", R"({"command":"echo a; sleep 1; echo b >&2"})", "c9");
    returned = true;
  });
  events::AgentEvent ev;
  ASSERT_EQ(events_rx.recv_for(ev, 10s), base::RecvStatus::Ok);
  EXPECT_FALSE(returned.load());  // the first line arrived while the command ran
  EXPECT_EQ(ev, events::AgentEvent(events::ToolOutputEvent{"run_command", "c9", "a\n"}));
  loop.join();
  // Every tool_output was sent before the gate returned.
  auto last = events_rx.try_recv();
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, events::AgentEvent(events::ToolOutputEvent{"run_command", "c9", "b\n"}));
  EXPECT_FALSE(events_rx.try_recv());
  EXPECT_EQ(result, R"({"output":"a\n\n[stderr]\nb\n","success":true})");
}

// Where the stop meets a call decides its result: a stop before the tool started (before the
// call, during its PreToolUse hook) runs nothing and says so; one while the tool runs cuts it
// short, the tool's own text kept after the stop's; one during its PostToolUse hook leaves the
// finished call's own result. Each hook or command sleeps 30 s: the call must return well before,
// and what it started must be gone.
TEST_F(ToolGate, AStopBeforeTheToolStartsRunsNothingAndOneAfterItKeepsTheResult) {
  mode(PermissionMode::Bypass);
  const std::string ran_before =
      R"({"cancelled":true,"message":"The user stopped this call (Ctrl+C) before it ran."})";
  // Names its process group (its shell's pid) in "started" once it runs.
  const std::string started = "echo $$ > %/started.new; mv %/started.new %/started";
  struct Row {
    const char* name;
    std::string hooks;   // the global hooks file; "%" stands for the work dir
    bool raised_before;  // the flag is up before the call, else once "started" exists
    const char* tool;
    std::string args;
    std::string result;
    bool file_written;  // whether a.txt exists afterwards
  } rows[] = {
      {"before the call", "{}", true, "run_command", R"({"command":"touch a.txt"})", ran_before,
       false},
      {"during a PreToolUse guard",
       R"({"PreToolUse":[{"command":")" + started + R"(; sleep 30; exit 2"}]})", false,
       "write_file", R"({"path":"a.txt","content":"x"})", ran_before, false},
      {"during a PreToolUse hook that would allow",
       R"({"PreToolUse":[{"command":")" + started + R"(; sleep 30"}]})", false, "run_command",
       R"({"command":"touch a.txt"})", ran_before, false},
      {"while the command runs", "{}", false, "run_command",
       R"({"command":")" + started + R"(; sleep 30; touch a.txt"})",
       R"({"cancelled":true,"message":"The user stopped this call (Ctrl+C) before it finished.)"
       R"( The tool reported:\nCommand cancelled"})",
       false},
      {"during the PostToolUse hook",
       R"({"PostToolUse":[{"command":")" + started + R"(; sleep 30"}]})", false, "write_file",
       R"({"path":"a.txt","content":"x"})", "", true},
  };
  auto with_dir = [&](std::string text) {
    for (size_t at; (at = text.find('%')) != std::string::npos;) text.replace(at, 1, work_dir());
    return text;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(work.path() / "started");
    std::filesystem::remove(work.path() / "a.txt");
    hooks(with_dir(row.hooks));
    auto flag = std::make_shared<std::atomic<bool>>(row.raised_before);
    ctx.interrupt = flag;
    std::jthread raise;
    if (!row.raised_before)
      raise = test::act_when([&] { return ran("started"); }, [flag] { flag->store(true); },
                             "the hook or the command to start");
    auto group = [&] { return std::stoi(work.read("started")); };
    std::string result;
    test::finish_within([&] { result = call(row.tool, with_dir(row.args)); },
                        "the call to return after the stop", 8s,
                        [&] { kavrin::test::kill_group(group()); });
    if (raise.joinable()) raise.join();
    if (!row.raised_before)
      test::wait_until([&] { return !test::group_running(group()); },
                       "what the call started to end", 5s);
    if (row.result.empty())
      EXPECT_EQ(Json::parse(result).value("success", false), true) << result;
    else
      EXPECT_EQ(result, row.result);
    EXPECT_EQ(ran("a.txt"), row.file_written);
  }
}

TEST_F(ToolGate, ConsoleAndSubagentVariants) {
  mode(PermissionMode::Default);
  std::vector<std::string> asked;
  gate::ConsoleApprovalPolicy policy;
  gate::ConsoleGateContext console;
  console.policy = &policy;
  console.ask = [&](std::string_view q) {
    asked.emplace_back(q);
    return asked.size() == 1;
  };
  gate::GateToolCall c{"c1", "run_command", R"({"command":"echo hi"})"};
  EXPECT_EQ(gate::execute_tool_console(console, registry, c, work_dir()).dump(),
            R"({"output":"hi\n","success":true})");
  EXPECT_EQ(gate::execute_tool_console(console, registry, c, work_dir()).dump(),
            R"({"cancelled":true,"message":"User denied the operation."})");
  EXPECT_EQ(asked, (std::vector<std::string>(2, "Run command: echo hi\nAllow?")));
  policy.skip_confirmations = true;
  EXPECT_EQ(gate::execute_tool_console(console, registry, c, work_dir()).dump(),
            R"({"output":"hi\n","success":true})");
  EXPECT_EQ(asked.size(), 2u);

  // The console run may show command output as it comes.
  auto [out_sink, out_rx] = events::make_agent_event_channel();
  console.output = out_sink;
  gate::execute_tool_console(console, registry, c, work_dir());
  EXPECT_EQ(out_rx.try_recv(),
            events::AgentEvent(events::ToolOutputEvent{"run_command", "c1", "hi\n"}));

  gate::SubagentGateContext sub;
  EXPECT_EQ(gate::execute_tool_subagent(sub, registry, c, work_dir()).dump(),
            R"({"output":"hi\n","success":true})");
  // Nobody to ask about a read outside the work dir: only bypass mode lets it run.
  test::TempDir outside;
  auto secret = outside.write("secret.txt", "s");
  const std::string read_args = Json({{"path", secret.string()}}).dump();
  gate::GateToolCall read{"c2", "read_file", read_args};
  EXPECT_EQ(gate::execute_tool_subagent(sub, registry, read, work_dir()).dump(),
            R"({"cancelled":true,"message":"User denied the operation."})");
  mode(PermissionMode::Bypass);
  EXPECT_EQ(gate::execute_tool_subagent(sub, registry, read, work_dir())["success"], true);
  mode(PermissionMode::Plan);
  EXPECT_EQ(
      gate::execute_tool_subagent(sub, registry, c, work_dir()).dump(),
      R"({"cancelled":true,"message":"denied by permission rules: plan 模式只允许只读工具（`run_command` 被拒绝）"})");
  EXPECT_FALSE(events_rx.try_recv());
}

}  // namespace
