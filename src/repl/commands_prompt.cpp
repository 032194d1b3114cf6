// /skill and /output-style: both rewrite the running conversation's system message, which the
// model reads from the next request on.
#include <algorithm>
#include <system_error>

#include "base/path_text.h"
#include "base/terminal_text.h"
#include "base/utf8.h"
#include "context/included_files.h"
#include "context/message_content.h"
#include "context/system_prompt.h"
#include "platform/root_file.h"
#include "repl/chat_commands.h"
#include "repl/command_output.h"

namespace kavrin::repl {

namespace {

// Start of the style block that output_style_tag appends. The block's header ends with "--]", and
// its instruction follows on the next line.
constexpr const char* kStyleMarker = "[Kavrin output style:";

struct Style {
  const char* name;
  const char* instruction;  // nullptr: no block
};

// default carries no instruction, so choosing it only removes an existing block.
constexpr Style kStyles[] = {
    {"default", nullptr},
    {"compact", "回复尽量简短：只说结论与关键步骤，代码只贴改动片段，不要重复环境信息与客套话。"},
    {"concise", "回复精炼：结论先行，步骤简洁，示例代码按需精简，不过度解释。"},
    {"verbose", "回复详尽：完整解释推理过程、每步改动与理由，示例代码贴完整内容。"},
};

const Style* find_style(std::string_view name) {
  for (const auto& s : kStyles)
    if (name == s.name) return &s;
  return nullptr;
}

// Only ASCII letters, digits, '_' and '-' are allowed, so the name stays a single path component
// under .agents/skills and can hold neither '/' nor "..".
bool valid_skill_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// A subfolder counts only if the SKILL.md inside it is a regular file. A missing folder gives an
// empty list, an error during iteration ends the list early, and the names come back sorted.
std::vector<std::string> skill_names(const std::filesystem::path& work_dir) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(work_dir / ".agents" / "skills", ec);
  if (ec) return names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code fec;
    if (std::filesystem::is_regular_file(it->path() / "SKILL.md", fec))
      names.push_back(base::strip_terminal_controls(base::path_text(it->path().filename())));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The prompt is rebuilt in full and replaces the first text of the first message. Anything
// appended to that text earlier, such as an output-style block, is not carried over.
void replace_system_message(const SystemMessageTarget& target,
                            const std::optional<std::string>& skill) {
  std::string prompt =
      context::build_system_prompt(target.work_dir, *target.registry, skill, target.prompt_options);
  context::render_additional_directories(prompt, target.extra_dirs);
  auto& messages = target.conversation->messages;
  // An empty conversation gets a new system message; otherwise the front message is the one
  // overwritten.
  if (messages.empty())
    messages.push_back(llm::Message::system(std::move(prompt)));
  else
    context::first_text_mut(messages.front().content) = std::move(prompt);
}

}  // namespace

void skill_command(const std::vector<std::string>& words, const SystemMessageTarget& target,
                   std::optional<std::string>& loaded_skill) {
  if (words.size() >= 2) {
    print_out("  用法：/skill <名称> 加载 · /skill off 清除 · /skill 列表\n");
    return;
  }
  if (words.empty()) {
    print_out("  已加载 Skill：" +
              (loaded_skill ? *loaded_skill : std::string("（无，/skill <名称> 加载）")) + "\n");
    auto names = skill_names(target.work_dir);
    if (names.empty()) {
      print_out("  可用 Skill：无（.agents/skills/ 下放 SKILL.md，或让模型 save_skill 沉淀）\n");
      return;
    }
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) joined += (i ? " · " : "") + names[i];
    print_out("  可用 Skill（" + std::to_string(names.size()) + "）：" + joined + "\n");
    return;
  }
  const std::string& name = words.front();
  if (name == "off") {
    replace_system_message(target, std::nullopt);
    loaded_skill.reset();
    print_out("  [skill] 已清除（系统提示恢复默认）\n");
    return;
  }
  if (!valid_skill_name(name)) {
    print_out("  [skill] 非法名称（仅字母/数字/_/-）\n");
    return;
  }
  // Read under the definition-file size cap and confined to the work dir. Any failure, including a
  // file that is too large or not UTF-8, is reported as a missing skill.
  auto text = platform::read_root_file(
      target.work_dir / ".agents" / "skills" / base::path_from_text(name) / "SKILL.md",
      {.max_bytes = platform::kDefinitionFileMaxBytes, .root = target.work_dir});
  if (!text || !base::is_valid_utf8(*text)) {
    print_out("  [skill] 未找到 Skill「" + name + "」（.agents/skills/" + name +
              "/SKILL.md，/skill 查看列表）\n");
    return;
  }
  // The skill's text goes into the rebuilt prompt, while loaded_skill keeps only its name.
  replace_system_message(target, *text);
  loaded_skill = name;
  print_out("  [skill] 已加载「" + name + "」（系统提示注入 Active Skill 段）\n");
}

// Removes any earlier style block, then appends the new one. For example, "P\n[Kavrin output
// style: compact--]\nI\n" first loses everything from the '\n' before the marker to the end of I's
// line, leaving "P", and then gains the new block.
void output_style_tag(context::ConversationContext& conversation, std::string_view style) {
  if (conversation.messages.empty()) return;
  std::string& prompt = context::first_text_mut(conversation.messages.front().content);
  size_t marker = prompt.find(kStyleMarker);
  if (marker != std::string::npos) {
    // The line break before the marker counts as part of the block, because the append below adds
    // that break.
    size_t from = marker > 0 && prompt[marker - 1] == '\n' ? marker - 1 : marker;
    size_t to = prompt.find("--]", marker);
    // Without a closing "--]", everything from the marker to the end is removed.
    to = to == std::string::npos ? prompt.size() : to + 3;
    // The marker's line break, then the instruction line with its line break.
    for (int line = 0; line < 2 && to < prompt.size(); ++line) {
      size_t nl = prompt.find('\n', to);
      to = nl == std::string::npos ? prompt.size() : nl + 1;
    }
    prompt.erase(from, to - from);
  }
  const Style* s = find_style(style);
  // An unknown name, or default, appends nothing.
  if (s && s->instruction)
    prompt += "\n" + std::string(kStyleMarker) + " " + s->name + "--]\n" + s->instruction + "\n";
}

void output_style_command(const std::vector<std::string>& words, std::string& style,
                          context::ConversationContext& conversation,
                          const std::function<base::Result<void>()>& save) {
  if (words.empty()) {
    print_out("  [风格] 当前：" + style + " · 可用：default / compact / concise / verbose\n");
    print_out(
        "  例：/output-style concise（指令注入系统提示，仅本会话生效，/reset 后恢复 default）\n");
    return;
  }
  const std::string& name = words.front();
  if (!find_style(name)) {
    print_out("  [风格] 未知风格「" + name + "」· 可用：default / compact / concise / verbose\n");
    return;
  }
  // The tag changes the conversation first, then style is set and save runs. A failed save leaves
  // both changes in place and is only reported.
  output_style_tag(conversation, name);
  style = name;
  print_out("  [风格] → " + name + (name == "default" ? "（恢复默认详细度）" : "") + "\n");
  if (auto saved = save(); !saved.ok())
    print_out("  [保存失败] " + base::strip_terminal_controls(saved.error().message()) + "\n");
}

}  // namespace kavrin::repl
