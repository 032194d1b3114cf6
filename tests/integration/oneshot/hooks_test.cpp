// The workspace hooks reach every road of the one-shot run: a PreToolUse veto and the
// PostToolUseFailure hook, in text, json and stream-json output; a stop during a PreToolUse
// guard lets nothing through.
#include <gmock/gmock.h>
#include <signal.h>

#include "oneshot_fixture.h"
#include "support/test_util.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;

TEST_F(OneshotTest, HooksRunOnEveryRoad) {
  const auto payload = home_.root().path() / "failure.json";
  base::Json hooks = {
      {"PreToolUse",
       {{{"matcher", "list_directory"},
         {"command", "echo '{\"decision\":\"block\",\"reason\":\"not here\"}'; exit 2"}}}},
      {"PostToolUseFailure", {{{"command", "cat > '" + payload.string() + "'"}}}}};
  home_.root().write("work/.kavrin/hooks.json", hooks.dump());

  const std::vector<std::vector<std::string>> roads = {
      {"run", "-y", "go"},
      {"-p", "go", "--output-format", "json"},
      {"-p", "go", "--output-format", "stream-json"},
  };
  for (const auto& args : roads) {
    SCOPED_TRACE(args.back());
    std::filesystem::remove(payload);
    reply_call("c1", "list_directory", {{"path", "."}});
    reply_call("c2", "read_file", {{"path", "missing.txt"}});
    reply_text("done");
    auto r = run(args, {{"KAVRIN_TRUST_WORKSPACE", "1"}});
    EXPECT_EQ(r.status, 1) << r.err;  // the failed read
    auto reqs = server_.requests();
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_THAT(reqs[reqs.size() - 2].body, HasSubstr("blocked by PreToolUse hook: not here"));
    ASSERT_TRUE(std::filesystem::exists(payload));
    auto sent = base::Json::parse(read_file(payload), nullptr, false);
    EXPECT_EQ(sent.value("tool_name", ""), "read_file") << sent.dump();
    EXPECT_TRUE(sent.contains("error")) << sent.dump();
  }
}

// Ctrl+C (SIGINT) or SIGTERM while a PreToolUse guard that would refuse `delete_path src` runs:
// the run ends, `src` stays whole and nothing starts after the stop.
TEST_F(OneshotTest, AStopDuringAPreToolUseGuardRunsNothing) {
  const auto started = work() / "guard-started";
  // The guard names its process group (its shell's pid) once it runs.
  home_.root().write("config/hooks.json",
                     R"({"PreToolUse":[{"matcher":"delete_path","command":"echo $$ > ')" +
                         started.string() + R"(.new'; mv ')" + started.string() + R"(.new' ')" +
                         started.string() + R"('; sleep 30; echo no >&2; exit 2"}]})");
  server_.set_default(FakeReply::sse(
      sse::chat_tool_call_reply("late", "run_command", R"({"command":"touch after-stop"})")));
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    std::filesystem::remove(started);
    home_.root().write("work/src/keep.txt", "kept\n");
    size_t before = server_.request_count();
    reply_call("d1", "delete_path", {{"path", "src"}});
    auto live = start({"run", "-y", "delete src"});
    ASSERT_TRUE(live->started());
    wait_until([&] { return std::filesystem::exists(started); }, "the PreToolUse guard to start");
    const int guard = std::stoi(read_file(started));
    ASSERT_EQ(::kill(live->pid(), sig), 0);
    // Well below the guard's sleep: the stop, not the guard's end, ends the run.
    int status = live->wait(std::chrono::seconds(8));
    ASSERT_NE(status, -1) << "the run did not end within 8 s of the stop";
    EXPECT_NE(status, 0) << live->err();
    wait_until([guard] { return !group_running(guard); }, "the guard's processes to end",
               std::chrono::seconds(5));
    EXPECT_TRUE(std::filesystem::exists(work() / "src/keep.txt")) << "the guarded call ran";
    EXPECT_EQ(server_.request_count(), before + 1) << "a request went out after the stop";
    EXPECT_FALSE(std::filesystem::exists(work() / "after-stop"));
  }
}

// A guard that outlives Kavrin's own hook limit never counts as a pass: left alone it might have
// refused, so the call it guards is refused, `src` stays whole and the model reads why. The test
// shortens the limit; the guard would sleep for 75 s.
TEST_F(OneshotTest, AGuardThatOutlivesTheHookLimitRefusesTheCall) {
  home_.root().write("config/hooks.json",
                     R"({"PreToolUse":[{"matcher":"delete_path","command":"sleep 75; exit 2"}]})");
  home_.root().write("work/src/keep.txt", "kept\n");
  reply_call("d1", "delete_path", {{"path", "src"}});
  reply_text("done");
  auto r = run({"run", "-y", "delete src"}, {{"KAVRIN_HOOK_TIMEOUT_MS", "1500"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(work() / "src/keep.txt")) << "the guarded call ran";
  ASSERT_EQ(server_.request_count(), 2u) << r.err;
  EXPECT_THAT(tool_output("d1"),
              HasSubstr("blocked by PreToolUse hook: the PreToolUse hook did not answer within "
                        "1500 ms (hook: sleep 75; exit 2)"));
}

}  // namespace
}  // namespace kavrin::test
