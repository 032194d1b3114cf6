#include "repl/line_editor.h"

#include <algorithm>

#include "base/terminal_text.h"
#include "base/utf8.h"
#include "platform/file_append.h"
#include "platform/fs.h"
#include "platform/private_dir.h"
#include "platform/process.h"
#include "platform/raw_input.h"
#include "platform/terminal.h"
#include "render/text_width.h"

namespace kavrin::repl {

namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";
constexpr std::string_view kGrey = "\x1b[90m";
constexpr std::string_view kReset = "\x1b[0m";

struct ScreenPos {
  int row = 0;
  int col = 0;
};

// Where the terminal puts the cursor after writing `plain` from `p`: a character too wide for
// the rest of the row goes to the next one. A full row leaves the column at `cols`.
ScreenPos advance(ScreenPos p, std::string_view plain, int cols) {
  size_t i = 0;
  while (i < plain.size()) {
    char32_t cp = base::next_code_point(plain, i);
    int w = render::char_width(cp);
    if (w <= 0) continue;
    if (p.col + w > cols) {
      ++p.row;
      p.col = 0;
    }
    p.col += w;
  }
  return p;
}

ScreenPos normalized(ScreenPos p, int cols) {
  if (p.col >= cols) return {p.row + 1, 0};
  return p;
}

// Display mapping of text that may hold colour sequences: escapes kept, a line feed as "↵", a
// tab as a space, other control characters left out.
std::string map_drawn(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b) {
      size_t n = render::ansi_escape_length(text.substr(i));
      if (n == 0) n = 1;
      out.append(text.substr(i, n));
      i += n - 1;
    } else if (c == '\n') {
      out += "↵";
    } else if (c == '\t') {
      out += ' ';
    } else if (c < 0x20 || c == 0x7f) {
      continue;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// The line, a hint or a candidate (names from the work dir and command files) as drawn: no
// control sequence of theirs reaches the terminal.
std::string map_drawn_plain(std::string_view text) {
  return map_drawn(base::strip_terminal_controls(text));
}

size_t prev_boundary(std::string_view s, size_t pos) {
  if (pos == 0) return 0;
  size_t i = pos - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

size_t next_boundary(std::string_view s, size_t pos) {
  if (pos >= s.size()) return s.size();
  size_t i = pos + 1;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

bool is_space_at(std::string_view s, size_t pos) {
  size_t i = pos;
  return base::is_unicode_white_space(base::next_code_point(s, i));
}

// Bytes of a UTF-8 sequence from its lead byte.
size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

std::string common_prefix(const std::vector<std::string>& items) {
  std::string prefix = items.front();
  for (const auto& s : items) {
    size_t n = 0;
    while (n < prefix.size() && n < s.size() && prefix[n] == s[n]) ++n;
    prefix.resize(n);
  }
  // Never end inside a character.
  prefix.resize(base::floor_char_boundary(prefix, prefix.size()));
  return prefix;
}

std::string escape_history(std::string_view line) {
  std::string out;
  for (char c : line) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string unescape_history(std::string_view line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      char n = line[++i];
      out.push_back(n == 'n' ? '\n' : n == 'r' ? '\r' : n);
    } else {
      out.push_back(line[i]);
    }
  }
  return out;
}

}  // namespace

std::string display_text(std::string_view text) {
  return map_drawn(text);
}

// ---- history ----

void EditorHistory::add(std::string_view line) {
  if (line.empty()) return;
  if (!entries_.empty() && entries_.back() == line) return;
  entries_.emplace_back(line);
  if (entries_.size() > kHistoryLimit)
    entries_.erase(entries_.begin(),
                   entries_.begin() + static_cast<std::ptrdiff_t>(entries_.size() - kHistoryLimit));
}

base::Result<void> EditorHistory::load(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return base::ok();
  std::string text = KV_TRY(platform::read_file(path));
  size_t start = 0;
  size_t lines = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    add(unescape_history(std::string_view(text).substr(start, end - start)));
    ++lines;
    start = end + 1;
  }
  if (lines > 2 * kHistoryLimit) return save(path);
  return base::ok();
}

base::Result<void> EditorHistory::add_and_append(std::string_view line,
                                                 const std::filesystem::path& path) {
  if (line.empty() || (!entries_.empty() && entries_.back() == line)) return base::ok();
  add(line);
  std::error_code ec;
  if (!std::filesystem::exists(path.parent_path(), ec))
    KV_TRY_VOID(platform::ensure_private_dir(path.parent_path()));
  return platform::append_file_synced(path, escape_history(line) + "\n", 0600);
}

base::Result<void> EditorHistory::save(const std::filesystem::path& path) const {
  std::string text;
  for (const auto& e : entries_) {
    text += escape_history(e);
    text += '\n';
  }
  platform::AtomicWriteOptions options;
  options.mode = 0600;
  options.create_parents_mode = 0700;
  return platform::write_file_atomic(path, text, options);
}

// ---- editing ----

EditSession::EditSession(const EditorHelper* helper, EditorPrompt prompt,
                         const EditorHistory* history, bool styled, int columns)
    : helper_(helper),
      prompt_(std::move(prompt)),
      history_(history),
      styled_(styled),
      columns_(columns > 0 ? columns : 80) {
  history_index_ = history_ ? history_->entries().size() : 0;
}

void EditSession::insert(std::string_view text) {
  buf_.insert(pos_, text);
  pos_ += text.size();
}

void EditSession::refresh(std::string& out) {
  draw(out, true);
}

void EditSession::draw(std::string& out, bool with_hint) {
  const int cols = columns_;
  std::string plain_line = map_drawn_plain(buf_);
  std::string hint;
  if (with_hint && helper_) {
    if (auto h = helper_->hint(buf_, pos_)) hint = map_drawn_plain(*h);
  }
  if (cursor_row_ > 0) out += "\x1b[" + std::to_string(cursor_row_) + "A";
  out += "\r\x1b[J";
  out += styled_ ? prompt_.shown : prompt_.plain;
  if (styled_ && helper_) {
    out += map_drawn(helper_->highlight(buf_));
  } else {
    out += plain_line;
  }
  if (!hint.empty()) {
    if (styled_) out += kGrey;
    out += hint;
    if (styled_) out += kReset;
  }
  ScreenPos start = advance({}, prompt_.plain, cols);
  ScreenPos end = advance(advance(start, plain_line, cols), hint, cols);
  if (end.col >= cols) {
    out += "\r\n";
    end = {end.row + 1, 0};
  }
  ScreenPos cur = normalized(
      advance(start, map_drawn_plain(std::string_view(buf_).substr(0, pos_)), cols), cols);
  if (end.row > cur.row) out += "\x1b[" + std::to_string(end.row - cur.row) + "A";
  out += '\r';
  if (cur.col > 0) out += "\x1b[" + std::to_string(cur.col) + "C";
  cursor_row_ = cur.row;
}

void EditSession::finish_line(std::string& out) {
  pos_ = buf_.size();
  draw(out, false);
}

void EditSession::history_move(int delta) {
  if (!history_) return;
  const auto& entries = history_->entries();
  if (delta < 0) {
    if (history_index_ == 0) return;
    if (history_index_ == entries.size()) edited_line_ = buf_;
    --history_index_;
    buf_ = entries[history_index_];
  } else {
    if (history_index_ >= entries.size()) return;
    ++history_index_;
    buf_ = history_index_ == entries.size() ? edited_line_ : entries[history_index_];
  }
  pos_ = buf_.size();
}

void EditSession::complete(std::string& out) {
  if (!helper_) return;
  Completion c = helper_->complete(buf_, pos_);
  if (c.candidates.empty() || c.start > pos_) return;
  std::string_view word = std::string_view(buf_).substr(c.start, pos_ - c.start);
  std::string replacement;
  if (c.candidates.size() == 1) {
    replacement = c.candidates.front();
  } else {
    std::string prefix = common_prefix(c.candidates);
    if (prefix.size() > word.size() && prefix.starts_with(word)) {
      replacement = prefix;
    } else {
      // Nothing more in common: list them below the line, then draw the line again.
      size_t keep = pos_;
      finish_line(out);
      pos_ = keep;
      out += "\r\n";
      for (size_t i = 0; i < c.candidates.size(); ++i) {
        if (i) out += "  ";
        out += map_drawn_plain(c.candidates[i]);
      }
      out += "\r\n";
      cursor_row_ = 0;
      return;
    }
  }
  buf_.replace(c.start, pos_ - c.start, replacement);
  pos_ = c.start + replacement.size();
}

EditSession::Step EditSession::key(std::string_view k, std::string& out) {
  if (k.empty()) return Step::Continue;
  unsigned char c = static_cast<unsigned char>(k[0]);
  if (c == 0x1b) {
    std::string_view seq = k.substr(1);
    if (seq == "[A" || seq == "OA") {
      history_move(-1);
    } else if (seq == "[B" || seq == "OB") {
      history_move(1);
    } else if (seq == "[C" || seq == "OC") {
      if (pos_ < buf_.size()) {
        pos_ = next_boundary(buf_, pos_);
      } else if (helper_) {
        if (auto h = helper_->hint(buf_, pos_)) insert(*h);
      }
    } else if (seq == "[D" || seq == "OD") {
      pos_ = prev_boundary(buf_, pos_);
    } else if (seq == "[H" || seq == "OH" || seq == "[1~" || seq == "[7~") {
      pos_ = 0;
    } else if (seq == "[F" || seq == "OF" || seq == "[4~" || seq == "[8~") {
      if (pos_ == buf_.size() && helper_) {
        if (auto h = helper_->hint(buf_, pos_)) insert(*h);
      }
      pos_ = buf_.size();
    } else if (seq == "[3~") {
      if (pos_ < buf_.size()) buf_.erase(pos_, next_boundary(buf_, pos_) - pos_);
    } else if (seq == "[1;5C" || seq == "f") {
      while (pos_ < buf_.size() && is_space_at(buf_, pos_)) pos_ = next_boundary(buf_, pos_);
      while (pos_ < buf_.size() && !is_space_at(buf_, pos_)) pos_ = next_boundary(buf_, pos_);
    } else if (seq == "[1;5D" || seq == "b") {
      while (pos_ > 0 && is_space_at(buf_, prev_boundary(buf_, pos_)))
        pos_ = prev_boundary(buf_, pos_);
      while (pos_ > 0 && !is_space_at(buf_, prev_boundary(buf_, pos_)))
        pos_ = prev_boundary(buf_, pos_);
    } else if (seq == "[200~") {
      in_paste_ = true;
    }
    return Step::Continue;
  }
  switch (c) {
    case 0x01:
      pos_ = 0;
      break;
    case 0x02:
      pos_ = prev_boundary(buf_, pos_);
      break;
    case 0x03:
      // With text on the line Ctrl+C clears it; only an empty line is left with it.
      if (!buf_.empty()) {
        buf_.clear();
        pos_ = 0;
        history_index_ = history_ ? history_->entries().size() : 0;
        break;
      }
      finish_line(out);
      return Step::Interrupt;
    case 0x04:
      if (buf_.empty()) {
        finish_line(out);
        return Step::End;
      }
      if (pos_ < buf_.size()) buf_.erase(pos_, next_boundary(buf_, pos_) - pos_);
      break;
    case 0x05:
      if (pos_ == buf_.size() && helper_) {
        if (auto h = helper_->hint(buf_, pos_)) insert(*h);
      }
      pos_ = buf_.size();
      break;
    case 0x06:
      pos_ = next_boundary(buf_, pos_);
      break;
    case 0x08:
    case 0x7f:
      if (pos_ > 0) {
        size_t p = prev_boundary(buf_, pos_);
        buf_.erase(p, pos_ - p);
        pos_ = p;
      }
      break;
    case 0x09:
      complete(out);
      break;
    case 0x0a:
    case 0x0d:
      finish_line(out);
      out += "\r\n";
      return Step::Accept;
    case 0x0b:
      buf_.erase(pos_);
      break;
    case 0x0c:
      out += "\x1b[H\x1b[2J";
      cursor_row_ = 0;
      break;
    case 0x0e:
      history_move(1);
      break;
    case 0x10:
      history_move(-1);
      break;
    case 0x15:
      buf_.erase(0, pos_);
      pos_ = 0;
      break;
    case 0x17: {
      size_t p = pos_;
      while (p > 0 && is_space_at(buf_, prev_boundary(buf_, p))) p = prev_boundary(buf_, p);
      while (p > 0 && !is_space_at(buf_, prev_boundary(buf_, p))) p = prev_boundary(buf_, p);
      buf_.erase(p, pos_ - p);
      pos_ = p;
      break;
    }
    default:
      if (c >= 0x20) insert(k);
      break;
  }
  return Step::Continue;
}

EditSession::Step EditSession::feed(std::string_view bytes, std::string& out) {
  std::string data = std::move(pending_);
  pending_.clear();
  data.append(bytes);
  std::string_view in = data;
  bool changed = false;
  size_t i = 0;
  std::string run;  // printable text gathered for one insertion
  auto flush_run = [&] {
    if (!run.empty()) {
      insert(run);
      run.clear();
    }
  };
  while (i < in.size()) {
    if (in_paste_) {
      size_t end = in.find(kPasteEnd, i);
      size_t stop = end == std::string_view::npos ? in.size() : end;
      if (end == std::string_view::npos) {
        // Keep a tail that may be the start of the end marker.
        for (size_t k = std::min(kPasteEnd.size() - 1, in.size() - i); k > 0; --k) {
          if (kPasteEnd.starts_with(in.substr(in.size() - k))) {
            stop = in.size() - k;
            break;
          }
        }
      }
      for (size_t j = i; j < stop; ++j) {
        char ch = in[j];
        if (ch == '\r') {
          run += '\n';
          if (j + 1 < stop && in[j + 1] == '\n') ++j;
        } else {
          run += ch;
        }
      }
      changed = true;
      if (end == std::string_view::npos) {
        pending_.assign(in.substr(stop));
        i = in.size();
        break;
      }
      in_paste_ = false;
      i = end + kPasteEnd.size();
      continue;
    }
    unsigned char c = static_cast<unsigned char>(in[i]);
    size_t len = 1;
    if (c == 0x1b) {
      if (i + 1 >= in.size()) {
        pending_.assign(in.substr(i));
        break;
      }
      char n = in[i + 1];
      if (n == '[') {
        size_t j = i + 2;
        while (j < in.size() && !(in[j] >= 0x40 && in[j] <= 0x7e)) ++j;
        if (j >= in.size()) {
          pending_.assign(in.substr(i));
          break;
        }
        len = j + 1 - i;
      } else if (n == 'O') {
        if (i + 2 >= in.size()) {
          pending_.assign(in.substr(i));
          break;
        }
        len = 3;
      } else {
        len = 2;
      }
    } else if (c >= 0x80) {
      len = utf8_length(c);
      if (i + len > in.size()) {
        pending_.assign(in.substr(i));
        break;
      }
    }
    std::string_view k = in.substr(i, len);
    i += len;
    if (c >= 0x20 && c != 0x7f && c != 0x1b) {
      run.append(k);
      changed = true;
      continue;
    }
    flush_run();
    changed = true;
    Step step = key(k, out);
    if (step != Step::Continue) {
      pending_.clear();
      // Lines typed ahead of the prompt belong to the next read; after Ctrl+C or Ctrl+D
      // nothing is kept.
      if (step == Step::Accept) unread_.assign(in.substr(i));
      return step;
    }
  }
  flush_run();
  if (changed) draw(out, true);
  return Step::Continue;
}

// ---- the terminal ----

LineEditor::LineEditor(std::shared_ptr<const EditorHelper> helper) : helper_(std::move(helper)) {}

ReadOutcome LineEditor::read_line(const EditorPrompt& prompt) {
  ReadOutcome outcome;
  if (!platform::is_terminal(platform::StdStream::In)) {
    auto line = platform::read_plain_line();
    if (!line.ok()) {
      outcome.status = ReadStatus::Failed;
      outcome.error = line.error().message();
    } else if (!line.value()) {
      outcome.status = ReadStatus::End;
    } else {
      outcome.status = ReadStatus::Line;
      outcome.line = std::move(*line.value());
    }
    return outcome;
  }
  auto raw = platform::RawInput::open();
  if (!raw.ok()) {
    outcome.status = ReadStatus::Failed;
    outcome.error = raw.error().message();
    return outcome;
  }
  std::fflush(stdout);
  EditSession session(helper_.get(), prompt, &history_,
                      platform::color_enabled(platform::StdStream::Out),
                      platform::output_columns());
  std::string out = "\x1b[?2004h";
  session.refresh(out);
  platform::write_raw_stdout(out);
  std::string ahead = std::exchange(typed_ahead_, std::string());
  while (true) {
    // SIGTERM or SIGHUP: the chat ends in order.
    if (platform::termination_requested()) {
      outcome.status = ReadStatus::End;
      break;
    }
    if (platform::take_window_resized()) {
      out.clear();
      session.set_columns(platform::output_columns());
      session.refresh(out);
      platform::write_raw_stdout(out);
    }
    std::string bytes = std::exchange(ahead, std::string());
    platform::InputRead r = platform::InputRead::Bytes;
    if (bytes.empty()) r = raw->read(bytes, session.has_partial_escape() ? 50 : 250);
    if (r == platform::InputRead::Timeout) {
      if (session.has_partial_escape()) session.drop_partial_escape();
      continue;
    }
    if (r == platform::InputRead::End) {
      outcome.status = ReadStatus::End;
      break;
    }
    if (r == platform::InputRead::Failed) {
      outcome.status = ReadStatus::Failed;
      outcome.error = "cannot read the terminal";
      break;
    }
    out.clear();
    EditSession::Step step = session.feed(bytes, out);
    platform::write_raw_stdout(out);
    if (step == EditSession::Step::Accept) {
      outcome.status = ReadStatus::Line;
      outcome.line = session.line();
      typed_ahead_ = session.take_unread();
      break;
    }
    if (step == EditSession::Step::Interrupt) {
      outcome.status = ReadStatus::Interrupted;
      break;
    }
    if (step == EditSession::Step::End) {
      outcome.status = ReadStatus::End;
      break;
    }
  }
  platform::write_raw_stdout("\x1b[?2004l");
  return outcome;
}

}  // namespace kavrin::repl
