// The task, the set-up failures and the text output of a one-shot run, through the binary.
#include <gmock/gmock.h>

#include "oneshot_fixture.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// "  fix  the" and "bug  " are joined by one space into "  fix  the bug  " and then trimmed only
// at the ends, which keeps the inner double space.
TEST_F(OneshotTest, TaskWordsAreJoinedWithOneBlankAndTrimmed) {
  reply_text("ok");
  auto r = run({"run", "  fix  the", "bug  ", "--output-format", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(first_task(), "fix  the bug");
}

TEST_F(OneshotTest, PipedTaskIsTrimmed) {
  reply_text("ok");
  // Newlines, carriage returns and spaces are stripped from both ends of the piped task.
  auto r = run({"run", "--json"}, {}, std::string("\n  fix the bug \r\n\n"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(first_task(), "fix the bug");
}

TEST_F(OneshotTest, PrintWithoutValueReadsThePipedTask) {
  reply_text("ok");
  // A flag right after -p counts as no value, so the task is read from standard input.
  auto r = run({"-p", "--output-format", "json"}, {}, std::string(" piped task \n"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(first_task(), "piped task");
}

TEST_F(OneshotTest, PrintWithValueNeverReadsStdin) {
  reply_text("ok");
  // Standard input stays open and silent: a run that read it would never end.
  auto live = start({"-p", "the task", "--output-format", "json"});
  ASSERT_TRUE(live->started());
  EXPECT_EQ(live->wait(), 0) << live->err();
  EXPECT_EQ(first_task(), "the task");
}

TEST_F(OneshotTest, BlankPipedTaskGivesTheTaskText) {
  // Whitespace-only input counts as no task, so the run fails before any request is sent.
  auto r = run({"run"}, {}, std::string(" \n\t \n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Please provide a task description. Example: kavrin run "
                               "fix-the-bug (or pipe it via stdin: echo \"fix the bug\" | "
                               "kavrin run)"));
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(OneshotTest, PipedTaskThatIsNotUtf8IsAnError) {
  // 0xff and 0xfe cannot appear in UTF-8, so the run stops before any request.
  auto r = run({"run"}, {}, std::string("fix \xff\xfe it"));
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("UTF-8"));
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(OneshotTest, WithoutKeyTheFourLineMessageAndNothingOnStdout) {
  // Stderr must hold exactly these four lines and stdout nothing.
  auto r = home_.run({"-p", "do it"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: No LLM API key configured.\nSet it with:\n"
            "  kavrin config set llm_api_key <your-key>\n"
            "  or export KAVRIN_LLM_API_KEY=<your-key>\n");
}

TEST_F(OneshotTest, MissingAttachedDirIsTheRunsError) {
  // The relative path is echoed back as given.
  auto r = run({"-p", "x", "--add-dir", "no/such/dir"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("附加目录不存在：no/such/dir"));
  EXPECT_EQ(r.out, "");
}

// A scripted model that writes a file, edits it and shows it with cat.
class ScriptedEdits : public OneshotTest {
 protected:
  // Three tool calls are scripted, then a final answer built frame by frame: markdown text, a
  // "stop" finish and a usage frame that the cost line's cache figure comes from.
  void script() {
    reply_call("c1", "write_file", {{"path", "notes.txt"}, {"content", "alpha\nbeta\n"}});
    reply_call("c2", "edit_file",
               {{"path", "notes.txt"},
                {"edits", base::Json::array({{{"old_text", "beta"}, {"new_text", "gamma"}}})}});
    reply_call("c3", "run_command", {{"command", "cat notes.txt"}});
    server_.enqueue(FakeReply::sse(sse::data(sse::chat_text("# Done\n\nThe file is **ready**.")) +
                                   sse::data(sse::chat_finish("stop")) +
                                   sse::data(sse::chat_usage(100, 10, 30, 70)) + sse::done()));
  }
};

TEST_F(ScriptedEdits, RunYesCarriesOutEveryCall) {
  script();
  auto r = run({"run", "-y", "make notes"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The edit was applied to the freshly written file, turning beta into gamma.
  EXPECT_EQ(read_file(work() / "notes.txt"), "alpha\ngamma\n");

  EXPECT_THAT(r.err, HasSubstr("---- kavrin ("));
  EXPECT_THAT(r.out, HasSubstr("· write_file ✓"));
  EXPECT_THAT(r.out, HasSubstr("· edit_file ✓"));
  EXPECT_THAT(r.out, HasSubstr("· run_command ✓"));
  EXPECT_THAT(r.out, HasSubstr("alpha"));  // the command's summary
  // The answer is rendered once, as a whole document.
  EXPECT_THAT(r.out, HasSubstr("# Done"));
  // Bold markers are gone and no escape bytes appear, so the answer is rendered as plain text when
  // stdout is not a terminal.
  EXPECT_THAT(r.out, HasSubstr("The file is ready."));
  EXPECT_THAT(r.out, Not(HasSubstr("\x1b")));
  // Four iterations match the four requests: three tool rounds plus the final answer.
  EXPECT_THAT(r.err, HasSubstr("---- done (4 iterations) ----\n"));
  EXPECT_THAT(r.err, HasSubstr("---- 成本 ¥"));
  EXPECT_THAT(r.err, HasSubstr(" · 缓存命中 30% · 输入 "));
  EXPECT_THAT(r.err, Not(HasSubstr("工具调用失败")));
  EXPECT_EQ(server_.request_count(), 4u);
}

// Without -y and without a terminal, each confirmation is refused; the model still gets four
// requests, because each refusal comes back to it as a tool result.
TEST_F(ScriptedEdits, WithoutYesAndWithoutTerminalEveryQuestionIsRefused) {
  script();
  auto r = run({"run", "make notes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(work() / "notes.txt"));
  // Nobody was asked: the refusal has its own mark and says so.
  EXPECT_THAT(r.out, HasSubstr("· write_file ⊘ Cancelled: Nobody could answer the confirmation (no "
                               "terminal to ask at); the operation was refused."));
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_THAT(reqs[1].body, HasSubstr("the operation was refused"));
}

// The model named in --setting appears in the header, and exactly three "----" lines are printed;
// with no cache figures, the cache-hit slot shows a dash.
TEST_F(OneshotTest, TextModeHeaderEndLinesAndCacheDash) {
  reply_text("All **good**.");
  auto r = run({"-p", "hello", "--setting", "model=test-model"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The run's own lines; log lines go to standard error too.
  std::vector<std::string> err_lines;
  for (const auto& line : split_lines(r.err))
    if (line.starts_with("----")) err_lines.push_back(line);
  ASSERT_GE(err_lines.size(), 3u) << r.err;
  EXPECT_EQ(err_lines[0], "---- kavrin (test-model) ----");
  EXPECT_EQ(err_lines[1], "---- done (1 iterations) ----");
  EXPECT_THAT(err_lines[2], ::testing::MatchesRegex(
                                "---- 成本 ¥[0-9]+\\.[0-9]{4} · 缓存命中 — · 输入 [0-9]+ tokens / "
                                "输出 [0-9]+ tokens ----"));
  EXPECT_EQ(err_lines.size(), 3u) << r.err;
  EXPECT_THAT(r.out, HasSubstr("All good."));
}

TEST_F(OneshotTest, VerboseAddsOneEndLine) {
  reply_text("fine");
  auto r = run({"-p", "hello", "--verbose"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("---- verbose: model="));
  // The verbose line includes the fake server's base URL as the API.
  EXPECT_THAT(r.err, HasSubstr(" · api=" + server_.base_url() + " · 上下文 "));
}

// A tool failure makes the exit status 1 even though the run completes its two iterations.
TEST_F(OneshotTest, OneFailedToolGivesTheExtraLineAndStatusOne) {
  reply_call("c1", "read_file", {{"path", "missing.txt"}});
  reply_text("could not read it");
  auto r = run({"-p", "read it"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.out, HasSubstr("· read_file ✗"));
  EXPECT_THAT(
      r.err, HasSubstr("---- 有 1 个工具调用失败（exit 1）——用 --json 看 tool_errors 明细 ----\n"));
  EXPECT_THAT(r.err, HasSubstr("---- done (2 iterations) ----"));
}

// Bytes that would drive a terminal: CSI and OSC sequences, BEL, a C1 CSI and DEL.
bool has_terminal_controls(const std::string& text) {
  // ESC, BEL and DEL are checked anywhere; 0xc2 followed by a byte from 0x80 to 0x9f is UTF-8 for
  // a C1 control, so "\xc2\x9b" is the one-byte CSI.
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b || c == 0x07 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f)
      return true;
  }
  return false;
}

TEST_F(OneshotTest, ModelTextNeverDrivesTheTerminal) {
  // Holds a clear-screen CSI, an OSC title ended by BEL, a C1 CSI and DEL.
  const std::string hostile =
      "a\x1b[2Jb\x1b]0;owned\x07c\xc2\x9b"
      "31md\x7f";
  // The tool name and path carry escapes too, so the tool-call lines are checked as well as the
  // answer.
  reply_call("c1", "read_\x1b[31mfile", {{"path", "x\x1b[2J.txt"}});
  reply_text("## Title" + hostile + "\n\nbody " + hostile);
  auto r = run({"-p", "hello"});
  EXPECT_FALSE(has_terminal_controls(r.out)) << r.out;
  EXPECT_FALSE(has_terminal_controls(r.err)) << r.err;
  EXPECT_THAT(r.out, HasSubstr("body"));

  // The plan renderer must strip the same bytes from the heading and the steps.
  reply_text("PLAN:\n## Fix" + hostile + "\n1. Step " + hostile + "\n2. Two\n");
  auto plan = run({"-p", "fix", "--permission-mode", "plan"});
  ASSERT_EQ(plan.status, 0) << plan.err;
  EXPECT_FALSE(has_terminal_controls(plan.out)) << plan.out;
  EXPECT_THAT(plan.out, HasSubstr("Two"));
}

TEST_F(OneshotTest, TextModeLoopFailureIsTheRunsError) {
  // An HTTP 400 on the first request ends the run with status 1 and no "done" line.
  server_.enqueue(FakeReply::text(400, "bad request"));
  auto r = run({"-p", "hello"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: "));
  EXPECT_THAT(r.err, Not(HasSubstr("---- done")));
}

}  // namespace
}  // namespace kavrin::test
