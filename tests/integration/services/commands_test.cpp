// `mcp`, `init` and `doctor` through the binary.
#include <gtest/gtest.h>

#include "kavrin_run.h"
#include "support/test_util.h"

namespace kavrin::test {
namespace {

// The cases share one home and run in order, so each sees what earlier ones stored: `fs` already
// exists when the duplicate case runs, and the later list shows all four additions. A zero status
// compares stdout exactly; a failing case only needs its message somewhere in stderr.
TEST(McpCommand, AddListRemoveInTheOrderOfTheirChecks) {
  KavrinHome home;
  // With nothing configured, bare `mcp` exits 0 and prints a hint that shows both the --command
  // and the --url form.
  auto empty = home.run({"mcp"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out,
            "暂无 MCP 服务器配置\n添加：kavrin mcp add <名称> --command \"npx -y 包名 参数\"  或  "
            "--url <端点>\n");

  // `out_or_err` holds the exact stdout for status 0, or a stderr fragment otherwise.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_or_err;
  } cases[] = {
      {{"mcp", "add", "fs", "--command", "  node   server.js   \"a b\"  "},
       0,
       "[已添加] MCP 服务器 `fs`（重启 kavrin 后生效）\n"},
      {{"mcp", "add", "web", "--url", "https://x.example/mcp"},
       0,
       "[已添加] MCP 服务器 `web`（重启 kavrin 后生效）\n"},
      {{"mcp", "add", "ws", "--url", "ws://x/mcp"},
       0,
       "[已添加] MCP 服务器 `ws`（重启 kavrin 后生效）\n"},
      {{"mcp", "add", "up", "--url", "HTTP://x/mcp"},
       0,
       "[已添加] MCP 服务器 `up`（重启 kavrin 后生效）\n"},
      // The duplicate check comes first, even with wrong options.
      {{"mcp", "add", "fs"}, 1, "Error: MCP 服务器 `fs` 已存在"},
      {{"mcp", "add", "x"}, 1, "Error: 需要 --command \"…\"（stdio）或 --url <端点>（http/sse）"},
      {{"mcp", "add", "x", "--command", "   "}, 1, "Error: --command 不能为空"},
      {{"mcp", "add", "x", "--command", "", "--url", "https://y"},
       1,
       "Error: --command 与 --url 只能二选一"},
      {{"mcp", "remove", "nope"}, 1, "Error: MCP 服务器 `nope` 不存在"},
  };
  for (const auto& c : cases) {
    auto r = home.run(c.args);
    // The streamed last argument tells which case failed.
    EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
    if (c.status == 0)
      EXPECT_EQ(r.out, c.out_or_err);
    else
      EXPECT_TRUE(has(r.err, c.out_or_err)) << r.err;
  }
  auto list = home.run({"mcp", "list"});
  EXPECT_EQ(list.out,
            "已配置的 MCP 服务器：\n"
            "  fs  [开]  stdio  node\n"
            "  web  [开]  http  https://x.example/mcp\n"
            "  ws  [开]  sse  ws://x/mcp\n"
            "  up  [开]  sse  HTTP://x/mcp\n");
  // Each expected piece is a quoted string in the stored TOML, so `"a b"` was split at the space
  // into `"a` and `b"`, with the quote marks kept and escaped.
  std::string toml = read_file(home.config_file());
  // Quote marks are ordinary characters: "a b" became two arguments.
  for (const char* piece : {R"("server.js")", R"("\"a")", R"("b\"")"})
    EXPECT_TRUE(has(toml, piece)) << piece << "\n" << toml;

  EXPECT_EQ(home.run({"mcp", "remove", "ws"}).out, "[已移除] MCP 服务器 `ws`\n");
  // --mcp-config entries are not stored and not listed.
  auto session = home.root().write("s.json", R"({"mcpServers":{"tmp":{"command":"x"}}})");
  // The session file is passed with --mcp-config ahead of the subcommand; the trailing space in
  // `"ws "` matches the list's column layout, so only a leftover `ws` row fails the check.
  auto listed = home.run({"--mcp-config", session.string(), "mcp", "list"});
  EXPECT_FALSE(has(listed.out, "tmp")) << listed.out;
  EXPECT_FALSE(has(listed.out, "ws ")) << listed.out;
}

TEST(InitCommand, WritesTheTemplateOnceAndNeverThroughALink) {
  KavrinHome home;
  auto first = home.run({"init"});
  ASSERT_EQ(first.status, 0) << first.err;
  auto target = home.work_dir() / "CLAUDE.md";
  std::string body = read_file(target);
  // The exact byte count pins the whole template, so any change to its text fails here.
  EXPECT_EQ(body.size(), 476u);
  EXPECT_EQ(body.rfind("# CLAUDE.md — 项目记忆\n\n本文件由 `kavrin init` 生成。", 0), 0u);
  EXPECT_EQ(
      first.out,
      "已生成 " + target.string() +
          "\n（CLAUDE.md 会随工作区注入 agent 上下文；AGENTS.md 通用指令同理；\n"
          "  CLAUDE.local.md 为本地私有记忆——不进版本库的内容放那里，记得加入 .gitignore）\n");

  // The file gets different content so that an overwrite by the second init would show in the
  // read-back below.
  home.root().write("work/CLAUDE.md", "edited");
  auto again = home.run({"init"});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(has(again.err, "Error: CLAUDE.md 已存在（" + target.string() + "），不覆盖"))
      << again.err;
  EXPECT_EQ(read_file(target), "edited");

  // A dangling link counts as existing and is not written through; so does a directory.
  std::filesystem::remove(target);
  auto outside = home.root().path() / "elsewhere.md";
  // The link points at a file that does not exist; init must still refuse it and must not create
  // `elsewhere.md` through it.
  std::filesystem::create_symlink(outside, target);
  EXPECT_EQ(home.run({"init"}).status, 1);
  EXPECT_FALSE(std::filesystem::exists(outside));
  std::filesystem::remove(target);
  // A directory in place of CLAUDE.md is also refused.
  std::filesystem::create_directory(target);
  EXPECT_EQ(home.run({"init"}).status, 1);
  // No temporary file is left behind.
  size_t n = 0;
  // The work directory should hold only the CLAUDE.md directory, so a temporary file left by any
  // refused write makes the count exceed one.
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(home.work_dir())) ++n;
  EXPECT_EQ(n, 1u);
}

// Doctor exits 0 even though several checks fail; each check prints its own line.
TEST(DoctorCommand, OneLinePerCheckAndAFailedCheckIsALine) {
  KavrinHome home;
  // The API base points at port 9 on loopback, and the expected output reports it unreachable.
  home.root().write("config/config.toml", "llm_api_base = \"http://127.0.0.1:9/v1\"\n");
  home.root().write("work/CLAUDE.md", "x");
  // A session directory without a manifest shows up as "1 个缺 manifest" in the session-storage
  // line.
  std::filesystem::create_directories(home.work_dir() / ".kavrin/sessions/broken");
  auto r = home.run({"doctor"});
  EXPECT_EQ(r.status, 0) << r.err;
  // `rfind(prefix, 0) == 0` is a prefix test: output must open with the header, the version and a
  // passing config check.
  EXPECT_EQ(r.out.rfind("── Kavrin 环境诊断 ──\n版本：0.5.5\n配置：✓ ", 0), 0u) << r.out;
  // Lines are matched by containment, not position; the API line is matched only up to the
  // parenthesis because the reason after it can vary.
  for (const char* line :
       {"LLM Key：✗ 未配置（需 llm_api_key 或 KAVRIN_LLM_API_KEY）\n",
        "LLM API：✗ http://127.0.0.1:9/v1 不可达（", "权限模式：default\n", "CLAUDE.md：✓ 存在\n",
        "AGENTS.md：— 未创建（kavrin init 可生成模板）\n", "MCP：— 未配置（/mcp add 添加服务器）\n",
        "会话存储：✓ 0 个会话 manifest 完整 · 1 个缺 manifest（kavrin sessions delete 可清）\n",
        "工作目录：✓ 读写正常\n", "保存的会话：0 个\n── 诊断完成 ──\n"})
    EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
  EXPECT_TRUE(has(r.out, "日志文件：" + (home.config_dir() / "kavrin.log").string() + "\n"))
      << r.out;
  // The write probe leaves nothing behind.
  EXPECT_FALSE(std::filesystem::exists(home.work_dir() / ".kavrin-write-probe"));
}

}  // namespace
}  // namespace kavrin::test
