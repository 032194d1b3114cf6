// Run options that shape which tools the model may use and what it is told, through the binary.
#include <gmock/gmock.h>

#include <fstream>

#include "oneshot_fixture.h"
#include "support/test_util.h"

namespace kavrin::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

using RunOptions = OneshotTest;

// Each call is scripted as its own reply, so the run needs five requests: one per call plus one
// for "done".
TEST_F(RunOptions, AllowedToolsLetOnlyTheirToolsRunAndADenyStillWins) {
  // The file gives read_file and list_directory something to show.
  std::ofstream(work() / "notes.txt") << "note text";
  reply_call("c1", "read_file", {{"path", "notes.txt"}});
  reply_call("c2", "write_file", {{"path", "out.txt"}, {"content", "x"}});
  reply_call("c3", "run_command", {{"command", "touch ran.txt"}});
  reply_call("c4", "list_directory", {{"path", "."}});
  reply_text("done");
  // Comma-separated and repeated; bypass does not widen the list; a deny wins over it.
  auto r = run({"run", "--permission-mode", "bypass", "--allowed-tools", "read_file,write_file",
                "--allowed-tools", "list_directory", "--disallowed-tools", "write_file",
                "--output-format", "json", "go"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(server_.request_count(), 5u);
  EXPECT_THAT(tool_output("c1"), HasSubstr("note text"));
  // write_file is in the allowed list but also in --disallowed-tools, and the deny wins.
  EXPECT_THAT(tool_output("c2"), HasSubstr("tool `write_file` is disallowed"));
  // run_command is refused even under bypass; the message lists the union of both --allowed-tools
  // values in the order given.
  EXPECT_THAT(tool_output("c3"),
              HasSubstr("tool `run_command` 不在白名单（--allowed-tools 只允许 read_file, "
                        "write_file, list_directory）"));
  EXPECT_THAT(tool_output("c4"), HasSubstr("notes.txt"));
  // Neither refused call left its file behind, so no side effect ran before the refusal.
  EXPECT_FALSE(std::filesystem::exists(work() / "out.txt"));
  EXPECT_FALSE(std::filesystem::exists(work() / "ran.txt"));
  EXPECT_EQ(base::Json::parse(r.out)["response"], "done");
}

TEST_F(RunOptions, AppendedSystemPromptsComeLastInTheirOrder) {
  reply_text("ok");
  // Two flags and one setting; the expected tail shows the flags first in their order, then the
  // setting.
  auto r = run({"-p", "hi", "--append-system-prompt", "Answer in haiku.", "--append-system-prompt",
                "Never use tables.", "--setting", "append_system_prompt=Sign as K."});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(server_.request_count(), 1u);
  const base::Json body = server_.requests()[0].json();
  const base::Json& messages = body["messages"];
  ASSERT_EQ(messages[0]["role"], "system");
  std::string system = messages[0]["content"].get<std::string>();
  // Each text sits on its own line under one heading at the very end of the system message.
  EXPECT_THAT(system, EndsWith("\n## User-Added Instructions\n\nAnswer in haiku.\nNever use "
                               "tables.\nSign as K.\n"));
  // Without the option the section is not there at all.
  reply_text("ok");
  // The second run is a new process, so requests()[1] is its only request.
  ASSERT_EQ(run({"-p", "hi"}).status, 0);
  EXPECT_THAT(server_.requests()[1].json()["messages"][0]["content"].get<std::string>(),
              Not(HasSubstr("User-Added Instructions")));
}

}  // namespace
}  // namespace kavrin::test
