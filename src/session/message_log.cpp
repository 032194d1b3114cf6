/*
 * Writes and reads the records of messages.jsonl and the stubs that stand in for moved-out tool
 * results. Reading is layered. for_each_log_line splits the file's pieces into lines and tracks
 * each line's offset and length. parse_log_line checks UTF-8 and skips blank lines.
 * deserialize_jsonl_record parses one record and can leave out long texts. Over these,
 * read_message_log reports bad lines and carries on, while for_each_log_message stops at the first
 * one. The path overloads open the log with its size limit and hand on to the overloads that take
 * an open file.
 */
#include "session/message_log.h"

#include "base/json.h"
#include "base/utf8.h"
#include "session/session_paths.h"

namespace kavrin::session {

void append_jsonl_record(std::string& out, const llm::Message& message, std::string_view ts) {
  out += "{\"ts\":";
  llm::append_json_string(out, ts);
  llm::append_message_json(message, out, true);
  out += "}\n";
}

base::Result<JsonlRecord> deserialize_jsonl_record(std::string_view line,
                                                   size_t leave_out_text_over) {
  base::JsonReader r(line);
  KV_TRY_VOID(r.begin_object("struct JsonlRecord"));
  JsonlRecord rec;
  // Carries the threshold into each read_message_field call and comes back with left_out set when
  // the text content was dropped. It is copied into the record only after all members are read.
  llm::LongTextSkip skip{.over_bytes = leave_out_text_over};
  // Straight into the message: no tree is built for a record's members.
  auto seen =
      KV_TRY(base::read_record_fields(r, {"role", "content", "tool_calls", "tool_call_id", "ts"},
                                      [&](size_t i) -> base::Result<void> {
                                        // Indices 0 to 3 are the message's own members and go to
                                        // llm::read_message_field under the same index; index 4 is
                                        // "ts".
                                        if (i < 4)
                                          return llm::read_message_field(r, i, rec.message, skip);
                                        size_t ts_bytes = 0;
                                        // A limit of 0 keeps none of the timestamp: the token is
                                        // still read and checked as a string, and only its length
                                        // lands in ts_bytes.
                                        KV_TRY(r.read_string_unless_longer(0, ts_bytes));
                                        return base::ok();
                                      }));
  rec.text_left_out = skip.left_out;
  // The checks run in this order, so a record missing several members reports "ts" first.
  // "tool_calls" and "tool_call_id" may be absent.
  if (!seen[4]) return r.missing_field("ts");
  if (!seen[0]) return r.missing_field("role");
  if (!seen[1]) return r.missing_field("content");
  KV_TRY_VOID(r.finish());
  return rec;
}

std::string sanitize_file_stem(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    out += keep ? static_cast<char>(c) : '_';
    // Advances `i` past a whole character. A multi-byte character's first byte is at least 0x80
    // and is never kept, so "é" (2 bytes) gives exactly one "_".
    base::next_code_point(text, i);  // one "_" per character, not per byte
  }
  return out;
}

std::optional<std::string_view> parse_external_output_ref(std::string_view text) {
  // For example, "[external:outputs/a.txt]\nhead" gives "a.txt". The checks below refuse any name
  // containing "..", "/" or "\".
  if (!text.starts_with(kStubPrefix)) return std::nullopt;
  std::string_view rest = text.substr(kStubPrefix.size());
  size_t close = rest.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view name = rest.substr(0, close);
  if (name.size() < 4 || !name.ends_with(".txt")) return std::nullopt;
  if (name.find("..") != std::string_view::npos || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos)
    return std::nullopt;
  return name;
}

std::string external_output_stub(std::string_view name, std::string_view full_text) {
  std::string out(kStubPrefix);
  out += name;
  out += "]\n";
  // take_chars counts characters, not bytes. The "\n…" is appended even when the whole text was
  // shorter than kStubHeadChars.
  out += base::take_chars(full_text, kStubHeadChars);
  out += "\n…";
  return out;
}

base::Result<void> for_each_log_line(
    const platform::HeldFile& file,
    const std::function<bool(const LogPlace& place, std::optional<std::string_view> text)>&
        on_line) {
  // Only a line that crosses a piece boundary is copied into `pending`. A line that lies wholly
  // inside one piece is handed out as a view of that piece.
  std::string pending;  // the start of a line split across pieces
  bool overlong = false;
  bool go = true;
  size_t number = 0;
  uint64_t read = 0;        // bytes of the pieces before this one
  uint64_t line_start = 0;  // offset of the line at hand
  auto emit = [&](uint64_t end, std::optional<std::string_view> line) {
    if (line && line->ends_with('\r')) line->remove_suffix(1);
    // `end` is the offset of the "\n", so `bytes` still counts a "\r" that was stripped from the
    // text.
    go = on_line(LogPlace{++number, line_start, static_cast<size_t>(end - line_start)}, line);
  };
  KV_TRY_VOID(file.read_pieces([&](std::string_view piece) {
    size_t start = 0;
    // Using <= lets the empty tail after a piece's last "\n" run once. It reaches the npos branch
    // and breaks, so nothing is emitted for it.
    while (go && start <= piece.size()) {
      size_t nl = piece.find('\n', start);
      std::string_view part =
          piece.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      // Once the saved start plus this part passes the cap, the line is marked overlong and
      // pending's memory is released by the swap. The rest of the line is dropped, so memory stays
      // near the cap. For example, pending at cap-10 plus a 20-byte part trips it.
      if (!overlong && pending.size() + part.size() > kLogLineMaxBytes) {
        overlong = true;
        std::string().swap(pending);
      }
      if (nl == std::string_view::npos) {
        if (!overlong) pending.append(part);
        break;
      }
      // An overlong line still reaches on_line, as nullopt, with its own number and place.
      if (overlong) {
        emit(read + nl, std::nullopt);
      } else if (pending.empty()) {
        emit(read + nl, part);
      } else {
        pending.append(part);
        emit(read + nl, pending);
      }
      pending.clear();
      overlong = false;
      start = nl + 1;
      // `read` counts the bytes of earlier pieces, so this offset is absolute. With read at 100
      // and a "\n" at 5, the next line starts at 106.
      line_start = read + start;
    }
    read += piece.size();
    // Returning false stops read_pieces once on_line has asked to stop.
    return go;
  }));
  // A last line with no "\n" is still emitted and ends at the file's end. A file ending in "\n",
  // or an empty file, emits nothing more here.
  if (go && overlong) emit(read, std::nullopt);
  if (go && !overlong && !pending.empty()) emit(read, pending);
  return base::ok();
}

base::Result<void> for_each_log_line(
    const std::filesystem::path& path,
    const std::function<bool(size_t line, std::optional<std::string_view> text)>& on_line) {
  auto file = KV_TRY(platform::HeldFile::open(path, session_file_limits(kLogMaxBytes)));
  return for_each_log_line(file, [&](const LogPlace& place, std::optional<std::string_view> text) {
    return on_line(place.line, text);
  });
}

base::Result<std::optional<JsonlRecord>> parse_log_line(std::string_view line,
                                                        size_t leave_out_text_over) {
  // The whole untrimmed line must be valid UTF-8, so bad bytes make an error even on a line that
  // is otherwise blank.
  if (!base::is_valid_utf8(line)) return base::Error("stream did not contain valid UTF-8");
  std::string_view text = base::trim(line);
  // A white-space-only line is neither a record nor a bad line. It still used up a line number in
  // for_each_log_line.
  if (text.empty()) return std::optional<JsonlRecord>();
  return std::optional<JsonlRecord>(KV_TRY(deserialize_jsonl_record(text, leave_out_text_over)));
}

base::Result<void> read_message_log(
    const platform::HeldFile& file, size_t leave_out_text_over,
    const std::function<void(const LogPlace& place, JsonlRecord&&)>& on_record,
    const std::function<void(size_t line, const base::Error&)>& on_bad_line) {
  return for_each_log_line(file, [&](const LogPlace& place, std::optional<std::string_view> line) {
    // Every branch returns true, so each line of the log is visited; a bad line only reaches
    // on_bad_line.
    if (!line) {
      on_bad_line(place.line,
                  base::Error("line longer than " + std::to_string(kLogLineMaxBytes) + " bytes"));
      return true;
    }
    auto rec = parse_log_line(*line, leave_out_text_over);
    if (!rec.ok()) {
      on_bad_line(place.line, rec.error());
    } else if (*rec) {
      on_record(place, std::move(**rec));
    }
    return true;
  });
}

base::Result<void> for_each_log_message(const std::filesystem::path& path,
                                        size_t leave_out_text_over,
                                        const std::function<void(llm::Message&&)>& on_message) {
  auto file = KV_TRY(platform::HeldFile::open(path, session_file_limits(kLogMaxBytes)));
  // Keeps the first failure with its line number. Returning false then ends the walk. A failure of
  // the walk itself is returned by KV_TRY_VOID before `bad` is looked at.
  std::optional<base::Error> bad;
  KV_TRY_VOID(
      for_each_log_line(file, [&](const LogPlace& place, std::optional<std::string_view> line) {
        const std::string at = "line " + std::to_string(place.line) + ": ";
        if (!line) {
          bad = base::Error(at + "longer than " + std::to_string(kLogLineMaxBytes) + " bytes");
          return false;
        }
        auto rec = parse_log_line(*line, leave_out_text_over);
        if (!rec.ok()) {
          bad = base::Error(at + rec.error().message());
          return false;
        }
        if (*rec) on_message(std::move((*rec)->message));
        return true;
      }));
  if (bad) return std::move(*bad);
  return base::ok();
}

base::Result<void> read_message_log(
    const std::filesystem::path& path,
    const std::function<void(size_t line, JsonlRecord&&)>& on_record,
    const std::function<void(size_t line, const base::Error&)>& on_bad_line) {
  auto file = KV_TRY(platform::HeldFile::open(path, session_file_limits(kLogMaxBytes)));
  // SIZE_MAX leaves no text out, so every record comes whole; only the line number of its place is
  // handed on.
  return read_message_log(
      file, SIZE_MAX,
      [&](const LogPlace& place, JsonlRecord&& rec) { on_record(place.line, std::move(rec)); },
      on_bad_line);
}

}  // namespace kavrin::session
