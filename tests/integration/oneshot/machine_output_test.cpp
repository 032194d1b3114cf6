// The json document and the stream-json protocol of a one-shot run, through the binary.
#include <gmock/gmock.h>

#include "oneshot_fixture.h"

namespace kavrin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Summary members in sorted order, which is how the json document writes them. A stream-json
// result line carries the same members with "type" appended, which still sorts last.
const std::vector<std::string> kSummaryKeys = {
    "cache_hit_tokens", "cache_miss_tokens", "cost",     "input_tokens",
    "iterations",       "output_tokens",     "response", "tool_errors"};

// The non-throwing parse (third argument false) turns a line that is not JSON, or not an object,
// into a plain false.
bool has_type(const std::string& line, const std::string& type) {
  auto j = base::Json::parse(line, nullptr, false);
  return j.is_object() && j.value("type", "") == type;
}

// The type is captured by value, so the predicate stays valid after the caller's string is gone.
auto type_is(std::string type) {
  return [type](const std::string& line) { return has_type(line, type); };
}

// Unlike `has_type`, this parse throws on text that is not JSON. It gives "" when there is no id.
std::string confirm_id(const std::string& line) {
  return base::Json::parse(line).value("id", "");
}

// `allow` is JSON so tests can send true, false or a string, and `type` can be changed. Each
// answer ends in a newline, because the binary reads answers by line.
std::string answer(const std::string& id, const base::Json& allow,
                   const std::string& type = "control_response") {
  return base::Json{{"type", type}, {"id", id}, {"allow", allow}}.dump() + "\n";
}

// The usage event's 30 and 70 return as cache_hit_tokens and cache_miss_tokens.
TEST_F(OneshotTest, JsonPrintsOnePrettyDocumentInByteOrder) {
  server_.enqueue(FakeReply::sse(sse::data(sse::chat_text("the answer")) +
                                 sse::data(sse::chat_finish("stop")) +
                                 sse::data(sse::chat_usage(10, 2, 30, 70)) + sse::done()));
  auto r = run({"-p", "hello", "--output-format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(member_order(r.out), kSummaryKeys);
  // The two-space indent and the key on its own line show the document is pretty-printed, not
  // compact.
  EXPECT_THAT(r.out, HasSubstr("\n  \"cache_hit_tokens\": 30,\n"));
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  auto doc = base::Json::parse(r.out);
  EXPECT_EQ(doc["response"], "the answer");
  EXPECT_EQ(doc["iterations"], 1);
  EXPECT_EQ(doc["cache_miss_tokens"], 70);
  EXPECT_TRUE(doc["cost"].is_number());
  EXPECT_EQ(doc["tool_errors"], 0);
}

// A 400 from the service fails the loop: status 1, and a pretty document with only "error" and
// "type".
TEST_F(OneshotTest, JsonLoopFailurePrintsThePrettyErrorDocument) {
  server_.enqueue(FakeReply::text(400, "no such model"));
  auto r = run({"-p", "hello", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(member_order(r.out), (std::vector<std::string>{"error", "type"}));
  EXPECT_THAT(r.out, HasSubstr("\n  \"type\": \"error\"\n}\n"));
}

// No answer arrives within the 300 ms limit, so the write is refused and the model's next reply
// still ends the run normally.
TEST_F(OneshotTest, JsonConfirmationWaitsOutItsLimitIsRefusedAndTheRunGoesOn) {
  reply_call("c1", "write_file", {{"path", "a.txt"}, {"content", "x"}});
  reply_text("gave up");
  // -y plays no part in a json run.
  auto r = run({"run", "-y", "write it", "--output-format", "json"},
               {{"KAVRIN_CONFIRMATION_TIMEOUT_MS", "300"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(work() / "a.txt"));
  auto reqs = server_.requests();
  // Exactly two requests: the tool call, then the one carrying the refusal to the model.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_THAT(reqs[1].body, HasSubstr("The confirmation timed out unanswered"));
  EXPECT_EQ(base::Json::parse(r.out)["response"], "gave up");
}

// The model finishes normally, yet a failed read still makes the exit status 1.
TEST_F(OneshotTest, JsonFailedToolsEndWithStatusOne) {
  reply_call("c1", "read_file", {{"path", "missing.txt"}});
  reply_text("done");
  auto r = run({"-p", "read", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(base::Json::parse(r.out)["tool_errors"], 1);
}

// The 700 ms pause splits "Hello" into two token pieces with the process still alive between them.
TEST_F(OneshotTest, StreamJsonInitEventsAndResultLines) {
  // The second piece is held back: the first token line must be readable before it comes.
  server_.enqueue(FakeReply::sse(sse::data(sse::chat_text("Hel")))
                      .then_sleep(std::chrono::milliseconds(700))
                      .then_write(sse::data(sse::chat_text("lo")) +
                                  sse::data(sse::chat_finish("stop")) + sse::done()));
  auto live = start({"-p", "hi", "--output-format", "stream-json"});
  ASSERT_TRUE(live->started());
  auto init = live->next_line(type_is("system"));
  ASSERT_TRUE(init) << live->err();
  EXPECT_EQ(member_order(*init), (std::vector<std::string>{"model", "session_id", "subtype",
                                                           "tools", "type", "work_dir"}));
  auto init_json = base::Json::parse(*init);
  EXPECT_EQ(init_json["subtype"], "init");
  std::vector<std::string> tools = init_json["tools"];
  EXPECT_TRUE(std::is_sorted(tools.begin(), tools.end()));
  EXPECT_THAT(tools, ::testing::Contains("Task"));
  EXPECT_THAT(tools, ::testing::Contains("read_file"));
  EXPECT_EQ(init_json["work_dir"], work().string());

  auto token = live->next_line(type_is("token"));
  ASSERT_TRUE(token);
  // The process still running proves the first token line was flushed while the reply was paused,
  // not buffered until exit.
  EXPECT_TRUE(live->running()) << "the token line came only at the end";
  EXPECT_EQ(member_order(*token).front(), "type");

  auto result = live->next_line(type_is("result"));
  ASSERT_TRUE(result) << live->err();
  auto keys = member_order(*result);
  // Matches the sorted member order: the summary keys, then "type".
  std::vector<std::string> expected = kSummaryKeys;
  expected.push_back("type");
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(base::Json::parse(*result)["response"], "Hello");
  EXPECT_EQ(live->wait(), 0);

  // `lines()` is read after `wait()`, so it holds every stdout line. Each must be a JSON object,
  // with "system" first and "result" last.
  std::vector<std::string> types;
  for (const auto& line : live->lines()) {
    auto j = base::Json::parse(line, nullptr, false);
    ASSERT_TRUE(j.is_object()) << line;
    types.push_back(j.value("type", ""));
  }
  EXPECT_EQ(types.front(), "system");
  EXPECT_EQ(types.back(), "result");
  EXPECT_THAT(types, ::testing::Contains("usage"));
  EXPECT_THAT(types, ::testing::Contains("done"));
}

// Only a control_response with the request's id and a boolean true lets the write run. A string
// "yes", another type, another id or a line that is not JSON all refuse.
TEST_F(OneshotTest, StreamJsonAnswersDecideEachConfirmation) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string& id)> line;
    bool runs;
  };
  const std::vector<Case> cases = {
      {"allow true", [](const std::string& id) { return answer(id, true); }, true},
      {"allow false", [](const std::string& id) { return answer(id, false); }, false},
      {"allow \"yes\"", [](const std::string& id) { return answer(id, "yes"); }, false},
      {"other type", [](const std::string& id) { return answer(id, true, "control"); }, false},
      {"other id", [](const std::string& id) { return answer(id + "x", true); }, false},
      {"no JSON", [](const std::string&) { return std::string("allow\n"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must start without the file, and queues its own two replies for its own run.
    std::filesystem::remove(work() / "made.txt");
    reply_call("call-1", "write_file", {{"path", "made.txt"}, {"content", "x"}});
    reply_text("finished");
    auto live = start({"-p", "make it", "--output-format", "stream-json"});
    ASSERT_TRUE(live->started());
    auto confirm = live->next_line(type_is("confirm_request"));
    ASSERT_TRUE(confirm) << live->err();
    // The request id is "confirm-" followed by the tool call's id.
    EXPECT_EQ(confirm_id(*confirm), "confirm-call-1");
    live->write(c.line(confirm_id(*confirm)));
    // A tool_done line arrives whether the call ran or was refused; when refused, it carries the
    // denial text.
    auto done = live->next_line(type_is("tool_done"));
    ASSERT_TRUE(done);
    EXPECT_EQ(live->wait(), 0) << live->err();
    EXPECT_EQ(std::filesystem::exists(work() / "made.txt"), c.runs);
    if (!c.runs) {
      EXPECT_THAT(*done, HasSubstr("User denied the operation."));
    }
  }
}

// Without -p, the task comes from stdin. Once stdin has ended no answer can come, so the question
// is refused without waiting; the 20-second bound checks that.
TEST_F(OneshotTest, StreamJsonWithEndedStdinRefusesAtOnce) {
  reply_call("c1", "write_file", {{"path", "made.txt"}, {"content", "x"}});
  reply_text("finished");
  // The task came on standard input, so it has ended before the question.
  auto started = std::chrono::steady_clock::now();
  auto r = run({"run", "--output-format", "stream-json"}, {}, std::string("make it\n"));
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(work() / "made.txt"));
  EXPECT_THAT(r.out, HasSubstr("User denied the operation."));
  EXPECT_LT(took, std::chrono::seconds(20));
}

// Answers written before any request exists are queued and used in order: the first refuses c1,
// the second allows c2.
TEST_F(OneshotTest, StreamJsonAnswersWrittenInAdvanceAreUsedInOrder) {
  reply_call("c1", "write_file", {{"path", "one.txt"}, {"content", "1"}});
  reply_call("c2", "write_file", {{"path", "two.txt"}, {"content", "2"}});
  reply_text("finished");
  auto live = start({"-p", "make them", "--output-format", "stream-json"});
  ASSERT_TRUE(live->started());
  live->write(answer("confirm-c1", false) + answer("confirm-c2", true));
  auto result = live->next_line(type_is("result"));
  ASSERT_TRUE(result) << live->err();
  EXPECT_EQ(live->wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(work() / "one.txt"));
  EXPECT_EQ(read_file(work() / "two.txt"), "2");
}

// An unreadable line refuses only the request it was meant for; the next line still answers c2.
TEST_F(OneshotTest, StreamJsonAnswerLineNotUtf8RefusesThatRequestOnly) {
  reply_call("c1", "write_file", {{"path", "one.txt"}, {"content", "1"}});
  reply_call("c2", "write_file", {{"path", "two.txt"}, {"content", "2"}});
  reply_text("finished");
  auto live = start({"-p", "make them", "--output-format", "stream-json"});
  ASSERT_TRUE(live->started());
  // A yes for c1, but with a byte that is not UTF-8: unreadable, so refused; c2 still reads.
  live->write(std::string(R"({"type":"control_response","id":"confirm-c1","allow":true,"x":")") +
              "\xff\"}\n" + answer("confirm-c2", true));
  auto result = live->next_line(type_is("result"));
  ASSERT_TRUE(result) << live->err();
  EXPECT_EQ(live->wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(work() / "one.txt"));
  EXPECT_EQ(read_file(work() / "two.txt"), "2");
}

// On a loop failure, the stream still opens with the system line and ends with an error line that
// has only "error" and "type", with no result line.
TEST_F(OneshotTest, StreamJsonLoopFailureEndsWithTheErrorLine) {
  server_.enqueue(FakeReply::text(400, "no such model"));
  auto r = run({"-p", "hi", "--output-format", "stream-json"});
  EXPECT_EQ(r.status, 1);
  auto lines = split_lines(r.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(has_type(lines.front(), "system"));
  EXPECT_EQ(member_order(lines.back()), (std::vector<std::string>{"error", "type"}));
  EXPECT_TRUE(has_type(lines.back(), "error"));
  EXPECT_THAT(r.out, Not(HasSubstr("\"type\":\"result\"")));
}

// The command's output holds bytes that are not UTF-8, yet every stdout line must still parse as a
// JSON object.
TEST_F(OneshotTest, StreamJsonInvalidUtf8InToolOutputKeepsTheStreamGoing) {
  home_.root().write("work/bad.txt", std::string("ok \xff\xfe bytes\n"));
  reply_call("c1", "run_command", {{"command", "cat bad.txt"}});
  reply_text("seen");
  auto live = start({"-p", "show", "--output-format", "stream-json"});
  ASSERT_TRUE(live->started());
  auto confirm = live->next_line(type_is("confirm_request"));
  ASSERT_TRUE(confirm) << live->err();
  live->write(answer(confirm_id(*confirm), true));
  auto result = live->next_line(type_is("result"));
  ASSERT_TRUE(result) << live->err();
  EXPECT_EQ(live->wait(), 0);
  for (const auto& line : live->lines()) {
    EXPECT_TRUE(base::Json::parse(line, nullptr, false).is_object()) << line;
  }
}

// Two failed reads give tool_errors 2 on the final line and status 1.
TEST_F(OneshotTest, StreamJsonFailedToolsGiveStatusOne) {
  reply_call("c1", "read_file", {{"path", "nope1.txt"}});
  reply_call("c2", "read_file", {{"path", "nope2.txt"}});
  reply_text("gave up");
  auto r = run({"-p", "read", "--output-format", "stream-json"});
  EXPECT_EQ(r.status, 1);
  auto lines = split_lines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(base::Json::parse(lines.back())["tool_errors"], 2);
}

}  // namespace
}  // namespace kavrin::test

namespace kavrin::test {
namespace {

// The Task call starts a sub-agent that takes the next scripted reply, so there are three
// requests: the parent's call, the sub-agent's answer, and the parent's final text.
TEST_F(OneshotTest, StreamJsonCarriesTheEventsOfTaskSubagents) {
  reply_call("t1", "Task", {{"prompt", "look around"}, {"description", "scout"}});
  reply_text("the sub-agent's report");  // the sub-agent's only answer
  reply_text("all done");
  auto r = run({"-p", "delegate", "--output-format", "stream-json"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> types;
  for (const auto& line : split_lines(r.out)) types.push_back(base::Json::parse(line)["type"]);
  auto at = [&](const std::string& t) {
    return std::find(types.begin(), types.end(), t) - types.begin();
  };
  ASSERT_LT(at("subagent_start"), static_cast<long>(types.size())) << r.out;
  EXPECT_LT(at("subagent_start"), at("subagent_done"));
  EXPECT_LT(at("subagent_done"), at("result"));
  EXPECT_THAT(r.out, HasSubstr("the sub-agent's report"));
  EXPECT_EQ(server_.request_count(), 3u);
}

}  // namespace
}  // namespace kavrin::test

namespace kavrin::test {
namespace {

// The fragment written after the first request is not taken as an answer to c1, which is refused.
// Completed by the later write, it forms one whole line that answers c2.
TEST_F(OneshotTest, StreamJsonLateAndPartialAnswerLinesAreKeptWhole) {
  reply_call("c1", "write_file", {{"path", "one.txt"}, {"content", "1"}});
  reply_call("c2", "write_file", {{"path", "two.txt"}, {"content", "2"}});
  reply_text("finished");
  auto live = start({"-p", "make them", "--output-format", "stream-json"});
  ASSERT_TRUE(live->started());
  ASSERT_TRUE(live->next_line(type_is("confirm_request")));
  // Half a line, too late for the first request: it waits for its end, whole.
  live->write(R"({"type":"control_response",)");
  auto second = live->next_line(type_is("confirm_request"));
  ASSERT_TRUE(second) << live->err();
  EXPECT_EQ(confirm_id(*second), "confirm-c2");
  live->write(R"("id":"confirm-c2","allow":true})"
              "\n");
  ASSERT_TRUE(live->next_line(type_is("result"))) << live->err();
  EXPECT_EQ(live->wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(work() / "one.txt"));
  EXPECT_EQ(read_file(work() / "two.txt"), "2");
}

}  // namespace
}  // namespace kavrin::test
