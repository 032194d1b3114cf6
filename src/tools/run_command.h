// The run_command tool: one command line through `/bin/bash -c` in the work dir, its own
// process group, stdin from /dev/null unless "input" is given. Output is captured line by line;
// the complete lines of each read go to the live-output channel as one piece; a timeout or the
// caller's cancel flag kills the whole group. After the shell exits, readers wait at most 2 s for
// children that still hold the pipes. Memory stays bounded: only the head of each result text is
// kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "tools/dispatch.h"
#include "tools/tool_result.h"

namespace kavrin::tools {

inline constexpr uint64_t kDefaultCommandTimeoutSecs = 120;
inline constexpr uint64_t kMaxCommandTimeoutSecs = 3600;
inline constexpr size_t kCommandOutputLimit = 100'000;

struct RunCommandLimits {
  // How long to keep reading after the shell exited (children may hold the pipes).
  std::chrono::milliseconds drain = std::chrono::milliseconds(2000);
};

// Arguments: "command" (string, required), "timeout_secs" (non-negative integer, 120 when
// absent or of any other kind, at most 3600), "input" (string fed to stdin, then closed),
// "stream" (true: time-stamped lines of both streams in arrival order).
// Plain mode: success iff exit code 0; output "out\n[stderr]\nerr" (each cut at 100000 bytes),
// behind "Exit code N\n" on failure; a timeout or cancellation is an error
// ("Command timed out after N seconds", "Command cancelled"). Stream mode reports those as a
// failed result instead. A command killed by a signal reports 128 + the signal number.
base::Result<ToolResult> run_command_tool(const base::Json& args,
                                          const std::filesystem::path& work_dir,
                                          ToolRunContext context);
base::Result<ToolResult> run_command_tool(const base::Json& args,
                                          const std::filesystem::path& work_dir,
                                          ToolRunContext context, const RunCommandLimits& limits);

// "timeout_secs" as the tool reads it.
uint64_t command_timeout_secs(const base::Json& args);

// Text of one output line: valid UTF-8 as it is; else by its first bytes UTF-8 after EF BB BF,
// UTF-16LE after FF FE, UTF-16BE after FE FF, otherwise GBK; malformed input becomes U+FFFD.
std::string decode_console_output(std::string_view bytes);

// The text unchanged when it has at most `limit` bytes; else its first bytes up to a character
// boundary at or before `limit`, then "\n... [truncated at CUT bytes, total LEN]".
std::string truncate_output(std::string_view text, size_t limit);
// The same for a text of which only the head is kept: `head` holds at least limit + 1 bytes
// of it whenever `total` exceeds `limit`.
std::string truncate_output_head(std::string_view head, size_t total, size_t limit);

// "out" and "[stderr]\nerr", each cut at 100000 bytes, the present ones joined with "\n";
// "(no output)" when both are empty.
std::string join_command_output(std::string_view out, std::string_view err);

// "[  2.045s]": whole seconds right-aligned in three columns (wider when needed), milliseconds.
std::string format_elapsed_stamp(std::chrono::nanoseconds elapsed);

}  // namespace kavrin::tools
