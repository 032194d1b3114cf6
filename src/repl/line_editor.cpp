/*
 * Reads one edited line from the terminal, with history, hints, completion and bracketed paste.
 * read_line does a plain read when input is no terminal; otherwise it opens raw input and loops,
 * handing each read's bytes, or a timeout, to an EditSession and writing the redraw text the
 * session appends to out. EditSession keeps the buffer with a byte cursor moved by UTF-8
 * boundaries, decodes keys, and redraws by remembering the screen row its cursor sits on. Bytes
 * after an accepted line are kept for the next read, and a paste left unfinished is reported to
 * the platform for the next reader.
 */
#include "repl/line_editor.h"

#include <algorithm>
#include <chrono>

#include "base/terminal_text.h"
#include "base/utf8.h"
#include "platform/file_append.h"
#include "platform/fs.h"
#include "platform/key_reader.h"
#include "platform/private_dir.h"
#include "platform/process.h"
#include "platform/raw_input.h"
#include "platform/std_output.h"
#include "platform/terminal.h"
#include "render/term_style.h"
#include "render/text_width.h"

namespace kavrin::repl {

namespace {

using platform::kPasteEnd;
namespace sgr = render::sgr;
namespace term = render::term;

// Row counts from the row where the prompt starts; col is in terminal cells.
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
    // Zero-width characters add nothing; next_code_point has already moved i past them.
    if (w <= 0) continue;
    // Example: with 10 columns at col 9, a two-cell character moves to the next row and ends at
    // col 2.
    if (p.col + w > cols) {
      ++p.row;
      p.col = 0;
    }
    p.col += w;
  }
  return p;
}

ScreenPos normalized(ScreenPos p, int cols) {
  // A col equal to cols means the row is full, so the position is the start of the next row.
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
      // An ESC that starts no recognised sequence is copied alone, so the loop still advances.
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
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte: in "aé", where é takes
  // two bytes, pos 3 goes to 1.
  size_t i = pos - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

size_t next_boundary(std::string_view s, size_t pos) {
  if (pos >= s.size()) return s.size();
  // Mirror of prev_boundary: from pos 1 in "aé" it skips the continuation byte and returns 3.
  size_t i = pos + 1;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

bool is_space_at(std::string_view s, size_t pos) {
  size_t i = pos;
  return base::is_unicode_white_space(base::next_code_point(s, i));
}

std::string common_prefix(const std::vector<std::string>& items) {
  // items must not be empty; complete only calls this with two or more candidates. The prefix is
  // byte-wise, e.g. "src/a.cc" and "src/b.cc" give "src/".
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
    // Backslash is doubled first, so a literal backslash-n in a line stays apart from an escaped
    // line feed and each entry fills exactly one file line.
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
    // A backslash before any other character yields that character; a backslash at the very end is
    // kept as is.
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
  // Empty lines and repeats of the newest entry are not stored.
  if (line.empty()) return;
  if (!entries_.empty() && entries_.back() == line) return;
  entries_.emplace_back(line);
  if (entries_.size() > kHistoryLimit)
    entries_.erase(entries_.begin(),
                   entries_.begin() + static_cast<std::ptrdiff_t>(entries_.size() - kHistoryLimit));
}

base::Result<void> EditorHistory::load(const std::filesystem::path& path) {
  std::error_code ec;
  // A missing file is an empty history, not an error; a read error is returned.
  if (!std::filesystem::exists(path, ec)) return base::ok();
  std::string text = KV_TRY(platform::read_file(path));
  size_t start = 0;
  size_t lines = 0;
  // A trailing line feed ends the loop without an extra record; empty records are dropped by add.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    add(unescape_history(std::string_view(text).substr(start, end - start)));
    ++lines;
    start = end + 1;
  }
  // The file only grows by appends, so once it holds more than twice the limit in lines it is
  // rewritten with just the kept entries.
  if (lines > 2 * kHistoryLimit) return save(path);
  return base::ok();
}

base::Result<void> EditorHistory::add_and_append(std::string_view line,
                                                 const std::filesystem::path& path) {
  // Checked before add so nothing is appended when add would ignore the line.
  if (line.empty() || (!entries_.empty() && entries_.back() == line)) return base::ok();
  add(line);
  std::error_code ec;
  // The parent folder is made private only when missing; an existing one is left as it is.
  if (!std::filesystem::exists(path.parent_path(), ec))
    KV_TRY_VOID(platform::ensure_private_dir(path.parent_path()));
  return platform::append_file_synced(path, escape_history(line) + "\n", 0600);
}

// Writes the whole list atomically, the file with mode 0600 and any created parent folders with
// 0700.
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
  // An index equal to the entry count stands for the line being edited, past the newest entry.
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
  // Positions are measured on the mapped plain text, so escapes from highlighting or the prompt do
  // not count as cells.
  std::string plain_line = map_drawn_plain(buf_);
  std::string hint;
  if (with_hint && helper_) {
    if (auto h = helper_->hint(buf_, pos_)) hint = map_drawn_plain(*h);
  }
  // cursor_row_ is the row the last draw left the cursor on; going up that far returns to the
  // prompt's first row before erasing.
  if (cursor_row_ > 0) out += term::cursor_up(cursor_row_);
  out += "\r";
  out += term::kEraseBelow;
  out += styled_ ? prompt_.shown : prompt_.plain;
  // Highlighted output may carry colour escapes, so it goes through map_drawn rather than the
  // stripping variant.
  if (styled_ && helper_) {
    out += map_drawn(helper_->highlight(buf_));
  } else {
    out += plain_line;
  }
  if (!hint.empty()) {
    out += render::paint(styled_, sgr::kBrightBlack, hint);
  }
  ScreenPos start = advance({}, prompt_.plain, cols);
  ScreenPos end = advance(advance(start, plain_line, cols), hint, cols);
  // Text ending exactly at the right edge leaves the terminal cursor held at that edge; an
  // explicit CR LF moves it so end matches the real row.
  if (end.col >= cols) {
    out += "\r\n";
    end = {end.row + 1, 0};
  }
  // Example: 10 columns, prompt "> ", 12 ASCII characters with pos_ 5: end is row 1 col 4, the
  // cursor row 0 col 7, so one row up, CR, seven right.
  ScreenPos cur = normalized(
      advance(start, map_drawn_plain(std::string_view(buf_).substr(0, pos_)), cols), cols);
  if (end.row > cur.row) out += term::cursor_up(end.row - cur.row);
  out += '\r';
  if (cur.col > 0) out += term::cursor_right(cur.col);
  cursor_row_ = cur.row;
}

void EditSession::finish_line(std::string& out) {
  // Cursor to the end and no hint, so what stays on screen is the line alone.
  pos_ = buf_.size();
  draw(out, false);
}

void EditSession::history_move(int delta) {
  if (!history_) return;
  const auto& entries = history_->entries();
  if (delta < 0) {
    if (history_index_ == 0) return;
    // Leaving the edited line saves it, e.g. entries [a, b] while typing x: Up shows b, and Down
    // past b brings x back.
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
  // A start beyond the cursor is ignored rather than used as a range.
  if (c.candidates.empty() || c.start > pos_) return;
  std::string_view word = std::string_view(buf_).substr(c.start, pos_ - c.start);
  std::string replacement;
  if (c.candidates.size() == 1) {
    replacement = c.candidates.front();
  } else {
    std::string prefix = common_prefix(c.candidates);
    // Several candidates extend the word only to a longer common prefix; e.g. "ma" with main.cc
    // and make shares just "ma", so they are listed instead.
    if (prefix.size() > word.size() && prefix.starts_with(word)) {
      replacement = prefix;
    } else {
      // Nothing more in common: list them below the line, then draw the line again.
      size_t keep = pos_;
      // The line is drawn in full without a hint, then the cursor is restored in the buffer.
      finish_line(out);
      pos_ = keep;
      out += "\r\n";
      for (size_t i = 0; i < c.candidates.size(); ++i) {
        if (i) out += "  ";
        out += map_drawn_plain(c.candidates[i]);
      }
      out += "\r\n";
      // The next draw starts on the fresh row below the list, so there is nothing to go up.
      cursor_row_ = 0;
      return;
    }
  }
  buf_.replace(c.start, pos_ - c.start, replacement);
  pos_ = c.start + replacement.size();
}

EditSession::Step EditSession::key(const platform::Key& k, std::string& out) {
  using platform::KeyCode;
  switch (k.code) {
    case KeyCode::Char:
      // Gathered into runs by feed().
      break;
    case KeyCode::Up:
      history_move(-1);
      break;
    case KeyCode::Down:
      history_move(1);
      break;
    case KeyCode::Right:
      // At the end of the line Right takes the shown hint instead of moving.
      if (pos_ < buf_.size()) {
        pos_ = next_boundary(buf_, pos_);
      } else {
        accept_hint();
      }
      break;
    case KeyCode::Left:
      pos_ = prev_boundary(buf_, pos_);
      break;
    case KeyCode::Home:
      pos_ = 0;
      break;
    case KeyCode::End:
      if (pos_ == buf_.size()) accept_hint();
      pos_ = buf_.size();
      break;
    case KeyCode::Delete:
      if (pos_ < buf_.size()) buf_.erase(pos_, next_boundary(buf_, pos_) - pos_);
      break;
    // Skips spaces, then the word after them, landing just past it.
    case KeyCode::WordRight:
      while (pos_ < buf_.size() && is_space_at(buf_, pos_)) pos_ = next_boundary(buf_, pos_);
      while (pos_ < buf_.size() && !is_space_at(buf_, pos_)) pos_ = next_boundary(buf_, pos_);
      break;
    case KeyCode::WordLeft:
      while (pos_ > 0 && is_space_at(buf_, prev_boundary(buf_, pos_)))
        pos_ = prev_boundary(buf_, pos_);
      while (pos_ > 0 && !is_space_at(buf_, prev_boundary(buf_, pos_)))
        pos_ = prev_boundary(buf_, pos_);
      break;
    case KeyCode::PasteStart:
      in_paste_ = true;
      // drop_paste_ is cleared so a new paste's text is kept even if an earlier one's rest was
      // being dropped.
      drop_paste_ = false;
      break;
    case KeyCode::Interrupt:
      // With text on the line Ctrl+C clears it; only an empty line is left with it.
      if (!buf_.empty()) {
        buf_.clear();
        pos_ = 0;
        // Resetting the index makes the next Up start again from the newest entry.
        history_index_ = history_ ? history_->entries().size() : 0;
        break;
      }
      finish_line(out);
      return Step::Interrupt;
    case KeyCode::EndOfInput:
      if (buf_.empty()) {
        finish_line(out);
        return Step::End;
      }
      // On a non-empty line Ctrl+D deletes the character under the cursor.
      if (pos_ < buf_.size()) buf_.erase(pos_, next_boundary(buf_, pos_) - pos_);
      break;
    case KeyCode::Backspace:
      if (pos_ > 0) {
        size_t p = prev_boundary(buf_, pos_);
        buf_.erase(p, pos_ - p);
        pos_ = p;
      }
      break;
    case KeyCode::Tab:
      complete(out);
      break;
    case KeyCode::Enter:
      finish_line(out);
      out += "\r\n";
      return Step::Accept;
    case KeyCode::Control:
      control_key(k.ch, out);
      break;
    default:
      break;
  }
  return Step::Continue;
}

void EditSession::accept_hint() {
  if (!helper_) return;
  if (auto h = helper_->hint(buf_, pos_)) insert(*h);
}

void EditSession::control_key(char32_t letter, std::string& out) {
  switch (letter) {
    case 'a':
      pos_ = 0;
      break;
    case 'b':
      pos_ = prev_boundary(buf_, pos_);
      break;
    case 'e':
      if (pos_ == buf_.size()) accept_hint();
      pos_ = buf_.size();
      break;
    case 'f':
      pos_ = next_boundary(buf_, pos_);
      break;
    case 'k':
      buf_.erase(pos_);
      break;
    case 'l':
      out += term::kClearScreen;
      // The old rows are gone, so the next draw does not go up.
      cursor_row_ = 0;
      break;
    case 'u':
      buf_.erase(0, pos_);
      pos_ = 0;
      break;
    case 'w': {
      // Deletes back over spaces, then the word before them, e.g. "make all  " with the cursor at
      // the end keeps "make ".
      size_t p = pos_;
      while (p > 0 && is_space_at(buf_, prev_boundary(buf_, p))) p = prev_boundary(buf_, p);
      while (p > 0 && !is_space_at(buf_, prev_boundary(buf_, p))) p = prev_boundary(buf_, p);
      buf_.erase(p, pos_ - p);
      pos_ = p;
      break;
    }
    default:
      break;
  }
}

EditSession::Step EditSession::feed(std::string_view bytes, std::string& out) {
  // Normal path; the stall handling below runs only inside a paste that has gone quiet.
  if (!(in_paste_ && paste_quiet_)) return feed_bytes(bytes, false, out);
  // The first bytes after the paste went quiet: only a key that pasted text cannot hold ends
  // it (its end marker was lost), and the tail the paste held goes with it.
  std::string first = std::exchange(stall_held_, std::string()) + std::string(bytes);
  platform::StalledPaste verdict = platform::after_paste_stall(first, false);
  // Too few bytes to judge yet: they are held and judged with the next read or the escape timeout.
  if (verdict == platform::StalledPaste::TimeTells) {
    stall_held_ = std::move(first);
    return Step::Continue;
  }
  // end_stall runs first so that, when the paste ends, these bytes are decoded as keys rather than
  // pasted text.
  bool cut = end_stall(verdict);
  Step step = feed_bytes(first, false, out);
  // A cut paste may still send its rest, so the session goes back to dropping paste text.
  if (cut) owe_paste_rest(false);
  return step;
}

bool EditSession::end_stall(platform::StalledPaste verdict) {
  paste_quiet_ = false;
  // Only an ending verdict leaves the paste; pending_ is cleared with it since any held end-marker
  // tail no longer applies.
  if (verdict != platform::StalledPaste::Ends) return false;
  bool cut = platform::stall_cuts_paste(verdict, drop_paste_);
  in_paste_ = false;
  drop_paste_ = false;
  pending_.clear();
  return cut;
}

void EditSession::paste_went_quiet() {
  if (in_paste_) paste_quiet_ = true;
}

void EditSession::owe_paste_rest(bool quiet) {
  // Puts the session inside a paste whose text is dropped until its end marker; quiet says whether
  // the silence has already lasted long enough.
  in_paste_ = true;
  drop_paste_ = true;
  paste_quiet_ = quiet;
}

EditSession::Step EditSession::settle_escape(std::string& out) {
  if (!stall_held_.empty()) {
    std::string first = std::exchange(stall_held_, std::string());
    bool cut = end_stall(platform::after_paste_stall(first, true));
    Step step = feed_bytes(first, true, out);
    if (cut) owe_paste_rest(false);
    return step;
  }
  // Checked before feed_bytes, which takes pending_ away; a lone ESC may be the first byte of a
  // split paste start marker.
  bool lone = pending_ == "\x1b";
  // An empty feed with complete set decodes what was held, such as a bare ESC as the Escape key.
  Step step = feed_bytes("", true, out);
  after_lone_escape_ = lone;
  return step;
}

EditSession::Step EditSession::feed_bytes(std::string_view bytes, bool complete, std::string& out) {
  // Bytes held from the last call come first, so a key or marker split across reads is whole
  // again.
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
      // CR and CR LF both become one line feed; a dropped paste copies nothing but still counts as
      // a change.
      for (size_t j = i; j < stop && !drop_paste_; ++j) {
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
      drop_paste_ = false;
      i = end + kPasteEnd.size();
      continue;
    }
    if (after_lone_escape_) {
      // A paste's start marker split after its ESC over a slow link: what follows the Escape
      // key is the marker's rest, and the text after it is pasted, never typed.
      std::string_view rest = in.substr(i);
      std::string_view marker_rest = platform::kPasteStart.substr(1);
      if (rest.starts_with(marker_rest)) {
        after_lone_escape_ = false;
        in_paste_ = true;
        i += marker_rest.size();
        continue;
      }
      // The read stops partway through the marker's rest: wait for more.
      if (marker_rest.starts_with(rest)) {
        pending_.assign(rest);
        break;
      }
      after_lone_escape_ = false;
    }
    auto decoded = platform::decode_key(in.substr(i), complete);
    // An incomplete sequence is held until more bytes arrive or complete is set by the escape
    // timeout.
    if (!decoded) {
      pending_.assign(in.substr(i));
      break;
    }
    i += decoded->used;
    const platform::Key& k = decoded->key;
    // Printable characters gather in run so a typed or pasted burst is inserted, and drawn, once.
    if (k.code == platform::KeyCode::Char) {
      base::append_utf8(run, k.ch);
      changed = true;
      continue;
    }
    // The run is inserted before the key acts, keeping the order the bytes came in.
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
  // Without a terminal there is no editing: one plain line, with an empty optional meaning end of
  // input.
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
                      platform::stream_columns(platform::StdStream::Out));
  std::string out;
  session.refresh(out);
  platform::write_raw_stdout(out);
  // Bytes typed after the previous accepted line are fed before anything is read.
  std::string ahead = std::exchange(typed_ahead_, std::string());
  auto last_bytes = std::chrono::steady_clock::now();
  // A paste cut at the reader before this one (a question) may still send its rest.
  if (auto heard = platform::take_owed_paste_rest()) {
    // If the quiet time has already passed since the paste was last heard, the session starts in
    // the quiet state.
    session.owe_paste_rest(last_bytes - *heard >=
                           std::chrono::milliseconds(platform::kPasteQuietMs));
    last_bytes = *heard;
  }
  while (true) {
    // SIGTERM or SIGHUP: the chat ends in order.
    if (platform::termination_requested()) {
      outcome.status = ReadStatus::End;
      break;
    }
    // A Ctrl+C pressed as the prompt was being drawn came as a signal, not a key: it is heard
    // here rather than lost.
    if (platform::interrupt_requested()) {
      outcome.status = ReadStatus::Interrupted;
      break;
    }
    if (platform::take_window_resized()) {
      out.clear();
      session.set_columns(platform::stream_columns(platform::StdStream::Out));
      session.refresh(out);
      platform::write_raw_stdout(out);
    }
    std::string bytes = std::exchange(ahead, std::string());
    platform::InputRead r = platform::InputRead::Bytes;
    bool escape = session.awaits_escape();
    // Waits kEscapeWaitMs when a lone ESC is pending, otherwise 250 ms, so signals and resizes are
    // checked between reads.
    if (bytes.empty()) r = raw->read(bytes, escape ? platform::kEscapeWaitMs : 250);
    auto now = std::chrono::steady_clock::now();
    if (r == platform::InputRead::Timeout && !escape) {
      if (now - last_bytes >= std::chrono::milliseconds(platform::kPasteQuietMs))
        session.paste_went_quiet();
      continue;
    }
    last_bytes = now;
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
    EditSession::Step step =
        r == platform::InputRead::Timeout ? session.settle_escape(out) : session.feed(bytes, out);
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
  // A paste still owing its rest is handed over with its last-heard time, so the next reader of
  // the terminal can drop it.
  if (session.paste_rest_owed()) platform::owe_paste_rest(last_bytes);
  return outcome;
}

}  // namespace kavrin::repl
