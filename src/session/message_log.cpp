#include "session/message_log.h"

#include <cerrno>
#include <fstream>

#include "base/json.h"
#include "base/line_splitter.h"
#include "base/utf8.h"
#include "platform/fs.h"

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
  std::vector<std::pair<std::string, base::Json>> members;
  bool has_ts = false;
  while (true) {
    auto key = KV_TRY(r.next_key());
    if (!key) break;
    if (*key == "ts") {
      if (has_ts) return r.duplicate_field("ts");
      has_ts = true;
      rec.ts = KV_TRY(r.read_string());
    } else if (*key == "role" || *key == "content" || *key == "tool_calls" ||
               *key == "tool_call_id") {
      members.emplace_back(std::move(*key), KV_TRY(r.read_value()));
    } else {
      KV_TRY_VOID(r.skip_value());
    }
  }
  if (!has_ts) return r.missing_field("ts");
  auto message = llm::message_from_value(members);
  if (!message.ok()) return r.error(message.error().message());
  KV_TRY_VOID(r.finish());
  rec.message = std::move(*message);
  return rec;
}

std::string sanitize_file_stem(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-';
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

base::Result<void> read_message_log(
    const std::filesystem::path& path,
    const std::function<void(size_t line, JsonlRecord&&)>& on_record,
    const std::function<void(size_t line, const base::Error&)>& on_bad_line) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Error(platform::os_error_text(errno));
  size_t number = 0;
  auto handle = [&](std::string_view line) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!base::is_valid_utf8(line)) {
      on_bad_line(number, base::Error("stream did not contain valid UTF-8"));
      return;
    }
    line = base::trim(line);
    if (line.empty()) return;
    auto rec = deserialize_jsonl_record(line);
    if (!rec.ok()) {
      on_bad_line(number, rec.error());
      return;
    }
    on_record(number, std::move(*rec));
  };
  base::LineSplitter splitter;
  std::string buf(65536, '\0');
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    size_t n = static_cast<size_t>(in.gcount());
    if (n == 0) break;
    splitter.feed(std::string_view(buf.data(), n), handle);
  }
  if (in.bad()) return base::Error("failed to read " + path.string());
  splitter.finish(handle);
  return base::ok();
}

}  // namespace kavrin::session
