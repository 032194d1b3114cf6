// The chat's line editor, hand-written on termios: one line edited in place with UTF-8 and
// display widths, wrapped over several rows, history (Up/Down, a file kept 0600), Tab
// completion, a grey hint after the cursor, live colouring, bracketed paste (marked pastes are
// text: the caller turns the terminal's marking on) and window resizing. Without a terminal on
// standard input it reads plain lines.
//
// EditSession is the editing state alone (bytes in, screen bytes out) so that it can be
// driven without a terminal; LineEditor puts it on the terminal.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/key_reader.h"

namespace kavrin::repl {

struct Completion {
  size_t start = 0;  // byte index; the chosen candidate replaces start..cursor
  std::vector<std::string> candidates;
};

// What the editor asks while a line is edited.
class EditorHelper {
 public:
  virtual ~EditorHelper() = default;
  // The line as drawn, with colour sequences; must draw every printable character.
  virtual std::string highlight(std::string_view line) const { return std::string(line); }
  virtual std::optional<std::string> hint(std::string_view line, size_t cursor) const {
    return std::nullopt;
  }
  virtual Completion complete(std::string_view line, size_t cursor) const { return {}; }
};

struct EditorPrompt {
  std::string plain;  // measured
  std::string shown;  // written (may hold colour sequences)
};

inline constexpr size_t kHistoryLimit = 1000;

class EditorHistory {
 public:
  // Skips empty lines and a line equal to the newest entry; drops the oldest beyond the limit.
  void add(std::string_view line);
  const std::vector<std::string>& entries() const { return entries_; }
  // One entry per line, "\" and line feeds escaped. A missing file is no error; a file grown
  // well past the limit by appends is rewritten with the newest entries.
  base::Result<void> load(const std::filesystem::path& path);
  // Written atomically with mode 0600 (its directory created 0700).
  base::Result<void> save(const std::filesystem::path& path) const;
  // add(), and the line appended to the file at once (created 0600, its directory 0700) when
  // it was kept: what a chat accepted survives its abrupt end, and chats sharing the file
  // never drop each other's lines.
  base::Result<void> add_and_append(std::string_view line, const std::filesystem::path& path);

 private:
  std::vector<std::string> entries_;
};

class EditSession {
 public:
  enum class Step { Continue, Accept, Interrupt, End };

  EditSession(const EditorHelper* helper, EditorPrompt prompt, const EditorHistory* history,
              bool styled, int columns);

  // Handles every complete key in `bytes` (an incomplete escape sequence waits for more) and
  // appends what the screen needs to `out`. Stops at Accept, Interrupt or End; after Accept,
  // the bytes that followed the Enter wait in `take_unread()`.
  Step feed(std::string_view bytes, std::string& out);
  // What was typed after the accepted line (the next lines of a fast typist), once.
  std::string take_unread() { return std::exchange(unread_, std::string()); }
  // Whether the bytes held back may be a whole key already (a lone Esc, after a quiet paste
  // too): only such a wait ends by time. The head of a sequence, a paste's markers and a UTF-8
  // character split between reads wait for the rest of their bytes however long it takes.
  bool awaits_escape() const {
    return !stall_held_.empty() || (!in_paste_ && platform::ends_by_time(pending_));
  }
  // Nothing followed the held-back escape bytes in time: they are decoded as they are, as one
  // key (an Esc after a quiet paste ends it). When the rest of a paste's start marker comes
  // after all, the paste still begins.
  Step settle_escape(std::string& out);
  // Nothing came for platform::kPasteQuietMs: inside a paste, the next bytes end it when they
  // are a key pasted text cannot hold (platform::after_paste_stall) and count as typed; any
  // other bytes go on with it.
  void paste_went_quiet();
  // The rest of a paste an earlier reader cut (platform::take_owed_paste_rest) may still come:
  // it is dropped up to its end marker, never typed. `quiet`: it has brought nothing for
  // platform::kPasteQuietMs already.
  void owe_paste_rest(bool quiet);
  // Whether a cut paste's rest is still owed, for the reader after this one.
  bool paste_rest_owed() const { return in_paste_ && drop_paste_; }
  // Draws the prompt and line from scratch at the cursor's row.
  void refresh(std::string& out);
  void set_columns(int columns) { columns_ = columns > 0 ? columns : 80; }

  const std::string& line() const { return buf_; }
  size_t cursor() const { return pos_; }

 private:
  Step feed_bytes(std::string_view bytes, bool complete, std::string& out);
  // The first bytes after a quiet paste were judged: the paste goes on or ends here. True
  // when the paste was cut (its rest is owed once the key that cut it is taken).
  bool end_stall(platform::StalledPaste verdict);
  Step key(const platform::Key& key, std::string& out);
  void control_key(char32_t letter, std::string& out);
  void accept_hint();
  void insert(std::string_view text);
  void draw(std::string& out, bool with_hint);
  void complete(std::string& out);
  void history_move(int delta);
  void finish_line(std::string& out);

  const EditorHelper* helper_;
  EditorPrompt prompt_;
  const EditorHistory* history_;
  bool styled_;
  int columns_;
  std::string buf_;
  size_t pos_ = 0;
  std::string pending_;  // bytes of an incomplete key sequence
  std::string unread_;   // bytes after an accepted line
  bool in_paste_ = false;
  bool paste_quiet_ = false;  // the paste under way brought nothing for a while
  // The paste under way is a cut paste's rest: dropped, not text; a stall's key gives it up
  // without cutting it again.
  bool drop_paste_ = false;
  // A lone ESC that came first after the paste went quiet, held for the escape wait.
  std::string stall_held_;
  // A lone ESC was settled as the Escape key and nothing has come since: the rest of a paste's
  // start marker may still follow.
  bool after_lone_escape_ = false;
  int cursor_row_ = 0;  // the cursor's row below the prompt's first row, as last drawn
  // History browsing: index into the entries (size() = the line being edited), and that line.
  size_t history_index_ = 0;
  std::string edited_line_;
};

enum class ReadStatus { Line, Interrupted, End, Failed };

struct ReadOutcome {
  ReadStatus status = ReadStatus::End;
  std::string line;
  std::string error;
};

class LineEditor {
 public:
  explicit LineEditor(std::shared_ptr<const EditorHelper> helper);
  // One line. On a terminal: edited in raw mode, the screen left on the next row; otherwise a
  // plain line read from standard input.
  ReadOutcome read_line(const EditorPrompt& prompt);
  EditorHistory& history() { return history_; }

 private:
  std::shared_ptr<const EditorHelper> helper_;
  EditorHistory history_;
  std::string typed_ahead_;  // read with an earlier line, for the next one
};

// The text as the editor draws it: control characters left out, a tab as a space, a line
// feed as "↵".
std::string display_text(std::string_view text);

}  // namespace kavrin::repl
