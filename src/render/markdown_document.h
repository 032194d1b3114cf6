// The document Markdown renderer: one whole document written with terminal styles (coloured
// headings with their "#" prefix, emphasis, strong and struck-through text as attributes, quotes
// with a bar, bullets, task boxes, table rows, rules across the terminal, links and images as
// text, and code blocks framed and highlighted), and `print_markdown`, the entry point for
// printing a complete answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "render/code_highlight.h"
#include "render/markdown_stream.h"
#include "render/output_sink.h"

namespace kavrin::render {

struct RenderOptions {
  // Write styles and colours; without it everything is written plain, frames and marks included.
  bool styled = false;
  // Columns of a thematic break; the terminal's (80 when unknown) when unset.
  std::optional<int> columns;
  // The highlighter source; the shared module engine when empty.
  HighlightEngineSource engine;
};

// Styled when standard output is a terminal and NO_COLOR is unset or empty.
RenderOptions terminal_render_options();

// Renders `text` to `out` and flushes it once at the end. Fails on a failed write or flush, or
// when the highlighter fails (what was rendered before is written).
base::Result<void> render_markdown(std::string_view text, OutputSink& out,
                                   const RenderOptions& options);
base::Result<std::string> render_markdown_to_string(std::string_view text,
                                                    const RenderOptions& options);

// Prints one complete document: closes `streaming` (when given) first, then a line break, the
// rendered document and a line break. A failed render is reported on `err` as
// "(render: {message})" and the document's text is printed as it is. An empty text prints
// nothing.
void print_markdown(std::string_view text, OutputSink& out, OutputSink& err,
                    const RenderOptions& options, StreamingMarkdownRenderer* streaming = nullptr);
// The same on standard output and error, styled as terminal_render_options() says.
void print_markdown(std::string_view text, StreamingMarkdownRenderer* streaming = nullptr);

}  // namespace kavrin::render
