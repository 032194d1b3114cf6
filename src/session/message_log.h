// The message log, messages.jsonl: one compact record per message ("ts" first, then the
// message's members), and the stubs that stand in the log for tool results kept in outputs/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "llm/message.h"
#include "platform/held_file.h"

namespace kavrin::session {

inline constexpr size_t kMoveOutBytes = 8192;  // longer tool results go to outputs/
inline constexpr size_t kStubHeadChars = 480;  // characters of the result kept in the stub
inline constexpr size_t kStemBytes = 96;       // output file stems are cut to this
inline constexpr std::string_view kStubPrefix = "[external:outputs/";

struct JsonlRecord {
  llm::Message message;
  // Set when the message's text content was left out (its length); the text is empty.
  std::optional<size_t> text_left_out;
};

// One line: {"ts":...,<message members>} and "\n".
void append_jsonl_record(std::string& out, const llm::Message& message, std::string_view ts);
// Strict: an object with "ts" (a string, once: checked, not kept), then the message's members;
// unknown members skipped; nothing but white space after it. A text content whose token is longer
// than `leave_out_text_over` is checked as closely but left out (text_left_out).
base::Result<JsonlRecord> deserialize_jsonl_record(std::string_view line,
                                                   size_t leave_out_text_over = SIZE_MAX);

// ASCII letters, digits and "-" stay; every other character becomes one "_".
std::string sanitize_file_stem(std::string_view text);
// The output name a stub refers to: the text starts with the prefix, a "]" closes a name of
// at least 4 bytes ending in ".txt" with no "..", "/" or "\".
std::optional<std::string_view> parse_external_output_ref(std::string_view text);
// "[external:outputs/NAME]\n" + the first 480 characters + "\n…".
std::string external_output_stub(std::string_view name, std::string_view full_text);

// Calls `on_line` with each line of a log, numbered from 1, without its "\n" and a "\r"
// before it, until it returns false; a line longer than kLogLineMaxBytes comes as nothing
// (it is skipped, never held whole). Fails, reading nothing, unless the path itself is a
// regular file within kLogMaxBytes.
base::Result<void> for_each_log_line(
    const std::filesystem::path& path,
    const std::function<bool(size_t line, std::optional<std::string_view> text)>& on_line);

// Where a line of a log lies: its number (from 1), the offset of its first byte and its
// length without the "\n".
struct LogPlace {
  size_t line = 0;
  uint64_t offset = 0;
  size_t bytes = 0;
};

// The same over a log already open, each line with its place.
base::Result<void> for_each_log_line(
    const platform::HeldFile& file,
    const std::function<bool(const LogPlace& place, std::optional<std::string_view> text)>&
        on_line);

// One line as read_message_log reads it (the line's "\r" already gone): nullopt for a blank
// line, an error for one that is not a valid record.
base::Result<std::optional<JsonlRecord>> parse_log_line(std::string_view line,
                                                        size_t leave_out_text_over = SIZE_MAX);

// Each message of a log in order, for a reader that keeps only what it needs: a text content
// whose token is longer than `leave_out_text_over` comes empty. The first line that is not
// blank and not a valid record (one over the line cap included) is the error, and ends the
// reading.
base::Result<void> for_each_log_message(const std::filesystem::path& path,
                                        size_t leave_out_text_over,
                                        const std::function<void(llm::Message&&)>& on_message);

// Reads a log line by line. `on_record` gets each record with its line number (from 1);
// `on_bad_line` each line that is not blank and not a valid record (invalid UTF-8 and lines
// over the cap included). Only what for_each_log_line refuses, or a read error, fails.
base::Result<void> read_message_log(
    const std::filesystem::path& path,
    const std::function<void(size_t line, JsonlRecord&&)>& on_record,
    const std::function<void(size_t line, const base::Error&)>& on_bad_line);
// The same over a log already open, each record with its line's place; text contents with a
// token longer than `leave_out_text_over` are left out (JsonlRecord::text_left_out).
base::Result<void> read_message_log(
    const platform::HeldFile& file, size_t leave_out_text_over,
    const std::function<void(const LogPlace& place, JsonlRecord&&)>& on_record,
    const std::function<void(size_t line, const base::Error&)>& on_bad_line);

}  // namespace kavrin::session
