// Names and contents with é, 日 and an emoji through every file tool of the built binary: what
// reached the disk and what each tool answered the model.
#include <gtest/gtest.h>

#include "oneshot_fixture.h"
#include "support/test_util.h"
#include "support/unicode_file_calls.h"

namespace kavrin::test {
namespace {

class UnicodeFiles : public OneshotTest {};

TEST_F(UnicodeFiles, EveryFileToolKeepsTheNamesAndTheText) {
  for (const auto& c : unicode_files::calls()) reply_call(c.id, c.tool, c.args);
  reply_text("done");
  auto r = run({"-p", "files", "--output-format", "json", "--permission-mode", "bypass"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  unicode_files::expect_outcome([&](const std::string& id) { return tool_output(id); }, work());
}

}  // namespace
}  // namespace kavrin::test
