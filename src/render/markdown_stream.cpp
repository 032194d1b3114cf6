#include "render/markdown_stream.h"

#include <algorithm>
#include <cctype>

#include "base/terminal_text.h"
#include "base/utf8.h"
#include "render/term_style.h"

namespace kavrin::render {

namespace {

constexpr size_t kRenderBytes = 32;
constexpr std::chrono::milliseconds kRenderInterval{8};

// Bytes at the end of `s` that begin a UTF-8 character whose remaining bytes have not come yet.
size_t incomplete_utf8_tail(std::string_view s) {
  size_t n = s.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    unsigned char c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: keep looking for the lead
    size_t need = (c >= 0xC2 && c <= 0xDF)   ? 2
                  : (c >= 0xE0 && c <= 0xEF) ? 3
                  : (c >= 0xF0 && c <= 0xF4) ? 4
                                             : 0;
    return need > back ? back : 0;
  }
  return 0;
}

bool plain_ascii(std::string_view s) {
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x7F || (c < 0x20 && c != '\t' && c != '\n')) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> parse_fence_line(std::string_view line) {
  std::string_view t = base::trim(line);
  if (!base::starts_with(t, "```") && !base::starts_with(t, "~~~")) return std::nullopt;
  std::string_view rest = base::trim(t.substr(3));
  size_t i = 0;
  while (i < rest.size() && (rest[i] == '`' || rest[i] == '~')) ++i;
  return std::string(base::trim(rest.substr(i)));
}

bool is_heading_line(std::string_view line) {
  std::string_view t = base::trim_start(line);
  size_t n = 0;
  while (n < t.size() && t[n] == '#') ++n;
  return n >= 1 && n <= 6 && n < t.size() && t[n] == ' ';
}

namespace {

// The first inline token of `r` at or after `from`: a backtick or "**", whichever comes first.
struct Token {
  size_t at = std::string_view::npos;
  size_t length = 0;  // 1 for a backtick, 2 for "**"
};
Token first_token(std::string_view r, size_t from) {
  size_t tick = r.find('`', from);
  size_t star = r.find("**", from);
  if (tick == std::string_view::npos && star == std::string_view::npos) return {};
  return star < tick ? Token{star, 2} : Token{tick, 1};
}

// Writes the span opened by the token at `t.at` and closed at `close`.
void styled_span(std::string_view r, Token t, size_t close, bool styled, std::string& out) {
  if (t.length == 2) {
    if (styled) out += sgr::kBold;
    out.append(r.substr(t.at + 2, close - t.at - 2));
  } else {
    if (styled) out += sgr::kInlineCode;
    out.append(r.substr(t.at, close + 1 - t.at));
  }
  if (styled) out += sgr::kReset;
}

}  // namespace

void style_inline(std::string_view r, bool styled, std::string& out) {
  size_t pos = 0;
  while (pos < r.size()) {
    Token t = first_token(r, pos);
    if (t.at == std::string_view::npos) break;
    out.append(r.substr(pos, t.at - pos));
    size_t close = t.length == 2 ? r.find("**", t.at + 2) : r.find('`', t.at + 1);
    if (close == std::string_view::npos) {
      out.append(r.substr(t.at, t.length));  // unmatched: literal
    } else {
      styled_span(r, t, close, styled, out);
      close += t.length;
    }
    pos = close == std::string_view::npos ? t.at + t.length : close;
  }
  out.append(r.substr(std::min(pos, r.size())));
}

size_t style_inline_prefix(std::string_view r, bool styled, std::string& out, size_t& searched) {
  size_t pos = 0;
  while (pos < r.size()) {
    Token t = first_token(r, pos);
    if (t.at == std::string_view::npos) {
      // Plain to the end, but a last "*" may become "**" with the next byte.
      size_t end = r.back() == '*' ? r.size() - 1 : r.size();
      out.append(r.substr(pos, end - pos));
      searched = 0;
      return std::max(pos, end);
    }
    out.append(r.substr(pos, t.at - pos));
    // The closer cannot be in what an earlier pass searched in vain (one byte back: a "*"
    // there may pair with the next one).
    size_t from = t.at + t.length;
    if (t.at == 0 && searched > from) from = searched - 1;
    size_t close = t.length == 2 ? r.find("**", from) : r.find('`', from);
    if (close == std::string_view::npos) {
      // Whether this opens a span depends on the rest of the line: held from here.
      searched = r.size() - t.at;
      return t.at;
    }
    styled_span(r, t, close, styled, out);
    pos = close + t.length;
  }
  searched = 0;
  return pos;
}

StreamingMarkdownRenderer::StreamingMarkdownRenderer(OutputSink& out, StreamingOptions options)
    : out_(out), options_(std::move(options)) {}

std::chrono::steady_clock::time_point StreamingMarkdownRenderer::now() const {
  return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

void StreamingMarkdownRenderer::style(std::string& out, std::string_view code) const {
  if (options_.styled) out += code;
}

base::Result<void> StreamingMarkdownRenderer::push(std::string_view text) {
  std::string joined;
  if (!utf8_carry_.empty()) {
    joined = std::exchange(utf8_carry_, {});
    joined.append(text);
    text = joined;
  }
  size_t tail = incomplete_utf8_tail(text);
  if (tail) {
    utf8_carry_.assign(text.substr(text.size() - tail));
    text.remove_suffix(tail);
  }
  if (plain_ascii(text))
    pending_.append(text);
  else
    pending_ += base::strip_terminal_controls(text);

  if (!last_render_ || pending_.size() >= kRenderBytes ||
      std::chrono::duration_cast<std::chrono::milliseconds>(now() - *last_render_) >=
          kRenderInterval)
    return render_markdown_lines();
  return {};
}

base::Result<void> StreamingMarkdownRenderer::poll() {
  if (pending_.empty()) return {};
  if (last_render_ && std::chrono::duration_cast<std::chrono::milliseconds>(now() - *last_render_) <
                          kRenderInterval)
    return {};
  return render_markdown_lines();
}

size_t StreamingMarkdownRenderer::incomplete_line(std::string_view line, std::string& out) {
  if (in_code_block_) return 0;
  if (!line_started_) {
    // Held while the line may still turn out to be a fence or a heading.
    std::string_view t = base::trim_start(line);
    if (t.empty() || t[0] == '`' || t[0] == '~') return 0;
    if (t[0] == '#') {
      size_t n = 0;
      while (n < t.size() && t[n] == '#') ++n;
      if (n <= 6 && (n == t.size() || t[n] == ' ')) return 0;
    }
    line_started_ = true;
    held_searched_ = 0;
  }
  return style_inline_prefix(line, options_.styled, out, held_searched_);
}

base::Result<void> StreamingMarkdownRenderer::render_pass(std::string& out) {
  // What is held from the last pass is one line without its line feed: search only the new text,
  // so a long held line (minified code, say) is not scanned again on every pass.
  size_t search_from = std::min(newline_free_, line_buffer_.size());
  line_buffer_ += pending_;
  pending_.clear();
  base::Result<void> status;
  size_t pos = 0;
  size_t nl;
  while ((nl = line_buffer_.find('\n', std::max(pos, search_from))) != std::string::npos) {
    std::string_view line(line_buffer_.data() + pos, nl + 1 - pos);
    pos = nl + 1;
    status = complete_line(line, out);
    if (!status.ok()) break;
  }
  if (status.ok() && pos < line_buffer_.size())
    pos += incomplete_line(std::string_view(line_buffer_).substr(pos), out);
  line_buffer_.erase(0, pos);
  newline_free_ = status.ok() ? line_buffer_.size() : 0;
  return status;
}

base::Result<void> StreamingMarkdownRenderer::render_markdown_lines() {
  std::string& out = out_buffer_;
  out.clear();
  base::Result<void> status = render_pass(out);
  auto written = write_out(out);
  if (!status.ok()) return status;
  if (!written.ok()) return written;
  last_render_ = now();
  return {};
}

base::Result<void> StreamingMarkdownRenderer::write_out(const std::string& out) {
  if (!out.empty()) KV_TRY_VOID(out_.write(out));
  return out_.flush();
}

base::Result<void> StreamingMarkdownRenderer::complete_line(std::string_view line,
                                                            std::string& out) {
  if (line_started_) {
    // The rest of a line whose start is already on the screen; it begins where the styling of
    // the whole line would go on, so the result is the same however the line came.
    line_started_ = false;
    held_searched_ = 0;
    if (line.find('`') != std::string_view::npos || line.find("**") != std::string_view::npos)
      style_inline(line, options_.styled, out);
    else
      out += line;
    return {};
  }
  if (auto fence = parse_fence_line(line)) {
    if (in_code_block_)
      close_block(out);
    else
      open_block(*fence, out);
    return {};
  }
  if (in_code_block_) return code_line(line, out);
  if (is_heading_line(line)) {
    style(out, sgr::kHeading);
    out += line;
    style(out, sgr::kReset);
    return {};
  }
  if (line.find('`') != std::string_view::npos || line.find("**") != std::string_view::npos)
    style_inline(line, options_.styled, out);
  else
    out += line;
  return {};
}

void StreamingMarkdownRenderer::open_block(std::string_view fence, std::string& out) {
  std::string language;
  for (char c : fence) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '#' || c == '+' || c == '-' || c == '_') language += c;
  }
  in_code_block_ = true;
  style(out, sgr::kDarkGrey);
  out += "┌─ ";
  out += language;
  out += "\n";
  style(out, sgr::kReset);
  highlighter_.reset();
  if (!options_.styled) return;  // plain output needs no colours
  HighlightEngine* engine = engine_from(options_.engine);
  if (!engine) return;
  auto grammar = syntax_name_for_fence(engine->grammars(), language);
  if (!grammar) return;
  auto theme = streaming_theme(engine->themes());
  if (!theme) return;
  highlighter_ = engine->line_highlighter(*grammar, *theme);
}

void StreamingMarkdownRenderer::close_block(std::string& out) {
  style(out, sgr::kDarkGrey);
  out += "└─\n";
  style(out, sgr::kReset);
  in_code_block_ = false;
  highlighter_.reset();
}

base::Result<void> StreamingMarkdownRenderer::code_line(std::string_view line, std::string& out) {
  style(out, sgr::kDarkGrey);
  out += "│ ";
  style(out, sgr::kReset);
  if (!highlighter_) {
    style(out, sgr::kGrey);
    out += line;
    style(out, sgr::kReset);
    return {};
  }
  std::string error;
  if (!highlighter_->highlight_line(line, out, error))
    return base::Error("failed to highlight a code line: " + error);
  return {};
}

base::Result<void> StreamingMarkdownRenderer::finish() {
  if (!utf8_carry_.empty())
    pending_ += base::strip_terminal_controls(std::exchange(utf8_carry_, {}));
  // Everything goes out in one write.
  std::string& out = out_buffer_;
  out.clear();
  base::Result<void> status = render_pass(out);
  if (status.ok() && !line_buffer_.empty()) {
    // A last line without its line feed is shown now rather than left for a later answer.
    std::string line = std::exchange(line_buffer_, {});
    if (in_code_block_ && !parse_fence_line(line)) line += '\n';  // the frame needs its own line
    status = complete_line(line, out);
  }
  if (status.ok() && in_code_block_) close_block(out);
  line_started_ = false;
  held_searched_ = 0;
  newline_free_ = 0;
  if (out.empty() && status.ok()) return {};
  auto written = write_out(out);
  if (!status.ok()) return status;
  if (!written.ok()) return written;
  last_render_ = now();
  return {};
}

base::Result<void> markdown_stream_push(StreamingMarkdownRenderer& renderer,
                                        std::string_view text) {
  return renderer.push(text);
}

base::Result<void> markdown_stream_finish(StreamingMarkdownRenderer& renderer) {
  return renderer.finish();
}

}  // namespace kavrin::render
