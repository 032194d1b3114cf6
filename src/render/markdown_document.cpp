#include "render/markdown_document.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstring>

#include "base/terminal_text.h"
#include "platform/terminal.h"
#include "render/markdown_parse.h"
#include "render/term_style.h"

namespace kavrin::render {

namespace {

std::string clean(const char* s) {
  return s ? base::strip_terminal_controls(s) : std::string();
}

bool type_is(cmark_node* node, const char* name) {
  const char* t = cmark_node_get_type_string(node);
  return t && std::strcmp(t, name) == 0;
}

// A paragraph directly inside an item of a tight list is not a block of its own.
bool is_tight_paragraph(cmark_node* node) {
  cmark_node* item = cmark_node_parent(node);
  if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
  cmark_node* list = cmark_node_parent(item);
  return list && cmark_node_get_list_tight(list);
}

class DocumentRenderer {
 public:
  DocumentRenderer(const RenderOptions& options, std::string& out) : options_(options), out_(out) {}

  base::Result<void> run(cmark_node* root) {
    cmark_iter* it = cmark_iter_new(root);
    base::Result<void> status;
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
      cmark_node* node = cmark_iter_get_node(it);
      status = ev == CMARK_EVENT_ENTER ? enter(node) : exit(node);
      if (!status.ok()) break;
    }
    cmark_iter_free(it);
    return status;
  }

  void text(std::string_view s) {
    if (s.empty()) return;
    out_ += s;
    at_marker_ = false;
    last_char_ = s.back();
  }

 private:
  void style(std::string_view code) {
    if (options_.styled) out_ += code;
  }
  void marker(std::string_view s) {
    out_ += s;
    at_marker_ = true;
    last_char_ = s.back();
  }
  bool at_line_start() const { return last_char_ == '\n'; }
  // A block that follows another starts on a line of its own; right after a bullet or a
  // quote bar it stays on the marker's line.
  void block_break() {
    if (!first_block_ && !at_marker_) text("\n");
  }

  void apply_inline_style() {
    if (bold_depth_ && italic_depth_) {
      style(sgr::kBold);
      style(sgr::kItalic);
    } else if (bold_depth_) {
      style(sgr::kNoItalic);
      style(sgr::kBold);
    } else if (italic_depth_) {
      style(sgr::kNormalIntensity);
      style(sgr::kItalic);
    } else {
      style(sgr::kReset);
    }
  }

  base::Result<void> enter(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_PARAGRAPH:
        if (is_tight_paragraph(node)) break;
        block_break();
        first_block_ = false;
        break;
      case CMARK_NODE_HEADING: {
        block_break();
        int level = cmark_node_get_heading_level(node);
        style(sgr::kBold);
        style(level == 1 ? sgr::kYellow : level == 2 ? sgr::kCyan : sgr::kWhite);
        text(std::string(static_cast<size_t>(level), '#') + " ");
        first_block_ = false;
        break;
      }
      case CMARK_NODE_BLOCK_QUOTE:
        block_break();
        style(sgr::kDarkGrey);
        marker("▌ ");
        first_block_ = false;
        break;
      case CMARK_NODE_CODE_BLOCK:
        code_language_ = clean(cmark_node_get_fence_info(node));
        code_text_ = clean(cmark_node_get_literal(node));
        in_code_block_ = true;
        return code_block();
      case CMARK_NODE_LIST:
        block_break();
        first_block_ = false;
        break;
      case CMARK_NODE_ITEM:
        marker("  • ");
        if (type_is(node, "tasklist")) {
          if (cmark_gfm_extensions_get_tasklist_item_checked(node)) {
            style(sgr::kGreen);
            marker("[x] ");
          } else {
            style(sgr::kDarkGrey);
            marker("[ ] ");
          }
          style(sgr::kReset);
        }
        break;
      case CMARK_NODE_THEMATIC_BREAK: {
        int columns = options_.columns ? *options_.columns : platform::terminal_columns();
        if (columns <= 0) columns = 80;
        style(sgr::kDarkGrey);
        std::string rule;
        for (int i = 0; i < columns; ++i) rule += "─";
        text(rule + "\n");
        style(sgr::kReset);
        break;
      }
      case CMARK_NODE_TEXT:
        text(clean(cmark_node_get_literal(node)));
        break;
      case CMARK_NODE_CODE:
        style(sgr::kDarkYellow);
        text("`" + clean(cmark_node_get_literal(node)) + "`");
        style(sgr::kReset);
        break;
      case CMARK_NODE_SOFTBREAK:
        text(" ");
        break;
      case CMARK_NODE_LINEBREAK:
        text("\n");
        break;
      case CMARK_NODE_EMPH:
        style(sgr::kItalic);
        ++italic_depth_;
        break;
      case CMARK_NODE_STRONG:
        style(sgr::kBold);
        ++bold_depth_;
        break;
      case CMARK_NODE_LINK:
        style(sgr::kBlue);
        style(sgr::kUnderline);
        link_destination_ = clean(cmark_node_get_url(node));
        text("[");
        break;
      case CMARK_NODE_IMAGE:
        text("[img: " + clean(cmark_node_get_url(node)) + "]");
        break;
      default:
        if (type_is(node, "strikethrough")) {
          style(sgr::kCrossedOut);
        } else if (type_is(node, "table")) {
          block_break();
          first_block_ = false;
        } else if (type_is(node, "table_header")) {
          style(sgr::kBold);
        } else if (type_is(node, "table_cell")) {
          text(" | ");
        }
        // HTML, math, footnote references and definitions write nothing of their own.
        break;
    }
    return {};
  }

  base::Result<void> exit(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_PARAGRAPH:
        if (is_tight_paragraph(node)) break;
        text("\n");
        if (bold_depth_ || italic_depth_) {
          style(sgr::kReset);
          bold_depth_ = italic_depth_ = 0;
        }
        break;
      case CMARK_NODE_HEADING:
        style(sgr::kReset);
        style(sgr::kReset);
        text("\n");
        break;
      case CMARK_NODE_BLOCK_QUOTE:
        style(sgr::kReset);
        text("\n");
        break;
      case CMARK_NODE_LIST:
        text("\n");
        break;
      case CMARK_NODE_ITEM:
        // The items of a tight list bring no line break of their own.
        if (!at_line_start()) text("\n");
        at_marker_ = false;
        break;
      case CMARK_NODE_EMPH:
        if (italic_depth_) --italic_depth_;
        apply_inline_style();
        break;
      case CMARK_NODE_STRONG:
        if (bold_depth_) --bold_depth_;
        apply_inline_style();
        break;
      case CMARK_NODE_LINK:
        text("](" + link_destination_.value_or("") + ")");
        style(sgr::kReset);
        style(sgr::kNoUnderline);
        link_destination_.reset();
        break;
      default:
        if (type_is(node, "strikethrough")) {
          style(sgr::kNotCrossedOut);
        } else if (type_is(node, "table")) {
          text("\n");
        } else if (type_is(node, "table_header")) {
          style(sgr::kReset);
          text("\n");
        } else if (type_is(node, "table_row")) {
          text("\n");
        }
        break;
    }
    return {};
  }

  base::Result<void> code_block() {
    block_break();
    std::string label = code_language_.empty() ? "code" : code_language_;
    HighlightEngine* engine = options_.styled ? engine_from(options_.engine) : nullptr;
    std::optional<size_t> grammar, theme;
    if (engine) {
      grammar = syntax_name_for_fence(engine->grammars(), code_language_);
      if (grammar) theme = document_theme(engine->themes());
    }
    std::unique_ptr<CodeLineHighlighter> highlighter;
    if (grammar && theme) highlighter = engine->line_highlighter(*grammar, *theme);

    style(sgr::kDarkGrey);
    text("┌─ " + label + "\n");
    std::string_view code = code_text_;
    if (!highlighter) {
      size_t pos = 0;
      while (pos < code.size()) {
        size_t nl = code.find('\n', pos);
        size_t end = nl == std::string_view::npos ? code.size() : nl;
        style(sgr::kDarkGrey);
        text("│ ");
        style(sgr::kGrey);
        text(code.substr(pos, end - pos));
        text("\n");
        pos = nl == std::string_view::npos ? code.size() : nl + 1;
      }
      style(sgr::kReset);
    } else {
      size_t pos = 0;
      while (pos < code.size()) {
        size_t nl = code.find('\n', pos);
        size_t end = nl == std::string_view::npos ? code.size() : nl + 1;
        style(sgr::kDarkGrey);
        text("│ ");
        style(sgr::kReset);
        std::string error;
        if (!highlighter->highlight_line(code.substr(pos, end - pos), out_, error))
          return base::Error("failed to highlight a code line: " + error);
        at_marker_ = false;
        pos = end;
      }
    }
    style(sgr::kDarkGrey);
    text("└─\n");
    style(sgr::kReset);
    code_text_.clear();
    code_language_.clear();
    in_code_block_ = false;
    first_block_ = false;
    return {};
  }

  const RenderOptions& options_;
  std::string& out_;
  bool first_block_ = true;
  bool in_code_block_ = false;
  std::string code_language_;
  std::string code_text_;
  uint32_t bold_depth_ = 0;
  uint32_t italic_depth_ = 0;
  std::optional<std::string> link_destination_;
  bool at_marker_ = false;
  char last_char_ = '\n';  // last character of text written, styles left aside
};

// Renders into `out`; on failure `out` holds what was rendered before it.
base::Result<void> render_into(std::string_view text, const RenderOptions& options,
                               std::string& out) {
  std::string cleaned = base::strip_terminal_controls(text);
  ParsedMarkdown parsed = parse_markdown(cleaned);
  DocumentRenderer renderer(options, out);
  // Front matter is shown as text, like any other.
  renderer.text(parsed.front_matter);
  if (!parsed.document) return base::Error("the Markdown parser gave no document");
  return renderer.run(parsed.document.get());
}

}  // namespace

RenderOptions terminal_render_options() {
  RenderOptions options;
  options.styled = styling_wanted(platform::StdStream::Out);
  return options;
}

base::Result<void> render_markdown(std::string_view text, OutputSink& out,
                                   const RenderOptions& options) {
  std::string rendered;
  auto status = render_into(text, options, rendered);
  if (!rendered.empty()) {
    auto written = out.write(rendered);
    if (status.ok() && !written.ok()) status = std::move(written);
  }
  auto flushed = out.flush();
  if (status.ok() && !flushed.ok()) status = std::move(flushed);
  return status;
}

base::Result<std::string> render_markdown_to_string(std::string_view text,
                                                    const RenderOptions& options) {
  std::string rendered;
  KV_TRY_VOID(render_into(text, options, rendered));
  return rendered;
}

void print_markdown(std::string_view text, OutputSink& out, OutputSink& err,
                    const RenderOptions& options, StreamingMarkdownRenderer* streaming) {
  if (text.empty()) return;
  if (streaming) (void)streaming->finish();
  std::string rendered = "\n";
  auto status = render_into(text, options, rendered);
  if (!status.ok()) {
    // What was rendered before the failure is shown, then the document as it came.
    (void)out.write(rendered);
    (void)out.flush();
    (void)err.write("(render: " + status.error().message() + ")\n");
    (void)err.flush();
    rendered = base::strip_terminal_controls(text) + "\n";
  }
  rendered += "\n";
  (void)out.write(rendered);
  (void)out.flush();
}

void print_markdown(std::string_view text, StreamingMarkdownRenderer* streaming) {
  print_markdown(text, stdout_sink(), stderr_sink(), terminal_render_options(), streaming);
}

}  // namespace kavrin::render
