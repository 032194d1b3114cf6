#include "render/markdown_parse.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/utf8.h"

namespace kavrin::render {

namespace {

cmark_node_type g_math_type = CMARK_NODE_NONE;

// The character at `pos` of the inline parser's text, 0 outside it. Moves the parser's offset;
// callers put it back.
unsigned char char_at(cmark_inline_parser* ip, int pos) {
  if (pos < 0) return 0;
  cmark_inline_parser_set_offset(ip, pos);
  return cmark_inline_parser_peek_char(ip);
}

bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A scan that reached the end of a paragraph without a closing delimiter means no later opening
// of the same kind in that paragraph can close either; remembering it keeps a paragraph full of
// dollar signs linear.
struct MathScanMemo {
  uint64_t generation = 0;
  cmark_node* parent = nullptr;
  int no_inline_after = INT_MAX;
  int no_display_after = INT_MAX;
};
thread_local uint64_t t_parse_generation = 0;
thread_local MathScanMemo t_memo;

// What may follow a "$" that starts a shell variable, a parameter or a command substitution
// ("$HOME", "${A}", "$(pwd)", "$1").
bool starts_shell_word(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '{' || c == '(';
}

// "$$...$$" anywhere; "$...$" when the opening "$" is followed by a non-space that does not
// make it a shell "${" or "$(", and the closing one follows a non-space and starts no shell word
// or number itself (so "$5 and $10" and "$HOME/bin:$PATH" stay text). The span keeps its source
// text, "$" signs included, as its string content.
cmark_node* match_math(cmark_syntax_extension*, cmark_parser*, cmark_node* parent,
                       unsigned char character, cmark_inline_parser* ip) {
  if (character != '$') return nullptr;
  if (t_memo.generation != t_parse_generation || t_memo.parent != parent)
    t_memo = MathScanMemo{t_parse_generation, parent};
  int start = cmark_inline_parser_get_offset(ip);
  bool display = char_at(ip, start + 1) == '$';
  int& memo = display ? t_memo.no_display_after : t_memo.no_inline_after;
  int p = start + (display ? 2 : 1);
  int end = -1;
  unsigned char first = char_at(ip, p);
  if (start < memo && (display || (!is_space(first) && first != '{' && first != '('))) {
    unsigned char c;
    for (; (c = char_at(ip, p)) != 0; ++p) {
      if (c == '\\') {
        if (char_at(ip, p + 1) != 0) ++p;
        continue;
      }
      if (c != '$') continue;
      if (display) {
        if (char_at(ip, p + 1) == '$' && p > start + 2) {
          end = p + 2;
          break;
        }
        if (char_at(ip, p + 1) == '$') break;  // "$$$$": nothing inside
      } else if (p > start + 1 && !is_space(char_at(ip, p - 1)) &&
                 !starts_shell_word(char_at(ip, p + 1))) {
        end = p + 1;
        break;
      }
    }
    if (end < 0 && c == 0) memo = start;
  }
  if (end < 0) {
    cmark_inline_parser_set_offset(ip, start);
    return nullptr;
  }
  std::string source;
  source.reserve(static_cast<size_t>(end - start));
  for (int i = start; i < end; ++i) source += static_cast<char>(char_at(ip, i));
  cmark_inline_parser_set_offset(ip, end);
  cmark_mem* mem = cmark_get_default_mem_allocator();
  cmark_node* node = cmark_node_new_with_mem(g_math_type, mem);
  // cmark appends what this returns and silently drops (and leaks) a node the parent cannot
  // hold: a table cell takes only its own list of inline types. There a text node with the
  // span's source stands in.
  if (!cmark_node_append_child(parent, node)) {
    cmark_node_free(node);
    cmark_node* text = cmark_node_new_with_mem(CMARK_NODE_TEXT, mem);
    cmark_node_set_literal(text, source.c_str());
    return text;
  }
  cmark_node_unlink(node);
  cmark_node_set_string_content(node, source.c_str());
  return node;
}

cmark_syntax_extension* math_extension() {
  cmark_syntax_extension* ext = cmark_syntax_extension_new("kavrin-math");
  g_math_type = cmark_syntax_extension_add_node(1);
  cmark_syntax_extension_set_match_inline_func(ext, match_math);
  cmark_llist* chars = nullptr;
  chars = cmark_llist_append(cmark_get_default_mem_allocator(), chars,
                             reinterpret_cast<void*>(static_cast<uintptr_t>('$')));
  cmark_syntax_extension_set_special_inline_chars(ext, chars);
  return ext;
}

struct Extensions {
  std::vector<cmark_syntax_extension*> list;
};

// Built once and kept for the life of the process, like cmark-gfm's own registry.
const Extensions& extensions() {
  static const Extensions* ext = [] {
    cmark_gfm_core_extensions_ensure_registered();
    auto* e = new Extensions;
    for (const char* name : {"table", "strikethrough", "tasklist"})
      if (cmark_syntax_extension* x = cmark_find_syntax_extension(name)) e->list.push_back(x);
    e->list.push_back(math_extension());
    return e;
  }();
  return *ext;
}

// Consecutive text nodes at the end of `parent`.
std::vector<cmark_node*> trailing_texts(cmark_node* parent) {
  std::vector<cmark_node*> out;
  for (cmark_node* n = cmark_node_last_child(parent);
       n && cmark_node_get_type(n) == CMARK_NODE_TEXT; n = cmark_node_previous(n))
    out.insert(out.begin(), n);
  return out;
}

std::string literal(cmark_node* n) {
  const char* s = cmark_node_get_literal(n);
  return s ? s : "";
}

// "Title {#id .class key=value}": the attribute block is taken off the heading text.
void strip_heading_attributes(cmark_node* heading) {
  std::vector<cmark_node*> texts = trailing_texts(heading);
  if (texts.empty()) return;
  std::string joined;
  for (cmark_node* n : texts) joined += literal(n);
  std::string_view t = base::trim_end(joined);
  if (t.empty() || t.back() != '}') return;
  size_t open = t.rfind('{');
  if (open == std::string_view::npos) return;
  std::string_view inside = t.substr(open + 1, t.size() - open - 2);
  if (inside.find('}') != std::string_view::npos) return;
  std::string kept(base::trim_end(t.substr(0, open)));
  for (size_t i = 1; i < texts.size(); ++i) {
    cmark_node_unlink(texts[i]);
    cmark_node_free(texts[i]);
  }
  if (kept.empty()) {
    cmark_node_unlink(texts[0]);
    cmark_node_free(texts[0]);
  } else {
    cmark_node_set_literal(texts[0], kept.c_str());
  }
}

// "> [!NOTE]" on the first line of a block quote marks an alert; the marker is not shown.
void strip_alert_marker(cmark_node* quote) {
  cmark_node* para = cmark_node_first_child(quote);
  if (!para || cmark_node_get_type(para) != CMARK_NODE_PARAGRAPH) return;
  std::vector<cmark_node*> nodes;
  std::string joined;
  cmark_node* n = cmark_node_first_child(para);
  for (; n && cmark_node_get_type(n) == CMARK_NODE_TEXT; n = cmark_node_next(n)) {
    nodes.push_back(n);
    joined += literal(n);
  }
  if (n && cmark_node_get_type(n) != CMARK_NODE_SOFTBREAK &&
      cmark_node_get_type(n) != CMARK_NODE_LINEBREAK)
    return;
  std::string marker = base::ascii_upper(base::trim(joined));
  static const char* const kKinds[] = {"[!NOTE]", "[!TIP]", "[!IMPORTANT]", "[!WARNING]",
                                       "[!CAUTION]"};
  bool found = false;
  for (const char* k : kKinds) found = found || marker == k;
  if (!found) return;
  if (n) nodes.push_back(n);
  for (cmark_node* x : nodes) {
    cmark_node_unlink(x);
    cmark_node_free(x);
  }
  if (!cmark_node_first_child(para)) {
    cmark_node_unlink(para);
    cmark_node_free(para);
  }
}

void apply_additions(cmark_node* root) {
  std::vector<cmark_node*> headings, quotes;
  cmark_iter* it = cmark_iter_new(root);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* node = cmark_iter_get_node(it);
    auto type = cmark_node_get_type(node);
    if (type == CMARK_NODE_HEADING) headings.push_back(node);
    if (type == CMARK_NODE_BLOCK_QUOTE) quotes.push_back(node);
  }
  cmark_iter_free(it);
  for (cmark_node* h : headings) strip_heading_attributes(h);
  for (cmark_node* q : quotes) strip_alert_marker(q);
}

// One line of `text` from `pos` (without its line feed); advances `pos` past it.
std::string_view next_line(std::string_view text, size_t& pos) {
  size_t nl = text.find('\n', pos);
  size_t end = nl == std::string_view::npos ? text.size() : nl;
  std::string_view line = text.substr(pos, end - pos);
  pos = nl == std::string_view::npos ? text.size() : nl + 1;
  return line;
}

std::string_view trim_trailing_blanks(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

void CmarkNodeDeleter::operator()(cmark_node* node) const {
  if (node) cmark_node_free(node);
}

int math_node_type() {
  extensions();
  return g_math_type;
}

std::optional<FrontMatterSplit> split_front_matter(std::string_view text) {
  size_t pos = 0;
  std::string_view first = trim_trailing_blanks(next_line(text, pos));
  if (first != "---" && first != "+++") return std::nullopt;
  bool yaml = first == "---";
  size_t content_start = pos;
  if (pos >= text.size()) return std::nullopt;
  {
    size_t probe = pos;
    if (base::trim(next_line(text, probe)).empty()) return std::nullopt;  // a rule, not metadata
  }
  while (pos < text.size()) {
    size_t line_start = pos;
    std::string_view line = trim_trailing_blanks(next_line(text, pos));
    if (line == first || (yaml && line == "...")) {
      return FrontMatterSplit{text.substr(content_start, line_start - content_start),
                              text.substr(pos)};
    }
  }
  return std::nullopt;
}

ParsedMarkdown parse_markdown(std::string_view text) {
  const Extensions& ext = extensions();
  ParsedMarkdown out;
  if (auto fm = split_front_matter(text)) {
    out.front_matter = std::string(fm->content);
    text = fm->rest;
  }
  ++t_parse_generation;
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_SMART | CMARK_OPT_FOOTNOTES);
  for (cmark_syntax_extension* x : ext.list) cmark_parser_attach_syntax_extension(parser, x);
  cmark_parser_feed(parser, text.data(), text.size());
  out.document.reset(cmark_parser_finish(parser));
  cmark_parser_free(parser);
  if (out.document) apply_additions(out.document.get());
  return out;
}

}  // namespace kavrin::render
