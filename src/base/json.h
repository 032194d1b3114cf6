// JSON: the value types we use, writers that never throw on bad UTF-8, and a strict pull
// reader for records whose errors must name the fault and its position
// ("missing field `x` at line 1 column 9", "duplicate field `x`", "trailing characters").
//
// The pull reader is hand-written: nlohmann's SAX interface gives no positions for keys and
// cannot tell a record's expected kind, which the error texts need.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kavrin::base {

// Objects keep their members in ascending byte order of the keys.
using Json = nlohmann::json;
// Objects keep insertion order: for records written in declared member order.
using OrderedJson = nlohmann::ordered_json;

// Compact text; invalid UTF-8 in strings becomes U+FFFD instead of throwing.
std::string dump_json(const Json& j);
std::string dump_json(const OrderedJson& j);
// Two-space indentation, "key": value.
std::string dump_json_pretty(const Json& j);

// Appends `s` as a JSON string literal: `"`, `\\` and controls escaped (DEL too when asked, as
// TOML's basic strings need), invalid UTF-8 replaced by U+FFFD. The one escaper every
// hand-written writer (message records, session files, config.toml) uses.
void append_json_string(std::string& out, std::string_view s, bool escape_del = false);
std::string dump_json_pretty(const OrderedJson& j);

// The kind of a JSON value as error texts describe it: `string "abc"`, "integer `5`",
// "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string describe_json_value(const Json& j);

struct JsonReadOptions {
  bool allow_bom = false;              // a leading U+FEFF is skipped instead of refused
  bool refuse_duplicate_keys = false;  // for read_value(): "duplicate field `k`"
};

enum class JsonKind { Null, Bool, Number, String, Array, Object, End };

// Pull reader over one JSON text. Every error carries " at line L column C".
class JsonReader {
 public:
  explicit JsonReader(std::string_view text, JsonReadOptions opts = {});

  // Kind of the next value, after white space (End at the end of input).
  JsonKind peek();

  // Any value, as a tree.
  Result<Json> read_value();
  Result<void> skip_value();

  // Typed values; a value of another kind gives "invalid type: ..., expected {expected}".
  Result<std::string> read_string(std::string_view expected = "a string");
  Result<bool> read_bool(std::string_view expected = "a boolean");
  Result<uint64_t> read_u64(std::string_view expected = "u64");
  Result<int64_t> read_i64(std::string_view expected = "i64");
  Result<double> read_f64(std::string_view expected = "f64");
  // Consumes a null when next; returns whether it did.
  Result<bool> read_null();
  // A string, or nullopt for null.
  Result<std::optional<std::string>> read_optional_string(std::string_view expected = "a string");
  // The string at hand when its token is at most `max_token_bytes` long; a longer one is
  // checked just as closely and passed over without being built (nullopt). Either way
  // `text_bytes` is the length of its text.
  Result<std::optional<std::string>> read_string_unless_longer(size_t max_token_bytes,
                                                               size_t& text_bytes);

  // Records and lists: `expected` names the record ("struct Message") for the type error.
  Result<void> begin_object(std::string_view expected);
  // Next member key (after the colon), or nullopt after the closing brace.
  Result<std::optional<std::string>> next_key();
  Result<void> begin_array(std::string_view expected);
  // Whether another element follows (consumes the comma / closing bracket).
  Result<bool> next_element();

  // Only white space may follow: "trailing characters".
  Result<void> finish();

  Error error(std::string_view message) const;         // at the current position
  Error missing_field(std::string_view name) const;    // "missing field `name`"
  Error duplicate_field(std::string_view name) const;  // "duplicate field `name`"
  // Reads the value at hand (to describe it) and returns the type error.
  Error invalid_type(std::string_view expected);

  size_t offset() const { return pos_; }

 private:
  void skip_ws();
  Error error_at(size_t pos, std::string_view message) const;
  Error peek_error(std::string_view message) const;  // position of the next character
  // Nothing when a string is at hand; else the error a string reader gives.
  Result<void> expect_string(std::string_view expected);
  // Where the string token at hand ends: its closing quote, or the end of the text.
  size_t string_token_end() const;
  Result<std::string> parse_string_token();
  // Checks the string token at hand and hands its text to `out` (a string, or a count).
  template <class Out>
  Result<void> scan_string_token(Out& out);
  Result<Json> parse_number_token();
  Result<Json> parse_value(int depth);

  std::string_view text_;
  size_t pos_ = 0;
  JsonReadOptions opts_;
  // Per open container: whether the first member/element has been read.
  std::vector<bool> first_;
};

// Walks the members of an object read as a record, after begin_object: for a member named in
// `fields` (at most 32), `read_field(index)` reads its value; any other member's value is
// skipped. A named field given twice is "duplicate field `name`". Gives which fields were
// present, without allocating: the model's stream readers call this for every chunk.
using RecordFields = std::bitset<32>;
template <class F>
Result<RecordFields> read_record_fields(JsonReader& r,
                                        std::initializer_list<std::string_view> fields,
                                        F&& read_field) {
  RecordFields seen;
  while (true) {
    auto key = r.next_key();
    if (!key.ok()) return std::move(key).error();
    if (!*key) return seen;
    size_t i = 0;
    for (std::string_view f : fields) {
      if (f == **key) break;
      ++i;
    }
    if (i == fields.size() || i >= seen.size()) {
      auto skipped = r.skip_value();
      if (!skipped.ok()) return std::move(skipped).error();
      continue;
    }
    if (seen[i]) return r.duplicate_field(**key);
    seen[i] = true;
    Result<void> read = read_field(i);
    if (!read.ok()) return std::move(read).error();
  }
}

// Whole-text helpers.
Result<Json> parse_json(std::string_view text, JsonReadOptions opts = {});

// Reading a tool call's arguments; a value of the wrong type counts as absent. The member `key`
// of an object (nullptr when `args` is no object or lacks it); the same when it is a string; a
// JSON integer in the signed 64-bit range (100.0 and "100" count as absent).
const Json* arg_member(const Json& args, std::string_view key);
const std::string* string_arg(const Json& args, std::string_view key);
std::optional<int64_t> int_arg(const Json& args, std::string_view key);

}  // namespace kavrin::base
