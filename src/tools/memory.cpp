#include "tools/memory.h"

#include <system_error>
#include <vector>

#include "base/utf8.h"
#include "platform/dir_entry.h"
#include "platform/fs.h"
#include "platform/real_path.h"
#include "platform/regular_file.h"
#include "tools/memory_skill_text.h"
#include "tools/paths.h"

namespace kavrin::tools {

namespace {

constexpr std::string_view kSeparator = "## ";

std::vector<std::string_view> split_sections(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t at = text.find(kSeparator, start);
    if (at == std::string_view::npos) break;
    pieces.push_back(text.substr(start, at - start));
    start = at + kSeparator.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

std::string merge_memory_section(std::string_view existing, std::string_view title,
                                 std::string_view content) {
  std::string body = std::string(title) + "\n\n" + std::string(content) + "\n";
  std::vector<std::string_view> pieces = split_sections(existing);
  const std::string heading = std::string(title) + "\n";
  std::string merged;
  bool replaced = false;
  // Piece 0 is whatever stands before the first "## ": a preamble, never a section.
  for (size_t i = 1; i < pieces.size(); ++i) {
    if (pieces[i].substr(0, heading.size()) != heading) continue;
    for (size_t j = 0; j < pieces.size(); ++j) {
      if (j) merged += kSeparator;
      merged += j == i ? std::string_view(body) : pieces[j];
    }
    replaced = true;
    break;
  }
  if (!replaced) {
    merged.assign(existing);
    merged += kSeparator;
    merged += body;
    merged += '\n';
  }
  size_t lead = merged.find_first_not_of('\n');
  merged.erase(0, lead == std::string::npos ? merged.size() : lead);
  return merged;
}

namespace {

std::optional<std::string> trimmed_string(const base::Json& args, const char* name) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  std::string value(base::trim(it->get_ref<const std::string&>()));
  if (value.empty()) return std::nullopt;
  return value;
}

// The file's text; empty when it does not exist. An existing file that cannot be read, is not
// UTF-8 or is over the memory cap is an error: writing over it would lose what it holds, and a
// file over the cap is never read into a request, so a section added to it would be unseen.
// Read as the root-file reader reads: never through a link, and the opened descriptor's own
// path must lie in the work dir, so a link swapped in after the check above leads nowhere.
base::Result<std::string> existing_memory_text(const std::filesystem::path& file,
                                               const std::filesystem::path& work_dir) {
  if (platform::entry_kind(file) == platform::EntryKind::missing) return std::string();
  std::optional<std::filesystem::path> real_work_dir = platform::real_path(work_dir);
  if (!real_work_dir) return memory_write_error(base::Error("cannot resolve the work dir"));
  auto text = platform::read_regular_file(file, {.max_bytes = MEMORY_FILE_MAX_BYTES,
                                                 .follow_link = false,
                                                 .within = std::move(real_work_dir)});
  if (!text.ok()) return memory_write_error(text.error());
  if (!base::is_valid_utf8(*text))
    return memory_write_error(base::Error("现有文件不是有效的 UTF-8 文本，未覆盖"));
  return std::move(*text);
}

}  // namespace

base::Result<ToolResult> save_memory_tool(const base::Json& args,
                                          const std::filesystem::path& work_dir) {
  auto title = trimmed_string(args, "title");
  auto content = trimmed_string(args, "content");
  if (!title || !content) return tool_result_failure("参数 title、content 均不能为空");
  auto file = resolve_scoped_path({work_dir}, MEMORY_FILE_NAME);
  if (!file.ok()) return memory_write_error(file.error());
  // A link there is the repository's, not a memory file: neither read nor written through.
  if (auto link = platform::refuse_link_at(*file); !link.ok())
    return memory_write_error(link.error());
  std::string existing = KV_TRY(existing_memory_text(*file, work_dir));
  std::string merged = merge_memory_section(existing, *title, *content);
  std::error_code ec;
  std::filesystem::create_directories(file->parent_path(), ec);  // failure shows on write
  auto written = platform::write_file_atomic(*file, merged, {.refuse_link = true});
  if (!written.ok()) return memory_write_error(written.error());
  return tool_result_success("已写入工作区记忆：" + *title + "（同标题条目已覆盖）");
}

}  // namespace kavrin::tools
