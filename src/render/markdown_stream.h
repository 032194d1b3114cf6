// The streaming Markdown renderer: text deltas of an answer are written as they arrive, line by
// line, with fenced code framed and highlighted, headings, inline code and bold spans styled.
// Only an incomplete last line that may turn out to be a fence or heading, and incomplete lines
// of a code block, are held back. Rendering is throttled so bursts of tiny deltas are written in
// batches. One renderer belongs to one front end (REPL, console loop) and is used by one thread
// at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "render/code_highlight.h"
#include "render/output_sink.h"

namespace kavrin::render {

struct StreamingOptions {
  // Write styles and colours; without it frames and text are written plain.
  bool styled = false;
  // Monotonic clock for the throttle; the steady clock when empty.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // The highlighter source; the shared module engine when empty.
  HighlightEngineSource engine;
};

class StreamingMarkdownRenderer {
 public:
  explicit StreamingMarkdownRenderer(OutputSink& out, StreamingOptions options = {});
  StreamingMarkdownRenderer(const StreamingMarkdownRenderer&) = delete;
  StreamingMarkdownRenderer& operator=(const StreamingMarkdownRenderer&) = delete;

  // Appends a delta (control characters removed) and renders when the throttle allows.
  base::Result<void> push(std::string_view text);
  // Renders everything held, including an incomplete last line, and closes an open code block.
  // Call before writing other output into the turn and when the turn ends.
  base::Result<void> finish();
  // Renders pending text once the throttle interval has passed since the last render; for a
  // front end's periodic tick, so a delta followed by a pause is not left unshown.
  base::Result<void> poll();

  bool in_code_block() const { return in_code_block_; }
  const StreamingOptions& options() const { return options_; }

 private:
  base::Result<void> render_markdown_lines();
  // Takes pending text over and renders what can be rendered into `out`, writing nothing.
  base::Result<void> render_pass(std::string& out);
  base::Result<void> complete_line(std::string_view line, std::string& out);
  base::Result<void> code_line(std::string_view line, std::string& out);
  void open_block(std::string_view language, std::string& out);
  void close_block(std::string& out);
  base::Result<void> write_out(const std::string& out);
  std::chrono::steady_clock::time_point now() const;
  void style(std::string& out, std::string_view code) const;
  // Writes what can no longer change of an incomplete last line; the bytes taken.
  size_t incomplete_line(std::string_view line, std::string& out);

  OutputSink& out_;
  StreamingOptions options_;
  std::string pending_;
  std::string line_buffer_;
  std::unique_ptr<CodeLineHighlighter> highlighter_;
  std::optional<std::chrono::steady_clock::time_point> last_render_;
  bool in_code_block_ = false;
  // The start of the current line has been written already; its rest is no fence or heading.
  bool line_started_ = false;
  // Leading bytes of line_buffer_ known to hold no line feed.
  size_t newline_free_ = 0;
  // Bytes of a UTF-8 character split across deltas, kept for the next delta.
  std::string utf8_carry_;
  // Bytes of the held line already searched in vain for the closer of its first span.
  size_t held_searched_ = 0;
  // The output of one pass, kept to reuse its memory.
  std::string out_buffer_;
};

base::Result<void> markdown_stream_push(StreamingMarkdownRenderer& renderer, std::string_view text);
base::Result<void> markdown_stream_finish(StreamingMarkdownRenderer& renderer);

// The fence's language (possibly empty) when `line` is a fence line.
std::optional<std::string> parse_fence_line(std::string_view line);
// 1 to 6 "#" after leading white space, then a space.
bool is_heading_line(std::string_view line);
// The streaming renderer's inline styles: `code` spans in cyan with their backticks, "**"
// spans bold without their markers; unmatched markers stay literal.
void style_inline(std::string_view line, bool styled, std::string& out);
// The same for a line whose rest has not come yet: writes the part whose styling the rest can
// no longer change and returns its length; the rest (an opened span without its closer, a last
// "*") is left for later. `searched`, kept by the caller between calls on the same held text,
// saves searching it again.
size_t style_inline_prefix(std::string_view line, bool styled, std::string& out, size_t& searched);

}  // namespace kavrin::render
