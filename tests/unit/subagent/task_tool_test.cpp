/*
 * Drives task_tool against a scripted model stream to check argument handling, the depth counter,
 * role definitions, events, permission questions and the SubagentStop hook. TaskFixture builds a
 * sub-agent context over a temporary work dir. with_sender attaches a channel that drain empties
 * after a run, and services() plugs in the scripted stream and records each subagent_stop call.
 * Tool questions go to a parent lent with lend_parent_to_subagents: ParentFrontEnd answers them on
 * its own thread, and the console parent answers through a callback. With no parent lent, they end
 * unanswered.
 */
#include "agent/task_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "agent/subagent_loop.h"
#include "agent/subagent_parent.h"
#include "gate/permission_settings.h"
#include "support/test_util.h"
#include "tools/task_runner.h"
#include "unit/agent/scripted_model.h"

namespace kavrin::agent {
namespace {

using namespace agent::test;

// Maps events to their type names so order and counts can be compared as plain strings.
std::vector<std::string> event_types(const std::vector<events::AgentEvent>& evs) {
  std::vector<std::string> out;
  for (const auto& e : evs) out.emplace_back(e.type());
  return out;
}

// One recorded subagent_stop call. The first argument, an optional string, is not kept.
struct StopCall {
  std::string role;
  bool success;
  std::string summary;
};

struct TaskFixture : ::testing::Test {
  kavrin::test::TempDir work;
  // script holds one list of chunks per model request and requests records each request made.
  // Tests that replay the script set next back to 0.
  ScriptedModel model;
  std::vector<StopCall> stops;
  tools::SubagentContextHandle context;
  // Set only by with_sender. Tests that never call it run without an event sender.
  base::Receiver<events::AgentEvent> rx;
  gate::ScopedPermissionSettings settings{gate::PermissionSettings{}};

  void SetUp() override {
    tools::ToolRegistry registry = tools::build_default_tool_registry(work.path());
    // The context's URL is never contacted, because services() replaces the stream with the
    // scripted one.
    context = tools::new_subagent_context("http://127.0.0.1:9", "base-model", "key", 5,
                                          work.path().string(), registry, {}, nullptr);
    // Task is added after the context was made. The tests below show that a sub-agent never gets
    // Task among its tools.
    registry.register_tool(tools::Tool::task(context));  // the parent's own registry
  }

  // Must run before run_task for drain to see that run's events.
  void with_sender() {
    auto [tx, r] = base::make_channel<events::AgentEvent>();
    rx = std::move(r);
    tools::set_subagent_event_sender(context, std::move(tx));
  }

  TaskToolServices services() {
    TaskToolServices s;
    s.stream = model.function();
    // Captures this, so the services must not outlive the fixture.
    s.subagent_stop = [this](const std::optional<std::string>&, const std::string& role,
                             bool success, const std::string& summary) {
      stops.push_back({role, success, summary});
    };
    return s;
  }

  tools::ToolResult run_task(const base::Json& args, tools::ToolRunContext run = {}) {
    return task_tool(context, args, run, services());
  }

  // Non-blocking: it takes only what is queued. After task_tool returns, that includes the closing
  // subagent_done.
  std::vector<events::AgentEvent> drain() {
    std::vector<events::AgentEvent> out;
    while (auto e = rx.try_recv()) out.push_back(std::move(*e));
    return out;
  }
};

TEST_F(TaskFixture, MissingPromptLeavesTheCounterAlone) {
  // A missing prompt, a non-string prompt, an empty prompt and a non-object argument all fail with
  // the same text. This happens before the depth counter moves or any model request is made.
  for (const base::Json& args : {base::Json::object(), base::Json{{"prompt", 5}},
                                 base::Json{{"prompt", ""}}, base::Json::array()}) {
    tools::ToolResult r = run_task(args);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.output, kTaskMissingPromptText);
    EXPECT_EQ(context->depth.load(), 0u);
  }
  EXPECT_TRUE(model.requests.empty());
}

TEST_F(TaskFixture, ThirdCallAtOnceIsRefused) {
  // Two runs already in progress. The third would be depth 2 + 1 = 3, which is over the limit of
  // 2, so it is refused and the counter stays at 2.
  context->depth = 2;
  tools::ToolResult r = run_task({{"prompt", "x"}});
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.output, "子代理嵌套深度已达上限 3/2（子代理不支持再委派 Task）");
  EXPECT_EQ(context->depth.load(), 2u);
  // From depth 1 a run is allowed, and the counter is back at 1 when it ends.
  context->depth = 1;
  model.script = {{text("fine"), done()}};
  EXPECT_TRUE(run_task({{"prompt", "x"}}).success);
  EXPECT_EQ(context->depth.load(), 1u);
}

TEST_F(TaskFixture, UnknownTypeRunsGeneralAndEventsPairUp) {
  with_sender();
  // An unknown subagent_type falls back to the general role. The output is the fixed heading
  // followed by the two text chunks joined.
  model.script = {{text("All "), text("done."), done()}};
  tools::ToolResult r =
      run_task({{"prompt", "do it"}, {"description", "small job"}, {"subagent_type", "nobody"}});
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.output, "子代理执行完成。\n\n返回结果：\nAll done.");

  auto evs = drain();
  std::vector<std::string> types = event_types(evs);
  // At least the start event, one token, one done and the closing subagent_done.
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(types.front(), "subagent_start");
  EXPECT_EQ(types.back(), "subagent_done");
  // The two pieces, read only now, wait as one.
  EXPECT_EQ(std::count(types.begin(), types.end(), "token"), 1);
  EXPECT_EQ(std::count(types.begin(), types.end(), "done"), 1);
  auto& start = std::get<events::SubagentStartEvent>(evs.front().v);
  EXPECT_EQ(start.name, "general");
  EXPECT_EQ(start.description, "small job");
  // The start event lists its tool names sorted, so they can be compared with a sorted copy of the
  // built-in registry.
  EXPECT_TRUE(std::is_sorted(start.tools.begin(), start.tools.end()));
  std::vector<std::string> built_in;  // every built-in tool, never Task
  // Built separately from the same work dir to compare against.
  for (const auto& entry : tools::build_default_tool_registry(work.path()))
    built_in.push_back(entry.first);
  std::sort(built_in.begin(), built_in.end());
  EXPECT_EQ(start.tools, built_in);
  auto& end = std::get<events::SubagentDoneEvent>(evs.back().v);
  EXPECT_TRUE(end.success);
  // The summary gives one round and the token total, then ends with the task's description.
  EXPECT_TRUE(end.summary.starts_with("子代理完成（1 轮，")) << end.summary;
  EXPECT_TRUE(end.summary.ends_with(" tokens）：small job")) << end.summary;

  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].role, "general");
  // The stop callback receives the same summary the done event carries.
  EXPECT_EQ(stops[0].summary, end.summary);
  ASSERT_EQ(model.requests.size(), 1u);
  EXPECT_EQ(model.requests[0].model, "base-model");
  EXPECT_EQ(model.requests[0].api_key, "key");
  // The system prompt comes first, then the prompt as the user message.
  ASSERT_EQ(model.requests[0].messages.size(), 2u);
  EXPECT_EQ(model.requests[0].messages[1], llm::Message::user("do it"));
}

TEST_F(TaskFixture, TaskInsideASubagentIsAnUnknownTool) {
  // The first reply calls Task from inside the sub-agent. It is not run: the second request ends
  // with a tool message calling it unknown, and the run still succeeds on the text reply.
  model.script = {{call("c1", "Task", R"({"prompt":"deeper"})"), done()},
                  {text("gave up"), done()}};
  tools::ToolResult r = run_task({{"prompt", "go"}});
  EXPECT_TRUE(r.success);
  ASSERT_EQ(model.requests.size(), 2u);
  const llm::Message& tool_msg = model.requests[1].messages.back();
  EXPECT_EQ(tool_msg.role, llm::Role::Tool);
  EXPECT_NE(tool_msg.content.text_ptr()->find("Unknown tool: Task"), std::string::npos);
}

TEST_F(TaskFixture, DefinitionChoosesRoleModelAndTools) {
  tools::AgentDefinition def;
  def.name = "reviewer";
  def.model = "role-model";
  // Unknown names, Task and duplicates are filtered out, and the rest are sorted, so these five
  // entries become git_diff and read_file.
  def.tools = std::vector<std::string>{"read_file", "nope", "read_file", "Task", "git_diff"};
  context->agents = {def};
  with_sender();
  model.script = {{text("ok"), done()}};
  TaskToolServices s = services();
  std::vector<std::string> prompt_tools;
  // Records which tools the prompt builder is handed and returns a known base. The system prompt
  // can then be compared whole: the base, then a role section holding the fixed texts used when
  // the definition gives no description or instructions.
  s.base_prompt = [&](const std::string& work_dir, const tools::ToolRegistry& registry) {
    for (const auto& d : tools::tool_definitions(registry)) prompt_tools.push_back(d.name);
    return "BASE " + work_dir;
  };
  ASSERT_TRUE(
      task_tool(context, {{"prompt", "look"}, {"subagent_type", "reviewer"}}, {}, s).success);
  EXPECT_EQ(prompt_tools, (std::vector<std::string>{"git_diff", "read_file"}));

  auto evs = drain();
  auto& start = std::get<events::SubagentStartEvent>(evs.front().v);
  EXPECT_EQ(start.name, "reviewer");
  EXPECT_EQ(start.tools, (std::vector<std::string>{"git_diff", "read_file"}));
  const llm::LlmRequest& req = model.requests.at(0);
  // The definition's model replaces the context's model.
  EXPECT_EQ(req.model, "role-model");
  ASSERT_TRUE(req.tools);
  // Only the two filtered tools are offered to the model.
  EXPECT_EQ(req.tools->size(), 2u);
  EXPECT_EQ(*req.messages[0].content.text_ptr(),
            "BASE " + work.path().string() +
                "\n\n## 子代理角色：reviewer\n（无描述）\n\n## 角色指令\n按基础规则执行委派任务。");

  // Another letter case is no match: the general sub-agent on the context's model.
  model.script.push_back({text("ok"), done()});
  ASSERT_TRUE(run_task({{"prompt", "look"}, {"subagent_type", "Reviewer"}}).success);
  EXPECT_EQ(model.requests.at(1).model, "base-model");
}

TEST_F(TaskFixture, FailedRunReportsTheErrorAndItsCauses) {
  with_sender();
  // A stream error ends the run at once. The error text becomes both the output's reason and the
  // done event's summary.
  model.script = {{error("service down")}};
  tools::ToolResult r = run_task({{"prompt", "go"}});
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.output, "子代理执行失败：service down");
  auto evs = drain();
  auto& end = std::get<events::SubagentDoneEvent>(evs.back().v);
  EXPECT_FALSE(end.success);
  EXPECT_EQ(end.summary, "service down");
  ASSERT_EQ(stops.size(), 1u);
  // The stop hook still runs, with success false, and the depth counter below is back at 0.
  EXPECT_FALSE(stops[0].success);
  EXPECT_EQ(context->depth.load(), 0u);
}

TEST_F(TaskFixture, NoSenderGivesTheSameResult) {
  // Without an event sender the result text is unchanged.
  model.script = {{text("same"), done()}};
  tools::ToolResult r = run_task({{"prompt", "go"}});
  EXPECT_EQ(r.output, "子代理执行完成。\n\n返回结果：\nsame");
}

TEST_F(TaskFixture, InterruptStopsTheSubagent) {
  // A flag set before the call cancels the run before any model request is made.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  tools::ToolRunContext run;
  run.cancel = flag;
  model.script = {{text("never"), done()}};
  tools::ToolResult r = run_task({{"prompt", "go"}}, std::move(run));
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.output, "子代理执行失败：cancelled");
  EXPECT_TRUE(model.requests.empty());
}

TEST_F(TaskFixture, MaxIterationsZeroGoesStraightToTheSummary) {
  // With zero iterations the single request is the summary request. It offers no tools and carries
  // three messages, one more than a first request's two.
  context->max_iterations = 0;
  model.script = {{text("summary"), done()}};
  tools::ToolResult r = run_task({{"prompt", "go"}});
  EXPECT_TRUE(r.success);
  ASSERT_EQ(model.requests.size(), 1u);
  EXPECT_FALSE(model.requests[0].tools);
  EXPECT_EQ(model.requests[0].messages.size(), 3u);
}

TEST_F(TaskFixture, WithoutAParentAQuestionIsRefusedAtOnce) {
  // The write_file call needs a yes that nobody can give. The run still succeeds on the next text
  // reply, and no file is written.
  model.script = {{call("w1", "write_file", R"({"path":"out.txt","content":"hi"})"), done()},
                  {text("finished"), done()}};
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(run_task({{"prompt", "go"}}).success);
  // This bounds the whole run, including the wait of the unanswered question.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_FALSE(std::filesystem::exists(work / "out.txt"));
  // Nobody is there to answer: the question ends unanswered at its short limit.
  EXPECT_NE(model.requests.back().messages.back().content.text_ptr()->find(
                "The confirmation timed out unanswered"),
            std::string::npos);
}

TEST_F(TaskFixture, DispatcherRunsTheContextsRunner) {
  model.script = {{text("via dispatch"), done()}};
  // With context->runner set, the generic dispatcher runs Task through the same scripted services
  // and returns the same output as a direct call.
  context->runner = task_runner(services());
  auto r = tools::execute_tool(tools::Tool::task(context), {{"prompt", "go"}}, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().output, "子代理执行完成。\n\n返回结果：\nvia dispatch");
}

// The parent's front end: a channel whose confirm_request events are answered by a thread.
struct ParentFrontEnd {
  AgentHandles handles;
  base::Receiver<events::AgentEvent> rx;
  // Events in arrival order. Read them only after types() has joined the thread.
  std::vector<events::AgentEvent> seen;
  // Declared last, so its destructor stops and joins it before rx and seen go away.
  std::jthread answerer;

  // When answer is nullopt, questions are recorded but left unanswered.
  explicit ParentFrontEnd(std::optional<bool> answer) {
    auto [sink, r] = events::make_agent_event_channel();
    handles.sink = sink;
    rx = std::move(r);
    auto pending = handles.pending;
    answerer = std::jthread([this, pending, answer](std::stop_token st) {
      while (!st.stop_requested()) {
        events::AgentEvent ev;
        if (rx.recv_for(ev, std::chrono::milliseconds(20)) != base::RecvStatus::Ok) continue;
        if (auto* q = std::get_if<events::ConfirmRequestEvent>(&ev.v); q && answer) {
          gate::answer_confirmation(pending, q->id, *answer);
        }
        seen.push_back(std::move(ev));
      }
    });
  }
  // Stops and joins the answerer, then lists the type names. Anything sent after this is not seen.
  std::vector<std::string> types() {
    answerer.request_stop();
    answerer.join();
    return event_types(seen);
  }
};

TEST_F(TaskFixture, QuestionsGoToTheParentsFrontEnd) {
  // The test runs one round answering no and one answering yes. Each round puts exactly one
  // question to the parent, for the write_file call. The file appears only on yes, and the tool
  // message carries the denial text only on no.
  for (bool yes : {false, true}) {
    ParentFrontEnd front(yes);
    lend_parent_to_subagents(context, event_subagent_parent(front.handles));
    model.script = {{call("w1", "write_file", R"({"path":"out.txt","content":"hi"})"), done()},
                    {text("finished"), done()}};
    // Replays the script from its first reply for this round.
    model.next = 0;
    tools::ToolResult r = run_task({{"prompt", "write it"}});
    EXPECT_TRUE(r.success);
    auto types = front.types();
    EXPECT_EQ(std::count(types.begin(), types.end(), "confirm_request"), 1) << yes;
    EXPECT_EQ(std::filesystem::exists(work / "out.txt"), yes);
    const llm::Message& tool_msg = model.requests.back().messages.back();
    EXPECT_EQ(tool_msg.content.text_ptr()->find("User denied the operation.") != std::string::npos,
              !yes);
    // Clears the record so the next round's last message is its own.
    model.requests.clear();
  }
}

TEST_F(TaskFixture, ReadOutsideTheWorkDirIsAskedNotWaived) {
  kavrin::test::TempDir outside;
  outside.write("secret.txt", "s3cret");
  // An absolute path to a file outside the work dir.
  std::string args = base::Json{{"path", (outside / "secret.txt").string()}}.dump();
  ParentFrontEnd front(false);
  lend_parent_to_subagents(context, event_subagent_parent(front.handles));
  model.script = {{call("r1", "read_file", args), done()}, {text("finished"), done()}};
  EXPECT_TRUE(run_task({{"prompt", "read it"}}).success);
  front.types();
  std::string question;
  for (const auto& ev : front.seen) {
    if (auto* q = ev.get_if<events::ConfirmRequestEvent>()) question = q->message;
  }
  // The outside read is put to the parent as a question. Once refused, the tool message holds the
  // denial and none of the file's text.
  EXPECT_TRUE(question.starts_with("Read outside workspace: ")) << question;
  std::string tool_text = *model.requests.back().messages.back().content.text_ptr();
  EXPECT_NE(tool_text.find("User denied the operation."), std::string::npos);
  EXPECT_EQ(tool_text.find("s3cret"), std::string::npos);
}

// In Bypass mode write_file runs without a question even though nobody answers. delete_path is on
// the disallowed list, so it is refused without asking and its file stays.
TEST_F(TaskFixture, BypassRunsUnaskedAndADisallowedToolStaysRefused) {
  ParentFrontEnd front(std::nullopt);  // nobody answers
  lend_parent_to_subagents(context, event_subagent_parent(front.handles));
  gate::PermissionSettings s;
  s.mode = gate::PermissionMode::Bypass;
  s.disallowed_tools = {"delete_path"};
  gate::set_permission_settings(s);
  work.write("gone.txt", "x");
  model.script = {{call("w1", "write_file", R"({"path":"out.txt","content":"hi"})"),
                   call("d1", "delete_path", R"({"path":"gone.txt"})"), done()},
                  {text("finished"), done()}};
  EXPECT_TRUE(run_task({{"prompt", "go"}}).success);
  auto types = front.types();
  EXPECT_EQ(std::count(types.begin(), types.end(), "confirm_request"), 0);
  EXPECT_TRUE(std::filesystem::exists(work / "out.txt"));
  EXPECT_TRUE(std::filesystem::exists(work / "gone.txt"));
  const llm::Message& denied = model.requests.back().messages.back();
  EXPECT_NE(denied.content.text_ptr()->find("denied by permission rules"), std::string::npos);
}

}  // namespace
}  // namespace kavrin::agent

namespace kavrin::agent {
namespace {

TEST(TaskToolHooks, SubagentStopPayloadFromTheHooksFiles) {
  kavrin::test::TempDir config;
  kavrin::test::TempDir work;
  kavrin::test::EnvGuard env("KAVRIN_CONFIG_DIR", config.path().string());
  // The work dir's own hooks run only in a trusted work dir.
  kavrin::test::EnvGuard trusted("KAVRIN_TRUST_WORKSPACE", "1");
  std::string out = (work / "payload.json").string();
  // The hook command writes whatever it receives on standard input to payload.json, so the payload
  // can be parsed and checked.
  work.write(".kavrin/hooks.json", R"({"SubagentStop":[{"command":"cat > ')" + out + R"('"}]})");
  auto context = tools::new_subagent_context(
      "http://127.0.0.1:9", "m", "k", 3, work.path().string(), tools::ToolRegistry{}, {}, nullptr);
  ScriptedModel model;
  model.script = {{text("answer"), done()}};
  TaskToolServices services;
  services.stream = model.function();
  tools::ToolResult r = task_tool(context, {{"prompt", "go"}, {"description", "d"}}, {}, services);
  ASSERT_TRUE(r.success);
  auto payload = base::parse_json(kavrin::test::read_file(out));
  ASSERT_TRUE(payload.ok()) << kavrin::test::read_file(out);
  EXPECT_EQ(payload.value()["session_id"], "subagent");
  EXPECT_EQ(payload.value()["subagent"], "general");
  EXPECT_EQ(payload.value()["success"], true);
  EXPECT_TRUE(payload.value()["summary"].get<std::string>().ends_with(" tokens）：d"));
  // The payload carries session_id 'subagent', the role, success and the summary, but no
  // tool_name.
  EXPECT_FALSE(payload.value().contains("tool_name"));
}

}  // namespace
}  // namespace kavrin::agent

namespace kavrin::agent {
namespace {

TEST_F(TaskFixture, ConsoleParentAsksUnlessConfirmationsAreSkipped) {
  // One round without skipping and one with skipping. Without skipping, the callback is asked once
  // and says no, so the write is refused. With skip_confirmations nothing is asked and the write
  // goes through. delete_path is disallowed in both rounds, so the written file stays and the last
  // tool message is that denial.
  for (bool skip : {false, true}) {
    int asked = 0;
    gate::ConsoleApprovalPolicy policy;
    policy.skip_confirmations = skip;  // run -y
    // The terminal gives no answer: the question counts as a no.
    lend_parent_to_subagents(context, console_subagent_parent(policy, [&](std::string_view) {
                               ++asked;
                               return false;
                             }));
    // Removes the previous round's file so a refused write leaves no file behind.
    std::filesystem::remove(work / "out.txt");
    model.next = 0;
    model.script = {{call("w1", "write_file", R"({"path":"out.txt","content":"hi"})"),
                     call("d1", "delete_path", R"({"path":"out.txt"})"), done()},
                    {text("finished"), done()}};
    gate::PermissionSettings s;
    s.disallowed_tools = {"delete_path"};
    gate::set_permission_settings(s);
    EXPECT_TRUE(run_task({{"prompt", "go"}}).success);
    EXPECT_EQ(asked, skip ? 0 : 1);
    EXPECT_EQ(std::filesystem::exists(work / "out.txt"), skip);
    const llm::Message& last = model.requests.back().messages.back();
    EXPECT_NE(last.content.text_ptr()->find("denied by permission rules"), std::string::npos);
    model.requests.clear();
  }
}

}  // namespace
}  // namespace kavrin::agent
