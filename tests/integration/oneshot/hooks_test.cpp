// The workspace hooks reach every road of the one-shot run: a PreToolUse veto and the
// PostToolUseFailure hook, in text, json and stream-json output.
#include <gmock/gmock.h>

#include "oneshot_fixture.h"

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

}  // namespace
}  // namespace kavrin::test
