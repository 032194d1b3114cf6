// Material the user brings into a prompt: "!" shell lines (the command's output composed into
// the prompt) and "@path" file references (replaced by the file's text).
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kavrin::repl {

inline constexpr size_t kShellOutputLimit = 32768;
inline constexpr size_t kShellCaptureLimit = 1 << 20;
inline constexpr uint64_t kFileReferenceLimit = 65536;
// What the references of one prompt may add together: the rest stay as typed, behind a note.
inline constexpr size_t kFileReferencesTotalLimit = 2 << 20;

struct ShellPrompt {
  std::string command;
  std::string prompt;                  // sent to the model
  std::optional<std::string> failure;  // kept for /fix when the command failed
};

// The output text from the command's exit code and captured streams: the code prefix for a
// failure, the 32768-byte cut and its marker, "(无输出)" for nothing.
std::string compose_shell_output(int status, std::string_view out, std::string_view err);
// The prompt and failure texts for a command and its output text.
ShellPrompt compose_shell_prompt(std::string command, int status, std::string_view out,
                                 std::string_view err);

// Runs the command of a "!" line with bash in `work_dir` (stdin empty); `cancel` (Ctrl+C) kills
// its process group. At most kShellCaptureLimit bytes of each stream are kept. The error is
// "命令执行失败：{}" when bash cannot be started.
base::Result<ShellPrompt> run_shell_prompt(std::string command,
                                           const std::filesystem::path& work_dir,
                                           const std::atomic<bool>* cancel);

// Every "@path" naming a UTF-8 regular file of at most 64 KiB inside the roots (the work dir
// first) replaced by a fenced block; every other reference stays as typed. Once the blocks add
// up to kFileReferencesTotalLimit bytes the later references stay as typed and a note says so.
std::string expand_file_references(std::string_view text,
                                   const std::vector<std::filesystem::path>& roots);

// A prompt whose estimate is over half of the model's `window` (tokens) cut to that half, head
// and tail kept behind a note: it leaves the window room for the system prompt, the answer and
// the turns after it. Unchanged when it fits.
std::string fit_prompt_to_window(std::string text, uint64_t window);

}  // namespace kavrin::repl
