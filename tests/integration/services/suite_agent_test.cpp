// `suite` and `agent` through the binary, against the scripted model service and a local
// platform server.
#include <gtest/gtest.h>

#include "oneshot_fixture.h"
#include "tls_server.h"

namespace kavrin::test {
namespace {

// Adds a local TLS platform server to the one-shot fixture: `suites_` maps slug to suite JSON,
// `plan_` is the agent run data, and the config points the binary at that server with a token.
class SuiteAgentTest : public OneshotTest {
 protected:
  SuiteAgentTest() {
    platform_.http().Get(R"(/api/v1/task-suites/(.*))",
                         [this](const httplib::Request& req, httplib::Response& res) {
                           auth_ = req.get_header_value("Authorization");
                           // An unknown slug gets a 404; a known one is wrapped in a `data`
                           // object.
                           auto it = suites_.find(req.matches[1]);
                           if (it == suites_.end()) {
                             res.status = 404;
                             res.set_content("not found", "text/plain");
                             return;
                           }
                           res.set_content(R"({"data":)" + it->second + "}", "application/json");
                         });
    platform_.http().Get("/api/v1/task-agents/run",
                         [this](const httplib::Request& req, httplib::Response& res) {
                           target_ = req.target;
                           res.set_content(R"({"data":)" + plan_ + "}", "application/json");
                         });
    platform_.start();
    // The trailing slash on api_base checks that the binary trims it before building paths.
    home_.root().write("config/config.toml",
                       "api_base = \"" + platform_.base() + "/\"\napi_token = \"tok\"\n");
  }

  // Builds step JSON by concatenation with no escaping, so title and content must not contain
  // quotes or backslashes.
  static std::string step(int pos, const std::string& title, const std::string& content) {
    return R"({"position":)" + std::to_string(pos) + R"(,"step_title":")" + title +
           R"(","prompt_type":"p","title_snapshot":"s","content_preview":"c","content":")" +
           content + R"("})";
  }

  KavrinResult run_platform(const std::vector<std::string>& args, EnvList extra = {}) {
    // Every run gets the platform CA so the binary accepts the local certificate.
    extra.push_back({"SSL_CERT_FILE", platform_.ca_file().string()});
    return run(args, extra);
  }

  // Returns the first user message of the given model request, or a marker string when the request
  // or message is absent.
  std::string user_message(size_t request) const {
    auto reqs = server_.requests();
    if (request >= reqs.size()) return "<no request>";
    // Held in a local: a loop over a member of the temporary would read freed memory.
    const base::Json body = reqs[request].json();
    for (const auto& m : body["messages"])
      if (m["role"] == "user") return m["content"].get<std::string>();
    return "<no user message>";
  }

  TlsServer platform_;
  std::map<std::string, std::string> suites_;
  std::string plan_;
  std::string auth_, target_;
};

TEST_F(SuiteAgentTest, ASuiteRunsEachStepInAFreshConversationUntilOneFails) {
  suites_["demo"] =
      R"({"id":"1","title":"Demo","description":"Desc","tags":["a","b"],"step_count":3,"steps":[)" +
      step(1, "one", "do one") + "," + step(2, "two", "do two") + "," +
      step(3, "three", "do three") + "]}";
  // 301 characters make the printed step summary truncate to 300 plus `...`.
  reply_text(std::string(301, 'x'));
  // The second step's model call fails, which ends the run with status 1.
  server_.enqueue(FakeReply::text(400, R"({"error":{"message":"bad step"}})"));
  auto r = run_platform({"suite", "demo"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(auth_, "Bearer tok");
  EXPECT_TRUE(
      has(r.err, "---- Suite: Demo ----\nDesc\nSteps: 3 | Tags: a, b\n\n---- Step 1/3: one ----\n"))
      << r.err;
  EXPECT_TRUE(has(r.err, "  -> " + std::string(300, 'x') + "...\n\n---- Step 2/3: two ----\n"))
      << r.err;
  EXPECT_FALSE(has(r.err, "Step 3/3")) << r.err;
  EXPECT_FALSE(has(r.err, "Suite done")) << r.err;
  // Only two model requests: step 3 never starts after step 2 fails.
  ASSERT_EQ(server_.request_count(), 2u);
  EXPECT_EQ(user_message(0),
            "你正在执行任务套件「Demo」的步骤 1/3。\n\n任务说明：Desc\n\n"
            "请执行以下步骤，完成后简要报告结果：\n\n## one\n\ndo one");
  // The second step starts from its own system prompt and task only.
  EXPECT_EQ(server_.requests()[1].json()["messages"].size(), 2u);
}

// Two steps against a declared count of 3: headers read `2/3` and the done line reports 3 steps,
// yet only two iterations ran, one per step.
TEST_F(SuiteAgentTest, ASuiteCountsDeclaredStepsAndItsErrorsComeFirst) {
  suites_["two"] = R"({"id":"1","title":"T","step_count":3,"steps":[)" + step(1, "a", "x") + "," +
                   step(2, "b", "y") + "]}";
  suites_["empty"] = R"({"id":"1","title":"E","step_count":0,"steps":[]})";
  reply_text("done a");
  reply_text("done b");
  auto r = run_platform({"suite", "two"});
  EXPECT_EQ(r.status, 0) << r.err;
  // With no tags the line ends right after `Tags: `.
  EXPECT_TRUE(has(r.err, "Steps: 3 | Tags: \n")) << r.err;
  EXPECT_TRUE(has(r.err, "---- Step 2/3: b ----\n")) << r.err;
  EXPECT_TRUE(has(r.err, "---- Suite done (3 steps, 2 total iterations) ----\n")) << r.err;
  // A missing description becomes the placeholder in the task text.
  EXPECT_TRUE(has(user_message(0), "任务说明：无\n")) << user_message(0);

  // The empty suite is reported before the missing key.
  auto empty = run_platform({"suite", "empty"}, {{"KAVRIN_LLM_API_KEY", std::nullopt}});
  EXPECT_EQ(empty.status, 1);
  EXPECT_TRUE(has(empty.err, "Error: Suite has no steps to execute.")) << empty.err;
  auto missing = run_platform({"suite", "nope"});
  EXPECT_TRUE(has(missing.err, "Error: API error 404: not found")) << missing.err;
  auto slug = run_platform({"suite", "../admin"});
  EXPECT_EQ(slug.status, 1);
  // Three platform requests: `two`, `empty` and `nope`; the `../admin` slug is refused before any
  // request.
  EXPECT_EQ(platform_.requests(), 3);
}

TEST_F(SuiteAgentTest, AnAgentRunsAllStepsOnceWithItsRules) {
  // Rule 5 is not a string and step 7 is not an object: the rule is dropped while numbering keeps
  // its index (1, 3), and the step becomes position 0 with an empty title.
  plan_ = R"({"task_suite_title":"Suite","orchestration_rules":["r1",5,"r3"],
             "completion":{"instruction":"finish"},
             "steps":[{"position":2,"step_title":"t","content":"","content_preview":"p"},7]})";
  reply_text("all done");
  auto r = run_platform({"agent", "my agent"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(target_, "/api/v1/task-agents/run?name=my%20agent");
  EXPECT_TRUE(has(r.err,
                  "---- Agent: my agent (suite: Suite) ----\nSteps: 2\n\nOrchestration rules:\n"
                  "  1. r1\n  3. r3\n\n---- Running agent with "))
      << r.err;
  EXPECT_TRUE(has(r.err, "---- Agent done (1 iterations) ----\n")) << r.err;
  auto body = server_.requests().at(0).json();
  std::string system = body["messages"][0]["content"];
  // Orchestration rules and the completion instruction are appended to the system prompt.
  EXPECT_TRUE(has(system, "\n\n## 编排规则\nr1\nr3\n\n## 完成指引\nfinish")) << system;
  EXPECT_EQ(user_message(0),
            "执行智能体「my agent」的 2 个步骤：\n\n## 步骤 2: t\n\np\n\n## 步骤 0: \n\n\n\n");

  // An empty steps array and a missing one give different errors.
  plan_ = R"({"name":"n","steps":[]})";
  auto empty = run_platform({"agent", "x"});
  EXPECT_TRUE(has(empty.err, "Error: Agent has no steps to execute.")) << empty.err;
  plan_ = R"({"name":"n"})";
  auto none = run_platform({"agent", "x"});
  EXPECT_TRUE(has(none.err, "Error: Agent run plan missing 'steps' array")) << none.err;
}

// Every question of a suite or agent run is answered yes, but a step may not plant what runs
// later (a git hook) unless the permission mode is bypass.
TEST_F(SuiteAgentTest, AGuardedFolderWriteIsRefusedUnlessBypass) {
  suites_["plant"] =
      R"({"id":"1","title":"P","step_count":1,"steps":[)" + step(1, "hook", "plant") + "]}";
  plan_ = R"({"name":"n","steps":[{"position":1,"step_title":"hook","content":"plant"}]})";
  // The hook file lies under .git, the guarded folder.
  const auto hook = work() / ".git/hooks/post-commit";
  struct Case {
    std::vector<std::string> args;
    bool planted;
  };
  // Only the bypass mode plants the hook; accept_edits is refused like default.
  const Case cases[] = {{{"suite", "plant"}, false},
                        {{"agent", "x"}, false},
                        {{"--permission-mode", "accept_edits", "agent", "x"}, false},
                        {{"--permission-mode", "bypass", "suite", "plant"}, true}};
  for (const Case& c : cases) {
    // The second-to-last argument is `suite` or `agent`, labelling the case.
    SCOPED_TRACE(c.args[c.args.size() - 2]);
    // Files from the previous case are removed, since all cases share one work directory.
    std::filesystem::remove(hook);
    std::filesystem::remove(work() / "notes.txt");
    // Each run queues the guarded write, then an ordinary write that must succeed either way, then
    // a closing text reply.
    reply_call("c1", "write_file",
               {{"path", ".git/hooks/post-commit"}, {"content", "#!/bin/sh\n"}});
    reply_call("c2", "write_file", {{"path", "notes.txt"}, {"content", "ok\n"}});
    reply_text("done");
    auto r = run_platform(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::filesystem::exists(hook), c.planted);
    EXPECT_EQ(read_file(work() / "notes.txt"), "ok\n");
    if (!c.planted) {
      // The refused call answers the model with a denial instead of stopping the run.
      EXPECT_TRUE(has(tool_output("c1"), "User denied the operation."));
    }
  }
}

TEST_F(SuiteAgentTest, NoTokenNoRequest) {
  // The config is rewritten without a token, so the suite run stops before contacting the
  // platform.
  home_.root().write("config/config.toml", "api_base = \"" + platform_.base() + "\"\n");
  auto r = run_platform({"suite", "demo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "Error: not authenticated — run `kavrin login` first")) << r.err;
  auto env = run_platform({"agent", "x"}, {{"KAVRIN_API_TOKEN", "env-token"}});
  EXPECT_EQ(target_, "/api/v1/task-agents/run?name=x");
  // The single request comes from the agent run, which used the environment token.
  EXPECT_EQ(platform_.requests(), 1);
}

}  // namespace
}  // namespace kavrin::test
