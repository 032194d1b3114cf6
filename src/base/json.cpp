/*
 * Reads JSON text with a hand-written cursor that reports errors by line and column, and writes
 * JSON strings and values back out. JsonReader holds the text, a byte position pos_ and a stack
 * first_ with one flag per open container. parse_value builds a whole Json tree recursively, while
 * begin_object/next_key and begin_array/next_element let a caller walk a container one member at a
 * time. The typed readers peek at the next token's first byte; on a wrong kind they consume the
 * value in order to name it in an "invalid type" error.
 */
#include "base/json.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavrin::base {

// Compact, on one line; invalid UTF-8 inside strings is replaced rather than raising an exception.
std::string dump_json(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}
std::string dump_json(const OrderedJson& j) {
  return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}
// Two-space indentation, with the same replacement of invalid UTF-8.
std::string dump_json_pretty(const Json& j) {
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}
std::string dump_json_pretty(const OrderedJson& j) {
  return j.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

// Names a value the way this reader's error messages do.
std::string describe_json_value(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (j.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + j.dump() + "`";
    case Json::value_t::number_float: {
      std::string d = j.dump();
      // When the dump has no point or exponent, ".0" is added so the text still reads as a float.
      if (d.find_first_of(".eE") == std::string::npos) d += ".0";
      return "floating point `" + d + "`";
    }
    case Json::value_t::string:
      return "string " + dump_json(j);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Skips a UTF-8 byte order mark only when the options allow it; otherwise its first byte fails
// later as "expected value".
JsonReader::JsonReader(std::string_view text, JsonReadOptions opts) : text_(text), opts_(opts) {
  if (opts_.allow_bom && text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

// Only the four JSON whitespace bytes are skipped; comments are not.
void JsonReader::skip_ws() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
      ++pos_;
    else
      break;
  }
}

Error JsonReader::error_at(size_t pos, std::string_view message) const {
  size_t line = 1, col = 0;
  size_t end = std::min(pos, text_.size());
  for (size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return Error(std::string(message) + " at line " + std::to_string(line) + " column " +
               std::to_string(col));
}

Error JsonReader::error(std::string_view message) const {
  return error_at(pos_, message);
}
// Passing pos_ + 1 makes the column the 1-based column of the byte at pos_.
Error JsonReader::peek_error(std::string_view message) const {
  return error_at(std::min(pos_ + 1, text_.size()), message);
}
Error JsonReader::missing_field(std::string_view name) const {
  return error("missing field `" + std::string(name) + "`");
}
Error JsonReader::duplicate_field(std::string_view name) const {
  return error("duplicate field `" + std::string(name) + "`");
}

// Writes s as a quoted JSON string, first replacing invalid UTF-8 through lossy_utf8. Bytes that
// need no escape, including multi-byte UTF-8, are copied in runs.
void append_json_string(std::string& out, std::string_view s, bool escape_del) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string fixed;
  if (!is_valid_utf8(s)) {
    fixed = lossy_utf8(s);
    s = fixed;
  }
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t run = 0;  // start of the pending run of bytes that need no escape
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // A byte that needs no escape only extends the pending run; the run is flushed when an escape
    // is needed, and once more at the end.
    if (c >= 0x20 && c != '"' && c != '\\' && !(escape_del && c == 0x7f)) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

// Classifies by the first non-space byte only, without validating it. Any byte not listed counts
// as Number, and parse_number_token rejects it later.
JsonKind JsonReader::peek() {
  skip_ws();
  if (pos_ >= text_.size()) return JsonKind::End;
  switch (text_[pos_]) {
    case 'n':
      return JsonKind::Null;
    case 't':
    case 'f':
      return JsonKind::Bool;
    case '"':
      return JsonKind::String;
    case '[':
      return JsonKind::Array;
    case '{':
      return JsonKind::Object;
    default:
      return JsonKind::Number;
  }
}

// To name what was found, a bracket is stepped over without reading its contents, and anything
// else is parsed whole. If that parse fails, its error is returned instead of the type error.
Error JsonReader::invalid_type(std::string_view expected) {
  skip_ws();
  std::string what;
  if (pos_ >= text_.size()) return peek_error("EOF while parsing a value");
  char c = text_[pos_];
  if (c == '[') {
    ++pos_;
    what = "sequence";
  } else if (c == '{') {
    ++pos_;
    what = "map";
  } else {
    auto v = parse_value(0);
    if (!v.ok()) return std::move(v).error();
    what = describe_json_value(*v);
  }
  return error("invalid type: " + what + ", expected " + std::string(expected));
}

namespace {

// Where the run of bytes from `from` that a JSON string holds as they are (printable ASCII
// but `"` and `\\`) may end, sixteen bytes at a time where SSE2 is there (every x86-64), else
// eight; the caller checks the bytes from there.
size_t plain_ascii_run_end(std::string_view text, size_t from) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // Tests each 16-byte block at once; the index of the first flagged byte comes from the lowest
  // set bit of the movemask.
  while (from + 16 <= text.size()) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
    // Signed: bytes from 0x80 compare below 0x20 too.
    __m128i stop =
        _mm_or_si128(_mm_cmplt_epi8(v, space),
                     _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    int mask = _mm_movemask_epi8(stop);
    if (mask != 0) return from + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    from += 16;
  }
#endif
  // Falls back to eight bytes per step. has_zero(v) is nonzero exactly when some byte of v is
  // zero, so XOR with a repeated byte tests for that byte.
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  while (from + 8 <= text.size()) {
    uint64_t w;
    std::memcpy(&w, text.data() + from, 8);
    // Any byte >= 0x80, < 0x20, '"' or '\\' stops the fast scan.
    uint64_t stop = (w & kHigh) | ((w - 0x20 * kOnes) & ~w & kHigh) | has_zero(w ^ ('"' * kOnes)) |
                    has_zero(w ^ ('\\' * kOnes));
    // Stops at the whole word that held a flagged byte; the caller's byte loop finds the exact
    // end.
    if (stop) break;
    from += 8;
  }
  return from;
}

// Counts the bytes of a string's text instead of keeping them: a long string is checked as
// closely as one that is read, without being built.
struct TextBytes {
  size_t n = 0;
  // These members match what scan_string_token calls on std::string, so the same template serves
  // both.
  void reserve(size_t) {}
  void operator+=(char) { ++n; }
  void append(std::string_view piece) { n += piece.size(); }
};

// Counts the bytes the code point takes in UTF-8, e.g. U+00E9 counts 2 and U+1F600 counts 4.
void append_utf8(TextBytes& out, char32_t cp) {
  out.n += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

}  // namespace

size_t JsonReader::string_token_end() const {
  // pos_ at the opening quote; the closing quote is the first one not escaped.
  size_t close = pos_ + 1;
  while ((close = text_.find('"', close)) != std::string_view::npos) {
    // Counts the backslashes right before the quote. An even number escape each other and the
    // quote closes; an odd number escape the quote.
    size_t escapes = 0;
    while (close - escapes > pos_ + 1 && text_[close - escapes - 1] == '\\') ++escapes;
    if (escapes % 2 == 0) break;
    ++close;
  }
  // With no closing quote the end of text is returned, so the reserve size stays bounded.
  return close == std::string_view::npos ? text_.size() : close;
}

Result<std::string> JsonReader::parse_string_token() {
  std::string out;
  // The text is never longer than its token: one allocation, however long it is.
  out.reserve(string_token_end() - pos_ - 1);
  KV_TRY_VOID(scan_string_token(out));
  return out;
}

// Validates the whole string and reports its decoded length in text_bytes. Returns nullopt, with
// pos_ after the string, when the raw token without quotes is longer than max_token_bytes;
// SIZE_MAX reads in one pass.
Result<std::optional<std::string>> JsonReader::read_string_unless_longer(size_t max_token_bytes,
                                                                         size_t& text_bytes) {
  KV_TRY_VOID(expect_string("a string"));
  if (max_token_bytes == SIZE_MAX) {
    std::string text = KV_TRY(parse_string_token());
    text_bytes = text.size();
    return std::optional<std::string>(std::move(text));
  }
  // Checked and measured in one pass; only a string short enough is read again to keep it.
  size_t start = pos_;
  TextBytes count;
  KV_TRY_VOID(scan_string_token(count));
  text_bytes = count.n;
  // pos_ - start - 2 is the token's length without its two quotes, e.g. "abc" spans 5 bytes and
  // measures 3.
  if (pos_ - start - 2 > max_token_bytes) return std::optional<std::string>();
  // Rewinds to the opening quote and scans again, this time into a string reserved to the measured
  // size.
  pos_ = start;
  std::string text;
  text.reserve(count.n);
  KV_TRY_VOID(scan_string_token(text));
  return std::optional<std::string>(std::move(text));
}

// Decodes one string token into out and leaves pos_ just past the closing quote. On error, pos_
// sits at or just past the offending byte for the message.
template <class Out>
Result<void> JsonReader::scan_string_token(Out& out) {
  // pos_ at the opening quote
  ++pos_;
  while (true) {
    if (pos_ >= text_.size()) return error("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      break;
    }
    // Raw control bytes are refused inside a string; pos_ is advanced first so the column names
    // that byte.
    if (c < 0x20) {
      ++pos_;
      return error("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c == '\\') {
      ++pos_;
      if (pos_ >= text_.size()) return error("EOF while parsing a string");
      char e = text_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          // Reads exactly four hex digits at pos_ and advances only on success.
          auto hex4 = [&](uint32_t& v) -> bool {
            if (pos_ + 4 > text_.size()) return false;
            v = 0;
            for (int k = 0; k < 4; ++k) {
              char h = text_[pos_ + k];
              v <<= 4;
              if (h >= '0' && h <= '9')
                v |= h - '0';
              else if (h >= 'a' && h <= 'f')
                v |= h - 'a' + 10;
              else if (h >= 'A' && h <= 'F')
                v |= h - 'A' + 10;
              else
                return false;
            }
            pos_ += 4;
            return true;
          };
          uint32_t v;
          if (!hex4(v)) return error("invalid escape");
          if (v >= 0xD800 && v <= 0xDBFF) {
            if (pos_ + 2 <= text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
              pos_ += 2;
              uint32_t lo;
              if (!hex4(lo)) return error("invalid escape");
              if (lo < 0xDC00 || lo > 0xDFFF) return error("lone leading surrogate in hex escape");
              v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              return error("lone leading surrogate in hex escape");
            }
          } else if (v >= 0xDC00 && v <= 0xDFFF) {
            return error("lone leading surrogate in hex escape");
          }
          // Overload resolution picks the append_utf8 for out's type, so TextBytes only adds the
          // encoded length.
          append_utf8(out, v);
          break;
        }
        default:
          return error("invalid escape");
      }
      continue;
    }
    // Raw bytes: validate UTF-8 sequence.
    size_t start = pos_;
    if (c < 0x80) {
      // A run of plain ASCII goes in at once: long texts are mostly that.
      size_t end = plain_ascii_run_end(text_, pos_ + 1);
      // Finishes the run past where the word scan stopped, using the same stop rule byte by byte.
      while (end < text_.size()) {
        unsigned char d = static_cast<unsigned char>(text_[end]);
        if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
        ++end;
      }
      out.append(text_.substr(start, end - start));
      pos_ = end;
      continue;
    }
    // For multi-byte UTF-8, next_code_point moves j past the sequence. A U+FFFD result means
    // invalid input unless the three bytes there are U+FFFD's own encoding.
    size_t j = pos_;
    char32_t cp = next_code_point(text_, j);
    if (cp == 0xFFFD && text_.substr(start, 3) != "\xEF\xBF\xBD") {
      pos_ = j;
      return error("invalid unicode code point");
    }
    out.append(text_.substr(start, j - start));
    pos_ = j;
  }
  return ok();
}

// Checks the number grammar by hand: an optional minus, then a single 0 or digits with no leading
// zero, then an optional fraction and exponent that each need a digit. After a leading 0 any
// further digit is left unread, so "01" fails at the caller.
Result<Json> JsonReader::parse_number_token() {
  size_t start = pos_;
  size_t i = pos_;
  bool neg = false;
  if (i < text_.size() && text_[i] == '-') {
    neg = true;
    ++i;
  }
  if (i >= text_.size()) {
    pos_ = i;
    return error("EOF while parsing a value");
  }
  if (text_[i] == '0') {
    ++i;
  } else if (text_[i] >= '1' && text_[i] <= '9') {
    while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') ++i;
  } else {
    pos_ = i;
    return peek_error(neg ? "invalid number" : "expected value");
  }
  bool is_float = false;
  if (i < text_.size() && text_[i] == '.') {
    is_float = true;
    ++i;
    size_t d = i;
    while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') ++i;
    if (i == d) {
      pos_ = i;
      return peek_error(i >= text_.size() ? "EOF while parsing a value" : "invalid number");
    }
  }
  if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
    is_float = true;
    ++i;
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
    size_t d = i;
    while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') ++i;
    if (i == d) {
      pos_ = i;
      return peek_error(i >= text_.size() ? "EOF while parsing a value" : "invalid number");
    }
  }
  pos_ = i;
  std::string_view tok = text_.substr(start, i - start);
  // Integers go to int64 when negative and to uint64 otherwise. One that does not fit, e.g.
  // 18446744073709551616, falls through to double.
  if (!is_float) {
    if (neg) {
      int64_t v;
      auto r = std::from_chars(tok.data(), tok.data() + tok.size(), v);
      if (r.ec == std::errc() && r.ptr == tok.data() + tok.size()) return Json(v);
    } else {
      uint64_t v;
      auto r = std::from_chars(tok.data(), tok.data() + tok.size(), v);
      if (r.ec == std::errc() && r.ptr == tok.data() + tok.size()) return Json(v);
    }
  }
  double d;
  auto r = std::from_chars(tok.data(), tok.data() + tok.size(), d);
  // A double that from_chars cannot parse or that is not finite, e.g. 1e400, is refused.
  if (r.ec != std::errc() || !std::isfinite(d)) return error("number out of range");
  return Json(d);
}

// Builds a full Json tree. A value nested deeper than 128 levels is refused, which bounds the
// recursion.
Result<Json> JsonReader::parse_value(int depth) {
  if (depth > 128) return error("recursion limit exceeded");
  skip_ws();
  if (pos_ >= text_.size()) return peek_error("EOF while parsing a value");
  char c = text_[pos_];
  // Matches a keyword byte by byte and leaves pos_ at the first mismatch, so peek_error points at
  // it.
  auto literal = [&](std::string_view word, Json value) -> Result<Json> {
    for (size_t k = 0; k < word.size(); ++k) {
      if (pos_ + k >= text_.size()) {
        pos_ = text_.size();
        return error("EOF while parsing a value");
      }
      if (text_[pos_ + k] != word[k]) {
        pos_ += k;
        return peek_error("expected ident");
      }
    }
    pos_ += word.size();
    return value;
  };
  switch (c) {
    case 'n':
      return literal("null", Json(nullptr));
    case 't':
      return literal("true", Json(true));
    case 'f':
      return literal("false", Json(false));
    case '"': {
      auto s = parse_string_token();
      if (!s.ok()) return std::move(s).error();
      return Json(std::move(*s));
    }
    case '[': {
      ++pos_;
      Json arr = Json::array();
      skip_ws();
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return arr;
      }
      while (true) {
        auto v = parse_value(depth + 1);
        if (!v.ok()) return v;
        arr.push_back(std::move(*v));
        skip_ws();
        if (pos_ >= text_.size()) return error("EOF while parsing a list");
        if (text_[pos_] == ',') {
          ++pos_;
          skip_ws();
          // A comma followed by ] is refused as a trailing comma.
          if (pos_ < text_.size() && text_[pos_] == ']') return peek_error("trailing comma");
          continue;
        }
        if (text_[pos_] == ']') {
          ++pos_;
          return arr;
        }
        return peek_error("expected `,` or `]`");
      }
    }
    case '{': {
      ++pos_;
      Json obj = Json::object();
      skip_ws();
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return obj;
      }
      while (true) {
        skip_ws();
        if (pos_ >= text_.size()) return error("EOF while parsing an object");
        // Reached at the start and after each comma, so a } here can only follow a comma.
        if (text_[pos_] != '"')
          return peek_error(text_[pos_] == '}' ? "trailing comma" : "key must be a string");
        auto k = parse_string_token();
        if (!k.ok()) return std::move(k).error();
        // Without refuse_duplicate_keys, a repeated key keeps its last value through the
        // assignment below.
        if (opts_.refuse_duplicate_keys && obj.contains(*k)) return duplicate_field(*k);
        skip_ws();
        if (pos_ >= text_.size()) return error("EOF while parsing an object");
        if (text_[pos_] != ':') return peek_error("expected `:`");
        ++pos_;
        auto v = parse_value(depth + 1);
        if (!v.ok()) return v;
        obj[*k] = std::move(*v);
        skip_ws();
        if (pos_ >= text_.size()) return error("EOF while parsing an object");
        if (text_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (text_[pos_] == '}') {
          ++pos_;
          return obj;
        }
        return peek_error("expected `,` or `}`");
      }
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return parse_number_token();
      return peek_error("expected value");
  }
}

Result<Json> JsonReader::read_value() {
  return parse_value(0);
}

// Parses and discards the value, so a skipped value is still fully validated.
Result<void> JsonReader::skip_value() {
  auto v = parse_value(0);
  if (!v.ok()) return std::move(v).error();
  return ok();
}

// peek only skips whitespace, so the second call sees the same byte as the first.
Result<void> JsonReader::expect_string(std::string_view expected) {
  if (peek() == JsonKind::String) return ok();
  if (peek() == JsonKind::End) return peek_error("EOF while parsing a value");
  return invalid_type(expected);
}

Result<std::string> JsonReader::read_string(std::string_view expected) {
  KV_TRY_VOID(expect_string(expected));
  return parse_string_token();
}

// peek only looks at t or f; parse_value then checks the whole literal.
Result<bool> JsonReader::read_bool(std::string_view expected) {
  if (peek() != JsonKind::Bool) return invalid_type(expected);
  auto v = parse_value(0);
  if (!v.ok()) return std::move(v).error();
  return v->get<bool>();
}

// Returns false without consuming anything when the next value is not null, so the caller can read
// it as another kind.
Result<bool> JsonReader::read_null() {
  if (peek() != JsonKind::Null) return false;
  auto v = parse_value(0);
  if (!v.ok()) return std::move(v).error();
  return true;
}

Result<std::optional<std::string>> JsonReader::read_optional_string(std::string_view expected) {
  if (KV_TRY(read_null())) return std::optional<std::string>();
  return std::optional<std::string>(KV_TRY(read_string(expected)));
}

// A negative integer fails as an invalid value, and a float fails as an invalid type.
Result<uint64_t> JsonReader::read_u64(std::string_view expected) {
  JsonKind k = peek();
  if (k != JsonKind::Number) return invalid_type(expected);
  auto v = parse_number_token();
  if (!v.ok()) return std::move(v).error();
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer()) {
    return error("invalid value: integer `" + v->dump() + "`, expected " + std::string(expected));
  }
  return error("invalid type: " + describe_json_value(*v) + ", expected " + std::string(expected));
}

// A non-negative literal parses as unsigned, so it is accepted only up to INT64_MAX;
// 9223372036854775808 is refused.
Result<int64_t> JsonReader::read_i64(std::string_view expected) {
  if (peek() != JsonKind::Number) return invalid_type(expected);
  auto v = parse_number_token();
  if (!v.ok()) return std::move(v).error();
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
    return error("invalid value: integer `" + v->dump() + "`, expected " + std::string(expected));
  }
  return error("invalid type: " + describe_json_value(*v) + ", expected " + std::string(expected));
}

// Any integer is converted to double, so integers beyond 2^53 may round.
Result<double> JsonReader::read_f64(std::string_view expected) {
  if (peek() != JsonKind::Number) return invalid_type(expected);
  auto v = parse_number_token();
  if (!v.ok()) return std::move(v).error();
  return v->get<double>();
}

// Steps past the brace and pushes a first-member flag on first_; next_key pops it when it reads
// the closing brace.
Result<void> JsonReader::begin_object(std::string_view expected) {
  if (peek() != JsonKind::Object) {
    if (peek() == JsonKind::End) return peek_error("EOF while parsing a value");
    return invalid_type(expected);
  }
  ++pos_;
  first_.push_back(true);
  return ok();
}

// Returns the next key with pos_ after its colon, leaving the value for the caller to read.
// Returns nullopt after consuming the closing brace. Every key but the first must come after a
// comma.
Result<std::optional<std::string>> JsonReader::next_key() {
  skip_ws();
  if (pos_ >= text_.size()) return error("EOF while parsing an object");
  // With no open container the flag defaults to first, so no comma is demanded.
  bool first = first_.empty() ? true : first_.back();
  if (text_[pos_] == '}') {
    ++pos_;
    if (!first_.empty()) first_.pop_back();
    return std::optional<std::string>();
  }
  if (!first) {
    if (text_[pos_] != ',') return peek_error("expected `,` or `}`");
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) return error("EOF while parsing an object");
    if (text_[pos_] == '}') return peek_error("trailing comma");
  }
  if (text_[pos_] != '"') return peek_error("key must be a string");
  // The flag is cleared before the key is parsed, so the next call expects a comma.
  if (!first_.empty()) first_.back() = false;
  auto k = parse_string_token();
  if (!k.ok()) return std::move(k).error();
  skip_ws();
  if (pos_ >= text_.size()) return error("EOF while parsing an object");
  if (text_[pos_] != ':') return peek_error("expected `:`");
  ++pos_;
  return std::optional<std::string>(std::move(*k));
}

Result<void> JsonReader::begin_array(std::string_view expected) {
  if (peek() != JsonKind::Array) {
    if (peek() == JsonKind::End) return peek_error("EOF while parsing a value");
    return invalid_type(expected);
  }
  ++pos_;
  first_.push_back(true);
  return ok();
}

// Works like next_key for arrays. true means an element is next, and the caller must read it
// before calling again.
Result<bool> JsonReader::next_element() {
  skip_ws();
  if (pos_ >= text_.size()) return error("EOF while parsing a list");
  bool first = first_.empty() ? true : first_.back();
  if (text_[pos_] == ']') {
    ++pos_;
    if (!first_.empty()) first_.pop_back();
    return false;
  }
  if (!first) {
    if (text_[pos_] != ',') return peek_error("expected `,` or `]`");
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ']') return peek_error("trailing comma");
  }
  if (!first_.empty()) first_.back() = false;
  return true;
}

// Only whitespace may follow the top-level value.
Result<void> JsonReader::finish() {
  skip_ws();
  if (pos_ < text_.size()) return peek_error("trailing characters");
  return ok();
}

Result<Json> parse_json(std::string_view text, JsonReadOptions opts) {
  JsonReader r(text, opts);
  auto v = r.read_value();
  if (!v.ok()) return v;
  KV_TRY_VOID(r.finish());
  return v;
}

// Returns null when args is not an object or lacks the key.
const Json* arg_member(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

const std::string* string_arg(const Json& args, std::string_view key) {
  const Json* m = arg_member(args, key);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

// Accepts only integer JSON numbers. A float such as 3.0, a string, or an unsigned value above
// INT64_MAX gives nullopt.
std::optional<int64_t> int_arg(const Json& args, std::string_view key) {
  const Json* m = arg_member(args, key);
  if (!m) return std::nullopt;
  if (m->is_number_unsigned()) {
    auto u = m->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (m->is_number_integer()) return m->get<int64_t>();
  return std::nullopt;
}

}  // namespace kavrin::base
