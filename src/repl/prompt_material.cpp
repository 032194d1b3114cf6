/*
 * Builds prompt text from material the user brings in. A "!" command is run through the shell with
 * its output capped, then composed into a prompt and an optional failure text. "@path" references
 * are replaced by fenced file blocks, checked against the roots, a per-file size limit and a
 * per-prompt total. `fit_prompt_to_window` cuts a prompt that would take more than half the model
 * window.
 */
#include "repl/prompt_material.h"

#include <system_error>

#include "base/utf8.h"
#include "context/window_fit.h"
#include "llm/model_facts.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "tools/paths.h"

namespace kavrin::repl {

namespace {

// A reference ends at white space or at any of the listed code points. The '@' itself does not end
// one.
bool is_reference_terminator(char32_t cp) {
  switch (cp) {
    case U')':
    case U',':
    case U';':
    case 0xFF01:
    case 0xFF0C:
    case 0xFF1B:
    case 0xFF1F:
    case 0x3002:
      return true;
    default:
      return base::is_unicode_white_space(cp);
  }
}

std::optional<std::string> read_reference(const std::vector<std::filesystem::path>& roots,
                                          std::string_view path) {
  auto resolved = tools::resolve_scoped_path(roots, path);
  if (!resolved.ok()) return std::nullopt;
  std::error_code ec;
  auto status = std::filesystem::status(resolved.value(), ec);
  // The size is checked before reading and again on the text read. The file may change between the
  // two, and either check failing keeps the reference as typed.
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  uint64_t size = std::filesystem::file_size(resolved.value(), ec);
  if (ec || size > kFileReferenceLimit) return std::nullopt;
  auto text = platform::read_file(resolved.value());
  if (!text.ok() || text.value().size() > kFileReferenceLimit || !base::is_valid_utf8(text.value()))
    return std::nullopt;
  // The label uses the path relative to the first root. The body is trimmed, so leading and
  // trailing blank lines do not widen the fence.
  return "\n[文件引用 " + tools::workspace_relative_path(roots.front(), resolved.value()) +
         "]\n```\n" + std::string(base::trim(text.value())) + "\n```\n";
}

}  // namespace

std::string compose_shell_output(int status, std::string_view out, std::string_view err) {
  std::string text = base::lossy_utf8(out);
  if (!err.empty()) {
    if (!text.empty()) text += '\n';
    text += base::lossy_utf8(err);
  }
  // The exit-code prefix is added before the length cut, so it counts toward the 32768 bytes. The
  // cut lands on a UTF-8 character boundary.
  if (status != 0) text = "(退出码 " + std::to_string(status) + ") " + text;
  if (text.size() > kShellOutputLimit) {
    text.resize(base::floor_char_boundary(text, kShellOutputLimit));
    text += "\n…(输出过长已截断)";
  }
  // A failed command never becomes "(无输出)", since its prefix is not blank. For status 2 with empty
  // streams the result is "(退出码 2) ".
  if (base::trim(text).empty()) text = "(无输出)";
  return text;
}

ShellPrompt compose_shell_prompt(std::string command, int status, std::string_view out,
                                 std::string_view err) {
  ShellPrompt p;
  std::string output = compose_shell_output(status, out, err);
  // `failure` is set only for a non-zero status. `prompt` is built in every case.
  if (status != 0) p.failure = "用户执行了命令 `" + command + "` 但失败了，输出如下：\n\n" + output;
  p.prompt = "用户执行了命令 `" + command + "`，以下是输出（失败时含错误信息）：\n\n" + output;
  p.command = std::move(command);
  return p;
}

base::Result<ShellPrompt> run_shell_prompt(std::string command,
                                           const std::filesystem::path& work_dir,
                                           const std::atomic<bool>* cancel) {
  platform::ProcessSpec spec;
  spec.argv = platform::shell_argv(command);
  spec.cwd = work_dir;
  // The user's own command runs in the user's environment, as typed.
  spec.inherit_secrets = true;
  std::string out;
  std::string err;
  platform::RunOptions options;
  options.on_stdout = [&](std::string_view chunk) {
    // Each stream keeps at most its first kShellCaptureLimit bytes. Later chunks are clipped to
    // the room left, and once the stream is full they are dropped.
    if (out.size() < kShellCaptureLimit)
      out.append(chunk.substr(0, kShellCaptureLimit - out.size()));
  };
  options.on_stderr = [&](std::string_view chunk) {
    if (err.size() < kShellCaptureLimit)
      err.append(chunk.substr(0, kShellCaptureLimit - err.size()));
  };
  if (cancel) options.cancelled = [cancel] { return cancel->load(); };
  auto run = platform::run_process(spec, std::move(options));
  if (!run.ok()) return base::Error("命令执行失败：" + run.error().message());
  return compose_shell_prompt(std::move(command), run->status.code_or_signal(), out, err);
}

std::string expand_file_references(std::string_view text,
                                   const std::vector<std::filesystem::path>& roots) {
  std::string out;
  out.reserve(text.size());
  size_t added = 0;
  bool capped = false;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '@') {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    // An '@' at the end of the text, or followed by a space or another '@', is copied as is. For
    // "@@a" the first '@' is copied, then "@a" is tried as a reference.
    if (i + 1 >= text.size() || text[i + 1] == ' ' || text[i + 1] == '@') {
      out.push_back('@');
      ++i;
      continue;
    }
    size_t start = i + 1;
    size_t end = start;
    while (end < text.size()) {
      size_t next = end;
      char32_t cp = base::next_code_point(text, next);
      if (is_reference_terminator(cp)) break;
      end = next;
    }
    std::string_view path = text.substr(start, end - start);
    std::optional<std::string> block;
    // Once capped, no further file is read. Each later reference is copied as typed.
    if (!roots.empty() && !path.empty() && !capped) block = read_reference(roots, path);
    // The first block that would pass the total sets the cap, even if a later, smaller block would
    // still fit.
    if (block && added + block->size() > kFileReferencesTotalLimit) {
      capped = true;
      block.reset();
    }
    if (block) {
      added += block->size();
      out += *block;
    } else {
      // On failure the original text, from the '@' to the terminator, is copied unchanged. The
      // terminator itself is copied on the next pass.
      out.append(text.substr(i, end - i));
    }
    i = end;
  }
  if (capped)
    out += "\n[文件引用已达 " + std::to_string(kFileReferencesTotalLimit) +
           " 字节上限，其余引用未展开]";
  return out;
}

std::string fit_prompt_to_window(std::string text, uint64_t window) {
  // Half of the window is the token budget. For example, a window of 200000 gives 100000 estimated
  // tokens before cutting.
  uint64_t budget = window / 2;
  if (llm::estimate_text_tokens(text) <= budget) return text;
  return context::cut_message_text(text, budget);
}

}  // namespace kavrin::repl
