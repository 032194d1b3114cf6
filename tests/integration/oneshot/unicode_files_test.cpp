// Names and contents with é, 日 and an emoji through every file tool of the built binary: what
// reached the disk and what each tool answered the model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "oneshot_fixture.h"
#include "support/test_util.h"
#include "support/unicode_file_calls.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

class UnicodeFiles : public OneshotTest {};

TEST_F(UnicodeFiles, EveryFileToolKeepsTheNamesAndTheText) {
  const auto calls = unicode_files::calls();
  for (const auto& c : calls) reply_call(c.id, c.tool, c.args);
  reply_text("done");
  auto r = run({"-p", "files", "--output-format", "json", "--permission-mode", "bypass"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  for (const auto& c : calls)
    EXPECT_THAT(tool_output(c.id), HasSubstr(c.answer_holds)) << c.tool;

  const fs::path dir = work() / fs::u8path(unicode_files::kDir);
  EXPECT_FALSE(fs::exists(dir / fs::u8path(unicode_files::kName)));
  EXPECT_EQ(read_file(dir / fs::u8path(unicode_files::kCopy)), unicode_files::kEdited);
}

}  // namespace
}  // namespace kavrin::test
