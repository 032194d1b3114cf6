// A Task sub-agent through the built binary: its questions reach the run's own front end, and
// what the run refuses it refuses too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "oneshot_fixture.h"
#include "support/test_util.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;

class SubagentGate : public OneshotTest {
 protected:
  // The parent delegates; the sub-agent runs a command, tries a delete and answers.
  void script() {
    write_file_in_work("keep.txt", "kept");
    reply_call("t1", "Task", {{"prompt", "run the build"}, {"description", "build"}});
    reply_call("s1", "run_command", {{"command", "touch ran.txt"}});
    reply_call("s2", "delete_path", {{"path", "keep.txt"}});
    reply_text("sub-agent report");
    reply_text("all done");
  }
  void write_file_in_work(const std::string& name, const std::string& text) {
    std::ofstream(work() / name) << text;
  }
  bool ran() const { return std::filesystem::exists(work() / "ran.txt"); }
  bool kept() const { return std::filesystem::exists(work() / "keep.txt"); }
};

TEST_F(SubagentGate, StreamJsonPutsTheCommandToTheFrontEndAndNoAnswerRefusesIt) {
  script();
  // The task comes on standard input, which has ended before any question.
  auto r = run({"run", "--disallowed-tools", "delete_path", "--output-format", "stream-json"}, {},
               std::string("delegate\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> types;
  for (const auto& line : split_lines(r.out)) types.push_back(base::Json::parse(line)["type"]);
  auto at = [&](const std::string& t) {
    return std::find(types.begin(), types.end(), t) - types.begin();
  };
  ASSERT_LT(at("confirm_request"), static_cast<long>(types.size())) << r.out;
  EXPECT_LT(at("subagent_start"), at("confirm_request"));
  EXPECT_LT(at("confirm_request"), at("subagent_done"));
  EXPECT_EQ(std::count(types.begin(), types.end(), "confirm_request"), 1) << r.out;
  EXPECT_FALSE(ran());
  EXPECT_TRUE(kept());
  EXPECT_THAT(r.out, HasSubstr("User denied the operation."));
  EXPECT_THAT(r.out, HasSubstr("denied by permission rules"));
  EXPECT_EQ(server_.request_count(), 5u);
}

TEST_F(SubagentGate, JsonRunRefusesTheSubagentsQuestionAfterItsLimit) {
  script();
  // Nobody answers in a json run: the sub-agent's question waits out its limit and is refused.
  auto r =
      run({"run", "-y", "--disallowed-tools", "delete_path", "--output-format", "json", "delegate"},
          {{"KAVRIN_CONFIRMATION_TIMEOUT_MS", "300"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(ran());
  EXPECT_TRUE(kept());
  EXPECT_EQ(base::Json::parse(r.out)["response"], "all done");
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_THAT(reqs[2].body, HasSubstr("The confirmation timed out unanswered"));
  EXPECT_THAT(reqs[3].body, HasSubstr("denied by permission rules"));
}

TEST_F(SubagentGate, TextRunWithoutTerminalRefusesAndWithYesRuns) {
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    std::filesystem::remove(work() / "ran.txt");
    script();
    std::vector<std::string> args = {"run"};
    if (yes) args.push_back("-y");
    for (const char* a : {"--disallowed-tools", "delete_path", "delegate"}) args.push_back(a);
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ran(), yes);
    EXPECT_TRUE(kept());
    auto reqs = server_.requests();
    ASSERT_GE(reqs.size(), 3u);
    EXPECT_THAT(reqs.back().body, HasSubstr("sub-agent report"));
  }
}

}  // namespace
}  // namespace kavrin::test
