// The registry's entries reach the executors of this area, not placeholders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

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
  // Each case gives a tool name, its JSON arguments and the exact output text the tool must
  // return.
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
    // A default ToolRunContext carries no cancel flag, so every call here runs to completion.
    auto r = execute_tool(*tool, c.args, ToolRunContext{});
    ASSERT_TRUE(r.ok()) << c.tool << ": " << r.error().message();
    EXPECT_EQ(r->output, c.output) << c.tool;
  }
  EXPECT_EQ(todo_items(store).size(), 1u);  // the REPL's handle sees the tool's change
}

// The caller's Ctrl+C reaches a search: a hung searcher is stopped and the call is no answer.
TEST(SearchToolsDispatch, CancelStopsASearchAndGivesNoAnswer) {
  test::TempDir dir, bin;
  dir.write("src/a.rs", "fn needle() {}\n");
  for (const char* name : {"rg", "grep"}) {
    // Each stub searcher writes the "started" marker and then replaces itself with a 30-second
    // sleep. Whichever of rg or grep the tool picks, it hangs only after signalling that it is
    // running.
    bin.write(name, "#!/bin/sh\n: > '" + (bin / "started").string() + "'\nexec /bin/sleep 30\n");
    std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
  }
  // PATH is narrowed to the stub directory, so no real searcher can be found in place of the
  // stubs.
  test::EnvGuard path("PATH", bin.path().string());
  ToolRegistry registry = build_tool_registry(dir.path(), {}, make_todo_store());

  auto flag = std::make_shared<std::atomic<bool>>(false);
  // The flag is set only once the marker exists. Cancellation therefore arrives while the searcher
  // is running, not before it has started.
  auto flip = test::act_when([&] { return std::filesystem::exists(bin / "started"); },
                             [flag] { flag->store(true); }, "the searcher to start");
  ToolRunContext ctx;
  ctx.cancel = flag;
  auto start = std::chrono::steady_clock::now();
  auto r = execute_tool(*registry.find("search_code"), {{"pattern", "needle"}}, std::move(ctx));
  flip.join();
  // The ten-second bound is well under the stub's 30-second sleep. Meeting it shows the child was
  // stopped rather than waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_FALSE(r.ok()) << r->output;
  EXPECT_EQ(r.error().message(), "Search cancelled");

  // The shared flag is still true. A second call whose context starts already cancelled must also
  // fail with the same message.
  ToolRunContext stopped;
  stopped.cancel = flag;
  auto f = execute_tool(*registry.find("find_path"), {{"glob", "**/*.rs"}}, std::move(stopped));
  ASSERT_FALSE(f.ok()) << f->output;
  EXPECT_EQ(f.error().message(), "Search cancelled");
}

}  // namespace
}  // namespace kavrin::tools
