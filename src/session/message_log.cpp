#include "session/message_log.h"

#include "base/json.h"
#include "base/utf8.h"
#include "platform/regular_file.h"
#include "session/session_paths.h"

namespace kavrin::session {

void append_jsonl_record(std::string& out, const llm::Message& message, std::string_view ts) {
  out += "{\"ts\":";
  llm::append_json_string(out, ts);
  llm::append_message_json(message, out, true);
  out += "}\n";
}

base::Result<JsonlRecord> deserialize_jsonl_record(std::string_view line) {
  base::JsonReader r(line);
  KV_TRY_VOID(r.begin_object("struct JsonlRecord"));
  JsonlRecord rec;
  // Straight into the message: no tree is built for a record's members.
  auto seen =
      KV_TRY(base::read_record_fields(r, {"role", "content", "tool_calls", "tool_call_id", "ts"},
                                      [&](size_t i) -> base::Result<void> {
                                        if (i < 4)
                                          return llm::read_message_field(r, i, rec.message);
                                        rec.ts = KV_TRY(r.read_string());
                                        return base::ok();
                                      }));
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
    base::next_code_point(text, i);  // one "_" per character, not per byte
  }
  return out;
}

std::optional<std::string_view> parse_external_output_ref(std::string_view text) {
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
  out += base::take_chars(full_text, kStubHeadChars);
  out += "\n…";
  return out;
}

base::Result<void> for_each_log_line(
    const std::filesystem::path& path,
    const std::function<bool(size_t line, std::optional<std::string_view> text)>& on_line) {
  std::string pending;  // the start of a line split across pieces
  bool overlong = false;
  bool go = true;
  size_t number = 0;
  auto emit = [&](std::optional<std::string_view> line) {
    if (line && line->ends_with('\r')) line->remove_suffix(1);
    go = on_line(++number, line);
  };
  KV_TRY_VOID(platform::read_regular_file_pieces(
      path, {.max_bytes = kLogMaxBytes, .follow_link = false}, [&](std::string_view piece) {
        size_t start = 0;
        while (go && start <= piece.size()) {
          size_t nl = piece.find('\n', start);
          std::string_view part = piece.substr(
              start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
          if (!overlong && pending.size() + part.size() > kLogLineMaxBytes) {
            overlong = true;
            std::string().swap(pending);
          }
          if (nl == std::string_view::npos) {
            if (!overlong) pending.append(part);
            break;
          }
          if (overlong) {
            emit(std::nullopt);
          } else if (pending.empty()) {
            emit(part);
          } else {
            pending.append(part);
            emit(pending);
          }
          pending.clear();
          overlong = false;
          start = nl + 1;
        }
        return go;
      }));
  if (go && overlong) emit(std::nullopt);
  if (go && !overlong && !pending.empty()) emit(pending);
  return base::ok();
}

base::Result<void> read_message_log(
    const std::filesystem::path& path,
    const std::function<void(size_t line, JsonlRecord&&)>& on_record,
    const std::function<void(size_t line, const base::Error&)>& on_bad_line) {
  return for_each_log_line(path, [&](size_t number, std::optional<std::string_view> line) {
    if (!line) {
      on_bad_line(number,
                  base::Error("line longer than " + std::to_string(kLogLineMaxBytes) + " bytes"));
      return true;
    }
    if (!base::is_valid_utf8(*line)) {
      on_bad_line(number, base::Error("stream did not contain valid UTF-8"));
      return true;
    }
    std::string_view text = base::trim(*line);
    if (text.empty()) return true;
    auto rec = deserialize_jsonl_record(text);
    if (!rec.ok()) {
      on_bad_line(number, rec.error());
      return true;
    }
    on_record(number, std::move(*rec));
    return true;
  });
}

}  // namespace kavrin::session
