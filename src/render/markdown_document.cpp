#include "render/markdown_document.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <climits>
#include <cstring>
#include <vector>

#include "base/terminal_text.h"
#include "base/utf8.h"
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

  // Writes text; a line that starts inside a quote or a list item first gets the quote bars
  // and the indentation of the items around it.
  void text(std::string_view s) {
    if (s.empty()) return;
    while (!s.empty()) {
      if (at_line_start()) line_prefix(s.front() == '\n');
      size_t nl = s.find('\n');
      size_t n = nl == std::string_view::npos ? s.size() : nl + 1;
      out_.append(s.substr(0, n));
      last_char_ = s[n - 1];
      s.remove_prefix(n);
      recent_styles_.clear();
    }
    at_marker_ = false;
  }

 private:
  // One level of nesting that lines inside it are prefixed with.
  struct Nesting {
    bool quote = false;  // a bar; otherwise the indentation of a list item's text
    size_t width = 0;
  };
  // How an open list numbers its items.
  struct ListState {
    bool ordered = false;
    int next = 1;
    char delimiter = '.';
  };

  void style(std::string_view code) {
    if (!options_.styled) return;
    out_ += code;
    recent_styles_ += code;
  }
  void marker(std::string_view s) {
    text(s);
    at_marker_ = true;
  }
  bool at_line_start() const { return last_char_ == '\n'; }
  // A block that follows another starts on a line of its own; right after a bullet or a
  // quote bar it stays on the marker's line.
  void block_break() {
    if (!first_block_ && !at_marker_) text("\n");
  }

  void line_prefix(bool empty_line) {
    if (nesting_.empty()) return;
    std::string prefix;
    bool bars = false;
    for (const Nesting& n : nesting_) {
      if (n.quote) {
        prefix += "▌ ";
        bars = true;
      } else {
        prefix.append(n.width, ' ');
      }
    }
    if (empty_line) {
      // No blanks at the end of a line.
      while (!prefix.empty() && prefix.back() == ' ') prefix.pop_back();
    }
    if (prefix.empty()) return;
    if (bars && options_.styled) {
      // The bars in their grey, then the styles of the text again, including those just set
      // for the text that follows.
      out_ += sgr::kDarkGrey;
      out_ += prefix;
      out_ += context_styles();
      out_ += recent_styles_;
    } else {
      out_ += prefix;
    }
    last_char_ = prefix.back();
  }

  // A reset, then what the open elements around the text ask for.
  std::string context_styles() const {
    std::string s(sgr::kReset);
    if (heading_level_ > 0 || table_head_ || bold_depth_) s += sgr::kBold;
    if (link_depth_) {
      s += sgr::kBlue;
    } else if (heading_level_) {
      s += heading_colour();
    } else if (quote_depth_) {
      s += sgr::kDarkGrey;
    }
    if (italic_depth_) s += sgr::kItalic;
    if (link_depth_) s += sgr::kUnderline;
    if (strike_depth_) s += sgr::kCrossedOut;
    return s;
  }

  // Sets the styles back to what the open elements ask for, so a span that ends leaves its
  // heading, quote, link or outer emphasis as it was.
  void restore() {
    recent_styles_.clear();
    style(context_styles());
  }

  std::string_view heading_colour() const {
    return heading_level_ == 1 ? sgr::kYellow : heading_level_ == 2 ? sgr::kCyan : sgr::kWhite;
  }

  // Only emphasis and strong around the text: the short sequences that keep colours as they are.
  bool plain_context() const {
    return !heading_level_ && !table_head_ && !link_depth_ && !quote_depth_ && !strike_depth_;
  }

  void apply_inline_style() {
    if (!plain_context() || (!bold_depth_ && !italic_depth_)) {
      restore();
    } else if (bold_depth_ && italic_depth_) {
      style(sgr::kBold);
      style(sgr::kItalic);
    } else if (bold_depth_) {
      style(sgr::kNoItalic);
      style(sgr::kBold);
    } else {
      style(sgr::kNormalIntensity);
      style(sgr::kItalic);
    }
  }

  // Source text the terminal cannot show as meant (HTML, math): written as it is, dimmed.
  void source_text(const char* literal) {
    std::string s = clean(literal);
    if (s.empty()) return;
    style(sgr::kDarkGrey);
    text(s);
    restore();
  }

  std::string item_marker(cmark_node* item) {
    ListState* list = lists_.empty() ? nullptr : &lists_.back();
    if (!list || !list->ordered) return "  • ";
    std::string m = "  " + std::to_string(list->next) + list->delimiter + " ";
    if (list->next < INT_MAX) ++list->next;
    (void)item;
    return m;
  }

  base::Result<void> enter(cmark_node* node) {
    cmark_node_type type = cmark_node_get_type(node);
    if (type == CMARK_NODE_CODE_BLOCK) {
      code_language_ = clean(cmark_node_get_fence_info(node));
      code_text_ = clean(cmark_node_get_literal(node));
      in_code_block_ = true;
      return code_block();
    }
    if (!enter_block(node, type) && !enter_inline(node, type)) enter_extension(node);
    return {};
  }

  // The blocks of CommonMark other than code; false for any other node.
  bool enter_block(cmark_node* node, cmark_node_type type) {
    switch (type) {
      case CMARK_NODE_PARAGRAPH:
        if (is_tight_paragraph(node)) break;
        block_break();
        first_block_ = false;
        break;
      case CMARK_NODE_HEADING:
        enter_heading(node);
        break;
      case CMARK_NODE_BLOCK_QUOTE:
        enter_quote();
        break;
      case CMARK_NODE_HTML_BLOCK:
        block_break();
        source_text(cmark_node_get_literal(node));
        if (!at_line_start()) text("\n");
        first_block_ = false;
        break;
      case CMARK_NODE_LIST:
        enter_list(node);
        break;
      case CMARK_NODE_ITEM:
        enter_item(node);
        break;
      case CMARK_NODE_THEMATIC_BREAK:
        thematic_break();
        break;
      default:
        return false;
    }
    return true;
  }

  // The inlines of CommonMark; false for any other node.
  bool enter_inline(cmark_node* node, cmark_node_type type) {
    switch (type) {
      case CMARK_NODE_TEXT:
        text(clean(cmark_node_get_literal(node)));
        break;
      case CMARK_NODE_CODE:
        style(sgr::kDarkYellow);
        text("`" + clean(cmark_node_get_literal(node)) + "`");
        restore();
        break;
      case CMARK_NODE_HTML_INLINE:
        source_text(cmark_node_get_literal(node));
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
        ++link_depth_;
        style(sgr::kBlue);
        style(sgr::kUnderline);
        link_destinations_.push_back(clean(cmark_node_get_url(node)));
        text("[");
        break;
      case CMARK_NODE_IMAGE:
        text("[img: " + clean(cmark_node_get_url(node)) + "]");
        break;
      default:
        return false;
    }
    return true;
  }

  // The nodes of the extensions: math, strikethrough, tables. Footnote references and
  // definitions write nothing of their own.
  void enter_extension(cmark_node* node) {
    if (static_cast<int>(cmark_node_get_type(node)) == math_node_type()) {
      source_text(cmark_node_get_string_content(node));
    } else if (type_is(node, "strikethrough")) {
      ++strike_depth_;
      style(sgr::kCrossedOut);
    } else if (type_is(node, "table")) {
      block_break();
      first_block_ = false;
    } else if (type_is(node, "table_header")) {
      table_head_ = true;
      style(sgr::kBold);
    } else if (type_is(node, "table_cell")) {
      text(" | ");
    }
  }

  void enter_heading(cmark_node* node) {
    block_break();
    heading_level_ = cmark_node_get_heading_level(node);
    style(sgr::kBold);
    style(heading_colour());
    text(std::string(static_cast<size_t>(heading_level_), '#') + " ");
    first_block_ = false;
  }

  void enter_quote() {
    block_break();
    ++quote_depth_;
    style(sgr::kDarkGrey);
    // On a line of its own the bar comes with the line's prefix; after a bullet it is
    // written here.
    if (!at_line_start()) text("▌ ");
    nesting_.push_back(Nesting{true, 2});
    at_marker_ = true;
    first_block_ = false;
  }

  void enter_list(cmark_node* node) {
    block_break();
    first_block_ = false;
    ListState list;
    list.ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
    list.next = cmark_node_get_list_start(node);
    list.delimiter = cmark_node_get_list_delim(node) == CMARK_PAREN_DELIM ? ')' : '.';
    lists_.push_back(list);
  }

  void enter_item(cmark_node* node) {
    std::string m = item_marker(node);
    marker(m);
    nesting_.push_back(Nesting{false, base::char_count(m)});
    if (!type_is(node, "tasklist")) return;
    if (cmark_gfm_extensions_get_tasklist_item_checked(node)) {
      style(sgr::kGreen);
      marker("[x] ");
    } else {
      style(sgr::kDarkGrey);
      marker("[ ] ");
    }
    restore();
  }

  void thematic_break() {
    int columns = options_.columns ? *options_.columns : platform::terminal_columns();
    if (columns <= 0) columns = 80;
    style(sgr::kDarkGrey);
    std::string rule;
    for (int i = 0; i < columns; ++i) rule += "─";
    text(rule + "\n");
    restore();
  }

  base::Result<void> exit(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_PARAGRAPH:
        if (is_tight_paragraph(node)) break;
        text("\n");
        if (bold_depth_ || italic_depth_) {
          bold_depth_ = italic_depth_ = 0;
          restore();
        }
        break;
      case CMARK_NODE_HEADING:
        heading_level_ = 0;
        style(sgr::kReset);
        restore();
        text("\n");
        break;
      case CMARK_NODE_BLOCK_QUOTE:
        if (quote_depth_) --quote_depth_;
        if (!nesting_.empty()) nesting_.pop_back();
        restore();
        text("\n");
        break;
      case CMARK_NODE_LIST:
        if (!lists_.empty()) lists_.pop_back();
        // A list inside an item ends with that item's line.
        if (!cmark_node_parent(node) ||
            cmark_node_get_type(cmark_node_parent(node)) != CMARK_NODE_ITEM)
          text("\n");
        break;
      case CMARK_NODE_ITEM:
        // The items of a tight list bring no line break of their own.
        if (!at_line_start()) text("\n");
        if (!nesting_.empty()) nesting_.pop_back();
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
      case CMARK_NODE_LINK: {
        std::string destination;
        if (!link_destinations_.empty()) {
          destination = std::move(link_destinations_.back());
          link_destinations_.pop_back();
        }
        text("](" + destination + ")");
        if (link_depth_) --link_depth_;
        restore();
        if (!link_depth_) style(sgr::kNoUnderline);
        break;
      }
      default:
        if (type_is(node, "strikethrough")) {
          if (strike_depth_) --strike_depth_;
          style(sgr::kNotCrossedOut);
        } else if (type_is(node, "table")) {
          text("\n");
        } else if (type_is(node, "table_header")) {
          table_head_ = false;
          restore();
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
        std::string_view line = code.substr(pos, end - pos);
        if (!highlighter->highlight_line(line, out_, error))
          return base::Error("failed to highlight a code line: " + error);
        if (!line.empty()) last_char_ = line.back();
        at_marker_ = false;
        pos = end;
      }
    }
    style(sgr::kDarkGrey);
    text("└─\n");
    restore();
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
  uint32_t strike_depth_ = 0;
  uint32_t link_depth_ = 0;
  uint32_t quote_depth_ = 0;
  int heading_level_ = 0;
  bool table_head_ = false;
  std::vector<std::string> link_destinations_;
  std::vector<Nesting> nesting_;
  std::vector<ListState> lists_;
  bool at_marker_ = false;
  char last_char_ = '\n';  // last character of text written, styles left aside
  // Styles written since the last text: they belong to the text that comes next.
  std::string recent_styles_;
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
