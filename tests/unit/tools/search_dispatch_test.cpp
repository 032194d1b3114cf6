// The registry's entries reach the executors of this area, not placeholders.
#include <gtest/gtest.h>

#include "support/test_util.h"
#include "tools/dispatch.h"
#include "tools/registry.h"
#include "tools/todo.h"

namespace kavrin::tools {
namespace {

TEST(SearchToolsDispatch, RegisteredToolsRunTheirExecutors) {
  test::TempDir dir;
  dir.write("src/a.rs", "fn needle() {}\n");
  auto store = make_todo_store();
  ToolRegistry registry = build_tool_registry(dir.path(), {}, store);
  struct Case {
    const char* tool;
    base::Json args;
    const char* output;
  };
  const Case cases[] = {
      {"find_path", {{"glob", "**/*.rs"}}, "src/a.rs"},
      {"search_code", {{"pattern", "needle"}}, "src/a.rs:1:fn needle() {}\n"},
      {"TodoWrite", {{"operation", "add"}, {"content", "x"}}, "已添加任务 1：x"},
      {"save_memory",
       {{"title", "T"}, {"content", "C"}},
       "已写入工作区记忆：T（同标题条目已覆盖）"},
  };
  for (const auto& c : cases) {
    const Tool* tool = registry.find(c.tool);
    ASSERT_NE(tool, nullptr) << c.tool;
    auto r = execute_tool(*tool, c.args, ToolRunContext{});
    ASSERT_TRUE(r.ok()) << c.tool << ": " << r.error().message();
    EXPECT_EQ(r->output, c.output) << c.tool;
  }
  EXPECT_EQ(todo_items(store).size(), 1u);  // the REPL's handle sees the tool's change
}

}  // namespace
}  // namespace kavrin::tools
