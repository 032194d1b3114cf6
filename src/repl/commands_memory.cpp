// /memory, /hooks and /agents: the user's extension files, shown and (for memory) created,
// opened in the user's editor or deleted.
#include <system_error>

#include "agent/agent_definitions.h"
#include "base/path_text.h"
#include "base/terminal_text.h"
#include "base/text.h"
#include "base/utf8.h"
#include "gate/hooks_file.h"
#include "platform/default_editor.h"
#include "platform/dir_entry.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/root_file.h"
#include "repl/chat_commands.h"
#include "repl/command_output.h"
#include "tools/rules_files.h"

namespace kavrin::repl {

namespace {

// A memory layer as /memory knows it: word is what the user types after the action, label heads
// its row in the listing, and starter is the whole text that /memory create writes into a new
// file.
struct Layer {
  const char* word;
  const char* label;
  const char* starter;
};

// The listing follows the order of this table. Each word here is one that memory_file_path maps to
// a path, so memory_command can look the layer up again after that call has succeeded.
constexpr Layer kLayers[] = {
    {"global", "全局记忆", "# CLAUDE.md\n\n全局记忆——所有项目的用户级记忆（config_dir）。\n"},
    {"project", "项目记忆", "# CLAUDE.md\n\n项目记忆——团队共享的规范与上下文（提交版本库）。\n"},
    {"local", "本地记忆",
     "# CLAUDE.local.md\n\n本机私有记忆——不提交版本库的内容放这里（已在 .gitignore）。\n"},
};

// Matches word exactly, with case counting; any other text gives nullptr.
const Layer* find_layer(std::string_view word) {
  for (const auto& l : kLayers)
    if (word == l.word) return &l;
  return nullptr;
}

// Any entry not reported as missing counts. So a directory or another non-file at the path still
// lets open and delete go ahead, and makes create refuse.
bool something_at(const std::filesystem::path& p) {
  return platform::entry_kind(p) != platform::EntryKind::missing;
}

// Why a layer's file that is there is not loaded, in the words of the reader that skipped it.
std::string skip_reason(const platform::RootFileRead& read) {
  // The read gave no bytes and named no cause, so the wording is the same as for NotRegular.
  if (!read.skipped) return "不是普通文件";  // a directory, a link to nothing
  switch (*read.skipped) {
    case platform::RootFileSkip::LeadsOutside:
      return "链接指向工作区之外";
    case platform::RootFileSkip::NotRegular:
      return "不是普通文件";
    case platform::RootFileSkip::TooLarge:
      // Pairs the size the reader saw with the cap the file was read under.
      return std::to_string(read.size) + " 字节，超过上限 " +
             std::to_string(tools::RULES_FILE_MAX_BYTES) + " 字节";
    case platform::RootFileSkip::Unreadable:
      // The reader's detail is cut to one line and has its control characters removed before it is
      // shown.
      return "无法读取（" + base::strip_terminal_controls_one_line(read.detail) + "）";
  }
  // Reached only when skipped holds a value that none of the cases above name.
  return "无法读取";
}

// "未创建", "存在但未加载：{why}", "存在但为空" or "{bytes} 字节 · {first three non-blank
// lines}". `root`: the folder the file must stay in (the work dir's layers); none for the
// user's own.
std::string layer_status(const std::filesystem::path& file,
                         const std::optional<std::filesystem::path>& root) {
  // The read is capped at the rules-file limit. With root set, a link leading outside root is
  // refused, which is the LeadsOutside case.
  auto read = platform::read_root_file_quietly(
      file, {.max_bytes = tools::RULES_FILE_MAX_BYTES, .root = root});
  // No bytes splits two ways, by whether anything exists at the path: if nothing does, the status
  // is the not-created text; if something does, it is the reader's reason.
  if (!read.bytes) return something_at(file) ? "存在但未加载：" + skip_reason(read) : "未创建";
  const std::string& text = *read.bytes;
  // Encoding is checked before blankness, so a file of invalid bytes is reported as not UTF-8 even
  // when it would trim to nothing.
  if (!base::is_valid_utf8(text)) return "存在但未加载：不是 UTF-8 文本";
  if (base::is_blank(text)) return "存在但为空";
  std::string preview;
  size_t shown = 0;
  // The callback returns whether to go on, so reading stops once three non-blank lines are taken;
  // for example, "# CLAUDE.md\n\nA\nB\nC" gives "# CLAUDE.md | A | B".
  base::for_each_line(text, [&](std::string_view raw) {
    std::string_view line = base::trim(raw);
    if (!line.empty()) {
      if (shown) preview += " | ";
      preview += line;
      ++shown;
    }
    return shown < 3;
  });
  // The joined preview is cut to 60 characters. The ellipsis is added only when the cut dropped
  // something, which shows as a shorter byte size.
  std::string_view cut = base::take_chars(preview, 60);
  if (cut.size() < preview.size()) preview = std::string(cut) + "…";
  // The byte count is that of the whole file, not of the preview.
  return std::to_string(text.size()) + " 字节 · " + base::strip_terminal_controls(preview);
}

void show_memory_layers(const std::filesystem::path& config_dir,
                        const std::filesystem::path& work_dir) {
  std::string text = "[memory] 记忆三层（优先级 local > project > global，冲突后加载者覆盖）：\n";
  for (const auto& l : kLayers) {
    // Dereferenced without a check, because memory_file_path maps each word in kLayers.
    auto path = *memory_file_path(config_dir, work_dir, l.word);
    text += std::string("  · ") + l.label + "（" + l.word + "）\n";
    text += "      " + base::strip_terminal_controls(base::path_text(path)) + "\n";
    std::optional<std::filesystem::path> root;
    // The global layer lives in the user's config folder and is read with no root; the project and
    // local files must resolve inside the work dir.
    if (std::string_view(l.word) != "global") root = work_dir;
    text += "      " + layer_status(path, root) + "\n";
  }
  text += "  操作：/memory open|create|delete <local|project|global>\n";
  print_out(text);
}

void report_edit(const std::filesystem::path& path, const MemoryEditor& edit) {
  // Flushed before the editor takes over the terminal, so that text already printed appears ahead
  // of it.
  std::fflush(stdout);
  auto edited = edit(path);
  if (!edited.ok())
    print_out("  [memory] 打开编辑器失败：" +
              base::strip_terminal_controls(edited.error().message()) + "\n");
  else
    print_out("  [memory] 已编辑：" + base::path_text(path) + "\n");
}

}  // namespace

// Any layer word other than these three gives nullopt, which memory_command treats as a usage
// error.
std::optional<std::filesystem::path> memory_file_path(const std::filesystem::path& config_dir,
                                                      const std::filesystem::path& work_dir,
                                                      std::string_view layer) {
  if (layer == "global") return config_dir / "CLAUDE.md";
  if (layer == "project") return work_dir / "CLAUDE.md";
  if (layer == "local") return work_dir / "CLAUDE.local.md";
  return std::nullopt;
}

// EDITOR is split on Unicode white space, with no quoting rules. For example, "code --wait" runs
// code with --wait and then the file, and any quote characters stay part of the words.
base::Result<void> edit_in_editor(const std::filesystem::path& file) {
  std::vector<std::string> words;
  if (auto editor = platform::env_var_unicode("EDITOR")) {
    size_t i = 0;
    std::string cur;
    while (i < editor->size()) {
      size_t start = i;
      // next_code_point moves i past one code point; the bytes from start to i are that code
      // point, copied unchanged into the current word.
      char32_t cp = base::next_code_point(*editor, i);
      if (base::is_unicode_white_space(cp)) {
        if (!cur.empty()) words.push_back(std::move(cur));
        cur.clear();
      } else {
        cur.append(*editor, start, i - start);
      }
    }
    if (!cur.empty()) words.push_back(std::move(cur));
  }
  // An EDITOR that is unset, or that is all white space, falls back to the platform default.
  if (words.empty()) words = {platform::default_editor()};
  platform::ProcessSpec spec;
  spec.argv = words;
  spec.argv.push_back(base::path_text(file));
  // The editor is the user's own program at the user's terminal.
  spec.inherit_secrets = true;
  // A failure to start the process returns here. A run that ended becomes an error only when its
  // status is not success, and the error names the first word and the exit code or signal.
  auto status = KV_TRY(platform::run_at_terminal(std::move(spec)));
  if (!status.success())
    return base::Error("编辑器 " + words.front() + " 退出码 " +
                       std::to_string(status.code_or_signal()));
  return base::ok();
}

// words[0] is the action and words[1] the layer; any further words are ignored. No action, or any
// action other than the three, shows the layer listing instead.
void memory_command(const std::vector<std::string>& words, const std::filesystem::path& config_dir,
                    const std::filesystem::path& work_dir,
                    const std::function<bool(std::string_view)>& ask, const MemoryEditor& edit) {
  std::string action = words.empty() ? "" : words[0];
  std::string layer = words.size() > 1 ? words[1] : "";
  if (action != "open" && action != "create" && action != "delete") {
    show_memory_layers(config_dir, work_dir);
    return;
  }
  auto path = memory_file_path(config_dir, work_dir, layer);
  if (!path) {
    print_out("  [memory] 用法：/memory " + action + " <local|project|global>\n");
    return;
  }
  std::string shown = base::path_text(*path);
  if (action == "open") {
    if (!something_at(*path)) {
      // Open never creates the file; the message points the user to create instead.
      print_out("  [memory] 文件不存在：" + shown + "（用 /memory create " + layer + " 创建）\n");
      return;
    }
    report_edit(*path, edit);
  } else if (action == "create") {
    if (something_at(*path)) {
      print_out("  [memory] 已存在：" + shown + "（用 /memory open " + layer + " 编辑）\n");
      return;
    }
    // The directory is not created: it must exist.
    auto written =
        platform::write_file_atomic(*path, find_layer(layer)->starter, {.refuse_link = true});
    // find_layer cannot be null here, because memory_file_path accepted the same word. refuse_link
    // asks the writer not to write through a link at the path. Any failure, a missing folder
    // included, ends the command before the editor opens.
    if (!written.ok()) {
      print_out("  [memory] 创建失败：" + written.error().message() + "\n");
      return;
    }
    print_out("  [memory] 已创建：" + shown + "\n");
    // A newly created file goes straight into the editor.
    report_edit(*path, edit);
  } else {
    if (!something_at(*path)) {
      print_out("  [memory] 文件不存在：" + shown + "\n");
      return;
    }
    // ask is the caller's yes/no prompt, and only a yes deletes the file.
    if (!ask("删除记忆文件 " + shown + "？")) {
      print_out("  [memory] 已取消\n");
      return;
    }
    std::error_code ec;
    // The non-throwing remove deletes a single entry. A directory that is not empty fails, and its
    // error text is printed.
    std::filesystem::remove(*path, ec);
    if (ec)
      print_out("  [memory] 删除失败：" + ec.message() + "\n");
    else
      print_out("  [memory] 已删除\n");
  }
}

void hooks_command(const std::filesystem::path& work_dir) {
  // Both the global and the workspace hook sets are loaded. The workspace path is shown only when
  // something exists there, but the listing always receives the workspace set.
  gate::LoadedHooks hooks = gate::load_hooks(work_dir);
  std::filesystem::path workspace = gate::workspace_hooks_path(work_dir);
  std::string text = "  全局 hooks：" + base::path_text(gate::global_hooks_path()) + "\n";
  text += "  工作区 hooks：" +
          (something_at(workspace) ? base::path_text(workspace) : "（未配置）") + "\n";
  text +=
      base::strip_terminal_controls(gate::format_hooks_listing(hooks.global, &hooks.workspace)) +
      "\n";
  print_out(text);
}

void agents_command(const std::filesystem::path& config_dir,
                    const std::filesystem::path& work_dir) {
  auto definitions = agent::load_agent_definitions(config_dir, work_dir);
  if (definitions.empty()) {
    print_out("[子代理] 无定义——在 .claude/agents/*.md 或 config_dir/agents/*.md 添加\n");
    return;
  }
  std::string text;
  for (const auto& d : definitions) {
    std::string line = "  " + d.name + "——" + d.description;
    if (d.model) line += " · 模型：" + *d.model;
    std::string tools = "工具：全部";
    // A definition with no tools list and one with an empty list both show as all tools; otherwise
    // the names are joined with commas.
    if (d.tools && !d.tools->empty()) {
      tools = "工具：";
      for (size_t i = 0; i < d.tools->size(); ++i) tools += (i ? ", " : "") + (*d.tools)[i];
    }
    // Name, description, model and tool names all come from definition files, so control
    // characters are stripped before printing.
    text += base::strip_terminal_controls(line) + "\n";
    text += "      " + base::strip_terminal_controls(tools) + "\n";
  }
  print_out(text);
}

}  // namespace kavrin::repl
