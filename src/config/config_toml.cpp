/*
 * Converts between config.toml text and KavrinConfig. Reading parses the text into a tree, then
 * walks it with constant tables of field descriptions whose entries call the overloaded read_into
 * functions through the field template; keys that are not described are ignored, and absent fields
 * keep their defaults. Any failure becomes a message in the style of the parser's, quoting the
 * line with a caret after masking anything secret-looking. Writing goes through Writer, which
 * emits the top-level keys first, then one section per list entry, and local_vision last.
 */
#include "config/config_toml.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "base/json.h"
#include "base/utf8.h"
#include "config/toml_parser.h"

namespace kavrin::config {
namespace {

using base::Error;
using base::Result;

// ---------------------------------------------------------------------------------------------
// Reading

std::string_view line_of(std::string_view text, uint32_t line) {
  // Lines are 1-based; the result is an empty view when the text has fewer lines, and a trailing
  // CR is dropped for CRLF files.
  size_t start = 0;
  for (uint32_t l = 1; l < line; ++l) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  size_t end = text.find('\n', start);
  std::string_view s = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

bool names_secret(std::string_view text) {
  // Substring match after lower-casing, so any text containing one of these words counts, "monkey"
  // included.
  std::string lower = base::ascii_lower(text);
  for (const char* word : {"key", "token", "secret", "password", "authorization", "bearer"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

bool is_bare_key_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

// An error quotes the faulty line; a line that names a key, token or header anywhere (an inline
// table holds several settings) shows none of its values: every string becomes "****", and a
// bare value after a secret-bearing key (a value that lost its quotes) is masked too.
// `column` (1-based, in characters) is moved along so the caret stays on the shown text.
std::string mask_secret_values(std::string_view line, uint32_t& column) {
  // With no secret word on the line, both the text and the column stay unchanged.
  if (!names_secret(line)) return std::string(line);
  // Byte offset of the caret in the line; past its end when it points beyond.
  size_t caret = 0;
  // Each column step also skips UTF-8 continuation bytes, so columns count characters: column 3 of
  // "é=x" lands on byte 3, the "x".
  for (uint32_t c = 1; c < column && caret < line.size(); ++c) {
    ++caret;
    while (caret < line.size() && (static_cast<unsigned char>(line[caret]) & 0xC0) == 0x80) ++caret;
  }
  // Columns past the end of the line stay past the end of the shown line.
  size_t caret_beyond =
      column - 1 - std::min<size_t>(column - 1, base::char_count(line.substr(0, caret)));
  std::string out;
  std::optional<size_t> new_caret;
  // Records the first output offset whose source span covers the caret; a masked span maps it to
  // the start of "****".
  auto place_caret = [&](size_t from, size_t to, size_t at) {
    if (!new_caret && caret >= from && caret < to) new_caret = at;
  };
  // Holds the last key segment before "=": dots and spaces keep it, and a new bare run after
  // another character restarts it, so "headers.token" leaves "token".
  std::string last_key;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == '"' || c == '\'') {
      // A string, triple-quoted or not, to its closing quote or the end of the line.
      bool triple = line.substr(i, 3) == std::string_view(c == '"' ? "\"\"\"" : "'''");
      size_t q = triple ? 3 : 1;
      size_t j = i + q;
      while (j < line.size()) {
        // Backslash escapes are skipped only in basic (double-quoted) strings; literal strings
        // have none.
        if (c == '"' && line[j] == '\\' && j + 1 < line.size()) {
          j += 2;
          continue;
        }
        if (line.substr(j, q) == line.substr(i, q)) break;
        ++j;
      }
      // An unterminated string runs to the end of the line and is masked to there.
      size_t end = std::min(line.size(), j + q);
      size_t after = end;
      while (after < line.size() && (line[after] == ' ' || line[after] == '\t')) ++after;
      if (after < line.size() && line[after] == '=') {
        // A quoted key: shown, and judged like a bare one.
        last_key = std::string(line.substr(i + q, std::min(j, line.size()) - (i + q)));
        place_caret(i, end, out.size() + (caret - i));
        out.append(line.substr(i, end - i));
        i = end;
        continue;
      }
      // Once a line names a secret anywhere, every string value is masked, not only those after a
      // secret key; the quotes stay, so `token = "abc"` shows as `token = "****"`.
      place_caret(i, i + q, out.size());
      out.append(line.substr(i, q));
      place_caret(i + q, end, out.size());
      out += "****";
      out.append(line.substr(std::min(j, line.size()), end - std::min(j, line.size())));
      i = end;
      last_key.clear();
      continue;
    }
    if (c == '=') {
      place_caret(i, i + 1, out.size());
      out += c;
      ++i;
      size_t v = i;
      while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
      // A value with no quotes after a secret key is masked up to a comma, closing bracket or
      // comment, with trailing blanks kept: `api_key = abc # x` shows as `api_key = **** # x`.
      // Strings, tables and arrays are left to the other branches, which go through them character
      // by character.
      if (v < line.size() && names_secret(last_key) &&
          std::string_view("\"'{[").find(line[v]) == std::string_view::npos) {
        size_t e = v;
        while (e < line.size() && std::string_view(",}]#").find(line[e]) == std::string_view::npos)
          ++e;
        while (e > v && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
        place_caret(i, v, out.size());
        out.append(line.substr(i, v - i));
        place_caret(v, e, out.size());
        out += "****";
        i = e;
      }
      last_key.clear();
      continue;
    }
    if (is_bare_key_char(c)) {
      if (i == 0 || !is_bare_key_char(line[i - 1])) last_key.clear();
      last_key += c;
    } else if (c != ' ' && c != '\t' && c != '.') {
      last_key.clear();
    }
    place_caret(i, i + 1, out.size());
    out += c;
    ++i;
  }
  // No covering span means the caret was at or past the end, so it goes after the shown text plus
  // the columns beyond.
  size_t at = new_caret ? *new_caret : out.size();
  column = static_cast<uint32_t>(base::char_count(std::string_view(out).substr(0, at)) + 1 +
                                 (new_caret ? 0 : caret_beyond));
  return out;
}

// "TOML parse error at line L, column C", the quoted line with a caret, then the reason.
std::string format_error(std::string_view text, uint32_t line, uint32_t column,
                         std::string_view reason) {
  // Zero positions are clamped to 1, so the caret line never gets a negative width.
  if (line == 0) line = 1;
  if (column == 0) column = 1;
  std::string num = std::to_string(line);
  std::string gutter(num.size(), ' ');
  std::string out = "TOML parse error at line " + num + ", column " + std::to_string(column);
  uint32_t shown_column = column;
  // lossy_utf8 runs before masking, so character counting never meets invalid bytes.
  std::string shown = mask_secret_values(base::lossy_utf8(line_of(text, line)), shown_column);
  out += "\n" + gutter + " |\n" + num + " | " + shown + "\n";
  out += gutter + " | " + std::string(shown_column - 1, ' ') + "^\n";
  out += reason;
  return out;
}

std::string format_float(double d) {
  char buf[64];
  // to_chars gives the shortest round-trip form, and ".0" is added only when it looks like an
  // integer: 3 shows as "3.0", while "1e+20", "inf" and "nan" are left as they are.
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// How a value is named in a type error.
std::string describe(const toml::node& n) {
  // Every node kind not listed falls to the default and is named datetime.
  switch (n.type()) {
    case toml::node_type::string:
      return "string \"" + n.as_string()->get() + "\"";
    case toml::node_type::integer:
      return "integer `" + std::to_string(n.as_integer()->get()) + "`";
    case toml::node_type::floating_point:
      return "floating point `" + format_float(n.as_floating_point()->get()) + "`";
    case toml::node_type::boolean:
      return std::string("boolean `") + (n.as_boolean()->get() ? "true" : "false") + "`";
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    default:
      return "datetime";
  }
}

// Carries the whole source text, so an error at any node can quote its line; the text must outlive
// the context.
class Ctx {
 public:
  explicit Ctx(std::string_view text) : text_(text) {}

  Error at(const toml::node& n, std::string_view reason) const {
    // Positions come from the node's own source start, so the caret points at the offending value.
    const auto& b = n.source().begin;
    return Error(format_error(text_, b.line, b.column, reason));
  }
  Error invalid_type(const toml::node& n, std::string_view expected) const {
    return at(n, "invalid type: " + describe(n) + ", expected " + std::string(expected));
  }

 private:
  std::string_view text_;
};

template <class T>
using FieldReader = Result<void> (*)(const Ctx&, const toml::node&, T&);

template <class T>
struct FieldDef {
  const char* key;
  FieldReader<T> read;
};

template <class T>
struct RecordDef {
  const char* name;  // "struct LlmProfile"
  std::span<const FieldDef<T>> fields;
  // For the profile tables the first field is "id".
  bool id_required;  // the first field must be present
};

Result<void> read_into(const Ctx& c, const toml::node& n, std::string& out) {
  if (const auto* s = n.as_string()) {
    out = s->get();
    return base::ok();
  }
  return c.invalid_type(n, "a string");
}

// Reads into a temporary, so a type error leaves the field as it was.
Result<void> read_into(const Ctx& c, const toml::node& n, std::optional<std::string>& out) {
  std::string s;
  KV_TRY_VOID(read_into(c, n, s));
  out = std::move(s);
  return base::ok();
}

Result<void> read_into(const Ctx& c, const toml::node& n, bool& out) {
  if (const auto* b = n.as_boolean()) {
    out = b->get();
    return base::ok();
  }
  return c.invalid_type(n, "a boolean");
}

Result<void> read_into(const Ctx& c, const toml::node& n, uint64_t& out) {
  if (const auto* i = n.as_integer()) {
    int64_t v = i->get();
    // TOML integers are signed 64-bit, so only negatives need a check; they get their own message.
    if (v < 0) return c.at(n, "invalid value: integer `" + std::to_string(v) + "`, expected u64");
    out = static_cast<uint64_t>(v);
    return base::ok();
  }
  return c.invalid_type(n, "u64");
}

Result<void> read_into(const Ctx& c, const toml::node& n, std::vector<std::string>& out) {
  const auto* arr = n.as_array();
  if (!arr) return c.invalid_type(n, "a sequence");
  std::vector<std::string> v;
  v.reserve(arr->size());
  // Each element must be a string; the list is built aside and moved in only when every element
  // reads.
  for (const auto& el : *arr) {
    KV_TRY_VOID(read_into(c, el, v.emplace_back()));
  }
  out = std::move(v);
  return base::ok();
}

Result<void> read_into(const Ctx& c, const toml::node& n, std::map<std::string, std::string>& out) {
  const auto* tbl = n.as_table();
  if (!tbl) return c.invalid_type(n, "a map");
  std::map<std::string, std::string> m;
  for (const auto& [k, v] : *tbl) {
    // Each value must be a string, so a numeric header value fails with a caret at that value.
    KV_TRY_VOID(read_into(c, v, m[std::string(k.str())]));
  }
  out = std::move(m);
  return base::ok();
}

template <class T>
Result<void> read_record(const Ctx& c, const toml::node& n, const RecordDef<T>& def, T& out) {
  // Starting from T{} gives absent fields the defaults from config_record.h; out is assigned only
  // on success.
  T rec{};
  if (const auto* tbl = n.as_table()) {
    bool have_first = false;
    // Matching is a linear scan over the descriptions, and unmatched keys are skipped.
    for (const auto& [k, v] : *tbl) {
      for (size_t i = 0; i < def.fields.size(); ++i) {
        if (k.str() == def.fields[i].key) {
          KV_TRY_VOID(def.fields[i].read(c, v, rec));
          if (i == 0) have_first = true;
          break;
        }
      }
    }
    if (def.id_required && !have_first) {
      return c.at(n, std::string("missing field `") + def.fields[0].key + "`");
    }
  } else if (const auto* arr = n.as_array()) {
    if (def.id_required && arr->empty()) {
      return c.at(n, std::string("invalid length 0, expected ") + def.name + " with " +
                         std::to_string(def.fields.size()) + " elements");
    }
    size_t count = std::min(arr->size(), def.fields.size());
    for (size_t i = 0; i < count; ++i) {
      KV_TRY_VOID(def.fields[i].read(c, *arr->get(i), rec));
    }
  } else {
    return c.invalid_type(n, def.name);
  }
  out = std::move(rec);
  return base::ok();
}

template <class>
struct member_class;
// Extracts the class from a pointer-to-member type, so field<&LlmProfile::id> knows which record
// it fills.
template <class C, class V>
struct member_class<V C::*> {
  using type = C;
};
template <auto M>
using class_of = typename member_class<decltype(M)>::type;

// One instantiation per member gives a plain function pointer that fits the constant tables below.
template <auto M>
Result<void> field(const Ctx& c, const toml::node& n, class_of<M>& rec) {
  return read_into(c, n, rec.*M);
}

// The order matters: an array entry is read by position, and index 0 is the required id.
constexpr FieldDef<LlmProfile> kLlmProfileFields[] = {
    {"id", field<&LlmProfile::id>},
    {"label", field<&LlmProfile::label>},
    {"provider", field<&LlmProfile::provider>},
    {"api_base", field<&LlmProfile::api_base>},
    {"api_key", field<&LlmProfile::api_key>},
    {"model", field<&LlmProfile::model>},
};
constexpr RecordDef<LlmProfile> kLlmProfile{"struct LlmProfile", kLlmProfileFields, true};

constexpr FieldDef<McpProfile> kMcpProfileFields[] = {
    {"id", field<&McpProfile::id>},
    {"label", field<&McpProfile::label>},
    {"api_base", field<&McpProfile::api_base>},
    {"api_token", field<&McpProfile::api_token>},
};
constexpr RecordDef<McpProfile> kMcpProfile{"struct McpProfile", kMcpProfileFields, true};

constexpr FieldDef<McpServerProfile> kMcpServerFields[] = {
    {"id", field<&McpServerProfile::id>},
    {"label", field<&McpServerProfile::label>},
    {"transport", field<&McpServerProfile::transport>},
    {"enabled", field<&McpServerProfile::enabled>},
    {"command", field<&McpServerProfile::command>},
    {"args", field<&McpServerProfile::args>},
    {"env", field<&McpServerProfile::env>},
    {"cwd", field<&McpServerProfile::cwd>},
    {"url", field<&McpServerProfile::url>},
    {"headers", field<&McpServerProfile::headers>},
};
constexpr RecordDef<McpServerProfile> kMcpServer{"struct McpServerProfile", kMcpServerFields, true};

constexpr FieldDef<LocalVisionConfig> kLocalVisionFields[] = {
    {"enabled", field<&LocalVisionConfig::enabled>},
    {"api_base", field<&LocalVisionConfig::api_base>},
    {"model", field<&LocalVisionConfig::model>},
    {"timeout_secs", field<&LocalVisionConfig::timeout_secs>},
};
// Not required, so a local_vision table with no keys is accepted.
constexpr RecordDef<LocalVisionConfig> kLocalVision{"struct LocalVisionConfig", kLocalVisionFields,
                                                    false};

// Declared ahead of kConfigFields, whose field entries call read_into for these types.
Result<void> read_into(const Ctx& c, const toml::node& n, LocalVisionConfig& out) {
  return read_record(c, n, kLocalVision, out);
}

template <class T>
Result<void> read_entries(const Ctx& c, const toml::node& n, const RecordDef<T>& def,
                          std::vector<T>& out) {
  const auto* arr = n.as_array();
  // Each entry goes through read_record, so it may be a table or a positional array; the list is
  // replaced only when every entry reads.
  if (!arr) return c.invalid_type(n, "a sequence");
  std::vector<T> v;
  v.reserve(arr->size());
  for (const auto& el : *arr) {
    KV_TRY_VOID(read_record(c, el, def, v.emplace_back()));
  }
  out = std::move(v);
  return base::ok();
}

Result<void> read_into(const Ctx& c, const toml::node& n, std::vector<LlmProfile>& out) {
  return read_entries(c, n, kLlmProfile, out);
}
Result<void> read_into(const Ctx& c, const toml::node& n, std::vector<McpProfile>& out) {
  return read_entries(c, n, kMcpProfile, out);
}
Result<void> read_into(const Ctx& c, const toml::node& n, std::vector<McpServerProfile>& out) {
  return read_entries(c, n, kMcpServer, out);
}

constexpr FieldDef<KavrinConfig> kConfigFields[] = {
    {"api_base", field<&KavrinConfig::api_base>},
    {"api_token", field<&KavrinConfig::api_token>},
    {"mcp_profiles", field<&KavrinConfig::mcp_profiles>},
    {"active_mcp_id", field<&KavrinConfig::active_mcp_id>},
    {"mcp_servers", field<&KavrinConfig::mcp_servers>},
    {"llm_provider", field<&KavrinConfig::llm_provider>},
    {"llm_api_base", field<&KavrinConfig::llm_api_base>},
    {"llm_api_key", field<&KavrinConfig::llm_api_key>},
    {"llm_model", field<&KavrinConfig::llm_model>},
    {"llm_profiles", field<&KavrinConfig::llm_profiles>},
    {"active_profile_id", field<&KavrinConfig::active_profile_id>},
    {"max_iterations", field<&KavrinConfig::max_iterations>},
    {"work_dir", field<&KavrinConfig::work_dir>},
    {"sediment_visibility", field<&KavrinConfig::sediment_visibility>},
    {"local_vision", field<&KavrinConfig::local_vision>},
    {"permission_mode", field<&KavrinConfig::permission_mode>},
    {"disallowed_tools", field<&KavrinConfig::disallowed_tools>},
    {"statusline", field<&KavrinConfig::statusline>},
};
constexpr RecordDef<KavrinConfig> kConfig{"struct KavrinConfig", kConfigFields, false};

// ---------------------------------------------------------------------------------------------
// Writing

bool is_bare_key(std::string_view k) {
  // ASCII only, unlike the reader's std::isalnum; an empty key must be quoted: "Content-Type"
  // stays bare, "X.Y" is quoted.
  if (k.empty()) return false;
  for (char ch : k) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
              ch == '_' || ch == '-';
    if (!ok) return false;
  }
  return true;
}

// Builds the file text in out_; the methods taking strings can fail on invalid UTF-8, while
// boolean, empty_array and header cannot.
class Writer {
 public:
  // A basic string with every control character escaped. Invalid UTF-8 would make a file that
  // no reader accepts, so it fails the write instead; `what` names the key, never the value.
  Result<void> quoted(std::string_view s, std::string_view what) {
    if (!base::is_valid_utf8(s)) {
      return Error("cannot write config value `" + std::string(what) + "`: not valid UTF-8");
    }
    // The escaping is that of append_json_string.
    base::append_json_string(out_, s, /*escape_del=*/true);
    return base::ok();
  }

  // `what` is what an error names, so a map key is reported under its table's name, never as
  // itself.
  Result<void> key(std::string_view k, std::string_view what) {
    if (is_bare_key(k)) {
      out_ += k;
    } else {
      KV_TRY_VOID(quoted(k, what));
    }
    out_ += " = ";
    return base::ok();
  }

  Result<void> text(std::string_view k, std::string_view v) {
    KV_TRY_VOID(key(k, k));
    KV_TRY_VOID(quoted(v, k));
    out_ += '\n';
    return base::ok();
  }

  Result<void> opt_text(std::string_view k, const std::optional<std::string>& v) {
    if (!v) return base::ok();
    return text(k, *v);
  }

  void boolean(std::string_view k, bool v) {
    // The key is written raw; callers pass only fixed bare keys.
    out_ += k;
    out_ += v ? " = true\n" : " = false\n";
  }

  Result<void> integer(std::string_view k, uint64_t v) {
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // Values above INT64_MAX (2^63 - 1) cannot be written; together with the reader's rejection of
    // negatives, the range that survives a round trip is 0 to 2^63 - 1.
    if (v > kMax) {
      return Error("cannot write config value `" + std::string(k) + "`: " + std::to_string(v) +
                   " is out of range for a TOML integer (at most " + std::to_string(kMax) + ")");
    }
    out_ += k;
    out_ += " = " + std::to_string(v) + "\n";
    return base::ok();
  }

  // Zero or one element on one line; more, one per line with a trailing comma.
  Result<void> list(std::string_view k, const std::vector<std::string>& v) {
    // For example, ["a"] gives `k = ["a"]`, and ["a", "b"] gives an opening line, one indented
    // line per item and a closing line.
    KV_TRY_VOID(key(k, k));
    if (v.size() < 2) {
      out_ += '[';
      if (!v.empty()) KV_TRY_VOID(quoted(v[0], k));
      out_ += "]\n";
      return base::ok();
    }
    out_ += "[\n";
    for (const auto& s : v) {
      out_ += "    ";
      KV_TRY_VOID(quoted(s, k));
      out_ += ",\n";
    }
    out_ += "]\n";
    return base::ok();
  }

  void empty_array(std::string_view k) {
    out_ += k;
    out_ += " = []\n";
  }

  Result<void> map(const std::map<std::string, std::string>& m, std::string_view what) {
    // Keys come out in std::map order, so the output is sorted and stable.
    for (const auto& [k, v] : m) {
      KV_TRY_VOID(key(k, what));
      KV_TRY_VOID(quoted(v, what));
      out_ += '\n';
    }
    return base::ok();
  }

  void header(std::string_view h) {
    // Every header but one at the very start gets a blank line before it.
    if (!out_.empty()) out_ += '\n';
    out_ += h;
    out_ += '\n';
  }

  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace

Result<KavrinConfig> deserialize_config_toml(std::string_view text) {
  toml::table root;
  try {
    // Parse errors arrive as exceptions and are turned into the same quoted-line format as type
    // errors.
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& b = e.source().begin;
    return Error(format_error(text, b.line, b.column, e.description()));
  }
  Ctx ctx(text);
  KavrinConfig config;
  // The root is read with kConfig, so top-level keys follow the same rules as nested records.
  KV_TRY_VOID(read_record(ctx, root, kConfig, config));
  return config;
}

Result<std::string> serialize_config(const KavrinConfig& c) {
  // All plain top-level keys must come before the first section header, since TOML assigns any key
  // after a header to that table. An empty list is still written as an inline `[]` at its place; a
  // non-empty one is written later as sections.
  Writer w;
  KV_TRY_VOID(w.text("api_base", c.api_base));
  KV_TRY_VOID(w.opt_text("api_token", c.api_token));
  if (c.mcp_profiles.empty()) w.empty_array("mcp_profiles");
  KV_TRY_VOID(w.opt_text("active_mcp_id", c.active_mcp_id));
  if (c.mcp_servers.empty()) w.empty_array("mcp_servers");
  KV_TRY_VOID(w.text("llm_provider", c.llm_provider));
  KV_TRY_VOID(w.text("llm_api_base", c.llm_api_base));
  KV_TRY_VOID(w.opt_text("llm_api_key", c.llm_api_key));
  KV_TRY_VOID(w.text("llm_model", c.llm_model));
  if (c.llm_profiles.empty()) w.empty_array("llm_profiles");
  KV_TRY_VOID(w.opt_text("active_profile_id", c.active_profile_id));
  KV_TRY_VOID(w.integer("max_iterations", c.max_iterations));
  KV_TRY_VOID(w.opt_text("work_dir", c.work_dir));
  KV_TRY_VOID(w.text("sediment_visibility", c.sediment_visibility));
  KV_TRY_VOID(w.opt_text("permission_mode", c.permission_mode));
  KV_TRY_VOID(w.list("disallowed_tools", c.disallowed_tools));
  KV_TRY_VOID(w.opt_text("statusline", c.statusline));

  for (const auto& p : c.mcp_profiles) {
    w.header("[[mcp_profiles]]");
    KV_TRY_VOID(w.text("id", p.id));
    KV_TRY_VOID(w.text("label", p.label));
    KV_TRY_VOID(w.text("api_base", p.api_base));
    KV_TRY_VOID(w.opt_text("api_token", p.api_token));
  }
  for (const auto& s : c.mcp_servers) {
    w.header("[[mcp_servers]]");
    KV_TRY_VOID(w.text("id", s.id));
    KV_TRY_VOID(w.text("label", s.label));
    KV_TRY_VOID(w.text("transport", s.transport));
    // Always written, even at its default.
    w.boolean("enabled", s.enabled);
    KV_TRY_VOID(w.opt_text("command", s.command));
    KV_TRY_VOID(w.list("args", s.args));
    KV_TRY_VOID(w.opt_text("cwd", s.cwd));
    KV_TRY_VOID(w.opt_text("url", s.url));
    // An empty map is left out; it reads back as empty.
    if (!s.env.empty()) {
      // A sub-table header after [[mcp_servers]] attaches to the latest entry, so env and headers
      // come right after their own entry's plain keys.
      w.header("[mcp_servers.env]");
      KV_TRY_VOID(w.map(s.env, "env"));
    }
    if (!s.headers.empty()) {
      w.header("[mcp_servers.headers]");
      KV_TRY_VOID(w.map(s.headers, "headers"));
    }
  }
  for (const auto& p : c.llm_profiles) {
    w.header("[[llm_profiles]]");
    KV_TRY_VOID(w.text("id", p.id));
    KV_TRY_VOID(w.text("label", p.label));
    KV_TRY_VOID(w.text("provider", p.provider));
    KV_TRY_VOID(w.text("api_base", p.api_base));
    KV_TRY_VOID(w.opt_text("api_key", p.api_key));
    KV_TRY_VOID(w.text("model", p.model));
  }
  // Always written last and in full, even when every value is at its default.
  w.header("[local_vision]");
  w.boolean("enabled", c.local_vision.enabled);
  KV_TRY_VOID(w.text("api_base", c.local_vision.api_base));
  KV_TRY_VOID(w.text("model", c.local_vision.model));
  KV_TRY_VOID(w.integer("timeout_secs", c.local_vision.timeout_secs));
  return w.take();
}

}  // namespace kavrin::config
