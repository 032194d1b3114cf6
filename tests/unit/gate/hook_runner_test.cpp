/*
 * Tests the hook runner: matcher patterns, the JSON payload each event gets, parsing of a block
 * decision, capping of hook output, and running shell hook commands. run_hook_command runs the
 * global and then the workspace hooks of one event in order, feeding the payload on stdin and
 * joining their stdout. It returns a HookOutcome that passed, blocked with a reason, or stopped.
 * The helpers build LoadedHooks for one event and shorten calls with session id "s" and tool
 * "read_file".
 */
#include "gate/hook_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/log.h"
#include "support/log_capture.h"
#include "support/test_util.h"

using namespace kavrin;
using base::Json;
using gate::HookEvent;
using gate::HookSpec;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Puts each list under the event's slot in the global and workspace sets through of(e).
gate::LoadedHooks hooks_of(HookEvent e, std::vector<HookSpec> global,
                           std::vector<HookSpec> workspace = {}) {
  gate::LoadedHooks h;
  h.global.of(e) = std::move(global);
  h.workspace.of(e) = std::move(workspace);
  return h;
}

// The veto's reason; none when the run passed or was stopped.
std::optional<std::string> blocked(const gate::HookOutcome& out) {
  if (!out.blocked()) return std::nullopt;
  return out.reason;
}

// Only global hooks are given; the workspace list stays empty.
gate::HookOutcome run(HookEvent e, std::vector<HookSpec> global, const Json& extra = Json::object(),
                      std::string_view tool = "read_file", gate::HookRunOptions options = {}) {
  return gate::run_hook_command(e, hooks_of(e, std::move(global)), "s", tool, extra, options);
}

// A matcher is a "|"-separated list of alternatives, each trimmed. An alternative is a
// case-sensitive glob of * and ? that must match the whole name. "*" matches an empty name; an
// empty pattern, or one with an empty alternative such as "|" or "x||y", matches only the empty
// name; "?" needs exactly one character.
TEST(HookMatcher, Table) {
  struct Case {
    const char* matcher;
    const char* tool;
    bool match;
  } cases[] = {
      {"*", "anything", true},
      {"*", "", true},
      {"", "read_file", false},
      {"", "", true},
      {"read_*|list_?irectory", "read_file", true},
      {"read_*|list_?irectory", "list_directory", true},
      {"read_*|list_?irectory", "write_file", false},
      {"  read_file\t", "read_file", true},
      {"write_file | edit_file", "edit_file", true},
      {"mcp__*", "mcp__srv__tool", true},
      {"Write_file", "write_file", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyyd", false},
      {"|", "", true},
      {"x||y", "", true},
      {"?", "", false},
      {"r?ad_file", "read_file", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gate::hook_matcher_matches(c.matcher, c.tool), c.match)
        << c.matcher << " vs " << c.tool;
}

// PreToolUse carries session_id, tool_input and tool_name. The PostToolUse kinds add a null
// tool_response, and an absent tool gives an empty tool_name. PermissionRequest copies only
// "message" from extra. Stop merges extra and adds stop_hook_active. A key in extra, such as
// Notification's session_id "x", overrides the default.
TEST(HookPayload, ShapesPerEvent) {
  auto dump = [](const Json& j) { return base::dump_json(j); };
  EXPECT_EQ(
      dump(gate::build_hook_payload(HookEvent::PreToolUse, "s", {{"path", "a.txt"}}, "read_file")),
      R"({"session_id":"s","tool_input":{"path":"a.txt"},"tool_name":"read_file"})");
  EXPECT_EQ(
      dump(gate::build_hook_payload(HookEvent::PostToolUse, "s", Json::array(), std::nullopt)),
      R"({"session_id":"s","tool_input":null,"tool_name":"","tool_response":null})");
  EXPECT_EQ(dump(gate::build_hook_payload(HookEvent::PermissionRequest, "s",
                                          {{"message", "q"}, {"other", 1}}, "t")),
            R"({"message":"q","session_id":"s","tool_name":"t"})");
  EXPECT_EQ(dump(gate::build_hook_payload(HookEvent::Stop, "s", {{"cwd", "/w"}}, "t")),
            R"({"cwd":"/w","session_id":"s","stop_hook_active":true})");
  EXPECT_EQ(dump(gate::build_hook_payload(HookEvent::Notification, "s", {{"session_id", "x"}}, {})),
            R"({"session_id":"x"})");
  EXPECT_EQ(
      dump(gate::build_hook_payload(HookEvent::PostToolUseFailure, "s",
                                    {{"error", "e"}, {"tool_input", 1}}, "t")),
      R"({"error":"e","session_id":"s","tool_input":1,"tool_name":"t","tool_response":null})");
}

// "block" gives the reason string, even an empty one, or "blocked" when the reason is missing or
// not a string. Other decisions, a non-string decision, trailing text or non-JSON give no veto,
// while surrounding whitespace is allowed.
TEST(HookDecision, Parsing) {
  EXPECT_EQ(gate::parse_hook_decision(R"({"decision":"block","reason":"no"})"), "no");
  EXPECT_EQ(gate::parse_hook_decision(" {\"decision\":\"block\",\"reason\":\"\"}\n"), "");
  EXPECT_EQ(gate::parse_hook_decision(R"({"decision":"block"})"), "blocked");
  EXPECT_EQ(gate::parse_hook_decision(R"({"decision":"block","reason":5})"), "blocked");
  EXPECT_EQ(gate::parse_hook_decision(R"({"decision":"allow"})"), std::nullopt);
  EXPECT_EQ(gate::parse_hook_decision(R"({"decision":true})"), std::nullopt);
  EXPECT_EQ(gate::parse_hook_decision(R"({"decision":"block"} x)"), std::nullopt);
  EXPECT_EQ(gate::parse_hook_decision("no json"), std::nullopt);
}

// Output is cut at the first invalid byte and at kHookOutputCap bytes, without splitting a
// character. Cap-1 bytes plus a three-byte character would exceed the cap, so the character is
// dropped whole and cap-1 bytes remain.
TEST(HookOutputCap, KeepsValidHead) {
  EXPECT_EQ(gate::cap_hook_output("ok\xff rest"), "ok");
  std::string big(gate::kHookOutputCap - 1, 'a');
  EXPECT_EQ(gate::cap_hook_output(big + "中"), big);  // split character dropped whole
  EXPECT_EQ(gate::cap_hook_output(big + "ab").size(), gate::kHookOutputCap);
}

// cat copies stdin to the file, so the file shows exactly the payload bytes the hook received.
TEST(HookRunner, PayloadArrivesByteExactOnStdin) {
  test::TempDir dir;
  std::string cmd = "cat > '" + (dir / "p.json").string() + "'";
  auto out = run(HookEvent::PreToolUse, {{cmd, std::nullopt}}, {{"path", "a.txt"}});
  EXPECT_TRUE(out.passed());
  EXPECT_EQ(dir.read("p.json"),
            R"({"session_id":"s","tool_input":{"path":"a.txt"},"tool_name":"read_file"})");
}

// Exit 2 on a vetoing event blocks. The reason comes from a JSON block decision, or is "blocked by
// hook (exit code 2)", always followed by " (hook: <command>)". Exit 1, or a block decision with
// exit 0, on PreToolUse only warns or passes. PostToolUse and PermissionRequest only warn on exit
// 2. SessionStart rejects on any non-zero exit, including death by SIGTERM.
TEST(HookRunner, Verdicts) {
  struct Case {
    HookEvent event;
    const char* command;
    std::optional<std::string> blocked;
    bool warns_non_zero;
  } cases[] = {
      {HookEvent::PreToolUse, R"(echo '{"decision":"block","reason":"no"}'; exit 2)",
       std::string("no (hook: echo '{\"decision\":\"block\",\"reason\":\"no\"}'; exit 2)"), false},
      {HookEvent::PreToolUse, "exit 2", std::string("blocked by hook (exit code 2) (hook: exit 2)"),
       false},
      {HookEvent::PreToolUse, R"(echo '{"decision":"block","reason":7}'; exit 2)",
       std::string(R"(blocked (hook: echo '{"decision":"block","reason":7}'; exit 2))"), false},
      {HookEvent::PreToolUse, "exit 1", std::nullopt, true},
      {HookEvent::PreToolUse, R"(echo '{"decision":"block"}')", std::nullopt, false},
      {HookEvent::PostToolUse, "exit 2", std::nullopt, true},
      {HookEvent::PermissionRequest, "exit 2", std::nullopt, true},
      {HookEvent::UserPromptSubmit, "exit 2",
       std::string("blocked by hook (exit code 2) (hook: exit 2)"), false},
      {HookEvent::PreCompact, "exit 2", std::string("blocked by hook (exit code 2) (hook: exit 2)"),
       false},
      {HookEvent::SessionStart, "exit 1",
       std::string("session start rejected by hook (hook: exit 1)"), false},
      {HookEvent::SessionStart, R"(echo '{"decision":"block","reason":"r"}'; exit 2)",
       std::string(R"(r (hook: echo '{"decision":"block","reason":"r"}'; exit 2))"), false},
      // Killed by a signal it was not sent by us: 128 + the signal number.
      {HookEvent::SessionStart, "kill -TERM $$",
       std::string("session start rejected by hook (hook: kill -TERM $$)"), false},
      {HookEvent::PreToolUse, "kill -TERM $$", std::nullopt, true},
  };
  for (const auto& c : cases) {
    kavrin::test::LogCapture logs;
    // A null matcher lets the hook run for every tool.
    auto out = run(c.event, {{c.command, std::nullopt}});
    EXPECT_EQ(blocked(out), c.blocked) << c.command;
    EXPECT_FALSE(out.stopped()) << c.command;
    EXPECT_EQ(logs.contains("hook exited non-zero"), c.warns_non_zero) << c.command;
  }
  kavrin::test::LogCapture logs;
  run(HookEvent::PreToolUse, {{"kill -TERM $$", std::nullopt}});
  // A shell killed by SIGTERM is logged as exit 143, that is 128 + 15.
  EXPECT_TRUE(logs.contains("exit=143")) << (logs.lines().empty() ? "" : logs.lines()[0]);
}

TEST(HookRunner, StderrIsLoggedWithoutTerminalControls) {
  kavrin::test::LogCapture logs;
  // The control bytes in stderr are dropped and the printable rest, "]0;t" included, is kept in
  // one log line.
  run(HookEvent::PreToolUse, {{R"(printf 'a\033]0;t\007b\302\233c' >&2)", std::nullopt}});
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_TRUE(logs.lines()[0].ends_with(" stderr=a]0;tbc")) << logs.lines()[0];
}

// Each stdout is trimmed and blank ones are dropped, so " one " and the two empty lines leave
// "one". stderr stays out of the output, and the write_file matcher skips its hook. The veto ends
// the run, so the touch hook never runs.
TEST(HookRunner, FirstVetoStopsTheRunAndOutputsJoin) {
  test::TempDir dir;
  std::string mark = "touch '" + (dir / "second").string() + "'";
  auto out = run(HookEvent::PreToolUse,
                 {{"echo ' one '", std::nullopt},
                  {"echo; echo", std::nullopt},
                  {"echo two; echo warn >&2", "read_*"},
                  {"echo skipped", "write_file"},
                  {R"(echo '{"decision":"block","reason":"no"}'; exit 2)", std::nullopt},
                  {mark, std::nullopt}});
  EXPECT_EQ(blocked(out), R"(no (hook: echo '{"decision":"block","reason":"no"}'; exit 2))");
  EXPECT_EQ(out.output, "one\ntwo");
  EXPECT_FALSE(std::filesystem::exists(dir / "second"));
}

// Stop runs every hook whatever its matcher, even one that could never match or an empty one, and
// the global hook goes first.
TEST(HookRunner, GlobalBeforeWorkspaceAndStopIgnoresMatchers) {
  test::TempDir dir;
  std::string log = "'" + (dir / "order").string() + "'";
  auto hooks = hooks_of(HookEvent::Stop, {{"echo g >> " + log, "nothing_matches"}},
                        {{"echo w >> " + log, ""}});
  auto out = gate::run_hook_command(HookEvent::Stop, hooks, "s", std::nullopt, {{"cwd", "/w"}});
  EXPECT_TRUE(out.passed());
  EXPECT_EQ(dir.read("order"), "g\nw\n");
}

TEST(HookRunner, OutputIsCappedAndBoundedHookIsNotFedForever) {
  // 2 MiB of output is cut to exactly kHookOutputCap bytes.
  auto out =
      run(HookEvent::PostToolUse, {{"head -c 2097152 /dev/zero | tr '\\0' a", std::nullopt}});
  EXPECT_EQ(out.output.size(), gate::kHookOutputCap);
  out = run(HookEvent::PostToolUse, {{"printf 'ok\\xff rest'", std::nullopt}});
  EXPECT_EQ(out.output, "ok");
}

// The first hook writes 4 MiB to stdout before reading its 4 MiB of stdin. The run only finishes
// if the runner drains stdout while it writes the payload, since otherwise both sides block on
// full pipes.
TEST(HookRunner, BigPayloadAndBigOutputDoNotDeadlock) {
  Json extra = {{"blob", std::string(4 * 1024 * 1024, 'x')}};
  auto start = Clock::now();
  // Writes a lot before it reads its input, then reads all of it.
  auto out =
      run(HookEvent::PreToolUse,
          {{"head -c 4194304 /dev/zero | tr '\\0' y; wc -c >&2; exit 2", std::nullopt}}, extra);
  EXPECT_TRUE(out.blocked());
  // Exits without reading its input at all.
  out = run(HookEvent::PreToolUse, {{"exit 2", std::nullopt}}, extra);
  EXPECT_TRUE(out.blocked());
  EXPECT_LT(seconds_since(start), 30.0);
}

// Kavrin's own time limit never turns a guard into a pass: a hook of an event that may veto and
// that outlives the limit vetoes, saying so; one of any other event gave nothing. Either way its
// processes end with it. A stop cuts a hook short before its limit.
TEST(HookRunner, TheTimeLimitEndsTheHookAndAGuardItEndsVetoes) {
  struct Case {
    HookEvent event;
    bool vetoes;
  } cases[] = {
      {HookEvent::PreToolUse, true},   {HookEvent::UserPromptSubmit, true},
      {HookEvent::PreCompact, true},   {HookEvent::SessionStart, true},
      {HookEvent::PostToolUse, false}, {HookEvent::PermissionRequest, false},
      {HookEvent::Stop, false},
  };
  test::TempDir dir;
  // The backgrounded sleep writes its pid, so the test can check that the hook's own child is
  // ended along with the shell.
  const std::string command =
      "sleep 30 & echo $! > '" + (dir / "pid").string() + "'; sleep 30; exit 2";
  for (const Case& c : cases) {
    SCOPED_TRACE(gate::hook_event_name(c.event));
    // Removed so that a pid file left by the previous case is never read.
    std::filesystem::remove(dir / "pid");
    gate::HookRunOptions opt;
    opt.time_limit = std::chrono::milliseconds(1500);
    kavrin::test::LogCapture logs;
    gate::HookOutcome out;
    // Well below the hook's sleep: the limit ended it, not the hook itself.
    kavrin::test::finish_within(
        [&] {
          // With a 1.5 s limit against a 30 s sleep, only the limit can end this hook within the
          // 10 s allowed.
          out = run(c.event, {{command, std::nullopt}}, Json::object(), "t", opt);
        },
        "the time limit to end the hook", std::chrono::seconds(10), [] {});
    EXPECT_FALSE(out.stopped());
    EXPECT_TRUE(logs.contains("hook timed out"));
    if (c.vetoes)
      EXPECT_EQ(blocked(out), "the " + std::string(gate::hook_event_name(c.event)) +
                                  " hook did not answer within 1500 ms (hook: " + command + ")");
    else
      EXPECT_TRUE(out.passed());
    // The pid file was written before the limit struck, so it holds the background sleep's pid.
    int pid = std::stoi(dir.read("pid"));
    kavrin::test::wait_until([&] { return !kavrin::test::process_running(pid); },
                             "the hook's own child to end with it", std::chrono::seconds(5));
  }
  // The figure is the limit's own: whole seconds are said in seconds.
  gate::HookRunOptions opt;
  // A limit of exactly one second is reported as "1 s", not "1000 ms".
  opt.time_limit = std::chrono::seconds(1);
  EXPECT_EQ(
      blocked(run(HookEvent::PreToolUse, {{"sleep 30", std::nullopt}}, Json::object(), "t", opt)),
      "the PreToolUse hook did not answer within 1 s (hook: sleep 30)");
}

// The limit is a minute, unless a test shortens it.
TEST(HookRunner, TheTimeLimitIsAMinuteUnlessATestShortensIt) {
  {
    kavrin::test::EnvGuard unset("KAVRIN_HOOK_TIMEOUT_MS", std::nullopt);
    // With the variable unset, the limit is 60 seconds, and a default HookRunOptions takes that
    // value.
    EXPECT_EQ(gate::hook_time_limit(), std::chrono::seconds(60));
    EXPECT_EQ(gate::HookRunOptions().time_limit, std::chrono::seconds(60));
  }
  kavrin::test::EnvGuard shortened("KAVRIN_HOOK_TIMEOUT_MS", "250");
  EXPECT_EQ(gate::hook_time_limit(), std::chrono::milliseconds(250));
  EXPECT_EQ(gate::HookRunOptions().time_limit, std::chrono::milliseconds(250));
  // A value that is not a number falls back to the 60-second default.
  kavrin::test::EnvGuard bad("KAVRIN_HOOK_TIMEOUT_MS", "soon");
  EXPECT_EQ(gate::hook_time_limit(), std::chrono::seconds(60));
}

TEST(HookRunner, AnInterruptEndsTheHookWithoutVeto) {
  test::TempDir dir;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  gate::HookRunOptions iopt;
  iopt.interrupt = flag;
  // act_when sets the interrupt flag once the first hook has created its "started" file.
  auto setter = kavrin::test::act_when([&] { return std::filesystem::exists(dir / "started"); },
                                       [flag] { flag->store(true); }, "the hook to start");
  auto start = Clock::now();
  auto out = run(HookEvent::PreToolUse,
                 {{": > '" + (dir / "started").string() + "'; sleep 30; exit 2", std::nullopt},
                  {"exit 2", std::nullopt}},
                 Json::object(), "t", iopt);
  setter.join();
  EXPECT_LT(seconds_since(start), 10.0);  // far below the sleep
  // The interrupt ends the first hook before its exit 2 and keeps the second from starting, so the
  // run is stopped rather than blocked.
  EXPECT_FALSE(out.blocked());            // the second hook never started
  EXPECT_TRUE(out.stopped());
}

// A run that a stop cut short or kept from starting is Stopped, for every event a hook may
// veto: never a pass (whatever the hooks before it said) and never a veto, with no output.
TEST(HookRunner, AStopMakesTheRunStoppedNeverPassed) {
  enum class Raised { Before, DuringTheFirst, DuringALater };
  const Raised moments[] = {Raised::Before, Raised::DuringTheFirst, Raised::DuringALater};
  const HookEvent events[] = {HookEvent::PreToolUse, HookEvent::SessionStart,
                              HookEvent::UserPromptSubmit, HookEvent::PreCompact};
  for (HookEvent event : events) {
    for (Raised moment : moments) {
      SCOPED_TRACE(std::string(gate::hook_event_name(event)) + " " +
                   std::to_string(static_cast<int>(moment)));
      test::TempDir dir;
      const std::string started = "'" + (dir / "started").string() + "'";
      const std::string last = "touch '" + (dir / "last").string() + "'";
      std::vector<HookSpec> list;
      // An earlier hook that passes proves that prior passes cannot turn a stopped run into a
      // pass.
      if (moment == Raised::DuringALater) list.push_back({"echo earlier", std::nullopt});
      // The hook names its process group (its shell's pid) once it runs.
      list.push_back(
          {"echo $$ > " + started + ".new; mv " + started + ".new " + started + "; sleep 30",
           std::nullopt});
      list.push_back({last, std::nullopt});
      // For Before, the flag is already set, so no hook starts and no "started" file appears.
      auto flag = std::make_shared<std::atomic<bool>>(moment == Raised::Before);
      gate::HookRunOptions options;
      options.interrupt = flag;
      std::jthread raise;
      if (moment != Raised::Before)
        raise = kavrin::test::act_when([&] { return std::filesystem::exists(dir / "started"); },
                                       [flag] { flag->store(true); }, "the hook to start");
      // The file holds the hook shell's pid, which is written to a temporary name and renamed so
      // the file is never read half-written.
      auto group = [&] { return std::stoi(dir.read("started")); };
      gate::HookOutcome out;
      // The stop ends the hook at once: the run returns well before the hook's sleep would.
      kavrin::test::finish_within([&] { out = run(event, list, Json::object(), "t", options); },
                                  "the stop to end the hook run", std::chrono::seconds(8),
                                  [&] { kavrin::test::kill_group(group()); });
      if (raise.joinable()) raise.join();
      if (moment != Raised::Before)
        kavrin::test::wait_until([&] { return !kavrin::test::group_running(group()); },
                                 "the stopped hook's processes to end", std::chrono::seconds(5));
      EXPECT_TRUE(out.stopped());
      EXPECT_FALSE(out.passed());
      EXPECT_FALSE(out.blocked());
      EXPECT_EQ(out.reason, "");
      EXPECT_EQ(out.output, "");
      EXPECT_EQ(std::filesystem::exists(dir / "started"), moment != Raised::Before);
      EXPECT_FALSE(std::filesystem::exists(dir / "last"));
    }
  }
}

TEST(HookRunner, ExitedHookWhoseChildHoldsThePipesIsJudged) {
  gate::HookRunOptions opt;
  // The background sleep inherits the hook's pipes, so their end never comes. The drain limit of
  // 300 ms lets the runner stop reading and judge the exit code anyway.
  opt.drain_limit = std::chrono::milliseconds(300);
  auto start = Clock::now();
  auto out = run(HookEvent::PreToolUse, {{"(sleep 30 &); echo hi; exit 2", std::nullopt}},
                 Json::object(), "t", opt);
  EXPECT_LT(seconds_since(start), 5.0);
  EXPECT_EQ(blocked(out), "blocked by hook (exit code 2) (hook: (sleep 30 &); echo hi; exit 2)");
}

TEST(HookRunner, NoHooksNoProcessAndPreCompact) {
  // With no hooks there is no process and the run passes with empty output.
  auto out = gate::run_hook_command(HookEvent::PreToolUse, {}, "s", "t", Json::object());
  EXPECT_TRUE(out.passed());
  EXPECT_EQ(out.output, "");

  test::TempDir cfg, work;
  test::EnvGuard env("KAVRIN_CONFIG_DIR", cfg.path().string());
  cfg.write("hooks.json", R"({"PreCompact": [{"command": "cat > /dev/null; exit 2"}]})");
  // The hooks.json in KAVRIN_CONFIG_DIR holds the PreCompact hook. It passes when no work dir is
  // given and blocks when one is.
  EXPECT_TRUE(gate::run_pre_compact_hook(std::nullopt, 3, 100).passed());
  EXPECT_EQ(blocked(gate::run_pre_compact_hook(work.path(), 3, 100)),
            "blocked by hook (exit code 2) (hook: cat > /dev/null; exit 2)");
}

TEST(HookRunner, ToolFailureHooks) {
  test::TempDir cfg, work;
  test::EnvGuard env("KAVRIN_CONFIG_DIR", cfg.path().string());
  std::string file = (work.path() / "fail.json").string();
  // The hook's matcher is "run_*", so read_file is skipped and run_command writes its payload to
  // the file.
  cfg.write("hooks.json", R"({"PostToolUseFailure": [{"command": "cat > )" + file +
                              R"(", "matcher": "run_*"}]})");
  gate::run_tool_failure_hooks(std::nullopt, "read_file", "{}", Json::object(), "tool failed");
  EXPECT_FALSE(std::filesystem::exists(file));
  gate::run_tool_failure_hooks(std::nullopt, "run_command", R"({"command":"x"})", {{"error", "e"}},
                               "e");
  // tool_input is the raw argument text as a JSON string, tool_response is the object passed in,
  // error is the message, and the session id is empty.
  EXPECT_EQ(work.read("fail.json"),
            R"({"error":"e","session_id":"","tool_input":"{\"command\":\"x\"}",)"
            R"("tool_name":"run_command","tool_response":{"error":"e"}})");
}

}  // namespace
