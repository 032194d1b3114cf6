// The console loop in process: its printer, its inline questions and the order of what it
// writes, with a scripted model stream in place of the model service.
#include "agent/console_loop.h"

#include <gmock/gmock.h>

#include <deque>
#include <mutex>

#include "agent/conversation_services.h"
#include "app/control_response.h"
#include "app/oneshot_output.h"
#include "cli/additional_dirs.h"
#include "gate/permission_settings.h"
#include "support/test_util.h"
#include "tools/todo.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;
using LlmEvent = llm::LlmStreamEvent;

// Builds a ToolDoneEvent for read_file with call id c1; only success and summary vary, since those
// are all the printer's mark and summary text depend on.
events::AgentEvent tool_done(bool success, std::string summary) {
  events::ToolDoneEvent e;
  e.name = "read_file";
  e.call_id = "c1";
  e.success = success;
  e.summary = std::move(summary);
  return e;
}

// The plain start line is a newline, a dot, the tool name and a trailing space with no newline of
// its own, so the done mark printed next lands on the same line; styled output wraps the dot,
// name, mark and summary in SGR escapes, while token and usage events print nothing.
TEST(ConsolePrinter, ToolLinesPlainAndStyled) {
  events::AgentEvent start = events::ToolStartEvent{"read_file", "c1"};
  EXPECT_EQ(agent::format_agent_event(start, false), "\n· read_file ");
  EXPECT_EQ(agent::format_agent_event(start, true),
            "\n\x1b[90m·\x1b[0m \x1b[1;36mread_file\x1b[0m ");
  EXPECT_EQ(agent::format_agent_event(tool_done(true, "ok"), false), "✓ ok\n");
  EXPECT_EQ(agent::format_agent_event(tool_done(false, "bad"), true),
            "\x1b[1;31m✗\x1b[0m \x1b[90mbad\x1b[0m\n");
  EXPECT_EQ(agent::format_agent_event(events::TokenEvent{"hi"}, true), "");
  EXPECT_EQ(agent::format_agent_event(events::UsageEvent{}, true), "");
}

// The cut counts characters, not bytes: 200 copies of the two-byte é leave 140 characters, which
// is 280 bytes of the original string, so no character is split.
TEST(ConsolePrinter, SummaryIsCleanedThenCutTo140Characters) {
  std::string long_summary;
  for (int i = 0; i < 200; ++i) long_summary += "é";
  std::string shown = agent::format_agent_event(tool_done(true, long_summary), false);
  EXPECT_EQ(shown, "✓ " + long_summary.substr(0, 280) + "\n");  // 140 two-byte characters

  // ESC, BEL, the two-byte C1 control and DEL are dropped while tab and newline stay, so the text
  // that followed the ESC survives as the visible "[31m".
  std::string dirty =
      "a\x1b[31mred\x07\tb\nc\xc2\x9b"
      "d\x7f"
      "e";
  EXPECT_EQ(agent::format_agent_event(tool_done(true, dirty), false), "✓ a[31mred\tb\ncde\n");
  // Tool output goes through the same cleaning but gets no mark and no newline added.
  events::AgentEvent out = events::ToolOutputEvent{"run_command", "c1", "x\x1b]0;t\x07y"};
  EXPECT_EQ(agent::format_agent_event(out, false), "x]0;ty");
}

// A model that plays one scripted reply per request.
class ScriptedModel {
 public:
  // Replies are served first in, first out, one per request.
  void add(std::vector<LlmEvent> reply) { replies_.push_back(std::move(reply)); }
  // The returned function captures this, so the ScriptedModel must outlive every run that uses the
  // stream.
  agent::StreamFunction stream() {
    return [this](llm::LlmRequest request) -> base::Result<void> {
      std::vector<LlmEvent> reply;
      {
        // The queue and counter change under mu_, and the events are sent only after the lock is
        // released, so a receiver that waits never holds it.
        std::lock_guard lk(mu_);
        ++requests_;
        // Running out of replies fails that request with an error rather than waiting.
        if (replies_.empty()) return base::Error("no scripted reply");
        reply = std::move(replies_.front());
        replies_.pop_front();
      }
      // Events go out in script order; nothing is added here, so a reply that should end normally
      // must carry its own Done.
      for (auto& e : reply) request.events.send(std::move(e));
      return base::ok();
    };
  }

 private:
  std::mutex mu_;
  std::deque<std::vector<LlmEvent>> replies_;
  int requests_ = 0;
};

// Each piece becomes its own TextDelta, followed by Done, so a test can check that the pieces are
// joined into one answer.
std::vector<LlmEvent> text_reply(std::vector<std::string> pieces) {
  std::vector<LlmEvent> out;
  for (auto& p : pieces) out.push_back(LlmEvent{LlmEvent::TextDelta{std::move(p)}});
  out.push_back(LlmEvent{LlmEvent::Done{}});
  return out;
}

std::vector<LlmEvent> call_reply(std::string text, std::string id, std::string name,
                                 std::string args) {
  std::vector<LlmEvent> out;
  // An empty text emits no TextDelta, so the first thing written for such a reply is the tool
  // line.
  if (!text.empty()) out.push_back(LlmEvent{LlmEvent::TextDelta{std::move(text)}});
  out.push_back(LlmEvent{LlmEvent::ToolCallReady{std::move(id), std::move(name), std::move(args)}});
  out.push_back(LlmEvent{LlmEvent::Done{}});
  return out;
}

class ConsoleLoop : public ::testing::Test {
 protected:
  // Building settings with no rules before each test, as the disallowed-tool test does again at
  // its end, keeps one test's rules from reaching the next.
  ConsoleLoop() : registry_(tools::build_default_tool_registry(dir_.path())) {
    (void)gate::build_permission_settings(std::nullopt, std::nullopt, {}, {}, {});
  }

  // Fills every field a test does not study, so a test sets only skip_confirmations,
  // max_iterations or ask.
  base::Result<events::AgentRunResult> run(agent::ConsoleRunOptions options = {}) {
    options.work_dir = dir_.path().string();
    options.settings = {"http://127.0.0.1:1/v1", "test-model", "k"};
    options.stream = model_.stream();
    options.styled = false;
    // Both callbacks append to one log with a prefix, so the test sees the interleaving of tool
    // lines and answers.
    options.write = [this](std::string_view t) { log("out:" + std::string(t)); };
    options.print_answer = [this](std::string_view t) { log("answer:" + std::string(t)); };
    // The default question handler is installed only when the test gave none; it returns answer_
    // as it stands when the question is asked.
    if (!options.ask) {
      options.ask = [this](std::string_view q) {
        log("ask:" + std::string(q));
        return answer_;
      };
    }
    agent::PlainConversation conversation(
        {llm::Message::system("sys"), llm::Message::user("task")});
    return agent::run_agent_console(conversation, registry_, options);
  }

  // Appends under mu_, so callbacks arriving from another thread cannot interleave inside the
  // vector.
  void log(std::string entry) {
    std::lock_guard lk(mu_);
    log_.push_back(std::move(entry));
  }

  TempDir dir_;
  tools::ToolRegistry registry_;
  ScriptedModel model_;
  bool answer_ = false;
  std::mutex mu_;
  std::vector<std::string> log_;
};

// Text that arrives with a tool call is printed as an answer before the tool line, and the five
// streamed pieces appear as one answer; exactly four entries shows that nothing is printed twice.
TEST_F(ConsoleLoop, AnswerIsRenderedOnceBeforeTheToolLineAndAtTheEnd) {
  model_.add(call_reply("Let me look.", "c1", "list_directory", R"({"path":"."})"));
  model_.add(text_reply({"Fi", "ve ", "pie", "ces", "."}));
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->iterations, 2u);
  ASSERT_EQ(log_.size(), 4u) << ::testing::PrintToString(log_);
  EXPECT_EQ(log_[0], "answer:Let me look.");
  EXPECT_EQ(log_[1], "out:\n· list_directory ");
  EXPECT_THAT(log_[2], ::testing::StartsWith("out:✓ "));
  EXPECT_EQ(log_[3], "answer:Five pieces.");
}

// With no text before the call, the tool line comes first, then the question, then the cancel
// mark; a refusal is not counted as a tool error and leaves no file.
TEST_F(ConsoleLoop, QuestionComesAfterItsToolLineAndNoIsARefusal) {
  model_.add(call_reply("", "c1", "write_file", R"({"path":"a.txt","content":"x"})"));
  model_.add(text_reply({"ok"}));
  answer_ = false;
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->tool_errors, 0u);
  ASSERT_GE(log_.size(), 3u);
  EXPECT_EQ(log_[0], "out:\n· write_file ");
  EXPECT_THAT(log_[1], ::testing::StartsWith("ask:"));
  EXPECT_EQ(log_[2], "out:⊘ Cancelled: User denied the operation.\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "a.txt"));
}

// skip_confirmations removes every question, but a tool on the disallowed list is still refused;
// the settings are reset at the end so later tests start with no rules.
TEST_F(ConsoleLoop, YesRunsUnaskedWhileADisallowedToolStaysRefused) {
  ASSERT_TRUE(
      gate::build_permission_settings(std::nullopt, std::nullopt, {}, {"delete_path"}, {}).ok());
  dir_.write("gone.txt", "x");
  model_.add(call_reply("", "c1", "write_file", R"({"path":"a.txt","content":"x"})"));
  model_.add(call_reply("", "c2", "delete_path", R"({"path":"gone.txt"})"));
  model_.add(text_reply({"ok"}));
  agent::ConsoleRunOptions options;
  options.skip_confirmations = true;
  auto r = run(options);
  ASSERT_TRUE(r.ok()) << r.error().message();
  for (const auto& entry : log_) EXPECT_THAT(entry, ::testing::Not(::testing::StartsWith("ask:")));
  EXPECT_EQ(dir_.read("a.txt"), "x");
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "gone.txt"));
  EXPECT_THAT(::testing::PrintToString(log_), HasSubstr("denied by permission rules"));
  (void)gate::build_permission_settings(std::nullopt, std::nullopt, {}, {}, {});
}

// A stream error after partial text prints nothing and the run fails with the stream's message.
TEST_F(ConsoleLoop, AFailedReplyDropsItsTextAndEndsTheRun) {
  model_.add(
      {LlmEvent{LlmEvent::TextDelta{"half an ans"}}, LlmEvent{LlmEvent::Error{"stream broke"}}});
  auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "stream broke");
  EXPECT_TRUE(log_.empty()) << ::testing::PrintToString(log_);
}

// With zero iterations no tool round runs, yet one request is still made and its text becomes the
// response and the only answer.
TEST_F(ConsoleLoop, ZeroIterationsGoesStraightToTheSummary) {
  model_.add(text_reply({"summary"}));
  agent::ConsoleRunOptions options;
  options.max_iterations = 0;
  auto r = run(options);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->iterations, 0u);
  EXPECT_EQ(r->response, "summary");
  EXPECT_EQ(log_, (std::vector<std::string>{"answer:summary"}));
}

// A zero total shows a dash; 1 of 3 shows 33%, so the fraction is rounded down; the extreme rows
// check values where hit times 100 would not fit in 64 bits.
TEST(OneshotOutput, CacheHitText) {
  struct Case {
    uint64_t hit, miss;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{{0, 0, "—"},
                                         {30, 70, "30%"},
                                         {1, 2, "33%"},
                                         {5, 0, "100%"},
                                         {UINT64_MAX, 0, "100%"},
                                         {UINT64_MAX / 2, UINT64_MAX / 2, "50%"}}) {
    EXPECT_EQ(app::cache_hit_text(c.hit, c.miss), c.text) << c.hit << "/" << c.miss;
  }
}

// The cost is shown to four decimals (0.0123456 becomes ¥0.0123), and 30 hits against 70 misses
// give 30%.
TEST(OneshotOutput, EndLines) {
  events::AgentRunResult r;
  r.iterations = 3;
  r.input_tokens = 1200;
  r.output_tokens = 34;
  r.context_tokens = 900;
  r.context_limit = 64000;
  r.cache_hit_tokens = 30;
  r.cache_miss_tokens = 70;
  app::EndLineFacts facts{"m1", "http://api", 0.0123456, false};
  EXPECT_EQ(app::run_end_lines(r, facts),
            "---- done (3 iterations) ----\n"
            "---- 成本 ¥0.0123 · 缓存命中 30% · 输入 1200 tokens / 输出 34 tokens ----\n");
  facts.verbose = true;
  // The first call had zero tool errors and no verbose flag, so only the second adds the verbose
  // line and the failed-calls line.
  r.tool_errors = 2;
  EXPECT_EQ(app::run_end_lines(r, facts),
            "---- done (3 iterations) ----\n"
            "---- 成本 ¥0.0123 · 缓存命中 30% · 输入 1200 tokens / 输出 34 tokens ----\n"
            "---- verbose: model=m1 · api=http://api · 上下文 900 / 64000 tokens（缓存命中 30 / "
            "未命中 70）----\n"
            "---- 有 2 个工具调用失败（exit 1）——用 --json 看 tool_errors 明细 ----\n");
}

// A NaN cost becomes JSON null, while a finite cost stays a number.
TEST(OneshotOutput, SummaryCostIsNullWhenNotFinite) {
  events::AgentRunResult r;
  EXPECT_TRUE(app::run_summary_json(r, std::nan(""))["cost"].is_null());
  EXPECT_EQ(app::run_summary_json(r, 0.5)["cost"], 0.5);
}

// Only type control_response, the exact id compared case-sensitively, and allow as the boolean
// true give consent; key order and extra keys are ignored, while an array, bare words and an empty
// line are refused.
TEST(ControlResponse, OnlyAnExactYesForThePendingIdAllows) {
  struct Case {
    std::string line;
    bool allow;
  };
  const std::string id = "confirm-c1";
  for (const Case& c : std::vector<Case>{
           {R"({"type":"control_response","id":"confirm-c1","allow":true})", true},
           {R"({"allow":true,"id":"confirm-c1","type":"control_response","x":1})", true},
           {R"({"type":"control_response","id":"confirm-c1","allow":false})", false},
           {R"({"type":"control_response","id":"confirm-c1","allow":"yes"})", false},
           {R"({"type":"control_response","id":"confirm-c1"})", false},
           {R"({"type":"control_response","id":"confirm-c2","allow":true})", false},
           {R"({"type":"control_response","id":"CONFIRM-c1","allow":true})", false},
           {R"({"type":"control_response","allow":true})", false},
           {R"({"type":"control","id":"confirm-c1","allow":true})", false},
           {R"([{"type":"control_response","id":"confirm-c1","allow":true}])", false},
           {"allow", false},
           {"", false}}) {
    EXPECT_EQ(app::parse_control_response(c.line, id), c.allow) << c.line;
  }
  // With an empty pending id, a response that carries no id is accepted.
  EXPECT_TRUE(app::parse_control_response(R"({"type":"control_response","allow":true})", ""));
}

// A link resolves to its canonical target and a plain file is accepted as well; input order is
// kept. Of two missing values, only the first is reported, in the form it was given, and empty
// input gives an empty list.
TEST(AdditionalDirs, ResolvedInOrderCanonicalOrTheFirstMissingValue) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "a");
  dir.write("file.txt", "x");
  std::filesystem::create_symlink(dir.path() / "a", dir.path() / "link");
  auto ok = cli::resolve_additional_dirs(
      {(dir.path() / "link").string(), (dir.path() / "file.txt").string()});
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(*ok, (std::vector<std::filesystem::path>{
                     std::filesystem::canonical(dir.path() / "a"),
                     std::filesystem::canonical(dir.path() / "file.txt")}));
  auto missing = cli::resolve_additional_dirs(
      {(dir.path() / "a").string(), "not/there", (dir.path() / "also-missing").string()});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "附加目录不存在：not/there");
  EXPECT_TRUE(cli::resolve_additional_dirs({})->empty());
}

}  // namespace
}  // namespace kavrin::test
