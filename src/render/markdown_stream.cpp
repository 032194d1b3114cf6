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

void style_inline(std::string_view r, bool styled, std::string& out) {
  auto style = [&](std::string_view code) {
    if (styled) out += code;
  };
  while (!r.empty()) {
    size_t tick = r.find('`');
    size_t star = r.find("**");
    if (tick == std::string_view::npos && star == std::string_view::npos) {
      out += r;
      return;
    }
    if (star < tick) {
      out += r.substr(0, star);
      size_t close = r.find("**", star + 2);
      if (close == std::string_view::npos) {
        out += "**";
        r.remove_prefix(star + 2);
        continue;
      }
      style(sgr::kBold);
      out += r.substr(star + 2, close - star - 2);
      style(sgr::kReset);
      r.remove_prefix(close + 2);
    } else {
      out += r.substr(0, tick);
      size_t close = r.find('`', tick + 1);
      if (close == std::string_view::npos) {
        out += '`';
        r.remove_prefix(tick + 1);
        continue;
      }
      style(sgr::kInlineCode);
      out += r.substr(tick, close + 1 - tick);
      style(sgr::kReset);
      r.remove_prefix(close + 1);
    }
  }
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

bool StreamingMarkdownRenderer::holds_incomplete(std::string_view line) const {
  if (in_code_block_) return true;
  std::string_view t = base::trim_start(line);
  if (!t.empty() && (t[0] == '`' || t[0] == '~')) return !line_started_;
  return !line_started_ && is_heading_line(line);
}

base::Result<void> StreamingMarkdownRenderer::render_markdown_lines() {
  // What is held from the last pass is one line without its line feed: search only the new text,
  // so a long held line (minified code, say) is not scanned again on every pass.
  size_t search_from = std::min(newline_free_, line_buffer_.size());
  line_buffer_ += pending_;
  pending_.clear();
  std::string out;
  base::Result<void> status;
  size_t pos = 0;
  size_t nl;
  while ((nl = line_buffer_.find('\n', std::max(pos, search_from))) != std::string::npos) {
    std::string_view line(line_buffer_.data() + pos, nl + 1 - pos);
    pos = nl + 1;
    status = complete_line(line, out);
    if (!status.ok()) break;
  }
  if (status.ok() && pos < line_buffer_.size()) {
    std::string_view rest(line_buffer_.data() + pos, line_buffer_.size() - pos);
    if (!holds_incomplete(rest)) {
      out += rest;
      line_started_ = true;
      pos = line_buffer_.size();
    }
  }
  line_buffer_.erase(0, pos);
  newline_free_ = status.ok() ? line_buffer_.size() : 0;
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
    // The rest of a line whose start is already on the screen.
    line_started_ = false;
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
  KV_TRY_VOID(render_markdown_lines());
  std::string out;
  base::Result<void> status;
  if (!line_buffer_.empty()) {
    // A last line without its line feed is shown now rather than left for a later answer.
    std::string line = std::exchange(line_buffer_, {});
    line_started_ = false;
    if (in_code_block_ && !parse_fence_line(line)) line += '\n';  // the frame needs its own line
    status = complete_line(line, out);
  }
  if (in_code_block_) close_block(out);
  line_started_ = false;
  if (out.empty() && status.ok()) return {};
  auto written = write_out(out);
  if (!status.ok()) return status;
  return written;
}

base::Result<void> markdown_stream_push(StreamingMarkdownRenderer& renderer,
                                        std::string_view text) {
  return renderer.push(text);
}

base::Result<void> markdown_stream_finish(StreamingMarkdownRenderer& renderer) {
  return renderer.finish();
}

}  // namespace kavrin::render
