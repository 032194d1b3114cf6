/*
 * Reads the --include files into memory and renders them, and the --add-dir directories, as prompt
 * text. read_included_files resolves each path against the current directory and stops at the
 * first file that cannot be read or is not UTF-8, so a single bad path fails the whole list. Each
 * file is labelled relative to the current directory when it lies below it, otherwise by its full
 * path. render_included_files then turns the list into one fenced block per file.
 */
#include "context/included_files.h"

#include "base/path_text.h"
#include "base/utf8.h"
#include "platform/fs.h"
#include "platform/regular_file.h"

namespace kavrin::context {

namespace fs = std::filesystem;

namespace {

// The path relative to `base` when it lies under it (compared component by component, so a
// sibling such as /work2 is not taken for /work); nullopt otherwise.
std::optional<fs::path> relative_under(const fs::path& path, const fs::path& base) {
  // An empty base would skip the matching loop and hand back the whole path as "relative", so it
  // is refused up front.
  if (base.empty()) return std::nullopt;
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b) {
    if (b->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *b) return std::nullopt;
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p)
    if (*p != ".") rest /= *p;
  // Nothing left means the path names the base itself (for example /work/.), which the caller then
  // shows in full rather than as an empty label.
  if (rest.empty()) return std::nullopt;
  return rest;
}

}  // namespace

base::Result<std::vector<IncludedFile>> read_included_files(const std::vector<fs::path>& paths,
                                                            const fs::path& current_dir) {
  std::vector<IncludedFile> files;
  for (const auto& given : paths) {
    fs::path used = given.is_absolute() ? given : current_dir / given;
    std::string shown_used = base::lossy_utf8(base::path_text(used));
    auto bytes = platform::read_regular_file(used);
    if (!bytes.ok()) {
      return base::Error("读取 --include 文件失败 " + shown_used + ": " + bytes.error().message());
    }
    // The read succeeded but the bytes are not UTF-8. The error carries the same prefix as a read
    // error, and the whole list fails.
    if (!base::is_valid_utf8(*bytes)) {
      return base::Error("读取 --include 文件失败 " + shown_used +
                         ": stream did not contain valid UTF-8");
    }
    IncludedFile f;
    auto rel = relative_under(used, current_dir);
    // Outside the current directory, the label is the full form already built for the error text.
    f.display_path = rel ? base::lossy_utf8(base::path_text(*rel)) : shown_used;
    f.content = std::move(bytes).value();
    files.push_back(std::move(f));
  }
  return files;
}

std::string render_included_files(const std::vector<IncludedFile>& files) {
  if (files.empty()) return {};
  std::string out = "\n\n## Included Files（始终可见）\n";
  for (const auto& f : files) {
    out += "\n### " + f.display_path + "\n```\n" + f.content + "\n```\n";
  }
  return out;
}

void render_additional_directories(std::string& prompt, const std::vector<fs::path>& dirs) {
  if (dirs.empty()) return;
  prompt += "## Additional Directories\n\n";
  prompt +=
      "These directories are attached to the workspace and are as accessible as the working "
      "directory (read and write). Relative tool paths still resolve against the working "
      "directory; use absolute paths to target these directories:\n\n";
  for (const auto& d : dirs) prompt += "- " + base::lossy_utf8(base::path_text(d)) + "\n";
  prompt += "\n";
}

}  // namespace kavrin::context
