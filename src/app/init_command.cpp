#include "app/init_command.h"

#include "app/console_out.h"
#include "app/dispatch.h"
#include "base/path_text.h"
#include "base/utf8.h"
#include "platform/dir_entry.h"
#include "platform/env.h"
#include "platform/staged_file.h"

namespace kavrin::app {

namespace {

constexpr std::string_view kTemplate =
    "# CLAUDE.md — 项目记忆\n"
    "\n"
    "本文件由 `kavrin init` 生成。它是 Kavrin / Claude Code 的项目记忆：\n"
    "每次会话开始时自动注入系统提示词。只写**长期稳定**的信息，不要写流水账。\n"
    "\n"
    "## 项目\n"
    "\n"
    "（一句话：这是什么项目）\n"
    "\n"
    "## 常用命令\n"
    "\n"
    "（构建 / 测试 / 部署命令，一行一条）\n"
    "\n"
    "## 硬规则\n"
    "\n"
    "（不可妥协的约定，如目录结构、命名、禁止事项）\n"
    "\n"
    "## 技术栈\n"
    "\n"
    "（语言 / 框架 / 关键依赖）\n";

constexpr std::string_view kNote =
    "（CLAUDE.md 会随工作区注入 agent 上下文；AGENTS.md 通用指令同理；\n"
    "  CLAUDE.local.md 为本地私有记忆——不进版本库的内容放那里，记得加入 .gitignore）\n";

base::Error exists_error(const std::filesystem::path& target) {
  return base::Error("CLAUDE.md 已存在（" + base::lossy_utf8(base::path_text(target)) +
                     "），不覆盖");
}

}  // namespace

base::Result<void> init_project_memory() {
  auto cwd = platform::current_dir();
  if (!cwd) return base::Error("current directory cannot be read");
  std::filesystem::path target = *cwd / "CLAUDE.md";
  // Anything of that name counts, a link (even a dangling one) included.
  std::error_code ec;
  if (platform::entry_kind(target, ec) != platform::EntryKind::missing && !ec)
    return exists_error(target);
  // Written under a temporary name and linked into place: a crash leaves no half-written
  // CLAUDE.md that would block the next run, and a file that appears meanwhile is never replaced.
  auto staged = KV_TRY(platform::StagedFile::create(*cwd, "CLAUDE.md"));
  KV_TRY_VOID(staged.write(kTemplate));
  bool placed = KV_TRY(staged.place_new(target));
  if (!placed) return exists_error(target);
  print_out("已生成 " + base::lossy_utf8(base::path_text(target)) + "\n");
  print_out(kNote);
  return base::ok();
}

base::Result<int> handle_init(Invocation&) {
  KV_TRY_VOID(init_project_memory());
  return 0;
}

}  // namespace kavrin::app
