// Output that cannot be written fails the run, and a reader that went away stops it; service
// errors sent inside the stream reach the user. Through the binary, with real redirections.
#include <gmock/gmock.h>

#include "oneshot_fixture.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kFailedLine = "Error: failed to write to standard output\n";

// Standard error without the run's log lines (" INFO agent loop ...").
std::string without_log_lines(const std::string& err) {
  std::string out;
  for (const auto& line : split_lines(err))
    if (!line.starts_with(" INFO ") && !line.starts_with(" DEBUG ")) out += line + "\n";
  return out;
}

class OutputFailure : public OneshotTest {
 protected:
  // Runs kavrin with `args` under bash, its standard output going where `redirect` says
  // (">/dev/full", "| head -n 1 >/dev/null"); kavrin's own exit status and standard error.
  KavrinResult run_redirected(const std::vector<std::string>& args, const std::string& redirect,
                              const EnvList& extra = {}) {
    platform::ProcessSpec spec;
    spec.argv = {"/bin/bash", "-c", "\"$0\" \"$@\" " + redirect + "; exit ${PIPESTATUS[0]}",
                 kavrin_binary().string()};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = work();
    spec.env = env(extra);
    auto r = platform::run_capture(spec, std::chrono::seconds(60));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    if (!r.ok()) return {};
    return KavrinResult{r->outcome.status.code_or_signal(), r->out, r->err};
  }
};

TEST_F(OutputFailure, EveryWriterToAFullDiskEndsWithStatusOneAndOneLine) {
  struct Case {
    std::vector<std::string> args;
    size_t requests;
  } cases[] = {
      {{"--version"}, 0},
      {{"--help"}, 0},
      {{"-p", "hi"}, 1},
      {{"-p", "hi", "--output-format", "json"}, 1},
      // Nobody can read the first line: the run does not start.
      {{"-p", "hi", "--output-format", "stream-json"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    size_t before = server_.request_count();
    reply_text("All **good**.");
    auto r = run_redirected(c.args, ">/dev/full");
    EXPECT_EQ(r.status, 1);
    std::string err = without_log_lines(r.err);
    // A text run names its model on standard error before anything else.
    if (err.starts_with("---- kavrin (")) err.erase(0, err.find('\n') + 1);
    EXPECT_EQ(err, kFailedLine);
    EXPECT_EQ(server_.request_count() - before, c.requests);
  }
}

// A chat whose screen cannot be written ends at its first prompt: the typed line never becomes a
// turn nobody would see.
TEST_F(OutputFailure, AChatWithoutItsScreenEndsBeforeItsFirstTurn) {
  reply_text("unseen");
  auto r = run_redirected({"chat"}, "<<<'do some work' >/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, ::testing::HasSubstr(kFailedLine)) << r.err;
  EXPECT_EQ(server_.request_count(), 0u);
}

// A stream-json driver that reads the first line and exits: the run stops at its next line,
// as at Ctrl+C. No further request, no tool call.
TEST_F(OutputFailure, StreamJsonWithoutItsReaderStopsAtTheFirstFailedLine) {
  for (int turn = 1; turn <= 3; ++turn) {
    std::string file = "f" + std::to_string(turn) + ".txt";
    FakeReply reply;
    reply.delay_headers(std::chrono::milliseconds(200));
    // Words trickle in for a while before the call comes; one of them finds the pipe closed.
    for (int i = 0; i < 8; ++i)
      reply.then_write(sse::data(sse::chat_text("working ")))
          .then_sleep(std::chrono::milliseconds(250));
    reply.then_write(
        sse::chat_tool_calls_reply({{"c" + std::to_string(turn), "run_command",
                                     base::Json{{"command", "echo x > " + file}}.dump()}}));
    server_.enqueue(std::move(reply));
  }
  reply_text("done");
  auto r =
      run_redirected({"-p", "make files", "--output-format", "stream-json",
                      "--dangerously-skip-permissions", "--allow-dangerously-skip-permissions"},
                     "| head -n 1 >/dev/null");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(without_log_lines(r.err), kFailedLine);
  // The first request may have started before the first line failed; nothing after it.
  EXPECT_LE(server_.request_count(), 1u);
  for (const char* file : {"f1.txt", "f2.txt", "f3.txt"})
    EXPECT_FALSE(std::filesystem::exists(work() / file)) << file;
}

// The same driver with a pipe that stays open sees every turn: the scripted service above is
// what a reader would get (a guard against a script that never makes calls).
TEST_F(OutputFailure, StreamJsonWithItsReaderRunsEveryCall) {
  for (int turn = 1; turn <= 2; ++turn) {
    std::string file = "f" + std::to_string(turn) + ".txt";
    server_.enqueue(FakeReply::sse(
        sse::chat_tool_calls_reply({{"c" + std::to_string(turn), "run_command",
                                     base::Json{{"command", "echo x > " + file}}.dump()}})));
  }
  reply_text("done");
  auto r =
      run_redirected({"-p", "make files", "--output-format", "stream-json",
                      "--dangerously-skip-permissions", "--allow-dangerously-skip-permissions"},
                     "| cat >/dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server_.request_count(), 3u);
  EXPECT_TRUE(std::filesystem::exists(work() / "f2.txt"));
}

TEST_F(OutputFailure, TheServicesOwnErrorInTheStreamReachesTheUser) {
  server_.enqueue(FakeReply::sse(
      sse::data(sse::chat_text("par")) +
      sse::data(
          R"({"error":{"message":"Rate limit exceeded \u001b[31mfor this key","code":429}})")));
  auto r = run({"-p", "hi"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("模型响应流意外中断（未收到结束标记）。（服务端：Rate limit "
                               "exceeded [31mfor this key）"));
  EXPECT_THAT(r.err, Not(HasSubstr("\x1b")));
}

// A failed Responses reply, its stream left open: the loop cancels the request it no longer
// reads, and that cancellation is no error of its own.
TEST_F(OutputFailure, AFailedResponseLogsNoCancellation) {
  FakeReply reply = FakeReply::sse(sse::data(sse::responses_text_delta("a")) +
                                   sse::data(sse::responses_failed()));
  reply.then_stall();
  server_.enqueue(std::move(reply));
  auto r = run({"-p", "hi"}, {{"KAVRIN_LLM_API_BASE", server_.origin() + "/openai.com/v1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("response.failed"));
  EXPECT_THAT(r.err, Not(HasSubstr("cancelled")));
  EXPECT_THAT(r.err, Not(HasSubstr("LLM streaming failed")));
}

}  // namespace
}  // namespace kavrin::test
